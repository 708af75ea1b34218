#pragma once
// Small builders the benchmarks share for their synthetic graphs.
#include <cstddef>

#include "vesk/core/vocabulary.h"

namespace vesk_bench {

// Spread-out node ids: the i-th node of a repository (up to a million nodes
// each), so ids hash like real ones.
inline vesk_core::NodeId id_of(std::size_t repo, std::size_t i) {
  return vesk_core::NodeId{0x9E3779B97F4A7C15ull * (repo * 1'000'000 + i + 1)};
}
inline vesk_core::NodeId id_of(std::size_t i) { return id_of(0, i); }

inline vesk_core::Edge edge(vesk_core::NodeId from, vesk_core::NodeId to, vesk_core::EdgeCategoryId cat) {
  vesk_core::Edge e;
  e.from = from;
  e.to = to;
  e.category = cat;
  return e;
}

}  // namespace vesk_bench
