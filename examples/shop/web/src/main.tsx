import { createRoot } from "react-dom/client";
import { OrdersPage } from "./pages/OrdersPage";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<OrdersPage customerId="c-1001" />);
}
