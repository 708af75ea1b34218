/*
 * Builds a two-way, index-based adjacency from a graph's node list and edge stream. Node ids are
 * interned into dense 32-bit indexes through an open-addressing hash table, edges are filtered by
 * category and numbered in stream order, and a counting sort then lays out the outgoing and
 * incoming lists from the same kept triples. Listed nodes are interned before edge endpoints, so
 * endpoints the list lacks come after them. Exceeding the cap abandons the build and yields an
 * empty adjacency, not a partial one.
 */
#include "vesk/activation/adjacency.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "adjacency_build.h"
#include "vesk/core/diag.h"

namespace vesk_activation {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;

std::string_view walk_name(Walk walk) {
  switch (walk) {
    case Walk::Forward:
      return "Forward";
    case Walk::Backward:
      return "Backward";
    case Walk::Both:
      return "Both";
  }
  return "Forward";
}

// Sorting is what makes the binary search in contains valid, and it also lets CategoryTest read
// the last id as the largest. Repeats are dropped, so {5, 2, 5} becomes {2, 5}.
CategorySet CategorySet::of(std::span<const EdgeCategoryId> categories) {
  CategorySet set;
  set.ids.assign(categories.begin(), categories.end());
  std::sort(set.ids.begin(), set.ids.end());
  set.ids.erase(std::unique(set.ids.begin(), set.ids.end()), set.ids.end());
  return set;
}

bool CategorySet::contains(EdgeCategoryId category) const {
  return any || std::binary_search(ids.begin(), ids.end(), category);
}

Adjacency Adjacency::over_limit(std::string_view what, std::size_t cap) {
  vesk_core::diag::diag_line(
      fmt::format("[algo] adjacency: more than {} {} - u32 index limit, returning an empty index", cap, what));
  return Adjacency{};
}

std::optional<std::uint32_t> Adjacency::index_of(NodeId id) const { return index.find(id); }

// --- NodeIndex ---

template <class Allocator>
std::optional<std::uint32_t> BasicNodeIndex<Allocator>::find(NodeId id) const {
  // An unallocated table has no slots, and the mask below would wrap around, so the empty case
  // must leave first.
  if (size_ == 0) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(id.value);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // Slots hold the index plus one, so 0 means free and any id value, including 0, can serve as a
    // key. A free slot ends the probe because entries are not removed individually here.
    if (s.value == 0) return std::nullopt;
    if (s.key == id.value) return s.value - 1;
  }
}

template <class Allocator>
void BasicNodeIndex<Allocator>::assign(NodeId id, std::uint32_t value) {
  // Keeping at least half the slots free guarantees that every probe loop ends. With 16 slots,
  // eight entries fit and the ninth call doubles the table, since 2 * 9 > 16. The check runs
  // before the key is looked up, so overwriting an existing id can grow the table too.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(id.value);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.value == 0) ++size_;
    if (s.value == 0 || s.key == id.value) {
      s = Slot{id.value, value + 1};
      return;
    }
  }
}

template <class Allocator>
void BasicNodeIndex<Allocator>::reserve(std::size_t n) {
  // Capacity stays a power of two because probing wraps with a mask. Reserving 100 ids gives 256
  // slots, the first doubling of 16 that reaches 200; a table that is already large enough is left
  // alone.
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) rehash(capacity);
}

