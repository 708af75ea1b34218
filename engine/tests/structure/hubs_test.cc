// The hub index and the hubs answer over hand-made graphs.
#include "vesk/engine/structure/hubs.h"

#include <gtest/gtest.h>

#include <string>

#include "structure/fixture.h"

namespace structure_fixture::hubs_test {

using vesk_engine::structure::HubArgs;
using vesk_engine::structure::HubIndex;

// Holds one edge in each of three categories, so a filter on a single category finds exactly one
// edge. With the default filter, CALLS and USES count and the TESTS edge from 3 to 2 does not,
// which gives 2 counted edges out of 3.
Repo small_calls() {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION, {position("src/a.ts", 0, 1)})
      .fn(2, "m::b", nk::FUNCTION, {position("src/b.ts", 0, 1)})
      .fn(3, "m::c", nk::FUNCTION, {position("src/c.ts", 0, 1)})
      .edge(1, 2, ec::CALLS)
      .edge(1, 3, ec::USES)
      .edge(3, 2, ec::TESTS);
  return r;
}

// Uses EXPECT_TRUE, not ASSERT_TRUE, because a gtest ASSERT returns without a value and so cannot
// be used in a function that returns one. After a failed build the caller gets an empty index and
// its own checks fail instead of a bad dereference.
HubIndex index_of(const MergedGraph& g, HubArgs args) {
  const vesk_engine::answers::Locator locator(g);
  auto built = HubIndex::build(g, locator, args);
  EXPECT_TRUE(built.has_value());
  return built ? std::move(*built) : HubIndex{};
}

TEST(HubIndex, CategoryCountsOnlyTheNamedCategory) {
  const MergedGraph g = merged({small_calls()});
  struct Case {
    std::string category;
    std::size_t edges;
    std::string name;
  };
  // Spaces around the name and its letter case do not matter: " CALLS " and "calls" both select
  // the one CALLS edge, and the index reports the registered spelling.
  for (const Case& c : {Case{" CALLS ", 1, "CALLS"}, Case{"calls", 1, "CALLS"}, Case{"TESTS", 1, "TESTS"}}) {
    HubArgs args;
    args.category = c.category;
    const HubIndex index = index_of(g, args);
    EXPECT_EQ(index.edge_ends.size(), c.edges) << c.category;
    EXPECT_EQ(index.category_names, std::vector<std::string>{c.name}) << c.category;
  }
  const HubIndex all = index_of(g, HubArgs{});
  EXPECT_EQ(all.edge_ends.size(), 2u);  // CALLS and USES; TESTS is not counted by default
  // Without a category the index names the whole default set. The absence answer in
  // NoQualifyingNodeSaysWhy lists the same number of mechanisms, so a change to that set touches
  // both tests.
  EXPECT_EQ(all.category_names.size(), 23u);
}

