// The class visitor through parse_file: class and member nodes, heritage
// references, fields (function, state, typed) and the class count lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal.h"
#include "ts_test_util.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace nf = vesk_code_domain::nav_fact;

// Renders each matching reference as qualifier, "@" and zero-based line, for example "Bare(D)@1",
// so one string comparison checks target, place and order.
std::vector<std::string> ref_texts(const FileParse& fp, vesk_core::EdgeCategoryId category) {
  std::vector<std::string> out;
  for (const auto& r : fp.unresolved)
    if (r.category == category)
      out.push_back(vesk_code_domain::qualifier_text(r.qualifier) + "@" + std::to_string(r.line));
  return out;
}

// A node without any facts gives false instead of failing the lookup.
bool has_fact(const FileParse& fp, NodeId id, const vesk_code_domain::NavFact& fact) {
  auto it = fp.nav.facts.find(id);
  return it != fp.nav.facts.end() && std::find(it->second.begin(), it->second.end(), fact) != it->second.end();
}

// Gives nothing both for an owner without typed fields and for a field without a recorded type, so
// a test can expect `std::nullopt` in either case.
std::optional<std::string> field_type(const FileParse& fp, NodeId owner, const std::string& name) {
  auto o = fp.nav.field_types.find(owner);
  if (o == fp.nav.field_types.end()) return std::nullopt;
  auto t = o->second.find(name);
  if (t == o->second.end()) return std::nullopt;
  return t->second;
}

// A method without a body still gets a node and a DEFINES edge; the AbstractMethod fact is what
// sets it apart from an implemented one.
TEST(ClassVisitor, AbstractClassAndMethod) {
  auto r = parse("abstract class S { abstract run(): void; }", "src/s.ts", "src::s");
  const NodeId cls = id_of(nk::CLASS, "src::s::S");
  const NodeId run = id_of(nk::METHOD, "src::s::S::run");
  ASSERT_NE(r.node(cls), nullptr);
  ASSERT_NE(r.node(run), nullptr);
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "src::s"), cls, ec::DEFINES));
  EXPECT_TRUE(r.has_edge(cls, run, ec::DEFINES));
  EXPECT_TRUE(has_fact(r.fp, run, nf::AbstractMethod{}));
  EXPECT_EQ(r.fp.nav.parents.at(run), cls);
  EXPECT_EQ(r.fp.nav.kinds.at(run), nk::METHOD);
  EXPECT_NE(r.err.find("[ts-abstract] classes=1 abstract_methods=1 file=src/s.ts\n"), std::string::npos) << r.err;
}

TEST(ClassVisitor, NamelessClassMakesNothing) {
  // An exported default class has no name child.
  auto r = parse("export default class { m() { go(); } }");
  // The one node is the module. The call `go()` is dropped as well, since the method has no class
  // to hang from and so is no caller.
  EXPECT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_TRUE(r.fp.calls.empty());
}

TEST(ClassVisitor, HeritageReferences) {
  auto r = parse("class A extends B implements C,\n  D<T> {}\nclass E extends ns.F<X> {}");
  const NodeId a = id_of(nk::CLASS, "src::a::A");
  EXPECT_EQ(ref_texts(r.fp, ec::INHERITS_FROM), (std::vector<std::string>{"Bare(B)@0", "Bare(F)@2"}));
  EXPECT_EQ(ref_texts(r.fp, ec::IMPLEMENTS), (std::vector<std::string>{"Bare(C)@0", "Bare(D)@1"}));
  for (const auto& ref : r.fp.unresolved) {
    // Only `A` has an `implements` list, so those references must start there, while the module is
    // the same for both classes.
    if (ref.category == ec::IMPLEMENTS) EXPECT_EQ(ref.from, a);
    EXPECT_EQ(ref.from_module, id_of(nk::MODULE, "src::a"));
  }
}

// Follows a small class through the whole parse: code cells with decorators, a call bound inside
// the class, a call left open, and an accessor pair under one name.
TEST(ClassVisitor, MethodsCallsAndDecoratedCells) {
  auto r = parse(
      "class A {\n"
      "  @Get() /* note */ @Post()\n"
      "  load(a, b) { this.save(); helper(); }\n"
      "  save() {}\n"
      "  get v() { return 1; }\n"
      "  set v(x) {}\n"
      "}\n");
  const NodeId cls = id_of(nk::CLASS, "src::a::A");
  const NodeId load = id_of(nk::METHOD, "src::a::A::load");
  const NodeId save = id_of(nk::METHOD, "src::a::A::save");
  const NodeId v = id_of(nk::METHOD, "src::a::A::v");
  // Cells start at the decorator after the comment.
  EXPECT_EQ(cell_text(r.node(load), ck::CODE), "@Post()\n  load(a, b) { this.save(); helper(); }");
  EXPECT_TRUE(r.has_edge(load, save, ec::CALLS));  // this.save() bound through the member table
  // The call left over is `helper()`; `this.save()` has become an edge and no longer appears among
  // the open calls.
  ASSERT_EQ(r.fp.calls.size(), 1u);
  EXPECT_EQ(r.fp.calls[0].from, load);
  // Getter and setter: a node each, the setter named v.setter.
  const NodeId set_v = id_of(nk::METHOD, "src::a::A::v.setter");
  EXPECT_EQ(r.nodes(v).size(), 1u);
  EXPECT_EQ(r.nodes(set_v).size(), 1u);
  EXPECT_EQ(r.fp.nav.parents.at(v), cls);
  EXPECT_EQ(r.fp.nav.parents.at(set_v), cls);
  // The abstract line is left out for a class with nothing abstract in it.
  EXPECT_TRUE(r.err.find("[ts-abstract]") == std::string::npos);
}

