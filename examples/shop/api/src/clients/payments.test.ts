import { chargeOrder } from "./payments";

describe("chargeOrder", () => {
  it("returns the payment the service made", async () => {
    global.fetch = jest.fn().mockResolvedValue({ ok: true, json: async () => ({ id: "pay-1", status: "charged" }) });
    const payment = await chargeOrder("order-1", 1200);
    expect(payment.status).toBe("charged");
  });

  it("fails when the charge is refused", async () => {
    global.fetch = jest.fn().mockResolvedValue({ ok: false, status: 402 });
    await expect(chargeOrder("order-1", 1200)).rejects.toThrow("payment failed: 402");
  });
});
