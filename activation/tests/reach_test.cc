#include "vesk/activation/reach.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "adjacency_build.h"
#include "test_source.h"

namespace vesk_activation::algo::reach {
namespace {

using vesk_activation::testing::C;
using vesk_activation::testing::N;
using vesk_activation::testing::VecSource;
using vesk_core::NodeId;
using vesk_test::edge;

constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

Adjacency build(const VecSource& s) { return detail::build_capped_with(s, CategorySet::all(), ADJACENCY_CAP, false); }

Reached R(std::uint64_t node, std::size_t depth, std::uint64_t parent, std::uint32_t category) {
  return Reached{N(node), depth, N(parent), C(category)};
}

// 1 -a-> 2 -b-> 3 -c-> 4, plus 5 -d-> 2 and 2 -e-> 6 (categories are letters' ordinals).
VecSource chain() {
  return VecSource({N(1), N(2), N(3), N(4), N(5), N(6)},
                   {edge(1, 2, 11), edge(2, 3, 12), edge(3, 4, 13), edge(5, 2, 14), edge(2, 6, 15)});
}

TEST(Bfs, DirectionsDepthsParentsAndCategories) {
  const VecSource s = chain();
  const Adjacency a = build(s);
  struct Case {
    const char* name;
    std::vector<NodeId> seeds;
    Walk walk;
    std::size_t max_depth;
    std::vector<Reached> want;
    std::size_t scanned;
  };
  const std::vector<Case> cases = {
      {"forward", {N(1)}, Walk::Forward, NO_LIMIT, {R(2, 1, 1, 11), R(3, 2, 2, 12), R(6, 2, 2, 15), R(4, 3, 3, 13)}, 4},
      {"forward depth 2", {N(1)}, Walk::Forward, 2, {R(2, 1, 1, 11), R(3, 2, 2, 12), R(6, 2, 2, 15)}, 3},
      // Backward reports the category of the edge pointing at the expanded node.
      {"backward", {N(3)}, Walk::Backward, NO_LIMIT, {R(2, 1, 3, 12), R(1, 2, 2, 11), R(5, 2, 2, 14)}, 3},
      // Both merges out- and in-lists of 2 by edge ordinal: 1(in,0) 3(out,1) 5(in,3) 6(out,4).
      {"both", {N(2)}, Walk::Both, 1, {R(1, 1, 2, 11), R(3, 1, 2, 12), R(5, 1, 2, 14), R(6, 1, 2, 15)}, 4},
      {"depth 0", {N(1)}, Walk::Forward, 0, {}, 0},
      {"unknown seeds", {N(99), N(98)}, Walk::Both, NO_LIMIT, {}, 0},
      {"no seeds", {}, Walk::Forward, NO_LIMIT, {}, 0},
      // A seed reached by another seed is never reported; repeated seeds count once.
      {"seeds not reported", {N(1), N(99), N(2), N(1)}, Walk::Forward, 1, {R(3, 1, 2, 12), R(6, 1, 2, 15)}, 3},
  };
  // One walker runs every case in turn, twice: each walk leaves no mark behind.
  Walker walker(a);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const BfsResult r = bfs(a, c.seeds, c.walk, c.max_depth);
      EXPECT_EQ(r.reached, c.want);
      EXPECT_EQ(r.scanned, c.scanned);
      const BfsResult& w = walker.bfs(c.seeds, c.walk, c.max_depth);
      EXPECT_EQ(w.reached, c.want);
      EXPECT_EQ(w.scanned, c.scanned);
    }
  }
}

TEST(Bfs, WalkerStopsRightAfterTheNodeItWasAskedFor) {
  const VecSource s = chain();
  const Adjacency a = build(s);
  Walker walker(a);
  const std::vector<NodeId> seeds = {N(1)};
  const auto& stopped = walker.bfs(seeds, Walk::Forward, NO_LIMIT, [](NodeId id) { return id == N(3); });
  EXPECT_EQ(stopped.reached, (std::vector<Reached>{R(2, 1, 1, 11), R(3, 2, 2, 12)}));
  // The next walk starts clean.
  EXPECT_EQ(walker.bfs(seeds, Walk::Forward, NO_LIMIT).reached.size(), 4u);
}

TEST(Bfs, FirstDiscoveryFixesParentAmongEquallyNearSeeds) {
  // 3 is a neighbour of both seeds; the seed given first wins.
  VecSource s({}, {edge(1, 3, 4), edge(2, 3, 5)});
  const Adjacency a = build(s);
  const std::vector<NodeId> seeds12 = {N(1), N(2)};
  EXPECT_EQ(bfs(a, seeds12, Walk::Forward, NO_LIMIT).reached, (std::vector{R(3, 1, 1, 4)}));
  const std::vector<NodeId> seeds21 = {N(2), N(1)};
  EXPECT_EQ(bfs(a, seeds21, Walk::Forward, NO_LIMIT).reached, (std::vector{R(3, 1, 2, 5)}));
}

TEST(Bfs, BothExaminesASelfLoopOnce) {
  // 1 has a self-loop and one other edge: 2 entries examined, not 3.
  VecSource s({N(1), N(2)}, {edge(1, 1, 4), edge(2, 1, 5)});
  const Adjacency a = build(s);
  const std::vector<NodeId> seeds = {N(1)};
  const BfsResult r = bfs(a, seeds, Walk::Both, 1);
  EXPECT_EQ(r.reached, (std::vector{R(2, 1, 1, 5)}));
  EXPECT_EQ(r.scanned, 2u);
}

