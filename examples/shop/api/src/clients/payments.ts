const PAYMENTS_URL = process.env.PAYMENTS_URL ?? "http://localhost:8081";

export interface Payment {
  id: string;
  status: string;
}

/** Charges an order through the payments service; fails when the charge is refused. */
export async function chargeOrder(orderId: string, amountCents: number): Promise<Payment> {
  const res = await fetch(`${PAYMENTS_URL}/api/payments`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ orderId, amountCents }),
  });
  if (!res.ok) throw new Error(`payment failed: ${res.status}`);
  return res.json();
}
