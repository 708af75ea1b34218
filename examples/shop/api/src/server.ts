import express from "express";
import { Pool } from "pg";
import { InMemoryOrderRepository } from "./repository/inMemoryOrderRepository";
import { OrderRepository } from "./repository/orderRepository";
import { PostgresOrderRepository } from "./repository/postgresOrderRepository";
import { ordersRouter } from "./routes/orders";

function createRepository(): OrderRepository {
  const url = process.env.DATABASE_URL;
  return url ? new PostgresOrderRepository(new Pool({ connectionString: url })) : new InMemoryOrderRepository();
}

export function createApp(repository: OrderRepository = createRepository()) {
  const app = express();
  app.use(express.json());
  app.get("/health", (_req, res) => res.json({ ok: true }));
  app.use(ordersRouter(repository));
  return app;
}

if (require.main === module) {
  const port = Number(process.env.PORT ?? 3000);
  createApp().listen(port, () => console.log(`shop-api listening on ${port}`));
}
