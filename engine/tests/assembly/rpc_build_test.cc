// gRPC facts through the build: the proto route branch, the build's known
// services, and a client in one repository paired with the service another
// repository declares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "assembly/build_checks.h"
#include "assembly/rpc_needles.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/assembly/route.h"

namespace {

namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_core::RepoId;
using namespace vesk_engine::route;

const vesk_parser_go::GoModules RPC_NO_GO;

const char* HELLO_PROTO =
    "syntax = \"proto3\";\npackage hello;\nservice GreeterService {\n  rpc SayHello (HelloRequest) returns "
    "(HelloReply) {}\n}\n";

TEST(ProtoRoute, ServiceFileGivesModuleThenServiceNodes) {
  RouteContext ctx{RPC_NO_GO, ModuleQnames{}, RepoId{3}, std::nullopt};
  struct Case {
    const char* text;
    bool parse;
    std::uint64_t services, rpcs, packages, messages;
  };
  const Case cases[] = {
      {HELLO_PROTO, true, 1, 1, 1, 0},
      {"service A {\n rpc X(Q) returns (R);\n rpc Y(Q) returns (R);\n}\n", true, 1, 2, 0, 0},
      {"syntax = \"proto3\";\npackage p;\nmessage M {}\n", true, 0, 0, 1, 1},
      {"syntax = \"proto3\";\npackage p;\n", false, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    Routed r = route_one("api/hello.proto", c.text, ctx, nullptr);
    auto& syn = std::get<routed::Synthetic>(r);
    EXPECT_EQ(syn.tally.counts.proto_files, 1u);
    EXPECT_EQ(syn.tally.counts.proto_services, c.services) << c.text;
    EXPECT_EQ(syn.tally.counts.proto_rpcs, c.rpcs) << c.text;
    EXPECT_EQ(syn.tally.counts.proto_packages, c.packages) << c.text;
    EXPECT_EQ(syn.tally.counts.proto_messages, c.messages) << c.text;
    ASSERT_EQ(syn.parse.has_value(), c.parse) << c.text;
    if (!c.parse) continue;
    const auto& nodes = syn.parse->nodes;
    ASSERT_EQ(nodes.size(), 1 + c.services + c.rpcs + c.messages);
    EXPECT_EQ(syn.parse->nav.kinds.at(nodes[0].id), nk::MODULE);
    EXPECT_EQ(syn.parse->nav.kinds.at(nodes[1].id), c.services ? nk::GRPC_SERVICE : nk::MESSAGE_TYPE);
    if (!c.services) continue;
    ASSERT_TRUE(nodes[0].cell(ct::POSITION));
    EXPECT_NE(nodes[0].cell(ct::POSITION)->payload.data.find("\"start_line\":0"), std::string::npos);
  }
}

TEST(RpcContext, ServicesOfEveryRepositorySortedOnce) {
  vesk_engine::assembly::rpc_needles::RpcContext rpc;
  const std::vector<std::pair<std::string, std::string>> a = {
      {"a/hello.proto", HELLO_PROTO}, {"a/main.go", "package main\nservice Fake {\n}\n"}};
  const std::vector<std::pair<std::string, std::string>> b = {
      {"proto/hello.proto", HELLO_PROTO}, {"proto/admin.proto", "service Admin {\n rpc Do(A) returns (B);\n}\n"}};
  rpc.add_files(a);
  rpc.add_files(b);
  ASSERT_EQ(rpc.services.size(), 2u);
  EXPECT_EQ(rpc.services[0].service, "Admin");
  EXPECT_EQ(rpc.services[1].service, "GreeterService");
  EXPECT_EQ(rpc.services[1].package, "hello");
  EXPECT_EQ(rpc.services[1].rpcs, std::vector<std::string>{"SayHello"});
}

TEST(RpcPairing, ClientInOneRepositoryCallsServiceOfAnother) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "a" / "proto" / "hello.proto", HELLO_PROTO);
  vesk_test::write_file(d.path / "b" / "src" / "client.ts",
        "import { GreeterServiceClient } from './gen/hello_grpc_web_pb';\n\n"
        "export function greet() {\n"
        "  const client = new GreeterServiceClient('http://localhost:8080', null, null);\n"
        "  return client;\n"
        "}\n");
  const std::vector<std::string> paths = {(d.path / "a").string(), (d.path / "b").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  std::optional<NodeId> service, client, greet;
  const vesk_core::Node* client_node = nullptr;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      const auto q = g.nav.qnames.find(n.id);
      if (q == g.nav.qnames.end()) continue;
      if (q->second == "grpc:hello.GreeterService") service = n.id;
      if (q->second == "grpc_client:GreeterService") client = n.id, client_node = &n;
      if (g.nav.names.contains(n.id) && g.nav.names.at(n.id) == "greet" && g.nav.kinds.at(n.id) == nk::FUNCTION)
        greet = n.id;
    }
  ASSERT_TRUE(service && client && greet) << err;
  EXPECT_EQ(client_node->cell(ct::ENDPOINT_HIT)->payload.data, R"({"via":"grpc","host":"localhost:8080"})");
  EXPECT_EQ(client_node->cell(ct::RPC_PACKAGE)->payload.data, R"({"imports":["./gen/hello_grpc_web_pb"]})");

