/*
 * Checks how cross_links gathers the edges between repositories into one row per service pair,
 * mechanism and channel, and how channel_of names that channel. The graphs are built by hand with
 * small numeric ids, and a map from id to service name answers which service a node belongs to.
 * cross_links writes a summary to stderr, so the tests capture that text around each call before
 * they look at the rows.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/cross_links.h"

using namespace vesk_graph::types;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {
using vesk_test::edge;

// Takes the repository from g, so g.repo must be set before the first call. The node starts
// without cells; a test that needs some sets them on nodes.back() right afterwards.
void add(RepoGraph& g, std::uint64_t id, std::string name, std::string qname, vesk_core::NodeKindId kind) {
  g.nodes.push_back(Node{NodeId{id}, g.repo, Confidence::Strong, {}});
  g.nav.record(NodeId{id}, name, qname, kind);
}
// The returned function owns the map. An id missing from it gives nullopt, which makes cross_links
// count the edge as unplaced.
ServiceKeyFn keys(std::map<std::uint64_t, std::string> m) {
  return [m = std::move(m)](NodeId id) -> std::optional<std::string> {
    auto it = m.find(id.value);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

// The second argument is a display name for qnames without a known prefix: "pkg::Thing @svc" gives
// "Thing", or "pkg::Thing" when that name is empty. After a known prefix the rest of the qname
// wins even when it is empty, so "ws_client:" gives "" and not "fallback". An endpoint has its
// method upper-cased and its owner tag cut.
TEST(CrossLinks, ChannelOf) {
  EXPECT_EQ(channel_of("endpoint:post:/orders @billing", "fb"), "POST /orders");
  EXPECT_EQ(channel_of("ws_client:", "fallback"), "");
  EXPECT_EQ(channel_of("cron:*/5 * * * *", ""), "*/5 * * * *");
  EXPECT_EQ(channel_of("queue_consumer:orders.created", ""), "orders.created");
  EXPECT_EQ(channel_of("graphql_resolver:Query.user", ""), "Query.user");
  EXPECT_EQ(channel_of("pkg::Thing @svc", "Thing"), "Thing");
  EXPECT_EQ(channel_of("pkg::Thing @svc", ""), "pkg::Thing");
  EXPECT_EQ(channel_of("endpoint:", ""), "endpoint:");
}

TEST(CrossLinks, AggregatesRows) {
  RepoGraph a;
  a.repo = vesk_core::RepoId{1};
  RepoGraph b;
  b.repo = vesk_core::RepoId{2};
  add(a, 1, "GET /users", "endpoint:GET:/users", nk::ENDPOINT);
  add(b, 2, "GET /users", "GET /users", nk::ROUTE);
  add(a, 3, "KEY", "config:env:KEY @api", nk::CONFIG_KEY);
  add(b, 4, "KEY", "config:env:KEY @web", nk::CONFIG_KEY);
  add(a, 5, "f", "a::f", nk::FUNCTION);
  add(b, 6, "g", "b::g", nk::FUNCTION);
  MergedGraph g;
  g.repos = {a, b};
  // Five of these six edges have a service at both ends. They fall into three buckets: two HTTP
  // calls, two shared configs and one co-change.
  g.cross_edges = {
      edge(1, 2, ec::HTTP_CALLS, Confidence::Strong),
      edge(4, 3, ec::SHARES_CONFIG),  // web -> api: swapped into api -> web
      edge(1, 2, ec::HTTP_CALLS, Confidence::Weak),
      edge(3, 4, ec::SHARES_CONFIG),
      edge(5, 6, ec::CO_CHANGES),
      edge(5, 99, ec::CALLS),  // no service for 99
  };
  auto svc = keys({{1, "web"}, {2, "api"}, {3, "api"}, {4, "web"}, {5, "web"}, {6, "api"}});
  testing::internal::CaptureStderr();
  CrossLinks out = cross_links(g, svc);
  const std::string err = testing::internal::GetCapturedStderr();
  // The cross_edges figure counts the unplaced edge too, so it is 6 although the rows add up to 5.
  EXPECT_EQ(err, "[cross-links] buckets=3 unplaced=1 cross_edges=6\n");
  EXPECT_EQ(out.unplaced, 1u);
  ASSERT_EQ(out.rows.size(), 3u);
  // CO_CHANGES is symmetric too: its ends are put in key order, examples swapped with them.
  EXPECT_EQ(out.rows[0], (CrossLink{"api", "web", "CO_CHANGES", "history", 1, Confidence::Strong, "b::g", "a::f"}));
  // Both directions meet in one row with count 2, since the web to api edge is turned round before
  // it is counted. The channel drops the "config:" prefix and the owner tag, or the two keys would
  // not agree on "env:KEY".
  EXPECT_EQ(out.rows[1], (CrossLink{"api", "web", "SHARES_CONFIG", "env:KEY", 2, Confidence::Strong,
                                    "config:env:KEY @api", "config:env:KEY @web"}));
  // HTTP calls have a direction, so web stays first. One Strong and one Weak edge make the row
  // Weak: the weakest confidence stands for the bucket.
  EXPECT_EQ(out.rows[2], (CrossLink{"web", "api", "HTTP_CALLS", "GET /users", 2, Confidence::Weak,
                                    "endpoint:GET:/users", "GET /users"}));
}

