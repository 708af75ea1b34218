// The Rust parser: items and impl blocks, attribute routes, use trees, local
// types, calls (inside macro token trees too), router routes, HTTP clients,
// and hostile inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_rust/parse.h"

namespace rust_parse_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// The repository id goes into every id that rs_id builds, so rs_parse must hand the parser this
// same value; with another one the lookups by id would find no node.
constexpr vesk_core::RepoId RS_REPO{23};

// Rebuilds a node's id from the domain "code", the repository, the kind and the qualified name, so
// a test can look a node up without searching for it. The kind counts as much as the name: asking
// for a FUNCTION where the parser made a METHOD finds nothing.
NodeId rs_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", RS_REPO, kind, qname); }

// Takes the module before the path, while parse_file takes the path before the module. Both are
// string views, so a swapped pair would compile and show up only as wrong ids and positions. The
// result also holds the captured diagnostics as `err`, which several tests search.
vesk_test::ParseResult rs_parse(const std::string& src, std::string_view module = "app::model",
                                std::string_view path = "src/model.rs") {
  return vesk_test::parse_captured([&] { return vesk_parser_rust::parse_file(src, path, module, RS_REPO); });
}

// Flattens a qualifier into one tagged string so that whole lists compare at once: `db::open(p)`
// reads "attr:db|open" and `self.save()` reads "self:save". Whatever is none of the four tested
// alternatives prints as "super", so a new alternative needs its own branch here.
std::string qualifier_text(const vesk_code_domain::CallQualifier& q) {
  if (auto* b = std::get_if<cq::Bare>(&q)) return "bare:" + b->name;
  if (auto* s = std::get_if<cq::SelfMethod>(&q)) return "self:" + s->name;
  if (auto* a = std::get_if<cq::Attribute>(&q)) return "attr:" + a->base + "|" + a->name;
  if (auto* x = std::get_if<cq::ComplexReceiver>(&q)) return "recv:" + x->receiver + "|" + x->name;
  return "super";
}

// Call sites of a function body, sorted (the walk takes later siblings first).
std::vector<std::string> rs_calls(const vesk_test::ParseResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.fp.calls) out.push_back(qualifier_text(c.qualifier));
  // Duplicates survive the sort, so an expected list also fixes how often each call is recorded.
  std::sort(out.begin(), out.end());
  return out;
}

// A target that is not a Module must be a Symbol, or std::get throws and the test fails. `use a::b
// as c` reads "sym:a|b as c".
std::string import_text(const vesk_code_domain::ImportStmt& s) {
  if (auto* m = std::get_if<it::Module>(&s.target)) return "mod:" + m->path + (m->alias ? " as " + *m->alias : "");
  const auto& y = std::get<it::Symbol>(s.target);
  return "sym:" + y.module + "|" + y.name + (y.alias ? " as " + *y.alias : "");
}

// The body starts on row 1, after the header line, and its calls belong to the function `host` of
// whatever module the test names.
std::string rs_in_fn(std::string_view body) { return "fn host() {\n" + std::string(body) + "\n}\n"; }

