// Call collection over a caller's subtree, and in-file resolution of what the
// class steps record (members, accessors, this-references, inject candidates).
#include <gtest/gtest.h>

#include <algorithm>

#include "internal.h"
#include "ts_test_util.h"
#include "vesk/code_domain/resolution_stats.h"

namespace {

using namespace vesk_parser_typescript;
using ts_test::Tree;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// Arbitrary ids for the caller and the class; the tests check that the collector passes them
// through unchanged.
const NodeId FROM{101};
const NodeId CLS{202};

// Calls collected from the body of the first function (or method) of `src`.
Acc collect(const std::string& src, std::optional<NodeId> cls = std::nullopt, const char* holder = "function_declaration") {
  Tree t(src);
  Acc acc;
  // Hands over the body, not the declaration, so the function itself is the caller and is not met
  // as a nested declaration.
  collect_calls_in(field(t.first(holder), "body"), t.source, FROM, cls, acc);
  return acc;
}

// Keeps the order of recording, which the first test relies on; tests that do not care about order
// sort the result.
std::vector<std::string> qualifiers(const Acc& acc) {
  std::vector<std::string> out;
  for (const auto& c : acc.calls) out.push_back(vesk_code_domain::qualifier_text(c.qualifier));
  return out;
}

// Nine statements leave seven calls. `foo()()` gives just its inner call, while the parenthesised
// `(g)()` and the subscript `arr[0]()` have no name the collector takes.
TEST(CallCollection, QualifierShapesAndOrder) {
  auto acc = collect(
      "function f() {\n"
      "  a();\n"
      "  b();\n"
      "  foo()();\n"
      "  this.#priv();\n"
      "  super.up();\n"
      "  api.get();\n"
      "  this.http.client.post();\n"
      "  (g)();\n"
      "  arr[0]();\n"
      "}\n");
  // The last statement comes first, because later siblings are visited before earlier ones. A
  // longer receiver such as `this.http.client` is kept as a path next to the method name, and a
  // private name keeps its "#".
  EXPECT_EQ(qualifiers(acc), (std::vector<std::string>{"Complex(this.http.client,post)", "Attr(api,get)",
                                                       "Super(up)", "Self(#priv)", "Bare(foo)", "Bare(b)",
                                                       "Bare(a)"}));
  // Lines count from zero: `a()` is the first statement but the last record, on the line below the
  // function header.
  EXPECT_EQ(acc.calls.back().line, 1u);
  EXPECT_EQ(acc.calls.front().from, FROM);
  EXPECT_FALSE(acc.calls.front().cls);
}

// A class declared in a body is another caller; a function declared there is
// no node, so its calls are the body's, as a nested arrow's are.
TEST(CallCollection, NestedDeclarationsAreOtherCallers) {
  // The calls `no2` and `no3` sit in methods of a class declaration and a class expression and
  // must not show up. The `yes` calls sit in a function declaration, an arrow, a function
  // expression and a generator, and belong to `f`.
  auto acc = collect(
      "function f() {\n"
      "  function inner() { yes0(); }\n"
      "  class K { m() { no2(); } }\n"
      "  const C = class { m() { no3(); } };\n"
      "  list.map(x => yes1(x));\n"
      "  run(function () { yes2(); });\n"
      "  const g = function* () { yes3(); };\n"
      "}\n");
  // Sorted because this test is about which calls are collected, not their order.
  auto q = qualifiers(acc);
  std::sort(q.begin(), q.end());
  EXPECT_EQ(q, (std::vector<std::string>{"Attr(list,map)", "Bare(run)", "Bare(yes0)", "Bare(yes1)", "Bare(yes2)",
                                         "Bare(yes3)"}));
}

TEST(CallCollection, PropertyReferences) {
  auto acc = collect(
      "function f() {\n"
      "  use(Status.Active);\n"
      "  use(Status.Active);\n"
      "  Status.call();\n"
      "  a.b.c;\n"
      "  this.x;\n"
      "}\n");
  // `Status.Active` is read twice but listed once, and `a.b.c` gives its inner pair `a.b`. The
  // callee `Status.call` and the read of `this.x` are no property references.
  ASSERT_EQ(acc.property_refs.size(), 2u);
  // Later siblings are visited first, so the later read keeps its line.
  EXPECT_EQ(acc.property_refs[0].base, "a");
  EXPECT_EQ(acc.property_refs[0].name, "b");
  EXPECT_EQ(acc.property_refs[1].base, "Status");
  EXPECT_EQ(acc.property_refs[1].name, "Active");
  EXPECT_EQ(acc.property_refs[1].line, 2u);
  // Listed once per caller across calls of the collector.
  Tree t("function f() { use(Status.Active); }");
  collect_calls_in(field(t.first("function_declaration"), "body"), t.source, FROM, std::nullopt, acc);
  EXPECT_EQ(acc.property_refs.size(), 2u);
}

// A member counts when it is passed on, returned or bound. Calling it, assigning to it, `+=` and
// calling a method on it, as in `this.repo.find()`, record nothing.
TEST(CallCollection, MemberReferencesOfThis) {
  auto acc = collect(
      "class A { m() {\n"
      "  register(this.handler);\n"
      "  this.handler();\n"
      "  this.written = 1;\n"
      "  this.count += 1;\n"
      "  const b = this.bound.bind(this);\n"
      "  this.repo.find();\n"
      "  this.#secret;\n"
      "  return this.handler;\n"
      "} }\n",
      CLS, "method_definition");
  std::vector<std::pair<std::string, std::uint32_t>> refs;
  for (const auto& r : acc.this_refs) {
    EXPECT_EQ(r.cls, CLS);
    EXPECT_EQ(r.from, FROM);
    refs.emplace_back(r.name, r.line);
  }
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::uint32_t>>{{"handler", 1}, {"#secret", 7}, {"bound", 5}}));
  // Without a class context nothing is recorded.
  EXPECT_TRUE(collect("function f() { register(this.handler); }").this_refs.empty());
}