  bool uses = false;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges)
      if (e.category == ec::USES && e.from == *greet && e.to == *client) uses = true;
  EXPECT_TRUE(uses);
  int calls = 0;
  for (const auto& e : r->graph.cross_edges)
    if (e.category == ec::GRPC_CALLS && e.from == *client && e.to == *service) ++calls;
  EXPECT_EQ(calls, 1) << err;
}

TEST(RpcPairing, GeneratedStubsDeclareNoClients) {
  // Both services carry the Go stubs generated from one .proto; only the
  // first constructs a client of one of its services.
  const char* proto =
      "syntax = \"proto3\";\npackage shop;\nservice CartService {\n  rpc Get (Q) returns (R) {}\n}\n"
      "service OrderService {\n  rpc Place (Q) returns (R) {}\n}\n";
  const char* generated =
      "// Code generated by protoc-gen-go-grpc. DO NOT EDIT.\n\npackage pb\n\n"
      "import grpc \"google.golang.org/grpc\"\n\n"
      "func NewCartServiceClient(cc grpc.ClientConnInterface) CartServiceClient {\n\treturn &cartServiceClient{cc}\n}\n\n"
      "func NewOrderServiceClient(cc grpc.ClientConnInterface) OrderServiceClient {\n"
      "\treturn &orderServiceClient{cc}\n}\n";
  vesk_test::TempDir d;
  for (const char* repo : {"a", "b"}) {
    vesk_test::write_file(d.path / repo / "proto" / "shop.proto", proto);
    vesk_test::write_file(d.path / repo / "pb" / "shop_grpc.pb.go", generated);
  }
  vesk_test::write_file(d.path / "a" / "client" / "cart.go",
                        "package client\n\nimport (\n\t\"google.golang.org/grpc\"\n\tpb \"example.com/a/pb\"\n)\n\n"
                        "func Cart(conn *grpc.ClientConn) pb.CartServiceClient {\n"
                        "\treturn pb.NewCartServiceClient(conn)\n}\n");
  const std::vector<std::string> paths = {(d.path / "a").string(), (d.path / "b").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> clients;
  for (std::size_t i = 0; i < r->graph.repos.size(); ++i)
    for (const auto& n : r->graph.repos[i].nodes) {
      const auto& g = r->graph.repos[i];
      if (g.nav.kinds.at(n.id) != nk::GRPC_CLIENT) continue;
      const auto* position = n.cell(ct::POSITION);
      const auto* origin = n.cell(ct::ORIGIN);
      clients.push_back(std::to_string(i) + " " + g.nav.qnames.at(n.id) + " " +
                        (position ? position->payload.data : "-") + " " + (origin ? origin->payload.data : "-"));
    }
  EXPECT_EQ(clients, std::vector<std::string>{
                         R"(0 grpc_client:CartService {"file":"client/cart.go","start_line":8,"end_line":8} -)"})
      << err;
}

TEST(RpcNeedles, CsharpGlobalUsingsHoldForEveryFileOfTheirProject) {
  using vesk_code_domain::project_roots::ProjectRoot;
  const std::vector<Source> sources = {
      {"Api/GlobalUsings.cs", "global using System;\n  global using Grpc.Core;\n"},
      {"Api/Services/Greeter.cs", "class GreeterService : Greeter.GreeterBase {}\n"},
      {"Api/Tools/Tool.cs", "class Tool {}\n"},
      {"Web/GlobalUsings.cs", "global using System;\n// global using Grpc.Core;\n"},
      {"Web/Page.cs", "class Page {}\n"},
      {"Loose/Loose.cs", "global using Grpc.Core;\n"},
  };
  const std::vector<ProjectRoot> roots = {ProjectRoot::make("Api", "dotnet", "Api.csproj", std::nullopt),
                                          ProjectRoot::make("Api/Tools", "dotnet", "Tools.csproj", std::nullopt),
                                          ProjectRoot::make("Web", "dotnet", "Web.csproj", std::nullopt),
                                          ProjectRoot::make("Loose", "npm", "package.json", std::nullopt)};
  EXPECT_EQ(vesk_engine::assembly::rpc_needles::csharp_grpc_projects(sources, roots),
            (std::set<std::string>{"Api/GlobalUsings.cs", "Api/Services/Greeter.cs"}));
  // A project at the top holds every file no project below it holds.
  const std::vector<ProjectRoot> top = {ProjectRoot::make("", "dotnet", "All.csproj", std::nullopt),
                                        ProjectRoot::make("Web", "dotnet", "Web.csproj", std::nullopt)};
  EXPECT_EQ(vesk_engine::assembly::rpc_needles::csharp_grpc_projects(sources, top),
            (std::set<std::string>{"Api/GlobalUsings.cs", "Api/Services/Greeter.cs", "Api/Tools/Tool.cs",
                                   "Loose/Loose.cs"}));
}

TEST(RpcPairing, ACsharpServerTakesItsGrpcUsingFromTheProject) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "a" / "Protos" / "greet.proto",
                        "syntax = \"proto3\";\npackage greet;\nservice Greeter {\n  rpc SayHello (HelloRequest) returns "
                        "(HelloReply);\n}\n");
  vesk_test::write_file(d.path / "a" / "Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"></Project>\n");
  vesk_test::write_file(d.path / "a" / "GlobalUsings.cs", "global using Grpc.Core;\n");
  vesk_test::write_file(d.path / "a" / "Services" / "GreeterService.cs",
                        "namespace Api.Services;\n\npublic class GreeterService : Greeter.GreeterBase\n{\n"
                        "    public override Task<HelloReply> SayHello(HelloRequest request, ServerCallContext context)\n"
                        "    {\n        return Task.FromResult(new HelloReply());\n    }\n}\n");
  const std::vector<std::string> paths = {(d.path / "a").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::optional<NodeId> server, handler;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      if (g.nav.qnames.at(n.id) == "grpc_server:Greeter") server = n.id;
      if (g.nav.qnames.at(n.id) == "Api::Services::GreeterService::SayHello") handler = n.id;
    }
  ASSERT_TRUE(server && handler) << err;
  bool handled = false;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges) handled = handled || (e.category == ec::HANDLED_BY && e.from == *server && e.to == *handler);
  EXPECT_TRUE(handled) << err;
}

