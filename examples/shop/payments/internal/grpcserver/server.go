package grpcserver

import (
	"context"

	paymentpb "example.com/shop/payments/proto"
	"google.golang.org/grpc"
)

type paymentServer struct {
	paymentpb.UnimplementedPaymentServiceServer
}

func (s *paymentServer) Charge(ctx context.Context, req *paymentpb.ChargeRequest) (*paymentpb.ChargeReply, error) {
	return &paymentpb.ChargeReply{PaymentId: "pay-" + req.OrderId, Status: "charged"}, nil
}

func (s *paymentServer) Refund(ctx context.Context, req *paymentpb.RefundRequest) (*paymentpb.ChargeReply, error) {
	return &paymentpb.ChargeReply{PaymentId: "pay-" + req.OrderId, Status: "refunded"}, nil
}

// Register serves PaymentService on the given gRPC server.
func Register(s *grpc.Server) {
	paymentpb.RegisterPaymentServiceServer(s, &paymentServer{})
}
