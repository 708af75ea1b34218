import amqp from "amqplib";
import type { Order } from "../models/order";

const ORDER_CREATED = "order-created";

export async function publishOrderCreated(order: Order): Promise<void> {
  const connection = await amqp.connect(process.env.AMQP_URL ?? "amqp://localhost");
  const ch = await connection.createChannel();
  await ch.assertQueue(ORDER_CREATED, { durable: true });
  ch.sendToQueue("order-created", Buffer.from(JSON.stringify(order)));
  await ch.close();
}
