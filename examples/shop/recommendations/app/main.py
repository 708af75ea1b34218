from fastapi import FastAPI

from app.store import popular_for

app = FastAPI(title="recommendations")


@app.get("/api/recommendations/{customer_id}")
def list_recommendations(customer_id: str, limit: int = 5):
    return {"customerId": customer_id, "items": popular_for(customer_id)[:limit]}


@app.get("/api/recommendations")
def list_popular(limit: int = 5):
    return {"items": popular_for(None)[:limit]}
