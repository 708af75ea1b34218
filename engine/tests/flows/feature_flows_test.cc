// Feature keys and feature flows over hand-made graphs.
#include "vesk/engine/flows/feature_flows.h"

#include <gtest/gtest.h>

#include <string>

#include "flows/fixture.h"

namespace flows_fixture::feature_flows_test {

using namespace vesk_engine::feature_flows;

TEST(FeatureKeys, OneTable) {
  struct Case {
    NodeKindId kind;
    std::string qname;
    std::string name;
    std::string key;
  };
  // A route's key is its first telling path segment. One leading api, version segments,
  // parameters, groups, wildcards and segments with an empty slug are skipped, and "root" is left
  // when nothing remains. Only one api is skipped, so /api/api/x gives "api". A method word counts
  // only in capitals after "route:", so "route:get /orders" gives "get". The query, the fragment
  // and the " @file" suffix do not reach the key.
  const Case cases[] = {
      {nk::ROUTE, "GET /api/v2/orders/:id", "", "orders"},
      {nk::ROUTE, "page:/orders", "", "orders"},
      {nk::ROUTE, "GET /", "", "root"},
      {nk::ROUTE, "GET /v1", "", "root"},
      {nk::ROUTE, "GET /V2/Users", "", "users"},
      {nk::ROUTE, "route:GET /users?tab=1#top", "", "users"},
      {nk::ROUTE, "route:get /orders", "", "get"},
      {nk::ROUTE, "GET /api/api/x", "", "api"},
      {nk::ROUTE, "GET /api/:id", "", "root"},
      {nk::ROUTE, "GET /{tenant}/[slug]/(group)/*/reports", "", "reports"},
      {nk::ROUTE, "GET /---/orders @src/r.ts", "", "orders"},
      {nk::QUEUE_CONSUMER, "queue_consumer:Order Events", "", "queue-order-events"},
      {nk::QUEUE_CONSUMER, "queue_consumer:***", "", "queue"},
      {nk::GRPC_SERVICE, "grpc:shop.v1.OrderService", "", "grpc-orderservice"},
      {nk::GRPC_SERVICE, "grpc:pkg/Svc/", "", "grpc-svc"},
      {nk::CLI_COMMAND, "cli:db migrate --all", "", "cli-db"},
      {nk::GRAPHQL_RESOLVER, "graphql_resolver:Query.orders", "orders", "graphql"},
      {nk::GRPC_SERVER, "grpc_server:x", "Orders", "grpc_server-orders"},
      {nk::GRPC_SERVER, "grpc_server:x", "", "grpc_server-grpc_server-x"},
      {nk::CRON_JOB, "cron:nightly report", "", "cron-nightly-report"},
  };
  // The other kinds put a prefix before a slug. An empty slug leaves the bare prefix, as in
  // "queue". A gRPC service keeps only its last name part, a command only its first word, and a
  // GraphQL resolver has one fixed key. The server kind prefers the name and falls back to the
  // qualified name.
  for (const Case& c : cases) EXPECT_EQ(feature_key(c.kind, c.qname, c.name), c.key) << c.qname;

  struct Slug {
    std::string in;
    std::string out;
  };
  // Runs of other characters become one hyphen, the ends are stripped and the result stops at 64
  // characters. In "Ünïcode" the first letter is lost at the edge, while the inner one leaves a
  // hyphen.
  for (const Slug& s : {Slug{std::string(70, 'a'), std::string(64, 'a')}, Slug{"..a..", "a"},
                        Slug{"Ünïcode", "n-code"}, Slug{"a -- b", "a-b"}, Slug{"***", ""}})
    EXPECT_EQ(slug_key(s.in), s.out) << s.in;

  // Outer spaces and case are ignored, but the word must otherwise match in full. An empty word
  // gives no grouping rather than a default.
  EXPECT_EQ(grouping_from_name(" Entry "), FlowGrouping::Entry);
  EXPECT_EQ(grouping_from_name("FEATURE"), FlowGrouping::Feature);
  EXPECT_FALSE(grouping_from_name("features"));
  EXPECT_FALSE(grouping_from_name(""));
  EXPECT_EQ(grouping_error("api"), "feature_flows: group_by must be \"feature\" or \"entry\", not \"api\"");
}

TEST(FeatureKeys, PerEntryKeysAreMadeUnique) {
  // q0 is the smallest qualified name yet comes last in the result, so the entries are ordered by
  // slug first and by qualified name only within one slug.
  const std::vector<EntryNode> in = {
      {"a", "q1", NodeId{1}, nk::ROUTE}, {"A", "q2", NodeId{2}, nk::ROUTE}, {"a+2", "q0", NodeId{3}, nk::ROUTE}};
  std::vector<std::string> keys;
  for (const auto& [key, e] : keyed(in, FlowGrouping::Entry)) keys.push_back(key);
  // Slugs a, a and a-2: the two a's in qname order, then a-2 after the taken a-2.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a-2", "a-2-2"}));
}

std::vector<FeatureFlow> flows(const MergedGraph& g, FlowOptions options = {},
                               const vesk_engine::services::LabelMap& labels = {}) {
  // The captured log is dropped; the capture only keeps the test output quiet.
  testing::internal::CaptureStderr();
  auto out = feature_flows(g, labels, options);
  testing::internal::GetCapturedStderr();
  return out;
}

TEST(FeatureFlows, ComponentsAreNoEntries) {
  Repo r;
  // The call gives the component something to reach, so the empty result comes from its kind and
  // not from a missing flow.
  r.node(1, "Page", "Page", nk::COMPONENT).fn(2, "m::f", nk::FUNCTION).edge(1, 2, ec::CALLS);
  EXPECT_TRUE(flows(merged({std::move(r)})).empty());
}

// An API route called by a client through a module-level helper chain.
MergedGraph orders_graph() {
  Repo r = repo(1);
  // Forwards, the route leads through handler and load to the data entity. Backwards, client calls
  // the route and caller1 to caller4 form a chain behind it. The module defines load and also
  // reads the entity itself, which offers a second, weaker source for the same data. The page has
  // no edges and only shares the key "orders".
  r.node(1, "GET /api/orders", "GET /api/orders", nk::ROUTE, {position("src/routes.ts", 1, 2)})
      .fn(2, "m::handler", nk::FUNCTION, {position("src/routes.ts", 3, 9)})
      .fn(3, "m::load", nk::FUNCTION, {position("src/store.ts", 1, 5)})
      .node(4, "orders", "data_entity:orders", nk::DATA_ENTITY)
      .node(5, "store", "src::store", nk::MODULE)
      .fn(6, "m::client", nk::FUNCTION, {position("src/client.ts", 1, 2)})
      .fn(7, "m::caller1", nk::FUNCTION)
      .fn(8, "m::caller2", nk::FUNCTION)
      .fn(9, "m::caller3", nk::FUNCTION)
      .fn(10, "m::caller4", nk::FUNCTION)
      .node(11, "page:/orders", "page:/orders", nk::ROUTE)
      .edge(1, 2, ec::HANDLED_BY)
      .edge(2, 3, ec::CALLS)
      .edge(3, 4, ec::ACCESSES_DATA)
      .edge(5, 3, ec::DEFINES)
      .edge(5, 4, ec::ACCESSES_DATA)
      .edge(6, 1, ec::HTTP_CALLS)
      .edge(7, 6, ec::CALLS)
      .edge(8, 7, ec::CALLS)
      .edge(9, 8, ec::CALLS)
      .edge(10, 9, ec::CALLS);
  // This weak link runs parallel to the strong CALLS edge from handler to load, to test which of
  // the two the step reports.
  return merged({std::move(r)}, {edge(2, 3, ec::USES, vesk_core::Confidence::Weak)});
}

TEST(FeatureFlows, StepsCallersWeakestAndDataSources) {
  const MergedGraph g = orders_graph();
  const vesk_engine::services::LabelMap labels{{vesk_core::RepoId{1}, "shop"}};
  const auto records = flows(g, {}, labels);
  ASSERT_EQ(records.size(), 1u);  // the API route and the page share "orders"
  const FeatureFlow& r = records[0];
  EXPECT_EQ(r.feature, "orders");
  EXPECT_EQ(r.services, std::vector<std::string>{"shop"});  // top-level keying names the repository
  ASSERT_EQ(r.entries.size(), 2u);
  const FlowEntry& api = r.entries[0];
  EXPECT_EQ(api.entry.qname, "GET /api/orders");
  EXPECT_EQ(api.entry.depth, 0u);
  EXPECT_FALSE(api.entry.via);
  EXPECT_EQ(api.entry.confidence, "strong");
  ASSERT_EQ(api.steps.size(), 3u);
  EXPECT_EQ(api.steps[0].qname, "m::handler");
  EXPECT_EQ(api.steps[1].via, "CALLS");  // the first edge found of the pair
  EXPECT_EQ(api.callers.size(), 3u);     // three hops back; the fourth caller is too far
  EXPECT_EQ(api.callers[0].via, "HTTP_CALLS");
  // The weak parallel link does not count, since the step was reached over the strong edge.
  EXPECT_EQ(api.weakest, "strong");
  EXPECT_EQ(r.entries[1].weakest, "strong");  // no callers, no steps
  ASSERT_EQ(r.data_sources.size(), 1u);       // a fact and a heuristic row: the fact wins
  EXPECT_EQ(r.data_sources[0].tier, "FACT");
  EXPECT_EQ(r.data_sources[0].from, "m::load");

  FlowOptions flat;
  // Depth limits only the forward steps. The callers keep their own reach of three hops, so their
  // number is unchanged.
  flat.depth = 0;
  const auto shallow = flows(g, flat);
  EXPECT_TRUE(shallow[0].entries[0].steps.empty());
  EXPECT_EQ(shallow[0].entries[0].callers.size(), 3u);

  EXPECT_TRUE(flows(g, FlowOptions{}.with_feature("nothing")).empty());
  // The filter matches whatever the case, and an unknown feature gives an empty list rather than
  // an error.
  EXPECT_EQ(flows(g, FlowOptions{}.with_feature("Orders")).size(), 1u);
  FlowOptions per_entry;
  // Grouping by entry separates the API route and the page, which share one record when grouped by
  // feature.
  per_entry.grouping = FlowGrouping::Entry;
  EXPECT_EQ(flows(g, per_entry).size(), 2u);
}

TEST(FeatureFlows, WeakLinksAndHeuristicSources) {
  Repo r = repo(1);
  r.node(1, "GET /x", "GET /x", nk::ROUTE)
      .fn(2, "m::h", nk::FUNCTION)
      .node(3, "db", "data_entity:db", nk::DATA_ENTITY)
      .node(4, "mod", "src::mod", nk::MODULE)
      .edge(4, 2, ec::CONTAINS)
      .edge(4, 3, ec::ACCESSES_DATA);
  // The weak link is the only way from the route to its handler, so it sets the weakest confidence
  // of the entry.
  const MergedGraph g = merged({std::move(r)}, {edge(1, 2, ec::HANDLED_BY, vesk_core::Confidence::Weak)});
  const auto records = flows(g);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].entries[0].weakest, "weak");
  ASSERT_EQ(records[0].data_sources.size(), 1u);
  // The handler reads no data itself. The module that contains it does, so the source is only a
  // heuristic one, found over CONTAINS and credited to the module.
  EXPECT_EQ(records[0].data_sources[0], (FlowSink{"data_entity:db", "DATA_ENTITY", "CONTAINS", "HEURISTIC", "src::mod"}));
}

TEST(FeatureFlows, ScopeKeepsEntriesWithoutAFile) {
  Repo r = repo(1);
  r.node(1, "GET /a", "GET /a", nk::ROUTE, {position("api/r.ts", 0, 1)})
      .node(2, "GET /b", "GET /b", nk::ROUTE, {position("web/r.ts", 0, 1)})
      .node(3, "GET /c", "GET /c", nk::ROUTE);
  // /b is dropped because its file lies under web. /c has no position, so there is no file to
  // judge it by and it stays.
  const auto records = flows(merged({std::move(r)}), FlowOptions{}.with_scope("api"));
  std::vector<std::string> keys;
  for (const auto& f : records) keys.push_back(f.feature);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
}

}  // namespace flows_fixture::feature_flows_test
