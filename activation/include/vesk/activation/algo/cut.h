#pragma once
// Minimum cuts of an undirected weighted graph: the global minimum cut
// (Stoer-Wagner) and the cheapest cut between given sources and sinks (a
// maximum flow by Dinic's algorithm). Weight sums saturate.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/activation/algo/community.h"

namespace vesk_activation::algo::cut {

// One phase: the nodes merged into its last node, and their cut weight.
struct PhaseCut {
  std::vector<std::uint32_t> members;  // ascending
  std::uint64_t weight = 0;
  bool operator==(const PhaseCut&) const = default;
};

struct MinCut {
  std::vector<bool> side;  // the best phase's members
  std::vector<PhaseCut> phases;
  std::uint64_t weight = 0;
};

struct StCut {
  std::vector<bool> source_side;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cut_pairs;  // smaller index first
  std::uint64_t flow = 0;
};

// None under two nodes. The earliest phase wins a tie.
std::optional<MinCut> stoer_wagner(const community::WeightedGraph& graph);

// None for empty sources or sinks, an index not below the node count, or a node on both sides.
std::optional<StCut> min_st_cut(const community::WeightedGraph& graph, std::span<const std::uint32_t> sources,
                                std::span<const std::uint32_t> sinks);

}  // namespace vesk_activation::algo::cut
