/*
 * Checks what the extractor run adds to an already parsed TypeScript file: route nodes, unresolved
 * handler references, counters and one line on stderr. Most tests parse a source, pass the result
 * to apply_cross_cutting_extractors, which changes it in place, and compare it with a copy or
 * counts taken before the call. Two tests leave the run out and check position lookup and counter
 * addition alone. The last one carries an extracted parse on through the graph build, where a
 * handler reference becomes an edge.
 */
#include "vesk/engine/assembly/extractor_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assembly/extractor_sites.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_typescript/parse.h"

namespace ex = vesk_engine::assembly;
using vesk_core::NodeId;
namespace nk = vesk_core::node_kind;

namespace {

// Parser, extractors, graph build and the route id computed in the last test must share this
// value, since ids are derived from it.
constexpr vesk_core::RepoId REPO{3};

// A failed parse is recorded as a test failure, yet the caller gets an empty FileParse and can go
// on. The third argument stays "src::server" for whatever path is passed, the Next.js route file
// included.
vesk_code_domain::FileParse parsed(std::string_view src, std::string_view path) {
  auto r = vesk_parser_typescript::parse_file(src, path, "src::server", REPO);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : vesk_code_domain::FileParse{};
}

// Gives the first module found, or a default NodeId when there is none; the first test rules that
// value out before using it.
NodeId module_of(const vesk_code_domain::FileParse& p) {
  for (const auto& [id, kind] : p.nav.kinds)
    if (kind == nk::MODULE) return id;
  return NodeId{};
}

// Walks the node list rather than the kinds map, so names come in the order the nodes were added
// and comparisons depend on that order.
std::vector<std::string> route_names(const vesk_code_domain::FileParse& p) {
  std::vector<std::string> out;
  for (const auto& n : p.nodes)
    if (auto k = p.nav.kinds.find(n.id); k != p.nav.kinds.end() && k->second == nk::ROUTE)
      out.push_back(p.nav.qnames.at(n.id));
  return out;
}

const char* SERVER =
    "import express from 'express';\n"
    "import { listOrders } from './orders';\n"
    "const app = express();\n"
    "app.get('/api/orders', listOrders);\n"
    "express.Router().post('/users/:id', h);\n"
    "export async function load() { return axios.get('/api/users'); }\n"
    "api.get('/only-a-client');\n";

TEST(ExtractorRun, TypeScriptServerGetsRoutesAndCounts) {
  auto parse = parsed(SERVER, "src/server.ts");
  const auto module = module_of(parse);
  ASSERT_NE(module, NodeId{});
  const auto nodes_before = parse.nodes.size();
  const auto edges_before = parse.edges;
  ex::ExtractStats stats;
  stats.ts_routes_client_calls_skipped = 2;  // the run adds, never resets
  testing::internal::CaptureStderr();
  ex::apply_cross_cutting_extractors(parse, SERVER, "src/server.ts", "typescript", module, REPO, stats);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ts-routes] routes=2 positioned=2 any=0 path=src/server.ts\n");

  EXPECT_EQ(route_names(parse), (std::vector<std::string>{"GET /api/orders", "POST /users/:id"}));
  EXPECT_EQ(parse.nodes.size(), nodes_before + 2);
  EXPECT_EQ(parse.edges, edges_before);  // the route extractor makes no edges; nothing to anchor
  EXPECT_EQ(stats.ts_routes_client_calls_skipped, 3u);
  EXPECT_EQ(parse.nav.parents.at(parse.nodes.back().id), module);

  const auto handled = std::count_if(parse.unresolved.begin(), parse.unresolved.end(), [](const auto& r) {
    return r.category == vesk_core::edge_category::HANDLED_BY;
  });
  EXPECT_EQ(handled, 2);
  // New nodes are appended, so the old node count is the index of the first route added.
  const auto& orders = parse.nodes[nodes_before];
  ASSERT_NE(orders.cell(vesk_core::cell_type::POSITION), nullptr);
  ASSERT_NE(orders.cell(vesk_core::cell_type::ROUTE_METHOD), nullptr);
  // Here the line counts from 1 and the column from 0: app.get starts the fourth line of SERVER.
  EXPECT_EQ(orders.cell(vesk_core::cell_type::ROUTE_METHOD)->payload.data,
            "{\"method\":\"GET\",\"handler\":\"listOrders\",\"file\":\"src/server.ts\",\"line\":4,\"col\":0}");
}

