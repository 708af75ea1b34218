/*
 * Checks the report that compares API operations declared in spec files with the routes found in
 * code. sdd_graph builds two repositories through sdd_node and sdd_op, and spec_status turns the
 * merged graph into rows, tallies per feature and a count of ungoverned routes. The tests read
 * that result, its JSON and the summary line written to stderr. An empty graph and a feature
 * filter that matches nothing cover the edges.
 */
#include "vesk/engine/docs/spec_status.h"

#include <gtest/gtest.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace spec_status_test {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;
using vesk_engine::spec_status::spec_status;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace snk = vesk_core::node_kind;
namespace sct = vesk_core::cell_type;

// The id is derived from g.repo, the kind and the qualified name, so g.repo must be set before the
// first call. The node has to be entered in both g.nodes and g.nav under that same id.
NodeId sdd_node(RepoGraph& g, vesk_core::NodeKindId kind, const std::string& qname, std::vector<Cell> cells) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(vesk_core::Node{id, g.repo, vesk_core::Confidence::Strong, std::move(cells)});
  g.nav.record(id, qname, qname, kind);
  return id;
}

// The JSON is joined without escaping, so source, method and path must not contain quotes or
// backslashes. All operations share one spec file, orders.yaml, which is why the rows expect the
// feature "orders".
NodeId sdd_op(RepoGraph& g, const std::string& source, const std::string& method, const std::string& path) {
  return sdd_node(
      g, snk::DOC_SECTION, "contract::" + method + path,
      {Cell{sct::POSITION, CellPayload::json(R"({"file":"specs/orders.yaml","start_line":3,"end_line":4})")},
       Cell{sct::ORIGIN, CellPayload::json(R"({"provenance":"contract","source":")" + source + R"(","method":")" +
                                           method + R"(","path":")" + path + R"("})")}});
}

MergedGraph sdd_graph() {
  RepoGraph a;
  a.repo = vesk_core::RepoId{1};
  const NodeId get = sdd_op(a, "openapi", "get", "/orders/{id}");
  sdd_op(a, "openapi", "POST", "/orders");
  // A pact operation is a contract too, but the test expects it neither in the rows nor in the
  // declared count.
  sdd_op(a, "pact", "GET", "/pact");
  const NodeId r_get = sdd_node(a, snk::ROUTE, "GET /orders/{id}", {});
  // This route's methods come from two cells, one JSON and one padded plain text, and must be
  // reported together as "GET,POST".
  sdd_node(a, snk::ROUTE, "route:/orders",
           {Cell{sct::ROUTE_METHOD, CellPayload::json(R"({"method":"get"})")},
            Cell{sct::ROUTE_METHOD, CellPayload::text(" post ")}});
  // The edge runs from the operation to the route. Its rule and confidence come back as the row's
  // pairing and confidence. POST /orders gets no such edge, so it counts as missing although a
  // route with that path and method exists.
  vesk_core::Edge pair{get, r_get, vesk_core::edge_category::DOCUMENTS, vesk_core::Confidence::Medium,
                       {vesk_code_domain::evidence::Evidence::make("pass:contract_link").with_rule("prefix").to_cell()}};
  a.edges.push_back(pair);
  RepoGraph b;
  b.repo = vesk_core::RepoId{2};
  sdd_node(b, snk::ROUTE, "orders-list", {});
  std::vector<RepoGraph> repos;
  repos.push_back(std::move(a));
  repos.push_back(std::move(b));
  return MergedGraph(std::move(repos), {});
}

TEST(SpecStatus, EmptyGraph) {
  MergedGraph empty;
  testing::internal::CaptureStderr();
  const auto s = spec_status(empty, {}, std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.to_json(), R"({"rows":[],"by_feature":{},"governed_services":[],"ungoverned_routes":0})");
  EXPECT_NE(err.find("[sdd] spec_status features=0 declared=0 implemented=0 declared_missing=0 undeclared=0 "
                     "ungoverned=0\n"),
            std::string::npos);
}

TEST(SpecStatus, RowsOfTwoRepositories) {
  const MergedGraph g = sdd_graph();
  const vesk_engine::services::LabelMap labels{{vesk_core::RepoId{1}, "shop"}, {vesk_core::RepoId{2}, "web"}};
  // One capture spans both calls, so err holds the output of the filtered run as well.
  testing::internal::CaptureStderr();
  const auto s = spec_status(g, labels, std::nullopt);
  const auto x = spec_status(g, labels, std::string_view("x"));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].status, "implemented");
  EXPECT_EQ(s.rows[0].feature, "orders");
  EXPECT_EQ(s.rows[0].method, "GET");
  EXPECT_EQ(s.rows[0].pairing, "prefix");
  EXPECT_EQ(s.rows[0].confidence, "medium");
  EXPECT_EQ(s.rows[1].status, "declared_missing");
  EXPECT_EQ(s.rows[1].path, "/orders");
  EXPECT_FALSE(s.rows[1].route);
  EXPECT_EQ(s.rows[2].status, "undeclared");
  EXPECT_EQ(s.rows[2].method, "GET,POST");
  EXPECT_EQ(s.rows[2].path, "/orders");
  EXPECT_FALSE(s.rows[2].feature);
  // The second repository declares no operations, so its route is counted here and gets no row.
  EXPECT_EQ(s.ungoverned_routes, 1u);
  EXPECT_EQ(s.governed_services.size(), 1u);
  EXPECT_EQ(s.by_feature.at("orders"), (vesk_engine::spec_status::FeatureTally{2, 1, 1}));
  EXPECT_EQ(s.to_json().find("/pact"), std::string::npos);
  // A feature that matches nothing empties the rows, the undeclared one included, but the governed
  // services and the ungoverned count ignore the filter.
  EXPECT_TRUE(x.rows.empty());
  EXPECT_TRUE(x.by_feature.empty());
  EXPECT_EQ(x.governed_services, s.governed_services);
  EXPECT_EQ(x.ungoverned_routes, 1u);
  EXPECT_NE(err.find("[sdd] spec_status features=1 declared=2 implemented=1 declared_missing=1 undeclared=1 "
                     "ungoverned=1\n"),
            std::string::npos);
}

}  // namespace spec_status_test
