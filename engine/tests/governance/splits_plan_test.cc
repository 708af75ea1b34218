/*
 * Runs the split planner end to end on small hand-built graphs, and its two-way cut step directly
 * on generated unit graphs. The planner tests build a graph, set a few arguments and compare the
 * parts, weights, balance flag or note that come back. A CALLS edge weighs 4, so the expected cut
 * weights are four times the number of calls cut.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/split_graph.h"
#include "vesk/activation/algo/cut.h"

namespace splits_plan_test {

using namespace split_graph;
using vesk_engine::splits::SplitAnswer;
using vesk_engine::splits::SplitArgs;

// The plan, checked for what every plan keeps: the cut is at least the global minimum.
SplitAnswer plan_of(const MergedGraph& g, const SplitArgs& args) {
  SplitAnswer a = sp::splits(g, {}, args);
  // An EXPECT is needed here, since gtest's fatal ASSERT macros only compile in functions that
  // return void. An answer with an absence has no cut to compare.
  if (!a.absence) EXPECT_GE(a.cut_weight, a.global_min_weight);
  return a;
}

std::vector<std::vector<std::string>> part_modules(const SplitAnswer& a) {
  std::vector<std::vector<std::string>> out;
  for (const auto& p : a.parts) out.push_back(p.modules);
  return out;
}

// A successful plan yields the fixed text "(plan)", so one table column can expect either a plan
// or an exact note.
std::string note_of(const SplitAnswer& a) { return a.absence ? a.absence->note : std::string("(plan)"); }

TEST(SplitPlanner, PartsAreClampedAndStopWhenEveryPartIsOneUnit) {
  std::vector<Link> ring;
  for (std::uint32_t u = 0; u < 10; ++u) ring.push_back({u, (u + 1) % 10});
  const MergedGraph ten = units_graph(std::vector<std::uint32_t>(10, 2), ring);
  const MergedGraph three = units_graph({2, 2, 2}, {{0, 1}, {1, 2}});
  struct Case {
    const MergedGraph* g;
    std::uint64_t parts;
    std::size_t want;
  };
  // Requests below 2 plan as 2, and 20 plans as 8. The three-unit graph stops at 3 although 8 are
  // asked for, since a part of one unit cannot be divided further.
  const Case cases[] = {{&ten, 0, 2}, {&ten, 1, 2}, {&ten, 3, 3}, {&ten, 20, 8}, {&three, 8, 3}};
  for (const Case& c : cases) {
    SplitArgs args;
    args.parts = c.parts;
    const SplitAnswer a = plan_of(*c.g, args);
    EXPECT_EQ(a.parts.size(), c.want) << c.parts;
    EXPECT_EQ(a.units, c.g == &ten ? 10u : 3u);
    EXPECT_EQ(a.mode, "global");
    EXPECT_FALSE(a.absence);
  }
}

TEST(SplitPlanner, ShareIsClampedAndAShareNoPhaseMeetsKeepsTheMinimumCut) {
  const MergedGraph even = units_graph({2, 2}, {{0, 1}});
  const MergedGraph lopsided = units_graph({10, 1}, {{0, 1}});
  auto with_share = [](double share) {
    SplitArgs args;
    args.min_share = share;
    return args;
  };
  // 0.9 plans as 0.5: two halves of 2 meet it.
  const SplitAnswer high = plan_of(even, with_share(0.9));
  EXPECT_TRUE(high.balanced);
  EXPECT_EQ(high.to_json(), plan_of(even, with_share(0.5)).to_json());
  // NaN plans as 0.1: one node of 11 is below it, so the plain minimum cut stays.
  const SplitAnswer nan = plan_of(lopsided, with_share(std::numeric_limits<double>::quiet_NaN()));
  // A tenth of 11 nodes is 1.1, and with two units the smaller side can hold just 1. The plan is
  // still returned, marked unbalanced, and its cut is the single CALLS edge of weight 4.
  EXPECT_FALSE(nan.balanced);
  EXPECT_EQ(nan.parts.size(), 2u);
  EXPECT_EQ(nan.cut_weight, 4u);
  EXPECT_EQ(nan.to_json(), plan_of(lopsided, with_share(0.1)).to_json());
  // A share of 0 is not replaced by the default: the same split of 10 against 1 now counts as
  // balanced.
  EXPECT_TRUE(plan_of(lopsided, with_share(0)).balanced);
}

TEST(SplitPlanner, OfTwoEqualPartsTheEarlierIsSplit) {
  // The links weigh 12, 4 and 12. The first cut takes the 4 and leaves {m0, m1} and {m2, m3} with
  // 4 nodes each; splitting the earlier one adds 12, which gives 16 over 1 + 3 edges. Parts are
  // listed larger first, so {m2, m3} leads.
  const MergedGraph g = units_graph({2, 2, 2, 2}, {{0, 1, 3}, {1, 2, 1}, {2, 3, 3}});
  SplitArgs args;
  args.parts = 3;
  const SplitAnswer a = plan_of(g, args);
  EXPECT_EQ(part_modules(a), (std::vector<std::vector<std::string>>{{"m2", "m3"}, {"m0"}, {"m1"}}));
  EXPECT_TRUE(a.balanced);
  EXPECT_EQ(a.global_min_weight, 4u);
  EXPECT_EQ(a.cut_weight, 16u);
  EXPECT_EQ(a.cut_edges_total, 4u);
}

TEST(SplitBisect, EndsWhereNoSingleMoveLowersTheRatio) {
  // Unit graphs searched for ones where the refinement moves a unit; each end
  // must admit no move that lowers cut weight per node on the smaller side.
  std::uint64_t state = 12345;
  // The fixed starting state makes every run test the same 200 graphs. The shift keeps the high
  // bits, since the low bits of a generator modulo a power of two repeat with short periods.
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  int improved = 0;
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t k = 4 + next() % 5;
    std::vector<vesk_activation::algo::community::WeightedPair> pairs;
    for (std::uint32_t i = 0; i < k; ++i) {
      for (std::uint32_t j = i + 1; j < k; ++j) {
        if (next() % 3 == 0) pairs.push_back({i, j, 1 + next() % 6});
      }
    }
    std::vector<std::uint64_t> sizes(k);
    for (auto& s : sizes) s = 1 + next() % 4;
    const auto unit_graph = sp::WeightedGraph::from_pairs(k, pairs);
    std::vector<std::uint32_t> units(k);
    for (std::uint32_t i = 0; i < k; ++i) units[i] = i;
    const auto b = sp::bisect(units, unit_graph, sizes, 0.25);
    ASSERT_TRUE(b);
    // The share bound and the ratios below are checked only for results that met the share.
    if (!b->met_share) continue;
    std::vector<bool> in_first(k, false);
    for (const std::uint32_t u : b->first) in_first[u] = true;
    std::uint64_t total = 0;
    for (const auto s : sizes) total += s;
    // Gives the weight cut by a side and the node count of the smaller side. The test `i <
    // nb.node` adds a pair once, from its lower end.
    auto cost = [&](const std::vector<bool>& side) {
      std::uint64_t cut = 0, a = 0;
      for (std::uint32_t i = 0; i < k; ++i) {
        if (side[i]) a += sizes[i];
        for (const auto& nb : unit_graph.neighbours(i)) {
          if (i < nb.node && side[i] != side[nb.node]) cut += nb.weight;
        }
      }
      return std::make_pair(cut, std::min(a, total - a));
    };
    const auto [cut, small] = cost(in_first);
    ASSERT_GE(static_cast<double>(small), total * 0.25);
    // The best admissible phase, before refinement.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> phase_best;
    const auto whole = vesk_activation::algo::cut::stoer_wagner(unit_graph);
    for (const auto& phase : whole->phases) {
      std::vector<bool> side(k, false);
      for (const auto m : phase.members) side[m] = true;
      const auto [pc, ps] = cost(side);
      if (ps == 0 || static_cast<double>(ps) < total * 0.25) continue;
      // Ratios are compared exactly by cross-multiplying, and 128 bits hold any product of two
      // 64-bit values. For example, 6 over 3 beats 5 over 2 because 6 * 2 = 12 is less than 5 * 3
      // = 15.
      if (!phase_best || static_cast<unsigned __int128>(pc) * phase_best->second <
                             static_cast<unsigned __int128>(phase_best->first) * ps) {
        phase_best.emplace(pc, ps);
      }
    }
    ASSERT_TRUE(phase_best);
    EXPECT_FALSE(static_cast<unsigned __int128>(phase_best->first) * small <
                 static_cast<unsigned __int128>(cut) * phase_best->second);
    // Counts the rounds where refinement strictly beat the best phase. The check after the loop
    // needs at least one, so the test cannot pass without a real improvement.
    improved += static_cast<unsigned __int128>(cut) * phase_best->second <
                static_cast<unsigned __int128>(phase_best->first) * small;
    EXPECT_GE(cut, b->min_weight);
    // Flips one unit at a time. Moves that empty a side or take it below the share are not
    // admissible, so they may have a lower ratio.
    for (std::uint32_t v = 0; v < k; ++v) {
      auto moved = in_first;
      moved[v] = !moved[v];
      const auto [c2, s2] = cost(moved);
      if (s2 == 0 || static_cast<double>(s2) < total * 0.25) continue;
      EXPECT_FALSE(static_cast<unsigned __int128>(c2) * small < static_cast<unsigned __int128>(cut) * s2)
          << "round " << round << " move " << v;
    }
  }
  EXPECT_GT(improved, 0);  // some ends lie past their phase, on a moved side
}

TEST(SplitPlanner, StModeCutsBetweenTheAnchorsWithTheSourceSideFirst) {
  const MergedGraph g = units_graph({1, 5, 2}, {{0, 1, 2}, {1, 2, 1}});
  struct Case {
    std::optional<std::string> source;
    std::optional<std::string> sink;
    double share;
    std::string note;  // "(plan)" for a plan
    std::vector<std::vector<std::string>> parts;
    bool balanced;
  };
  // Of the 8 nodes, {m0} holds 1, which meets a share of 0.1 (0.8 nodes) but not 0.5 (4 nodes);
  // the parts stay the same and only the flag changes. Separating m1 from m2 cuts the link of
  // weight 4, so m0 stays with m1. In the last row a name and a path both lead to m1, which leaves
  // nothing to cut between.
  const Case cases[] = {
      {"m0", "m1", 0.1, "(plan)", {{"m0"}, {"m1", "m2"}}, true},
      {"m0", "m1", 0.5, "(plan)", {{"m0"}, {"m1", "m2"}}, false},
      {"m1", "m2", 0.1, "(plan)", {{"m0", "m1"}, {"m2"}}, true},
      {"m0", std::nullopt, 0.1, "an s-t split needs both a source and a sink; the sink is not set", {}, false},
      {std::nullopt, "m0", 0.1, "an s-t split needs both a source and a sink; the source is not set", {}, false},
      {"m1::f0", "m1/f2.ts", 0.1, "source `m1::f0` and sink `m1/f2.ts` share 1 unit(s): m1", {}, false},
  };
  for (const Case& c : cases) {
    SplitArgs args;
    args.source = c.source;
    args.sink = c.sink;
    args.min_share = c.share;
    const SplitAnswer a = plan_of(g, args);
    EXPECT_EQ(a.mode, "st");
    EXPECT_EQ(note_of(a), c.note);
    EXPECT_EQ(part_modules(a), c.parts) << c.note;
    EXPECT_EQ(a.balanced, c.balanced) << c.note;
  }
}

TEST(SplitPlanner, UnplannableCallsAnswerWithTheirNote) {
  const MergedGraph two = units_graph({2, 2}, {{0, 1}}, "svc/");
  const MergedGraph many = units_graph(std::vector<std::uint32_t>(5001, 2), {});
  struct Case {
    const MergedGraph* g;
    std::string quotient;
    std::optional<std::string> scope;
    std::string want_quotient;
    std::uint64_t units;
    std::string note;
  };
  // Quotient names are matched after trimming and without regard to case, and plurals are
  // accepted. An unknown name is reported as `none`, while the other failures keep the resolved
  // name and the unit count.
  const Case cases[] = {
      {&two, " Modules ", std::nullopt, "module", 2, "(plan)"},
      {&two, "", std::nullopt, "module", 2, "(plan)"},
      {&two, "COMMUNITIES", std::nullopt, "community", 0, ""},  // units as the partition finds them
      {&two, "modul", std::nullopt, "none", 0, "no split quotient is named `modul`; use module or community"},
      {&two, "module", "svc/m0", "module", 1, "fewer than two units in scope: 1 module unit(s) under `svc/m0`"},
      {&two, "module", "elsewhere", "module", 0, "fewer than two units in scope: 0 module unit(s) under `elsewhere`"},
      {&many, "module", std::nullopt, "module", 5001,
       "too many units (5001) for Stoer-Wagner (at most 5000); narrow --scope"},
  };
  for (const Case& c : cases) {
    SplitArgs args;
    args.quotient = c.quotient;
    args.scope = c.scope;
    testing::internal::CaptureStderr();
    const SplitAnswer a = plan_of(*c.g, args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.quotient, c.want_quotient) << c.quotient;
    if (c.note.empty()) continue;
    EXPECT_EQ(a.units, c.units) << c.quotient;
    EXPECT_EQ(note_of(a), c.note);
    // Planned or not, a call must write exactly one marker line.
    std::size_t markers = 0;
    for (std::size_t at = err.find("[splits] mode="); at != std::string::npos; at = err.find("[splits] mode=", at + 1)) {
      ++markers;
    }
    EXPECT_EQ(markers, 1u) << err;
  }
}

TEST(SplitPlanner, ADeepChainPlansOnASmallStack) {
  // Two modules at the ends of a chain of nodes without a module: units reach
  // the chain only by propagation, one node per wave from each end. The chain
  // is far deeper than a 256 KiB stack could recurse.
  constexpr std::uint64_t kChain = 100000;
  SplitRepo s;
  s.module(1, "left", "left/mod.ts").module(2, "right", "right/mod.ts");
  s.member(3, "left::f", 1, "left/f.ts").member(4, "right::g", 2, "right/g.ts");
  s.r.g.nodes.reserve(kChain + 4);
  for (std::uint64_t i = 0; i < kChain; ++i) s.r.node(100 + i, std::nullopt, std::nullopt, nk::FUNCTION);
  s.edge(3, 100);
  for (std::uint64_t i = 0; i + 1 < kChain; ++i) s.edge(100 + i, 101 + i);
  s.edge(100 + kChain - 1, 4);
  const MergedGraph g = graph_of(s);
  SplitAnswer a;
  // Only the planner runs on the small stack; the graph is built before it, and the answer comes
  // out through the captured `a`.
  ASSERT_TRUE(answers_fixture::on_small_stack([&] { a = sp::splits(g, {}, SplitArgs{}); }));
  ASSERT_FALSE(a.absence) << note_of(a);
  ASSERT_EQ(a.parts.size(), 2u);
  // The modules themselves are not counted: the sum is the 100000 chain nodes plus left::f and
  // right::g. The chain is one line of calls, so two parts are separated by a single edge.
  EXPECT_EQ(a.parts[0].nodes + a.parts[1].nodes, kChain + 2);
  EXPECT_EQ(a.cut_edges_total, 1u);
}

}  // namespace splits_plan_test
