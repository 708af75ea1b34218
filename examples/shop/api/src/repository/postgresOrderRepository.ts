import { Pool } from "pg";
import { Order } from "../models/order";
import { OrderRepository } from "./orderRepository";

/** Stores orders in the "orders" table, lines as JSON. */
export class PostgresOrderRepository implements OrderRepository {
  constructor(private readonly pool: Pool) {}

  async save(order: Order): Promise<void> {
    await this.pool.query(
      `INSERT INTO orders (id, customer_id, lines, status, created_at)
       VALUES ($1, $2, $3, $4, $5)
       ON CONFLICT (id) DO UPDATE SET lines = EXCLUDED.lines, status = EXCLUDED.status`,
      [order.id, order.customerId, JSON.stringify(order.lines), order.status, order.createdAt],
    );
  }

  async findById(id: string): Promise<Order | undefined> {
    const result = await this.pool.query("SELECT * FROM orders WHERE id = $1", [id]);
    return result.rows.length ? toOrder(result.rows[0]) : undefined;
  }

  async listOrders(customerId?: string): Promise<Order[]> {
    const result = customerId
      ? await this.pool.query("SELECT * FROM orders WHERE customer_id = $1 ORDER BY created_at", [customerId])
      : await this.pool.query("SELECT * FROM orders ORDER BY created_at");
    return result.rows.map(toOrder);
  }
}

function toOrder(row: any): Order {
  return {
    id: row.id,
    customerId: row.customer_id,
    lines: JSON.parse(row.lines),
    status: row.status,
    createdAt: new Date(row.created_at).toISOString(),
  };
}
