/*
 * Builds undirected weighted graphs and splits them into communities. Pair lists, a graph source
 * and the collapsing of an existing partition all end in one assembly step, which merges parallel
 * pairs and derives neighbour lists, strengths and the total. Label propagation then works on that
 * form, and its labels are renumbered and scored by modularity; graphs with few enough pairs go to
 * leiden instead. Weights are integers that saturate on overflow, and random choices come from a
 * seeded generator, so equal input and configuration give equal partitions.
 */
#include "vesk/activation/algo/community.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "saturate.h"
#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"

namespace vesk_activation::algo::community {

namespace {

using u128 = unsigned __int128;

WeightedGraph over_limit(std::size_t limit, const char* what) {
  vesk_core::diag::diag_line(
      fmt::format("[algo] community view: more than {} {} - u32 index limit, returning an empty view", limit, what));
  return WeightedGraph{};
}

}  // namespace

// The stable sort keeps repeated categories in listing order, so the first row wins. Zero weights
// are removed only after that: (3, 0) followed by (3, 5) leaves no row for category 3, because the
// zero row wins and is then dropped.
WeightTable weight_table(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  WeightTable rows(pairs.begin(), pairs.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             rows.end());
  std::erase_if(rows, [](const auto& r) { return r.second == 0; });
  return rows;
}

const char* method_name(CommunityMethod method) {
  return method == CommunityMethod::Leiden ? "leiden" : "label_propagation";
}

// --- WeightedGraph ---

WeightedGraph WeightedGraph::assemble(Big<std::uint64_t> ids, Big<WeightedPair> pairs, std::size_t limit) {
  if (ids.size() > limit) return over_limit(limit, "nodes");
  Big<std::uint64_t> self(ids.size(), 0);
  return assemble_with(std::move(ids), std::move(pairs), std::move(self), limit);
}

// Expects each pair with a <= b and both below the node count; callers order the ends with min and
// max. Without that, (0, 1) and (1, 0) would not merge. The ids must ascend for index_of to work.
WeightedGraph WeightedGraph::assemble_with(Big<std::uint64_t> ids, Big<WeightedPair> pairs,
                                           Big<std::uint64_t> self_weights, std::size_t limit) {
  const std::size_t n = ids.size();
  if (n > limit) return over_limit(limit, "nodes");
  self_weights.resize(n, 0);
  // Besides bringing equal pairs together, this order makes every neighbour list ascend by node: a
  // node's smaller neighbours are placed first, then its larger ones.
  std::sort(pairs.begin(), pairs.end(),
            [](const WeightedPair& x, const WeightedPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  // Merge runs of one (a, b) in place.
  std::size_t merged = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (merged > 0 && pairs[merged - 1].a == pairs[i].a && pairs[merged - 1].b == pairs[i].b) {
      pairs[merged - 1].weight = sat_add(pairs[merged - 1].weight, pairs[i].weight);
    } else {
      pairs[merged++] = pairs[i];
    }
  }
  pairs.resize(merged);

  WeightedGraph g;
  g.offsets.assign(n + 1, 0);
  std::size_t entry_count = 0;
  for (const WeightedPair& p : pairs) {
    if (p.a == p.b) {
      // A loop touches its node with both ends, so it counts twice: weight 3 on (2, 2) adds 6 to
      // node 2. This matches ordinary edges, which add their weight to two strengths.
      self_weights[p.a] = sat_add(self_weights[p.a], sat_double(p.weight));
      continue;
    }
    entry_count += 2;
    // Each pair between different nodes takes two entries, so the limit applies to entries and not
    // to pairs. It is checked before the offsets are summed, which keeps them within 32 bits.
    if (entry_count > limit) return over_limit(limit, "neighbour entries");
    ++g.offsets[p.a + 1];
    ++g.offsets[p.b + 1];
  }
  for (std::size_t i = 1; i <= n; ++i) g.offsets[i] += g.offsets[i - 1];
  g.entries.resize(entry_count);
  Big<std::uint32_t> cursor(g.offsets.begin(), g.offsets.end() - 1);
  for (const WeightedPair& p : pairs) {
    if (p.a == p.b) continue;
    g.entries[cursor[p.a]++] = Neighbour{p.b, p.weight};
    g.entries[cursor[p.b]++] = Neighbour{p.a, p.weight};
  }
  // A strength is the node's self weight plus its neighbour weights. The total sums the strengths,
  // so without saturation every edge weight is in it twice, which is the scale modularity divides
  // by.
  g.strengths.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t s = self_weights[i];
    for (const Neighbour& e : g.neighbours(static_cast<std::uint32_t>(i))) s = sat_add(s, e.weight);
    g.strengths[i] = s;
    g.total = sat_add(g.total, s);
  }
  g.ids = std::move(ids);
  g.self_weights = std::move(self_weights);
  return g;
}

WeightedGraph WeightedGraph::from_pairs(std::size_t n, std::span<const WeightedPair> pairs) {
  if (n > COMMUNITY_LIMIT) return over_limit(COMMUNITY_LIMIT, "nodes");
  Big<WeightedPair> kept;
  kept.reserve(pairs.size());
  for (const WeightedPair& p : pairs) {
    // Zero weights and endpoints outside 0..n-1 are dropped silently rather than failing the
    // build.
    if (p.weight == 0 || p.a >= n || p.b >= n) continue;
    kept.push_back({std::min(p.a, p.b), std::max(p.a, p.b), p.weight});
  }
  Big<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  return assemble(std::move(ids), std::move(kept), COMMUNITY_LIMIT);
}

// Numbers nodes by ascending id instead of adjacency order, so the order in which the source lists
// nodes does not affect the indexes. If the adjacency build hits its cap, the empty result carries
// through to an empty graph.
WeightedGraph WeightedGraph::from_source(const GraphSource& source, const WeightTable& table) {
  std::vector<vesk_core::EdgeCategoryId> categories;
  categories.reserve(table.size());
  for (const auto& row : table) categories.push_back(vesk_core::EdgeCategoryId{row.first});
  const Adjacency adj = Adjacency::build_capped(source, CategorySet::of(categories), ADJACENCY_CAP);
  const std::size_t n = adj.node_count();

  // Weighted node r is the adjacency node of the r-th smallest id.
  Big<std::uint32_t> by_id(n);
  for (std::size_t i = 0; i < n; ++i) by_id[i] = static_cast<std::uint32_t>(i);
  std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t x, std::uint32_t y) { return adj.ids[x] < adj.ids[y]; });
  Big<std::uint32_t> position(n);
  Big<std::uint64_t> ids(n);
  // Inverts the sort: adjacency ids 30, 10, 20 give by_id 1, 2, 0 and position 2, 0, 1, so the
  // node with id 30 moves from index 0 to index 2.
  for (std::size_t r = 0; r < n; ++r) {
    position[by_id[r]] = static_cast<std::uint32_t>(r);
    ids[r] = adj.ids[by_id[r]].value;
  }

  Big<WeightedPair> pairs;
  pairs.reserve(adj.edge_count);
  for (std::uint32_t a = 0; a < n; ++a) {
    // Only outgoing lists are read, so each kept edge is taken once; adding the incoming side
    // would double every weight. Opposite directed edges become the same pair and merge during
    // assembly.
    for (const AdjacencyEntry& e : adj.outgoing(a)) {
      // This search relies on the table being sorted by category with no repeats, as weight_table
      // returns it.
      const auto row = std::lower_bound(table.begin(), table.end(), e.category,
                                        [](const auto& r, std::uint32_t c) { return r.first < c; });
      if (row == table.end() || row->first != e.category) continue;
      const std::uint32_t pa = position[a];
      const std::uint32_t pt = position[e.node];
      pairs.push_back({std::min(pa, pt), std::max(pa, pt), row->second});
    }
  }
  return assemble(std::move(ids), std::move(pairs), COMMUNITY_LIMIT);
}

