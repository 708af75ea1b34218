// gRPC, RPC and GraphQL resolvers on hand-made merged graphs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "fixtures/cpu_clock.h"
#include "resolver_fixture.h"
#include "vesk/graph/cross/rpc.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::fixture;

namespace {
using V = std::vector<std::string>;

Cell rpc_package(const std::string& json) { return json_cell(ct::RPC_PACKAGE, json); }
// The file path links a declaration to the project whose directory contains it. It is spliced in
// without escaping, so it must not contain quotes or backslashes.
Cell position(const std::string& file) {
  return json_cell(ct::POSITION, R"({"file":")" + file + R"(","start_line":0,"end_line":3})");
}

// One scenario with its full expected outcome. The graph comes from a function because a resolver
// adds edges to the graph it is given, so each run needs a new one. An expected edge reads
// "repository:name -> repository:name", followed by the evidence rule if the edge has one; the
// lines are the report the resolver prints.
struct Case {
  std::string name;
  std::function<MergedGraph()> build;
  V edges;
  V lines;
};

void check(const Case& c, CrossGraphResolver& r) {
  MergedGraph g = c.build();
  // Must come before the edge view, since this run is what adds the edges. The lines are kept so
  // that the edges can be compared first.
  const V lines = run_lines(r, g);
  EXPECT_EQ(edge_view(g), c.edges) << c.name;
  EXPECT_EQ(lines, c.lines) << c.name;
}
}  // namespace

