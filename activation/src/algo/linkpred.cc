/*
 * Scores how likely two nodes are to be linked from the neighbours they share. Edges are first
 * flattened into sorted, duplicate-free neighbour lists that ignore direction; each pair is then
 * scored by merging two of those lists. All sums are integers, so they do not depend on the order
 * of addition.
 */
#include "vesk/activation/algo/linkpred.h"

#include <algorithm>
#include <cmath>

namespace vesk_activation::algo::linkpred {

// Degree 2 gives 1443 and degree 10 gives 434. Degree 1 would divide by zero, but a shared
// neighbour of two different nodes has at least both of them in its list.
std::uint64_t adamic_adar_term(std::size_t degree) {
  return static_cast<std::uint64_t>(std::round(1000.0 / std::log(static_cast<double>(degree))));
}
std::uint64_t resource_allocation_term(std::size_t degree) { return 1000000u / degree; }

Neighbourhoods Neighbourhoods::from_adjacency(const Adjacency& adjacency) {
  Neighbourhoods h;
  const std::size_t n = adjacency.node_count();
  h.offsets.reserve(n + 1);
  h.neighbours.reserve(2 * adjacency.edge_count);
  std::vector<std::uint32_t> scratch;
  for (std::uint32_t i = 0; i < n; ++i) {
    scratch.clear();
    for (const AdjacencyEntry& e : adjacency.outgoing(i)) {
      // Self-loops are dropped, so a node never counts as its own neighbour.
      if (e.node != i) scratch.push_back(e.node);
    }
    for (const AdjacencyEntry& e : adjacency.incoming(i)) {
      if (e.node != i) scratch.push_back(e.node);
    }
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    h.neighbours.insert(h.neighbours.end(), scratch.begin(), scratch.end());
    // The end of this list is the start of the next, so the difference of adjacent offsets is a
    // node's count of distinct neighbours.
    h.offsets.push_back(h.neighbours.size());
  }
  h.index = adjacency.index;
  return h;
}

PairScore Neighbourhoods::score(vesk_core::NodeId a, vesk_core::NodeId b) const {
  PairScore s;
  if (index.size() == 0) return s;
  const auto ia = index.find(a);
  const auto ib = index.find(b);
  // An unknown id, or a node paired with itself, keeps the zero score.
  if (!ia || !ib || *ia == *ib) return s;
  const auto la = of(*ia);
  const auto lb = of(*ib);
  std::size_t x = 0, y = 0;
  while (x < la.size() && y < lb.size()) {
    if (la[x] < lb[y]) {
      ++x;
    } else if (lb[y] < la[x]) {
      ++y;
    } else {
      const std::size_t d = offsets[la[x] + 1] - offsets[la[x]];
      ++s.common;
      s.adamic_adar += adamic_adar_term(d);
      s.resource_allocation += resource_allocation_term(d);
      ++x;
      ++y;
    }
  }
  return s;
}

std::vector<PairScore> score_pairs(const Neighbourhoods& neighbourhoods,
                                   std::span<const std::pair<vesk_core::NodeId, vesk_core::NodeId>> pairs) {
  std::vector<PairScore> out;
  out.reserve(pairs.size());
  for (const auto& [a, b] : pairs) out.push_back(neighbourhoods.score(a, b));
  return out;
}

}  // namespace vesk_activation::algo::linkpred