// Collapses each group into one node. Nodes whose group is absent or not below k are left out
// together with their edges. When every node is mapped, the total weight is preserved, barring
// saturation.
WeightedGraph WeightedGraph::quotient(std::span<const std::uint32_t> membership, std::size_t k) const {
  if (k > COMMUNITY_LIMIT) return over_limit(COMMUNITY_LIMIT, "nodes");
  Big<std::uint64_t> self(k, 0);
  Big<WeightedPair> pairs;
  const std::size_t n = node_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i >= membership.size() || membership[i] >= k) continue;
    const std::uint32_t c = membership[i];
    self[c] = sat_add(self[c], self_weights[i]);
    for (const Neighbour& e : neighbours(i)) {
      // Each edge is stored at both ends and is handled from its lower end only.
      if (e.node < i || e.node >= membership.size() || membership[e.node] >= k) continue;
      const std::uint32_t d = membership[e.node];
      if (d == c) {
        // An edge inside a group becomes self weight at double value, as a loop does in assembly:
        // joining two nodes linked with weight 4 gives their group 8 more.
        self[c] = sat_add(self[c], sat_double(e.weight));
      } else {
        pairs.push_back({std::min(c, d), std::max(c, d), e.weight});
      }
    }
  }
  Big<std::uint64_t> ids(k);
  for (std::size_t i = 0; i < k; ++i) ids[i] = i;
  return assemble_with(std::move(ids), std::move(pairs), std::move(self), COMMUNITY_LIMIT);
}

