// The declared model of components, layers and allows, and the reflexion model
// that compares it with the code's dependencies.
#include <gtest/gtest.h>

#include "governance/check_model.h"
#include "governance/fixture.h"

namespace check_fixture {
namespace model_test {

using vesk_engine::check::Ctx;
using vesk_engine::check::evaluate_model;
using vesk_engine::check::ModelEdb;
using vesk_engine::check::Reflexion;
using vesk_engine::check::Violation;

// The pointers refer to the caller's rules. Several tests pass a temporary list and read the model
// after that list is gone, so the model has to hold its own copies of what it reports.
ModelEdb declare(const std::vector<ConstraintRule>& rules) {
  std::vector<const ConstraintRule*> refs;
  for (const ConstraintRule& r : rules) refs.push_back(&r);
  return ModelEdb::declare(refs);
}

using Errors = std::vector<std::pair<std::string, std::string>>;

TEST(CheckModel, PathsAndTheirOwners) {
  // Both spellings of web's path reduce to `src/web`, so there are two owners, not three, and no
  // clash. Components are sorted by name and owners map a path to an index in that order: api is 0
  // and web is 1.
  const ModelEdb same = declare({component("w", "web", {"src/web/", "./src/web"}), component("p", "api", {"src/api"})});
  EXPECT_EQ(same.components.size(), 2u);
  EXPECT_EQ(same.components[0].name, "api");
  EXPECT_EQ(same.owners.size(), 2u);
  EXPECT_EQ(same.owners.at("src/web"), 1u);
  EXPECT_TRUE(same.errors.empty());

  // `b` is written first, but the smaller name wins, so the path goes to index 0, which is `a`.
  // The error is filed under the id of the component that loses the path.
  const ModelEdb clash = declare({component("b-id", "b", {"src"}), component("a-id", "a", {"src/"})});
  EXPECT_EQ(clash.owners.at("src"), 0u);
  EXPECT_EQ(clash.errors, (Errors{{"b-id", "path `src` is also claimed by component `a`, which keeps it (an equal "
                                           "path goes to the smaller name)"}}));

  // Two rules that name the same component become one. The repeated path `x` is kept once and is
  // no clash, and the id and declaration come from the first rule.
  const ModelEdb merged_stanzas = declare({component("c1", "core", {"x"}, "first"), component("c2", "core", {"x", "y"})});
  ASSERT_EQ(merged_stanzas.components.size(), 1u);
  EXPECT_EQ(merged_stanzas.components[0].paths, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(merged_stanzas.components[0].id, "c1");
  EXPECT_EQ(merged_stanzas.components[0].decl, "first");

  // Four spellings of the repository root, all stored under the key `.`.
  for (const char* root : {"", ".", "/", "./"}) {
    EXPECT_EQ(declare({component("r", "all", {root})}).owners.count("."), 1u) << root;
  }
}

TEST(CheckModel, LayersKeepTheirFirstComponents) {
  // Layers are handled by their order number, not as written. `ui` has order 0 and takes `db`
  // first, so `data`, written earlier, loses it. The errors follow the same order.
  const ModelEdb m = declare({component("d", "db", {"db"}), layer("data-id", "data", 2, {"db"}),
                              layer("ui-id", "ui", 0, {"db", "ghost"})});
  EXPECT_EQ(m.layers.at(0).name, "ui");
  EXPECT_EQ(m.errors, (Errors{{"ui-id", "component `ghost` is not declared (rejected or orphaned at build, or never "
                                        "written); the layer leaves it out"},
                              {"data-id", "component `db` already sits in layer `ui`; this layer leaves it out"}}));
}

TEST(CheckModel, AllowsThatCannotBeAdmitted) {
  // An undeclared name used on both sides is reported once, and two different ones share a single
  // message. In the last case CALLS is valid, but the unknown category beside it rejects the whole
  // allow.
  const struct {
    ConstraintRule rule;
    const char* error;
  } cases[] = {
      {allow("a", "web", "nope"), "allow names undeclared component `nope` (rejected or orphaned at build, or never "
                                  "written); the allow is skipped"},
      {allow("a", "nope", "nope"), "allow names undeclared component `nope` (rejected or orphaned at build, or never "
                                   "written); the allow is skipped"},
      {allow("a", "x", "y"), "allow names undeclared components `x`, `y` (rejected or orphaned at build, or never "
                             "written); the allow is skipped"},
      {allow("a", "web", "web"), "allow lets component `web` use itself; a use within one component is no "
                                 "dependency (the allow is skipped)"},
      {allow("a", "web", "api", {"CALLS", "Imports"}),
       "unknown edge category `Imports` (the rule is skipped; name registered edge categories)"},
  };
  for (const auto& c : cases) {
    // A new model for each case, so that the empty allows and categories below show that a
    // rejected allow leaves nothing behind, not even its valid category.
    ModelEdb m = declare({component("w", "web", {"web"}), component("p", "api", {"api"})});
    EXPECT_EQ(m.admit_allow(c.rule), std::optional<std::string>(c.error));
    EXPECT_TRUE(m.allows.empty());
    EXPECT_TRUE(m.categories.empty());
  }
  ModelEdb m = declare({component("w", "web", {"web"}), component("p", "api", {"api"})});
  // Three allows for one pair share one entry. It holds two items, because `a1` given twice is
  // kept once. The categories are gathered over all allows, so CALLS, named by both `a1` and `a2`,
  // appears once, and the last allow, which names none, adds nothing.
  EXPECT_EQ(m.admit_allow(allow("a1", "web", "api", {"CALLS"})), std::nullopt);
  EXPECT_EQ(m.admit_allow(allow("a2", "web", "api", {"IMPORTS", "CALLS"})), std::nullopt);
  EXPECT_EQ(m.admit_allow(allow("a1", "web", "api")), std::nullopt);
  ASSERT_EQ(m.allows.size(), 1u);
  EXPECT_EQ(m.allows.begin()->second.size(), 2u);
  EXPECT_EQ(m.categories, (std::vector<EdgeCategoryId>{ec::CALLS, ec::IMPORTS}));
}

// web (src/web/w.ts: 1), api (src/api/a.ts: 2), db (src/db/d.ts: 3), and an
// unmapped function in lib/x.ts (4).
Repo layered_code() {
  // Has no edges; each test adds the uses it wants to judge.
  Repo r;
  at(r, 1, "web::w", nk::FUNCTION, "src/web/w.ts", 0);
  at(r, 2, "api::a", nk::FUNCTION, "src/api/a.ts", 0);
  at(r, 3, "db::d", nk::FUNCTION, "src/db/d.ts", 0);
  at(r, 4, "lib::x", nk::FUNCTION, "lib/x.ts", 0);
  return r;
}

// `strict` applies to the top layer alone. It decides whether `ui` may reach past `service` to
// `data`.
std::vector<ConstraintRule> layered(bool strict) {
  return {component("cw", "web", {"src/web"}, "the web"), component("ca", "api", {"src/api"}),
          component("cd", "db", {"src/db"}),             layer("lu", "ui", 0, {"web"}, strict),
          layer("ls", "service", 1, {"api"}),             layer("ld", "data", 2, {"db"})};
}

// Allows are split off because they are admitted against a model whose components are already
// declared; otherwise their names would be unknown. The list is taken by value so that its rules
// can be moved out. The model is complete before evaluate_model takes it over.
std::pair<Reflexion, std::vector<Violation>> reflect(const MergedGraph& g, std::vector<ConstraintRule> rules) {
  std::vector<ConstraintRule> allows;
  std::vector<ConstraintRule> decls;
  for (ConstraintRule& r : rules) (std::holds_alternative<ei::Allow>(r.kind) ? allows : decls).push_back(std::move(r));
  ModelEdb m = declare(decls);
  for (const ConstraintRule& a : allows) EXPECT_EQ(m.admit_allow(a), std::nullopt);
  Ctx ctx(g);
  return evaluate_model(ctx, std::move(m));
}

// Writes each cell as from>to:status:allowed_by, with `-` where nothing permits the use.
std::vector<std::string> cells(const Reflexion& r) {
  std::vector<std::string> out;
  for (const auto& c : r.matrix) out.push_back(c.from + ">" + c.to + ":" + c.status + ":" + c.allowed_by.value_or("-"));
  return out;
}

TEST(CheckReflexion, LayersPermitDownwardUse) {
  Repo r = layered_code();
  // web uses api and db, api uses web, and the unmapped lib uses api. The last edge gets no cell
  // in the matrix and shows up in `edges_to_mapped` instead.
  r.edge(1, 2, ec::CALLS).edge(1, 3, ec::IMPORTS).edge(2, 1, ec::CALLS).edge(4, 2, ec::CALLS);
  const MergedGraph g = merged({std::move(r)});

  const auto [open, open_violations] = reflect(g, layered(false));
  EXPECT_TRUE(open.closed);
  // Use from a lower order number to a higher one is permitted, so web at 0 may use db at 2 and
  // the cell names both layers. api at 1 using web at 0 goes upward and diverges.
  EXPECT_EQ(cells(open), (std::vector<std::string>{"api>web:divergence:-", "web>api:convergence:layer:ui>service",
                                                   "web>db:convergence:layer:ui>data"}));
  ASSERT_EQ(open_violations.size(), 1u);
  // The id is built from the pair of components. There is no declaration to quote, because no
  // written rule forbids this use.
  EXPECT_EQ(open_violations[0].rule_id, "reflexion:api->web");
  EXPECT_EQ(open_violations[0].rule_kind, "divergence");
  EXPECT_EQ(open_violations[0].decl, std::nullopt);
  EXPECT_EQ(open_violations[0].count, 1u);
  EXPECT_EQ(open.convergences, 2u);
  EXPECT_EQ(open.divergences, 1u);
  EXPECT_EQ(open.unmapped.nodes, 1u);
  EXPECT_EQ(open.unmapped.edges_to_mapped, 1u);
  // Index 2 is web, since the names sort as api, db, web.
  EXPECT_EQ(open.components[2].layer, "ui");
  EXPECT_EQ(open.components[2].nodes, 1u);

  // A strict `ui` may use just the next layer down. web to db goes from 0 to 2, so it joins api to
  // web as a second violation.
  const auto [strict, strict_violations] = reflect(g, layered(true));
  EXPECT_EQ(cells(strict)[2], "web>db:divergence:-");
  EXPECT_EQ(strict_violations.size(), 2u);

  // An explicit allow overrides the strict layer for web to db. The other two permit api to db,
  // which the code never uses, so each is an absence, listed by id. That unused pair takes no cell
  // in the matrix, so web to db stays at index 2.
  auto with_allow = layered(true);
  with_allow.push_back(allow("web-db", "web", "db"));
  with_allow.push_back(allow("api-db", "api", "db"));
  with_allow.push_back(allow("a-api-db", "api", "db"));
  const auto [allowed, allowed_violations] = reflect(g, with_allow);
  EXPECT_EQ(cells(allowed)[2], "web>db:convergence:web-db");
  ASSERT_EQ(allowed.absences.size(), 2u);
  EXPECT_EQ(allowed.absences[0].rule_id, "a-api-db");
  EXPECT_EQ(allowed.absences[1].rule_id, "api-db");
  EXPECT_EQ(allowed.absences[0].tier, "fact");
  EXPECT_EQ(allowed.absences[0].caveats, allowed.absences[1].caveats);
}

TEST(CheckReflexion, ComponentsAloneOnlyObserve) {
  Repo r = layered_code();
  // Without layers or allows nothing says what is permitted. The dependency is listed as observed,
  // and no violation follows.
  r.edge(1, 2, ec::CALLS);
  const auto [model, violations] =
      reflect(merged({std::move(r)}), {component("cw", "web", {"src/web"}), component("ca", "api", {"src/api"})});
  EXPECT_FALSE(model.closed);
  EXPECT_EQ(cells(model), std::vector<std::string>{"web>api:observed:-"});
  EXPECT_EQ(model.matrix[0].tier, "derived");
  EXPECT_TRUE(violations.empty());
}

TEST(CheckReflexion, AllowedCategoriesChooseTheDependencies) {
  Repo r = layered_code();
  // Once an allow names CALLS, the whole matrix is built from calls. The import from web to db
  // disappears, although the layers would permit it. The remaining cell credits the allow, not the
  // layer, which would permit it too.
  r.edge(1, 3, ec::IMPORTS).edge(1, 2, ec::CALLS);
  auto rules = layered(false);
  rules.push_back(allow("web-api", "web", "api", {"CALLS"}));
  const auto [model, violations] = reflect(merged({std::move(r)}), rules);
  EXPECT_EQ(cells(model), std::vector<std::string>{"web>api:convergence:web-api"});
}

TEST(CheckReflexion, TheLongestDeclaredPathOwnsAFile) {
  Repo r;
  // src/api/next/x.ts lies under two declared paths, and the longer one owns it. src/apiary only
  // shares leading letters with src/api; paths match by whole segments, so the file stays
  // unmapped. The project counts because its root is exactly the declared path.
  at(r, 1, "x", nk::FUNCTION, "src/api/next/x.ts");
  at(r, 2, "y", nk::FUNCTION, "src/apiary/y.ts");
  at(r, 3, "z", nk::FUNCTION, "src/api/z.ts");
  r.project(4, "services/api", "npm");
  const auto [model, violations] =
      reflect(merged({std::move(r)}), {component("c1", "api", {"src/api"}), component("c2", "apinext", {"src/api/next"}),
                                       component("c3", "svc", {"services/api"})});
  EXPECT_EQ(model.components[0].nodes, 1u);  // api: z
  EXPECT_EQ(model.components[1].nodes, 1u);  // apinext: x
  EXPECT_EQ(model.components[2].nodes, 1u);  // svc: the project root
  EXPECT_EQ(model.unmapped.sample, std::vector<std::string>{"src/apiary/y.ts"});
}

TEST(CheckReflexion, UnmappedFilesKeepASampleOfFifty) {
  Repo r;
  at(r, 1, "m", nk::FUNCTION, "src/m.ts");
  // The names run from f100 to f169. Three digits throughout make text order match number order,
  // so a sorted sample of fifty ends at f149.
  for (std::uint64_t i = 0; i < 70; ++i) {
    at(r, 100 + i, "f" + std::to_string(i), nk::FUNCTION, "lib/f" + std::to_string(100 + i) + ".ts");
  }
  // The route lies in an unmapped file too, yet files and nodes both stay at 70, so a ROUTE node
  // is not counted as unmapped code.
  at(r, 200, "route", nk::ROUTE, "lib/route.ts");
  const auto [model, violations] = reflect(merged({std::move(r)}), {component("c", "main", {"src"})});
  EXPECT_EQ(model.unmapped.files, 70u);
  EXPECT_EQ(model.unmapped.nodes, 70u);
  ASSERT_EQ(model.unmapped.sample.size(), 50u);
  EXPECT_EQ(model.unmapped.sample.front(), "lib/f100.ts");
  EXPECT_EQ(model.unmapped.sample.back(), "lib/f149.ts");
}

}  // namespace model_test
}  // namespace check_fixture
