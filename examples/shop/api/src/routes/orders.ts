import { Router, Request, Response } from "express";
import { orderTotal } from "../models/order";
import { OrderRepository } from "../repository/orderRepository";
import { getOrder, listOrders, save, ValidationError } from "../services/orderService";

export function ordersRouter(repository: OrderRepository): Router {
  const router = Router();

  router.get("/api/orders", async (req: Request, res: Response) => {
    const customerId = typeof req.query.customer === "string" ? req.query.customer : undefined;
    const orders = await listOrders(repository, customerId);
    res.json(orders.map((order) => ({ ...order, totalCents: orderTotal(order) })));
  });

  router.post("/api/orders", async (req: Request, res: Response) => {
    try {
      const order = await save(repository, req.body);
      res.status(201).json(order);
    } catch (err) {
      if (err instanceof ValidationError) {
        res.status(400).json({ error: err.message });
        return;
      }
      throw err;
    }
  });

  router.get("/api/orders/:id", async (req: Request, res: Response) => {
    const order = await getOrder(repository, req.params.id);
    if (!order) {
      res.status(404).json({ error: "order not found" });
      return;
    }
    res.json({ ...order, totalCents: orderTotal(order) });
  });

  return router;
}