TEST(RustItems, ModelFileGivesTypesVariantsImplAndAttributeRoute) {
  const std::string src = R"(
struct User { id: u64, profile: Box<Profile>, tags: Vec<Tag> }
trait Display {}
impl Display for User {
    fn fmt(&self) {}
}
enum Status { Active, Closed }
const MAX: u32 = 10;
/// The largest page.
const PAGE: u32 = 50;
const NEG: i32 = -1;
#[get("/users")]
async fn list() {}
#[get ("/spaced")]
fn spaced() {}
)";
  const auto r = rs_parse(src);
  const NodeId module = rs_id(nk::MODULE, "app::model");
  const NodeId user = rs_id(nk::STRUCT, "app::model::User");
  ASSERT_NE(r.node(user), nullptr);
  EXPECT_EQ(r.edges(module, user, ec::DEFINES).size(), 1u);
  const auto& fields = r.fp.nav.field_types.at(user);
  // `profile` is recorded under the type inside its Box; `id: u64` and `tags: Vec<Tag>` leave no
  // entry.
  EXPECT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields.at("profile"), "Profile");

  const NodeId display = rs_id(nk::INTERFACE, "app::model::Display");
  // A method of a trait impl is named after the implementing type, so `fmt` sits under User and
  // not under Display.
  const NodeId fmt_id = rs_id(nk::METHOD, "app::model::User::fmt");
  EXPECT_EQ(r.edges(user, display, ec::IMPLEMENTS).size(), 1u);
  EXPECT_EQ(r.edges(user, fmt_id, ec::DEFINES).size(), 1u);

  const NodeId status = rs_id(nk::ENUM, "app::model::Status");
  // Variants hang off their enum as ATTRIBUTE nodes through HAS_ATTRIBUTE edges, not through
  // DEFINES.
  for (const char* v : {"app::model::Status::Active", "app::model::Status::Closed"})
    EXPECT_EQ(r.edges(status, rs_id(nk::ATTRIBUTE, v), ec::HAS_ATTRIBUTE).size(), 1u) << v;

  // MAX and PAGE both hold a plain integer, yet only the documented one becomes a node. NEG has no
  // doc comment, but its value carries a minus sign and it gets a node all the same.
  EXPECT_EQ(r.node(rs_id(nk::STATE_VAR, "app::model::MAX")), nullptr);
  EXPECT_EQ(vesk_test::cell_text(r.node(rs_id(nk::STATE_VAR, "app::model::PAGE")), ck::DOC), "The largest page.");
  EXPECT_NE(r.node(rs_id(nk::STATE_VAR, "app::model::NEG")), nullptr);

  // The list is exact: `#[get ("/spaced")]`, with a blank before its parenthesis, gives no route.
  EXPECT_EQ(r.qnames(nk::ROUTE), std::vector<std::string>{"GET /users"});
  const NodeId route = rs_id(nk::ROUTE, "GET /users");
  // A route read from an attribute is Strong; the routes read from router calls further down are
  // Medium.
  EXPECT_EQ(r.node(route)->confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(vesk_test::cell_text(r.node(route), ck::ROUTE_METHOD), "GET");
  // The attribute stands on its function, so the handler is bound at once by an edge instead of
  // being left as an unresolved name.
  EXPECT_EQ(r.edges(route, rs_id(nk::FUNCTION, "app::model::list"), ec::HANDLED_BY).size(), 1u);
  EXPECT_TRUE(r.edges(route, module, ec::HANDLED_BY).empty());

  EXPECT_EQ(rs_parse(src).fp, r.fp);  // deterministic
}

TEST(RustItems, ImplOwnersAndInlineModules) {
  const auto r = rs_parse(R"(
impl<T> Repo<T> { fn get(&self) {} }
struct Repo<T> { inner: T }
impl crate::db::Store { fn open() {} }
impl Display for Stranger { fn fmt(&self) {} }
mod tests {
    struct Inner;
    fn check() {}
    mod deeper { fn leaf() {} }
}
mod declared_only;
trait Shape { fn area(&self) -> f64 { 0.0 } }
)",
                          "m", "src/m.rs");
  const NodeId module = rs_id(nk::MODULE, "m");
  // The impl of Repo comes before its struct in the source and the method still hangs off the
  // struct, so the choice of owner must not depend on the order of items.
  EXPECT_EQ(r.edges(rs_id(nk::STRUCT, "m::Repo"), rs_id(nk::METHOD, "m::Repo::get"), ec::DEFINES).size(), 1u);
  // A path type names its method by the last segment; the owner is the module.
  EXPECT_EQ(r.edges(module, rs_id(nk::METHOD, "m::Store::open"), ec::DEFINES).size(), 1u);
  // Stranger is not declared in the file. The method still takes its name, but the module defines
  // it, since there is no type node to do so.
  EXPECT_EQ(r.edges(module, rs_id(nk::METHOD, "m::Stranger::fmt"), ec::DEFINES).size(), 1u);
  // Neither Display nor Stranger has a node here, so an IMPLEMENTS edge would have no declared
  // end.
  EXPECT_EQ(r.count(ec::IMPLEMENTS), 0u);

  const NodeId tests = rs_id(nk::PACKAGE, "m::tests");
  ASSERT_NE(r.node(tests), nullptr);
  EXPECT_EQ(vesk_test::cell_text(r.node(tests), ck::CODE), "<none>");
  EXPECT_EQ(r.edges(module, tests, ec::CONTAINS).size(), 1u);
  EXPECT_EQ(r.edges(tests, rs_id(nk::FUNCTION, "m::tests::check"), ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.edges(tests, rs_id(nk::STRUCT, "m::tests::Inner"), ec::DEFINES).size(), 1u);
  EXPECT_NE(r.node(rs_id(nk::FUNCTION, "m::tests::deeper::leaf")), nullptr);
  // `mod declared_only;` has no body and gives no package.
  EXPECT_EQ(r.qnames(nk::PACKAGE), (std::vector<std::string>{"m::tests", "m::tests::deeper"}));
  EXPECT_EQ(r.qnames(nk::INTERFACE), std::vector<std::string>{"m::Shape"});
  // The three are `get`, `open` and `fmt`. The trait's `area` adds none, although it has a default
  // body.
  EXPECT_TRUE(r.qnames(nk::METHOD).size() == 3u);
}