TEST(ExtractorRun, OtherLanguagesSkipTheTypeScriptSteps) {
  for (const char* lang : {"python", "go", "js", "kotlin"}) {
    auto parse = parsed(SERVER, "src/server.ts");
    // The run works in place, so only a full copy can show that nothing changed.
    const auto before = parse;
    ex::ExtractStats stats;
    ex::apply_cross_cutting_extractors(parse, SERVER, "src/server.ts", lang, module_of(parse), REPO, stats);
    EXPECT_EQ(parse, before) << lang;
    EXPECT_EQ(stats, ex::ExtractStats{}) << lang;
  }
  for (const char* lang : {"vue", "react", "angular"}) {
    auto parse = parsed(SERVER, "src/server.ts");
    ex::ExtractStats stats;
    ex::apply_cross_cutting_extractors(parse, SERVER, "src/server.ts", lang, module_of(parse), REPO, stats);
    EXPECT_EQ(route_names(parse).size(), 2u) << lang;
  }
}

// No call registers this route: the path app/api/users/route.ts gives /api/users and the exported
// function's name gives GET.
TEST(ExtractorRun, NextJsRouteFile) {
  const char* src = "export async function GET(req: Request) {\n  return Response.json([]);\n}\n";
  auto parse = parsed(src, "app/api/users/route.ts");
  ex::ExtractStats stats;
  ex::apply_cross_cutting_extractors(parse, src, "app/api/users/route.ts", "typescript", module_of(parse), REPO,
                                     stats);
  EXPECT_EQ(route_names(parse), std::vector<std::string>{"GET /api/users"});
}

TEST(ExtractorRun, SitesAt) {
  const std::string text = "ab\ncd\n\nef";
  const std::vector<ex::SitePosition> positions = {
      {NodeId{1}, 0, std::nullopt}, {NodeId{2}, 3, "read"}, {NodeId{3}, 2, "write"},
      {NodeId{4}, 7, std::nullopt}, {NodeId{5}, 999, std::nullopt}};
  const auto sites = ex::sites_at(text, positions);
  ASSERT_EQ(sites.size(), 5u);
  // Lines count from 0. Offset 2 is the first newline and belongs to the line it ends, offset 7 is
  // the "e" after the empty line, and 999 lies past the end and gives the last line. The offsets
  // are not sorted, and results keep the input order.
  const std::uint32_t want[] = {0, 1, 0, 3, 3};
  for (std::size_t i = 0; i < sites.size(); ++i) {
    EXPECT_EQ(sites[i].line, want[i]) << i;
    EXPECT_EQ(sites[i].id, positions[i].id);
    EXPECT_EQ(sites[i].mode, positions[i].mode);
  }
  EXPECT_TRUE(ex::sites_at(text, {}).empty());
}

TEST(ExtractorRun, StatsAddFieldByField) {
  // All values differ, so a field left out or added from its neighbour would miss its doubled
  // value.
  ex::ExtractStats a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ex::ExtractStats b = a;
  b += a;
  EXPECT_EQ(b, (ex::ExtractStats{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
}

}  // namespace

#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/assembly/build.h"

namespace {

TEST(ExtractorRun, RouteHandlersBindThroughTheGraphBuild) {
  const char* src =
      "import express from 'express';\n"
      "function listOrders(req, res) { res.json([]); }\n"
      "const app = express();\n"
      "app.get('/api/orders', listOrders);\n";
  auto parse = parsed(src, "src/server.ts");
  ex::ExtractStats stats;
  ex::apply_cross_cutting_extractors(parse, src, "src/server.ts", "typescript", module_of(parse), REPO, stats);
  std::vector<vesk_code_domain::FileParse> parses;
  parses.push_back(std::move(parse));
  const auto g = vesk_graph::build::build_ts_like(REPO, std::move(parses), vesk_graph::sources::relative_resolver(),
                                                  false);
  // The id is computed from the same parts the extractor's route should have, so a change in how
  // routes are named breaks this lookup too.
  const auto route = NodeId::from_parts("code", REPO, nk::ROUTE, "GET /api/orders");
  bool handled = false;
  for (const auto& e : g.edges)
    if (e.from == route && e.category == vesk_core::edge_category::HANDLED_BY &&
        g.nav.qnames.at(e.to).ends_with("listOrders"))
      handled = true;
  EXPECT_TRUE(handled);
}

}  // namespace
