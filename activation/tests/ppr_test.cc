/*
 * Checks the personalized PageRank engine and the ranking built on it. Small graphs with scores
 * that can be worked out by hand pin down the edge cases: dangling nodes, clamped damping, zero
 * weights, repeated nodes and ties. A randomized test then compares ppr_vector, both from a cursor
 * and from an EdgeTable, with a plain reference implementation bit for bit. Scores from ppr_vector
 * are indexed by position in the node list, while activate returns ids with their scores, sorted
 * and cut to top_k.
 */
#include "vesk/activation/ppr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <limits>
#include <numeric>

#include "test_source.h"

namespace vesk_activation {
namespace {

using testing::C;
using testing::N;
using testing::VecSource;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_test::edge;

// A cursor that counts how many edges were taken from it.
class CountingCursor final : public EdgeCursor {
 public:
  // Holds a reference to the caller's edges, so the vector must outlive the cursor.
  explicit CountingCursor(const std::vector<Edge>& edges) : edges_(edges) {}
  // The position stops at the end of the list, so further calls keep returning null and taken()
  // never exceeds the number of edges.
  const Edge* next() override { return pos_ < edges_.size() ? &edges_[pos_++] : nullptr; }
  std::size_t taken() const { return pos_; }

 private:
  const std::vector<Edge>& edges_;
  std::size_t pos_ = 0;
};

ActivationConfig plain(Walk walk = Walk::Forward) {
  ActivationConfig c;
  c.walk = walk;
  return c;
}

std::vector<std::uint64_t> ids_of(const RankedList& r) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, s] : r) out.push_back(id.value);
  return out;
}

TEST(PprVector, DegenerateInputsReadNoEdgeAndRunNoIteration) {
  const std::vector<Edge> edges = {edge(1, 2)};
  const std::vector<NodeId> nodes = {N(1), N(2)};
  const std::vector<NodeId> none;
  const std::vector<NodeId> unknown = {N(9)};
  {
    CountingCursor cur(edges);
    auto [scores, it] = ppr_vector(none, cur, nodes, plain());
    EXPECT_TRUE(scores.empty());
    EXPECT_EQ(it, 0u);
    EXPECT_EQ(cur.taken(), 0u);
  }
  {
    CountingCursor cur(edges);
    auto [scores, it] = ppr_vector(nodes, cur, none, plain());
    EXPECT_TRUE(scores.empty());
    EXPECT_EQ(it, 0u);
    EXPECT_EQ(cur.taken(), 0u);
  }
  {
    // Neither list is empty here, but no seed is among the nodes, so there is nowhere to start and
    // the scores are empty, not zeros.
    CountingCursor cur(edges);
    auto [scores, it] = ppr_vector(nodes, cur, unknown, plain());
    EXPECT_TRUE(scores.empty());
    EXPECT_EQ(it, 0u);
  }
}

TEST(PprVector, LoneSeedKeepsAllMassAfterOneIteration) {
  const std::vector<NodeId> nodes = {N(1), N(2)};
  const std::vector<Edge> edges = {edge(2, 1)};  // points at the seed, carries nothing forward from it
  const std::vector<NodeId> seeds = {N(1)};
  // Node 1 has no outgoing edge, so its mass returns to the seed: 0.5 * (0 + 1 * 1) + 0.5 * 1 = 1.
  // Nothing changes in the first iteration, which is therefore also the last. Node 2 scores 0 and
  // is left out of the ranking.
  const ActivateResult r = activate(nodes, edges, seeds, plain());
  ASSERT_EQ(r.ranked.size(), 1u);
  EXPECT_EQ(r.ranked[0].first, N(1));
  EXPECT_EQ(r.ranked[0].second, 1.0);
  EXPECT_EQ(r.iterations, 1u);
}

TEST(PprVector, TwoNodeFixedPointAndMassConservation) {
  // a -> b, b dangling: r_a = 2/3, r_b = 1/3 at damping 0.5.
  const std::vector<NodeId> nodes = {N(1), N(2)};
  const std::vector<Edge> edges = {edge(1, 2)};
  const std::vector<NodeId> seeds = {N(1)};
  SpanEdgeCursor cur(edges);
  // The dangling b gives its mass back to the seed, so r_a = 0.5 * r_b + 0.5 and r_b = 0.5 * r_a,
  // which solve to 2/3 and 1/3. The first iteration moves the scores from (1, 0) to (0.5, 0.5), so
  // more than one is needed.
  auto [scores, it] = ppr_vector(nodes, cur, seeds, plain());
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_NEAR(scores[0], 2.0 / 3.0, 1e-6);
  EXPECT_NEAR(scores[1], 1.0 / 3.0, 1e-6);
  EXPECT_GT(it, 1u);
  EXPECT_LT(it, 100u);
}

