/*
 * Pins down the weighted graph view and the community algorithms that run on it. Small graphs are
 * made from index pairs, or from a source of nodes and edges, and compared field by field; label
 * propagation and Leiden then run on such graphs, and their partitions are checked against labels,
 * counts and modularity worked out by hand. Larger generated graphs are judged by properties
 * instead, such as connected communities and equal results for equal seeds. The tests share no
 * state, and fixed seeds keep them repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "fixtures/small_stack.h"
#include "test_source.h"
#include "vesk/activation/algo/community.h"

namespace vesk_activation::algo::community {
namespace {

using testing::N;
using testing::VecSource;
using vesk_test::edge;

// Copies the neighbour range into a vector, so that a whole list, order included, can be compared
// in one expectation.
std::vector<Neighbour> list(const WeightedGraph& g, std::uint32_t i) {
  const auto s = g.neighbours(i);
  return {s.begin(), s.end()};
}

// Sets the seed alone; the other settings keep their defaults, and tests that need a different cap
// or round limit change the returned copy.
CommunityConfig config(std::uint64_t seed = 1) { return CommunityConfig{.seed = seed}; }

// Every community of the partition induces a connected subgraph of g.
bool communities_connected(const WeightedGraph& g, const Partition& p) {
  // Expects p.membership to hold one label per node of g. An empty graph passes, as the loop finds
  // no node to start from.
  const std::size_t n = g.node_count();
  std::vector<std::uint8_t> seen(n, 0);
  std::set<std::uint32_t> started;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    // A flood fill covers one connected part of one community. If an unseen node has a label that
    // already started a fill, the two parts do not touch. On the path 0-1-2 with labels {0, 1, 0},
    // the fill from 0 stops at once, and node 2 then fails here.
    if (!started.insert(p.membership[i]).second) return false;  // one community in two parts
    std::vector<std::uint32_t> stack{i};
    seen[i] = 1;
    while (!stack.empty()) {
      const std::uint32_t v = stack.back();
      stack.pop_back();
      for (const Neighbour& nb : g.neighbours(v)) {
        if (seen[nb.node] || p.membership[nb.node] != p.membership[i]) continue;
        // Marking on push rather than on pop puts a node on the stack at most once, however many
        // neighbours reach it.
        seen[nb.node] = 1;
        stack.push_back(nb.node);
      }
    }
  }
  return true;
}

TEST(WeightedGraph, FromPairs) {
  // One pair for each input rule: {0,1,5} and {1,0,2} are the same undirected pair and merge to 7,
  // the self-pair counts twice (3 becomes 6), weight 0 leaves no entry, and index 9 is out of
  // range for 3 nodes and is dropped. The total is the sum of strengths, 7 + 7 + 6 = 20.
  const std::vector<WeightedPair> pairs = {{0, 1, 5}, {1, 0, 2}, {2, 2, 3}, {0, 2, 0}, {0, 9, 4}};
  const WeightedGraph g = WeightedGraph::from_pairs(3, pairs);
  EXPECT_EQ(list(g, 0), (std::vector<Neighbour>{{1, 7}}));
  EXPECT_EQ(list(g, 1), (std::vector<Neighbour>{{0, 7}}));
  EXPECT_TRUE(list(g, 2).empty());
  EXPECT_EQ(g.self_weights, (std::vector<std::uint64_t>{0, 0, 6}));
  EXPECT_EQ(g.strengths, (std::vector<std::uint64_t>{7, 7, 6}));
  EXPECT_EQ(g.total, 20u);
  EXPECT_EQ(g.ids, (std::vector<std::uint64_t>{0, 1, 2}));

  const WeightedGraph plain = WeightedGraph::from_pairs(3, std::vector<WeightedPair>{{0, 1, 5}, {1, 0, 2}});
  EXPECT_EQ(plain.total, 14u);
  // Node 2 is in no pair but still has a slot, with strength 0.
  EXPECT_EQ(plain.strengths[2], 0u);
}

TEST(WeightedGraph, ListsAscendAndSaturate) {
  // One below the largest 64-bit value, so adding the two copies of the pair would wrap around.
  // The merged weight must stop at the maximum instead, and so must the total.
  const std::uint64_t big = ~std::uint64_t{0} - 1;
  const WeightedGraph g =
      WeightedGraph::from_pairs(4, std::vector<WeightedPair>{{3, 1, 1}, {2, 1, 1}, {1, 0, big}, {0, 1, big}});
  EXPECT_EQ(list(g, 1), (std::vector<Neighbour>{{0, ~std::uint64_t{0}}, {2, 1}, {3, 1}}));
  EXPECT_EQ(g.total, ~std::uint64_t{0});
}

TEST(WeightedGraph, WeightTable) {
  // The first entry for a category wins, and only then are zero weights removed. So {4, 0} hides
  // {4, 2} and category 4 disappears, while {9, 3} beats the later {9, 1}. The result ascends by
  // category.
  EXPECT_EQ(weight_table(WeightTable{{4, 0}, {4, 2}, {1, 1}}), (WeightTable{{1, 1}}));
  EXPECT_EQ(weight_table(WeightTable{{9, 3}, {2, 5}, {9, 1}}), (WeightTable{{2, 5}, {9, 3}}));
}

TEST(WeightedGraph, FromSource) {
  // Category 4 weighs 2, category 5 weighs 1, category 6 is not in the table.
  const WeightTable table = weight_table(WeightTable{{4, 2}, {5, 1}});
  // Nodes are indexed by ascending id, so 10, 20, 30 become 0, 1, 2. The opposite edges between 30
  // and 10 merge to 2 + 1 = 3, the self-loop on 20 gives 2 * 2 = 4, and the edge to 40 adds
  // neither weight nor a node. The total is 3 + 4 + 3 = 10.
  const VecSource source({N(30), N(10), N(20)}, {edge(30, 10, 4), edge(10, 30, 5), edge(20, 20, 4), edge(20, 40, 6)});
  const WeightedGraph g = WeightedGraph::from_source(source, table);
  EXPECT_EQ(g.ids, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(g.index_of(20), 1u);
  EXPECT_EQ(g.index_of(25), std::nullopt);
  EXPECT_EQ(list(g, 0), (std::vector<Neighbour>{{2, 3}}));
  EXPECT_EQ(g.self_weight(1), 4u);
  EXPECT_EQ(g.total, 10u);
}

TEST(WeightedGraph, QuotientOfSingletonsKeepsWeights) {
  const WeightedGraph g =
      WeightedGraph::from_pairs(4, std::vector<WeightedPair>{{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 3, 1}});
  // With each node in its own group, the quotient must reproduce the graph, self weights included.
  const std::vector<std::uint32_t> alone = {0, 1, 2, 3};
  const WeightedGraph q = g.quotient(alone, 4);
  EXPECT_EQ(q.entries, g.entries);
  EXPECT_EQ(q.self_weights, g.self_weights);
  // Weight inside a group becomes self weight, counted twice: {0, 1} gives 2 * 2 = 4, and {2, 3}
  // gives 2 * 4 plus the existing 2, so 10. Only the pair 1-2 crosses, with weight 3. The total
  // stays at 20, which modularity on the smaller graph depends on.
  const std::vector<std::uint32_t> halves = {0, 0, 1, 1};
  const WeightedGraph h = g.quotient(halves, 2);
  EXPECT_EQ(h.self_weights, (std::vector<std::uint64_t>{4, 10}));
  EXPECT_EQ(list(h, 0), (std::vector<Neighbour>{{1, 3}}));
  EXPECT_EQ(h.total, g.total);
}

TEST(WeightedGraph, AssembleOverLimit) {
  ::testing::internal::CaptureStderr();
  // The last argument is the index limit, lowered here so that three nodes exceed it.
  const WeightedGraph g = WeightedGraph::assemble({1, 2, 3}, {}, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[algo] community view: more than 2 nodes - u32 index limit, returning an empty view\n");
  EXPECT_EQ(g.node_count(), 0u);
  // Offsets hold one more element than there are nodes, so even the empty view keeps a single 0.
  EXPECT_EQ(g.offsets, (std::vector<std::uint32_t>{0}));
  const Partition p = communities(g, config());
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.modularity, 0.0);

  ::testing::internal::CaptureStderr();
  // Three nodes fit the limit of 3, but each pair is stored from both ends, so two pairs need 4
  // entries.
  const WeightedGraph e = WeightedGraph::assemble({1, 2, 3}, {{0, 1, 1}, {1, 2, 1}}, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[algo] community view: more than 3 neighbour entries - u32 index limit, returning an empty view\n");
  EXPECT_EQ(e.node_count(), 0u);
}

TEST(Community, SplitMix64) {
  SplitMix64 g{0};
  EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(g.state, 0x9E3779B97F4A7C15ull);
  // Shuffling a single element must not draw a number: the state stays where next() left it.
  std::vector<std::uint32_t> one = {5};
  g.shuffle(one);
  EXPECT_EQ(g.state, 0x9E3779B97F4A7C15ull);
  // below stays below its bound and a shuffle is a permutation.
  for (std::uint64_t n : {1ull, 2ull, 3ull, 1000ull, (1ull << 63) + 1}) {
    for (int i = 0; i < 50; ++i) EXPECT_LT(g.below(n), n);
  }
  std::vector<std::uint32_t> v = {0, 1, 2, 3, 4, 5, 6, 7};
  g.shuffle(v);
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Community, Renumbering) {
  struct Case {
    std::vector<std::uint32_t> labels, canonical;
    std::size_t count;
    std::vector<std::uint32_t> first_seen;
  };
  // canonical numbers communities by falling size and settles ties by first appearance: in the
  // first row 9 occurs three times and becomes 0, 7 becomes 1 and 3 becomes 2. first_seen ignores
  // size and numbers labels in the order they turn up.
  const std::vector<Case> cases = {
      {{7, 7, 3, 9, 9, 9}, {1, 1, 2, 0, 0, 0}, 3, {0, 0, 1, 2, 2, 2}},
      {{5, 4}, {0, 1}, 2, {0, 1}},
      {{4, 2, 4, 0}, {0, 1, 0, 2}, 3, {0, 1, 0, 2}},
      {{}, {}, 0, {}},
      {{7, 4000000000u, 4000000000u, 3999999999u}, {1, 0, 0, 2}, 3, {0, 1, 1, 2}},  // no array up to the largest
  };
  for (const Case& c : cases) {
    const auto [m, count] = canonical(c.labels);
    EXPECT_EQ(m, c.canonical);
    EXPECT_EQ(count, c.count);
    const auto [f, fcount] = first_seen(c.labels);
    EXPECT_EQ(f, c.first_seen);
    EXPECT_EQ(fcount, c.count);
  }
}

TEST(Community, Modularity) {
  // Two separate pairs give a total of 4. Each community contributes 2/4 - (2/4)^2 = 0.25, hence
  // 0.5. With resolution 1000 each gives 0.5 - 250 = -249.5, hence -499. A membership of the wrong
  // length yields NaN, and a graph without weight yields 0 rather than a division by zero.
  const WeightedGraph pairs = WeightedGraph::from_pairs(4, std::vector<WeightedPair>{{0, 1, 1}, {2, 3, 1}});
  EXPECT_EQ(modularity(pairs, std::vector<std::uint32_t>{0, 0, 1, 1}, 1, 1), 0.5);
  EXPECT_EQ(modularity(pairs, std::vector<std::uint32_t>{0, 0, 1, 1}, 1000, 0), -499.0);  // den 0 counts as 1
  EXPECT_EQ(modularity(pairs, std::vector<std::uint32_t>{0, 0, 0, 0}, 1, 1), 0.0);
  EXPECT_TRUE(std::isnan(modularity(pairs, std::vector<std::uint32_t>{0, 0, 1}, 1, 1)));
  EXPECT_EQ(modularity(WeightedGraph::from_pairs(2, {}), std::vector<std::uint32_t>{0, 1}, 1, 1), 0.0);
}

TEST(Community, LabelPropagation) {
  const WeightedGraph pair = WeightedGraph::from_pairs(2, std::vector<WeightedPair>{{0, 1, 1}});
  const Partition p = label_propagation(pair, config());
  EXPECT_EQ(p.membership, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(p.count, 1u);
  // The last round, in which no label changes, is counted too.
  EXPECT_EQ(p.iterations, 2u);
  EXPECT_EQ(p.method, CommunityMethod::LabelPropagation);

  const WeightedGraph empty;
  // An empty graph still takes one round to settle, unless the limit is 0. With no rounds, each
  // node keeps its own label.
  EXPECT_EQ(label_propagation(empty, config()).iterations, 1u);
  CommunityConfig none = config();
  none.max_rounds = 0;
  EXPECT_EQ(label_propagation(empty, none).iterations, 0u);
  EXPECT_EQ(label_propagation(pair, none).membership, (std::vector<std::uint32_t>{0, 1}));
}

WeightedGraph triangles() {
  return WeightedGraph::from_pairs(
      6, std::vector<WeightedPair>{{0, 1, 1}, {1, 2, 1}, {0, 2, 1}, {3, 4, 1}, {4, 5, 1}, {3, 5, 1}});
}

TEST(Leiden, Table) {
  struct Case {
    const char* name;
    WeightedGraph graph;
    std::uint32_t max_levels;
    std::vector<std::uint32_t> membership;
    std::size_t count;
    double modularity;
    std::uint32_t iterations;
  };
  // Two triangles have a total of 12, so each gives 6/12 - (6/12)^2 = 0.25. Left as single nodes,
  // six terms of -(2/12)^2 add up to -1/6. The second iteration of the first row finds nothing
  // left to merge, which is why a limit of one level reaches the same partition.
  const std::vector<Case> cases = {
      {"two triangles", triangles(), 10, {0, 0, 0, 1, 1, 1}, 2, 0.5, 2},
      {"isolated nodes", WeightedGraph::from_pairs(4, {}), 10, {0, 1, 2, 3}, 4, 0.0, 1},
      {"one level", triangles(), 1, {0, 0, 0, 1, 1, 1}, 2, 0.5, 1},
      {"no levels", triangles(), 0, {0, 1, 2, 3, 4, 5}, 6, -1.0 / 6, 0},
      {"empty", WeightedGraph{}, 10, {}, 0, 0.0, 1},
  };
  for (const Case& c : cases) {
    CommunityConfig cfg = config();
    cfg.max_levels = c.max_levels;
    const Partition p = leiden(c.graph, cfg);
    EXPECT_EQ(p.membership, c.membership) << c.name;
    EXPECT_EQ(p.count, c.count) << c.name;
    EXPECT_DOUBLE_EQ(p.modularity, c.modularity) << c.name;
    EXPECT_EQ(p.iterations, c.iterations) << c.name;
    EXPECT_EQ(p.method, CommunityMethod::Leiden) << c.name;
  }
}

TEST(Leiden, PairCapChoosesTheMethod) {
  const WeightedGraph g = triangles();  // 6 pairs
  CommunityConfig cfg = config();
  // The cap is inclusive: 6 pairs still run Leiden, and a cap of 5 falls back to label
  // propagation.
  cfg.pair_cap = 6;
  EXPECT_EQ(communities(g, cfg).method, CommunityMethod::Leiden);
  cfg.pair_cap = 5;
  EXPECT_EQ(communities(g, cfg).method, CommunityMethod::LabelPropagation);
}

TEST(Leiden, RingOfCliques) {
  constexpr std::uint32_t cliques = 20, size = 10;
  std::vector<WeightedPair> pairs;
  for (std::uint32_t c = 0; c < cliques; ++c) {
    for (std::uint32_t i = 0; i < size; ++i) {
      for (std::uint32_t j = i + 1; j < size; ++j) pairs.push_back({c * size + i, c * size + j, 1});
    }
    // Joins node 0 of a clique to node 1 of the next, so no node carries two bridges. Joining two
    // neighbouring cliques would gain 2/1840 in modularity but cost 2 * (92/1840)^2 = 0.005, so
    // the cliques themselves are the expected communities.
    pairs.push_back({c * size, ((c + 1) % cliques) * size + 1, 1});
  }
  const WeightedGraph g = WeightedGraph::from_pairs(cliques * size, pairs);
  for (std::uint64_t seed : {1ull, 2ull, 99ull}) {
    const Partition p = leiden(g, config(seed));
    ASSERT_EQ(p.count, cliques) << seed;
    for (std::uint32_t v = 0; v < cliques * size; ++v) {
      // Compares with the first node of the same clique, for example 37 with 30. Together with the
      // count above, this makes the partition exactly the cliques.
      EXPECT_EQ(p.membership[v], p.membership[(v / size) * size]) << seed << " node " << v;
    }
  }
}

TEST(Leiden, CommunitiesAreConnectedOnRandomGraphs) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 20; ++round) {
    const std::uint32_t n = 20 + rng() % 200;
    std::vector<WeightedPair> pairs;
    const std::size_t m = n * (1 + rng() % 4);
    for (std::size_t k = 0; k < m; ++k) {
      // Endpoints are drawn independently, so self-pairs and repeated pairs occur as well.
      pairs.push_back({static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n), 1 + rng() % 5});
    }
    const WeightedGraph g = WeightedGraph::from_pairs(n, pairs);
    for (const Partition& p : {leiden(g, config(round)), label_propagation(g, config(round))}) {
      // Only Leiden is held to connected communities; label propagation may leave one label on
      // separate parts.
      EXPECT_TRUE(p.method == CommunityMethod::LabelPropagation || communities_connected(g, p)) << round;
      // Exact equality is intended: the stored value must match a fresh computation at resolution
      // 1000/1000.
      EXPECT_EQ(p.modularity, modularity(g, p.membership, 1000, 1000));
    }
    // The same input and seed give the same partition.
    EXPECT_EQ(leiden(g, config(round)).membership, leiden(g, config(round)).membership);
  }
}

TEST(Leiden, MillionNodePathOnSmallStack) {
  constexpr std::uint32_t n = 1'000'000;
  std::vector<WeightedPair> pairs;
  pairs.reserve(n - 1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) pairs.push_back({i, i + 1, 1});
  const WeightedGraph g = WeightedGraph::from_pairs(n, pairs);
  Partition p;
  // Recursion as deep as the path would exhaust a small stack. The graph is built outside, so only
  // the Leiden run is under that limit, and p is captured by reference to outlive it.
  ASSERT_TRUE(vesk_test::on_small_stack([&] { p = leiden(g, config()); }));
  ASSERT_EQ(p.membership.size(), n);
  EXPECT_TRUE(communities_connected(g, p));
  EXPECT_GT(p.count, 100u);
  EXPECT_GT(p.modularity, 0.9);
}

}  // namespace
}  // namespace vesk_activation::algo::community
