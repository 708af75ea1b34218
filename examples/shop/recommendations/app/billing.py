import grpc

from app.gen import payment_pb2, payment_pb2_grpc


def refund_if_cancelled(order):
    if order.get("status") != "cancelled":
        return None
    with grpc.insecure_channel("payments:9090") as channel:
        stub = payment_pb2_grpc.PaymentServiceStub(channel)
        return stub.Refund(payment_pb2.RefundRequest(order_id=order["id"]))