// Client edges run from client to service, server edges from service to implementation. The rule
// at the end of an edge says why its targets were kept, and the report must add up to the same
// numbers.
TEST(GrpcResolver, PairsClientsAndServers) {
  const std::vector<Case> cases{
      {"full service text",
       [] {
         // The client gives the full service name, so one candidate exists and nothing has to
         // choose; that is the rule "all".
         RepoGraph a = repo(1), b = repo(2);
         add(a, nk::GRPC_SERVICE, "grpc:acme.billing.Invoices");
         add(b, nk::GRPC_CLIENT, "grpc_client:acme.billing.Invoices");
         return merged({a, b});
       },
       {"2:grpc_client:acme.billing.Invoices -> 1:grpc:acme.billing.Invoices all"},
       {"[grpc-index] 1 services (1 qualified, 0 bare) -> 1 edges, 0 dropped ambiguous, 0 narrowed by package "
        "evidence, 0 narrowed by host",
        "[evidence-rules] resolver=grpc all=1 narrowed=0 host=0 server_all=0 server_narrowed=0"}},
      {"bare name in two packages is ambiguous",
       [] {
         // "Invoices" fits both packages and the client carries no evidence, so it gets no edge
         // rather than two. With no edge made, no rule is credited and the rules line is missing.
         RepoGraph a = repo(1), b = repo(2);
         add(a, nk::GRPC_SERVICE, "grpc:a.Invoices");
         add(a, nk::GRPC_SERVICE, "grpc:b.Invoices");
         add(b, nk::GRPC_CLIENT, "grpc_client:Invoices");
         return merged({a, b});
       },
       {},
       {"[grpc-index] 2 services (2 qualified, 0 bare) -> 0 edges, 1 dropped ambiguous, 0 narrowed by package "
        "evidence, 0 narrowed by host"}},
      {"proto imports choose the package by its go_package",
       [] {
         // The client's text names no package, so its import decides.
         // "vcs/acme/api/gen/billing/invoices.proto" lies under the go_package path, which is the
         // part before the semicolon; orders.Invoices has nothing that matches.
         RepoGraph a = repo(1), b = repo(2);
         add(a, nk::GRPC_SERVICE, "grpc:billing.Invoices", Confidence::Strong,
             {rpc_package(R"({"package":"billing","go_package":"vcs/acme/api/gen/billing;billingpb"})")});
         add(a, nk::GRPC_SERVICE, "grpc:orders.Invoices");
         add(b, nk::GRPC_CLIENT, "grpc_client:Invoices", Confidence::Strong,
             {rpc_package(R"({"imports":["vcs/acme/api/gen/billing/invoices.proto"]})")});
         return merged({a, b});
       },
       {"2:grpc_client:Invoices -> 1:grpc:billing.Invoices narrowed"},
       {"[grpc-index] 2 services (2 qualified, 0 bare) -> 1 edges, 0 dropped ambiguous, 1 narrowed by package "
        "evidence, 0 narrowed by host",
        "[evidence-rules] resolver=grpc all=0 narrowed=1 host=0 server_all=0 server_narrowed=0"}},
      {"the package named in the client text picks; an unknown one is ambiguous",
       [] {
         // Both services have the same bare name, and their packages come only from cells. The
         // first client's text names acme.billing and picks that one. The second names
         // acme.shipping, which neither service has, and is dropped although its import points at
         // acme.orders: a package in the text outranks the imports.
         RepoGraph a = repo(1), b = repo(2);
         add(a, nk::GRPC_SERVICE, "grpc:Invoices", Confidence::Strong, {rpc_package(R"({"package":"acme.billing"})")});
         add(b, nk::GRPC_SERVICE, "grpc:Invoices", Confidence::Strong, {rpc_package(R"({"package":"acme.orders"})")});
         add(b, nk::GRPC_CLIENT, "grpc_client:acme.billing.Invoices @web", Confidence::Medium);
         add(b, nk::GRPC_CLIENT, "grpc_client:acme.shipping.Invoices", Confidence::Strong,
             {rpc_package(R"({"imports":["acme/orders/invoices.proto"]})")});
         return merged({a, b});
       },
       {"2:grpc_client:acme.billing.Invoices @web -> 1:grpc:Invoices narrowed"},
       {"[grpc-index] 2 services (0 qualified, 2 bare) -> 1 edges, 1 dropped ambiguous, 1 narrowed by package "
        "evidence, 0 narrowed by host",
        "[evidence-rules] resolver=grpc all=0 narrowed=1 host=0 server_all=0 server_narrowed=0"}},
      {"a server met in two repository graphs is handled once",
       [] {
         // Two graphs stand for repository 2 and list the same server, which must give one edge.
         // "nothing.Here" is the one unmatched implementation, and "impl:Invoices" lacks the
         // prefix and is not counted at all. The index line reports 0 edges because it counts
         // client edges only.
         RepoGraph a = repo(1), b = repo(2), b2 = repo(2);
         add(a, nk::GRPC_SERVICE, "grpc:acme.billing.Invoices");
         add(b, nk::GRPC_SERVER, "grpc_server:acme.billing.Invoices @svc");
         add(b2, nk::GRPC_SERVER, "grpc_server:acme.billing.Invoices @svc");
         add(b2, nk::GRPC_SERVER, "grpc_server:nothing.Here");
         add(b2, nk::GRPC_SERVER, "impl:Invoices");
         return merged({a, b, b2});
       },
       {"1:grpc:acme.billing.Invoices -> 2:grpc_server:acme.billing.Invoices @svc server_all"},
       {"[grpc-index] 1 services (1 qualified, 0 bare) -> 0 edges, 0 dropped ambiguous, 0 narrowed by package "
        "evidence, 0 narrowed by host",
        "[grpc-server] 1 impls matched (1 services, 1 unmatched)",
        "[evidence-rules] resolver=grpc all=0 narrowed=0 host=0 server_all=1 server_narrowed=0"}},
      {"hosts choose among services of one package; an owner-ambiguous service blocks it",
       [] {
         // The position puts repository 1's service in the project "billing", which the host
         // "billing-svc" refers to, so the Invoices client keeps that service alone.
         RepoGraph a = repo(1), b = repo(2), c = repo(3);
         project(a, "billing", "billing");
         add(a, nk::GRPC_SERVICE, "grpc:acme.Invoices", Confidence::Strong, {position("billing/api.proto")});
         add(b, nk::GRPC_SERVICE, "grpc:acme.Invoices", Confidence::Medium);
         add(c, nk::GRPC_CLIENT, "grpc_client:acme.Invoices", Confidence::Strong, {hit("POST", "/x", "billing-svc")});
         project(c, "x", "x");
         project(c, "y", "y");
         // Files in two projects leave this service without a single owner. The same host would
         // otherwise narrow to one repository; here it is ignored and both Pay services stay,
         // giving 1 host edge and 2 "all" edges.
         add(c, nk::GRPC_SERVICE, "grpc:acme.Pay", Confidence::Strong, {position("x/a.proto"), position("y/a.proto")});
         add(b, nk::GRPC_SERVICE, "grpc:acme.Pay");
         add(c, nk::GRPC_CLIENT, "grpc_client:acme.Pay", Confidence::Strong, {hit("POST", "/x", "billing-svc")});
         return merged({a, b, c});
       },
       {"3:grpc_client:acme.Invoices -> 1:grpc:acme.Invoices host",
        "3:grpc_client:acme.Pay -> 2:grpc:acme.Pay all", "3:grpc_client:acme.Pay -> 3:grpc:acme.Pay all"},
       {"[grpc-index] 4 services (4 qualified, 0 bare) -> 3 edges, 0 dropped ambiguous, 0 narrowed by package "
        "evidence, 1 narrowed by host",
        "[evidence-rules] resolver=grpc all=2 narrowed=0 host=1 server_all=0 server_narrowed=0"}},
      {"a copy of a declaration is no server: servers take their own, clients the served one",
       [] {
         // Repository 2 declares Orders but implements nothing, so the client in repository 3 goes
         // to repository 1, where a server took the declaration. The choice for clients therefore
         // depends on how servers were matched, even though client edges come first in the result.
         RepoGraph sw = repo(1), gw = repo(2), web = repo(3), mono = repo(4);
         add(sw, nk::GRPC_SERVICE, "grpc:orders.Orders");
         add(sw, nk::GRPC_SERVER, "grpc_server:Orders");
         add(gw, nk::GRPC_SERVICE, "grpc:orders.Orders");
         add(web, nk::GRPC_CLIENT, "grpc_client:Orders");
         // One repository: a shared declaration and a project's copy; the
         // server's project holds none, the client's holds one.
         project(mono, "ship", "ship");
         project(mono, "gw", "gw");
         add(mono, nk::GRPC_SERVICE, "grpc:ship.Ship", Confidence::Strong, {position("protos/ship.proto")});
         add(mono, nk::GRPC_SERVICE, "grpc:ship.Ship @gw", Confidence::Strong, {position("gw/ship.proto")});
         // The server's project has no declaration of its own, so it takes the shared one in
         // protos. That makes the shared one served, and the client picks it over the copy in its
         // own project "gw".
         add(mono, nk::GRPC_SERVER, "grpc_server:Ship @ship");
         add(mono, nk::GRPC_CLIENT, "grpc_client:Ship @gw");
         return merged({sw, gw, web, mono});
       },
       {"3:grpc_client:Orders -> 1:grpc:orders.Orders served", "4:grpc_client:Ship @gw -> 4:grpc:ship.Ship served",
        "1:grpc:orders.Orders -> 1:grpc_server:Orders server_nearest",
        "4:grpc:ship.Ship -> 4:grpc_server:Ship @ship server_nearest"},
       {"[grpc-index] 4 services (4 qualified, 0 bare) -> 2 edges, 0 dropped ambiguous, 0 narrowed by package "
        "evidence, 0 narrowed by host",
        "[grpc-server] 2 impls matched (2 services, 0 unmatched)",
        "[evidence-rules] resolver=grpc all=0 narrowed=0 host=0 server_all=0 server_narrowed=0 server_nearest=2 "
        "served=2"}},
      {"no gRPC nodes", [] { return merged({repo(1)}); }, {}, {}},
  };
  for (const Case& c : cases) {
    // A new resolver for each case keeps counts from one case out of the next report.
    grpc::GrpcStackResolver r;
    check(c, r);
  }
}