// An empty source still gives its module node, with no edges and no diagnostics. The module's
// short name is the last segment of its qualified name: "a::b::c" is shown as "c".
TEST(RustItems, EmptyFileAndModuleName) {
  const auto r = rs_parse("", "solo", "src/solo.rs");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nav.names.at(r.fp.nodes[0].id), "solo");
  EXPECT_EQ(vesk_test::cell_text(&r.fp.nodes[0], ck::POSITION),
            R"({"file":"src/solo.rs","start_line":0,"end_line":0})");
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_TRUE(r.err.empty());
  const auto deep = rs_parse("", "a::b::c");
  EXPECT_EQ(deep.fp.nav.names.at(deep.fp.nodes[0].id), "c");
}

// Each leaf of a use tree becomes one import, with the prefixes above it joined. `self` in a list
// imports the prefix itself as a module, a glob is a symbol named "*", and a single name such as
// `tokio` is a module because no path stands before it. A leading `::` and blanks around
// separators disappear.
TEST(RustUses, TreesFlattenIntoImports) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"use std::fmt::Write;", {"sym:std::fmt|Write"}},
      {"use crate::db::{self, Pool as DbPool};", {"mod:crate::db", "sym:crate::db|Pool as DbPool"}},
      {"use super::*;", {"sym:super|*"}},
      {"use a::{b::*, *};", {"sym:a::b|*", "sym:a|*"}},
      {"use ::std :: io;", {"sym:std|io"}},
      {"use tokio as rt;", {"mod:tokio as rt"}},
      {"use a::b as c;", {"sym:a|b as c"}},
      {"use a::{b::{c, d}, e};", {"sym:a::b|c", "sym:a::b|d", "sym:a|e"}},
  };
  for (const auto& c : cases) {
    const auto r = rs_parse(c.src, "m");
    std::vector<std::string> got;
    for (const auto& s : r.fp.imports) {
      got.push_back(import_text(s));
      EXPECT_EQ(s.from_module, "m") << c.src;
    }
    // Compared without sorting, so the imports must come in source order.
    EXPECT_EQ(got, c.want) << c.src;
  }
  // Each list element keeps its own row; a use inside a body imports into the function.
  const auto r = rs_parse("use codec::{\n  Encode,\n  Decode};\nfn f() { use std::io; }", "m");
  ASSERT_EQ(r.fp.imports.size(), 3u);
  // Rows are 0-based: `use codec::{` is row 0, Encode row 1 and Decode row 2.
  EXPECT_EQ(r.fp.imports[0].line, 1u);
  EXPECT_EQ(r.fp.imports[1].line, 2u);
  EXPECT_EQ(r.fp.imports[2].from_module, "m::f");
}

