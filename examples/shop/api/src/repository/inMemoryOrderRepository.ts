import { Order } from "../models/order";
import { OrderRepository } from "./orderRepository";

/** Keeps orders in a map; used by tests and local development. */
export class InMemoryOrderRepository implements OrderRepository {
  private readonly orders = new Map<string, Order>();

  async save(order: Order): Promise<void> {
    this.orders.set(order.id, { ...order });
  }

  async findById(id: string): Promise<Order | undefined> {
    return this.orders.get(id);
  }

  async listOrders(customerId?: string): Promise<Order[]> {
    const all = [...this.orders.values()];
    const matching = customerId ? all.filter((o) => o.customerId === customerId) : all;
    return matching.sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  }
}