// A node counts as a test in one of two ways. A function or method does so by a name that begins
// with "test" or "Test", while "tes" and "TESTx" do not match. A node of another kind, such as the
// class Widget, does so by its ORIGIN cell. A class called TestCase, or a node without a kind,
// gets nothing from its name.
TEST(HubIndex, TestNodeRule) {
  using vesk_engine::structure::is_test_node;
  const Cell fixture = json_cell(vesk_core::cell_type::ORIGIN, R"({"kind":"x","provenance":"test_fixture"})");
  // Carries the same provenance value as the cell above, but with a space after the colon and no
  // kind, and is expected not to mark a test.
  const Cell spaced = json_cell(vesk_core::cell_type::ORIGIN, R"({"provenance": "test_fixture"})");
  struct Case {
    std::optional<NodeKindId> kind;
    std::string name;
    std::vector<Cell> cells;
    bool test;
  };
  const Case cases[] = {
      {nk::FUNCTION, "test", {}, true},       {nk::FUNCTION, "tes", {}, false},
      {nk::METHOD, "TESTx", {}, false},       {nk::METHOD, "Testing", {}, true},
      {nk::CLASS, "TestCase", {}, false},     {std::nullopt, "testing", {}, false},
      {nk::CLASS, "Widget", {fixture}, true}, {nk::CLASS, "Widget", {spaced}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_test_node(c.kind, c.name, c.cells), c.test) << c.name;
}

// The degrees run from 1 to count, so the value returned equals the 1-based position taken. For
// 100 nodes that is 99, for 101 it is ceil(99.99) = 100, and for 3 it is ceil(2.97) = 3.
TEST(HubIndex, P99TakesPositionCeilOfNinetyNinePercent) {
  for (const auto& [count, want] : {std::pair<std::uint32_t, std::uint32_t>{100, 99}, {101, 100}, {3, 3}}) {
    HubIndex index;
    index.node_count = count;
    // The scope flags and the degrees share one node order, so the vector needs a flag for every
    // degree passed in.
    index.in_scope.assign(count, true);
    std::vector<std::uint32_t> degrees;
    for (std::uint32_t d = 1; d <= count; ++d) degrees.push_back(d);
    EXPECT_EQ(index.p99(degrees), want) << count;
  }
  HubIndex index;
  index.node_count = 3;
  // The third node lies outside the scope, so its 7 must not enter the ranking. Two degrees
  // remain, ceil(1.98) picks the second, and that is 0. Ranking all three would pick 7.
  index.in_scope = {true, true, false};
  const std::vector<std::uint32_t> degrees = {0, 0, 7};
  EXPECT_EQ(index.p99(degrees), 0u);
}

// One end in the scope is enough for an edge to count. The edge from lib::x to app::y stays, and
// the one from lib::x to lib::z has both ends outside and is dropped.
TEST(HubIndex, AnEdgeFromOutsideTheScopeCountsForBothEnds) {
  Repo r;
  r.fn(1, "lib::x", nk::FUNCTION, {position("lib/x.ts", 0, 1)})
      .fn(2, "app::y", nk::FUNCTION, {position("app/y.ts", 0, 1)})
      .fn(3, "lib::z", nk::FUNCTION, {position("lib/z.ts", 0, 1)})
      .edge(1, 2, ec::CALLS)
      .edge(1, 3, ec::CALLS);
  const MergedGraph g = merged({r});
  HubArgs args;
  args.scope = "app";
  const HubIndex index = index_of(g, args);
  ASSERT_EQ(index.edge_ends.size(), 1u);  // lib -> lib does not count
  // Index order by qname: app::y, lib::x, lib::z.
  EXPECT_EQ(index.ids, (std::vector<NodeId>{NodeId{2}, NodeId{1}, NodeId{3}}));
  // Positions follow the sorted ids above, so 0 is app::y and 1 is lib::x. The caller keeps its
  // out-degree although it is outside the scope.
  EXPECT_EQ(index.degrees.in_degree[0], 1u);
  EXPECT_EQ(index.degrees.out_degree[1], 1u);
  EXPECT_EQ(vesk_engine::structure::utility_hubs(index, 0), (std::set<NodeId>{NodeId{2}}));
}

// A center node with `in` callers and `out` callees.
MergedGraph star(std::uint32_t in, std::uint32_t out) {
  Repo r;
  r.fn(1, "hub::center", nk::FUNCTION, {position("src/center.ts", 0, 1)});
  // Caller ids start at 100 and callee ids at 200, so more than 100 callers would run into the
  // callee ids.
  for (std::uint32_t i = 0; i < in; ++i) {
    r.fn(100 + i, "caller::c" + std::to_string(i), nk::FUNCTION, {position("src/in.ts", i, i)});
    r.edge(100 + i, 1, ec::CALLS);
  }
  for (std::uint32_t i = 0; i < out; ++i) {
    r.fn(200 + i, "callee::c" + std::to_string(i), nk::FUNCTION, {position("src/out.ts", i, i)});
    r.edge(1, 200 + i, ec::CALLS);
  }
  return merged({r});
}

// The center reaches the default minimum degree of 5 on one side only, and the label depends on
// the other side. With 5 callers, 3 callees make it a utility and 4 make it a bottleneck. With 5
// callees, 3 callers make it an orchestrator and 4 again a bottleneck.
TEST(Hubs, LabelTable) {
  struct Case {
    std::uint32_t in, out;
    bool fan_in;
    std::string label;
  };
  for (const Case& c : {Case{5, 3, true, "utility"}, Case{5, 4, true, "bottleneck"},
                        Case{3, 5, false, "orchestrator"}, Case{4, 5, false, "bottleneck"}}) {
    const MergedGraph g = star(c.in, c.out);
    const auto answer = vesk_engine::hubs::hubs(g, {}, HubArgs{});
    const auto& list = c.fan_in ? answer.fan_in : answer.fan_out;
    // Each outer node has a single edge, far below the minimum, so the center must be the only
    // row.
    ASSERT_EQ(list.size(), 1u) << c.in << "/" << c.out;
    EXPECT_EQ(list[0].qname, "hub::center");
    EXPECT_EQ(list[0].label, c.label) << c.in << "/" << c.out;
    EXPECT_EQ(list[0].fan_in, c.in);
    EXPECT_EQ(list[0].fan_out, c.out);
    EXPECT_FALSE(answer.absence);
  }
}

// The target has two callers, one in its own service and one reached over the HTTP_CALLS edge
// passed to merged beside the repos. Two is below the minimum degree of 5, so the node is missing
// from the fan-in list and appears only as a connector. Its own service counts among the caller
// services.
TEST(Hubs, ACrossServiceNodeOnlyIsAConnector) {
  Repo a, b;
  a.g.repo = vesk_core::RepoId{1};
  b.g.repo = vesk_core::RepoId{2};
  a.fn(1, "a::target", nk::FUNCTION, {position("a.ts", 0, 1)}).fn(2, "a::caller", nk::FUNCTION, {position("b.ts", 0, 1)});
  a.edge(2, 1, ec::CALLS);
  b.fn(3, "b::caller", nk::FUNCTION, {position("c.ts", 0, 1)});
  const MergedGraph g = merged({a, b}, {edge(3, 1, ec::HTTP_CALLS)});
  const vesk_engine::services::LabelMap labels{{vesk_core::RepoId{1}, "a"}, {vesk_core::RepoId{2}, "b"}};
  const auto answer = vesk_engine::hubs::hubs(g, labels, HubArgs{});
  ASSERT_EQ(answer.cross_service.size(), 1u);
  const auto& row = answer.cross_service[0];
  EXPECT_EQ(row.qname, "a::target");
  EXPECT_EQ(row.label, "connector");
  EXPECT_EQ(row.caller_services, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(answer.fan_in.empty());
  EXPECT_EQ(row.by_category.size(), 2u);
}

TEST(Hubs, AnUnknownCategoryAnswersAnAbsence) {
  const MergedGraph g = merged({small_calls()});
  HubArgs args;
  args.category = "nope";
  // The capture has to start before the call, because the summary line checked below is written to
  // stderr while the answer is made. It is expected even when the category is unknown.
  testing::internal::CaptureStderr();
  const auto answer = vesk_engine::hubs::hubs(g, {}, args);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer.fan_in.empty() && answer.fan_out.empty() && answer.cross_service.empty());
  EXPECT_EQ(answer.nodes + answer.edges + answer.p99_in + answer.p99_out, 0u);
  ASSERT_TRUE(answer.absence);
  EXPECT_EQ(answer.absence->reason, "no_match");
  EXPECT_EQ(answer.absence->note, "no edge category is named `nope`; pass a registered name such as CALLS");
  EXPECT_EQ(answer.absence->query, "category=nope min_degree=5 include_tests=false");
  EXPECT_NE(err.find("[hubs] nodes=0 edges=0 p99_in=0 p99_out=0 fan_in=0 fan_out=0 cross_service=0 hits_iters=20 "
                     "surface=py\n"),
            std::string::npos)
      << err;
}

TEST(Hubs, NoQualifyingNodeSaysWhy) {
  const MergedGraph g = merged({small_calls()});
  HubArgs args;
  // The qnames here begin with m::, so this scope selects the nodes by their file paths under src.
  args.scope = "src";
  const auto answer = vesk_engine::hubs::hubs(g, {}, args);
  ASSERT_TRUE(answer.absence);
  EXPECT_EQ(answer.absence->query, "category=carry min_degree=5 include_tests=false scope=src");
  // The counts come from the default categories: all 3 nodes are in scope, but the TESTS edge is
  // not among the 2 counted edges. No node has more than two of those edges, so none reaches 5.
  EXPECT_EQ(answer.absence->note,
            "no node under scope `src` has fan-in >= 5 or fan-out >= 5, and none has callers or callees in two "
            "services (3 nodes, 2 counted edges; 0 test nodes left out)");
  EXPECT_EQ(answer.absence->mechanisms.size(), 23u);
  const std::string json = answer.to_json();
  // Calling rfind with position 0 tests for a prefix, which fixes the order of the first keys and
  // leaves the rest of the JSON open.
  EXPECT_EQ(json.rfind("{\"fan_in\":[],\"fan_out\":[],\"cross_service\":[],\"nodes\":3,\"edges\":2,", 0), 0u) << json;
}

}  // namespace structure_fixture::hubs_test