TEST(CrossLinks, EmptyGraph) {
  MergedGraph g;
  testing::internal::CaptureStderr();
  CrossLinks out = cross_links(g, keys({}));
  // The summary is printed even when there is nothing to count.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cross-links] buckets=0 unplaced=0 cross_edges=0\n");
  EXPECT_TRUE(out.rows.empty());
}

TEST(CrossLinks, TestRequestsLinkNoServices) {
  // Three clients of one route of `api`: a test's request, one made from a
  // test and from production code alike, and one whose calls name no file.
  // Only the test's own request is left out; inside one service it stays a
  // self link. A route only a test's mock server declares links nothing either.
  namespace ct = vesk_core::cell_type;
  // The file named in the hit is what tells a test's request from one of production code.
  const auto hit = [](std::string_view file) {
    return Cell{ct::ENDPOINT_HIT, vesk_core::CellPayload::json(fmt::format(R"({{"method":"GET","path":"/users","file":"{}","line":3}})", file))};
  };
  RepoGraph web;
  web.repo = vesk_core::RepoId{1};
  add(web, 1, "GET /users", "endpoint:GET:/users", nk::ENDPOINT);
  web.nodes.back().cells = {hit("test/users.test.ts")};
  add(web, 2, "GET /users", "endpoint:GET:/users", nk::ENDPOINT);
  web.nodes.back().cells = {hit("test/users.test.ts"), hit("src/users.ts")};
  add(web, 3, "GET /users", "endpoint:GET:/users", nk::ENDPOINT);
  add(web, 4, "GET /mock", "GET /mock", nk::ROUTE);
  // The mock route is known by its declaring file, so its position cell replaces the empty cell
  // list that add() left.
  web.nodes.back().cells = {Cell{ct::POSITION, vesk_core::CellPayload::json(R"({"file":"web/__mocks__/api.ts","start_line":0,"end_line":0})")}};
  RepoGraph api;
  api.repo = vesk_core::RepoId{2};
  add(api, 5, "GET /users", "GET /users", nk::ROUTE);
  add(api, 6, "GET /mock", "endpoint:GET:/mock", nk::ENDPOINT);
  MergedGraph g;
  g.repos = {web, api};
  g.cross_edges = {edge(1, 5, ec::HTTP_CALLS), edge(2, 5, ec::HTTP_CALLS), edge(3, 5, ec::HTTP_CALLS),
                   edge(6, 4, ec::HTTP_CALLS), edge(1, 5, ec::TESTS)};
  testing::internal::CaptureStderr();
  CrossLinks apart = cross_links(g, keys({{1, "web"}, {2, "web"}, {3, "web"}, {4, "web"}, {5, "api"}, {6, "api"}}));
  // The two left out are 1 -> 5, whose client is called from a test file alone, and 6 -> 4, whose
  // route is a mock. The TESTS edge 1 -> 5 has the same client but is no HTTP call, so it keeps
  // its own bucket.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cross-links] buckets=2 unplaced=0 cross_edges=5\n[cross-links] test-code requests left out: 2\n");
  EXPECT_EQ(apart.test_requests, 2u);
  ASSERT_EQ(apart.rows.size(), 2u);
  EXPECT_EQ(apart.rows[0].mechanism, "HTTP_CALLS");
  EXPECT_EQ(apart.rows[0].count, 2u);  // the shared and the unplaced clients
  EXPECT_EQ(apart.rows[1].mechanism, "TESTS");

  testing::internal::CaptureStderr();
  CrossLinks one = cross_links(g, keys({{1, "app"}, {2, "app"}, {3, "app"}, {4, "app"}, {5, "app"}, {6, "app"}}));
  testing::internal::GetCapturedStderr();
  // Inside one service every edge stays, a self link of its channel.
  EXPECT_EQ(one.test_requests, 0u);
  ASSERT_EQ(one.rows.size(), 3u);
  EXPECT_EQ(one.rows[0].channel, "GET /mock");
  // With both ends in one service, the test's own request is counted again: clients 1, 2 and 3 all
  // call GET /users.
  EXPECT_EQ(one.rows[1].count, 3u);
}
