// Traversal queries of the merged graph: neighbours by an edge scan, the rest
// over a fresh capped adjacency, each with one "[traverse]" line on stderr.
#include <fmt/format.h>

#include <unordered_map>

#include "vesk/core/diag.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types {
namespace {

using vesk_activation::Adjacency;
using vesk_activation::CategorySet;
using vesk_activation::Walk;
namespace reach = vesk_activation::algo::reach;

// An absent filter admits all categories. A filter that is present but empty is different: it is
// passed on as an empty list.
CategorySet category_set(const CategoryFilter& categories) {
  return categories ? CategorySet::of(std::span<const EdgeCategoryId>(*categories)) : CategorySet::all();
}

// Each query builds its own adjacency, so it sees the graph as it stands at the time of the call,
// at the cost of a new build each time.
Adjacency build(const MergedGraph& g, const CategoryFilter& categories) {
  return Adjacency::build_capped(g, category_set(categories), vesk_activation::ADJACENCY_CAP);
}

void traverse_line(std::string_view op, Walk walk, std::size_t seeds, std::size_t reached, std::size_t index_nodes) {
  vesk_core::diag::diag_line(fmt::format("[traverse] op={} walk={} seeds={} reached={} index_nodes={}", op,
                                         vesk_activation::walk_name(walk), seeds, reached, index_nodes));
}

}  // namespace

// Rows follow the order of the edges and are not merged, so two edges between the same nodes give
// two rows.
std::vector<NeighbourRow> MergedGraph::neighbours(NodeId node, Reach direction,
                                                  const CategoryFilter& categories) const {
  const CategorySet set = category_set(categories);
  const bool out = direction == Reach::Forward || direction == Reach::Both;
  const bool in = direction == Reach::Backward || direction == Reach::Both;
  std::vector<NeighbourRow> rows;
  for (const Edge& e : all_edges()) {
    if (!set.contains(e.category)) continue;
    // The two cases exclude each other, so with Reach::Both an edge from the node to itself gives
    // a single Forward row.
    if (out && e.from == node)
      rows.push_back({e.to, e.category, Reach::Forward});
    else if (in && e.to == node)
      rows.push_back({e.from, e.category, Reach::Backward});
  }
  return rows;
}

std::vector<NodeId> MergedGraph::predecessors(NodeId node, const CategoryFilter& categories,
                                              std::size_t max_depth) const {
  const Adjacency adj = build(*this, categories);
  const NodeId seeds[] = {node};
  const reach::BfsResult r = reach::bfs(adj, seeds, Walk::Backward, max_depth);
  std::vector<NodeId> out;
  out.reserve(r.reached.size());
  for (const Reached& x : r.reached) out.push_back(x.node);
  traverse_line("predecessors", Walk::Backward, 1, out.size(), adj.node_count());
  return out;
}

std::vector<NodeId> MergedGraph::reachable_by(NodeId sink, std::span<const NodeId> sources,
                                              const CategoryFilter& categories, std::size_t max_depth) const {
  // Without sources the answer is known, so the costly adjacency build is skipped. The line is
  // still logged, with index_nodes=0.
  if (sources.empty()) {
    traverse_line("reachable_by", Walk::Backward, 1, 0, 0);
    return {};
  }
  const Adjacency adj = build(*this, categories);
  std::vector<NodeId> out = reach::reachable_by(adj, sink, sources, max_depth);
  traverse_line("reachable_by", Walk::Backward, 1, out.size(), adj.node_count());
  return out;
}

std::optional<std::vector<PathStep>> MergedGraph::shortest_path(NodeId start, NodeId end, Walk walk,
                                                                const CategoryFilter& categories,
                                                                std::size_t max_depth) const {
  // A node reaches itself in one step without a category. No adjacency is built, and the node is
  // not checked to be in the graph.
  if (start == end) {
    traverse_line("shortest_path", walk, 1, 0, 0);
    return std::vector<PathStep>{PathStep{start, std::nullopt}};
  }
  const Adjacency adj = build(*this, categories);
  const NodeId seeds[] = {start};
  const reach::BfsResult r = reach::bfs(adj, seeds, walk, max_depth);
  traverse_line("shortest_path", walk, 1, r.reached.size(), adj.node_count());

  struct Link {
    EdgeCategoryId category;
    NodeId parent;
  };
  std::unordered_map<NodeId, Link> by_node;
  by_node.reserve(r.reached.size());
  for (const Reached& x : r.reached) by_node.emplace(x.node, Link{x.category, x.parent});
  // The end was not reached within the depth limit and the chosen categories.
  if (!by_node.contains(end)) return std::nullopt;

  // Parent links lead back to the one seed; the step bound guards a broken chain.
  std::vector<PathStep> path;
  // The path is collected from the end and reversed at the last moment. For A to B to C it gathers
  // C, B, A and returns A, B, C. Each step carries the category stored when its node was reached,
  // so the start has none.
  NodeId cur = end;
  for (std::size_t steps = 0; steps <= r.reached.size(); ++steps) {
    auto it = by_node.find(cur);
    if (it == by_node.end()) return std::nullopt;
    path.push_back({cur, it->second.category});
    // The start is recognized as a parent, so it does not need an entry of its own in the map.
    if (it->second.parent == start) {
      path.push_back({start, std::nullopt});
      return std::vector<PathStep>(path.rbegin(), path.rend());
    }
    cur = it->second.parent;
  }
  return std::nullopt;
}

vesk_core::BigVector<Reached> MergedGraph::bfs(std::span<const NodeId> seeds, Walk walk, const CategoryFilter& categories,
                                               std::size_t max_depth) const {
  const Adjacency adj = build(*this, categories);
  reach::BfsResult r = reach::bfs(adj, seeds, walk, max_depth);
  traverse_line("bfs", walk, seeds.size(), r.reached.size(), adj.node_count());
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return, and the list may be large.
  return std::move(r.reached);
}

}  // namespace vesk_graph::types
