// Duplicate flows over hand-made graphs.
#include "vesk/engine/flows/duplicate_flows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "flows/fixture.h"

namespace flows_fixture::duplicate_flows_test {

using namespace vesk_engine::duplicate_flows;

// Runs the search with no labels and keeps its log out of the test output. The capture is always
// ended, and the text is handed over only if err is given.
DuplicateFlows run(const MergedGraph& g, DupFlowArgs args = {}, std::string* err = nullptr) {
  testing::internal::CaptureStderr();
  DuplicateFlows out = duplicate_flows(g, {}, args);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return out;
}

// Routes 1.. `routes` all handled by node 100, which calls 101..103.
Repo aliased(std::uint64_t routes) {
  Repo r = repo(1);
  r.fn(100, "m::handler", nk::FUNCTION, {position("src/h.ts", 0, 1)});
  // Route ids count up from 1, so `routes` must stay below 100 or a route would take the handler's
  // id.
  for (std::uint64_t i = 1; i <= routes; ++i)
    r.node(i, "GET /r" + std::to_string(i), "GET /r" + std::to_string(i), nk::ROUTE, {position("src/r.ts", i, i)})
        .edge(i, 100, ec::HANDLED_BY);
  for (std::uint64_t n = 101; n <= 103; ++n) r.fn(n, "m::f" + std::to_string(n), nk::FUNCTION).edge(100, n, ec::CALLS);
  return r;
}

TEST(DuplicateFlows, TwoRoutesOnOneHandler) {
  const DuplicateFlows d = run(merged({aliased(2)}));
  EXPECT_EQ(d.entries, 2u);
  EXPECT_EQ(d.flows, 2u);
  ASSERT_EQ(d.groups.size(), 1u);
  const DupFlowGroup& g = d.groups[0];
  EXPECT_EQ(g.kind, "exact");
  EXPECT_EQ(g.tier, "derived");
  EXPECT_EQ(g.jaccard, 1.0);
  // The set holds the handler and its three callees but not the route itself. With the routes
  // counted, two aliases would share 4 of 6 nodes and could not be exact.
  EXPECT_EQ(g.shared, 4u);
  EXPECT_EQ(g.union_, 4u);
  EXPECT_TRUE(g.differing.empty());
  EXPECT_EQ(g.entries.size(), 2u);
  EXPECT_FALSE(d.absence);
  // The JSON keeps the decimal of a whole number, unlike the query text of an absence, which
  // prints a threshold of 1 as "1".
  EXPECT_NE(d.to_json().find("\"jaccard\":1.0,"), std::string::npos);
}

TEST(DuplicateFlows, ThreeIdenticalFlowsMakeOneClass) {
  const DuplicateFlows d = run(merged({aliased(3)}));
  // Identical flows are grouped as one class of three, not as three pairs, and add nothing to the
  // candidates for near groups.
  EXPECT_EQ(d.candidates, 0u);
  ASSERT_EQ(d.groups.size(), 1u);
  EXPECT_EQ(d.groups[0].entries.size(), 3u);
}

// Two routes whose sets share 9 of 10 nodes.
MergedGraph near_pair() {
  Repo r = repo(1);
  r.node(1, "GET /a", "GET /a", nk::ROUTE).node(2, "GET /b", "GET /b", nk::ROUTE);
  // Both routes call these nine functions. One more function each, added below, makes two sets of
  // 10 with a union of 11, so the similarity is 9/11, about 0.82.
  for (std::uint64_t n = 10; n < 19; ++n) {
    r.fn(n, "m::f" + std::to_string(n), nk::FUNCTION).edge(1, n, ec::CALLS).edge(2, n, ec::CALLS);
  }
  r.fn(20, "m::only_a", nk::FUNCTION).edge(1, 20, ec::CALLS);
  r.fn(21, "m::only_b", nk::FUNCTION).edge(2, 21, ec::CALLS);
  return merged({std::move(r)});
}

TEST(DuplicateFlows, NearGroupsAndTheThreshold) {
  const MergedGraph g = near_pair();
  DupFlowArgs args;
  args.keep_hubs = true;
  args.threshold = 0.5;
  const DuplicateFlows d = run(g, args);
  ASSERT_EQ(d.groups.size(), 1u);
  EXPECT_EQ(d.groups[0].kind, "near");
  EXPECT_EQ(d.groups[0].tier, "heuristic");
  EXPECT_NEAR(d.groups[0].jaccard, 9.0 / 11.0, 1e-12);
  EXPECT_EQ(d.groups[0].shared, 9u);
  EXPECT_EQ(d.groups[0].union_, 11u);
  EXPECT_EQ(d.groups[0].differing.size(), 2u);
  EXPECT_GE(d.candidates, 1u);

  // At 1.0 the pair at 0.82 no longer passes, and no exact group exists either, so the answer must
  // carry an absence that repeats the arguments used.
  args.threshold = 1.0;
  std::string err;
  const DuplicateFlows none = run(g, args, &err);
  EXPECT_TRUE(none.groups.empty());
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_match");
  EXPECT_EQ(none.absence->query, "duplicate flows depth=6 threshold=1 min_size=3 keep_hubs");
  EXPECT_EQ(none.absence->mechanisms.size(), 26u);
  EXPECT_NE(err.find("[dupflows] entries=2 flows=2 exact_groups=0 near_groups=0"), std::string::npos) << err;
  // A missing "[absence]" would give npos and fail this comparison, so the line checks that the
  // text is present as well as its order.
  EXPECT_LT(err.find("[absence]"), err.find("[dupflows]"));

  // Two runs answer alike.
  args.threshold = 0.5;
  EXPECT_EQ(run(g, args).to_json(), run(g, args).to_json());
}

TEST(DuplicateFlows, UtilityHubsLeaveTheFlowsWhatLiesBehindThemStays) {
  // Two routes each call a helper of their own and the shared logger, which
  // writes to five sinks; the logger has eight callers, so it is a utility hub.
  Repo r = repo(1);
  r.fn(50, "m::log", nk::FUNCTION);
  for (std::uint64_t s = 51; s <= 55; ++s) r.fn(s, "m::sink" + std::to_string(s), nk::FUNCTION).edge(50, s, ec::CALLS);
  for (std::uint64_t i = 1; i <= 2; ++i) {
    r.node(i, "GET /r" + std::to_string(i), "GET /r" + std::to_string(i), nk::ROUTE)
        .fn(10 + i, "m::h" + std::to_string(i), nk::FUNCTION)
        .edge(i, 10 + i, ec::CALLS)
        .edge(i, 50, ec::CALLS);
  }
  // These six callers and the two routes make the eight that turn the logger into a hub.
  for (std::uint64_t i = 60; i < 66; ++i) r.fn(i, "m::c" + std::to_string(i), nk::FUNCTION).edge(i, 50, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});
  DupFlowArgs args;
  // The threshold lies below both similarities. Without the logger the flows share 5 of 7 nodes,
  // about 0.71; with it they share 6 of 8, which is 0.75.
  args.threshold = 0.6;
  const DuplicateFlows dropped = run(g, args);
  EXPECT_EQ(dropped.hubs_ignored, 1u);
  ASSERT_EQ(dropped.groups.size(), 1u);
  EXPECT_EQ(dropped.groups[0].union_, 7u);  // both helpers and the five sinks; the logger left out
  EXPECT_EQ(dropped.groups[0].shared, 5u);
  args.keep_hubs = true;
  const DuplicateFlows kept = run(g, args);
  EXPECT_EQ(kept.hubs_ignored, 0u);
  ASSERT_EQ(kept.groups.size(), 1u);
  EXPECT_EQ(kept.groups[0].union_, 8u);
}

