import { useEffect, useState } from "react";
import { fetchOrder, fetchOrders } from "../api/orders";
import { OrderForm } from "../components/OrderForm";
import { formatCents, formatDate } from "../format";
import { Order } from "../types";

export function OrdersPage({ customerId }: { customerId: string }) {
  const [orders, setOrders] = useState<Order[]>([]);
  const [selected, setSelected] = useState<Order | null>(null);
  const [error, setError] = useState<string | null>(null);

  async function reload() {
    try {
      setOrders(await fetchOrders(customerId));
    } catch (err) {
      setError(String(err));
    }
  }

  useEffect(() => {
    reload();
  }, [customerId]);

  async function showOrder(id: string) {
    setSelected(await fetchOrder(id));
  }

  return (
    <main>
      <h1>Your orders</h1>
      {error && <p className="error">{error}</p>}
      <ul>
        {orders.map((order) => (
          <li key={order.id} onClick={() => showOrder(order.id)}>
            {formatDate(order.createdAt)}: {order.status}, {formatCents(order.totalCents)}
          </li>
        ))}
      </ul>
      {selected && (
        <section>
          <h2>Order {selected.id}</h2>
          <p>{selected.lines.length} line(s), {formatCents(selected.totalCents)}</p>
        </section>
      )}
      <OrderForm customerId={customerId} onPlaced={reload} />
    </main>
  );
}
