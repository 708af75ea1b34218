const RECOMMENDATIONS_URL = import.meta.env.VITE_RECOMMENDATIONS_URL ?? "http://localhost:8000";

export interface Recommendations {
  customerId: string;
  items: string[];
}

export async function fetchRecommendations(customerId: string): Promise<Recommendations> {
  const res = await fetch(`${RECOMMENDATIONS_URL}/api/recommendations/${customerId}`);
  if (!res.ok) throw new Error(`recommendations failed: ${res.status}`);
  return res.json();
}