// Two kinds of ignorance are kept apart: a name with an empty type is a local whose type is not
// known, while a name missing from the map is not a local of this function at all.
TEST(RustLocals, BindingTypesFromAnnotationsAndInitialisers) {
  const auto r = rs_parse(R"(
struct Server { client: Client }
impl Server {
    fn run(&self, mut given: &Client, (p, q): (u8, u8)) {
        let a = Client::new();
        let b = a;
        let s = Self::default();
        let c = Arc::new(Client::new());
        let m = Arc::new(Mutex::new(0));
        let f = self.client.clone();
        let g = &self.client;
        let h = other.clone();
        let col = Color::Red;
        let sh = Shape::Circle(1.0);
        let x = Client::new();
        let x = Server::new();
        let typed: Client = make();
        let Point { px, y: py } = pt;
        if let Some(User { name, .. }) = found {}
        match res { Ok(v) => {}, Err(Error::Missing) => {}, LIMIT => {} }
        let cl = |k, j: Client| k.send(j);
        fn nested() { let inner = Client::new(); }
    }
}
)",
                          "m");
  const auto& locals = r.fp.nav.local_types.at(rs_id(nk::METHOD, "m::Server::run"));
  // `c` sees through Arc to Client, but `m` stays empty because its Arc holds a Mutex. `f` and `g`
  // keep the field path "self.client", through a clone and a reference alike. `x` is bound first
  // to a Client and then to a Server, and the disagreement leaves it empty. `b` copies the type
  // already found for `a`.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"given", "Client"}, {"p", ""},           {"q", ""},        {"a", "Client"},    {"b", "Client"},
      {"s", "Server"},     {"c", "Client"},     {"m", ""},        {"f", "self.client"}, {"g", "self.client"},
      {"h", ""},           {"col", "Color"},    {"sh", "Shape"},  {"x", ""},          {"typed", "Client"},
      {"px", ""},          {"py", ""},          {"name", ""},     {"v", ""},          {"k", ""},
      {"j", "Client"}};
  for (const auto& [name, type] : want) {
    auto hit = locals.find(name);
    ASSERT_NE(hit, locals.end()) << name;
    EXPECT_EQ(hit->second, type) << name;
  }
  // In `y: py` the field name `y` binds nothing and `py` does. Point, User and Some name types or
  // variants, LIMIT is an upper-case pattern and so taken as a constant, and `inner` belongs to
  // the nested function.
  for (const char* absent : {"y", "Point", "User", "LIMIT", "inner", "Some"})
    EXPECT_EQ(locals.count(absent), 0u) << absent;
}

// Covers calls in plain code and calls found inside macro arguments, which the grammar leaves as
// bare tokens, so the parser has to recognise them by their shape.
TEST(RustCalls, QualifiersInBodiesAndMacros) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  };
  // The spelling of the receiver decides the form: `Config.load()` and `db::open(p)` are
  // attributes, the lower-case local `repo` is a receiver. Variant constructors such as
  // `Color::Rgb(1, 2, 3)` are no calls, though a bare `Some(x)` is recorded as one. Inside macros,
  // `if (a)`, a nested `format!` and the header `fn generated(x: u8)` look like calls and must not
  // count. The last case shows that a nested function's `hidden()` is recorded for neither
  // function.
  const std::vector<Case> cases = {
      {"compute(1); self.save(); repo.find(id); Config.load(); db::open(p);",
       {"attr:Config|load", "attr:db|open", "bare:compute", "recv:repo|find", "self:save"}},
      {"self.client.get(u); parse::<u32>(s);", {"recv:parse::<u32>|", "recv:self.client|get"}},
      {"Some(x); Color::Rgb(1, 2, 3); Option::Some(x);", {"bare:Some"}},
      {R"(println!("{}", user.name());)", {"recv:user|name"}},
      {"vec![make(), other::build()];", {"attr:other|build", "bare:make"}},
      {"assert!(if (a) { b } else { c }); format!(\"{}\", x);", {}},
      {"matches!(e, Event::Click(p) if p.inside());", {"recv:p|inside"}},
      {"m!(#[cfg(test)] let v = f(););", {"bare:f"}},
      {"quote! { fn generated(x: u8) {} };", {}},
      {"m!(self.items.iter(), foo(x).bar(), x?.y(), crate::a::b(), Self.z());",
       {"attr:Self|z", "attr:crate::a|b", "bare:foo", "recv:foo(x)|bar", "recv:self.items|iter", "recv:x?|y"}},
      {"let f = || helper(); fn inner() { hidden(); }", {"bare:helper"}},
  };
  for (const auto& c : cases) {
    const auto r = rs_parse(rs_in_fn(c.body), "m");
    EXPECT_EQ(rs_calls(r), c.want) << c.body;
    // A closure is no caller of its own: what it calls is charged to the function around it.
    for (const auto& call : r.fp.calls)
      if (std::get_if<cq::Bare>(&call.qualifier) && std::get<cq::Bare>(call.qualifier).name == "helper")
        EXPECT_EQ(call.from, rs_id(nk::FUNCTION, "m::host"));
  }
}