TEST(RpcPairing, ServerOfAKnownServiceIsGraftedOntoItsHandler) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "a" / "protos" / "helloworld.proto",
        "syntax = \"proto3\";\npackage helloworld;\nservice Greeter {\n  rpc SayHello (HelloRequest) returns "
        "(HelloReply) {}\n}\n");
  vesk_test::write_file(d.path / "b" / "server.js",
        "const grpc = require('@grpc/grpc-js');\n"
        "function sayHello(call, cb) {\n  cb(null, { message: 'hi' });\n}\n"
        "function main() {\n  const server = new grpc.Server();\n"
        "  server.addService(hello_proto.Greeter.service, { sayHello });\n}\n");
  const std::vector<std::string> paths = {(d.path / "a").string(), (d.path / "b").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  std::optional<NodeId> server, handler;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      const auto q = g.nav.qnames.find(n.id);
      if (q != g.nav.qnames.end() && q->second == "grpc_server:Greeter") server = n.id;
      const auto nm = g.nav.names.find(n.id);
      if (nm != g.nav.names.end() && nm->second == "sayHello" && g.nav.kinds.at(n.id) == nk::FUNCTION) handler = n.id;
    }
  ASSERT_TRUE(server && handler) << err;
  int handled = 0;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges) {
      if (e.category != ec::HANDLED_BY || e.from != *server || e.to != *handler) continue;
      ++handled;
      const auto ev = vesk_code_domain::evidence::Evidence::of(e);
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->emitter, "extractor:rpc_needles");
      EXPECT_EQ(ev->rule, "anchor");
    }
  EXPECT_EQ(handled, 1);
  EXPECT_NE(err.find("[grpc-server-impl] 1 server markers from 1 known services repo="), std::string::npos) << err;
}

