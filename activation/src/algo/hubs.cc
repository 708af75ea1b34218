/*
 * Measures how central each node of an adjacency is, once by counting edges and once by iterating
 * scores. The degree pass walks nodes in ascending order and writes one row per node and counted
 * category, sorted by node and then category. The per-node lookup is a binary search that depends
 * on that order, so the rows must not be reordered afterwards. The score pass ignores categories
 * and lets hub and authority values feed each other for a fixed number of rounds.
 */
#include "vesk/activation/algo/hubs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vesk/core/diag.h"

namespace vesk_activation::algo::hubs {

// The rows of one node are adjacent, so two binary searches bound them, the second starting where
// the first ended. A node without counted edges has no rows and yields an empty list.
std::vector<CategoryCount> DegreeTable::of(std::uint32_t node) const {
  const auto first =
      std::lower_bound(rows.begin(), rows.end(), node, [](const DegreeRow& r, std::uint32_t v) { return r.node < v; });
  const auto last =
      std::upper_bound(first, rows.end(), node, [](std::uint32_t v, const DegreeRow& r) { return v < r.node; });
  std::vector<CategoryCount> out;
  for (auto it = first; it != last; ++it)
    out.push_back({vesk_core::EdgeCategoryId{it->category}, it->in_count, it->out_count});
  return out;
}

DegreeTable degree_table(const Adjacency& adjacency, const CategorySet& categories) {
  const std::size_t n = adjacency.node_count();
  // Sorted distinct categories that both occur and are wanted. A category's position here is its
  // counter slot: edges of categories 7, 2, 7 give {2, 7}, so 7 counts in slot 1.
  std::vector<std::uint32_t> counted;
  for (const AdjacencyEntry& e : adjacency.out_entries) {
    if (!categories.contains(vesk_core::EdgeCategoryId{e.category})) continue;
    const auto at = std::lower_bound(counted.begin(), counted.end(), e.category);
    if (at == counted.end() || *at != e.category) counted.insert(at, e.category);
  }
  DegreeTable table;
  table.out_degree.assign(n, 0);
  table.in_degree.assign(n, 0);
  std::vector<std::uint32_t> out_counter(counted.size(), 0);
  std::vector<std::uint32_t> in_counter(counted.size(), 0);
  std::vector<std::uint32_t> touched;
  auto count = [&](const AdjacencyEntry& e, std::vector<std::uint32_t>& counter, std::uint32_t& degree) {
    const auto at = std::lower_bound(counted.begin(), counted.end(), e.category);
    if (at == counted.end() || *at != e.category) return;
    const auto k = static_cast<std::size_t>(at - counted.begin());
    // Must run before the increment: a slot is listed only while both its counters are zero, so a
    // category seen in both directions still gives a single row.
    if (out_counter[k] == 0 && in_counter[k] == 0) touched.push_back(static_cast<std::uint32_t>(k));
    ++counter[k];
    ++degree;
  };
  for (std::uint32_t v = 0; v < n; ++v) {
    for (const AdjacencyEntry& e : adjacency.outgoing(v)) count(e, out_counter, table.out_degree[v]);
    for (const AdjacencyEntry& e : adjacency.incoming(v)) count(e, in_counter, table.in_degree[v]);
    // Positions in `counted` ascend with the category.
    std::sort(touched.begin(), touched.end());
    for (std::uint32_t k : touched) {
      table.rows.push_back({v, counted[k], out_counter[k], in_counter[k]});
      // Only the slots this node used are cleared, which leaves the counters all zero for the next
      // node without sweeping every category.
      out_counter[k] = in_counter[k] = 0;
    }
    touched.clear();
  }
  if (algo_debug()) {
    std::size_t edges = 0;
    for (std::uint32_t d : table.out_degree) edges += d;
    vesk_core::diag::diag_line(
        fmt::format("[algo] hubs degree nodes={} counted={} of {} kept edges, categories={} rows={}", n, edges,
                    adjacency.edge_count, counted.size(), table.rows.size()));
  }
  return table;
}

namespace {
// Scales to Euclidean length 1, so {3, 4} becomes {0.6, 0.8}. An all-zero vector is left alone, as
// dividing by its norm would give NaN.
void normalise(std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  if (sum > 0.0) {
    const double norm = std::sqrt(sum);
    for (double& x : v) x /= norm;
  }
}
}  // namespace

Hits hits(const Adjacency& adjacency, std::uint32_t rounds) {
  const std::size_t n = adjacency.node_count();
  Hits h;
  h.hub.assign(n, 0.0);
  h.authority.assign(n, 0.0);
  h.rounds = rounds;
  // Without edges the scores stay at zero instead of the uniform start value, though the requested
  // round count is still reported.
  if (adjacency.edge_count != 0) {
    h.hub.assign(n, 1.0);
    h.authority.assign(n, 1.0);
    normalise(h.hub);
    normalise(h.authority);
    for (std::uint32_t r = 0; r < rounds; ++r) {
      // Authorities are summed from the previous hubs, then hubs from the authorities just
      // normalised. Swapping the two halves would change the result for a given round count.
      for (std::uint32_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (const AdjacencyEntry& e : adjacency.incoming(i)) sum += h.hub[e.node];
        h.authority[i] = sum;
      }
      normalise(h.authority);
      for (std::uint32_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (const AdjacencyEntry& e : adjacency.outgoing(i)) sum += h.authority[e.node];
        h.hub[i] = sum;
      }
      normalise(h.hub);
    }
  }
  if (algo_debug()) {
    vesk_core::diag::diag_line(
        fmt::format("[algo] hubs hits nodes={} edges={} rounds={}", n, adjacency.edge_count, rounds));
  }
  return h;
}

}  // namespace vesk_activation::algo::hubs
