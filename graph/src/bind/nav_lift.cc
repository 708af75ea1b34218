// Navigation endpoint lifting: page modules hand their navigation and
// page-handling edges to their one component.
#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/build/roles.h"

namespace vesk_graph::nav {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

namespace {

struct TripleHash {
  std::size_t operator()(const std::tuple<NodeId, NodeId, std::uint32_t>& t) const noexcept {
    return std::hash<std::uint64_t>{}((std::get<0>(t).value * 0x9E3779B97F4A7C15ull ^ std::get<1>(t).value) * 31 +
                                      std::get<2>(t));
  }
};

}  // namespace

std::uint64_t lift_nav_endpoints(RepoGraph& graph) {
  const auto& kinds = graph.nav.kinds;
  auto is_kind = [&](NodeId n, vesk_core::NodeKindId k) {
    auto it = kinds.find(n);
    return it != kinds.end() && it->second == k;
  };
  enum class End : std::uint8_t { From, To };
  std::vector<std::pair<std::size_t, End>> edge_cands;
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    const auto& e = graph.edges[i];
    if (e.category == ec::HANDLED_BY && is_kind(e.from, nk::ROUTE) && is_kind(e.to, nk::MODULE))
      edge_cands.emplace_back(i, End::To);
    else if (e.category == ec::NAVIGATES_TO && is_kind(e.from, nk::MODULE))
      edge_cands.emplace_back(i, End::From);
  }
  std::vector<std::size_t> ref_cands;
  for (std::size_t i = 0; i < graph.unresolved.size(); ++i) {
    const auto& r = graph.unresolved[i];
    if (r.category == ec::NAVIGATES_TO && is_kind(r.from, nk::MODULE)) ref_cands.push_back(i);
  }
  if (edge_cands.empty() && ref_cands.empty()) return 0;

  std::unordered_map<NodeId, std::size_t> node_pos;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) node_pos.try_emplace(graph.nodes[i].id, i);
  std::unordered_map<NodeId, std::optional<NodeId>> memo;
  auto lifted = [&](NodeId module) -> std::optional<NodeId> {
    if (auto m = memo.find(module); m != memo.end()) return m->second;
    std::optional<NodeId> comp;
    bool several = false;
    if (auto ch = graph.nav.children.find(module); ch != graph.nav.children.end()) {
      for (NodeId c : ch->second) {
        auto k = kinds.find(c);
        std::span<const vesk_core::Cell> cells;
        if (auto p = node_pos.find(c); p != node_pos.end()) cells = graph.nodes[p->second].cells;
        auto roles = roles::roles_in(k != kinds.end(), k != kinds.end() ? k->second : vesk_core::NodeKindId{}, cells);
        if (std::find(roles.begin(), roles.end(), nk::COMPONENT) == roles.end()) continue;
        if (comp && *comp != c) {
          several = true;
          break;
        }
        comp = c;
      }
    }
    std::optional<NodeId> out = several ? std::nullopt : comp;
    memo.emplace(module, out);
    return out;
  };

  std::uint64_t count = 0;
  for (std::size_t i : ref_cands) {
    auto& r = graph.unresolved[i];
    if (auto l = lifted(r.from)) {
      r.from = *l;
      ++count;
    }
  }
  std::vector<bool> touched(graph.edges.size(), false);
  bool any = false;
  for (auto [i, end] : edge_cands) {
    auto& e = graph.edges[i];
    if (end == End::To) {
      auto p = node_pos.find(e.from);
      if (p == node_pos.end() || !is_nav_route(graph.nodes[p->second].cells)) continue;
      if (auto l = lifted(e.to)) {
        e.to = *l;
        touched[i] = any = true;
        ++count;
      }
    } else if (auto l = lifted(e.from)) {
      e.from = *l;
      touched[i] = any = true;
      ++count;
    }
  }
  if (any) {
    using Triple = std::tuple<NodeId, NodeId, std::uint32_t>;
    std::unordered_set<Triple, TripleHash> untouched, produced;
    for (std::size_t i = 0; i < graph.edges.size(); ++i)
      if (!touched[i]) untouched.emplace(graph.edges[i].from, graph.edges[i].to, graph.edges[i].category.value);
    std::vector<vesk_core::Edge> out;
    out.reserve(graph.edges.size());
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      auto& e = graph.edges[i];
      if (touched[i]) {
        Triple t{e.from, e.to, e.category.value};
        if (untouched.contains(t) || !produced.insert(t).second) continue;
      }
      out.push_back(std::move(e));
    }
    graph.edges = std::move(out);
  }
  return count;
}

}  // namespace vesk_graph::nav