// A field holding a function becomes a METHOD node. The arrow `run` shares its name with a real
// method, so the method wins and the field is counted as shadowed.
TEST(ClassVisitor, FunctionFieldsAndShadowing) {
  auto r = parse(
      "class A {\n"
      "  handler = () => this.load();\n"
      "  other = function () { a(); b(); };\n"
      "  run = () => 1;\n"
      "  run() {}\n"
      "  load() {}\n"
      "}\n");
  const NodeId handler = id_of(nk::METHOD, "src::a::A::handler");
  const NodeId load = id_of(nk::METHOD, "src::a::A::load");
  ASSERT_NE(r.node(handler), nullptr);
  // The code cell covers the field without its closing semicolon.
  EXPECT_EQ(cell_text(r.node(handler), ck::CODE), "handler = () => this.load()");
  // `load` is declared after the field that calls it, so the call can be bound only once the
  // members are known.
  EXPECT_TRUE(r.has_edge(handler, load, ec::CALLS));
  EXPECT_EQ(r.nodes(id_of(nk::METHOD, "src::a::A::run")).size(), 1u);  // the method only
  // `handler` is the arrow and `other` the function; the shadowed `run` is in neither count. The
  // three calls are `this.load()`, `a()` and `b()`.
  EXPECT_NE(r.err.find("[ts-fields] function fields=2 (arrow=1 function=1) calls=3 shadowed=1 file=src/a.ts\n"),
            std::string::npos)
      << r.err;
}

TEST(ClassVisitor, FieldCallCountsIncludeClientCandidates) {
  // Each client call is one call record and one endpoint candidate, whether or
  // not its receiver is imported.
  auto r = parse(
      "import axios from 'axios';\n"
      "class A {\n"
      "  h = () => { map.get(k); axios.get('/x'); map.size(); };\n"
      "  s = load(map.get(k));\n"
      "}\n");
  // Three calls in the arrow plus two endpoint candidates, for `map.get(k)` and `axios.get('/x')`,
  // make five; `map.size()` is no client call.
  EXPECT_NE(r.err.find("[ts-fields] function fields=1 (arrow=1 function=0) calls=5 shadowed=0"), std::string::npos)
      << r.err;
  // The same sum for the state field: `load(...)` and `map.get(k)` are two calls, and the latter
  // adds one candidate, which makes three.
  EXPECT_NE(r.err.find("[ts-state] call fields=1 (signal=0 other=1) calls=3"), std::string::npos) << r.err;
}

// A field set from a call becomes a STATE_VAR node, but not when the call is Angular's `inject`,
// under its own name or the alias `di`. The constant `plain` makes no node either.
TEST(ClassVisitor, StateFields) {
  auto r = parse(
      "import { inject as di } from '@angular/core';\n"
      "class A {\n"
      "  count = signal(0);\n"
      "  label = input.required<string>();\n"
      "  items = this.store.select(x);\n"
      "  x = (load() as Bar);\n"
      "  api = inject(ApiClient);\n"
      "  api2 = di(ApiClient);\n"
      "  plain = 3;\n"
      "  other = input.optional();\n"
      "}\n");
  for (const char* name : {"count", "label", "items", "x", "other"})
    EXPECT_NE(r.node(id_of(nk::STATE_VAR, std::string("src::a::A::") + name)), nullptr) << name;
  for (const char* name : {"api", "api2", "plain"})
    EXPECT_EQ(r.node(id_of(nk::STATE_VAR, std::string("src::a::A::") + name)), nullptr) << name;
  // `signal(0)` and `input.required()` are the two signal forms. `input.optional()` is not taken
  // as one and falls under "other" with `items` and `x`. Each of the five fields makes one call.
  EXPECT_NE(r.err.find("[ts-state] call fields=5 (signal=2 other=3) calls=5 file=src/a.ts\n"), std::string::npos)
      << r.err;
  // The call of a state field is attributed to the state node.
  const NodeId x = id_of(nk::STATE_VAR, "src::a::A::x");
  // The initializer `(load() as Bar)` shows that parentheses and a cast do not hide the call.
  EXPECT_TRUE(std::any_of(r.fp.calls.begin(), r.fp.calls.end(), [&](const auto& c) {
    return c.from == x && c.qualifier == vesk_code_domain::CallQualifier{cq::Bare{"load"}};
  }));
}

