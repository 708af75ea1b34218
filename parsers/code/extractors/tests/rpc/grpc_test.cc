#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/rpc/grpc.h"

#include <gtest/gtest.h>

#include <chrono>

#include "vesk/code_domain/channel_cells.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace g = vesk_code_extractors::grpc;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId GRPC_REPO{7};
const NodeId GRPC_MODULE = NodeId::from_parts("code", GRPC_REPO, nk::MODULE, "m");

std::string payload(const vesk_core::Node& n, vesk_core::CellTypeId t, std::size_t nth = 0) {
  for (const auto& c : n.cells)
    if (c.kind == t && nth-- == 0) return c.payload.data;
  return "<none>";
}

TEST(ProtoServices, OrdersServiceGivesServiceMethodAndDefines) {
  const auto out = g::extract_grpc_service_nodes(
      "package acme.orders;\nservice Orders {\n  rpc Get(GetRequest) returns (GetReply);\n}\n", "p/o.proto", GRPC_MODULE,
      GRPC_REPO);
  ASSERT_EQ(out.nodes.size(), 2u);
  const auto& svc = out.nodes[0];
  EXPECT_EQ(svc.id, NodeId::from_parts("code", GRPC_REPO, nk::GRPC_SERVICE, "grpc:acme.orders.Orders"));
  EXPECT_EQ(svc.confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(payload(svc, ct::INTENT), "gRPC service Orders with 1 methods");
  EXPECT_EQ(payload(svc, ct::POSITION), R"({"file":"p/o.proto","start_line":1,"end_line":3})");
  EXPECT_EQ(payload(svc, ct::RPC_PACKAGE), R"({"package":"acme.orders"})");
  const auto& m = out.nodes[1];
  EXPECT_EQ(m.id, NodeId::from_parts("code", GRPC_REPO, nk::METHOD, "grpc:acme.orders.Orders::Get"));
  EXPECT_EQ(payload(m, ct::INTENT), "rpc Get(GetRequest) returns (GetReply)");
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].from, svc.id);
  EXPECT_EQ(out.edges[0].to, m.id);
  EXPECT_EQ(out.edges[0].category, vesk_core::edge_category::DEFINES);
  EXPECT_EQ(out.nav.kinds.at(m.id), nk::METHOD);
  EXPECT_EQ(out.nav.parents.at(m.id), svc.id);
  ASSERT_EQ(out.module_cells.size(), 1u);
  EXPECT_EQ(out.module_cells[0].payload.data, R"({"file":"p/o.proto","start_line":0,"end_line":3})");
  EXPECT_EQ(out.package, "acme.orders");
}

