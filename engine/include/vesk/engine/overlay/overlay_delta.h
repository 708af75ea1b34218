#pragma once
// The overlay delta: what a repository's overlay file does to its graph, seen
// by building the same repositories without and with the overlay and
// comparing the two graphs' summary counts, orphans and gaps, with a keep /
// review / drop verdict. Writes no file.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::overlay {

using vesk_engine::gaps::DeclaredWrappers;
using vesk_engine::gaps::DeltaMap;
using vesk_engine::gaps::GraphCounts;
using vesk_graph::types::MergedGraph;

// The categories whose rows count as orphans in the overlay delta.
inline constexpr std::array<std::string_view, 3> ORPHAN_CATEGORIES = {"unpaired_endpoint", "unresolved_endpoint",
                                                                      "tag_only_queue"};

// "keep", "review" or "drop" for the change from `without` to `with`.
std::string_view verdict(const GraphCounts& without, const GraphCounts& with);

// JSON keys in field order.
struct OverlayDelta {
  std::uint64_t rules = 0;
  std::uint64_t edges_without = 0;
  std::uint64_t edges_with = 0;
  DeltaMap added_by_category;
  std::uint64_t orphans_without = 0;
  std::uint64_t orphans_with = 0;
  GraphCounts without;
  GraphCounts with;
  DeltaMap nodes_added_by_kind;
  std::string verdict;
  bool operator==(const OverlayDelta&) const = default;

  std::string to_json() const;
};

// Builds the repositories without and with their overlay and compares them.
std::expected<OverlayDelta, std::string> overlay_delta(std::span<const std::string> repo_paths, bool incremental);

// The orphan rows of a graph (unpaired endpoints, unresolved endpoints,
// tag-only queues), wrappers applied.
std::uint64_t orphan_count(const MergedGraph& graph, const DeclaredWrappers& wrappers);

}  // namespace vesk_engine::overlay