// The assignment to `this.apiPrefix` is a write and adds no use; the read inside the template
// string does. In a destructuring pattern the property name counts, so `{ basePath: bp }` gives
// `basePath` and not `bp`.
TEST(CallCollection, PrefixNameUses) {
  auto acc = collect(
      "function f(p) {\n"
      "  this.apiPrefix = '/x';\n"
      "  const u = `${this.apiPrefix}/${p}`;\n"
      "  const { API_PREFIX } = cfg;\n"
      "  const { basePath: bp } = cfg;\n"
      "  const v = cfg.baseUrl + cfg.API_URL + this.#route_prefix + env['apiRoot'];\n"
      "}\n");
  std::vector<std::string> names;
  for (const auto& u : acc.prefix_uses) names.push_back(u.name);
  std::sort(names.begin(), names.end());
  // `baseUrl` and `API_URL` are not prefix names, and the subscript `env['apiRoot']` gives no use.
  // The "#" of a private name stays in the recorded text.
  EXPECT_EQ(names, (std::vector<std::string>{"#route_prefix", "API_PREFIX", "apiPrefix", "basePath"}));
  // The key drops "_" and "-" and lowers the case, so different spellings of a name can be
  // compared. `is_prefix_name_key` expects a name already in this form.
  EXPECT_EQ(prefix_name_key("API_BASE-Path"), "apibasepath");
  EXPECT_TRUE(is_prefix_name_key("routeprefix"));
  EXPECT_FALSE(is_prefix_name_key("baseurl"));
}

// One body whose member expressions of every shape feed each member step
// (property reads, reads of this, prefix names): each step reads each member's
// own object and property, whatever the order of the shapes.
TEST(CallCollection, EveryMemberStepReadsEachMembersOwnParts) {
  struct Case {
    const char* body;
    std::vector<std::string> properties, this_refs, prefix_uses;
  };
  // The first two rows hold the same four members in a different order and expect the same lists.
  // In the third, `k.urlPrefix = 1` is a property reference but, being a write, no prefix use.
  const Case cases[] = {
      {"this.apiPath; Status.Active; this.handler; cfg.basePath;",
       {"Status.Active", "cfg.basePath"}, {"apiPath", "handler"}, {"apiPath", "basePath"}},
      {"cfg.basePath; this.handler; Status.Active; this.apiPath;",
       {"Status.Active", "cfg.basePath"}, {"apiPath", "handler"}, {"apiPath", "basePath"}},
      {"a.b.routePrefix; this.x.y; k.urlPrefix = 1; this.#p;",
       {"a.b", "k.urlPrefix"}, {"#p"}, {"routePrefix"}},  // a read of this.x under .y is no read of x
  };
  for (const Case& c : cases) {
    // Wrapped in a method and given a class id, since reads of `this` are recorded only inside a
    // class.
    auto acc = collect(std::string("class A { m() { ") + c.body + " } }\n", CLS, "method_definition");
    std::vector<std::string> properties, this_refs, prefix_uses;
    for (const auto& r : acc.property_refs) properties.push_back(r.base + "." + r.name);
    for (const auto& r : acc.this_refs) this_refs.push_back(r.name);
    for (const auto& u : acc.prefix_uses) prefix_uses.push_back(u.name);
    // Sorting takes the visiting order out of the comparison, so the rows can be written
    // alphabetically.
    for (auto* v : {&properties, &this_refs, &prefix_uses}) std::sort(v->begin(), v->end());
    EXPECT_EQ(properties, c.properties) << c.body;
    EXPECT_EQ(this_refs, c.this_refs) << c.body;
    EXPECT_EQ(prefix_uses, c.prefix_uses) << c.body;
  }
}