TEST(TrpcBuild, ProceduresCallsAndLinkHostInATypeScriptFile) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "app" / "src" / "trpc.ts",
        "import { initTRPC } from '@trpc/server';\n"
        "const t = initTRPC.create();\n"
        "export const appRouter = t.router({ health: t.procedure.query(() => 'ok') });\n"
        "export function useHealth() {\n  return trpc.health.useQuery();\n}\n"
        "const links = [httpBatchLink({ url: 'https://api.example.com/trpc' })];\n");
  const std::vector<std::string> paths = {(d.path / "app").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::set<std::string> facts;
  bool host = false;
  for (const auto& g : r->graph.repos) {
    for (const auto& n : g.nodes) {
      const auto q = g.nav.qnames.find(n.id);
      if (q != g.nav.qnames.end() && (q->second.starts_with("rpc:") || q->second.starts_with("rpc_call:")))
        facts.insert(q->second);
    }
    for (const auto& [id, list] : g.nav.facts)
      for (const auto& f : list)
        if (const auto* h = std::get_if<vesk_code_domain::nav_fact::ClientHost>(&f))
          host = host || (h->via == "rpc" && h->host == "api.example.com");
  }
  EXPECT_EQ(facts, (std::set<std::string>{"rpc:health", "rpc_call:health"})) << err;
  EXPECT_TRUE(host);
  EXPECT_NE(err.find("[trpc] routers=1 procedures=1 calls=1 callers=0 anchors=2 path=src/trpc.ts"), std::string::npos)
      << err;
}

TEST(GraphqlRoute, SchemaFileResolversHangOnTheModule) {
  RouteContext ctx{RPC_NO_GO, ModuleQnames{}, RepoId{3}, std::nullopt};
  Routed r = route_one("schema/app.graphql", "type Query {\n  users: [User]\n  user(id: ID!): User\n}\n", ctx, nullptr);
  auto& syn = std::get<routed::Synthetic>(r);
  EXPECT_EQ(syn.tally.counts.graphql_files, 1u);
  EXPECT_EQ(syn.tally.counts.graphql_resolvers, 3u);
  ASSERT_TRUE(syn.parse);
  const auto& p = *syn.parse;
  ASSERT_EQ(p.nodes.size(), 4u);
  const NodeId module = p.nodes[0].id;
  std::set<std::string> contained;
  for (const auto& e : p.edges)
    if (e.category == ec::CONTAINS && e.from == module) contained.insert(p.nav.qnames.at(e.to));
  EXPECT_EQ(contained, (std::set<std::string>{"graphql_resolver:Query", "graphql_resolver:users",
                                              "graphql_resolver:user"}));
  const auto* pos = p.nodes[3].cell(ct::POSITION);
  ASSERT_TRUE(pos);
  EXPECT_NE(pos->payload.data.find("\"start_line\":2"), std::string::npos) << pos->payload.data;

  Routed empty = route_one("schema/types.graphql", "type User { name: String }\n", ctx, nullptr);
  EXPECT_FALSE(std::get<routed::Synthetic>(empty).parse);
}

TEST(RpcPairing, ConnectCallOfAServiceDeclaredInAnotherRepository) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "a" / "eliza.proto",
        "syntax = \"proto3\";\npackage connectrpc.eliza.v1;\nservice ElizaService {\n  rpc Say(SayRequest) returns "
        "(SayResponse) {}\n}\n");
  vesk_test::write_file(d.path / "b" / "src" / "talk.ts",
        "import { createPromiseClient } from \"@connectrpc/connect\";\n"
        "const client = createPromiseClient(ElizaService, transport);\n"
        "export async function talk() {\n  return client.say({});\n}\n");
  const std::vector<std::string> paths = {(d.path / "a").string(), (d.path / "b").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::optional<NodeId> call, talk;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      const auto q = g.nav.qnames.find(n.id);
      if (q != g.nav.qnames.end() && q->second == "rpc_call:connectrpc.eliza.v1.ElizaService.Say") call = n.id;
      const auto nm = g.nav.names.find(n.id);
      if (nm != g.nav.names.end() && nm->second == "talk" && g.nav.kinds.at(n.id) == nk::FUNCTION) talk = n.id;
    }
  ASSERT_TRUE(call && talk) << err;
  bool uses = false;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges)
      if (e.category == ec::USES && e.from == *talk && e.to == *call) {
        uses = true;
        const auto ev = vesk_code_domain::evidence::Evidence::of(e);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->rule, "proto_rpc");
      }
  EXPECT_TRUE(uses);
  EXPECT_NE(err.find("[proto-rpc] connect procedures=0 calls=1 twirp procedures=0 calls=0 (ambiguous=0 unowned=0) repo="),
            std::string::npos)
      << err;
}

