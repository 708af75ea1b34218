// The check driver: rules to evaluators, errors in order, violations by rule
// id, the report's JSON and its standard-error lines.
#include <gtest/gtest.h>

#include "governance/fixture.h"

namespace check_fixture {
namespace driver_test {

using vesk_engine::check::check_rules;
using vesk_engine::check::CheckReport;

// Pairs the report with what check_rules wrote to standard error, so a test can compare both from
// one run.
struct Checked {
  CheckReport report;
  std::string err;
};

// The capture starts just before check_rules and is read after it, so the text holds the driver's
// lines and none from building the graph. A second capture cannot start until GetCapturedStderr
// has ended this one.
Checked run(const MergedGraph& g, std::vector<ConstraintRule> rules) {
  const auto list = held(std::move(rules));
  testing::internal::CaptureStderr();
  CheckReport report = check_rules(g, list);
  return Checked{std::move(report), testing::internal::GetCapturedStderr()};
}

// Three files with one function each, and three calls: api to db and web to api cited by
// `graph:calls`, and api back to web cited by `pass:x`. The emitter sets the tier the tests
// expect: `graph:calls` gives fact, `pass:x` gives derived.
Repo code() {
  Repo r;
  at(r, 1, "web::w", nk::FUNCTION, "src/web/w.ts", 0);
  at(r, 2, "api::a", nk::FUNCTION, "src/api/a.ts", 0);
  at(r, 3, "db::d", nk::FUNCTION, "src/db/d.ts", 0);
  cited(r, 2, 3, ec::CALLS, site("graph:calls", "src/api/a.ts", 0));
  cited(r, 1, 2, ec::CALLS, site("graph:calls", "src/web/w.ts", 0));
  cited(r, 2, 1, ec::CALLS, site("pass:x", "src/api/a.ts", 3));
  return r;
}

TEST(CheckDriver, NoRuleGivesTheEmptyReport) {
  // With no component declared the reflexion is null, yet the `[check]` line is still printed,
  // with zeros.
  const Checked out = run(merged({code()}), {});
  EXPECT_EQ(out.report.to_json(),
            R"({"rules":0,"checked":0,"unchecked":[],"errors":[],"violations":[],"reflexion":null})");
  EXPECT_EQ(out.err, "[check] rules=0 checked=0 violations=0 (forbid_edge=0 no_cycle=0) unchecked=0 errors=0\n");
}

TEST(CheckDriver, ComponentsAloneGiveAReflexionFirst) {
  // Components do not count as rules, so the total stays 0. The two deps are web to api and api to
  // web; the call from api to db is left out because no component claims src/db/d.ts, which is the
  // one unmapped file.
  const Checked out = run(merged({code()}), {component("cw", "web", {"src/web"}), component("ca", "api", {"src/api"})});
  EXPECT_EQ(out.report.rules, 0u);
  ASSERT_TRUE(out.report.reflexion.has_value());
  EXPECT_FALSE(out.report.reflexion->closed);
  EXPECT_TRUE(out.err.ends_with(
            "[reflexion] components=2 closed=false deps=2 convergences=0 divergences=0 absences=0 unmapped_files=1\n"
            "[check] rules=0 checked=0 violations=0 (forbid_edge=0 no_cycle=0) unchecked=0 errors=0\n"))
      << out.err;
}

TEST(CheckDriver, ALayerWithoutComponentsGivesErrorsOnly) {
  // Both names in the layer are undeclared, so each gives its own error under the layer's id `l`,
  // and no reflexion is built.
  const Checked out = run(merged({code()}), {layer("l", "ui", 0, {"web", "api"})});
  EXPECT_FALSE(out.report.reflexion.has_value());
  ASSERT_EQ(out.report.errors.size(), 2u);
  EXPECT_EQ(out.report.errors[0].first, "l");
  EXPECT_EQ(out.report.errors[1].second,
            "component `api` is not declared (rejected or orphaned at build, or never written); the layer leaves it "
            "out");
}

TEST(CheckDriver, RulesErrorsAndViolationsInTheirOrders) {
  // The eight rules are all entries but the five components and two layers. `inv` is unchecked and
  // the two bad rules fail, which leaves 5 checked: `zeta`, `api-rule`, `quiet` and both copies of
  // `al`. `src` and `src/` are the same path, so component `a` keeps it and `cb` gets the error.
  const Checked out = run(merged({code()}), {
                                            forbid("zeta", "src/api", "src/db"),
                                            rule("inv", ei::Invariant{"no globals"}),
                                            forbid("bad-cat", "src", "src", {"Imports"}),
                                            forbid("bad-scope", "nowhere", "src"),
                                            forbid("api-rule", "src/api", "src/web"),
                                            forbid("quiet", "src/db", "src/web"),
                                            allow("al", "api", "db"),
                                            allow("al", "api", "db"),
                                            component("cb", "b", {"src"}),
                                            component("ca", "a", {"src/"}),
                                            component("cp", "api", {"src/api"}),
                                            component("cd", "db", {"src/db"}),
                                            component("cw", "web", {"src/web"}),
                                            layer("lw", "top", 0, {"web"}),
                                            layer("lb", "bottom", 1, {"api", "db"}),
                                        });
  const CheckReport& r = out.report;
  EXPECT_EQ(r.rules, 8u);
  EXPECT_EQ(r.checked, 5u);
  EXPECT_EQ(r.unchecked, std::vector<std::string>{"inv"});
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].first, "bad-cat");
  EXPECT_EQ(r.errors[1].first, "bad-scope");
  EXPECT_EQ(r.errors[2].first, "cb");
  std::vector<std::string> ids;
  for (const auto& v : r.violations) ids.push_back(v.rule_id);
  // Sorted by rule id, so `zeta` comes last although it was written first. The middle entry comes
  // from the layers: api sits below web and calls it. The call from api to db stays within one
  // layer and passes through `al`.
  EXPECT_EQ(ids, (std::vector<std::string>{"api-rule", "reflexion:api->web", "zeta"}));
  EXPECT_EQ(r.violations[1].tier, "derived");
  // The one fact is the call from api to db under `zeta`. The call from api to web is derived and
  // is reported twice, by `api-rule` and by the reflexion.
  EXPECT_NE(out.err.find("[check] rules=8 checked=5 violations=3 (forbid_edge=2 no_cycle=0) unchecked=1 errors=3\n"
                         "[check] tiers fact=1 derived=2 heuristic=0\n"),
            std::string::npos)
      << out.err;
  EXPECT_NE(out.err.find("[reflexion] components=5 closed=true"), std::string::npos) << out.err;
}

TEST(CheckDriver, ReportJsonKeys) {
  const Checked out = run(merged({code()}), {forbid("f", "src/web", "src/api"), component("cw", "web", {"src/web"})});
  EXPECT_EQ(out.report.to_json(),
            R"({"rules":1,"checked":1,"unchecked":[],"errors":[],"violations":[{"rule_id":"f","rule_kind":)"
            R"("forbid_edge","decl":null,"severity":"VIOLATION","tier":"fact","count":1,"evidence":[{"from_qname":)"
            R"("web::w","to_qname":"api::a","category":"CALLS","file":"src/web/w.ts","line":1,"emitter":)"
            R"("graph:calls","tier":"fact","note":null}]}],"reflexion":{"closed":false,"components":[{"name":"web",)"
            R"("paths":["src/web"],"layer":null,"nodes":1,"decl":null}],"matrix":[],"absences":[],"unmapped":)"
            R"({"files":2,"nodes":2,"edges_to_mapped":2,"sample":["src/api/a.ts","src/db/d.ts"]},)"
            R"("convergences":0,"divergences":0}})");
}

}  // namespace driver_test
}  // namespace check_fixture
