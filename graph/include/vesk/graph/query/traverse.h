#pragma once
// Records of the merged graph's traversal queries (the queries themselves are
// members of vesk_graph::types::MergedGraph).
#include <cstddef>
#include <optional>
#include <string_view>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/plans.h"
#include "vesk/activation/reach.h"
#include "vesk/core/ids.h"

namespace vesk_graph::types {

// The direction of a walk or of a neighbour relation. It is the algorithms'
// walk direction itself (Forward 0, Backward 1, Both 2; text forms "Forward",
// "Backward", "Both" through vesk_activation::walk_name).
using Reach = vesk_activation::Walk;

// One breadth-first record: node, depth (>= 1), parent, category of the edge.
using Reached = vesk_activation::algo::reach::Reached;

// One edge touching the asked node: the other end, the edge's category, and
// Forward when the edge leaves the node, Backward when it enters it.
struct NeighbourRow {
  vesk_core::NodeId node;
  vesk_core::EdgeCategoryId category;
  Reach reach = Reach::Forward;
  bool operator==(const NeighbourRow&) const = default;
};

// One step of a path: the node and the category of the edge that entered it
// (none for the first step).
struct PathStep {
  vesk_core::NodeId node;
  std::optional<vesk_core::EdgeCategoryId> category;
  bool operator==(const PathStep&) const = default;
};

class MergedGraph;

// A filter of the blast-radius ranking (the answer layer's live filter, for one).
using BlastFilter = vesk_activation::plan::FilterPredicate<MergedGraph>;

// One node in a blast radius.
struct BlastHit {
  vesk_core::NodeId node;
  std::size_t depth = 0;              // hops from the nearest seed
  double score = 0.0;                 // activation score
  vesk_core::EdgeCategoryId reason;   // category of the edge that first put it in radius
  vesk_core::NodeId seed;             // the seed whose wave reached it first
  Reach direction = Reach::Forward;   // the walk that reached it: Forward or Backward, never Both
  bool operator==(const BlastHit&) const = default;
};

}  // namespace vesk_graph::types