TEST(RpcNeedles, AFailingServerExtractionKeepsTheFilesClientMarkers) {
  namespace rn = vesk_engine::assembly::rpc_needles;
  const RepoId repo{9};
  const std::vector<Source> sources = {
      {"src/b.ts", "import * as grpc from '@grpc/grpc-js';\nconst c = new GreeterClient('localhost:1', creds);\n"},
      {"gen/b_pb.ts", "// Code generated by protoc. DO NOT EDIT.\nexport class UnimplementedGreeterServer {}\n"}};
  const ModuleQnames plan = ModuleQnames::plan(sources);
  vesk_engine::assembly::grafts::ByLanguage by_language;
  for (const auto& [path, text] : sources) {
    FileParse p;
    const NodeId module = plan.module_id(path, repo);
    p.nodes.push_back(vesk_core::Node{module, repo, vesk_core::Confidence::Strong, {}});
    p.nav.record(module, path, path, nk::MODULE);
    by_language["typescript"].push_back(std::move(p));
  }
  rn::RpcContext rpc;
  rpc.services.push_back({"Greeter", "helloworld", std::nullopt, std::nullopt, std::nullopt, {"SayHello"}});
  rn::Extractors ex;
  ex.servers = [](std::string_view, std::string_view, NodeId, RepoId, std::span<const vesk_code_extractors::grpc::ProtoServiceRef>,
                  std::span<const vesk_core::Node>, const vesk_code_domain::CodeNav&, bool) -> vesk_code_extractors::grpc::GrpcNodes {
    throw std::runtime_error("boom");
  };
  std::vector<std::string> errors;
  testing::internal::CaptureStderr();
  const auto counts = rn::apply_rpc_needles(by_language, sources, repo, rpc, plan, errors, "B", ex);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, (std::vector<std::string>{"src/b.ts: PANIC (grpc server needles)",
                                              "gen/b_pb.ts: PANIC (grpc server needles)"}));
  EXPECT_EQ(counts.needle_files, 2u);
  const auto& parse = by_language["typescript"][0];
  bool client = false;
  for (const auto& [id, q] : parse.nav.qnames) client = client || q == "grpc_client:Greeter";
  EXPECT_TRUE(client);
  EXPECT_NE(err.find("[grpc-client] 1 stubs from 1 known services (proto-needle +1) repo=B"), std::string::npos) << err;

  // With the real extractors the generated file yields no server.
  std::vector<std::string> none;
  for (auto& p : by_language["typescript"]) p.nodes.resize(1);
  testing::internal::CaptureStderr();
  rn::apply_rpc_needles(by_language, sources, repo, rpc, plan, none, "B");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(by_language["typescript"][1].nodes.size(), 1u);
}

TEST(RpcNeedles, TwirpFlagFromGoModOrGeneratedFile) {
  namespace rn = vesk_engine::assembly::rpc_needles;
  const std::vector<Source> with_mod = {{"svc/go.mod", "module x\nrequire github.com/twitchtv/twirp v8.1.0\n"}};
  const std::vector<Source> with_gen = {{"rpc/haberdasher.twirp.go", "package rpc\n"}};
  const std::vector<Source> neither = {{"go.mod", "module x\n"}, {"notes/go.mod.txt", "github.com/twitchtv/twirp"}};
  EXPECT_TRUE(rn::twirp_flag(with_mod));
  EXPECT_TRUE(rn::twirp_flag(with_gen));
  EXPECT_FALSE(rn::twirp_flag(neither));
}

