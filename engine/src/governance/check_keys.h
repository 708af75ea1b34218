/*
 * Turns a code edge and its optional evidence into a comparable, hashable value, so a hash set can
 * keep the first of several matching edges and reject the rest.
 */
#pragma once
// The key under which parallel code edges count once: both ends, the category
// and where the edge's evidence points.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"

namespace vesk_engine::check {

struct RowKey {
  vesk_core::NodeId from;
  vesk_core::EdgeCategoryId category;
  vesk_core::NodeId to;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  bool operator==(const RowKey&) const = default;

  // Missing evidence and evidence with neither file nor line both leave the two fields empty, so
  // such edges with equal ends and category share one key.
  static RowKey of(const vesk_core::Edge& e, const std::optional<vesk_code_domain::evidence::Evidence>& evidence) {
    return RowKey{e.from, e.category, e.to, evidence ? evidence->file : std::nullopt,
                  evidence ? evidence->line : std::nullopt};
  }
};

struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const noexcept {
    std::size_t h = std::hash<vesk_core::NodeId>{}(k.from) * 0x9E3779B97F4A7C15ull;
    h ^= std::hash<vesk_core::NodeId>{}(k.to) + (h << 6) + (h >> 2);
    h ^= k.category.value + (h << 6) + (h >> 2);
    // Equal keys have the same fields present, so skipping an absent one keeps their hashes equal.
    if (k.file) h ^= std::hash<std::string>{}(*k.file) + (h << 6) + (h >> 2);
    if (k.line) h ^= *k.line + 0x51ED27u + (h << 6) + (h >> 2);
    return h;
  }
};

}  // namespace vesk_engine::check
