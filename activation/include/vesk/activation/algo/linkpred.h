#pragma once
// Neighbourhood link prediction: undirected neighbour sets of an adjacency and
// integer-scaled scores of a candidate pair from the neighbours they share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vesk/activation/adjacency.h"

namespace vesk_activation::algo::linkpred {

struct PairScore {
  std::uint64_t adamic_adar = 0;          // sum of round(1000 / ln degree)
  std::uint64_t resource_allocation = 0;  // sum of 1000000 / degree, truncated
  std::uint32_t common = 0;
  bool operator==(const PairScore&) const = default;
};

struct Neighbourhoods {
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint32_t> neighbours;  // per node ascending, no self, no repeats
  NodeIndex index;

  static Neighbourhoods from_adjacency(const Adjacency& adjacency);
  // All zero for an unknown id or a node with itself.
  PairScore score(vesk_core::NodeId a, vesk_core::NodeId b) const;
  std::span<const std::uint32_t> of(std::uint32_t i) const {
    return {neighbours.data() + offsets[i], neighbours.data() + offsets[i + 1]};
  }
};

std::vector<PairScore> score_pairs(const Neighbourhoods& neighbourhoods,
                                   std::span<const std::pair<vesk_core::NodeId, vesk_core::NodeId>> pairs);

// The two terms a common neighbour of the given degree (at least 2) adds.
std::uint64_t adamic_adar_term(std::size_t degree);
std::uint64_t resource_allocation_term(std::size_t degree);

}  // namespace vesk_activation::algo::linkpred