// `collect` starts from a fresh accumulator and runs no import prescan, so no ORM import is known
// and the call stays an ordinary bare one.
TEST(CallCollection, RepositoryGetterWithoutOrmImportIsAPlainCall) {
  auto acc = collect("function f() { getRepository(User); }");
  EXPECT_EQ(qualifiers(acc), (std::vector<std::string>{"Bare(getRepository)"}));
}

// An accumulator with a class, two methods, a getter and a state field, as the
// class steps would leave it.
Acc class_acc() {
  // Resolution takes the accumulator by move, so each test asks for its own copy. The ids 11 to 14
  // are repeated in the tests as local constants and must stay in step with them.
  Acc acc;
  acc.repo = RepoId{7};
  acc.module = NodeId{1};
  // The `.component.ts` ending is what makes the expected evidence read "parser:angular".
  acc.file = "src/a.component.ts";
  const NodeId run{11}, save{12}, getter{13}, state{14};
  acc.nav.record(NodeId{1}, "a", "a", nk::MODULE);
  acc.nav.record(CLS, "A", "a::A", nk::CLASS, NodeId{1});
  acc.nav.record(run, "run", "a::A::run", nk::METHOD, CLS);
  acc.nav.record(save, "save", "a::A::save", nk::METHOD, CLS);
  acc.nav.record(getter, "value", "a::A::value", nk::METHOD, CLS);
  acc.nav.record(state, "count", "a::A::count", nk::STATE_VAR, CLS);
  // Members are keyed by class and name. Self calls and `this` references are both looked up here,
  // so a name left out counts as unknown.
  acc.members[{CLS, "run"}] = run;
  acc.members[{CLS, "save"}] = save;
  acc.members[{CLS, "value"}] = getter;
  acc.members[{CLS, "count"}] = state;
  // The getter is a METHOD node like the others; this set is what tells it apart when a reference
  // to it is resolved.
  acc.accessors.insert(getter);
  return acc;
}

// Five calls go in: two find a member and become edges, and three stay open as call sites for
// later resolution.
TEST(InFileResolution, SelfCallsBindToMembersOfTheClass) {
  Acc acc = class_acc();
  const NodeId run{11}, save{12}, state{14};
  acc.calls.push_back({CLS, cq::SelfMethod{"save"}, run, 3});
  // A call may bind to a state field too, since the field can hold a function.
  acc.calls.push_back({CLS, cq::SelfMethod{"count"}, run, 4});
  acc.calls.push_back({CLS, cq::SelfMethod{"missing"}, run, 5});
  // The name exists in the class, but without a class id there is no table to look it up in.
  acc.calls.push_back({std::nullopt, cq::SelfMethod{"save"}, run, 6});
  acc.calls.push_back({CLS, cq::SuperMethod{"save"}, run, 7});
  // The capture keeps diagnostic lines out of the test output; their text is not checked here.
  testing::internal::CaptureStderr();
  auto fp = resolve_intra_file(std::move(acc));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(fp.edges.size(), 2u);
  EXPECT_EQ(fp.edges[0].to, save);
  EXPECT_EQ(fp.edges[1].to, state);
  EXPECT_EQ(fp.edges[0].cells[0].payload.data,
            R"({"emitter":"parser:angular","rule":"intra_file","line":3,"basis":"site"})");
  // Open calls keep their order and lines but lose the class id. `super.save()` stays open even
  // though the class has a `save` of its own, since the call means the parent's.
  EXPECT_EQ(fp.calls, (std::vector<vesk_code_domain::CallSite>{
                          {run, cq::SelfMethod{"missing"}, 5},
                          {run, cq::SelfMethod{"save"}, 6},
                          {run, cq::SuperMethod{"save"}, 7},
                      }));
}