// A type is recorded when the annotation leaves one named type: `Repository<User> | undefined`
// gives `Repository`, while `A | B` is undecided and `string` and `number` are primitives.
TEST(ClassVisitor, FieldTypesAndMemberTypes) {
  auto r = parse(
      "class A {\n"
      "  private repo: Repository<User> | undefined;\n"
      "  both: A | B;\n"
      "  name: string;\n"
      "  cache = new Map<string, string>();\n"
      "  typed: Store = new Cache();\n"
      "  constructor(private readonly api: ApiService, cfg: Config, n?: number) {}\n"
      "}\n");
  const NodeId cls = id_of(nk::CLASS, "src::a::A");
  EXPECT_EQ(field_type(r.fp, cls, "repo"), "Repository");
  EXPECT_EQ(field_type(r.fp, cls, "both"), std::nullopt);
  EXPECT_EQ(field_type(r.fp, cls, "name"), std::nullopt);
  EXPECT_EQ(field_type(r.fp, cls, "api"), "ApiService");
  // `cfg` has no access modifier and so is no field in TypeScript, but its type is recorded next
  // to that of `api`.
  EXPECT_EQ(field_type(r.fp, cls, "cfg"), "Config");
  EXPECT_EQ(field_type(r.fp, cls, "n"), std::nullopt);
  // The annotation `Store` is used, not the constructed `Cache`.
  EXPECT_EQ(field_type(r.fp, cls, "typed"), "Store");
  // No decorator: constructor parameters inject nothing.
  EXPECT_TRUE(ref_texts(r.fp, ec::INJECTS).empty());
}

TEST(ClassVisitor, MemberTypesFeedTheReceiverGate) {
  // The member type of a new-expression field, read by the gate.
  vesk_parser_typescript::Acc acc;
  Tree t("class A { cache = new Map<string, string>(); typed: Store = new Cache(); m(k) { return this.cache.get(k); } }");
  vesk_parser_typescript::FileCtx ctx{t.source, "a.ts", "a", NodeId{1}, REPO};
  // Calls the visitor directly instead of through `parse`, because `member_types` is read from the
  // accumulator itself.
  vesk_parser_typescript::visit_class(t.first("class_declaration"), ctx, acc);
  const NodeId cls = id_of(nk::CLASS, "a::A");
  EXPECT_EQ(acc.member_types.at({cls, "cache"}), "Map");
  EXPECT_FALSE(acc.member_types.contains({cls, "typed"}));  // annotated: the annotation wins
}

// The class carries a decorator, so its constructor parameter counts as injected; the undecorated
// class in `FieldTypesAndMemberTypes` expects no such reference.
TEST(ClassVisitor, AbstractSignatureDuplicatesAndDecoratorsBeforeExport) {
  auto r = parse(
      "@Injectable()\n"
      "export abstract class S {\n"
      "  abstract run(): void;\n"
      "  abstract run(x: number): void;\n"
      "  abstract get size(): number;\n"
      "  constructor(private users: UsersService) {}\n"
      "}\n");
  // The two overloads of `run` share one id and give one node. With the abstract getter `size`
  // that makes the two abstract methods counted below.
  EXPECT_EQ(r.nodes(id_of(nk::METHOD, "src::a::S::run")).size(), 1u);
  EXPECT_NE(r.err.find("[ts-abstract] classes=1 abstract_methods=2"), std::string::npos) << r.err;
  // Decorators written before "export" are class decorators.
  EXPECT_EQ(ref_texts(r.fp, ec::INJECTS), (std::vector<std::string>{"Bare(UsersService)@5"}));
}

// Three members are passed as listeners, but `size` is a getter and `state` a state field, so only
// `onClick` is a reference to a method.
TEST(ClassVisitor, MethodReferencesThroughThis) {
  auto r = parse(
      "class A {\n"
      "  init() { el.on('x', this.onClick); el.on('y', this.size); el.on('z', this.state); }\n"
      "  onClick() { use(this.onClick); }\n"
      "  get size() { return 1; }\n"
      "  state = compute();\n"
      "}\n");
  const NodeId init = id_of(nk::METHOD, "src::a::A::init");
  const NodeId on_click = id_of(nk::METHOD, "src::a::A::onClick");
  // The single edge also shows that `onClick` naming itself in its own body adds none.
  ASSERT_EQ(r.edges(ec::USES).size(), 1u);
  EXPECT_TRUE(r.has_edge(init, on_click, ec::USES));
}

}  // namespace