TEST(PprVector, ChainDirections) {
  const std::vector<NodeId> nodes = {N(10), N(20), N(30)};  // a, b, c
  const std::vector<Edge> edges = {edge(10, 20), edge(20, 30)};
  const std::vector<NodeId> seeds = {N(30)};

  // Backward carries mass from an edge's target to its source, so the seed c reaches b and then a.
  // Forward, c is dangling and keeps everything.
  const ActivateResult back = activate(nodes, edges, seeds, plain(Walk::Backward));
  EXPECT_EQ(ids_of(back.ranked), (std::vector<std::uint64_t>{30, 20, 10}));
  EXPECT_GT(back.ranked[1].second, back.ranked[2].second);

  const ActivateResult fwd = activate(nodes, edges, seeds, plain(Walk::Forward));
  EXPECT_EQ(ids_of(fwd.ranked), (std::vector<std::uint64_t>{30}));

  // Both: every edge counts in the out-weight of both ends; mass is conserved.
  const std::vector<NodeId> seeds_b = {N(20)};
  // Node 20 has out-weight 2 and each end has 1. The fixed point is 2/3 in the middle and 1/6 at
  // each end, which adds up to 1.
  SpanEdgeCursor cur(edges);
  auto [scores, it] = ppr_vector(nodes, cur, seeds_b, plain(Walk::Both));
  EXPECT_NEAR(std::accumulate(scores.begin(), scores.end(), 0.0), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(scores[0], scores[2]);  // symmetric ends
}

TEST(PprVector, ZeroWeightCategoryIsIgnoredAndMakesItsSourceDangling) {
  const std::vector<NodeId> nodes = {N(1), N(2)};
  const std::vector<Edge> edges = {edge(1, 2, 7)};
  const std::vector<NodeId> seeds = {N(1)};
  ActivationConfig c = plain();
  // A weight of 0 removes the edge from the out-weight too, so node 1 becomes dangling and keeps
  // the full score.
  c.weights[C(7)] = 0.0;
  const ActivateResult r = activate(nodes, edges, seeds, c);
  ASSERT_EQ(r.ranked.size(), 1u);
  EXPECT_EQ(r.ranked[0].second, 1.0);
  // A category absent from a non-empty table weighs 1.0.
  c.weights.clear();
  // The table now names only category 8, so the edge of category 7 counts again and node 2 is
  // ranked.
  c.weights[C(8)] = 5.0;
  EXPECT_EQ(activate(nodes, edges, seeds, c).ranked.size(), 2u);
}

TEST(PprVector, MaxIterationsZeroGivesTheSeedsInIdOrder) {
  const std::vector<NodeId> nodes = {N(5), N(3), N(4)};
  const std::vector<Edge> edges = {edge(5, 4), edge(3, 4)};
  const std::vector<NodeId> seeds = {N(5), N(3), N(99)};
  ActivationConfig c = plain();
  // Without iterations the result is the starting distribution. Seed 99 is not a node and does not
  // count, so 3 and 5 get 1/2 each.
  c.max_iterations = 0;
  const ActivateResult r = activate(nodes, edges, seeds, c);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_EQ(ids_of(r.ranked), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(r.ranked[0].second, 0.5);
}

TEST(PprVector, DampingIsClamped) {
  const std::vector<NodeId> nodes = {N(1), N(2), N(3)};
  const std::vector<Edge> edges = {edge(1, 2), edge(2, 3), edge(3, 1)};
  const std::vector<NodeId> seeds = {N(1)};
  // Builds a new cursor for each run, so every damping value sees the whole edge list.
  auto scores = [&](double d) {
    ActivationConfig c = plain();
    c.damping = d;
    SpanEdgeCursor cur(edges);
    return ppr_vector(nodes, cur, seeds, c).first;
  };
  // Exact equality is right here: clamping to the range 0.01 to 0.99 makes both runs use the same
  // value, so every operation is the same.
  EXPECT_EQ(scores(1.0), scores(0.99));
  EXPECT_EQ(scores(0.0), scores(0.01));
  EXPECT_EQ(scores(-3.0), scores(0.01));
}

TEST(Activate, TopKAndTies) {
  // A star: the seed points at four leaves with equal scores.
  const std::vector<NodeId> nodes = {N(1), N(40), N(30), N(20), N(10)};
  const std::vector<Edge> edges = {edge(1, 40), edge(1, 30), edge(1, 20), edge(1, 10)};
  const std::vector<NodeId> seeds = {N(1)};
  ActivationConfig c = plain();
  const ActivateResult all = activate(nodes, edges, seeds, c);
  EXPECT_EQ(ids_of(all.ranked), (std::vector<std::uint64_t>{1, 10, 20, 30, 40}));
  // A limit of 0 means no results, not an unlimited number.
  c.top_k = 0;
  EXPECT_TRUE(activate(nodes, edges, seeds, c).ranked.empty());
  c.top_k = 2;  // the selection path must agree with the full sort
  EXPECT_EQ(ids_of(activate(nodes, edges, seeds, c).ranked), (std::vector<std::uint64_t>{1, 10}));
  c.top_k = 99;
  EXPECT_EQ(activate(nodes, edges, seeds, c).ranked.size(), 5u);
}

TEST(Activate, GraphSourceOverloadMatchesLists) {
  const std::vector<NodeId> nodes = {N(1), N(2), N(3), N(4)};
  const std::vector<Edge> edges = {edge(1, 2), edge(2, 3), edge(3, 1), edge(4, 1), edge(2, 4, 9)};
  const VecSource src(nodes, edges);
  const std::vector<NodeId> seeds = {N(2)};
  // Covers the node and edge lists against the source overload with both walk directions and
  // degree division switched on.
  ActivationConfig c = plain(Walk::Both);
  c.degree_specificity = 1;
  const ActivatedView a = activate_view(nodes, edges, seeds, c);
  const ActivatedView b = activate_view(src, seeds, c);
  EXPECT_EQ(a.ranked, b.ranked);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(b.applied, (std::vector<std::string_view>{"degree_specificity"}));
  // The overload has to release every cursor it opened on the source.
  EXPECT_EQ(src.cursors_live, 0);
}

TEST(Specificity, DividesOrBoostsByDegree) {
  // Node 1 has degree 3 (a loop counts twice), node 2 degree 1, node 3 degree 0.
  const std::vector<Edge> edges = {edge(1, 1), edge(1, 2), edge(5, 6)};
  RankedList base = {{N(1), 1.0}, {N(2), 1.0}, {N(3), 1.0}};
  RankedList div = base;
  SpanEdgeCursor c1(edges);
  // Mode 1 divides by 1 + degree, so node 1 gets 1/4 and the isolated node 3 keeps its score
  // instead of dividing by zero.
  specificity(div, c1, 1);
  EXPECT_EQ(div[0].second, 1.0 / 4.0);
  EXPECT_EQ(div[1].second, 1.0 / 2.0);
  EXPECT_EQ(div[2].second, 1.0);
  RankedList boost = base;
  SpanEdgeCursor c2(edges);
  // Mode 2 multiplies by log(2 + degree): log 5 for degree 3 and log 2 for degree 0.
  specificity(boost, c2, 2);
  EXPECT_DOUBLE_EQ(boost[0].second, std::log(5.0));
  EXPECT_DOUBLE_EQ(boost[2].second, std::log(2.0));
}

TEST(SortRanked, ScoreDescendingIdAscendingNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with everything, so a plain comparison of scores would not be a valid sort
  // order. Here NaN entries go last, ordered by id among themselves, and the two 0.5 scores are
  // ordered 3 before 5.
  RankedList l = {{N(5), 0.5}, {N(2), nan}, {N(3), 0.5}, {N(9), 1.0}, {N(1), nan}, {N(4), 0.0}};
  sort_ranked(l);
  EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{9, 3, 5, 4, 1, 2}));
}