// The GraphQL and tRPC resolvers pair a client in one repository with the
// server another repository declares.
TEST(RpcPairing, GraphqlAndTrpcClientsReachTheirServers) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "api" / "schema.graphql", "type Query {\n  user(id: ID!): User\n}\n");
  vesk_test::write_file(d.path / "api" / "src" / "router.ts",
        "import { initTRPC } from '@trpc/server';\nconst t = initTRPC.create();\n"
        "export const appRouter = t.router({ health: t.procedure.query(() => 'ok') });\n");
  vesk_test::write_file(d.path / "web" / "src" / "page.tsx",
        "import { useQuery, gql } from '@apollo/client';\n"
        "const GET = gql`\n  query user($id: ID!) { user(id: $id) { name } }\n`;\n"
        "export function Page() {\n  const r = useQuery(GET);\n  const h = trpc.health.useQuery();\n  return r;\n}\n");
  const std::vector<std::string> paths = {(d.path / "api").string(), (d.path / "web").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::map<NodeId, std::string> qnames;
  for (const auto& g : r->graph.repos)
    for (const auto& [id, q] : g.nav.qnames) qnames[id] = q;
  std::set<std::string> pairs;
  for (const auto& e : r->graph.cross_edges)
    if (e.category == ec::GRAPHQL_CALLS || e.category == ec::RPC_CALLS)
      pairs.insert(qnames[e.from] + " -> " + qnames[e.to]);
  EXPECT_TRUE(pairs.contains("graphql_op:user -> graphql_resolver:user")) << err;
  EXPECT_TRUE(pairs.contains("rpc_call:health -> rpc:health")) << err;
}

TEST(RpcPairing, JavaServerAndClientOfAServiceDeclaredElsewhere) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "a" / "hello.proto",
        "syntax = \"proto3\";\npackage helloworld;\noption java_package = \"io.grpc.examples.helloworld\";\n"
        "service Greeter {\n  rpc SayHello (HelloRequest) returns (HelloReply) {}\n}\n");
  vesk_test::write_file(d.path / "b" / "src" / "HelloWorldServer.java",
        "package io.grpc.examples.helloworld;\n\nimport io.grpc.stub.StreamObserver;\n\n"
        "public class HelloWorldServer {\n  static class GreeterImpl extends GreeterGrpc.GreeterImplBase {\n"
        "    @Override\n    public void sayHello(HelloRequest req, StreamObserver<HelloReply> obs) {\n"
        "      obs.onCompleted();\n    }\n  }\n}\n");
  vesk_test::write_file(d.path / "b" / "src" / "HelloWorldClient.java",
        "package io.grpc.examples.helloworld;\n\nimport io.grpc.ManagedChannelBuilder;\n\n"
        "public class HelloWorldClient {\n  public void run() {\n"
        "    ManagedChannel channel = ManagedChannelBuilder.forAddress(\"localhost\", 50051).usePlaintext().build();\n"
        "    GreeterGrpc.GreeterBlockingStub stub = GreeterGrpc.newBlockingStub(channel);\n  }\n}\n");
  const std::vector<std::string> paths = {(d.path / "a").string(), (d.path / "b").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::map<NodeId, std::string> qnames;
  const vesk_core::Node* client = nullptr;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) {
      const auto q = g.nav.qnames.find(n.id);
      if (q == g.nav.qnames.end()) continue;
      qnames[n.id] = q->second;
      if (q->second == "grpc_client:Greeter") client = &n;
    }
  ASSERT_TRUE(client) << err;
  EXPECT_EQ(client->cell(ct::ENDPOINT_HIT)->payload.data, R"({"via":"grpc","host":"localhost:50051"})");
  std::set<std::string> edges;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges)
      if (e.category == ec::HANDLED_BY || e.category == ec::USES) edges.insert(qnames[e.from] + " -> " + qnames[e.to]);
  for (const auto& e : r->graph.cross_edges)
    if (e.category == ec::GRPC_CALLS) edges.insert(qnames[e.from] + " -> " + qnames[e.to]);
  EXPECT_TRUE(edges.contains("grpc_server:Greeter -> src::HelloWorldServer::GreeterImpl::sayHello")) << err;
  EXPECT_TRUE(edges.contains("src::HelloWorldClient::run -> grpc_client:Greeter")) << err;
  EXPECT_TRUE(edges.contains("grpc_client:Greeter -> grpc:helloworld.Greeter")) << err;
}

}  // namespace
