#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/cross_links.h"

using namespace vesk_graph::types;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {
void add(RepoGraph& g, std::uint64_t id, std::string name, std::string qname, vesk_core::NodeKindId kind) {
  g.nodes.push_back(Node{NodeId{id}, g.repo, Confidence::Strong, {}});
  g.nav.record(NodeId{id}, name, qname, kind);
}
Edge cross(std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId cat, Confidence c = Confidence::Strong) {
  return Edge{NodeId{from}, NodeId{to}, cat, c, {}};
}
ServiceKeyFn keys(std::map<std::uint64_t, std::string> m) {
  return [m = std::move(m)](NodeId id) -> std::optional<std::string> {
    auto it = m.find(id.value);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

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
  g.cross_edges = {
      cross(1, 2, ec::HTTP_CALLS, Confidence::Strong),
      cross(4, 3, ec::SHARES_CONFIG),  // web -> api: swapped into api -> web
      cross(1, 2, ec::HTTP_CALLS, Confidence::Weak),
      cross(3, 4, ec::SHARES_CONFIG),
      cross(5, 6, ec::CO_CHANGES),
      cross(5, 99, ec::CALLS),  // no service for 99
  };
  auto svc = keys({{1, "web"}, {2, "api"}, {3, "api"}, {4, "web"}, {5, "web"}, {6, "api"}});
  testing::internal::CaptureStderr();
  CrossLinks out = cross_links(g, svc);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[cross-links] buckets=3 unplaced=1 cross_edges=6\n");
  EXPECT_EQ(out.unplaced, 1u);
  ASSERT_EQ(out.rows.size(), 3u);
  // CO_CHANGES is symmetric too: its ends are put in key order, examples swapped with them.
  EXPECT_EQ(out.rows[0], (CrossLink{"api", "web", "CO_CHANGES", "history", 1, Confidence::Strong, "b::g", "a::f"}));
  EXPECT_EQ(out.rows[1], (CrossLink{"api", "web", "SHARES_CONFIG", "env:KEY", 2, Confidence::Strong,
                                    "config:env:KEY @api", "config:env:KEY @web"}));
  EXPECT_EQ(out.rows[2], (CrossLink{"web", "api", "HTTP_CALLS", "GET /users", 2, Confidence::Weak,
                                    "endpoint:GET:/users", "GET /users"}));
}

TEST(CrossLinks, EmptyGraph) {
  MergedGraph g;
  testing::internal::CaptureStderr();
  CrossLinks out = cross_links(g, keys({}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cross-links] buckets=0 unplaced=0 cross_edges=0\n");
  EXPECT_TRUE(out.rows.empty());
}