TEST(DuplicateFlows, TestEntryFilter) {
  const Cell fixture = json_cell(vesk_core::cell_type::ORIGIN, R"({"provenance":"test_fixture"})");
  const Cell role = json_cell(vesk_core::cell_type::ROLE, R"({"roles":["COMPONENT"]})");
  struct Case {
    std::optional<NodeKindId> kind;
    std::string name;
    std::vector<Cell> cells;
    bool compared;
  };
  // Functions and methods are dropped when their name starts with "test" in either case, and a
  // route is dropped for its test_fixture origin. The class and the node without a kind stay in,
  // whatever their name says.
  const Case cases[] = {
      {nk::FUNCTION, "testLogin", {}, false}, {nk::METHOD, "Test_x", {}, false},
      {nk::FUNCTION, "main", {}, true},       {nk::CLASS, "TestCase", {role}, true},
      {nk::ROUTE, "GET /x", {fixture}, false}, {std::nullopt, "testy", {role}, true},
  };
  for (const Case& c : cases) {
    Repo r = repo(1);
    r.node(1, c.name, "m::" + c.name, c.kind, c.cells);
    const MergedGraph g = merged({std::move(r)});
    EXPECT_EQ(run(g).entries, c.compared ? 1u : 0u) << c.name;
    DupFlowArgs all;
    all.include_tests = true;
    // With tests included each node counts as an entry, which shows that the filter alone dropped
    // it above. The nodes have no edges, so entries are counted even when they reach nothing.
    EXPECT_EQ(run(g, all).entries, 1u) << c.name;
  }
}

TEST(DuplicateFlows, CopiesInTwoRepositoriesAreCandidatesButNoGroup) {
  const auto copy = [](std::uint64_t rid, std::uint64_t base) {
    // The copies use the same qualified names under different ids. They are compared as one
    // candidate pair but have no node in common, so no group results.
    Repo r = repo(rid);
    r.node(base, "GET /a", "GET /a", nk::ROUTE);
    for (std::uint64_t n = 1; n <= 4; ++n)
      r.fn(base + n, "m::f" + std::to_string(n), nk::FUNCTION).edge(base, base + n, ec::CALLS);
    return r;
  };
  DupFlowArgs args;
  args.keep_hubs = true;
  const DuplicateFlows d = run(merged({copy(1, 100), copy(2, 200)}), args);
  EXPECT_EQ(d.flows, 2u);
  EXPECT_EQ(d.candidates, 1u);
  EXPECT_TRUE(d.groups.empty());
}

TEST(DuplicateFlows, ThresholdCheck) {
  EXPECT_EQ(threshold_error(0), "threshold must be in (0, 1], got 0");
  EXPECT_FALSE(threshold_error(1));
  EXPECT_TRUE(threshold_error(1.0000001));
  // NaN has to be refused although each ordered comparison with it is false; a plain test for "<=
  // 0 or > 1" would let it through.
  EXPECT_TRUE(threshold_error(std::nan("")));
}

TEST(DuplicateFlows, NearComponents) {
  // Each triple is two flow indexes and their similarity. Flows 0 and 3 have no pair of their own
  // but are joined through 2, and the component takes its lowest similarity, 0.85. Flow 1 is in no
  // pair and so in no component.
  const std::tuple<std::uint32_t, std::uint32_t, double> pairs[] = {{2, 3, 0.9}, {0, 2, 0.85}, {4, 5, 0.95}};
  const auto c = near_components(pairs, 6);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].first, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(c[0].second, 0.85);
  EXPECT_EQ(c[1].first, (std::vector<std::uint32_t>{4, 5}));
}

}  // namespace flows_fixture::duplicate_flows_test
