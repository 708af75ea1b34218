/*
 * Checks how a plan turns seeds and candidates into a ranked view: scoring, signals, filters, the
 * top_k cut and cell synthesis, in that order. Small fake steps record or distort what passes
 * through them, so the tests can tell at which point each step ran and what it was given. A plan
 * holds plain pointers to its steps, so the steps are locals that live until rank() returns. The
 * debug marker goes to stderr and is tested in child processes.
 */
#include "vesk/activation/plans.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "test_source.h"

namespace vesk_activation::plan {
namespace {

using testing::N;
using testing::VecSource;
using vesk_core::NodeId;
using vesk_test::edge;

std::vector<std::uint64_t> ids_of(const RankedList& r) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, s] : r) out.push_back(id.value);
  return out;
}

// Rejects the listed ids, counting every call and every rejection.
class Reject final : public FilterPredicate<VecSource> {
 public:
  // The name is kept as a view, so its text must outlive the filter; the tests pass string
  // literals.
  Reject(std::string_view name, std::unordered_set<std::uint64_t> ids) : name_(name), ids_(std::move(ids)) {}
  std::string_view name() const override { return name_; }
  bool keep(const VecSource&, NodeId id, double) override {
    ++asked;
    if (ids_.contains(id.value)) {
      ++rejected;
      return false;
    }
    return true;
  }
  // Counts calls to keep(), which shows how many candidates were still present when this filter
  // ran.
  int asked = 0;
  int rejected = 0;

 private:
  std::string_view name_;
  std::unordered_set<std::uint64_t> ids_;
};

// Turns every score upside down (1 - s).
class Invert final : public RankSignal<VecSource> {
 public:
  std::string_view name() const override { return "invert"; }
  void apply(const VecSource&, RankedList& c) override {
    for (auto& p : c) p.second = 1.0 - p.second;
  }
};

// Makes one cell for each entry of the view it is handed, so the number of cells shows whether
// synthesis saw the ranking before or after the cut.
class OneCellPerNode final : public CellSynthesizer<VecSource> {
 public:
  std::string_view name() const override { return "tag"; }
  std::vector<SynthCell> synthesize(const VecSource&, const ActivatedView& view) override {
    std::vector<SynthCell> out;
    for (const auto& [id, s] : view.ranked) out.push_back(SynthCell{id, {}});
    return out;
  }
};

// Lifts the top_k limit so that a short result can only come from the step under test; tests of
// the cut set their own limit afterwards.
ActivationPlan<VecSource> unlimited() {
  ActivationPlan<VecSource> p;
  p.config.top_k = std::numeric_limits<std::size_t>::max();
  return p;
}

// 1 -> 2 -> 3, and 4 isolated.
VecSource chain() { return VecSource({N(1), N(2), N(3), N(4)}, {edge(1, 2), edge(2, 3)}); }

TEST(CandidateScores, DistinctCandidatesWithPositiveScoresOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Node 1 is scored twice and the later 0.25 wins. The negative and NaN scores become 0.0, as
  // does node 9, which has no score. The output follows the first appearance of each candidate, so
  // the second 1 in the candidate list adds nothing.
  RankedList scores = {{N(1), 0.5}, {N(2), -1.0}, {N(3), nan}, {N(1), 0.25}, {N(4), 0.0}};
  const std::vector<NodeId> cands = {N(4), N(1), N(9), N(1), N(2), N(3)};
  const RankedList out = candidate_scores(std::move(scores), cands);
  EXPECT_EQ(out, (RankedList{{N(4), 0.0}, {N(1), 0.25}, {N(9), 0.0}, {N(2), 0.0}, {N(3), 0.0}}));
}

TEST(ActivationPlan, EmptyWhenNoSeedsOrNoNodes) {
  VecSource g = chain();
  auto p = unlimited();
  const std::vector<NodeId> none;
  const std::vector<NodeId> cands = {N(1), N(2)};
  const ActivatedView v = p.rank(g, none, cands);
  EXPECT_TRUE(v.ranked.empty());
  EXPECT_EQ(v.iterations, 0u);
  // With no seeds the plan returns before it opens an edge cursor.
  EXPECT_EQ(g.cursors_opened, 0);

  // A source with an edge but no nodes gives an empty view, even though seeds and candidates are
  // present.
  VecSource empty({}, {edge(1, 2)});
  const std::vector<NodeId> seeds = {N(1)};
  EXPECT_TRUE(p.rank(empty, seeds, cands).ranked.empty());
}

TEST(ActivationPlan, UnknownSeedsRankEveryCandidateAtZeroInIdOrder) {
  VecSource g = chain();
  auto p = unlimited();
  p.config.top_k = 2;
  // A seed list that is non-empty but matches no node is a different case from no seeds: the
  // candidates stay, all at 0.0. The tie is broken by id, so the cut to 2 keeps 1 and 2 and drops
  // 3.
  const std::vector<NodeId> seeds = {N(77)};
  const std::vector<NodeId> cands = {N(3), N(1), N(2)};
  const ActivatedView v = p.rank(g, seeds, cands);
  EXPECT_EQ(v.ranked, (RankedList{{N(1), 0.0}, {N(2), 0.0}}));
}