// Status::Active is written twice and referenced once. `Vec::new()` ends in a lower-case name and
// `Point { x: 1 }` has no path before its name, so neither counts as a variant.
TEST(RustCalls, VariantUsesAreReferencedOncePerBody) {
  const auto r = rs_parse(rs_in_fn("let a = Status::Active; let b = Status::Active; let c = Vec::new();"
                                   "let d = Shape::Circle(1.0); let e = Point { x: 1 };"),
                          "m");
  std::vector<std::string> got;
  for (const auto& u : r.fp.unresolved) {
    EXPECT_EQ(u.category, ec::USES);
    got.push_back(qualifier_text(u.qualifier));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"attr:Shape|Circle", "attr:Status|Active"}));
}

TEST(RustCalls, TokenTreesDeeperThanTheBoundRecordNothing) {
  // The macro's own tree is depth 0; calls at depth 31 count, at 32 not.
  const auto nest = [](int depth, const char* call) {
    // The macro's own parenthesis opens depth 0 and each added one goes a level deeper, so
    // nest(31, ...) puts the call into the tree at depth 31.
    std::string s = "m!(";
    for (int i = 0; i < depth; ++i) s += "(";
    s += call;
    for (int i = 0; i < depth; ++i) s += ")";
    return s + ");";
  };
  EXPECT_EQ(rs_calls(rs_parse(rs_in_fn(nest(31, "f()")))), std::vector<std::string>{"bare:f"});
  EXPECT_TRUE(rs_calls(rs_parse(rs_in_fn(nest(32, "f()")))).empty());
  // Without VESK_RUST_DEBUG the macro line stays silent.
  EXPECT_EQ(rs_parse(rs_in_fn(R"(println!("{}", user.name());)")).err.find("[rust-macro-calls]"), std::string::npos);
}

// The switch is read once per process, so each value runs in a fresh child.
void rs_parse_with_debug(const char* value) {
  ::setenv("VESK_RUST_DEBUG", value, 1);
  (void)vesk_parser_rust::parse_file(rs_in_fn(R"(println!("{}", user.name());)"), "src/m.rs", "m", RS_REPO);
  // EXPECT_EXIT fails if its statement simply returns, so the child ends here itself; code 0 tells
  // a normal end from a crash.
  std::exit(0);
}

TEST(RustCalls, DebugSwitchPrintsTheMacroLine) {
  // In this style the child runs the test binary afresh. A plain fork would inherit a switch that
  // an earlier test in this process had already read, and the value set in the child would go
  // unnoticed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This is a regular expression, hence the escaped brackets, dots and parentheses.
  const char* line = R"(\[rust-macro-calls\] src/m\.rs: 1 call site\(s\) in 1 macro invocation\(s\))";
  for (const char* on : {"1", "00"})
    EXPECT_EXIT(rs_parse_with_debug(on), ::testing::ExitedWithCode(0), line) << on;
  // "^$" demands that the child wrote nothing at all to stderr.
  for (const char* off : {"0", ""})
    EXPECT_EXIT(rs_parse_with_debug(off), ::testing::ExitedWithCode(0), "^$") << off;
}

