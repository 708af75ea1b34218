import { Router, Request, Response } from "express";
import { orderTotal } from "../models/order";
import { OrderRepository } from "../repository/orderRepository";
import { getOrder, listOrders, save, ValidationError } from "../services/orderService";

let repository: OrderRepository;

/** GET /api/orders: the orders, optionally of one customer, with their totals. */
export async function listOrdersHandler(req: Request, res: Response): Promise<void> {
  const customerId = typeof req.query.customer === "string" ? req.query.customer : undefined;
  const orders = await listOrders(repository, customerId);
  res.json(orders.map((order) => ({ ...order, totalCents: orderTotal(order) })));
}

/** POST /api/orders: validates and stores a new order. */
export async function createOrderHandler(req: Request, res: Response): Promise<void> {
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
}

/** GET /api/orders/:id: one order, or 404. */
export async function getOrderHandler(req: Request, res: Response): Promise<void> {
  const order = await getOrder(repository, req.params.id);
  if (!order) {
    res.status(404).json({ error: "order not found" });
    return;
  }
  res.json({ ...order, totalCents: orderTotal(order) });
}

export function ordersRouter(repo: OrderRepository): Router {
  repository = repo;
  const router = Router();
  router.get("/api/orders", listOrdersHandler);
  router.post("/api/orders", createOrderHandler);
  router.get("/api/orders/:id", getOrderHandler);
  return router;
}
