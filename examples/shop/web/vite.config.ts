import { defineConfig } from "vite";

// During development the API server runs beside the web client.
export default defineConfig({
  server: {
    proxy: { "/api": "http://localhost:3000" },
  },
});