TEST(GrpcResolver, KeysTokensAndPackageScores) {
  using grpc::Candidate;
  // Keys run from the longest to the shortest, dropping the last segment each time, because the
  // text may end in a method name. The final key is the last segment alone, with everything before
  // it as its package.
  EXPECT_EQ(grpc::grpc_candidate_keys("acme.billing.Invoices.Create"),
            (std::vector<Candidate>{{"acme.billing.Invoices.Create", std::nullopt},
                                    {"acme.billing.Invoices", std::nullopt},
                                    {"acme.billing", std::nullopt},
                                    {"acme", std::nullopt},
                                    {"Create", "acme.billing.Invoices"}}));
  // Empty segments vanish; with one segment left there is nothing to use as a package, so a single
  // key remains.
  EXPECT_EQ(grpc::grpc_candidate_keys("..Svc."), (std::vector<Candidate>{{"Svc", std::nullopt}}));
  EXPECT_TRUE(grpc::grpc_candidate_keys("").empty());
  // Slash and semicolon both separate tokens, while an underscore stays inside one.
  EXPECT_EQ(grpc::path_tokens("mod/acme/api;x_1"), (std::vector<std::string_view>{"mod", "acme", "api", "x_1"}));

  auto target = [](std::optional<std::string> pkg, std::optional<std::string> java = std::nullopt) {
    grpc::GrpcTarget t;
    t.package = std::move(pkg);
    t.java_package = std::move(java);
    return t;
  };
  // The proto package scores 2, ASCII case folded; a language option scores 1.
  const std::vector<grpc::GrpcTarget> ts{target("Acme.Billing"), target("acme.orders", "com.acme.orders")};
  // Gives a package name only when the pick narrowed the list; keeping all targets or choosing
  // none both read as no value. The dereference needs a package on each target, which both entries
  // above have.
  auto picked = [&](const grpc::EvidenceList& ev) -> std::optional<std::string> {
    auto p = grpc::pick_targets(ts, std::nullopt, ev);
    if (auto* n = std::get_if<grpc::PickNarrowed>(&p)) return *(*n).front()->package;
    return std::nullopt;
  };
  EXPECT_EQ(picked({{"acme/billing/invoices.proto"}}), "Acme.Billing");
  EXPECT_EQ(picked({{"com/acme/orders/x.proto", "acme/billing/y.proto"}}), "acme.orders");  // 1 beats 2
  EXPECT_EQ(picked({{"acme/billing/a.proto", "acme/orders/b.proto"}}), std::nullopt);       // a tie chooses nothing
  // A single target is kept even though "other" is not its package: there is nothing to choose
  // between.
  EXPECT_TRUE(std::holds_alternative<grpc::PickAll>(grpc::pick_targets({ts[0]}, "other", {})));
}

