import axios from "axios";
import { NewOrder, Order } from "../types";

/** Lists the orders, optionally of one customer. */
export async function fetchOrders(customerId?: string): Promise<Order[]> {
  const response = await fetch(`/api/orders?customer=${encodeURIComponent(customerId ?? "")}`);
  if (!response.ok) {
    throw new Error(`listing orders failed: ${response.status}`);
  }
  return response.json();
}

/** Loads one order by id. */
export async function fetchOrder(id: string): Promise<Order> {
  const response = await axios.get<Order>(`/api/orders/${encodeURIComponent(id)}`);
  return response.data;
}

/** Places a new order and returns it as stored by the server. */
export async function createOrder(order: NewOrder): Promise<Order> {
  const response = await axios.post<Order>("/api/orders", order);
  return response.data;
}
