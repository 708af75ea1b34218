// The test index and the reach view on hand-made graphs.
#include <gtest/gtest.h>

#include <set>

#include "change/fixture.h"
#include "change/tests_for_index.h"

namespace vesk_engine::tests_for {
namespace {

using namespace change_fixture;

// app (module) holds f; app_test (test module) holds the test functions, a
// test class with a test method, and a helper the tests call.
struct IndexGraph {
  MergedGraph g;
  IndexGraph() {
    Repo r;
    r.fn(1, "app", nk::MODULE).fn(2, "app::f", nk::FUNCTION).fn(3, "app::g", nk::FUNCTION);
    r.fn(10, "app_test", nk::MODULE, {test_origin()});
    r.fn(11, "app_test::test_f", nk::FUNCTION, {test_origin()});
    r.fn(12, "app_test::helper", nk::FUNCTION, {test_origin()});
    r.fn(13, "app_test::check", nk::FUNCTION, {test_origin()});
    r.fn(14, "app_test::Suite", nk::CLASS, {test_origin()});
    r.fn(15, "app_test::Suite::test_m", nk::METHOD, {test_origin()});
    // ORIGIN cells that do not read, then (for 21) one that does.
    r.fn(20, "app_test::bytes_only", nk::FUNCTION,
         {Cell{ct::ORIGIN, CellPayload::bytes(R"({"provenance":"test_fixture"})")},
          answers_fixture::text_cell(ct::ORIGIN, "provenance: test_fixture")});
    r.fn(21, "app_test::later", nk::FUNCTION,
         {Cell{ct::ORIGIN, CellPayload::bytes("x")}, json_cell(ct::ORIGIN, R"({"provenance":"generated"})"),
          json_cell(ct::ORIGIN, R"( {"provenance":"test_fixture"} )")});
    parent(r, 2, 1);
    parent(r, 3, 1);
    for (std::uint64_t c : {11, 12, 13, 14, 20, 21}) parent(r, c, 10);
    parent(r, 15, 14);
    r.edge(11, 12, ec::CALLS).edge(11, 13, ec::CALLS).edge(11, 2, ec::CALLS).edge(12, 3, ec::CALLS);
    r.edge(13, 2, ec::TESTS);
    r.edge(15, 3, ec::CALLS);
    r.edge(10, 1, ec::TESTS);    // module pairing
    r.edge(10, 3, ec::TESTS);    // module to function: no table
    r.edge(11, 11, ec::CALLS);   // self-loops change nothing
    r.edge(12, 12, ec::TESTS);
    r.g.edges.push_back(derived_tests(11, 3));
    g = merged({std::move(r)});
  }
};

TEST(TestsForIndex, CasesByKind) {
  const IndexGraph fx;
  const TestIndex x = TestIndex::build(fx.g);
  const struct {
    std::uint64_t id;
    bool is_case;
  } cases[] = {
      {1, false},   // production module
      {2, false},   // production function
      {10, true},   // a test module is a case
      {11, true},   // calls a helper, called by no test code
      {12, false},  // called by test code: a utility
      {13, true},   // called by test code, but has a TESTS edge
      {14, false},  // a test class never is
      {15, true},   // its test method is
      {20, false},  // no ORIGIN that reads
      {21, true},   // a later ORIGIN still marks it
      {99, false},  // unknown
  };
  for (const auto& c : cases) EXPECT_EQ(x.is_case(NodeId{c.id}), c.is_case) << c.id;
}

TEST(TestsForIndex, TablesSkipPairingAndModuleToFunctionEdges) {
  const IndexGraph fx;
  const TestIndex x = TestIndex::build(fx.g);
  EXPECT_EQ(x.edge_cases, (std::unordered_set<NodeId>{NodeId{13}}));
  EXPECT_EQ(x.case_tests, (std::unordered_map<NodeId, std::vector<NodeId>>{{NodeId{2}, {NodeId{13}}}}));
  EXPECT_EQ(x.module_tests, (std::unordered_map<NodeId, std::vector<NodeId>>{{NodeId{1}, {NodeId{10}}}}));
  // Production code that tests call counts too; only test code calling it matters for is_case.
  EXPECT_EQ(x.test_called, (std::unordered_set<NodeId>{NodeId{2}, NodeId{3}, NodeId{12}, NodeId{13}}));

  EXPECT_TRUE(x.is_pairing(edge(10, 1, ec::TESTS)));
  EXPECT_TRUE(x.is_pairing(edge(10, 3, ec::TESTS)));
  EXPECT_TRUE(x.is_pairing(derived_tests(11, 3)));
  EXPECT_FALSE(x.is_pairing(edge(13, 2, ec::TESTS)));
  EXPECT_FALSE(x.is_pairing(edge(10, 1, ec::CALLS)));
}

TEST(TestsForIndex, ViewDropsEdgesIntoCasesAndPairings) {
  const IndexGraph fx;
  const TestIndex x = TestIndex::build(fx.g);
  const ReachSource view(fx.g, x);
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> kept;
  auto cursor = view.edges();
  while (const Edge* e = cursor->next()) kept.emplace(e->from.value, e->to.value, e->category.value);
  const std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> want = {
      {11, 12, ec::CALLS.value},  // into a utility: kept
      {11, 2, ec::CALLS.value},   // leaving a case: kept
      {12, 3, ec::CALLS.value},   {13, 2, ec::TESTS.value}, {15, 3, ec::CALLS.value},
      {12, 12, ec::TESTS.value},
  };
  EXPECT_EQ(kept, want);
  EXPECT_EQ(view.node_ids().size(), fx.g.node_ids().size());
}

TEST(TestsForIndex, ModuleChainNearestFirst) {
  const IndexGraph fx;
  const TestIndex x = TestIndex::build(fx.g);
  EXPECT_EQ(x.module_chain(NodeId{15}),
            (std::vector<ModuleLink>{{NodeId{10}, {NodeId{15}, NodeId{14}}}}));
  EXPECT_EQ(x.module_chain(NodeId{10}), (std::vector<ModuleLink>{{NodeId{10}, {}}}));
  EXPECT_TRUE(x.module_chain(NodeId{99}).empty());

  // Nested modules, and a cycle in the parent table.
  Repo r;
  r.fn(1, "a", nk::MODULE).fn(2, "a::b", nk::MODULE).fn(3, "a::b::f", nk::FUNCTION);
  parent(r, 3, 2);
  parent(r, 2, 1);
  r.fn(7, "x", nk::FUNCTION).fn(8, "y", nk::FUNCTION);
  parent(r, 7, 8);
  parent(r, 8, 7);
  const MergedGraph g = merged({std::move(r)});
  const TestIndex y = TestIndex::build(g);
  EXPECT_EQ(y.module_chain(NodeId{3}),
            (std::vector<ModuleLink>{{NodeId{2}, {NodeId{3}}}, {NodeId{1}, {NodeId{3}, NodeId{2}}}}));
  EXPECT_TRUE(y.module_chain(NodeId{7}).empty());
}

TEST(TestsForIndex, FirstRepositoryGivesKindAndParent) {
  Repo a;
  a.fn(5, "m::f", nk::FUNCTION).fn(1, "m", nk::MODULE);
  parent(a, 5, 1);
  Repo b;
  b.fn(5, "m::f", nk::CLASS).fn(2, "n", nk::MODULE);
  parent(b, 5, 2);
  const MergedGraph g = merged({std::move(a), std::move(b)});
  const TestIndex x = TestIndex::build(g);
  EXPECT_EQ(x.kind_of(NodeId{5}), nk::FUNCTION);
  EXPECT_EQ(x.parent_of(NodeId{5}), NodeId{1});
}

TEST(TestsForIndex, CsharpTestAttributesReadFromTheDeclarationsText) {
  const struct {
    std::string_view code;
    bool test;
  } cases[] = {
      {"[Fact]\n  public void A() {}", true},
      {"[Theory, InlineData(1)] public void A(int n) {}", true},
      {"[InlineData(\"]\")]\n[Theory] public void A(string s) {}", true},
      {"[Xunit.Fact(Skip = \"slow, later\")] void A() {}", true},
      {"[global::NUnit.Framework.TestAttribute] void A() {}", true},
      {"// a comment\n/* and another */ [TestMethod] void A() {}", true},
      {"[return: NotNull] [DataTestMethod] object A() {}", true},
      {"[TestFixture]\npublic class C {}", true},
      {"[SkippableFact] void A() {}", true},
      {"public void A() { [Fact] }", false},
      {"[Obsolete(\"use Fact\")] void A() {}", false},
      {"[Fixture] void A() {}", false},
      {"[Testing] void A() {}", false},
      {"", false},
      {"[Fact", true},
      {"[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(csharp_test_attributed(c.code), c.test) << c.code;
}

}  // namespace
}  // namespace vesk_engine::tests_for