TEST(RpcResolver, PairsCallsWithProcedures) {
  const std::vector<Case> cases{
      {"hosts narrow to the repository whose project they alias",
       [] {
         // The host "users-svc" refers to the project "users" at services/users, which owns the
         // procedure in repository 1. Both procedures are still counted, but only one gets an
         // edge.
         RepoGraph a = repo(1), b = repo(2), w = repo(3);
         project(a, "services/users", "users");
         add(a, nk::RPC_PROCEDURE, "rpc:users.get @services/users");
         add(b, nk::RPC_PROCEDURE, "rpc:users.get @api");
         add(w, nk::RPC_CALL, "rpc_call:users.get @web", Confidence::Strong, {hit("POST", "/trpc", "users-svc")});
         return merged({a, b, w});
       },
       {"3:rpc_call:users.get @web -> 1:rpc:users.get @services/users host"},
       {"[evidence-rules] resolver=rpc host=1",
        "[trpc-link] calls=1 paired=1 procedures=2 edges=1 narrowed-by-host=1"}},
      {"unknown hosts keep both; calls without a prefix or a procedure",
       [] {
         // A host that fits no project must not remove targets, so both procedures are paired.
         // Nothing chose between them, so the edges carry no rule and no rules line is printed.
         RepoGraph a = repo(1), b = repo(2), w = repo(3);
         add(a, nk::RPC_PROCEDURE, "rpc:users.get");
         add(b, nk::RPC_PROCEDURE, "rpc:users.get");
         add(w, nk::RPC_CALL, "rpc_call:users.get", Confidence::Weak, {hit("POST", "/trpc", "elsewhere")});
         add(w, nk::RPC_CALL, "rpc_call:users.list");
         // Without the "rpc_call:" prefix this is not counted, hence calls=2; users.list is
         // counted but has no procedure, hence paired=1.
         add(w, nk::RPC_CALL, "call:users.get");
         return merged({a, b, w});
       },
       {"3:rpc_call:users.get -> 1:rpc:users.get", "3:rpc_call:users.get -> 2:rpc:users.get"},
       {"[trpc-link] calls=2 paired=1 procedures=2 edges=2 narrowed-by-host=0"}},
      {"procedures alone still print", [] {
         // One procedure is enough for a summary line, even with no calls; a graph with neither
         // prints nothing, as the next case shows.
         RepoGraph a = repo(1);
         add(a, nk::RPC_PROCEDURE, "rpc:x");
         return merged({a});
       },
       {}, {"[trpc-link] calls=0 paired=0 procedures=1 edges=0 narrowed-by-host=0"}},
      {"nothing", [] { return merged({repo(1)}); }, {}, {}},
  };
  for (const Case& c : cases) {
    rpc::RpcStackResolver r;
    check(c, r);
  }
}