TEST(Bfs, BothFollowsEdgeOrderWhateverTheDirection) {
  // Edges touching 1 in stream order: in from 4, out to 3, in from 2, out to 5.
  VecSource s({N(1)}, {edge(4, 1), edge(1, 3), edge(2, 1), edge(1, 5)});
  const Adjacency a = build(s);
  const std::vector<NodeId> seeds = {N(1)};
  std::vector<NodeId> order;
  for (const Reached& r : bfs(a, seeds, Walk::Both, NO_LIMIT).reached) order.push_back(r.node);
  EXPECT_EQ(order, (std::vector{N(4), N(3), N(2), N(5)}));
}

TEST(Bfs, BackwardWalksClimbToWhatTheSeedImplementsAndNotDownItsSiblings) {
  // 2 and 3 implement 1 (category 7); 4 calls 1 (category 5), 5 calls 2 and 6
  // calls 3; 1 implements 8, which 9 calls. 10 -7-> 11 is no climb.
  VecSource s({}, {edge(2, 1, 7), edge(3, 1, 7), edge(4, 1, 5), edge(5, 2, 5), edge(6, 3, 5), edge(1, 8, 7),
                   edge(9, 8, 5), edge(10, 11, 7)});
  const Adjacency a = build(s);
  const Climbs climbs = climbs_of(a, C(7), [](NodeId from, NodeId) { return from != N(10); });
  EXPECT_EQ(climbs.count, 3u);
  struct Case {
    const char* name;
    std::vector<NodeId> seeds;
    Walk walk;
    std::size_t max_depth;
    const Climbs* climbs;
    std::vector<Reached> want;
  };
  const std::vector<Case> cases = {
      // From 2: its own caller, then up to 1 and 1's callers and up again to
      // 8; never down to 3 nor to 3's caller.
      {"climbs", {N(2)}, Walk::Backward, NO_LIMIT, &climbs,
       {R(5, 1, 2, 5), R(1, 1, 2, 7), R(4, 2, 1, 5), R(8, 2, 1, 7), R(9, 3, 8, 5)}},
      {"depth bounds climbs", {N(2)}, Walk::Backward, 1, &climbs, {R(5, 1, 2, 5), R(1, 1, 2, 7)}},
      {"without climbs", {N(2)}, Walk::Backward, NO_LIMIT, nullptr, {R(5, 1, 2, 5)}},
      // The interface itself still reaches every implementation.
      {"from the interface", {N(1)}, Walk::Backward, 1, &climbs,
       {R(2, 1, 1, 7), R(3, 1, 1, 7), R(4, 1, 1, 5), R(8, 1, 1, 7)}},
      {"forward ignores climbs", {N(4)}, Walk::Forward, NO_LIMIT, &climbs, {R(1, 1, 4, 5), R(8, 2, 1, 7)}},
      {"an edge the filter refused", {N(10)}, Walk::Backward, NO_LIMIT, &climbs, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bfs(a, c.seeds, c.walk, c.max_depth, {}, c.climbs).reached, c.want);
  }
}

TEST(Bfs, EmptyAdjacencyReachesNothing) {
  const Adjacency a;
  const std::vector<NodeId> seeds = {N(1)};
  const BfsResult r = bfs(a, seeds, Walk::Both, NO_LIMIT);
  EXPECT_TRUE(r.reached.empty());
  EXPECT_EQ(r.scanned, 0u);
}

TEST(ReachableBy, SourcesInTheirOrderWithinDepth) {
  const VecSource s = chain();  // 1->2->3->4, 5->2, 2->6
  const Adjacency a = build(s);
  struct Case {
    const char* name;
    std::uint64_t sink;
    std::vector<NodeId> sources;
    std::size_t max_depth;
    std::vector<NodeId> want;
  };
  const std::vector<Case> cases = {
      {"order kept", 4, {N(5), N(6), N(1), N(3)}, NO_LIMIT, {N(5), N(1), N(3)}},
      {"repeats kept", 4, {N(2), N(1), N(2)}, NO_LIMIT, {N(2), N(1), N(2)}},
      {"depth bound", 4, {N(1), N(2), N(3)}, 2, {N(2), N(3)}},
      {"depth 0", 4, {N(3)}, 0, {}},
      {"unknown sink", 77, {N(1), N(2)}, NO_LIMIT, {}},
      {"unknown source", 3, {N(42), N(1)}, NO_LIMIT, {N(1)}},
      // The sink is never found itself, so the walk cannot stop early; the others still are.
      {"sink among sources", 3, {N(3), N(1), N(5)}, NO_LIMIT, {N(1), N(5)}},
      // Every source is found at depth 1: the walk stops before depth 2.
      {"early stop", 4, {N(3)}, NO_LIMIT, {N(3)}},
      {"no sources", 4, {}, NO_LIMIT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reachable_by(a, N(c.sink), c.sources, c.max_depth), c.want);
  }
}

TEST(ReachableBy, FollowsInListsOnly) {
  // 1 -> 2: from sink 1, source 2 is downstream, not upstream.
  VecSource s({}, {edge(1, 2)});
  const Adjacency a = build(s);
  const std::vector<NodeId> two = {N(2)};
  EXPECT_TRUE(reachable_by(a, N(1), two, NO_LIMIT).empty());
  const std::vector<NodeId> one = {N(1)};
  EXPECT_EQ(reachable_by(a, N(2), one, NO_LIMIT), one);
}

}  // namespace
}  // namespace vesk_activation::algo::reach
