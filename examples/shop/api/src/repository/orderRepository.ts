import { Order } from "../models/order";

/** Where orders are kept. The server picks one implementation at start-up. */
export interface OrderRepository {
  save(order: Order): Promise<void>;
  findById(id: string): Promise<Order | undefined>;
  listOrders(customerId?: string): Promise<Order[]>;
}
