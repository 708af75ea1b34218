/*
 * Checks the global minimum cut and the cut between sources and sinks on weighted graphs. Tables
 * fix the exact phases, sides and pairs for small graphs, including inputs that have no cut. A
 * randomized test then tries each split of a small graph by brute force and compares the minimum
 * weight with what both algorithms report.
 */
#include <gtest/gtest.h>

#include <random>

#include "vesk/activation/algo/cut.h"

namespace vesk_activation::algo::cut {
namespace {

using community::WeightedGraph;
using community::WeightedPair;
using Sides = std::vector<bool>;

WeightedGraph graph(std::size_t n, std::vector<WeightedPair> pairs) { return WeightedGraph::from_pairs(n, pairs); }

TEST(Cut, StoerWagnerTable) {
  struct Case {
    const char* name;
    WeightedGraph g;
    std::vector<PhaseCut> phases;
    Sides side;
  };
  // Each phase lists the merged nodes it cuts off and the weight of that cut; the lightest phase
  // supplies the side, and the earliest wins a tie. On the path, phases weigh 1, 5 and 1, so the
  // side is {3}. On the cycle, cutting off {2, 3} costs 1 + 1 = 2 against 4 for the others.
  const std::vector<Case> cases = {
      {"pair", graph(2, {{0, 1, 5}}), {{{1}, 5}}, {false, true}},
      {"three apart", graph(3, {}), {{{2}, 0}, {{1, 2}, 0}}, {false, false, true}},
      {"path 1-5-1",
       graph(4, {{0, 1, 1}, {1, 2, 5}, {2, 3, 1}}),
       {{{3}, 1}, {{2, 3}, 5}, {{1, 2, 3}, 1}},
       {false, false, false, true}},
      {"cycle 3-1-3-1",
       graph(4, {{0, 1, 3}, {1, 2, 1}, {2, 3, 3}, {3, 0, 1}}),
       {{{3}, 4}, {{2, 3}, 2}, {{1, 2, 3}, 4}},
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    const auto cut = stoer_wagner(c.g);
    ASSERT_TRUE(cut) << c.name;
    EXPECT_EQ(cut->phases, c.phases) << c.name;
    EXPECT_EQ(cut->side, c.side) << c.name;
  }
  // Fewer than two nodes cannot be split, so there is no result at all.
  EXPECT_FALSE(stoer_wagner(graph(0, {})));
  EXPECT_FALSE(stoer_wagner(graph(1, {})));
}

TEST(Cut, MinStCutTable) {
  const WeightedGraph path = graph(3, {{0, 1, 3}, {1, 2, 1}});
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    WeightedGraph g;
    std::vector<std::uint32_t> sources, sinks;
    std::optional<std::uint64_t> flow;
    Sides side;
    Pairs pairs;
  };
  // Empty or overlapping terminal sets and indexes out of range give no cut, whereas unconnected
  // terminals give a real cut of flow 0. Cut pairs put the smaller index first, even when the flow
  // runs the other way. With two sources, 4 + 4 can enter node 2 but only 5 can leave, so node 2
  // stays on the source side.
  const std::vector<Case> cases = {
      {"path", path, {0}, {2}, 1, {true, true, false}, {{1, 2}}},
      {"repeats accepted", path, {0, 0}, {2, 2}, 1, {true, true, false}, {{1, 2}}},
      {"reversed", path, {2}, {0}, 1, {false, false, true}, {{1, 2}}},
      {"no sources", path, {}, {2}, std::nullopt, {}, {}},
      {"no sinks", path, {0}, {}, std::nullopt, {}, {}},
      {"out of range", path, {0}, {3}, std::nullopt, {}, {}},
      {"both sides", path, {0, 1}, {1}, std::nullopt, {}, {}},
      {"unconnected", graph(4, {{0, 1, 2}, {2, 3, 2}}), {0}, {3}, 0, {true, true, false, false}, {}},
      {"two sources", graph(4, {{0, 2, 4}, {1, 2, 4}, {2, 3, 5}}), {0, 1}, {3}, 5, {true, true, true, false}, {{2, 3}}},
  };
  for (const Case& c : cases) {
    const auto cut = min_st_cut(c.g, c.sources, c.sinks);
    ASSERT_EQ(cut.has_value(), c.flow.has_value()) << c.name;
    // The assertion above has matched both optionals, so past this point c.flow holds a value.
    if (!cut) continue;
    EXPECT_EQ(cut->flow, *c.flow) << c.name;
    EXPECT_EQ(cut->source_side, c.side) << c.name;
    EXPECT_EQ(cut->cut_pairs, c.pairs) << c.name;
  }
}

// Weight of the pairs that `in` separates.
std::uint64_t cut_weight(const WeightedGraph& g, std::uint32_t in) {
  std::uint64_t w = 0;
  for (std::uint32_t u = 0; u < g.node_count(); ++u) {
    for (const auto& e : g.neighbours(u)) {
      // Each pair appears in both neighbour lists, so e.node > u counts it once. Bit v of the mask
      // gives the side of node v.
      if (e.node > u && ((in >> u) & 1) != ((in >> e.node) & 1)) w += e.weight;
    }
  }
  return w;
}

// Both cuts against every bipartition of small random graphs.
TEST(Cut, MatchExhaustiveSearch) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 60; ++round) {
    // At most 10 nodes, which keeps the search to 1022 masks.
    const std::uint32_t n = 2 + rng() % 9;
    std::vector<WeightedPair> pairs;
    for (std::size_t k = 0, m = rng() % (2 * n); k < m; ++k) {
      pairs.push_back({static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n), rng() % 6});
    }
    const WeightedGraph g = graph(n, pairs);
    std::uint64_t global = ~std::uint64_t{0};
    std::uint64_t st = ~std::uint64_t{0};
    // Leaves out the empty and the full mask, which separate nothing. A split and its complement
    // are both visited, which does not affect a minimum.
    for (std::uint32_t in = 1; in + 1 < (1u << n); ++in) {
      const std::uint64_t w = cut_weight(g, in);
      global = std::min(global, w);
      if ((in & 1) && !((in >> (n - 1)) & 1)) st = std::min(st, w);  // node 0 against node n-1
    }
    const auto sw = stoer_wagner(g);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->weight, global) << round;
    EXPECT_EQ(sw->phases.size(), n - 1) << round;
    std::uint32_t side = 0;
    for (std::uint32_t v = 0; v < n; ++v) side |= sw->side[v] ? 1u << v : 0;
    // Several cuts can share the minimum, so the returned side is judged by its weight and not
    // compared with a particular mask.
    EXPECT_EQ(cut_weight(g, side), global) << round;

    const std::vector<std::uint32_t> s = {0}, t = {n - 1};
    const auto flow = min_st_cut(g, s, t);
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->flow, st) << round;
    std::uint32_t source_side = 0;
    for (std::uint32_t v = 0; v < n; ++v) source_side |= flow->source_side[v] ? 1u << v : 0;
    EXPECT_EQ(cut_weight(g, source_side), st) << round;
  }
}

}  // namespace
}  // namespace vesk_activation::algo::cut
