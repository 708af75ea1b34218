// forbid_edge and no_cycle rules decided against hand-made graphs.
#include <gtest/gtest.h>

#include "governance/fixture.h"

namespace check_fixture {
namespace evaluate_test {

using vesk_engine::check::Ctx;
using vesk_engine::check::evaluate;
using vesk_engine::check::Violation;

// The outcome has two levels: an empty optional means the rule's kind is not evaluated, and an
// error inside it means the rule could not be applied. Either one fails the test here and returns
// an empty list, because reading the value would be undefined. A test that expects no violations
// therefore still fails when its rule was never decided.
std::vector<Violation> violations(const MergedGraph& g, const ConstraintRule& rule) {
  Ctx ctx(g);
  auto outcome = evaluate(ctx, rule, NodeId{});
  EXPECT_TRUE(outcome.has_value());
  if (!outcome || !*outcome) {
    ADD_FAILURE() << (outcome ? outcome->error() : "not evaluated");
    return {};
  }
  return **outcome;
}

// A kind that is not evaluated and a rule that succeeds both give "(no error)", so a comparison
// with an expected message fails in either case.
std::string error_of(const MergedGraph& g, const ConstraintRule& rule) {
  Ctx ctx(g);
  auto outcome = evaluate(ctx, rule, NodeId{});
  return outcome && !*outcome ? outcome->error() : "(no error)";
}

// Keeps the order of the evidence, so a test can compare a cycle's path hop by hop.
std::vector<std::string> hops(const Violation& v) {
  std::vector<std::string> out;
  for (const auto& e : v.evidence) out.push_back(e.from_qname + ">" + e.to_qname);
  return out;
}

// ui/a.ts (1) and data/b.ts (2), two functions.
Repo two_sides() {
  // No edge is added here; each test adds the ones it needs.
  Repo r;
  at(r, 1, "ui::a", nk::FUNCTION, "ui/a.ts", 2);
  at(r, 2, "data::b", nk::FUNCTION, "data/b.ts", 5);
  return r;
}

TEST(CheckForbidEdge, ErrorsComeInRuleOrder) {
  const MergedGraph g = merged({two_sides()});
  // This rule has two faults, the category and the from scope, and the category is reported. The
  // next has two unknown scopes and reports the from side. Names are case-sensitive: `Imports` is
  // not IMPORTS.
  EXPECT_EQ(error_of(g, forbid("r", "nowhere", "data", {"Imports"})),
            "unknown edge category `Imports` (the rule is skipped; name registered edge categories)");
  EXPECT_EQ(error_of(g, forbid("r", "nowhere", "elsewhere")),
            "from scope `nowhere` matches no located node (no file sits under it and no PROJECT is at it)");
  EXPECT_EQ(error_of(g, forbid("r", "ui", "elsewhere")),
            "to scope `elsewhere` matches no located node (no file sits under it and no PROJECT is at it)");
  EXPECT_EQ(error_of(g, no_cycle("r", "nowhere")),
            "no_cycle scope `nowhere` matches no located node (no file sits under it and no PROJECT is at it)");
}

TEST(CheckForbidEdge, OtherKindsAreNotEvaluated) {
  const MergedGraph g = merged({two_sides()});
  Ctx ctx(g);
  for (const ConstraintRule& r : {rule("i", ei::Invariant{"x"}), allow("a", "x", "y"), component("c", "c", {"x"}),
                                  layer("l", "l", 0, {"c"})}) {
    // The outer optional must be empty. An empty list of violations would mean that the rule was
    // decided and kept.
    EXPECT_FALSE(evaluate(ctx, r, NodeId{}).has_value()) << r.id;
  }
}

TEST(CheckForbidEdge, DefaultCategoriesLeaveStructureAndTestsAlone) {
  // The rule below names no category, so the default set decides. Each case puts one edge of one
  // category in a fresh graph, so no other edge can cause the result.
  const struct {
    EdgeCategoryId category;
    bool violates;
  } cases[] = {{ec::IMPORTS, true},    {ec::CALLS, true},    {ec::TESTS, false},
               {ec::DOCUMENTS, false}, {ec::CONTAINS, false}, {ec::DEFINES, false}};
  for (const auto& c : cases) {
    Repo r = two_sides();
    r.edge(1, 2, c.category);
    const MergedGraph g = merged({std::move(r)});
    EXPECT_EQ(violations(g, forbid("r", "ui", "data")).size(), c.violates ? 1u : 0u) << c.category.value;
  }
}

TEST(CheckForbidEdge, RowsCountEvidencePlaces) {
  Repo r = two_sides();
  cited(r, 1, 2, ec::CALLS, site("graph:calls", "ui/a.ts", 2));
  cited(r, 1, 2, ec::CALLS, site("graph:calls", "ui/a.ts", 2));
  // Passes a copy, because `r` gets one more site below. The same site cited twice counts as one
  // place.
  const MergedGraph same = merged({r});
  const auto one = violations(same, forbid("r", "ui", "data", {"CALLS"}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].count, 1u);

  // A second place on the same edge raises the count to 2 but adds no second violation: a rule
  // gives one violation that carries all its places. Sites count lines from 0 and evidence from 1,
  // so 2 and 6 become 3 and 7.
  cited(r, 1, 2, ec::CALLS, site("graph:calls", "ui/a.ts", 6));
  const MergedGraph two = merged({std::move(r)});
  const auto v = violations(two, forbid("r", "ui", "data", {"CALLS"}));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].count, 2u);
  EXPECT_EQ(v[0].evidence[0].line, 3);
  EXPECT_EQ(v[0].evidence[1].line, 7);
  EXPECT_EQ(v[0].rule_kind, "forbid_edge");
  EXPECT_EQ(v[0].severity, "VIOLATION");
}