TEST(GraphQLResolver, NormalisedKeys) {
  // The steps on "useGetUserQuery": "use" goes because an upper-case letter follows, then the
  // "Query" suffix goes, then "GetUser" is lower-cased to "getuser". In "userQuery" the "use"
  // stays because a lower-case letter follows. "xQuery" keeps its suffix, since "x" alone would be
  // too short to be a key. The suffix is matched in either case and outer underscores are trimmed,
  // so "user_query" gives "user". Names that are only an operation type, contain other punctuation
  // or are too short give no key.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"GetUserQuery", "getuser"},
      {"useGetUserQuery", "getuser"},
      {"getUser", "getuser"},
      {"CreateOrderMutation", "createorder"},
      {"OnMessageSubscription", "onmessage"},
      {"_user_", "user"},
      {"userQuery", "user"},
      {"xQuery", "xquery"},
      {"user_query", "user"},
      {"user", "user"},
      {"Query", std::nullopt},
      {"useQuery", std::nullopt},
      {"Mutation", std::nullopt},
      {"CLIENT.QUERY", std::nullopt},
      {"Query.user", std::nullopt},
      {"get-user", std::nullopt},
      {"x", std::nullopt},
      {"__", std::nullopt},
      {"useState", "state"},
      {"usefulQuery", "useful"},
      {"useÉtat", std::nullopt},  // "use" before an upper-case letter goes; "é" is no identifier letter
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(graphql::gql_key(text), want) << text;
}