// Only a reference to a plain method, made from another member, becomes a USES edge. A method
// naming itself, a getter, a state field and an unknown name leave nothing behind.
TEST(InFileResolution, MethodReferences) {
  Acc acc = class_acc();
  const NodeId run{11}, save{12};
  acc.this_refs.push_back({CLS, run, "save", 8});   // a method: USES
  acc.this_refs.push_back({CLS, save, "save", 9});  // inside itself: nothing
  acc.this_refs.push_back({CLS, run, "value", 9});  // a getter: nothing
  acc.this_refs.push_back({CLS, run, "count", 9});  // a state field: nothing
  acc.this_refs.push_back({CLS, run, "nope", 9});   // unknown: nothing
  acc.this_refs.push_back({CLS, save, "run", 10});
  testing::internal::CaptureStderr();
  auto fp = resolve_intra_file(std::move(acc));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(fp.edges.size(), 2u);
  // Compares the whole edge, so a change in confidence, rule name or evidence layout shows up
  // here.
  EXPECT_EQ(fp.edges[0], (vesk_core::Edge{run, save, ec::USES, vesk_core::Confidence::Strong,
                                          {vesk_core::Cell{ck::EVIDENCE, vesk_core::CellPayload::json(
                                                                             R"({"emitter":"parser:angular","rule":"method_ref","line":8,"basis":"site"})")}}}));
  EXPECT_EQ(fp.edges[1].from, save);
  EXPECT_EQ(fp.edges[1].to, run);
  EXPECT_EQ(err, "[ts-method-refs] uses=2 targets=2 file=src/a.component.ts\n");
}

// `inject` is imported under the alias `di`, so the local name decides: the two `di` entries
// count, while `wrap` and even a plain `inject` do not.
TEST(InFileResolution, InjectFieldsNeedAnImportedInject) {
  namespace di = vesk_code_domain::di_stats;
  Acc acc = class_acc();
  acc.imports.push_back({"a", it::Symbol{"@angular/core", "inject", "di", 0}, 0});
  // The optional pair is the field name and its type; it is left out where no field type should be
  // recorded.
  acc.injects.push_back({"di", "ApiClient", std::make_pair(std::string("api"), std::string("ApiClient")), CLS,
                         NodeId{1}, 4});
  acc.injects.push_back({"di", "Store", std::nullopt, CLS, NodeId{1}, 5});
  acc.injects.push_back({"wrap", "Other", std::make_pair(std::string("o"), std::string("Other")), CLS, NodeId{1}, 6});
  acc.injects.push_back({"inject", "Plain", std::nullopt, CLS, NodeId{1}, 7});  // not the imported name
  // The counter is shared by the whole process and other tests may have raised it, so the test
  // checks the difference.
  const auto before = di::COUNTS[static_cast<std::size_t>(di::DiShape::TsInjectFn)].load();
  auto fp = resolve_intra_file(std::move(acc));
  EXPECT_EQ(di::COUNTS[static_cast<std::size_t>(di::DiShape::TsInjectFn)].load() - before, 2u);
  // `Store` came without a pair, so it yields an INJECTS reference but no field type.
  EXPECT_EQ(fp.nav.field_types.at(CLS), (vesk_code_domain::TextMap{{"api", "ApiClient"}}));
  EXPECT_EQ(fp.unresolved, (std::vector<vesk_code_domain::UnresolvedRef>{
                               {CLS, NodeId{1}, cq::Bare{"ApiClient"}, ec::INJECTS, 4},
                               {CLS, NodeId{1}, cq::Bare{"Store"}, ec::INJECTS, 5},
                           }));
}

// The end of the path decides: `b.vue.ts` ends in ".ts" and is TypeScript, although ".vue" appears
// in it.
TEST(InFileResolution, LanguageWord) {
  EXPECT_EQ(language_word("a/b.vue"), "vue");
  EXPECT_EQ(language_word("a/b.component.ts"), "angular");
  EXPECT_EQ(language_word("a/b.component.tsx"), "angular");
  EXPECT_EQ(language_word("a/b.ts"), "typescript");
  EXPECT_EQ(language_word("a/b.vue.ts"), "typescript");
}

}  // namespace