TEST(Marker, TextLayout) {
  // A count of 0 is still printed, and an empty list prints as [].
  const std::vector<std::pair<std::string_view, std::size_t>> dropped = {{"live", 3}, {"x", 0}};
  Marker m = Marker::empty("rank");
  m.signals = {"degree_specificity", "s"};
  m.filters = {"live", "x"};
  m.universe = 12;
  m.kept = 9;
  m.dropped = dropped;
  EXPECT_EQ(m.text(),
            "[activation] plan mode=rank signals=[degree_specificity,s] filters=[live,x] synth=[] universe=12 "
            "kept=9 dropped=[live:3,x:0] synth_cells=0");
}

TEST(PprVector, RepeatedNodeKeepsItsLastPosition) {
  // Position 2 replaces position 0 for node 1, so the edge and the seed both attach there and
  // position 0 stays at 0. That zero is not ranked, so node 1 appears once.
  const std::vector<NodeId> nodes = {N(1), N(2), N(1)};
  const std::vector<Edge> edges = {edge(1, 2)};
  const std::vector<NodeId> seeds = {N(1)};
  SpanEdgeCursor cur(edges);
  auto [scores, it] = ppr_vector(nodes, cur, seeds, plain());
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0], 0.0);
  EXPECT_NEAR(scores[2], 2.0 / 3.0, 1e-6);
  EXPECT_EQ(ids_of(activate(nodes, edges, seeds, plain()).ranked), (std::vector<std::uint64_t>{1, 2}));
}