std::optional<std::uint32_t> WeightedGraph::index_of(std::uint64_t id) const {
  const auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) return std::nullopt;
  return static_cast<std::uint32_t>(it - ids.begin());
}

// --- SplitMix64 ---

std::uint64_t SplitMix64::next() {
  // The state only steps by a fixed odd constant, wrapping modulo 2^64; the mixing below works on
  // a copy. The sequence thus depends on the starting state alone.
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Takes the high half of a 128-bit product, which lies in 0..n-1. Low halves below 2^64 mod n are
// redrawn to remove bias; for n = 3 that remainder is 1, so only a low half of 0 is rejected. The
// costly remainder is computed only when the low half is below n. An n of 0 returns 0, and a call
// may consume several draws.
std::uint64_t SplitMix64::below(std::uint64_t n) {
  u128 m = static_cast<u128>(next()) * n;
  if (static_cast<std::uint64_t>(m) < n) {
    const std::uint64_t t = (0 - n) % n;
    while (static_cast<std::uint64_t>(m) < t) m = static_cast<u128>(next()) * n;
  }
  return static_cast<std::uint64_t>(m >> 64);
}

void SplitMix64::shuffle(std::span<std::uint32_t> values) {
  if (values.size() < 2) return;
  // Swaps from the end down. The drawn position may equal i - 1, so a value can stay in place,
  // which a uniform permutation needs.
  for (std::size_t i = values.size(); i >= 2; --i) {
    const std::size_t j = below(i);
    std::swap(values[i - 1], values[j]);
  }
}

// --- renumbering and modularity ---

std::pair<std::vector<std::uint32_t>, std::size_t> canonical(std::span<const std::uint32_t> labels) {
  const std::size_t n = labels.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = {labels[i], static_cast<std::uint32_t>(i)};
  std::sort(sorted.begin(), sorted.end());
  struct Group {
    std::size_t begin, size;
    std::uint32_t smallest;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && sorted[j].first == sorted[i].first) ++j;
    groups.push_back({i, j - i, sorted[i].second});
    i = j;
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.size != b.size ? a.size > b.size : a.smallest < b.smallest;
  });
  std::vector<std::uint32_t> membership(n);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < groups[g].size; ++k)
      membership[sorted[groups[g].begin + k].second] = static_cast<std::uint32_t>(g);
  }
  return {std::move(membership), groups.size()};
}

// Numbers labels in order of first appearance: 7, 4, 7, 9 becomes 0, 1, 0, 2 with a count of 3.
// Both branches give the same numbering and differ only in memory and time.
std::pair<std::vector<std::uint32_t>, std::uint32_t> first_seen(std::span<const std::uint32_t> labels) {
  std::vector<std::uint32_t> out(labels.size());
  if (labels.empty()) return {std::move(out), 0};
  const std::uint32_t top = *std::max_element(labels.begin(), labels.end());
  std::uint32_t count = 0;
  // The allowance grows with the input: ten labels accept a largest label of up to 1044 before the
  // sorting branch takes over.
  if (top <= 2 * labels.size() + 1024) {
    // Labels are node indexes in every caller: a lookup array over them.
    std::vector<std::uint32_t> number(static_cast<std::size_t>(top) + 1, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::uint32_t& slot = number[labels[i]];
      if (slot == std::numeric_limits<std::uint32_t>::max()) slot = count++;
      out[i] = slot;
    }
    return {std::move(out), count};
  }
  // Sparse large labels: an array up to the largest would cost up to 16 GiB.
  // Sorting (label, position) finds each label's first position instead.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) sorted[i] = {labels[i], static_cast<std::uint32_t>(i)};
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> firsts;  // (first position, label)
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].first != sorted[i - 1].first) firsts.emplace_back(sorted[i].second, sorted[i].first);
  }
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> number;  // (label, number), by label
  for (const auto& [position, label] : firsts) number.emplace_back(label, count++);
  std::sort(number.begin(), number.end());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Pairing the label with 0 makes the search land on that label's row, since no number is
    // smaller than 0. The row exists because every label was collected above.
    out[i] = std::lower_bound(number.begin(), number.end(), std::pair{labels[i], 0u})->second;
  }
  return {std::move(out), count};
}