// The null pointer stands for an unset variable. Only the exact text "0" switches off as a number,
// so "00" is on, and so is "no"; a value that is not valid UTF-8 is off.
TEST(RustCalls, DebugSwitchValues) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"no", true}, {"\xff", false}};
  for (const auto& [value, on] : cases)
    EXPECT_EQ(vesk_parser_rust::rust_debug_value_on(value), on) << (value ? value : "<unset>");
}

// The expected lists also say what is left out. "health" gains its leading slash, but
// `with_path("items")` gives no route. The path held in the constant PATH gives none either, and
// `forget(x).get_all(y)` shows that a verb must be the whole name, not part of one.
TEST(RustRoutes, RouterCallsGiveRoutesAndHandlers) {
  const auto r = rs_parse(R"(
fn app() {
    Router::new().route("/users", get(list).post(handlers::create))
        .route("/users", get(list))
        .route("health", get(ok))
        .route("/c", get(|| async { "ok" }))
        .route(PATH, get(by_const))
        .route("/f", forget(x).get_all(y));
    Router::with_path("/items").post(add);
    // a comment long enough to keep the next line out of the verb window ................................................................................................................................................................................................
    Router::with_path("items").get(nope);
    app.at("/at", get(list));
}
const PATH: &str = "/borrowed";
)",
                          "m");
  std::vector<std::string> routes = r.qnames(nk::ROUTE);
  std::sort(routes.begin(), routes.end());
  EXPECT_EQ(routes, (std::vector<std::string>{"GET /at", "GET /c", "GET /health", "GET /users", "POST /items",
                                               "POST /users"}));
  // Router calls are matched by their text, so their routes are held with less confidence than
  // attribute routes.
  for (const auto& n : r.fp.nodes)
    if (r.fp.nav.kinds.at(n.id) == nk::ROUTE) EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
  std::vector<std::string> handlers;
  for (const auto& u : r.fp.unresolved) {
    ASSERT_EQ(u.category, ec::HANDLED_BY);
    handlers.push_back(qualifier_text(u.qualifier));
  }
  // A handler named by a path is that path, for the file's scopes to resolve.
  EXPECT_EQ(handlers, (std::vector<std::string>{"bare:list", "attr:handlers|create", "bare:ok"}));
  EXPECT_EQ(r.fp.unresolved[0].from, rs_id(nk::ROUTE, "GET /users"));
  // The raw string opens with a line break, so row 0 is empty, `fn app()` is row 1 and the first
  // `.route` is row 2.
  EXPECT_EQ(r.fp.unresolved[0].line, 2u);
  // Each route is where its first registration is.
  std::map<std::string, std::string> places;
  for (const auto& n : r.fp.nodes)
    if (r.fp.nav.kinds.at(n.id) == nk::ROUTE)
      if (const auto* c = n.cell(ck::POSITION)) places[r.fp.nav.qnames.at(n.id)] = c->payload.data;
  // GET /users is registered again on row 3 and must keep row 2.
  EXPECT_EQ(places, (std::map<std::string, std::string>{
                        {"GET /users", R"({"file":"src/model.rs","start_line":2,"end_line":2})"},
                        {"POST /users", R"({"file":"src/model.rs","start_line":2,"end_line":2})"},
                        {"GET /health", R"({"file":"src/model.rs","start_line":4,"end_line":4})"},
                        {"GET /c", R"({"file":"src/model.rs","start_line":5,"end_line":5})"},
                        {"POST /items", R"({"file":"src/model.rs","start_line":8,"end_line":8})"},
                        {"GET /at", R"({"file":"src/model.rs","start_line":11,"end_line":11})"}}));
}