// The score computation written the plain way: per-node in-lists of
// (source, weight) in edge order, w * r / out summed per link. The engine's
// version must give the same bits on any input.
std::pair<std::vector<double>, std::size_t> reference_scores(const std::vector<NodeId>& nodes,
                                                              const std::vector<Edge>& edges,
                                                              const std::vector<NodeId>& seeds,
                                                              const ActivationConfig& config) {
  if (nodes.empty() || seeds.empty()) return {{}, 0};
  std::unordered_map<NodeId, std::size_t> at;
  // A later duplicate overwrites the earlier index; the earlier position keeps no links and no
  // seed mass.
  for (std::size_t i = 0; i < nodes.size(); ++i) at[nodes[i]] = i;
  const std::size_t n = nodes.size();
  std::vector<std::vector<std::pair<std::size_t, double>>> in(n);
  std::vector<double> out(n, 0.0);
  for (const Edge& e : edges) {
    double w = 1.0;
    if (!config.weights.empty())
      if (auto it = config.weights.find(e.category); it != config.weights.end()) w = it->second;
    // A skipped edge adds nothing to the out-weight either, so a node whose edges all lead to
    // unknown nodes counts as dangling.
    if (w <= 0.0 || !at.contains(e.from) || !at.contains(e.to)) continue;
    const std::size_t f = at[e.from], t = at[e.to];
    // With Both, each edge is entered in both directions. A self-loop then adds two entries to its
    // node's in-list and counts twice in its out-weight.
    if (config.walk != Walk::Backward) {
      in[t].emplace_back(f, w);
      out[f] += w;
    }
    if (config.walk != Walk::Forward) {
      in[f].emplace_back(t, w);
      out[t] += w;
    }
  }
  std::size_t c = 0;
  // A repeated seed counts each time, but its position is assigned, not added to: seeds 1, 1, 2
  // give c = 3 and a share of 1/3 each to nodes 1 and 2.
  for (NodeId s : seeds) c += at.contains(s) ? 1 : 0;
  if (c == 0) return {{}, 0};
  std::vector<double> p(n, 0.0);
  for (NodeId s : seeds)
    if (at.contains(s)) p[at[s]] = 1.0 / static_cast<double>(c);
  const double d = std::clamp(config.damping, 0.01, 0.99);
  std::vector<double> r = p;
  if (config.max_iterations == 0) return {r, 0};
  std::size_t iterations = 0;
  while (true) {
    ++iterations;
    // Collects the mass of nodes without outgoing weight. It is handed back through p, in the
    // seeds' proportions.
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (out[k] == 0.0) m += r[k];
    std::vector<double> next(n);
    double delta = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      double a = 0.0;
      // Floating-point addition depends on order, so links are summed in edge order and each term
      // is computed as (w * r) / out. Another grouping could change the last bits.
      for (const auto& [j, w] : in[k])
        if (out[j] > 0.0) a += w * r[j] / out[j];
      next[k] = d * (a + m * p[k]) + (1.0 - d) * p[k];
    }
    // Sums the changes in position order, because delta decides when to stop and rounding could
    // otherwise shift the iteration count.
    for (std::size_t k = 0; k < n; ++k) delta += std::abs(r[k] - next[k]);
    r = next;
    // Checked after the update, so at least one iteration runs and the newest scores are the ones
    // returned.
    if (delta < config.tolerance || iterations >= config.max_iterations) break;
  }
  return {r, iterations};
}