double modularity(const WeightedGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t resolution_num,
                  std::uint32_t resolution_den) {
  const std::size_t n = graph.node_count();
  // A membership of the wrong length yields NaN, which callers can tell apart from the 0.0 of a
  // graph without weight.
  if (membership.size() != n) return std::bit_cast<double>(0x7FF8000000000000ull);
  if (graph.total == 0) return 0.0;
  // Inner edges are met from both ends and self weights are already doubled, so this sum is on the
  // same scale as the total. For two nodes joined by weight 1 at resolution 1, one shared group
  // gives 2/2 - 4/4 = 0, and separate groups give 0 - 2/4 = -0.5.
  u128 inside = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    inside += graph.self_weights[i];
    for (const Neighbour& e : graph.neighbours(i)) {
      if (membership[e.node] == membership[i]) inside += e.weight;
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> groups(n);
  for (std::size_t i = 0; i < n; ++i) groups[i] = {membership[i], graph.strengths[i]};
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  constexpr u128 MAX128 = ~static_cast<u128>(0);
  u128 squares = 0;
  for (std::size_t i = 0; i < n;) {
    u128 k = 0;
    std::size_t j = i;
    for (; j < n && groups[j].first == groups[i].first; ++j) k += groups[j].second;
    // Squaring a sum of 2^64 or more would overflow 128 bits, so it is clamped to the maximum, as
    // is the running sum below.
    const u128 sq = (k >> 64) != 0 ? MAX128 : k * k;
    squares = (MAX128 - squares < sq) ? MAX128 : squares + sq;
    i = j;
  }
  const double t = static_cast<double>(graph.total);
  // A zero denominator is treated as 1.
  const double gamma =
      static_cast<double>(resolution_num) / static_cast<double>(std::max<std::uint32_t>(resolution_den, 1));
  const double e = static_cast<double>(inside);
  const double s = static_cast<double>(squares);
  return e / t - gamma * (s / (t * t));
}

// --- label propagation ---

Partition label_propagation(const WeightedGraph& graph, const CommunityConfig& config) {
  const std::size_t n = graph.node_count();
  Big<std::uint32_t> label(n);
  for (std::size_t i = 0; i < n; ++i) label[i] = static_cast<std::uint32_t>(i);
  Big<std::uint64_t> acc(n, 0);
  std::vector<std::uint32_t> touched;
  std::vector<std::uint32_t> tied;
  Big<std::uint32_t> order(n);
  SplitMix64 rng{config.seed};
  std::uint32_t rounds = 0;
  while (rounds != config.max_rounds) {
    // Restarting from the identity order makes each round's permutation depend on the generator
    // state alone, not on the previous round's order.
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    rng.shuffle(order);
    ++rounds;
    bool changed = false;
    for (const std::uint32_t v : order) {
      for (const Neighbour& e : graph.neighbours(v)) {
        const std::uint32_t l = label[e.node];
        // A zero tally doubles as the mark for a label not met yet, so positive weights list each
        // label once.
        if (acc[l] == 0) touched.push_back(l);
        acc[l] = sat_add(acc[l], e.weight);
      }
      if (touched.empty()) continue;
      std::uint64_t best = 0;
      for (std::uint32_t l : touched) best = std::max(best, acc[l]);
      // A node whose current label ties for the best keeps it, which avoids endless swapping
      // between equal choices. Self weight takes no part in the vote.
      if (best != 0 && acc[label[v]] != best) {
        tied.clear();
        for (std::uint32_t l : touched) {
          if (acc[l] == best) tied.push_back(l);
        }
        std::uint32_t pick = tied.front();
        if (tied.size() > 1) {
          // Sorting makes the draw depend on the set of tied labels, not on the order the
          // neighbours brought them in. A single best label consumes no random number.
          std::sort(tied.begin(), tied.end());
          pick = tied[rng.below(tied.size())];
        }
        label[v] = pick;
        changed = true;
      }
      // Only the tallies used are reset, so a visit costs the node's degree and not the node
      // count. Leftovers would corrupt the next node's vote.
      for (std::uint32_t l : touched) acc[l] = 0;
      touched.clear();
    }
    if (!changed) break;
  }
  Partition p;
  auto [membership, count] = canonical(label);
  p.modularity = modularity(graph, membership, config.resolution_num, config.resolution_den);
  p.membership = std::move(membership);
  p.count = count;
  // Includes the last round that found nothing to change.
  p.iterations = rounds;
  p.method = CommunityMethod::LabelPropagation;
  return p;
}

Partition communities(const WeightedGraph& graph, const CommunityConfig& config) {
  // Every neighbouring pair fills two entries, so half the entries is the pair count. The cap is
  // inclusive: with pair_cap 100, a graph of 100 pairs goes to leiden and one of 101 to label
  // propagation.
  const std::size_t pairs = graph.entry_count() / 2;
  return config.pair_cap < pairs ? label_propagation(graph, config) : leiden(graph, config);
}

}  // namespace vesk_activation::algo::community