TEST(GraphQLResolver, PairsOperationsWithResolvers) {
  const std::vector<Case> cases{
      {"one pair without cells",
       [] {
         // Both names reduce to "getuser". One resolver fits and no host was needed, so the edge
         // has no rule and no rules line appears.
         RepoGraph a = repo(1), b = repo(2);
         add(a, nk::GRAPHQL_OPERATION, "graphql_op:GetUserQuery");
         add(b, nk::GRAPHQL_RESOLVER, "graphql_resolver:getUser");
         return merged({a, b});
       },
       {"1:graphql_op:GetUserQuery -> 2:graphql_resolver:getUser"},
       {"[graphql-resolve] 1 pairs; dropped: type-level=0, unkeyable=0, no-match=0; narrowed-by-host=0"}},
      {"raw keys in byte order; rejected keys counted; an operation met twice paired once",
       [] {
         // Repository 1 appears as two graphs that both list "User @web", which must be paired
         // once.
         RepoGraph a = repo(1), b = repo(2), a2 = repo(1);
         add(b, nk::GRAPHQL_RESOLVER, "graphql_resolver:user");
         // Comes first among the edges although it was added second, because "U" sorts before "u"
         // in byte order.
         add(b, nk::GRAPHQL_RESOLVER, "graphql_resolver:User @api");
         add(b, nk::GRAPHQL_RESOLVER, "graphql_resolver:Query");
         add(a, nk::GRAPHQL_OPERATION, "graphql_op:User @web");
         add(a2, nk::GRAPHQL_OPERATION, "graphql_op:User @web");
         // useQuery and the resolver named Query have no usable key and fall under separate drop
         // counters. getOrders has a key that no resolver shares, so it counts as no-match.
         add(a, nk::GRAPHQL_OPERATION, "graphql_op:useQuery");
         add(a, nk::GRAPHQL_OPERATION, "graphql_op:getOrders");
         return merged({a, b, a2});
       },
       {"1:graphql_op:User @web -> 2:graphql_resolver:User @api", "1:graphql_op:User @web -> 2:graphql_resolver:user"},
       {"[graphql-resolve] 2 pairs; dropped: type-level=1, unkeyable=1, no-match=1; narrowed-by-host=0"}},
      {"hosts narrow", [] {
         RepoGraph a = repo(1), b = repo(2), c = repo(3);
         add(a, nk::GRAPHQL_OPERATION, "graphql_op:GetUser", Confidence::Strong, {hit("POST", "/graphql", "users")});
         // Makes the host "users" refer to this project, whose resolver is then preferred over the
         // equally named one in repository 3.
         project(b, "svc/users", "users");
         add(b, nk::GRAPHQL_RESOLVER, "graphql_resolver:getUser @svc/users");
         add(c, nk::GRAPHQL_RESOLVER, "graphql_resolver:getUser");
         return merged({a, b, c});
       },
       {"1:graphql_op:GetUser -> 2:graphql_resolver:getUser @svc/users host"},
       {"[evidence-rules] resolver=graphql host=1",
        "[graphql-resolve] 1 pairs; dropped: type-level=0, unkeyable=0, no-match=0; narrowed-by-host=1"}},
  };
  for (const Case& c : cases) {
    graphql::GraphQLStackResolver r;
    check(c, r);
  }
  // Through the pass-table wrapper the unnarrowed edge gets the row's evidence.
  MergedGraph g = cases[0].build();
  graphql::GraphQLStackResolver r;
  ::testing::internal::CaptureStderr();
  // Uses the first case, which must stay one where no host narrows, or the edge would arrive with
  // its own evidence. Standard error is captured around the run to keep the report out of the test
  // output.
  run_resolver_row(r, g, "graphql");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(g.cross_edges[0].cells[0].payload.data, R"({"emitter":"resolver:graphql","basis":"none"})");
}

TEST(GrpcResolver, ClientTextOfManySegmentsStaysCheap) {
  RepoGraph a = repo(1), b = repo(2);
  add(a, nk::GRPC_SERVICE, "grpc:a.Invoices");
  std::string text;
  // Builds 400,000 bytes in 200,000 segments. Candidate keys drop one segment at a time, so
  // copying each key would move about 200,000 times 200,000 bytes, or 40 GB; the time limit below
  // catches such a change.
  for (int i = 0; i < 200'000; ++i) text += "a.";
  add(b, nk::GRPC_CLIENT, "grpc_client:" + text + "Invoices");
  MergedGraph g = merged({a, b});
  // Measures this thread's CPU time, so a busy machine does not fail the test by itself.
  const auto start = vesk_testing::thread_cpu_clock::now();
  run_lines(grpc::GrpcStackResolver{}, g);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(g.cross_edges.size(), 1u);  // the bare name finds the one service
  // Only one service answers to the last segment, so it is kept under "all", although the package
  // in the client's text is far longer than the service's "a".
  EXPECT_EQ(evidence_rule(g.cross_edges[0]), "all");
}
