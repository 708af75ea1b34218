// Navigation endpoint lifting: page modules hand their navigation and
// page-handling edges to their one component.
#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_graph::nav {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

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

  // The first place of each node whose cells may be read: the routes of the
  // handled-by candidates and the children of every module a candidate
  // names. Only those are placed (a table of every node of the graph cost an
  // entry allocated per node, for the few the lifting reads).
  constexpr std::size_t kUnplaced = SIZE_MAX;
  std::unordered_map<NodeId, std::size_t> node_pos;
  const auto ask_children = [&](NodeId module) {
    if (auto ch = graph.nav.children.find(module); ch != graph.nav.children.end())
      for (NodeId c : ch->second) node_pos.try_emplace(c, kUnplaced);
  };
  for (std::size_t i : ref_cands) ask_children(graph.unresolved[i].from);
  for (auto [i, end] : edge_cands) {
    const auto& e = graph.edges[i];
    if (end == End::To) {
      node_pos.try_emplace(e.from, kUnplaced);
      ask_children(e.to);
    } else {
      ask_children(e.from);
    }
  }
  for (std::size_t i = 0, left = node_pos.size(); left != 0 && i < graph.nodes.size(); ++i) {
    auto p = node_pos.find(graph.nodes[i].id);
    if (p == node_pos.end() || p->second != kUnplaced) continue;
    p->second = i;
    --left;
  }
  const auto place_of = [&](NodeId id) -> const vesk_core::Node* {
    auto p = node_pos.find(id);
    return p == node_pos.end() || p->second == kUnplaced ? nullptr : &graph.nodes[p->second];
  };
  std::unordered_map<NodeId, std::optional<NodeId>> memo;
  auto lifted = [&](NodeId module) -> std::optional<NodeId> {
    if (auto m = memo.find(module); m != memo.end()) return m->second;
    std::optional<NodeId> comp;
    bool several = false;
    if (auto ch = graph.nav.children.find(module); ch != graph.nav.children.end()) {
      for (NodeId c : ch->second) {
        auto k = kinds.find(c);
        std::span<const vesk_core::Cell> cells;
        if (const vesk_core::Node* n = place_of(c)) cells = n->cells;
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
      const vesk_core::Node* route = place_of(e.from);
      if (route == nullptr || !is_nav_route(route->cells)) continue;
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
    // A moved edge is dropped when an edge left alone, or an earlier moved
    // one, already says the same. The moved edges are few: their keys are
    // sorted once and every edge left alone is looked up among them (a table
    // of every edge left alone cost an entry allocated per edge).
    using Triple = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>;
    const auto key_of = [](const vesk_core::Edge& e) { return Triple{e.from.value, e.to.value, e.category.value}; };
    std::vector<Triple> moved;
    for (std::size_t i = 0; i < graph.edges.size(); ++i)
      if (touched[i]) moved.push_back(key_of(graph.edges[i]));
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    const auto moved_at = [&moved](const Triple& k) -> std::size_t {
      auto it = std::lower_bound(moved.begin(), moved.end(), k);
      return it != moved.end() && *it == k ? static_cast<std::size_t>(it - moved.begin()) : SIZE_MAX;
    };
    std::vector<char> said(moved.size(), 0), produced(moved.size(), 0);
    for (std::size_t i = 0; i < graph.edges.size(); ++i)
      if (!touched[i])
        if (const std::size_t at = moved_at(key_of(graph.edges[i])); at != SIZE_MAX) said[at] = 1;
    std::vector<vesk_core::Edge> out;
    out.reserve(graph.edges.size());
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      auto& e = graph.edges[i];
      if (touched[i]) {
        const std::size_t at = moved_at(key_of(e));
        if (said[at] || produced[at]) continue;
        produced[at] = 1;
      }
      out.push_back(std::move(e));
    }
    graph.edges = std::move(out);
  }
  return count;
}

}  // namespace vesk_graph::nav
