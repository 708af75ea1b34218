// New and resolved violations between two hand-built sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change/review_rules.h"
#include "governance/fixture.h"

namespace review_rules_test {

using namespace check_fixture;
using vesk_engine::check::CheckReport;
using vesk_engine::check::ViolationEdge;
using vesk_engine::review::compare;
using vesk_engine::review::RuleErrors;
using vesk_engine::review::RuleIndex;
using vesk_engine::review::Side;

// The report and the index come from this one graph under the same rules, so the three belong
// together.
struct Checked {
  MergedGraph graph;
  CheckReport report;
  RuleIndex index;
};

// The graph is moved into the result only after the check and the index build have read it. The
// stderr capture must be closed before returning, because gtest allows only one at a time.
Checked checked(MergedGraph graph, const std::vector<ConstraintRule>& rules) {
  testing::internal::CaptureStderr();
  const auto held_rules = held(rules);
  CheckReport report = vesk_engine::check::check_rules(graph, held_rules);
  RuleIndex index = RuleIndex::build(graph, held_rules);
  testing::internal::GetCapturedStderr();
  return {std::move(graph), std::move(report), std::move(index)};
}

struct Diff {
  std::vector<vesk_engine::check::Violation> added, resolved;
  RuleErrors errors;
};

// Runs compare both ways: with the sides swapped, what only the base has comes out as resolved.
// Both runs share one error list, so an empty list speaks for both directions.
Diff diff(const Checked& now, const Checked& base) {
  Diff d;
  const Side wt{now.report, now.index, "working tree"}, b{base.report, base.index, "base"};
  d.added = compare(wt, b, {}, "new", d.errors);
  d.resolved = compare(b, wt, {}, "resolved", d.errors);
  return d;
}

// web functions calling api functions, n edges, the last from src/web/zz.ts.
MergedGraph calls(std::size_t n) {
  Repo r;
  // All 260 targets exist whatever n is, so two sides differ only in callers and edges. Edge i
  // points at node 1 + i, so n must stay within 260.
  for (std::size_t i = 0; i < 260; ++i) at(r, 1 + i, "api::f" + std::to_string(i), nk::FUNCTION, "src/api/a.ts", i);
  for (std::size_t i = 0; i < n; ++i) {
    // Index 250 is reached only from n = 251 on, so calls(250) has no node in zz.ts and calls(251)
    // has one.
    const bool last = i == 250;
    at(r, 1000 + i, "web::g" + std::to_string(i), nk::FUNCTION, last ? "src/web/zz.ts" : "src/web/w.ts", i);
    r.edge(1000 + i, 1 + i, ec::CALLS);
  }
  return merged({std::move(r)});
}

TEST(ReviewRules, AForbiddenEdgeBeyondTheListedRowsIsNew) {
  const auto rules = std::vector<ConstraintRule>{forbid("no-web-api", "src/web", "src/api")};
  const Checked base = checked(calls(250), rules), now = checked(calls(251), rules);
  // The report lists 100 rows for 251 edges, so its list alone cannot tell the one new edge from
  // the 250 old ones.
  ASSERT_EQ(now.report.violations.size(), 1u);
  ASSERT_EQ(now.report.violations[0].evidence.size(), 100u);
  const Diff d = diff(now, base);
  ASSERT_EQ(d.added.size(), 1u);
  EXPECT_EQ(d.added[0].count, 1u);
  ASSERT_EQ(d.added[0].evidence.size(), 1u);
  EXPECT_EQ(d.added[0].evidence[0].from_qname, "web::g250");
  EXPECT_TRUE(d.resolved.empty());
  EXPECT_TRUE(d.errors.empty());
}

TEST(ReviewRules, MovedEdgesAreNeitherNewNorResolved) {
  // Only the cited line differs, 40 against 3, so a line number must not be part of an edge's
  // identity.
  const auto side = [](std::uint32_t line) {
    Repo r;
    at(r, 1, "web::w", nk::FUNCTION, "src/web/w.ts").fn(2, "api::a", nk::FUNCTION, {position("src/api/a.ts", 0, 0)});
    cited(r, 1, 2, ec::CALLS, site("calls", "src/web/w.ts", line));
    return merged({std::move(r)});
  };
  const auto rules = std::vector<ConstraintRule>{forbid("no-web-api", "src/web", "src/api")};
  const Diff d = diff(checked(side(40), rules), checked(side(3), rules));
  EXPECT_TRUE(d.added.empty());
  EXPECT_TRUE(d.resolved.empty());
}

TEST(ReviewRules, ACycleThatGainsAMemberIsNewAndTheOldOneResolved) {
  const auto ring = [](std::size_t n) {
    Repo r;
    for (std::size_t i = 0; i < n; ++i) at(r, 1 + i, "m::f" + std::to_string(i), nk::FUNCTION, "src/m.ts", i);
    // The modulo closes the ring: with n = 3 the edges run 1 to 2, 2 to 3 and 3 to 1.
    for (std::size_t i = 0; i < n; ++i) r.edge(1 + i, 1 + (i + 1) % n, ec::CALLS);
    return merged({std::move(r)});
  };
  const auto rules = std::vector<ConstraintRule>{no_cycle("acyclic", std::nullopt, {"CALLS"})};
  const Diff d = diff(checked(ring(3), rules), checked(ring(2), rules));
  ASSERT_EQ(d.added.size(), 1u);
  EXPECT_EQ(d.added[0].count, 3u);
  ASSERT_EQ(d.resolved.size(), 1u);
  EXPECT_EQ(d.resolved[0].count, 2u);
}

TEST(ReviewRules, UnindexedKindAgainstACutListIsNotClassed) {
  const auto row = [](std::string from) {
    return ViolationEdge{std::move(from), "api::a", "CALLS", "src/x.ts", 1, std::nullopt, "fact", std::nullopt};
  };
  const auto divergence = [](std::vector<ViolationEdge> rows, std::uint64_t count) {
    vesk_engine::check::Violation v;
    v.rule_id = "reflexion:web->api";
    v.rule_kind = "divergence";
    v.tier = "fact";
    v.count = count;
    v.evidence = std::move(rows);
    return v;
  };
  std::vector<ViolationEdge> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(row("web::b" + std::to_string(i)));
  CheckReport now, base;
  // web::new is not among the base's 100 listed rows but could be one of the 20 left out, so it
  // cannot be called new.
  now.violations.push_back(divergence({row("web::new")}, 1));
  base.violations.push_back(divergence(hundred, 120));
  // Given to both sides, so compare has only the rows listed in the reports to go by.
  const RuleIndex empty;
  RuleErrors errors;
  const auto added = compare(Side{now, empty, "working tree"}, Side{base, empty, "base"}, {}, "new", errors);
  EXPECT_TRUE(added.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second,
            "the base lists 100 of 120 divergence rows (check::MAX_EVIDENCE); 1 working tree row(s) outside that "
            "list are not classed new");
  // Cut on this side only: reported, with the other message.
  RuleErrors mine;
  // The working tree's list is complete, 1 of 1, so the 100 listed base rows are known to be gone.
  // The count is 100 and not 120 because the other 20 cannot be checked.
  const auto resolved = compare(Side{base, empty, "base"}, Side{now, empty, "working tree"}, {}, "resolved", mine);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].count, 100u);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].second, "the base lists 100 of 120 divergence rows (check::MAX_EVIDENCE); only the listed rows "
                            "are classed resolved");
  // A rule with an error on the working tree is passed over.
  RuleErrors none;
  EXPECT_TRUE(compare(Side{base, empty, "base"}, Side{now, empty, "working tree"}, {"reflexion:web->api"}, "resolved",
                      none)
                  .empty());
}

}  // namespace review_rules_test