TEST(CheckForbidEdge, ManyEdgesKeepAHundredRowsAndTheFullCount) {
  Repo r = two_sides();
  for (std::uint32_t i = 0; i < 150; ++i) {
    cited(r, 1, 2, ec::CALLS, site(i == 120 ? "graph:calls" : "pass:wrappers", "ui/a.ts", i));
  }
  const MergedGraph g = merged({std::move(r)});
  const auto v = violations(g, forbid("r", "ui", "data"));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].count, 150u);
  EXPECT_EQ(v[0].evidence.size(), 100u);
  EXPECT_EQ(v[0].tier, "fact");
  EXPECT_EQ(v[0].evidence[0].line, 121);
  EXPECT_EQ(v[0].evidence[1].tier, "derived");
}

// Modules A, B, C (and D outside scope `in`), each with one file.
Repo modules() {
  Repo r;
  at(r, 1, "A", nk::MODULE, "in/a.ts");
  at(r, 2, "B", nk::MODULE, "in/b.ts");
  at(r, 3, "C", nk::MODULE, "in/c.ts");
  at(r, 4, "D", nk::MODULE, "out/d.ts");
  return r;
}

TEST(CheckNoCycle, ModuleCycleWithItsShortestWitness) {
  Repo r = modules();
  // The count is the number of modules in the cycle, here 3, and the witness starts at A.
  r.edge(1, 2, ec::IMPORTS).edge(2, 3, ec::IMPORTS).edge(3, 1, ec::IMPORTS);
  const auto v = violations(merged({r}), no_cycle("nc", std::nullopt));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].count, 3u);
  EXPECT_EQ(hops(v[0]), (std::vector<std::string>{"A>B", "B>C", "C>A"}));
  EXPECT_EQ(v[0].tier, "derived");
  EXPECT_EQ(v[0].rule_kind, "no_cycle");

  // A now imports C directly, so the shortest witness has two hops. The count stays 3 because B is
  // still on a cycle with the other two; it follows neither the edges, now 4, nor the hops shown.
  r.edge(1, 3, ec::IMPORTS);
  const auto shorter = violations(merged({r}), no_cycle("nc", std::nullopt, {"IMPORTS"}));
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_EQ(shorter[0].count, 3u);
  EXPECT_EQ(hops(shorter[0]), (std::vector<std::string>{"A>C", "C>A"}));
}

TEST(CheckNoCycle, ACycleLeavingTheScopeIsNotFound) {
  Repo r = modules();
  // The cycle A, B, D, A needs D, which lies in out/. With scope `in` the edges through D drop out
  // and what remains, A to B, has no cycle.
  r.edge(1, 2, ec::IMPORTS).edge(2, 4, ec::IMPORTS).edge(4, 1, ec::IMPORTS);
  const MergedGraph g = merged({std::move(r)});
  EXPECT_TRUE(violations(g, no_cycle("nc", "in")).empty());
  EXPECT_EQ(violations(g, no_cycle("nc", std::nullopt)).size(), 1u);
}