TEST(ActivationPlan, KeepsUnreachedAndRepeatedCandidatesOnce) {
  VecSource g = chain();
  auto p = unlimited();
  const std::vector<NodeId> seeds = {N(1)};
  // Seed 1 is not a candidate, so it is missing from the result. Node 4 is unreached and listed
  // twice, yet appears once with 0.0.
  const std::vector<NodeId> cands = {N(4), N(3), N(4), N(2)};
  const ActivatedView v = p.rank(g, seeds, cands);
  ASSERT_EQ(ids_of(v.ranked), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_GT(v.ranked[0].second, v.ranked[1].second);
  EXPECT_EQ(v.ranked[2].second, 0.0);
  EXPECT_GT(v.iterations, 0u);
  EXPECT_TRUE(v.dropped.empty());
  EXPECT_TRUE(v.applied.empty());
}

TEST(ActivationPlan, StepsRunInOrderAndTheCutComesAfterTheFilters) {
  VecSource g = chain();
  auto p = unlimited();
  p.config.top_k = 2;
  Invert invert;
  Reject none("none", {});
  Reject no2("no2", {2});
  OneCellPerNode tag;
  // At damping 0.5 the walk from 1 settles at 4/7, 2/7, 1/7 and 0 for nodes 1 to 4, so inversion
  // reverses the order to 4, 3, 2, 1.
  p.signals = {&invert};
  p.filters = {&none, &no2};
  p.synths = {&tag};
  const std::vector<NodeId> seeds = {N(1)};
  const std::vector<NodeId> cands = {N(1), N(2), N(3), N(4)};
  const ActivatedView v = p.rank(g, seeds, cands);
  // Inverted scores put the unreached node 4 (1.0) first; 2 is filtered, and the
  // cut to 2 happens afterwards, so 3 takes the second place.
  EXPECT_EQ(ids_of(v.ranked), (std::vector<std::uint64_t>{4, 3}));
  EXPECT_EQ(v.dropped, (std::vector<std::pair<std::string_view, std::size_t>>{{"none", 0}, {"no2", 1}}));
  EXPECT_EQ(v.applied, (std::vector<std::string_view>{"invert", "none", "no2", "tag"}));
  // The first filter rejects nothing, so both see all four candidates; a cut made before the
  // filters would leave them only two.
  EXPECT_EQ(none.asked, 4);
  EXPECT_EQ(no2.asked, 4);
  // Two cells for two kept nodes: synthesis works on the ranking after the cut.
  ASSERT_EQ(v.synth_cells.size(), 2u);
  EXPECT_EQ(v.synth_cells[0].node, N(4));
}

TEST(ActivationPlan, DegreeSpecificityIsNamedFirst) {
  VecSource g = chain();
  auto p = unlimited();
  // This step is switched on by the config and has no object in the plan's lists, but it is still
  // reported in applied.
  p.config.degree_specificity = 1;
  Reject none("none", {});
  p.filters = {&none};
  const std::vector<NodeId> seeds = {N(1)};
  const std::vector<NodeId> cands = {N(2)};
  const ActivatedView v = p.rank(g, seeds, cands);
  EXPECT_EQ(v.applied, (std::vector<std::string_view>{"degree_specificity", "none"}));
}

// The debug switch is read once per process, so the marker runs in a process
// of its own (the threadsafe style re-executes the test binary).
TEST(ActivationPlanDeathTest, DebugMarkerReportsDroppedCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VESK_ACTIVATION_DEBUG", "1", 1);
        std::vector<NodeId> nodes;
        std::vector<vesk_core::Edge> edges;
        for (std::uint64_t i = 1; i <= 12; ++i) {
          nodes.push_back(N(i));
          // A star from node 1 to nodes 2 to 12; the test skips i = 1 so that the hub gets no
          // self-loop. All 12 nodes are candidates, and rejecting 3, 6 and 9 leaves the 9 that the
          // marker must report.
          if (i > 1) edges.push_back(edge(1, i));
        }
        VecSource g(nodes, edges);
        auto p = unlimited();
        Reject live("live", {3, 6, 9});
        p.filters = {&live};
        const std::vector<NodeId> seeds = {N(1)};
        const ActivatedView v = p.rank(g, seeds, nodes);
        std::exit(v.ranked.size() == 9 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[activation\\] plan mode=rank signals=\\[\\] filters=\\[live\\] synth=\\[\\] universe=12 kept=9 "
      "dropped=\\[live:3\\] synth_cells=0");
}

TEST(ActivationPlanDeathTest, DebugMarkerOffWithoutTheExactValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so a marker line printed before "done" would fail the
  // match.
  EXPECT_EXIT(
      {
        setenv("VESK_ACTIVATION_DEBUG", "true", 1);
        VecSource g = chain();
        auto p = unlimited();
        const std::vector<NodeId> seeds = {N(1)};
        p.rank(g, seeds, seeds);
        std::fputs("done\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^done\n$");
}

}  // namespace
}  // namespace vesk_activation::plan
