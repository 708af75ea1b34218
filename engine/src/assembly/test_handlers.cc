/*
 * Takes test code's part out of a graph's ROUTE nodes, in place: one function removes handler
 * edges, the other trims sites from the routes' cells. Both read a node's kind from the graph's
 * nav, so an id with no kind there is not treated as a route.
 */
#include "assembly/test_handlers.h"

#include <algorithm>
#include <unordered_map>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::assembly::test_handlers {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

}  // namespace

std::uint64_t drop_test_handlers(vesk_graph::types::RepoGraph& graph, const vesk_graph::test_code::TestFiles& tests) {
  const auto serves = [&](const vesk_core::Edge& e) {
    if (e.category != ec::HANDLED_BY) return false;
    const auto k = graph.nav.kinds.find(e.from);
    return k != graph.nav.kinds.end() && k->second == nk::ROUTE;
  };
  // The handlers named, then whether test code alone declares each: only
  // those nodes' cells are read.
  std::unordered_map<NodeId, bool> in_tests;
  // Each handler starts as false, so one with no node in the graph keeps its edges.
  for (const auto& e : graph.edges)
    if (serves(e)) in_tests.try_emplace(e.to, false);
  if (in_tests.empty()) return 0;
  for (const auto& node : graph.nodes)
    if (auto it = in_tests.find(node.id); it != in_tests.end())
      it->second = vesk_graph::test_code::only_in_tests(node.cells, tests);
  // at() cannot miss: the first loop entered the target of every edge that passes this same test,
  // and neither edges nor kinds have changed since.
  const std::size_t before = graph.edges.size();
  std::erase_if(graph.edges, [&](const vesk_core::Edge& e) { return serves(e) && in_tests.at(e.to); });
  return before - graph.edges.size();
}

std::uint64_t drop_test_route_sites(vesk_graph::types::RepoGraph& graph,
                                    const vesk_graph::test_code::TestFiles& tests) {
  std::uint64_t routes = 0;
  for (auto& node : graph.nodes) {
    const auto k = graph.nav.kinds.find(node.id);
    if (k == graph.nav.kinds.end() || k->second != nk::ROUTE) continue;
    if (vesk_graph::test_code::drop_test_sites(node.cells, tests) != 0) ++routes;
  }
  return routes;
}

}  // namespace vesk_engine::assembly::test_handlers
