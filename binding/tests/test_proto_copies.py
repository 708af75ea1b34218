"""A copy of a .proto is a declaration, never a server: with `sw` serving
Orders over its own orders.proto and `gw` holding only a byte copy of that
file, a client of Orders pairs with the declaration its server implements (sw's
own), and a server with the declaration of its own service; a copy pairs with
no server of another service. Built as separate repositories and as one
repository of projects, where the copies stay two declarations, each at its
own file. A service that serves without a copy of its own pairs with the
declaration kept outside every project rather than with another project's copy."""

import unittest

from built_services import BothTrees, OneTree

ORDERS_PROTO = """syntax = "proto3";
package orders;
service Orders {
  rpc Place (PlaceRequest) returns (PlaceReply);
}
message PlaceRequest { string id = 1; }
message PlaceReply { bool ok = 1; }
"""

SHIPPING_PROTO = """syntax = "proto3";
package shipping;
service Shipping {
  rpc Quote (QuoteRequest) returns (QuoteReply);
}
message QuoteRequest { string id = 1; }
message QuoteReply { int32 cents = 1; }
"""


def go_main(module, body):
    return f"""package main

import (
	"net"

	"google.golang.org/grpc"
	pb "{module}"
)

{body}
"""


def go_server(module, service, then=""):
    """A main that registers the server of `service` (then runs `then`)."""
    return go_main(module, f"""type server struct {{
	pb.Unimplemented{service}Server
}}

func main() {{
	lis, _ := net.Listen("tcp", ":50051")
	s := grpc.NewServer()
	pb.Register{service}Server(s, &server{{}})
	go s.Serve(lis){then}
}}""")


def go_client(module, service, host):
    return go_main(module, f"""func main() {{
	var _ net.Conn
	conn, _ := grpc.Dial("{host}", grpc.WithInsecure())
	_ = pb.New{service}Client(conn)
}}""")


SW = {
    "go.mod": "module example.com/sw\n\ngo 1.21\n",
    "proto/orders.proto": ORDERS_PROTO,
    # sw serves Orders and calls itself (a health probe of its own service).
    "main.go": go_server("example.com/sw/proto", "Orders", """
	conn, _ := grpc.Dial("localhost:50051", grpc.WithInsecure())
	_ = pb.NewOrdersClient(conn)"""),
}

# Only a byte copy of the file, beside code that neither serves nor calls it.
GW = {"package.json": '{"name": "gw"}\n', "protos/orders.proto": ORDERS_PROTO, "index.js": "console.log(1);\n"}

# A client of Orders that holds no copy.
WEB = {
    "go.mod": "module example.com/web\n\ngo 1.21\n",
    "client.go": go_client("example.com/sw/proto", "Orders", "sw:50051"),
}


class CopiedProto(BothTrees):
    REPOS = {"sw": SW, "gw": GW, "web": WEB}

    def test_clients_and_servers_pair_with_the_served_declaration(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                sw_decl = b.path("sw", "proto/orders.proto")
                self.assertEqual(sorted((a["path"], s["path"]) for a, s in b.edges_of("GRPC_CALLS")),
                                 sorted([(b.path("sw", "main.go"), sw_decl), (b.path("web", "client.go"), sw_decl)]))
                self.assertEqual([(s["path"], h["path"]) for s, h in b.edges_of("HANDLED_BY")
                                  if s["kind"] == "GRPC_SERVICE"], [(sw_decl, b.path("sw", "main.go"))])

    def test_the_copy_links_no_service(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(b.link_rows("GRPC_CALLS"), {("web", "sw", "Orders")})
                self.assertEqual(b.link_rows("HANDLED_BY"), set())

    def test_each_copy_is_a_declaration_at_its_own_file(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                services = b.of_kind("GRPC_SERVICE")
                self.assertEqual(sorted((s["path"], s["start_line"]) for s in services),
                                 sorted([(b.path("gw", "protos/orders.proto"), 3), (b.path("sw", "proto/orders.proto"), 3)]))
                self.assertEqual({s["name"] for s in services}, {"Orders"})
                # Each copy's rpc hangs on its own declaration.
                rpcs = sorted((s["path"], m["path"]) for s, m in b.edges_of("DEFINES")
                              if s["kind"] == "GRPC_SERVICE")
                self.assertEqual(rpcs, sorted((s["path"], s["path"]) for s in services))


class SharedDeclaration(OneTree):
    """A server with no copy of its own (code generated elsewhere) pairs with
    the declaration outside every project, not with a project's copy."""

    FILES = {
        "protos/shipping.proto": SHIPPING_PROTO,
        "gw/package.json": '{"name": "gw"}\n',
        "gw/protos/shipping.proto": SHIPPING_PROTO,
        "gw/index.js": "console.log(1);\n",
        "ship/go.mod": "module example.com/ship\n\ngo 1.21\n",
        "ship/main.go": go_server("example.com/ship/genproto", "Shipping"),
        "front/go.mod": "module example.com/front\n\ngo 1.21\n",
        "front/main.go": go_client("example.com/ship/genproto", "Shipping", "ship:50051"),
    }

    def test_the_shared_declaration_is_paired(self):
        b = self.built
        self.assertEqual([(s["path"], h["path"]) for s, h in b.edges_of("HANDLED_BY") if s["kind"] == "GRPC_SERVICE"],
                         [("protos/shipping.proto", "ship/main.go")])
        self.assertEqual([(c["path"], s["path"]) for c, s in b.edges_of("GRPC_CALLS")],
                         [("front/main.go", "protos/shipping.proto")])
        self.assertNotIn("gw", {l["from"] for l in b.links} | {l["to"] for l in b.links})


if __name__ == "__main__":
    unittest.main()