template <class Allocator>
void BasicNodeIndex<Allocator>::rehash(std::size_t capacity) {
  Slots old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  // Must follow every capacity change, since home positions depend on it: 16 slots give a shift of
  // 60, which leaves four bits of a 64-bit value.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  const std::size_t mask = capacity - 1;
  // Old keys are distinct, so each one only needs the next free slot and no key comparison; the
  // entry count does not change.
  for (const Slot& s : old) {
    if (s.value == 0) continue;
    std::size_t i = home(s.key);
    while (slots_[i].value != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

template <class Allocator>
void BasicNodeIndex<Allocator>::grow() {
  rehash(slots_.empty() ? 16 : 2 * slots_.size());
}

// The member bodies live in this source file, so a further allocator needs its own instantiation
// here to link.
template class BasicNodeIndex<vesk_core::BigAllocator<char>>;
template class BasicNodeIndex<std::allocator<char>>;

bool algo_debug() {
  static const bool on = vesk_core::diag::debug_switch("VESK_ALGO_DEBUG", vesk_core::diag::SwitchRule::ExactlyOne);
  return on;
}

Adjacency Adjacency::build_capped(const GraphSource& source, const CategorySet& categories, std::size_t cap) {
  return detail::build_capped_with(source, categories, cap, algo_debug());
}

namespace detail {
namespace {

struct Kept {
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t category;
};

// A kept edge's endpoints, read ahead of interning them.
struct Pending {
  NodeId from;
  NodeId to;
  std::uint32_t category;
};

// CategorySet::contains as a table lookup for the usual small category values.
class CategoryTest {
 public:
  // Uses a byte table when the largest id is below 65536: {2, 5} gives six bytes with 1 at
  // positions 2 and 5. Otherwise the table stays empty and calls fall back to the set's own
  // search, which also covers an empty set.
  explicit CategoryTest(const CategorySet& set) : set_(set) {
    if (set.any || set.ids.empty() || set.ids.back().value >= TABLE_LIMIT) return;
    table_.assign(set.ids.back().value + 1, 0);
    for (EdgeCategoryId c : set.ids) table_[c.value] = 1;
  }
  bool operator()(EdgeCategoryId c) const {
    if (set_.any) return true;
    if (!table_.empty()) return c.value < table_.size() && table_[c.value] != 0;
    return set_.contains(c);
  }

 private:
  static constexpr std::uint32_t TABLE_LIMIT = 1u << 16;
  // Held by reference, so the set must outlive this object.
  const CategorySet& set_;
  std::vector<std::uint8_t> table_;
};

// Counting sort of the kept triples into both sides' offsets and entries; each
// list keeps the kept order.
void fill_sides(std::size_t n, const vesk_core::BigVector<Kept>& kept, Adjacency& adj) {
  // Counts go one place past their node so that the running sum turns them into start offsets.
  // Out-degrees 2, 0, 1 are stored as 0, 2, 0, 1 and become 0, 2, 2, 3; node i's list then spans
  // offsets i to i + 1.
  adj.out_offsets.assign(n + 1, 0);
  adj.in_offsets.assign(n + 1, 0);
  for (const Kept& k : kept) {
    ++adj.out_offsets[k.from + 1];
    ++adj.in_offsets[k.to + 1];
  }
  for (std::size_t i = 1; i <= n; ++i) {
    adj.out_offsets[i] += adj.out_offsets[i - 1];
    adj.in_offsets[i] += adj.in_offsets[i - 1];
  }
  // The cursors advance as entries are placed, so they are copies; the offsets themselves must
  // stay at the list starts.
  vesk_core::BigVector<std::uint32_t> out_cursor(adj.out_offsets.begin(), adj.out_offsets.end() - 1);
  vesk_core::BigVector<std::uint32_t> in_cursor(adj.in_offsets.begin(), adj.in_offsets.end() - 1);
  adj.out_entries.resize(kept.size());
  adj.in_entries.resize(kept.size());
  for (std::size_t ordinal = 0; ordinal < kept.size(); ++ordinal) {
    const Kept& k = kept[ordinal];
    const auto edge = static_cast<std::uint32_t>(ordinal);
    // Both sides carry the same ordinal, which identifies one edge from either end. A self-loop
    // therefore appears once in each of its node's two lists.
    adj.out_entries[out_cursor[k.from]++] = AdjacencyEntry{edge, k.to, k.category};
    adj.in_entries[in_cursor[k.to]++] = AdjacencyEntry{edge, k.from, k.category};
  }
}

}  // namespace

Adjacency build_capped_with(const GraphSource& source, const CategorySet& categories, std::size_t cap,
                            bool debug) {
  // Indexes, ordinals and offsets are 32-bit: a larger cap cannot be honoured.
  cap = std::min(cap, ADJACENCY_CAP);
  Adjacency adj;
  // Gives `id` an index, or nullopt when that would exceed the cap.
  auto intern = [&](NodeId id) -> std::optional<std::uint32_t> {
    // At the cap, ids already known still resolve; only a new id fails.
    if (adj.ids.size() >= cap) return adj.index.find(id);
    const auto [i, added] = adj.index.find_or_add(id, static_cast<std::uint32_t>(adj.ids.size()));
    if (added) adj.ids.push_back(id);
    return i;
  };

  {
    const NodeList listed_ids = source.node_ids();
    adj.index.reserve(std::min(listed_ids.size(), cap));
    adj.ids.reserve(std::min(listed_ids.size(), cap));
    for (NodeId id : listed_ids) {
      if (!intern(id)) return Adjacency::over_limit("nodes", cap);
    }
  }
  const std::size_t listed = adj.ids.size();

  // Edges are taken in small batches so the index slots of a batch's endpoints
  // are fetched from memory together; they are still interned one edge at a
  // time in stream order, source before target.
  constexpr std::size_t BATCH = 16;
  const CategoryTest follows(categories);
  vesk_core::BigVector<Kept> kept;
  std::size_t seen = 0;
  if (std::unique_ptr<EdgeCursor> cursor = source.edges()) {
    Pending batch[BATCH];
    bool more = true;
    while (more) {
      std::size_t m = 0;
      while (m < BATCH) {
        const vesk_core::Edge* e = cursor->next();
        if (!e) {
          more = false;
          break;
        }
        ++seen;
        // Rejected edges take no batch place and their endpoints are not interned, so they add no
        // nodes.
        if (!follows(e->category)) continue;
        adj.index.prefetch(e->from);
        adj.index.prefetch(e->to);
        batch[m++] = Pending{e->from, e->to, e->category.value};
      }
      // Also runs for the final short batch, because the end of the stream only stops the outer
      // loop afterwards.
      for (std::size_t k = 0; k < m; ++k) {
        if (kept.size() >= cap) return Adjacency::over_limit("kept edges", cap);
        const auto from = intern(batch[k].from);
        if (!from) return Adjacency::over_limit("nodes", cap);
        const auto to = intern(batch[k].to);
        if (!to) return Adjacency::over_limit("nodes", cap);
        kept.push_back(Kept{*from, *to, batch[k].category});
      }
    }
  }

  const std::size_t n = adj.ids.size();
  fill_sides(n, kept, adj);
  adj.edge_count = kept.size();

  if (debug) {
    vesk_core::diag::diag_line(fmt::format("[algo] adjacency nodes={} dangling={} kept={} of {} edges", listed,
                                           n - listed, adj.edge_count, seen));
  }
  return adj;
}

}  // namespace detail
}  // namespace vesk_activation
