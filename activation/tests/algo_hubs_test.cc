/*
 * Checks degree tables, HITS scores and link-prediction scores against values worked out by hand
 * on tiny graphs. Each graph passes through build into an Adjacency, whose node indexes order the
 * expected vectors. The cases lean on parallel edges, self-loops, isolated nodes and empty graphs,
 * where counting rules are easiest to break.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_source.h"
#include "vesk/activation/algo/hubs.h"
#include "vesk/activation/algo/linkpred.h"

namespace vesk_activation::algo {
namespace {

using testing::C;
using testing::N;
using testing::VecSource;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_test::edge;

// Nodes may be left empty: endpoints named only by edges still get an index, which is why a lone
// edge(1, 2) yields two scores below.
Adjacency build(std::vector<NodeId> nodes, std::vector<Edge> edges) {
  return Adjacency::build_capped(VecSource(std::move(nodes), std::move(edges)), CategorySet::all(), ADJACENCY_CAP);
}

TEST(Hubs, DegreeTable) {
  // Node indexes: 1 -> 0, 2 -> 1, 3 -> 2, 4 -> 3 (listed, no edges).
  const Adjacency adj =
      build({N(1), N(2), N(3), N(4)}, {edge(1, 2, 7), edge(1, 2, 7), edge(1, 3, 5), edge(3, 3, 5), edge(2, 1, 9), edge(3, 1, 6)});
  using hubs::CategoryCount;
  using hubs::DegreeRow;
  const hubs::DegreeTable all = hubs::degree_table(adj, CategorySet::all());
  // Parallel edges count separately: node 1 has two edges to 2 and one to 3, so 3 out. The
  // self-loop on 3 adds one to its out-degree and one to its in-degree.
  EXPECT_EQ(all.out_degree, (std::vector<std::uint32_t>{3, 1, 2, 0}));
  EXPECT_EQ(all.in_degree, (std::vector<std::uint32_t>{2, 2, 2, 0}));
  // Columns are node index, category, out count, in count, sorted by node and then category.
  EXPECT_EQ(all.rows, (std::vector<DegreeRow>{
                          {0, 5, 1, 0},
                          {0, 6, 0, 1},
                          {0, 7, 2, 0},
                          {0, 9, 0, 1},
                          {1, 7, 0, 2},
                          {1, 9, 1, 0},
                          {2, 5, 1, 2},
                          {2, 6, 1, 0},  // the self-loop once in each direction, one row
                      }));
  EXPECT_EQ(all.of(1), (std::vector<CategoryCount>{{C(7), 2, 0}, {C(9), 0, 1}}));
  EXPECT_TRUE(all.of(3).empty());

  // Category 8 is on no edge and adds no row; the degrees count just the chosen categories.
  const hubs::DegreeTable some = hubs::degree_table(adj, CategorySet::of({C(5), C(8)}));
  EXPECT_EQ(some.out_degree, (std::vector<std::uint32_t>{1, 0, 1, 0}));
  EXPECT_EQ(some.rows, (std::vector<DegreeRow>{{0, 5, 1, 0}, {2, 5, 1, 2}}));
  // An empty set selects nothing, not everything, yet the degree vectors keep one slot per node.
  const hubs::DegreeTable none = hubs::degree_table(adj, CategorySet::of({}));
  EXPECT_EQ(none.in_degree, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(none.rows.empty());
}

TEST(Hubs, Hits) {
  struct Case {
    const char* name;
    Adjacency adj;
    std::uint32_t rounds;
    std::vector<double> hub, authority;
  };
  const double r3 = 1 / std::sqrt(3.0);
  // With no rounds the scores stay at their uniform start, 1/sqrt(3) for three nodes. Without
  // edges the sums are zero and must come out as 0, not as a division by a zero norm. In the
  // parallel case the hub sums are 2 and 1, with norm sqrt(4 + 1).
  const std::vector<Case> cases = {
      {"one edge", build({}, {edge(1, 2)}), 1, {1, 0}, {0, 1}},
      {"no rounds", build({N(3)}, {edge(1, 2)}), 0, {r3, r3, r3}, {r3, r3, r3}},
      {"no edges", build({N(1), N(2)}, {}), 5, {0, 0}, {0, 0}},
      {"empty", build({}, {}), 5, {}, {}},
      // a -> b twice and c -> b: the parallel edge counts twice.
      {"parallel", build({}, {edge(1, 2), edge(1, 2), edge(3, 2)}), 3, {2 / std::sqrt(5.0), 0, 1 / std::sqrt(5.0)}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const hubs::Hits h = hubs::hits(c.adj, c.rounds);
    EXPECT_EQ(h.rounds, c.rounds) << c.name;
    // Stops here on a size mismatch, since the loop below indexes by the expected size.
    ASSERT_EQ(h.hub.size(), c.hub.size()) << c.name;
    for (std::size_t i = 0; i < c.hub.size(); ++i) {
      EXPECT_NEAR(h.hub[i], c.hub[i], 1e-12) << c.name << " hub " << i;
      EXPECT_NEAR(h.authority[i], c.authority[i], 1e-12) << c.name << " authority " << i;
    }
  }
}

TEST(LinkPrediction, Scores) {
  using linkpred::PairScore;
  // 10 and 20 are leaves of centre 1; 30 and 40 hang off 2 and 3, which are joined.
  const Adjacency adj = build({N(50)}, {edge(10, 1), edge(1, 20), edge(20, 1), edge(1, 1), edge(30, 2), edge(40, 3), edge(2, 3)});
  const linkpred::Neighbourhoods h = linkpred::Neighbourhoods::from_adjacency(adj);
  EXPECT_EQ(h.of(*adj.index_of(N(1))).size(), 2u);  // self-loop and both directions add nothing
  struct Case {
    NodeId a, b;
    PairScore want;
  };
  // A shared neighbour of degree 2 gives 1/ln 2 = 1.4427, stored in thousandths as 1443, and 1/2,
  // stored in millionths as 500000. For 30 and 3 that neighbour is 2. A node paired with itself,
  // an unknown id and an isolated node score zero.
  const std::vector<Case> cases = {
      {N(10), N(20), {1443, 500000, 1}},
      {N(20), N(10), {1443, 500000, 1}},
      {N(10), N(10), {}},
      {N(10), N(99), {}},
      {N(2), N(3), {}},  // adjacent, nothing shared
      {N(30), N(3), {1443, 500000, 1}},
      {N(50), N(1), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(h.score(c.a, c.b), c.want) << c.a.value << "-" << c.b.value;
  // The repeated pair shows that results come back one per input, in input order, without merging.
  const std::vector<std::pair<NodeId, NodeId>> pairs = {{N(10), N(20)}, {N(2), N(3)}, {N(10), N(20)}};
  EXPECT_EQ(linkpred::score_pairs(h, pairs), (std::vector<PairScore>{{1443, 500000, 1}, {}, {1443, 500000, 1}}));
  EXPECT_EQ(linkpred::Neighbourhoods::from_adjacency(build({}, {})).score(N(1), N(2)), PairScore{});
}

TEST(LinkPrediction, TermTable) {
  // Columns are degree, 1000 / ln(degree) and 1000000 / degree, rounded to nearest: 1000 /
  // ln(1000) is 144.76 and gives 145. Degrees start at 2 because a neighbour shared by two
  // distinct nodes has at least two, and ln 1 would divide by zero.
  const std::vector<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> table = {
      {2, 1443, 500000}, {3, 910, 333333},  {4, 721, 250000},  {5, 621, 200000},
      {10, 434, 100000}, {100, 217, 10000}, {1000, 145, 1000},
  };
  for (const auto& [d, aa, ra] : table) {
    EXPECT_EQ(linkpred::adamic_adar_term(d), aa) << d;
    EXPECT_EQ(linkpred::resource_allocation_term(d), ra) << d;
  }
}

}  // namespace
}  // namespace vesk_activation::algo
