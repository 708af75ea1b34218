#pragma once
// Walk directions, edge-category sets and the capped adjacency index that the
// graph algorithms build over any GraphSource.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"

namespace vesk_activation {

// The direction of a walk over an adjacency.
enum class Walk : std::uint8_t {
  Forward = 0,   // out-lists: from an edge's source to its target
  Backward = 1,  // in-lists: from an edge's target to its source
  Both = 2,      // both lists
};

// "Forward", "Backward" or "Both".
std::string_view walk_name(Walk walk);

// The edge categories a build follows.
struct CategorySet {
  std::vector<vesk_core::EdgeCategoryId> ids;  // ascending, no repeats; unused when `any`
  bool any = false;                            // every category

  // Exactly the given categories (sorted, deduplicated). An empty list matches nothing.
  static CategorySet of(std::span<const vesk_core::EdgeCategoryId> categories);
  static CategorySet of(std::initializer_list<vesk_core::EdgeCategoryId> categories) {
    return of(std::span<const vesk_core::EdgeCategoryId>(categories.begin(), categories.size()));
  }
  // Every category.
  static CategorySet all() { return CategorySet{{}, true}; }

  bool contains(vesk_core::EdgeCategoryId category) const;
};

// One entry of an out- or in-list.
struct AdjacencyEntry {
  std::uint32_t edge = 0;      // ordinal of the kept edge, in stream order of the kept edges
  std::uint32_t node = 0;      // neighbour index: target in an out-list, source in an in-list
  std::uint32_t category = 0;  // the edge's EdgeCategoryId value
  bool operator==(const AdjacencyEntry&) const = default;
};

// The cap every caller passes: the whole u32 index range.
inline constexpr std::size_t ADJACENCY_CAP = 4294967295u;

// A compact read-only index of a graph view: dense u32 node indexes and, per
// node, its kept outgoing and incoming edges in offset/entry (CSR) form.
struct Adjacency {
  std::vector<vesk_core::NodeId> ids;           // index i belongs to ids[i]
  std::vector<std::uint32_t> out_offsets{0};    // n + 1 values
  std::vector<AdjacencyEntry> out_entries;      // grouped by source index, kept order inside
  std::vector<std::uint32_t> in_offsets{0};     // n + 1 values
  std::vector<AdjacencyEntry> in_entries;       // grouped by target index, kept order inside
  std::unordered_map<vesk_core::NodeId, std::uint32_t> index;  // lookups only, never iterated
  std::size_t edge_count = 0;                   // kept edges

  // Indexes the source's node list first (repeats ignored), then the endpoints of
  // every kept edge in stream order (source before target). More than `cap`
  // nodes or kept edges prints one "[algo]" line and gives the empty adjacency.
  static Adjacency build_capped(const GraphSource& source, const CategorySet& categories, std::size_t cap);

  // Prints the over-limit line for `what` ("nodes" or "kept edges") and returns
  // the empty adjacency.
  static Adjacency over_limit(std::string_view what, std::size_t cap);

  std::optional<std::uint32_t> index_of(vesk_core::NodeId id) const;
  std::size_t node_count() const { return ids.size(); }
  // i must be below node_count().
  std::span<const AdjacencyEntry> outgoing(std::uint32_t i) const {
    return {out_entries.data() + out_offsets[i], out_entries.data() + out_offsets[i + 1]};
  }
  std::span<const AdjacencyEntry> incoming(std::uint32_t i) const {
    return {in_entries.data() + in_offsets[i], in_entries.data() + in_offsets[i + 1]};
  }
};

// Whether the "[algo]" diagnostic lines are on: VESK_ALGO_DEBUG is exactly "1".
// Read once per process.
bool algo_debug();

}  // namespace vesk_activation
