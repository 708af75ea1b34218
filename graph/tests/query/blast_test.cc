#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_set>

#include "graph_fixture.h"

namespace vesk_graph::types {
namespace {

using namespace fixture;
using vesk_activation::ActivationConfig;
using vesk_activation::Walk;
namespace kind = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;

// Carries CALLS and HTTP_CALLS only (USES and IMPORTS are not walked).
constexpr EdgeCategoryId CARRY[] = {cat::CALLS, cat::HTTP_CALLS};
vesk_activation::DomainTables tables() {
  vesk_activation::DomainTables t{};
  t.name = "test";
  t.carry_categories = CARRY;
  return t;
}

// Repo 1: 1 -CALLS-> 2 -CALLS-> 3, 1 -CALLS-> 4, 5 -USES-> 1, 6 -CALLS-> 2.
// Repo 2: 10 -CALLS-> 11. Cross: 3 -HTTP_CALLS-> 10.
MergedGraph sample() {
  RepoGraph a{.repo = RepoId{1}};
  for (std::uint64_t i : {1, 2, 3, 4, 5, 6}) add_node(a, i, "n" + std::to_string(i), kind::FUNCTION);
  a.edges = {edge(1, 2), edge(2, 3), edge(1, 4), edge(5, 1, cat::USES), edge(6, 2)};
  RepoGraph b{.repo = RepoId{2}};
  add_node(b, 10, "n10", kind::FUNCTION);
  add_node(b, 11, "n11", kind::FUNCTION);
  b.edges = {edge(10, 11)};
  return MergedGraph({a, b}, {edge(3, 10, cat::HTTP_CALLS)});
}

class RejectIds final : public BlastFilter {
 public:
  explicit RejectIds(std::unordered_set<std::uint64_t> ids) : ids_(std::move(ids)) {}
  std::string_view name() const override { return "reject"; }
  bool keep(const MergedGraph&, NodeId id, double) override { return !ids_.contains(id.value); }

 private:
  std::unordered_set<std::uint64_t> ids_;
};

TEST(MergedActivate, FollowsCrossEdgesAndMatchesTheListForm) {
  const MergedGraph g = sample();
  ActivationConfig c;
  c.top_k = std::numeric_limits<std::size_t>::max();
  const std::vector<NodeId> seeds = {nid(3)};
  const auto r = g.activate(seeds, c);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, s] : r.ranked) ids.push_back(id.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 10, 11}));

  std::vector<Edge> edges(g.all_edges().begin(), g.all_edges().end());
  const auto nodes = g.node_ids();
  const auto l = vesk_activation::activate(nodes, edges, seeds, c);
  EXPECT_EQ(l.ranked, r.ranked);
  EXPECT_EQ(l.iterations, r.iterations);
}

TEST(BlastRadius, WalksCarryCategoriesFromDistinctSeeds) {
  const MergedGraph g = sample();
  const std::vector<NodeId> seeds = {nid(1), nid(1), nid(6)};
  const auto hits = g.blast_radius_filtered(seeds, Reach::Forward, 4, tables(), {});
  std::unordered_set<std::uint64_t> got;
  for (const BlastHit& h : hits) got.insert(h.node.value);
  // 5 is behind a USES edge, and the seeds themselves are never hits.
  EXPECT_EQ(got, (std::unordered_set<std::uint64_t>{2, 3, 4, 10, 11}));
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_TRUE(hits[i - 1].score > hits[i].score ||
                (hits[i - 1].score == hits[i].score && hits[i - 1].node < hits[i].node));
  }
  auto hit = [&](std::uint64_t id) {
    for (const BlastHit& h : hits)
      if (h.node.value == id) return h;
    return BlastHit{};
  };
  EXPECT_EQ(hit(2).depth, 1u);
  EXPECT_EQ(hit(2).seed, nid(1));  // first wave wins: seed 1 is walked first
  EXPECT_EQ(hit(2).reason, cat::CALLS);
  EXPECT_EQ(hit(10).depth, 3u);
  EXPECT_EQ(hit(10).reason, cat::HTTP_CALLS);
  EXPECT_EQ(hit(10).seed, nid(1));  // inherited through 2 and 3
  EXPECT_EQ(hit(11).depth, 4u);
}

