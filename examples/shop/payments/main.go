package main

import (
	"log"
	"net"

	"example.com/shop/payments/internal/grpcserver"
	"example.com/shop/payments/internal/httpapi"
	"google.golang.org/grpc"
)

func main() {
	lis, err := net.Listen("tcp", ":9090")
	if err != nil {
		log.Fatal(err)
	}
	go serveGrpc(lis)

	router := httpapi.NewRouter()
	if err := router.Run(":8081"); err != nil {
		log.Fatal(err)
	}
}

func serveGrpc(lis net.Listener) {
	s := grpc.NewServer()
	grpcserver.Register(s)
	if err := s.Serve(lis); err != nil {
		log.Fatal(err)
	}
}
