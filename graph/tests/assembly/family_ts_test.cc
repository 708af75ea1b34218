// The TypeScript-like family entry end to end: hand-built file parses of a
// small TypeScript repository become one resolved graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "build_fixture.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::testing_build {
namespace {

using build::build_ts_like;
using sources::TsAliasSet;
using types::RepoGraph;
namespace nf = vesk_code_domain::nav_fact;

// The finished graph together with all that the build printed to stderr, since the tests check the
// summary counts as well as the edges.
struct Built {
  RepoGraph g;
  std::string err;
};

// The capture has to start before the build and is read only after it, so err holds the complete
// text. GoogleTest allows one stderr capture at a time, so a caller that captures on its own must
// end that capture before it calls this.
Built build(std::vector<File> files, bool inherit = true, const TsAliasSet& aliases = {}) {
  testing::internal::CaptureStderr();
  RepoGraph g = build_ts_like(REPO, parses(std::move(files)), sources::aliased_resolver(aliases), inherit);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

// A plain substring search, so an expectation may quote just the counts from the middle of a line.
// Where the expected text ends in a newline, it also pins that nothing follows the last count.
bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// Follows import { x as y } from the statement to the call. The import yields a module-to-module
// edge and a binding keyed by the local name y, and the bare call to y is then resolved through
// that binding to the function x.
TEST(BuildTsLike, NamedImportWithAliasBindsTheChild) {
  File util("src/util.ts", "src::util");
  // Node ids are taken while the file is being put together and stay usable after the File itself
  // has been moved into build.
  NodeId x = util.child(nk::FUNCTION, util.mod, "x");
  File main("src/main.ts", "src::main");
  NodeId run = main.child(nk::FUNCTION, main.mod, "run");
  main.import_symbol("./util", "x", "y", 3);
  main.call(run, cq::Bare{"y"}, 7);
  auto [g, err] = build({std::move(util), std::move(main)});
  NodeId m = id_of(nk::MODULE, "src::main"), u = id_of(nk::MODULE, "src::util");
  auto imports = edges_between(g, m, u, ec::IMPORTS);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(rule_of(*imports[0]), "symbol");
  EXPECT_EQ(emitter_of(*imports[0]), "graph:imports");
  EXPECT_EQ(vesk_code_domain::evidence::Evidence::of(*imports[0])->line, 3u);
  EXPECT_EQ(g.symbols.import_bindings.at(m).at("y"), x);
  // Only the local name is bound: with the alias y in place, a bare x in main.ts must not reach
  // the import.
  EXPECT_FALSE(g.symbols.import_bindings.at(m).contains("x"));
  auto call = edges_between(g, run, x, ec::CALLS);
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(rule_of(*call[0]), "import_binding");
  // g.calls keeps the call sites that no rule could bind, so an empty list means that the one call
  // became an edge and was not also left behind.
  EXPECT_TRUE(g.calls.empty());
  EXPECT_TRUE(has(err, "[evidence-graph] calls import_binding=1 module_symbol=0")) << err;
  // Both edges carry exactly the one cell a record of their evidence writes, at strong confidence.
  namespace ev = vesk_code_domain::evidence;
  // Rebuilds the expected evidence cell from its parts. Comparing whole cell vectors catches an
  // extra cell or an extra evidence field, which the single checks on rule and line above would
  // let through.
  auto record = [](std::string emitter, std::string rule, std::uint32_t line) {
    ev::Evidence e = ev::Evidence::make(std::move(emitter)).with_rule(std::move(rule));
    e.line = line;
    e.basis = ev::Basis::Site;
    return std::vector<vesk_core::Cell>{e.to_cell()};
  };
  EXPECT_EQ(imports[0]->cells, record("graph:imports", "symbol", 3));
  EXPECT_EQ(call[0]->cells, record("graph:calls", "import_binding", 7));
  EXPECT_EQ(imports[0]->confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(call[0]->confidence, vesk_core::Confidence::Strong);
}

// Separates edges from bindings. The four imports of ./util each give an edge, even the one whose
// name does not exist, but only the default import and the namespace import bind a local name, and
// both bind it to the module itself.
TEST(BuildTsLike, ImportVariants) {
  File util("src/util.ts", "src::util");
  util.child(nk::FUNCTION, util.mod, "x");
  File main("src/main.ts", "src::main");
  main.import_symbol("./util", "default", "U");
  main.import_symbol("./util", "missing");
  main.import_module("./util", "utilNs");
  main.import_module("./util");
  main.import_module("react");  // a package, not a repository module
  auto [g, err] = build({std::move(util), std::move(main)});
  NodeId m = id_of(nk::MODULE, "src::main"), u = id_of(nk::MODULE, "src::util");
  // Four statements give four edges between the same two modules; they are not merged into one.
  // The react import adds none.
  EXPECT_EQ(edges_between(g, m, u, ec::IMPORTS).size(), 4u);
  const auto& b = g.symbols.import_bindings.at(m);
  EXPECT_EQ(b.at("U"), u);
  EXPECT_EQ(b.at("utilNs"), u);
  // The name missing has no declaration in util.ts and the plain import has no local name, so
  // neither adds an entry beside U and utilNs.
  EXPECT_EQ(b.size(), 2u);
}

// Two modules share one stem, so ./api alone does not say which is meant. The importer's own
// language decides: main.ts gets api.ts, whereas gen.py favours neither and its import stays
// unresolved.
TEST(BuildTsLike, SameStemPicksTheTypeScriptModule) {
  // Both files carry the same third argument, api, and differ only in the extension that their
  // qualified names keep, which is what creates the shared stem.
  File ts("src/api.ts", "src::api.ts", "api");
  File js("src/api.js", "src::api.js", "api");
  File main("src/main.ts", "src::main");
  main.import_module("./api");
  File py("tools/gen.py", "tools::gen");
  py.import_module("../src/api");  // a Python importer has no preference
  auto [g, err] = build({std::move(ts), std::move(js), std::move(main), std::move(py)});
  NodeId m = id_of(nk::MODULE, "src::main");
  auto e = edges_between(g, m, id_of(nk::MODULE, "src::api.ts"), ec::IMPORTS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "same_stem");
  EXPECT_TRUE(edges_between(g, m, id_of(nk::MODULE, "src::api.js"), ec::IMPORTS).empty());
  // The counts follow the two importers: importer=1 is main.ts and unresolved=1 is gen.py. There
  // is one shared stem, with the extensions js and ts.
  EXPECT_TRUE(has(err, "[imports] same-stem picks: explicit=0 importer=1 unresolved=1 (stems=1 exts=js,ts)\n")) << err;
}

// An extension written in the import outranks the importer's language. From main.ts a bare ./api
// would pick api.ts, but ./api.js lands on api.js and is counted as explicit instead of importer.
TEST(BuildTsLike, SameStemByWrittenExtension) {
  File ts("src/api.ts", "src::api.ts", "api");
  File js("src/api.js", "src::api.js", "api");
  File main("src/main.ts", "src::main");
  main.import_module("./api.js");
  auto [g, err] = build({std::move(ts), std::move(js), std::move(main)});
  auto e = edges_between(g, id_of(nk::MODULE, "src::main"), id_of(nk::MODULE, "src::api.js"), ec::IMPORTS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "same_stem");
  EXPECT_TRUE(has(err, "explicit=1 importer=0 unresolved=0")) << err;
}

// A file's names from one module come as one statement per name, in a row:
// each still gets its edge at its own line, its binding and its same-stem
// count, whatever came before; another module between them or another
// importer after resolves again, and a file never imports itself.
TEST(BuildTsLike, NamesFromOneModuleInARow) {
  // The order of the imports is the point here: repeats of one module, a change to another and
  // back, a self import, a module that does not exist, and then importers with a different
  // preference. A result carried over from the previous statement must not leak into any of these.
  File ts("src/api.ts", "src::api.ts", "api");
  NodeId get = ts.child(nk::FUNCTION, ts.mod, "get");
  NodeId put = ts.child(nk::FUNCTION, ts.mod, "put");
  File js("src/api.js", "src::api.js", "api");
  File util("src/util.ts", "src::util");
  NodeId x = util.child(nk::FUNCTION, util.mod, "x");
  File main("src/main.ts", "src::main");
  main.import_symbol("./api", "get", std::nullopt, 1);
  main.import_symbol("./api", "put", "p", 1);
  main.import_symbol("./api", "gone", std::nullopt, 2);
  main.import_symbol("./util", "x", std::nullopt, 3);
  // Returns to ./api after ./util and imports get a second time under another name, so one
  // function ends up with two local names.
  main.import_symbol("./api", "get", "g2", 4);
  main.import_symbol("./main", "a", std::nullopt, 5);
  main.import_symbol("./main", "b", std::nullopt, 5);
  main.import_symbol("./nowhere", "a", std::nullopt, 6);
  main.import_symbol("./nowhere", "b", std::nullopt, 6);
  File other("src/other.js", "src::other");
  // The same text ./api now comes from a .js file, so it has to resolve to api.js and not to the
  // api.ts chosen for main.ts just before.
  other.import_symbol("./api", "get", std::nullopt, 7);
  other.import_symbol("./api", "put", std::nullopt, 7);
  File py("tools/gen.py", "tools::gen");  // no preference: undecided, twice
  py.import_symbol("../src/api", "get", std::nullopt, 8);
  py.import_symbol("../src/api", "put", std::nullopt, 8);
  auto [g, err] = build({std::move(ts), std::move(js), std::move(util), std::move(main), std::move(other),
                         std::move(py)});
  namespace ev = vesk_code_domain::evidence;
  // Gives the sorted import lines between two modules and checks each edge on the way. The
  // expected cell borrows the line from the edge itself, so this comparison covers emitter, rule
  // and basis, while the lines are judged by the caller. Sorting keeps the order of the edges out
  // of the test.
  auto lines_of = [&](NodeId from, NodeId to, std::string_view rule) {
    std::vector<std::uint32_t> lines;
    for (const auto* e : edges_between(g, from, to, ec::IMPORTS)) {
      ev::Evidence want = ev::Evidence::make("graph:imports").with_rule(std::string(rule));
      want.line = ev::Evidence::of(*e)->line;
      want.basis = ev::Basis::Site;
      EXPECT_EQ(e->cells, std::vector<vesk_core::Cell>{want.to_cell()});
      lines.push_back(*want.line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const NodeId m = id_of(nk::MODULE, "src::main"), o = id_of(nk::MODULE, "src::other");
  EXPECT_EQ(lines_of(m, id_of(nk::MODULE, "src::api.ts"), "same_stem"), (std::vector<std::uint32_t>{1, 1, 2, 4}));
  EXPECT_EQ(lines_of(m, id_of(nk::MODULE, "src::util"), "symbol"), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(lines_of(o, id_of(nk::MODULE, "src::api.js"), "same_stem"), (std::vector<std::uint32_t>{7, 7}));
  // Both imports of ./main name the importing file itself and must leave no edge from the module
  // to itself.
  EXPECT_TRUE(edges_between(g, m, m, ec::IMPORTS).empty());
  EXPECT_TRUE(edges_between(g, id_of(nk::MODULE, "tools::gen"), id_of(nk::MODULE, "src::api.ts"), ec::IMPORTS).empty());
  const auto& b = g.symbols.import_bindings.at(m);
  EXPECT_EQ(b.at("get"), get);
  EXPECT_EQ(b.at("p"), put);
  EXPECT_EQ(b.at("g2"), get);
  EXPECT_EQ(b.at("x"), x);
  // The four are get, p, g2 and x. The names from ./main and ./nowhere, and the undeclared gone,
  // must not show up.
  EXPECT_EQ(b.size(), 4u);
  // Every statement is counted, not every distinct path: four from main.ts and two from other.js
  // make importer=6, and the two from gen.py make unresolved=2.
  EXPECT_TRUE(has(err, "[imports] same-stem picks: explicit=0 importer=6 unresolved=2 (stems=1 exts=js,ts)\n")) << err;
}

// Covers the whole way of an alias: a tsconfig on disk is read into an alias set, the set goes
// into the resolver, and an import and a type use are then bound through it.
TEST(BuildTsLike, TsconfigPathAliasResolves) {
  const vesk_test::TempDir repo;
  // The text is deliberately not strict JSON: it has a line comment and trailing commas, and the
  // reader has to accept both.
  vesk_test::write_file(repo.path / "tsconfig.base.json", R"({
    // shared code
    "compilerOptions": { "paths": { "shared/*": ["src/shared/*"], }, },
  })");
  testing::internal::CaptureStderr();
  TsAliasSet aliases = TsAliasSet::read(repo.path, {}, "demo");
  // This capture has to end here, because build starts a capture of its own further down.
  std::string read_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_err, "[tsconfig] 1 path aliases (baseUrl=.) file=tsconfig.base.json repo=demo\n");

  File user("src/shared/models/user.ts", "src::shared::models::user");
  NodeId cls = user.child(nk::CLASS, user.mod, "User");
  File page("apps/web/page.ts", "apps::web::page");
  NodeId render = page.child(nk::FUNCTION, page.mod, "render");
  page.import_symbol("shared/models/user", "User");
  page.ref(render, cq::Bare{"User"}, ec::USES, 4);
  // The inherit flag repeats its default value only because the alias set is the parameter after
  // it.
  auto [g, err] = build({std::move(user), std::move(page)}, true, aliases);
  NodeId p = id_of(nk::MODULE, "apps::web::page");
  auto e = edges_between(g, p, id_of(nk::MODULE, "src::shared::models::user"), ec::IMPORTS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "symbol");
  auto use = edges_between(g, render, cls, ec::USES);
  ASSERT_EQ(use.size(), 1u);
  auto ev = vesk_code_domain::evidence::Evidence::of(*use[0]);
  EXPECT_EQ(ev->emitter, "graph:refs");
  EXPECT_EQ(ev->rule, "import_binding");
  // Evidence names the file where the use is written, not the one that declares User.
  EXPECT_EQ(ev->file, "apps/web/page.ts");
  EXPECT_EQ(ev->line, 4u);
}

// A call on this.client needs three facts in turn: the field's recorded type name, the import that
// binds this name to a class, and the method found in that class.
TEST(BuildTsLike, ThisFieldReceiverBindsThroughFieldType) {
  File client("src/client.ts", "src::client");
  NodeId api = client.child(nk::CLASS, client.mod, "ApiClient");
  NodeId get = client.child(nk::METHOD, api, "get");
  File shop("src/shop.ts", "src::shop");
  shop.import_symbol("./client", "ApiClient");
  NodeId cls = shop.child(nk::CLASS, shop.mod, "Shop");
  NodeId load = shop.child(nk::METHOD, cls, "load");
  // The type is recorded as bare text under the class that owns the field. It reaches
  // src/client.ts only through the import of ApiClient above; the field name alone would not
  // identify a class.
  shop.p.nav.record_field_type(cls, "client", "ApiClient");
  shop.call(load, cq::ComplexReceiver{"this.client", "get"}, 5);
  // Only a single field after this. is followed. A two-step receiver and, in the next call, an
  // empty field name have to stay unbound, even though a method get exists.
  shop.call(load, cq::ComplexReceiver{"this.a.b", "get"}, 6);
  shop.call(load, cq::ComplexReceiver{"this.", "get"}, 7);
  auto [g, err] = build({std::move(client), std::move(shop)});
  auto e = edges_between(g, load, get, ec::CALLS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "receiver_type");
  EXPECT_EQ(vesk_code_domain::evidence::Evidence::of(*e[0])->line, 5u);
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[0].line, 6u);
  EXPECT_TRUE(has(err, "receiver_type=1")) << err;
}

TEST(BuildTsLike, ImportedEnumMemberBindsWithEnumMember) {
  File color("src/color.ts", "src::color");
  NodeId en = color.child(nk::ENUM, color.mod, "Color");
  NodeId red = color.child(nk::ATTRIBUTE, en, "Red");
  color.child(nk::ATTRIBUTE, en, "Blue");
  File paint("src/paint.ts", "src::paint");
  paint.import_symbol("./color", "Color");
  NodeId fn = paint.child(nk::FUNCTION, paint.mod, "paint");
  paint.ref(fn, cq::Attribute{"Color", "Red"}, ec::USES, 9);
  paint.ref(fn, cq::Attribute{"Color", "Green"}, ec::USES, 10);
  auto [g, err] = build({std::move(color), std::move(paint)});
  auto e = edges_between(g, fn, red, ec::USES);
  ASSERT_EQ(e.size(), 1u);
  auto ev = vesk_code_domain::evidence::Evidence::of(*e[0]);
  EXPECT_EQ(ev->rule, "enum_member");
  EXPECT_EQ(ev->file, "src/paint.ts");
  EXPECT_EQ(ev->line, 9u);
  // References that do not bind are kept in g.unresolved with their qualifier, apart from g.calls,
  // which holds calls.
  ASSERT_EQ(g.unresolved.size(), 1u);
  EXPECT_EQ(std::get<cq::Attribute>(g.unresolved[0].qualifier).name, "Green");
  EXPECT_TRUE(has(err, "[resolve] enum member uses bound: 1 ext=ts\n")) << err;
}

// class A{save(){}} class B extends A{} class C extends B{m(){this.save()}}
File inheritance_file() {
  File f("src/m.ts", "src::m");
  NodeId a = f.child(nk::CLASS, f.mod, "A");
  f.child(nk::METHOD, a, "save");
  NodeId b = f.child(nk::CLASS, f.mod, "B");
  NodeId c = f.child(nk::CLASS, f.mod, "C");
  NodeId m = f.child(nk::METHOD, c, "m");
  // Heritage goes in as plain names, like any other reference. Binding has to turn these names
  // into INHERITS_FROM edges before a superclass can be searched through them.
  f.ref(b, cq::Bare{"A"}, ec::INHERITS_FROM);
  f.ref(c, cq::Bare{"B"}, ec::INHERITS_FROM);
  f.call(m, cq::SelfMethod{"save"}, 2);
  return f;
}

// C and B do not declare save, so this.save() inside C.m has to climb from C over B to A. The edge
// goes to the declaration in A and carries its own rule, which tells it from a call bound within
// the class.
TEST(BuildTsLike, InheritedMethodThroughTwoLevels) {
  auto [g, err] = build({inheritance_file()});
  NodeId m = id_of(nk::METHOD, "src::m::C::m"), save = id_of(nk::METHOD, "src::m::A::save");
  auto e = edges_between(g, m, save, ec::CALLS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "inherited_method");
  EXPECT_EQ(emitter_of(*e[0]), "graph:calls");
  EXPECT_TRUE(g.calls.empty());
  EXPECT_TRUE(has(err, "[ts-inherit] calls bound through superclasses: 1 (self=1 super=0 ambiguous=0) abstract "
                       "implements=0\n"))
      << err;
  // The heritage references bound as INHERITS_FROM edges with module_symbol.
  auto h = edges_between(g, id_of(nk::CLASS, "src::m::C"), id_of(nk::CLASS, "src::m::B"), ec::INHERITS_FROM);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(rule_of(*h[0]), "module_symbol");
}

// Tests both ends of the search: the deepest level that is still reached and the first that is
// not, and that heritage which loops back on itself cannot keep the build from finishing.
TEST(BuildTsLike, SuperclassSearchIsBoundedAndSurvivesCycles) {
  // K1 extends K0, ..., K65 extends K64; only K0 declares save.
  constexpr int kLevels = static_cast<int>(vesk_graph::calls::MAX_BASE_LEVELS);
  File f("src/chain.ts", "src::chain");
  std::vector<NodeId> ks;
  // The loop includes kLevels + 1, so there is one class more than the limit can span: with 64
  // levels these are K0 to K65.
  for (int i = 0; i <= kLevels + 1; ++i) ks.push_back(f.child(nk::CLASS, f.mod, "K" + std::to_string(i)));
  NodeId save = f.child(nk::METHOD, ks[0], "save");
  for (int i = 1; i <= kLevels + 1; ++i) f.ref(ks[i], cq::Bare{"K" + std::to_string(i - 1)}, ec::INHERITS_FROM);
  NodeId near = f.child(nk::METHOD, ks[kLevels], "m");     // save is 64 levels up: found
  NodeId far = f.child(nk::METHOD, ks[kLevels + 1], "m");  // 65 levels up: not searched
  f.call(near, cq::SelfMethod{"save"}, 1);
  f.call(far, cq::SelfMethod{"save"}, 2);
  // A cycle of heritage, with an abstract method inside it and a call nothing declares.
  NodeId a = f.child(nk::CLASS, f.mod, "A");
  NodeId b = f.child(nk::CLASS, f.mod, "B");
  NodeId run = f.child(nk::METHOD, a, "run");
  f.p.nav.record_fact(run, vesk_code_domain::nav_fact::AbstractMethod{});
  NodeId brun = f.child(nk::METHOD, b, "go");
  f.ref(a, cq::Bare{"B"}, ec::INHERITS_FROM);
  f.ref(b, cq::Bare{"A"}, ec::INHERITS_FROM);
  // No class declares nothing, so the search finds no early match in B or A and would go round the
  // cycle for good if it did not stop itself.
  f.call(brun, cq::SelfMethod{"nothing"}, 3);
  // That this call returns at all is the check for the cycle; the expectations below deal with the
  // depth limit and the leftovers.
  auto [g, err] = build({std::move(f)});
  EXPECT_EQ(edges_between(g, near, save, ec::CALLS).size(), 1u);
  EXPECT_TRUE(edges_between(g, far, save, ec::CALLS).empty());
  std::vector<std::uint32_t> left;
  for (const auto& c : g.calls) left.push_back(c.line);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{2, 3}));
}

// With the flag off, the same file leaves its inherited call in g.calls, and the step prints no
// summary line, not even one with zero counts.
TEST(BuildTsLike, InheritanceStepOffLeavesTheCall) {
  auto [g, err] = build({inheritance_file()}, false);
  EXPECT_EQ(g.calls.size(), 1u);
  EXPECT_FALSE(has(err, "[ts-inherit]"));
}

// Each override points to the abstract method it fulfils. Circle and Oval extend Shape directly
// and get an edge; Egg reaches Shape only through Oval, whose concrete area is met first, so the
// total is two and not three.
TEST(BuildTsLike, AbstractOverrideImplements) {
  File f("src/shapes.ts", "src::shapes");
  NodeId shape = f.child(nk::CLASS, f.mod, "Shape");
  NodeId abs = f.child(nk::METHOD, shape, "area");
  // The abstract mark is a fact recorded beside the node. The node itself is an ordinary METHOD,
  // just like the overrides.
  f.p.nav.record_fact(abs, nf::AbstractMethod{});
  NodeId circle = f.child(nk::CLASS, f.mod, "Circle");
  NodeId carea = f.child(nk::METHOD, circle, "area");
  NodeId oval = f.child(nk::CLASS, f.mod, "Oval");
  NodeId oarea = f.child(nk::METHOD, oval, "area");
  NodeId egg = f.child(nk::CLASS, f.mod, "Egg");
  NodeId earea = f.child(nk::METHOD, egg, "area");
  f.ref(circle, cq::Bare{"Shape"}, ec::INHERITS_FROM);
  f.ref(oval, cq::Bare{"Shape"}, ec::INHERITS_FROM);
  f.ref(egg, cq::Bare{"Oval"}, ec::INHERITS_FROM);  // a concrete override in between hides Shape.area
  auto [g, err] = build({std::move(f)});
  auto e = edges_between(g, carea, abs, ec::IMPLEMENTS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "abstract_override");
  EXPECT_EQ(e[0]->confidence, Confidence::Strong);
  EXPECT_EQ(edges_between(g, oarea, abs, ec::IMPLEMENTS).size(), 1u);
  EXPECT_TRUE(edges_between(g, earea, abs, ec::IMPLEMENTS).empty());
  EXPECT_TRUE(has(err, "abstract implements=2")) << err;
}

// The source states only that the class Store implements Repo. The edge between the two find
// methods is derived from that by matching names; drop has no counterpart in Store, so it adds
// nothing and the count stays at one.
TEST(BuildTsLike, MethodLevelImplementsOfAnInterface) {
  File f("src/store.ts", "src::store");
  NodeId repo = f.child(nk::INTERFACE, f.mod, "Repo");
  NodeId rfind = f.child(nk::METHOD, repo, "find");
  f.child(nk::METHOD, repo, "drop");
  NodeId store = f.child(nk::CLASS, f.mod, "Store");
  NodeId sfind = f.child(nk::METHOD, store, "find");
  f.ref(store, cq::Bare{"Repo"}, ec::IMPLEMENTS);
  auto [g, err] = build({std::move(f)});
  auto e = edges_between(g, sfind, rfind, ec::IMPLEMENTS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "same_name");
  EXPECT_TRUE(has(err, "[iface] method-level implements: 1 (interfaces=1)\n")) << err;
}

// The link is matched without its query and fragment: /users/42?tab=1#top is treated as /users/42,
// and 42 fills the [id] segment of the route /users/[id].
TEST(BuildTsLike, NavigationLinkToParamPage) {
  File page("app/users/[id]/page.tsx", "app::users::[id]::page");
  // The page's route is added by hand with a GET method and a nav_route origin, so that the link
  // has a route node to end at.
  NodeId route = page.add(nk::ROUTE, "page:/users/[id]", "/users/[id]", std::nullopt,
                          {Cell{vesk_core::cell_type::ROUTE_METHOD, CellPayload::text("GET")},
                           Cell{vesk_core::cell_type::ORIGIN, CellPayload::json("{\"provenance\":\"nav_route\"}")}});
  File nav("src/nav.tsx", "src::nav");
  NodeId link = nav.child(nk::FUNCTION, nav.mod, "Menu");
  nav.ref(link, cq::Bare{"/users/42?tab=1#top"}, ec::NAVIGATES_TO, 12);
  auto [g, err] = build({std::move(page), std::move(nav)});
  auto e = edges_between(g, link, route, ec::NAVIGATES_TO);
  ASSERT_EQ(e.size(), 1u);
  // A match through a parameter is rated Medium, below the Strong that the import and call edges
  // get.
  EXPECT_EQ(e[0]->confidence, Confidence::Medium);
  auto ev = vesk_code_domain::evidence::Evidence::of(*e[0]);
  EXPECT_EQ(ev->emitter, "graph:nav");
  EXPECT_EQ(ev->rule, "param");
  EXPECT_EQ(ev->file, "src/nav.tsx");
  EXPECT_EQ(ev->line, 12u);
  // The full line is pinned, so the link must be counted once, under param, and must not show up
  // as dead, unmatched or in another group as well.
  EXPECT_TRUE(has(err, "[nav] links=1 resolved=1 (exact=0 param=1 scoped=0 suffix=0) dead=0 catchall=0 server=0 "
                       "no_router=0 href_unmatched=0 orphan=0 lifted=0\n"))
      << err;
}

// An empty group is valid input: the graph still carries the repository name, and no step prints a
// summary of zeros.
TEST(BuildTsLike, EmptyGroupPrintsNothing) {
  auto [g, err] = build({});
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_EQ(g.repo, REPO);
  EXPECT_EQ(err, "");
}

TEST(FamilyTable, NamesToEntries) {
  using build::Family;
  using build::family_of;
  EXPECT_EQ(family_of("typescript"), Family::TsLike);
  EXPECT_EQ(family_of("dart"), Family::TsLike);
  // With a capital J the name matches no entry, and such a name falls back to TsLike instead of
  // failing. A misspelt family name therefore goes unnoticed here.
  EXPECT_EQ(family_of("Java"), Family::TsLike);  // exact, case-sensitive
  EXPECT_EQ(family_of("kotlin"), Family::Dotted);
  EXPECT_EQ(family_of("python"), Family::Python);
  EXPECT_EQ(family_of("c_cpp"), Family::CCpp);
  EXPECT_EQ(family_of("swift"), Family::Swift);
}

TEST(FamilyEntries, SeamEntriesBindCallsAndRefs) {
  // Every entry runs merge, symbols, calls and references.
  auto make = [] {
    // One small file serves all the entries. Its .py path does not matter to them in this test, as
    // a call within one module has to bind the same way everywhere.
    File f("pkg/a.py", "pkg::a");
    NodeId run = f.child(nk::FUNCTION, f.mod, "run");
    f.child(nk::FUNCTION, f.mod, "helper");
    f.call(run, cq::Bare{"helper"});
    return parses({std::move(f)});
  };
  testing::internal::CaptureStderr();
  std::vector<RepoGraph> graphs;
  // make() runs anew for each entry, so no entry sees parses that an earlier one has already
  // consumed.
  graphs.push_back(build::build_python(REPO, make()));
  graphs.push_back(build::build_dotted(REPO, make()));
  graphs.push_back(build::build_ruby(REPO, make()));
  graphs.push_back(build::build_go(REPO, make()));
  graphs.push_back(build::build_rust(REPO, make(), {}));
  graphs.push_back(build::build_swift(REPO, make()));
  graphs.push_back(build::build_c_cpp(REPO, make(), sources::relative_resolver()));
  testing::internal::GetCapturedStderr();
  for (const auto& g : graphs) {
    // A plain call to a sibling function needs no language-specific step, so the shared rule
    // module_symbol is expected from each entry.
    auto e = edges_between(g, id_of(nk::FUNCTION, "pkg::a::run"), id_of(nk::FUNCTION, "pkg::a::helper"), ec::CALLS);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(rule_of(*e[0]), "module_symbol");
  }
}

// A use that names another module's use binds only once that one has bound:
// each takes a round, and the rounds go on while a use came to bind (X is
// declared twice, so no crate-wide search shortcuts the chain).
TEST(FamilyEntries, RustUsesThroughUsesBindRoundAfterRound) {
  // Builds the chain b uses a::X, c uses b::X, e uses c::X and g uses e::X. Only b names the
  // struct's own module; the others have to wait for the link before them.
  File f("src/lib.rs", "src::lib");
  const NodeId a = f.child(nk::PACKAGE, f.mod, "a");
  const NodeId x = f.child(nk::STRUCT, a, "X");
  f.child(nk::STRUCT, f.child(nk::PACKAGE, f.mod, "d"), "X");
  std::vector<NodeId> chain;
  const char* names[] = {"b", "c", "e", "g"};
  std::string from = "a";
  for (const char* name : names) {
    chain.push_back(f.child(nk::PACKAGE, f.mod, name));
    // The importer named here is the inline module and not the file, so each binding belongs to
    // the scope of its own module.
    f.p.imports.push_back({std::string("src::lib::") + name,
                           vesk_code_domain::import_target::Symbol{"super::" + from, "X", std::nullopt, 0}, 1});
    from = name;
  }
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_rust(REPO, parses({std::move(f)}), {});
  const std::string err = testing::internal::GetCapturedStderr();
  for (const NodeId scope : chain) {
    const auto b = g.symbols.import_bindings.find(scope);
    ASSERT_NE(b, g.symbols.import_bindings.end()) << scope.value;
    const auto it = b->second.find("X");
    ASSERT_NE(it, b->second.end()) << scope.value;
    // Each link ends at the struct in a itself, not at the module it was taken from nor at the
    // second X in d.
    EXPECT_EQ(it->second, x) << scope.value;
  }
  // Four uses bind, but only three of them go through another use, because b reaches the
  // declaration directly.
  EXPECT_TRUE(has(err, "bindings=4 (reexport_hops=3 ")) << err;
}

// Rust binds bare calls through inline modules before the shared rules; the
// sites it does not bind there go on, and those left unbound stay in the graph
// once each, in site order.
TEST(FamilyEntries, RustScopedBareCallsLeaveTheOthersInOrder) {
  // Calls that bind and calls that do not are interleaved on purpose, so that a lost, doubled or
  // reordered leftover changes the list of lines at the end.
  File f("src/lib.rs", "src::lib");
  const NodeId inner = f.child(nk::PACKAGE, f.mod, "inner");
  const NodeId run = f.child(nk::FUNCTION, inner, "run");
  const NodeId helper = f.child(nk::FUNCTION, inner, "helper");
  f.call(run, cq::Bare{"missA"}, 1);
  f.call(run, cq::Bare{"helper"}, 2);
  f.call(run, cq::Attribute{"x", "missB"}, 3);
  f.call(run, cq::Bare{"helper"}, 4);
  f.call(run, cq::Bare{"missC"}, 5);
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_rust(REPO, parses({std::move(f)}), {});
  testing::internal::GetCapturedStderr();
  auto e = edges_between(g, run, helper, ec::CALLS);
  EXPECT_EQ(e.size(), 2u);
  // The rule mod_item shows that the calls were bound by the Rust step for inline modules; the
  // shared rules would have left a different name.
  for (const auto* edge : e) EXPECT_EQ(rule_of(*edge), "mod_item");
  std::vector<std::uint32_t> lines;
  for (const auto& c : g.calls) lines.push_back(c.line);
  // The lines are compared unsorted, unlike in the tests above, because the order of the leftovers
  // is part of what is checked.
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 3, 5}));
}

}  // namespace
}  // namespace vesk_graph::testing_build
