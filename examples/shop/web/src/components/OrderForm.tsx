import { FormEvent, useState } from "react";
import { createOrder } from "../api/orders";

export function OrderForm({ customerId, onPlaced }: { customerId: string; onPlaced: () => void }) {
  const [sku, setSku] = useState("");
  const [quantity, setQuantity] = useState(1);
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    try {
      await createOrder({ customerId, lines: [{ sku, quantity, unitPriceCents: 1999 }] });
      setSku("");
      onPlaced();
    } finally {
      setBusy(false);
    }
  }

  return (
    <form onSubmit={submit}>
      <input value={sku} onChange={(e) => setSku(e.target.value)} placeholder="SKU" required />
      <input type="number" min={1} value={quantity} onChange={(e) => setQuantity(Number(e.target.value))} />
      <button disabled={busy}>Place order</button>
    </form>
  );
}