// Random graphs with repeated nodes, unknown endpoints, self-loops, parallel
// edges, many categories (more weight values than one mask holds, too) and
// zero weights, in every walk direction: same scores bit for bit, same
// iteration count.
TEST(PprVector, MatchesThePlainComputationBitForBit) {
  // The start value is fixed, so the graphs are the same on every run and a failing round can be
  // repeated. It must not be zero, since the shifts and xors below would then yield only zeros.
  std::uint64_t s = 0x243F6A8885A308D3ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  // The settings follow the round number with different periods, so weights, damping, iteration
  // cap and tolerance combine in changing ways.
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + next() % 60;
    std::vector<NodeId> nodes;
    // Draws n ids from a range slightly larger than n, which yields both repeated ids and gaps.
    for (std::size_t i = 0; i < n; ++i) nodes.push_back(N(1 + next() % (n + n / 4 + 1)));
    std::vector<Edge> edges;
    const std::size_t m = next() % (4 * n + 1);
    const std::uint32_t categories = round % 3 == 0 ? 150 : 6;
    for (std::size_t i = 0; i < m; ++i)
      edges.push_back(edge(1 + next() % (n + 3), 1 + next() % (n + 3), static_cast<std::uint32_t>(next() % categories)));
    // One to three seeds, which may repeat or miss the graph. If all of them miss, both sides must
    // return empty scores and 0 iterations.
    std::vector<NodeId> seeds;
    for (std::size_t i = 0, k = 1 + next() % 3; i < k; ++i) seeds.push_back(N(1 + next() % (n + 2)));
    ActivationConfig config;
    config.walk = static_cast<Walk>(round % 3);
    if (round % 4 != 0)
      for (std::uint32_t cat = 0; cat < categories; ++cat)
        if (next() % 2) config.weights[C(cat)] = static_cast<double>(next() % 7) * (round % 3 == 0 ? 0.37 + cat : 0.5);
    config.damping = round % 5 == 0 ? 0.85 : 0.5;
    // A cap of 3 makes some rounds likely to end on the iteration limit instead of the tolerance.
    config.max_iterations = round % 7 == 0 ? 3 : 100;
    config.tolerance = round % 2 ? 1e-12 : 1e-6;
    SpanEdgeCursor cur(edges);
    const auto got = ppr_vector(nodes, cur, seeds, config);
    const auto want = reference_scores(nodes, edges, seeds, config);
    ASSERT_EQ(got.second, want.second) << "round " << round;
    ASSERT_EQ(got.first.size(), want.first.size()) << "round " << round;
    // Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and identical NaN values
    // match.
    for (std::size_t i = 0; i < got.first.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got.first[i]), std::bit_cast<std::uint64_t>(want.first[i]))
          << "round " << round << " position " << i;

    // A table read once serves any weights and walk like the stream itself.
    SpanEdgeCursor again(edges);
    // The table is read before any walk or weights are given, so one read must serve both walks
    // below.
    const EdgeTable table = EdgeTable::read(nodes, again);
    for (const Walk walk : {config.walk, Walk::Both}) {
      ActivationConfig other = config;
      other.walk = walk;
      SpanEdgeCursor stream(edges);
      const auto direct = ppr_vector(nodes, stream, seeds, other);
      const auto tabled = ppr_vector(table, seeds, other);
      ASSERT_EQ(tabled.second, direct.second) << "round " << round;
      ASSERT_TRUE(std::equal(tabled.first.begin(), tabled.first.end(), direct.first.begin(), direct.first.end(),
                             [](double a, double b) {
                               return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
                             }))
          << "round " << round;
      // Runs through modes 0, 1 and 2, so the table overload is also compared after degree
      // adjustment and a cut to 7.
      other.degree_specificity = static_cast<std::uint8_t>(round % 3);
      other.top_k = 7;
      const VecSource source(nodes, edges);
      EXPECT_EQ(activate(source, table, seeds, other).ranked, activate(source, seeds, other).ranked)
          << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vesk_activation
