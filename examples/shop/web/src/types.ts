export interface OrderLine {
  sku: string;
  quantity: number;
  unitPriceCents: number;
}

export interface Order {
  id: string;
  customerId: string;
  lines: OrderLine[];
  status: string;
  createdAt: string;
  totalCents: number;
}

export interface NewOrder {
  customerId: string;
  lines: OrderLine[];
}