TEST(ProtoServices, ReaderCases) {
  struct Case {
    const char* text;
    // "name start-end [rpc:req>resp|...]" per service, ';' between services
    const char* services;
  };
  auto render = [](const g::ProtoFile& f) {
    std::string s;
    for (const auto& svc : f.services) {
      if (!s.empty()) s += ';';
      s += svc.name + " " + std::to_string(svc.start_line) + "-" + std::to_string(svc.end_line);
      for (const auto& r : svc.rpcs)
        s += " " + r.name + ":" + (r.request_stream ? "~" : "") + r.request_type + ">" +
             (r.response_stream ? "~" : "") + r.response_type;
    }
    return s;
  };
  const Case cases[] = {
      {"service A\n{\n rpc X(Q) returns (R);\n}\n", "A 0-3 X:Q>R"},
      {"service Foo {}\n", "Foo 0-0"},
      {"service A {\n rpc X(Q) returns (R);\nservice B {\n rpc Y(S) returns (T);\n", "A 0-1 X:Q>R;B 2-3 Y:S>T"},
      {"service W {\n  rpc Watch(stream Ping) returns (stream Pong) {}\n}", "W 0-2 Watch:~Ping>~Pong"},
      {"service L {\n  rpc Long(\n    Req) returns (\n    Resp);\n}\n", "L 0-4 Long:Req>Resp"},
      {"rpc Outside(Q) returns (R);\nservice S {\n}\n", "S 1-2"},
      {"service N {\n  rpc NoParens;\n  rpc NoReturns(Q);\n}\n", "N 0-3 NoParens:> NoReturns:Q>"},
      // A brace in a comment or a string is no brace.
      {"service C { /* { */\n rpc X(Q) returns (R);\n}\n}\n", "C 0-2 X:Q>R"},
      {"service C {\n rpc X(Q) returns (R) { option (h) = { get: \"/{id\" }; }\n}\n", "C 0-2 X:Q>R"},
      // Statements end at `;`, `{` and `}`, not at line ends.
      {"service S { rpc A(Q) returns (R); rpc B(Q) returns (R); }\n", "S 0-0 A:Q>R B:Q>R"},
      {"service S { rpc A(Q) returns (R);\n rpc B(Q) returns (R);\n}\n", "S 0-2 A:Q>R B:Q>R"},
      {"service S {\n /* c */ rpc A(Q) returns (R); // d\n rpc B(Q) returns (R); /* e */ }\n", "S 0-2 A:Q>R B:Q>R"},
      {"service S { rpc A(Q) returns (R) {} rpc B(stream Q) returns (R) { option x = 1; } } service T {}\n",
       "S 0-0 A:Q>R B:~Q>R;T 0-0"},
      {"service {\n}\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(g::parse_proto(c.text)), c.services) << c.text;
}

TEST(ProtoServices, PackageAndOptions) {
  struct Case {
    const char* text;
    const char* qname;
    const char* package_cell;
  };
  const Case cases[] = {
      {"package a.b\npackage c;\nservice S {}\n", "grpc:a.b.S", R"({"package":"a.b"})"},
      {"option java_package = 'x';\noption java_package = \"y.z\";\nservice S {}\n", "grpc:S",
       R"({"java_package":"y.z"})"},
      {"option java_package = 'x';\nservice S {}\n", "grpc:S", R"({"java_package":"'x'"})"},
      {"option go_package = \"http://h/p\"; // c\nservice S {}\n", "grpc:S", R"({"go_package":"http://h/p"})"},
      {"service S {}\n", "grpc:S", "<none>"},
      {"package p;\noption csharp_namespace = \"A\\\"B\";\nservice S {}\n", "grpc:p.S",
       R"({"package":"p","csharp_namespace":"A\\\"B"})"},
  };
  for (const auto& c : cases) {
    const auto out = g::extract_grpc_service_nodes(c.text, "x.proto", GRPC_MODULE, GRPC_REPO);
    ASSERT_FALSE(out.nodes.empty()) << c.text;
    EXPECT_EQ(out.nodes[0].id, NodeId::from_parts("code", GRPC_REPO, nk::GRPC_SERVICE, c.qname)) << c.text;
    EXPECT_EQ(payload(out.nodes[0], ct::RPC_PACKAGE), c.package_cell) << c.text;
    if (std::string(c.package_cell) != "<none>") {
      EXPECT_TRUE(vesk_code_domain::RpcPackageCell::parse(c.package_cell).has_value()) << c.text;
    }
  }
  const auto empty = g::extract_grpc_service_nodes("", "a\"b\\c.proto", GRPC_MODULE, GRPC_REPO);
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_EQ(empty.module_cells[0].payload.data, R"({"file":"a\"b\\c.proto","start_line":0,"end_line":0})");
}

TEST(ProtoServices, RefsOrderAndPackageCellReader) {
  const auto a = g::proto_service_refs("package p;\nservice S {\n rpc A(X) returns (Y); }\n");
  const auto b = g::proto_service_refs("service S {\n rpc A(X) returns (Y); }\n");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_LT(b[0], a[0]);  // absent package first
  EXPECT_EQ(a[0].rpcs, std::vector<std::string>{"A"});
  const auto read = vesk_code_domain::RpcPackageCell::parse(R"({"imports":["a/b"],"extra":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->imports, std::vector<std::string>{"a/b"});
  EXPECT_FALSE(read->package);
  EXPECT_FALSE(vesk_code_domain::RpcPackageCell::parse(R"({"package":"p","package":"q"})"));
}

TEST(ImportEvidence, PerLanguageLines) {
  struct Case {
    const char* text;
    std::vector<std::string> imports;
  };
  const Case cases[] = {
      {"import (\n  pb \"acme/greeter/pb\"\n  bare\n  \"context\"\n)\nimport \"after\"\n",
       {"acme/greeter/pb", "context", "after"}},
      {"import { GreeterClient } from './gen/greeter_grpc_pb';\n", {"./gen/greeter_grpc_pb"}},
      {"from acme.greeter import greeter_pb2_grpc\nimport grpc\n", {"acme.greeter", "grpc"}},
      {"import static com.acme.Greeter.call;\nimport com.acme.*;\n", {"com.acme.Greeter.call", "com.acme"}},
      {"using Pb = Acme.Protos;\nglobal using Grpc.Net.Client;\nusing (var ch = Make())\nusing var x = y;\n",
       {"Acme.Protos", "Grpc.Net.Client"}},
      {"use crate::pb::greeter_client::{GreeterClient, Other};\n", {"crate::pb::greeter_client"}},
      {"#include <grpcpp/grpcpp.h>\n# include \"a.h\"\n", {"grpcpp/grpcpp.h", "a.h"}},
      {"require 'greeter_services_pb'\nconst x = require(\"grpc\")\n", {"greeter_services_pb", "grpc"}},
      {"// import x\n# import x\n * import y\n", {}},
      {"tonic::include_proto!(\"helloworld\");\n", {"helloworld"}},
  };
  for (const auto& c : cases) EXPECT_EQ(g::client_package_evidence(c.text), c.imports) << c.text;

  std::string late(120, '\n');
  late += "import \"x\"\n";
  EXPECT_TRUE(g::client_package_evidence(late).empty());
  std::string many;
  for (int i = 0; i < 40; ++i) many += "import \"p" + std::to_string(i) + "\"\n";
  EXPECT_EQ(g::client_package_evidence(many).size(), 32u);
  EXPECT_FALSE(g::client_evidence_cell("int x;\n"));
  EXPECT_EQ(g::client_evidence_cell("import \"a\\\"b\"\nimport 'c'\n")->payload.data, R"({"imports":["a\\","c"]})");
}

TEST(ClientDials, DialAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:50051", "localhost:50051"},
      {"dns:///orders:443", "orders:443"},
      {"dns://10.0.0.2/orders:443", "orders:443"},
      {"dns://10.0.0.2", ""},
      {"unix:///tmp/s.sock", ""},
      {"xds:///svc", ""},
      {"https://user@orders:8443/path?q", "orders:8443"},
      {"passthrough:///[::1]:50051", "[::1]:50051"},
      {"ftp://x", ""},
      {"host with space", ""},
      {"", ""},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(g::dial_authority(target).value_or(""), want) << target;
}

TEST(ClientDials, LiteralsAndArgs) {
  const std::pair<const char*, const char*> lits[] = {
      {" 'a' ", "a"}, {"target='x:1'", "x:1"}, {"url: \"u\"", "u"}, {"a == 'x'", "<no>"}, {"a::'x'", "<no>"},
      {"name", "<no>"}, {"`${h}:1`", "<no>"}, {"''", ""}, {"'a\"", "<no>"},
  };
  for (const auto& [arg, want] : lits) EXPECT_EQ(std::string(g::string_literal(arg).value_or("<no>")), want) << arg;
  EXPECT_EQ(g::split_args("a, f(b, c), 'd,e', [x,y]").size(), 4u);
  EXPECT_EQ(g::split_args("").size(), 1u);
}

struct Hit {
  std::string name;
  std::vector<std::string> hosts;  // "" for no host
};

std::vector<Hit> clients(std::string_view text, std::string_view path = "main.go") {
  const auto out = g::extract_grpc_client_nodes(text, path, GRPC_MODULE, GRPC_REPO);
  std::vector<Hit> hits;
  for (const auto& n : out.nodes) {
    Hit h{out.nav.names.at(n.id), {}};
    for (const auto& c : n.cells) {
      if (c.kind != ct::ENDPOINT_HIT) continue;
      const auto& p = c.payload.data;
      const auto at = p.find("\"host\":\"");
      h.hosts.push_back(at == std::string::npos ? "" : p.substr(at + 8, p.size() - at - 10));
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

TEST(ClientDials, StubSitesAndHosts) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"func main() {\n\tconn, _ := grpc.Dial(\"localhost:50051\")\n\tc := pb.NewGreeterServiceClient(conn)\n}\n",
       "GreeterService", {"localhost:50051"}},
      {"func main() {\n\tconn, _ := grpc.Dial(\"a:1\")\n\tconn, _ = grpc.Dial(\"b:2\")\n\tc := pb.NewGreeterServiceClient(conn)\n}\n",
       "GreeterService", {"b:2"}},
      {"func other() {\n\tconn, _ := grpc.Dial(\"a:1\")\n}\nfunc main() {\n\tc := pb.NewGreeterServiceClient(conn)\n}\n",
       "GreeterService", {""}},
      {"def run():\n    s = GreeterServiceStub(grpc.insecure_channel('[::1]:50051'))\n", "GreeterService", {"[::1]:50051"}},
      {"func main() {\n\tconn, _ := grpc.Dial(\"a:1\")\n\tc := NewGreeterServiceClient(grpc.Dial(target))\n}\n",
       "GreeterService", {""}},
      {"const c = new EchoServiceClient('http://localhost:8080', null, null);\n", "EchoService", {"localhost:8080"}},
      {"  void start() {\n    ch = ManagedChannelBuilder.forAddress(\"orders\", 9090).build();\n"
       "    stub = OrdersServiceGrpc.newBlockingStub(ch);\n  }\n",
       "OrdersService", {"orders:9090"}},
      {"x = NewsServiceClient(c)\n", "NewsService", {""}},
      // A credential-looking host is masked before it is stored.
      {"c = FooServiceClient('https://ghp_0123456789abcdefghijklmnopqrstuvwxyzAB@h:1')\n", "FooService", {"h:1"}},
      {"c = FooServiceClient('ghp_0123456789abcdefghijklmnopqrstuvwxyzAB:1')\n", "FooService", {"***:1"}},
      {"a = PaymentSvcStub(ch)\n", "PaymentSvc", {""}},
  };
  for (const auto& c : cases) {
    const auto hits = clients(c.text);
    ASSERT_EQ(hits.size(), 1u) << c.text;
    EXPECT_EQ(hits[0].name, c.name) << c.text;
    EXPECT_EQ(hits[0].hosts, c.hosts) << c.text;
  }
  // One name at three places: one node, three hits and three anchors.
  const auto out = g::extract_grpc_client_nodes("A = FooServiceClient(x)\nB = FooServiceClient(y)\nC = FooServiceClient(z)\n",
                                                "a.ts", GRPC_MODULE, GRPC_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.anchors.size(), 3u);
  EXPECT_EQ(out.anchors[2].line, 2u);
  // Python comments are not code.
  EXPECT_TRUE(clients("# x = FooServiceClient(c)\n", "a.py").empty());
  EXPECT_EQ(clients("// x = FooServiceClient(c)\n", "a.go").size(), 1u);
  EXPECT_TRUE(clients("x = ServiceClient(c)\n").empty());
}

TEST(ClientDials, DeclarationsAndGeneratedStubsAreNoClients) {
  // The generated Go stubs of a .proto declare a constructor per service.
  const std::string generated =
      "// Code generated by protoc-gen-go-grpc. DO NOT EDIT.\n\npackage pb\n\n"
      "func NewCartServiceClient(cc grpc.ClientConnInterface) CartServiceClient {\n"
      "\treturn &cartServiceClient{cc}\n}\n";
  EXPECT_TRUE(clients(generated, "pb/cart_grpc.pb.go").empty());
  // Generated code that constructs a client is still no client of its own.
  EXPECT_TRUE(clients("// Code generated by mockgen. DO NOT EDIT.\nc := pb.NewCartServiceClient(conn)\n", "m.go").empty());
  EXPECT_EQ(clients("// Edited by hand.\nc := pb.NewCartServiceClient(conn)\n", "m.go").size(), 1u);
  // The same declaration written by hand declares; a construction calls.
  const std::pair<const char*, std::size_t> cases[] = {
      {"func NewCartServiceClient(cc grpc.ClientConnInterface) CartServiceClient {\n", 0},
      {"def  CartServiceStub(channel):\n", 0},
      {"class CartServiceClient(base):\n", 0},
      {"c := pb.NewCartServiceClient(conn)\n", 1},
      {"return NewCartServiceClient(conn)\n", 1},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clients(text).size(), want) << text;
}

TEST(ClientDials, EvidenceCellGoesFirst) {
  const auto out = g::extract_grpc_client_nodes("import pb \"acme/pb\"\nc := pb.NewGreeterClient(conn)\nd := pb.NewGreeterServiceClient(conn)\n",
                                                "m.go", GRPC_MODULE, GRPC_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.nodes[0].cells[0].kind, ct::RPC_PACKAGE);
  EXPECT_EQ(out.nodes[0].cells[0].payload.data, R"({"imports":["acme/pb"]})");
  EXPECT_EQ(out.nodes[0].cells[1].payload.data, R"({"via":"grpc"})");
}

TEST(ClientDials, ManySitesStayLinear) {
  // 10,000 stubs on a long page of dials and one long line: every site's
  // scope and dial are answered from per-file indexes.
  std::string text = "func main() {\n";
  for (int i = 0; i < 10000; ++i) text += "  xgrpc.Dial(\"h:1\") c := pb.NewGreeterServiceClient(conn)\n";
  text += std::string(200000, 'a') + "\n";
  for (int i = 0; i < 10000; ++i) text += "FooServiceClient(";
  const auto start = vesk_testing::thread_cpu_clock::now();
  const auto out = g::extract_grpc_client_nodes(text, "m.go", GRPC_MODULE, GRPC_REPO);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(out.nodes.size(), 2u);
}

}  // namespace

namespace {

// A hand-built parse: (kind, name, start, end, parent index or -1).
struct Decl {
  vesk_core::NodeKindId kind;
  const char* name;
  std::uint32_t start, end;
  int parent;
};
struct Parse {
  std::vector<vesk_core::Node> nodes;
  vesk_code_domain::CodeNav nav;
};
Parse parse_of(std::initializer_list<Decl> decls) {
  Parse p;
  for (const auto& d : decls) {
    const std::string q = std::string("f::") + d.name + std::to_string(p.nodes.size());
    vesk_core::Node n{NodeId::from_parts("code", GRPC_REPO, d.kind, q), GRPC_REPO, vesk_core::Confidence::Strong,
                      {g::position_cell("f", d.start, d.end)}};
    if (d.parent >= 0) p.nav.record(n.id, d.name, q, d.kind, p.nodes[static_cast<std::size_t>(d.parent)].id);
    else p.nav.record(n.id, d.name, q, d.kind, GRPC_MODULE);
    p.nodes.push_back(std::move(n));
  }
  return p;
}

const std::vector<g::ProtoServiceRef> GREETER = {
    {"Greeter", "helloworld", std::nullopt, std::nullopt, std::nullopt, {"SayHello"}},
    {"GreeterAdmin", "helloworld", std::nullopt, std::nullopt, std::nullopt, {"Reset"}},
};

// "name@line,line" per server node.
std::vector<std::string> servers(std::string_view text, const Parse& p, std::string_view path = "s.go") {
  const auto out = g::extract_grpc_server_nodes(text, path, GRPC_MODULE, GRPC_REPO, GREETER, p.nodes, p.nav);
  std::vector<std::string> r;
  for (const auto& n : out.nodes) {
    std::string s = out.nav.names.at(n.id) + "@";
    for (const auto& a : out.anchors)
      if (a.id == n.id) s += std::to_string(a.line) + ",";
    r.push_back(s);
  }
  return r;
}

TEST(GrpcServers, GoPythonRustAndAddService) {
  const std::string go =
      "package main\nimport pb \"google.golang.org/grpc/examples/helloworld/helloworld\"\n"
      "type server struct {\n\tpb.UnimplementedGreeterServer\n}\n"
      "func (s *server) SayHello() {}\n"
      "func main() {\n\tpb.RegisterGreeterServer(s, &server{})\n}\n";
  const Parse go_parse = parse_of({{nk::STRUCT, "server", 2, 4, -1}, {nk::METHOD, "SayHello", 5, 5, 0},
                                   {nk::FUNCTION, "main", 6, 8, -1}});
  EXPECT_EQ(servers(go, go_parse), std::vector<std::string>{"Greeter@3,5,"});
  // Without a serving method the registration line is anchored too.
  EXPECT_EQ(servers(go, parse_of({{nk::STRUCT, "server", 2, 4, -1}})), std::vector<std::string>{"Greeter@3,7,"});

  const std::string py =
      "import grpc\nclass Greeter(helloworld_pb2_grpc.GreeterServicer):\n    def say_hello(self):\n        pass\n"
      "class GreeterServicer(object):\n    pass\n# add_GreeterServicer_to_server(x)\n";
  EXPECT_EQ(servers(py, parse_of({{nk::CLASS, "Greeter", 1, 3, -1}, {nk::METHOD, "say_hello", 2, 3, 0}}), "s.py"),
            std::vector<std::string>{"Greeter@1,2,"});

  const std::string rs =
      "use tonic::Request; use hello::greeter_server::{Greeter, GreeterServer};\nimpl Greeter for MyGreeter {\n    fn say_hello() {}\n}\n"
      "impl<T> Greeter for S<T> {}\n";
  EXPECT_EQ(servers(rs, parse_of({{nk::STRUCT, "MyGreeter", 0, 0, -1}, {nk::METHOD, "say_hello", 2, 2, 0}}), "s.rs"),
            std::vector<std::string>{"Greeter@1,2,"});
  EXPECT_TRUE(servers("impl Greeter for MyGreeter {}\nuse tonic::x;\n", parse_of({}), "s.rs").empty());

  const std::string ts = "import * as grpc from '@grpc/grpc-js';\nfunction sayHello(call, cb) {}\n"
                         "server.addService(hello_proto.Greeter.service, { sayHello });\n"
                         "server.addService(GreeterAdminService, impl);\n";
  EXPECT_EQ(servers(ts, parse_of({{nk::FUNCTION, "sayHello", 1, 1, -1}}), "s.ts"),
            (std::vector<std::string>{"Greeter@1,", "GreeterAdmin@3,"}));

  std::string generated = "// Code generated by protoc-gen-go-grpc. DO NOT EDIT.\n" + go;
  EXPECT_TRUE(servers(generated, go_parse).empty());
  std::string late(41, '\n');
  EXPECT_EQ(servers(go + late + "// DO NOT EDIT\n", go_parse).size(), 1u);
}

// Generated-code marks count on the first forty lines only, in any case,
// and never across a line break.
TEST(GrpcServers, GeneratedSourceMarks) {
  const std::string lines39(39, '\n');
  const std::string lines40(40, '\n');
  struct Case {
    std::string text;
    bool generated;
  } cases[] = {
      {"// Code generated by protoc. DO NOT EDIT.\npackage pb\n", true},
      {"package pb\n// @Generated\n", true},
      {"/* <auto-generated> */", true},
      {"x\r\n// do not modify\r\ny\r\n", true},
      {lines39 + "// do not edit", true},
      {lines40 + "// do not edit", false},
      {"// do not\nedit\n", false},
      {"// do not\r\nmodify\r\n", false},
      {"", false},
      {"const generated = 1;\n", false},
      {"@javax.annotation.Generated(\"protoc\")\nclass A {}\n", true},
      {"// DO NOT MODIFY\n", true},
      {"// GrpcGenerated\n", true},
      {"// do note edit, generate d\n", false},
      {"// Do Not Edit", true},
  };
  for (const auto& c : cases) EXPECT_EQ(g::is_generated_source(c.text), c.generated) << c.text;
}

TEST(GrpcServers, SharedHelpers) {
  EXPECT_EQ(g::fold_rpc_name("Say_Hello"), "sayhello");
  EXPECT_EQ(g::last_path_segment("crate::pb::greeter_server::Greeter"), "Greeter");
  EXPECT_EQ(g::last_path_segment("Greeter<T>"), "Greeter");
  EXPECT_TRUE(g::follows_decl_keyword("class  GreeterServicer", 7));
  EXPECT_FALSE(g::follows_decl_keyword("classGreeterServicer", 5));
  EXPECT_TRUE(g::in_comment_line("x\n  // a Foo", 10));
  EXPECT_FALSE(g::in_comment_line("x\n", 2));
}

TEST(KnownStubs, LongestNameFirstAndSuffixNamesLeftAlone) {
  const std::string go = "import \"google.golang.org/grpc\"\nfunc main() {\n\tconn, _ := grpc.Dial(\"localhost:50051\")\n"
                         "\ta := pb.NewGreeterAdminClient(conn)\n\tb := pb.NewGreeterClient(conn)\n"
                         "\tc := MyGreeterClient(conn)\n\td := pb.NewGreeterClient(conn)\n}\n";
  testing::internal::CaptureStderr();
  const auto out = g::extract_known_grpc_client_nodes(go, "m.go", GRPC_MODULE, GRPC_REPO, GREETER);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[grpc-client] dial hosts pass=known sites=3/3\n");
  ASSERT_EQ(out.nodes.size(), 2u);
  EXPECT_EQ(out.nav.names.at(out.nodes[0].id), "GreeterAdmin");
  EXPECT_EQ(out.nav.names.at(out.nodes[1].id), "Greeter");
  EXPECT_EQ(payload(out.nodes[1], ct::ENDPOINT_HIT, 1), R"({"via":"grpc","host":"localhost:50051"})");
  EXPECT_TRUE(g::extract_known_grpc_client_nodes("b := pb.NewGreeterClient(conn)\n", "m.go", GRPC_MODULE, GRPC_REPO, GREETER)
                  .nodes.empty());
  const std::vector<g::ProtoServiceRef> svc = {{"GreeterService", {}, {}, {}, {}, {}}};
  EXPECT_TRUE(g::extract_known_grpc_client_nodes("import grpc\nx = pb.NewGreeterServiceClient(c)\n", "m.py", GRPC_MODULE,
                                                 GRPC_REPO, svc)
                  .nodes.empty());
  const std::string cpp = "#include <grpcpp/grpcpp.h>\nauto s = Greeter::NewStub(ch);\nauto j = GreeterGrpc.newBlockingStub(ch);\n";
  const auto cx = g::extract_known_grpc_client_nodes(cpp, "m.cc", GRPC_MODULE, GRPC_REPO, GREETER);
  ASSERT_EQ(cx.nodes.size(), 1u);
  EXPECT_EQ(cx.anchors.size(), 2u);
  // The generated constructor's declaration is no client, generated or not.
  const std::string decl = "import \"google.golang.org/grpc\"\n"
                           "func NewGreeterClient(cc grpc.ClientConnInterface) GreeterClient {\n";
  EXPECT_TRUE(g::extract_known_grpc_client_nodes(decl, "m.go", GRPC_MODULE, GRPC_REPO, GREETER).nodes.empty());
  EXPECT_TRUE(g::extract_known_grpc_client_nodes("// Code generated by protoc-gen-go-grpc. DO NOT EDIT.\n" + decl +
                                                     "var c = NewGreeterClient(conn)\n",
                                                 "m_grpc.pb.go", GRPC_MODULE, GRPC_REPO, GREETER)
                  .nodes.empty());
}

const std::vector<g::ProtoServiceRef> GREET = {
    {"GreetService", "acme.greet", std::nullopt, std::nullopt, std::nullopt, {"Greet", "Hello"}},
    {"Haberdasher", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"MakeHat"}},
    {"Dup", "a", std::nullopt, std::nullopt, std::nullopt, {"X"}},
    {"Dup", "b", std::nullopt, std::nullopt, std::nullopt, {"X"}},
};

// "qname<-owner-or-module" per edge, for the nodes of the result.
std::vector<std::string> proto_rpc(const std::string& text, const Parse& p, std::string_view lang, bool twirp,
                                   g::ProtoRpcNodes* keep = nullptr) {
  auto out = g::extract_proto_rpc_nodes(text, "f.go", lang, GRPC_MODULE, GRPC_REPO, GREET, p.nodes, p.nav, twirp);
  std::vector<std::string> r;
  for (const auto& e : out.edges) {
    const bool fact_from = out.nav.qnames.contains(e.from);
    const NodeId fact = fact_from ? e.from : e.to;
    const NodeId other = fact_from ? e.to : e.from;
    std::string o = other == GRPC_MODULE ? "module" : p.nav.names.at(other);
    r.push_back(out.nav.qnames.at(fact) + "<-" + o);
  }
  if (keep) *keep = std::move(out);
  return r;
}

TEST(ProtoRpc, GoConnectHandlerClientAndTwirp) {
  const std::string handler =
      "import \"connectrpc.com/connect\"\ntype GreetServer struct{}\nfunc (s *GreetServer) Greet() {}\n"
      "func main() {\n\tpath, handler := greetv1connect.NewGreetServiceHandler(&GreetServer{})\n}\n";
  const Parse hp = parse_of({{nk::STRUCT, "GreetServer", 1, 1, -1}, {nk::METHOD, "Greet", 2, 2, 0},
                             {nk::FUNCTION, "main", 3, 5, -1}});
  g::ProtoRpcNodes out;
  EXPECT_EQ(proto_rpc(handler, hp, "go", false, &out),
            (std::vector<std::string>{"rpc:acme.greet.GreetService.Greet<-Greet",
                                      "rpc:acme.greet.GreetService.Hello<-module"}));
  EXPECT_EQ(out.connect_procedures, 2u);
  EXPECT_EQ(out.unowned, 1u);
  EXPECT_EQ(out.nodes[1].cells[0].payload.data, R"({"file":"f.go","start_line":4,"end_line":4})");

  const std::string client =
      "import \"connectrpc.com/connect\"\nfunc a() {\n\tclient := greetv1connect.NewGreetServiceClient(hc, u)\n"
      "\tclient.Greet(ctx, req)\n}\nfunc b() {\n\tclient.Greet(ctx, req)\n\t// client.Hello(ctx)\n"
      "\tgreetv1connect.NewGreetServiceClient(c, \")\").Hello(ctx, req)\n}\n";
  const Parse cp = parse_of({{nk::FUNCTION, "a", 1, 4, -1}, {nk::FUNCTION, "b", 5, 9, -1}});
  EXPECT_EQ(proto_rpc(client, cp, "go", false, &out),
            (std::vector<std::string>{"rpc_call:acme.greet.GreetService.Greet<-a",
                                      "rpc_call:acme.greet.GreetService.Greet<-b",
                                      "rpc_call:acme.greet.GreetService.Hello<-b"}));
  EXPECT_EQ(out.connect_calls, 2u);

  const std::string twirp = "func main() {\n\tc := haberdasher.NewHaberdasherJSONClient(u, h)\n\tc.MakeHat(ctx)\n"
                            "\tsrv := &Impl{}\n\th := haberdasher.NewHaberdasherServer(srv)\n}\n";
  const Parse tp = parse_of({{nk::FUNCTION, "main", 0, 5, -1}, {nk::STRUCT, "Impl", 6, 6, -1},
                             {nk::METHOD, "MakeHat", 7, 7, 1}});
  EXPECT_TRUE(proto_rpc(twirp, tp, "go", false).empty());
  EXPECT_EQ(proto_rpc(twirp, tp, "go", true, &out),
            (std::vector<std::string>{"rpc:Haberdasher.MakeHat<-MakeHat", "rpc_call:Haberdasher.MakeHat<-main"}));
  EXPECT_EQ(out.twirp_calls, 1u);
  EXPECT_EQ(out.twirp_procedures, 1u);

  EXPECT_TRUE(proto_rpc("// Code generated. DO NOT EDIT.\n" + handler, hp, "go", false).empty());
  proto_rpc("import \"connectrpc.com/connect\"\nc := x.NewDupClient(h)\n", Parse{}, "go", false, &out);
  EXPECT_EQ(out.ambiguous, 1u);
  EXPECT_TRUE(out.nodes.empty());
}

TEST(ProtoRpc, TypeScriptPromiseClient) {
  const std::string ts =
      "import { createPromiseClient } from \"@connectrpc/connect\";\n"
      "const client: PromiseClient<typeof GreetService> = createPromiseClient(GreetService, transport);\n"
      "export async function run() {\n  await client.greet({});\n}\n"
      "if (x == createClient(GreetService, t)) {}\n";
  EXPECT_EQ(proto_rpc(ts, parse_of({{nk::FUNCTION, "run", 2, 4, -1}}), "typescript", false),
            (std::vector<std::string>{"rpc_call:acme.greet.GreetService.Greet<-run"}));
  EXPECT_TRUE(g::may_hold_proto_rpc(ts, false));
  EXPECT_FALSE(g::may_hold_proto_rpc("h := NewHaberdasherServer(s)", false));
  EXPECT_TRUE(g::may_hold_proto_rpc("h := NewHaberdasherServer(s)", true));
  EXPECT_EQ(g::struct_literal_type("& pb.GreetServer {", 0).value_or(""), "GreetServer");
  EXPECT_FALSE(g::struct_literal_type("pb.", 0));
}

TEST(ProtoRpc, ManyConstructorsStayLinear) {
  std::string text = "import \"connectrpc.com/connect\"\nfunc main() {\n";
  for (int i = 0; i < 10000; ++i)
    text += "\tc" + std::to_string(i) + " := greetv1connect.NewGreetServiceClient(hc, u\n\tclient.Greet(x)\n"
            "\th := greetv1connect.NewGreetServiceHandler(srv)\n";
  text += "}\n";
  const auto start = vesk_testing::thread_cpu_clock::now();
  const auto out = g::extract_proto_rpc_nodes(text, "f.go", "go", GRPC_MODULE, GRPC_REPO, GREET, {}, {}, false);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out.connect_procedures, 2u);
}

}  // namespace
