/*
 * Holds the hash functors and the edge key that let node pairs and whole edges serve as keys in
 * unordered containers.
 */
#pragma once
// Shared by the anchoring and re-homing sources.
#include <cstddef>
#include <functional>

#include "vesk/core/ids.h"

namespace vesk_code_extractors::anchor::detail {

struct EdgeKey {
  vesk_core::NodeId from;
  vesk_core::NodeId to;
  vesk_core::EdgeCategoryId category;
  bool operator==(const EdgeKey&) const = default;
};

// Mixes in the same three fields that the defaulted equality compares, so equal keys hash alike; a
// field added to EdgeKey belongs in both. Each step depends on the hash so far, which makes
// swapped ends hash differently as a rule.
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(k.from.value);
    h ^= std::hash<std::uint64_t>{}(k.to.value) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint32_t>{}(k.category.value) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

struct PairHash {
  std::size_t operator()(const std::pair<vesk_core::NodeId, vesk_core::NodeId>& p) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(p.first.value);
    return h ^ (std::hash<std::uint64_t>{}(p.second.value) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};

}  // namespace vesk_code_extractors::anchor::detail
