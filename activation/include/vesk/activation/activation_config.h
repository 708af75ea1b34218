#pragma once
// The settings of one personalised-PageRank activation.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "vesk/activation/adjacency.h"
#include "vesk/core/ids.h"

namespace vesk_activation {

struct ActivationConfig {
  // Category weights. Empty: every edge weighs 1.0. Otherwise an absent category
  // weighs 1.0 and a present one its value; a weight <= 0 drops the edge.
  std::unordered_map<vesk_core::EdgeCategoryId, double> weights;
  double damping = 0.5;  // chance of following an edge; clamped into [0.01, 0.99] when used
  std::size_t top_k = 50;  // most pairs kept; 0 none, SIZE_MAX all
  std::size_t max_iterations = 100;
  double tolerance = 1e-6;  // stop once one iteration's L1 change falls below it
  Walk walk = Walk::Forward;
  std::uint8_t degree_specificity = 0;  // 0 off, 2 logarithmic boost, other values division
};

}  // namespace vesk_activation
