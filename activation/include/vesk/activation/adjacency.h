#pragma once
// Walk directions, edge-category sets and the capped adjacency index that the
// graph algorithms build over any GraphSource.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/activation/graph_source.h"
#include "vesk/core/big_alloc.h"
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

// NodeId -> dense index, open addressing with linear probing. NodeIds are
// hash values already, so one multiply spreads them; lookups only, never iterated.
// The table's memory comes from Allocator: NodeIndex takes the big-array
// allocation (vesk/core/big_alloc.h: a table over a whole graph gets pages of
// its own), HeapNodeIndex the ordinary heap, for a pass late in a build whose
// heap already holds the build's freed buffers (a table of its own pages
// would be faulted in and cleared afresh on every run).
template <class Allocator>
class BasicNodeIndex {
 public:
  std::size_t size() const { return size_; }
  std::optional<std::uint32_t> find(vesk_core::NodeId id) const;
  // Room for n entries without growing.
  void reserve(std::size_t n);
  // The index stored for id, or `next` stored for it now; .second tells which.
  // Inline: the adjacency build calls it twice per edge.
  std::pair<std::uint32_t, bool> find_or_add(vesk_core::NodeId id, std::uint32_t next) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(id.value);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.value == 0) {
        s = Slot{id.value, next + 1};
        ++size_;
        return {next, true};
      }
      if (s.key == id.value) return {s.value - 1, false};
    }
  }
  // Stores `value` for id, replacing what was stored for it.
  void assign(vesk_core::NodeId id, std::uint32_t value);
  // Starts loading id's home slot into the cache ahead of a lookup.
  void prefetch(vesk_core::NodeId id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(id.value)]);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = 0;  // index + 1; 0 marks an empty slot
  };
  // Fibonacci hashing: the top bits of the product are well mixed even for
  // small sequential keys.
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow();  // doubles the table
  void rehash(std::size_t capacity);

  using Slots = std::vector<Slot, typename std::allocator_traits<Allocator>::template rebind_alloc<Slot>>;
  Slots slots_;           // power-of-two length, at most half full
  std::size_t size_ = 0;
  unsigned shift_ = 64;  // 64 - log2(slots_.size())
};

// Both are compiled once, in the library.
extern template class BasicNodeIndex<vesk_core::BigAllocator<char>>;
extern template class BasicNodeIndex<std::allocator<char>>;
using NodeIndex = BasicNodeIndex<vesk_core::BigAllocator<char>>;
using HeapNodeIndex = BasicNodeIndex<std::allocator<char>>;

// The cap every caller passes: the whole u32 index range.
inline constexpr std::size_t ADJACENCY_CAP = 4294967295u;

// A compact read-only index of a graph view: dense u32 node indexes and, per
// node, its kept outgoing and incoming edges in offset/entry (CSR) form.
struct Adjacency {
  // Big-array allocations (vesk/core/big_alloc.h): an adjacency over a whole
  // graph is built afresh for most calls.
  vesk_core::BigVector<vesk_core::NodeId> ids;           // index i belongs to ids[i]
  vesk_core::BigVector<std::uint32_t> out_offsets{0};    // n + 1 values
  vesk_core::BigVector<AdjacencyEntry> out_entries;      // grouped by source index, kept order inside
  vesk_core::BigVector<std::uint32_t> in_offsets{0};     // n + 1 values
  vesk_core::BigVector<AdjacencyEntry> in_entries;       // grouped by target index, kept order inside
  NodeIndex index;                              // id -> index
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
