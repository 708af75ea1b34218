#include "vesk/activation/adjacency.h"

#include <fmt/format.h>

#include <algorithm>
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

std::optional<std::uint32_t> Adjacency::index_of(NodeId id) const {
  auto it = index.find(id);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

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

// Counting sort of the kept triples into one side's offsets and entries.
void fill_side(std::size_t n, const std::vector<Kept>& kept, bool by_source, std::vector<std::uint32_t>& offsets,
               std::vector<AdjacencyEntry>& entries) {
  offsets.assign(n + 1, 0);
  for (const Kept& k : kept) ++offsets[(by_source ? k.from : k.to) + 1];
  for (std::size_t i = 1; i <= n; ++i) offsets[i] += offsets[i - 1];
  std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);
  entries.resize(kept.size());
  for (std::size_t ordinal = 0; ordinal < kept.size(); ++ordinal) {
    const Kept& k = kept[ordinal];
    const std::uint32_t key = by_source ? k.from : k.to;
    entries[cursor[key]++] = AdjacencyEntry{static_cast<std::uint32_t>(ordinal), by_source ? k.to : k.from, k.category};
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
    auto it = adj.index.find(id);
    if (it != adj.index.end()) return it->second;
    if (adj.ids.size() >= cap) return std::nullopt;
    const auto i = static_cast<std::uint32_t>(adj.ids.size());
    adj.index.emplace(id, i);
    adj.ids.push_back(id);
    return i;
  };

  {
    std::vector<NodeId> listed_ids = source.node_ids();
    adj.index.reserve(listed_ids.size());
    adj.ids.reserve(std::min(listed_ids.size(), cap));
    for (NodeId id : listed_ids) {
      if (!intern(id)) return Adjacency::over_limit("nodes", cap);
    }
  }
  const std::size_t listed = adj.ids.size();

  std::vector<Kept> kept;
  std::size_t seen = 0;
  {
    std::unique_ptr<EdgeCursor> cursor = source.edges();
    if (cursor) {
      while (const vesk_core::Edge* e = cursor->next()) {
        ++seen;
        if (!categories.contains(e->category)) continue;
        if (kept.size() >= cap) return Adjacency::over_limit("kept edges", cap);
        const auto from = intern(e->from);
        if (!from) return Adjacency::over_limit("nodes", cap);
        const auto to = intern(e->to);
        if (!to) return Adjacency::over_limit("nodes", cap);
        kept.push_back(Kept{*from, *to, e->category.value});
      }
    }
  }

  const std::size_t n = adj.ids.size();
  fill_side(n, kept, true, adj.out_offsets, adj.out_entries);
  fill_side(n, kept, false, adj.in_offsets, adj.in_entries);
  adj.edge_count = kept.size();

  if (debug) {
    vesk_core::diag::diag_line(fmt::format("[algo] adjacency nodes={} dangling={} kept={} of {} edges", listed,
                                           n - listed, adj.edge_count, seen));
  }
  return adj;
}

}  // namespace detail
}  // namespace vesk_activation