TEST(CheckNoCycle, SelfCallAndHopTiers) {
  Repo r = modules();
  // A call to itself is a cycle of one. Its tier is derived although `graph:calls` gives fact in a
  // forbid_edge rule. The cycle of B and C takes the tier of its weaker hop, the one cited by
  // `overlay:edge`.
  cited(r, 1, 1, ec::CALLS, site("graph:calls", "in/a.ts", 0));
  cited(r, 2, 3, ec::CALLS, site("graph:calls", "in/b.ts", 0));
  cited(r, 3, 2, ec::CALLS, site("overlay:edge", "in/c.ts", 0));
  const auto v = violations(merged({std::move(r)}), no_cycle("nc", std::nullopt, {"CALLS"}));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].count, 1u);
  EXPECT_EQ(hops(v[0]), std::vector<std::string>{"A>A"});
  EXPECT_EQ(v[0].tier, "derived");
  EXPECT_EQ(hops(v[1]), (std::vector<std::string>{"B>C", "C>B"}));
  EXPECT_EQ(v[1].tier, "heuristic");
}

TEST(CheckNoCycle, ARuleLooksOnlyAtTheRepositoryThatDeclaresIt) {
  // The first repository has one import and no cycle, the second has X and Y importing each other.
  // Both have files under in/, so the scope alone cannot tell them apart; the node that declares
  // the rule must.
  Repo a = modules();
  a.g.repo = vesk_core::RepoId{1};
  a.edge(1, 2, ec::IMPORTS);
  Repo b;
  b.g.repo = vesk_core::RepoId{2};
  at(b, 11, "X", nk::MODULE, "in/x.ts");
  at(b, 12, "Y", nk::MODULE, "in/y.ts");
  b.edge(11, 12, ec::IMPORTS).edge(12, 11, ec::IMPORTS);
  const MergedGraph g = merged({std::move(a), std::move(b)});
  Ctx ctx(g);
  const auto found = [&](const ConstraintRule& rule, std::uint64_t holder) {
    auto outcome = evaluate(ctx, rule, NodeId{holder});
    // An error or a skipped rule becomes 99, which cannot pass for the expected 0 or 1.
    return outcome && *outcome ? (*outcome)->size() : 99u;
  };
  // One Ctx serves both holders in turn, so an answer worked out for one repository must not be
  // given for the other.
  for (const ConstraintRule& rule : {no_cycle("nc", std::nullopt), no_cycle("nc", "in")}) {
    EXPECT_EQ(found(rule, 1), 0u);   // declared in the repository without a cycle
    EXPECT_EQ(found(rule, 12), 1u);  // declared in the repository with one
  }
  const auto comps = vesk_engine::check::rule_cycles(ctx, no_cycle("nc", std::nullopt), NodeId{1});
  ASSERT_TRUE(comps);
  EXPECT_TRUE(comps->empty());
}

TEST(CheckNoCycle, AHundredThousandModuleCycleOnASmallStack) {
  constexpr std::uint64_t N = 100000;
  Repo r;
  for (std::uint64_t i = 1; i <= N; ++i) r.fn(i, "m" + std::to_string(i), nk::MODULE);
  // The modulo closes the ring: module 1 imports 2, and module 100000 imports 100000 % 100000 + 1
  // = 1.
  for (std::uint64_t i = 1; i <= N; ++i) r.edge(i, i % N + 1, ec::IMPORTS);
  const MergedGraph g = merged({std::move(r)});
  std::vector<Violation> v;
  // A search that recursed once per module would exhaust a small stack at this depth. The result
  // is stored outside the lambda so that it can be checked afterwards; its count is the full
  // 100000, while the evidence stops at 100 hops.
  ASSERT_TRUE(on_small_stack([&] { v = violations(g, no_cycle("nc", std::nullopt)); }));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].count, N);
  EXPECT_EQ(v[0].evidence.size(), 100u);
}

}  // namespace evaluate_test
}  // namespace check_fixture
