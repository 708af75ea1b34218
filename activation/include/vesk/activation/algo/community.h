#pragma once
// Community detection over an undirected weighted graph: the graph itself
// (compressed rows with integer weights), the seeded generator, modularity,
// the renumberings, label propagation and Leiden. Deterministic: one seeded
// generator per call and a fixed rule for every tie.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/activation/graph_source.h"
#include "vesk/core/big_alloc.h"

namespace vesk_activation::algo::community {

// One neighbour entry of a weighted node.
struct Neighbour {
  std::uint32_t node = 0;
  std::uint64_t weight = 0;
  bool operator==(const Neighbour&) const = default;
};

// An unordered node pair with its weight, as the builders take it.
struct WeightedPair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint64_t weight = 0;
};

// (category, weight) rows, ascending by category, one per category, none of weight 0.
using WeightTable = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The first row of each category wins (stable by input order), then rows of
// weight 0 are dropped, so a category whose first row is 0 is gone.
WeightTable weight_table(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

inline constexpr std::size_t COMMUNITY_LIMIT = 4294967295u;

template <class T>
using Big = vesk_core::BigVector<T>;

// Undirected weighted graph in compressed rows. A pair of a node with itself is
// kept apart as its self weight (doubled); sums saturate at the u64 maximum.
// Arrays over a whole graph take huge pages where they can (vesk/core/big_alloc.h):
// the algorithms read them in a random order.
struct WeightedGraph {
  Big<std::uint64_t> ids;           // ascending
  Big<std::uint32_t> offsets{0};    // node count + 1
  Big<Neighbour> entries;           // each node's list ascending by neighbour
  Big<std::uint64_t> self_weights;  // twice the self pairs' weight
  Big<std::uint64_t> strengths;     // self weight plus entry weights
  std::uint64_t total = 0;          // sum of strengths

  // Edges weighted by their category through `table`; nodes numbered by ascending NodeId.
  static WeightedGraph from_source(const GraphSource& source, const WeightTable& table);
  // Nodes 0..n-1; zero weights and out-of-range indexes are dropped.
  static WeightedGraph from_pairs(std::size_t n, std::span<const WeightedPair> pairs);
  // Every pair must name nodes below ids.size(). Over `limit` nodes or
  // neighbour entries prints one "[algo]" line and gives the empty view.
  static WeightedGraph assemble(Big<std::uint64_t> ids, Big<WeightedPair> pairs, std::size_t limit);
  static WeightedGraph assemble_with(Big<std::uint64_t> ids, Big<WeightedPair> pairs, Big<std::uint64_t> self_weights,
                                     std::size_t limit);
  // The graph of the communities of `membership` (k of them), nodes 0..k-1.
  WeightedGraph quotient(std::span<const std::uint32_t> membership, std::size_t k) const;

  std::size_t node_count() const { return ids.size(); }
  std::size_t entry_count() const { return entries.size(); }
  std::span<const Neighbour> neighbours(std::uint32_t i) const {
    return {entries.data() + offsets[i], entries.data() + offsets[i + 1]};
  }
  std::optional<std::uint32_t> index_of(std::uint64_t id) const;
  std::uint64_t node_id(std::uint32_t i) const { return ids[i]; }
  std::uint64_t strength(std::uint32_t i) const { return strengths[i]; }
  std::uint64_t self_weight(std::uint32_t i) const { return self_weights[i]; }
};

enum class CommunityMethod : std::uint8_t { Leiden = 0, LabelPropagation = 1 };

// "leiden" or "label_propagation".
const char* method_name(CommunityMethod method);

struct CommunityConfig {
  std::uint64_t seed = 0;
  std::uint32_t resolution_num = 1000;
  std::uint32_t resolution_den = 1000;  // 0 counts as 1
  std::size_t pair_cap = 20000000;      // Leiden runs up to this many pairs
  std::uint32_t max_levels = 10;
  std::uint32_t max_rounds = 20;
};

struct Partition {
  std::vector<std::uint32_t> membership;  // canonical community numbers
  std::size_t count = 0;
  double modularity = 0.0;
  std::uint32_t iterations = 0;  // Leiden levels, or label-propagation rounds
  CommunityMethod method = CommunityMethod::Leiden;
};

// The published SplitMix64 generator.
struct SplitMix64 {
  std::uint64_t state = 0;

  std::uint64_t next();
  // Uniform below n (n >= 1), multiply-and-reject.
  std::uint64_t below(std::uint64_t n);
  // Fisher-Yates from the back; fewer than two values draw nothing.
  void shuffle(std::span<std::uint32_t> values);
};

// Renumbered by community size, largest first, ties by smallest member index.
std::pair<std::vector<std::uint32_t>, std::size_t> canonical(std::span<const std::uint32_t> labels);
// Renumbered in order of first occurrence.
std::pair<std::vector<std::uint32_t>, std::uint32_t> first_seen(std::span<const std::uint32_t> labels);

// Modularity with resolution num/den; NaN for a membership of the wrong
// length, 0.0 for a graph without weight.
double modularity(const WeightedGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t resolution_num,
                  std::uint32_t resolution_den);

Partition label_propagation(const WeightedGraph& graph, const CommunityConfig& config);
Partition leiden(const WeightedGraph& graph, const CommunityConfig& config);
// Leiden up to `pair_cap` pairs, label propagation above.
Partition communities(const WeightedGraph& graph, const CommunityConfig& config);

}  // namespace vesk_activation::algo::community