TEST(RustRoutes, VerbWindowSnapsToCharacterBoundary) {
  // The window ends 256 bytes past ")" in the middle of "é".
  std::string src = "fn f() { Router::with_path(\"/s\")";
  // The blanks fill bytes 0 to 254 after the parenthesis and the two bytes of "é" are 255 and 256,
  // so a window of 256 bytes holds only the first of them. `.get(x)` starts at 257, outside the
  // window, which is why no route is expected.
  src += std::string(255, ' ') + "\xc3\xa9" + ".get(x) }";
  const auto r = rs_parse(src, "m");
  EXPECT_NE(r.err.find("[rust-routes] verb windows snapped to a char boundary: 1 in src/model.rs"), std::string::npos);
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
}

// The receiver's name does not matter: `cache.get("/k")` counts because its argument looks like a
// path, and `map.get("k")` does not. `client.get(url)` gives nothing, since the URL is only a
// variable.
TEST(RustClients, HttpCallsBecomeEndpoints) {
  const auto r = rs_parse(R"(
async fn call(client: Client, host: &str, id: u32, url: String) {
    client.get("https://api.example.com/api/users?x=1").send();
    client.post(format!("https://{}/api/users/{}/roles", host, id));
    client.get(format!("{}/api/x", base));
    client.delete(format!("{base}/api/x/{id}/{}", id = n, host));
    client.get(url);
    reqwest::blocking::get("/ping");
    client.request(Method::PATCH, "/a");
    cache.get("/k");
    map.get("k");
}
)",
                          "m", "src/call.rs");
  std::vector<std::string> eps;
  for (const auto& n : r.fp.nodes)
    if (r.fp.nav.kinds.at(n.id) == nk::ENDPOINT)
      eps.push_back(r.fp.nav.qnames.at(n.id) + (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium"));
  std::sort(eps.begin(), eps.end());
  // A format! led by a base held in a variable is a request to ${…}/rest, its
  // names captured or given (`{base}`, `id = n`) substitutions too.
  EXPECT_EQ(eps, (std::vector<std::string>{"endpoint:DELETE:${\u2026}/api/x/${\u2026}/${\u2026} medium",
                                           "endpoint:GET:${\u2026}/api/x medium", "endpoint:GET:/api/users strong",
                                           "endpoint:GET:/k strong", "endpoint:GET:/ping strong",
                                           "endpoint:PATCH:/a strong",
                                           "endpoint:POST:/api/users/${\u2026}/roles medium"}));
  const NodeId caller = rs_id(nk::FUNCTION, "m::call");
  EXPECT_EQ(r.edges(caller, rs_id(nk::ENDPOINT, "endpoint:POST:/api/users/${\u2026}/roles"), ec::CALLS).size(), 1u);
  // The count matches the seven entries above, out of nine calls in the body.
  EXPECT_NE(r.err.find("[rust-http-client] 7 endpoints in src/call.rs"), std::string::npos);
  EXPECT_TRUE(r.fp.properties.empty());
}

// The chain's expression begins on row 1 with `reqwest::Client::new()`, while `.post` is on row 2.
// The evidence must name the verb's row, so taking the start of the whole expression would be off
// by one here.
TEST(RustClients, ABuilderChainIsSitedAtItsVerb) {
  const auto r = rs_parse("async fn main() {\n    let v = reqwest::Client::new()\n        .post(\"https://x.example/posts\")\n"
                          "        .send();\n    reqwest::get(\"https://x.example/ping\");\n}\n",
                          "m", "src/main.rs");
  const NodeId caller = rs_id(nk::FUNCTION, "m::main");
  struct Case {
    const char* endpoint;
    std::uint32_t line;  // 0-based
  };
  for (const Case c : {Case{"endpoint:POST:/posts", 2}, Case{"endpoint:GET:/ping", 4}}) {
    const auto edges = r.edges(caller, rs_id(nk::ENDPOINT, c.endpoint), ec::CALLS);
    ASSERT_EQ(edges.size(), 1u) << c.endpoint;
    const auto evidence = vesk_code_domain::evidence::Evidence::of(edges[0]);
    ASSERT_TRUE(evidence.has_value());
    EXPECT_EQ(evidence->line, c.line) << c.endpoint;
  }
}

// Generic arguments go before the last segment is taken, nested ones too, so the `Vec` inside
// `Map<String, Vec<u8>>` is not mistaken for the name. A stray ">" is just dropped and an empty
// last segment is skipped.
TEST(RustHelpers, NamesAndFormatHoles) {
  using vesk_parser_rust::last_path_segment;
  using vesk_parser_rust::type_named;
  EXPECT_EQ(last_path_segment("std::collections::HashMap<K, V>"), "HashMap");
  EXPECT_EQ(last_path_segment("Map<String, Vec<u8>>"), "Map");
  EXPECT_EQ(last_path_segment("a>b"), "ab");
  EXPECT_EQ(last_path_segment("a::b::"), "b");
  // `Self` is matched as a whole word, and without a known self type it has no answer.
  EXPECT_EQ(type_named("Selfish", std::nullopt), "Selfish");
  EXPECT_EQ(type_named("Self", std::nullopt), std::nullopt);
  EXPECT_EQ(type_named("Self", std::string("Srv")), "Srv");
  EXPECT_EQ(type_named("\xc3\x89t\xc3\xa9", std::nullopt), "\xc3\x89t\xc3\xa9");
  // Lower-case and underscore names are no types here, and general containers are refused because
  // they say nothing of the value whose methods get called.
  for (const char* refused : {"user", "_User", "Vec", "Option", "BTreeMap", ""})
    EXPECT_EQ(type_named(refused, std::nullopt), std::nullopt) << refused;
}

TEST(RustHostile, UnclosedRouteCallsStayLinear) {
  // Inside one block comment the grammar's work stays small, so the time
  // measured is the text scans'.
  std::string src = "/*";
  // This is about 4 MB of openings without an end. A scan that ran to the end of the text for each
  // of them would read some 400 billion bytes, far beyond the limit below.
  for (int i = 0; i < 200000; ++i) src += ".route(\"/a\", get(x) ";  // never closed
  src += "\n.at(\"/b\", ";
  for (int i = 0; i < 100000; ++i) src += ".at(\"/c\" (";
  src += "*/";
  const auto start = vesk_testing::thread_cpu_clock::now();
  const auto r = rs_parse(src, "m");
  // CPU time of this thread is measured, so a busy machine does not fail the test.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
}

// Nests modules, blocks and closures 10000 deep. A walk that recursed once per level could
// overflow the stack and take the whole test process down, so getting a result at all is the main
// check.
TEST(RustHostile, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 10000;
  std::string mods, blocks = "fn f() { ", closures = "fn g() { let c = ";
  for (int i = 0; i < kDepth; ++i) mods += "mod m { ";
  mods += "fn leaf() {}";
  for (int i = 0; i < kDepth; ++i) mods += " }";
  for (int i = 0; i < kDepth; ++i) blocks += "{ ";
  blocks += "call();";
  for (int i = 0; i < kDepth; ++i) blocks += " }";
  blocks += " }";
  for (int i = 0; i < kDepth; ++i) closures += "|| ";
  closures += "call(); }";
  for (const std::string* src : {&mods, &blocks, &closures}) {
    const auto r = rs_parse(*src, "m");
    EXPECT_FALSE(r.fp.nodes.empty());
  }
  // Blocks have no depth limit: the call under 10000 of them is still found.
  EXPECT_EQ(rs_calls(rs_parse(blocks, "m")), std::vector<std::string>{"bare:call"});
  // Inline modules are walked to a fixed depth: every qualified name repeats
  // the enclosing ones, so deeper nesting would cost quadratic memory.
  const auto deep = rs_parse(mods, "m");
  // Of the 10000 modules the outer 128 become packages; `leaf` lies below the limit and is not
  // reached.
  EXPECT_EQ(deep.qnames(nk::PACKAGE).size(), 128u);
  EXPECT_TRUE(deep.qnames(nk::FUNCTION).empty());
}

}  // namespace
}  // namespace rust_parse_test