TEST(BlastRadius, BothIsTheBackwardAndTheForwardWalk) {
  const MergedGraph g = sample();
  const auto walk = [&](std::vector<std::uint64_t> seeds, Reach d, std::vector<std::uint64_t> held = {}) {
    std::vector<NodeId> s, h;
    for (std::uint64_t v : seeds) s.push_back(nid(v));
    for (std::uint64_t v : held) h.push_back(nid(v));
    std::map<std::uint64_t, BlastHit> out;
    for (const BlastHit& hit : g.blast_radius_filtered(s, d, 4, tables(), {}, h)) out.emplace(hit.node.value, hit);
    return out;
  };
  // 4 is called by 1 only: nothing else that 1 calls, nor 6 (another caller of 2), is in its radius.
  const auto from4 = walk({4}, Reach::Both);
  ASSERT_EQ(from4.size(), 1u);
  EXPECT_EQ(from4.at(1).direction, Reach::Backward);
  // From 2: 1 and 6 call it, 3 and beyond are called; 4 (1's other callee) is not.
  const auto both = walk({2}, Reach::Both), back = walk({2}, Reach::Backward), fwd = walk({2}, Reach::Forward);
  EXPECT_EQ(both.size(), back.size() + fwd.size());
  EXPECT_FALSE(both.contains(4));
  for (const auto& [id, hit] : both) {
    const auto& one = hit.direction == Reach::Backward ? back : fwd;
    ASSERT_TRUE(one.contains(id)) << id;
    EXPECT_EQ(one.at(id), hit) << id;  // same depth, reason, seed and score as the one-way answer
  }
  // A seed held back walks backward only, and the forward walk stops at it.
  const auto held = walk({1, 2}, Reach::Both, {2});
  std::vector<std::uint64_t> ids;
  for (const auto& [id, hit] : held) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 6}));
}

TEST(BlastRadius, ASeedHeldForwardWalksForwardOnlyAndIsPassedThrough) {
  const MergedGraph g = sample();
  const auto walk = [&](std::vector<std::uint64_t> seeds, std::vector<std::uint64_t> forward) {
    std::vector<NodeId> s, f;
    for (std::uint64_t v : seeds) s.push_back(nid(v));
    for (std::uint64_t v : forward) f.push_back(nid(v));
    std::map<std::uint64_t, BlastHit> out;
    for (const BlastHit& hit : g.blast_radius_filtered(s, Reach::Both, 4, tables(), {}, {}, f))
      out.emplace(hit.node.value, hit);
    return out;
  };
  const auto ids = [](const std::map<std::uint64_t, BlastHit>& hits) {
    std::vector<std::uint64_t> out;
    for (const auto& [id, hit] : hits) out.push_back(id);
    return out;
  };
  // 1 changed its call of 2: 2 reaches 3 and beyond, but 6, 2's other caller, is untouched.
  EXPECT_EQ(ids(walk({1, 2}, {2})), (std::vector<std::uint64_t>{3, 4, 10, 11}));
  // 3 changed: the backward walk passes through 2 (a seed, never a row) to 1 and 6, as 3's wave.
  const auto through = walk({3, 2}, {2});
  EXPECT_EQ(ids(through), (std::vector<std::uint64_t>{1, 6, 10, 11}));
  EXPECT_EQ(through.at(1).direction, Reach::Backward);
  EXPECT_EQ(through.at(1).depth, 2u);
  EXPECT_EQ(through.at(6).seed, nid(3));
}

TEST(BlastRadius, DepthZeroAndUnknownSeedsReachNothing) {
  const MergedGraph g = sample();
  const std::vector<NodeId> seeds = {nid(1)};
  EXPECT_TRUE(g.blast_radius_filtered(seeds, Reach::Both, 0, tables(), {}).empty());
  const std::vector<NodeId> unknown = {nid(999)};
  EXPECT_TRUE(g.blast_radius_filtered(unknown, Reach::Both, 5, tables(), {}).empty());
  EXPECT_TRUE(g.blast_radius_filtered({}, Reach::Both, 5, tables(), {}).empty());
}

TEST(BlastRadius, FiltersRemoveHitsAndEqualScoresOrderById) {
  const MergedGraph g = sample();
  const std::vector<NodeId> seeds = {nid(2)};
  RejectIds reject({3});
  BlastFilter* filters[] = {&reject};
  // Backward from 2: 1 and 6 at depth 1 with equal scores (both point only at 2).
  const auto hits = g.blast_radius_filtered(seeds, Reach::Backward, 3, tables(), filters);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].node, nid(1));
  EXPECT_EQ(hits[1].node, nid(6));
  EXPECT_EQ(hits[0].score, hits[1].score);
  EXPECT_GT(hits[0].score, 0.0);
  // Forward from 2 with 3 filtered: the hits beyond 3 are still reported.
  const auto fwd = g.blast_radius_filtered(seeds, Reach::Forward, 3, tables(), filters);
  std::vector<std::uint64_t> ids;
  for (const BlastHit& h : fwd) ids.push_back(h.node.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11}));
}

TEST(BlastRadiusDeathTest, DebugLineCountsDistinctSeeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    setenv("VESK_ALGO_DEBUG", "1", 1);
    const MergedGraph g = sample();
    const std::vector<NodeId> seeds = {nid(1), nid(1), nid(6)};
    g.blast_radius_filtered(seeds, Reach::Forward, 4, tables(), {});
    std::exit(0);
  };
  EXPECT_EXIT(run(),
      ::testing::ExitedWithCode(0),
      "\\[reach\\] blast walk=Forward seeds=2 depth<=4 reached=5 scanned=[0-9]+ index_nodes=8 kept=6");
}

}  // namespace
}  // namespace vesk_graph::types
