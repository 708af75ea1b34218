import { randomUUID } from "crypto";
import { NewOrder, Order } from "../models/order";
import { OrderRepository } from "../repository/orderRepository";

export class ValidationError extends Error {}

function validate(input: NewOrder): void {
  if (!input.customerId) {
    throw new ValidationError("customerId is required");
  }
  if (!input.lines.length) {
    throw new ValidationError("an order needs at least one line");
  }
  for (const line of input.lines) {
    if (line.quantity <= 0) {
      throw new ValidationError(`quantity of ${line.sku} must be positive`);
    }
  }
}

/** Validates a new order, stamps it and stores it through the repository. */
export async function save(repository: OrderRepository, input: NewOrder): Promise<Order> {
  validate(input);
  const order: Order = {
    id: randomUUID(),
    customerId: input.customerId,
    lines: input.lines,
    status: "pending",
    createdAt: new Date().toISOString(),
  };
  await repository.save(order);
  return order;
}

export async function listOrders(repository: OrderRepository, customerId?: string): Promise<Order[]> {
  return repository.listOrders(customerId);
}

export async function getOrder(repository: OrderRepository, id: string): Promise<Order | undefined> {
  return repository.findById(id);
}
