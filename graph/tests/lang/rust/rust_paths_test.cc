// The Rust scope model's pure functions: path splitting, crate roots, use-table
// conflicts, word joins, and walks over malformed parent chains.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "../../../src/lang/rust/rust_nav.h"

namespace rust_paths_test {
namespace {

using namespace vesk_graph::rust_paths;
using vesk_graph::testing_build::id_of;
namespace rnk = vesk_core::node_kind;

// Each name is recorded as both short and qualified name, with no parent, so these modules can be
// told apart only by their qualified names. The navigation table and modules_by_qname must both
// get the entry: the tests read names back through the first, while the second maps a qualified
// name to its module.
RepoGraph graph_with_modules(std::initializer_list<const char*> qnames) {
  RepoGraph g;
  for (const char* q : qnames) {
    const NodeId id = id_of(rnk::MODULE, q);
    g.nav.record(id, q, q, rnk::MODULE);
    g.symbols.modules_by_qname[q] = id;
  }
  return g;
}

TEST(RustSplitPath, PlainPathsOnly) {
  using Segs = std::optional<std::vector<std::string>>;
  // A refused path is nullopt as a whole, never a partial list. Generic arguments are dropped, so
  // "a::B<T>::c" gives a, B, c, but a path that opens with "<" or has nothing left besides the
  // arguments is refused. In "Box<dyn Fn() -> u8>::new" the ">" of "->" must not close the
  // bracket; if it did, the one after u8 would be left unmatched, as in "a>b".
  const std::vector<std::pair<const char*, Segs>> cases = {
      {"::a::b", Segs{{"a", "b"}}},
      {"a::B<T>::c", Segs{{"a", "B", "c"}}},
      {"a::b<", std::nullopt},
      {"a>b", std::nullopt},
      {"<T as Tr>::f", std::nullopt},
      {"r#type::x", Segs{{"type", "x"}}},
      {"a::b-c", std::nullopt},
      {"   ", std::nullopt},
      {"::", std::nullopt},
      {"::<T>", std::nullopt},
      {" a :: \xc3\xa9t\xc3\xa9 ", Segs{{"a", "\xc3\xa9t\xc3\xa9"}}},
      {"Box<dyn Fn() -> u8>::new", Segs{{"Box", "new"}}},
  };
  for (const auto& [text, want] : cases) {
    // The segments may view this string, so it has to outlive them. It is fresh for each case
    // because the check below takes an empty one to mean that the segments view the input.
    std::string kept;
    const auto got = split_path(text, kept);
    // The assertion stops the test on a mismatch, so past the next line both optionals are known
    // to hold a value.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), *want) << text;
    // Segments view the text itself, or the kept text when generic
    // arguments were dropped.
    const std::string_view whole(text);
    for (const std::string_view seg : *got) {
      const std::string_view in = kept.empty() ? whole : std::string_view(kept);
      // This compares addresses, not text: a segment with the right letters in some other buffer
      // would fail. A segment may end exactly where the buffer ends, hence the <= on its end.
      EXPECT_TRUE(seg.data() >= in.data() && seg.data() + seg.size() <= in.data() + in.size()) << text;
    }
  }
}

TEST(RustCrateRoot, RootsByCrateLayout) {
  using K = CrateRoot::Kind;
  struct Case {
    const char* name;
    // An entry holds a name, the package directory as a qualified prefix (empty for the top of the
    // repository), the roots other than the library, and the library root if there is one.
    std::vector<RustCrate> crates;
    std::vector<const char*> modules;
    const char* q;
    // Only Root carries a module name. Uncovered is expected where neither a crate nor a lib or
    // main module accounts for the name, Unsettled where a crate covers it but no single root can
    // be chosen.
    CrateRoot want;
  };
  // With no crates given, src::a::b is settled by the recorded modules, and src::lib is preferred
  // to src::main. With crates given, their roots decide: src::bin::tool::util belongs to the main
  // beside it, while tests::common::mod has both tests::a and tests::b above it and stays
  // Unsettled. In crates::core::src both a main and a lib are roots, and the lib is taken.
  const std::vector<Case> cases = {
      {"no crates, lib", {}, {"src::lib", "src::main"}, "src::a::b", {K::Root, "src::lib"}},
      {"no crates, main", {}, {"src::main"}, "src::a::b", {K::Root, "src::main"}},
      {"no crates, none", {}, {"other::x"}, "src::a::b", {K::Uncovered, ""}},
      {"no crates, root itself", {}, {}, "x::main", {K::Root, "x::main"}},
      {"two test roots", {{"t", "", {"tests::a", "tests::b"}, std::nullopt}}, {}, "tests::common::mod",
       {K::Unsettled, ""}},
      {"bin root", {{"t", "", {"src::bin::tool::main"}, std::nullopt}}, {}, "src::bin::tool::util",
       {K::Root, "src::bin::tool::main"}},
      {"nested lib wins",
       {{"core", "crates::core", {"crates::core::src::main"}, "crates::core::src::lib"}},
       {},
       "crates::core::src::net::tcp",
       {K::Root, "crates::core::src::lib"}},
      {"mod file",
       {{"core", "crates::core", {"crates::core::src::main"}, "crates::core::src::lib"}},
       {},
       "crates::core::src::net::mod",
       {K::Root, "crates::core::src::lib"}},
      {"walk reaches the package dir",
       {{"core", "crates::core", {}, "crates::core::src::lib"}},
       {},
       "crates::core::other::x",
       {K::Unsettled, ""}},
      // A crate at the root covers everything: no fall-back to lib or main modules.
      {"root crate covers all", {{"app", "", {"src::main"}, std::nullopt}}, {"lib"}, "x::y", {K::Unsettled, ""}},
  };
  for (const Case& c : cases) {
    RepoGraph g;
    // graph_with_modules takes an initializer list, which cannot be made from a vector, so its
    // steps are repeated here.
    for (const char* m : c.modules) {
      const NodeId id = id_of(rnk::MODULE, m);
      g.nav.record(id, m, m, rnk::MODULE);
      g.symbols.modules_by_qname[m] = id;
    }
    const RustIndex ix = RustIndex::build(g, c.crates);
    EXPECT_EQ(ix.crate_root(g, c.q), c.want) << c.name;
    // The kept answer is the name's own, asked again and after other names,
    // and stays in place while others are added.
    const CrateRoot& once = ix.crate_root_once(g, c.q);
    // These two lookups add other names while the reference from the first lookup is still held.
    // If the store moved its entries as it grew, the two checks after them would read a dangling
    // reference.
    EXPECT_EQ(ix.crate_root_once(g, "zz::other"), ix.crate_root(g, "zz::other")) << c.name;
    EXPECT_EQ(ix.crate_root_once(g, "src::lib"), ix.crate_root(g, "src::lib")) << c.name;
    EXPECT_EQ(once, c.want) << c.name;
    // The name comes in a new string at another address, so the entry has to be matched by
    // content. Equal addresses show that the same entry was returned, not an equal copy.
    EXPECT_EQ(&ix.crate_root_once(g, std::string(c.q)), &once) << c.name;
  }
}

TEST(RustUseTables, ConflictsUnbindAndGlobsSortByName) {
  // Only the glob targets are recorded, since their order is decided by qualified names, which the
  // ids do not show.
  RepoGraph g = graph_with_modules({"a::z", "a::b"});
  const NodeId scope = id_of(rnk::MODULE, "m"), a = id_of(rnk::STRUCT, "A"), b = id_of(rnk::STRUCT, "B");
  const NodeId az = id_of(rnk::MODULE, "a::z"), ab = id_of(rnk::MODULE, "a::b");
  // A leaf is the scope, whether it is a glob, the bound name (none for a glob) and the target. T
  // goes to A, then B, then A again, and a::z is globbed twice, on either side of a::b.
  const std::vector<UseTables::Leaf> leaves = {
      {scope, false, "T", a}, {scope, false, "T", b}, {scope, false, "T", a}, {scope, false, "U", a},
      {scope, true, std::nullopt, az}, {scope, true, std::nullopt, ab}, {scope, true, std::nullopt, az}};
  const UseTables t = UseTables::collect(leaves, g);
  // A conflict is final: the third leaf names A again and must not bind T anew after B clashed
  // with it.
  EXPECT_EQ(t.scopes.at(scope).count("T"), 0u);
  EXPECT_EQ(t.scopes.at(scope).at("U"), a);
  // The repeated a::z is kept once, and a::b comes first although its leaf came later.
  EXPECT_EQ(t.globs.at(scope), (std::vector<NodeId>{ab, az}));
  // A scope whose names all conflicted keeps an empty entry.
  const std::vector<UseTables::Leaf> clash = {{scope, false, "T", a}, {scope, false, "T", b}};
  const UseTables c = UseTables::collect(clash, g);
  ASSERT_EQ(c.scopes.count(scope), 1u);
  EXPECT_TRUE(c.scopes.at(scope).empty());
  // The empty entry counts in comparison, so a table with a fully conflicted scope differs from
  // one that never saw the scope.
  EXPECT_NE(c, UseTables{});
}

TEST(RustPathWalk, SuperStepsToTheParentModuleFile) {
  RepoGraph g = graph_with_modules({"src::lib", "src::a", "src::a::b::mod", "src::a::b::c"});
  const RustIndex ix = RustIndex::build(g, {});
  auto parent = [&](const char* q) -> std::string {
    auto p = ix.parent_pos(g, id_of(rnk::MODULE, q));
    if (!p) return "none";
    return p->kind == Pos::Kind::Top ? "top" : g.nav.qnames.at(p->node);
  };
  // A mod file stands for its folder, so this is the module src::a::b and its parent is src::a.
  EXPECT_EQ(parent("src::a::b::mod"), "src::a");
  // No module is recorded as src::a::b itself; the mod file in that folder takes its place.
  EXPECT_EQ(parent("src::a::b::c"), "src::a::b::mod");
  // There is no module named src, so the step lands on the crate root, which is src::lib by the
  // layout alone as no crates were given.
  EXPECT_EQ(parent("src::a"), "src::lib");
  EXPECT_EQ(parent("src::lib"), "none");
}

TEST(RustPathWalk, GlobSearchFindsDeepMembersEndsCyclesAndRefusesAmbiguity) {
  RepoGraph g = graph_with_modules({"s", "a", "b", "c", "d"});
  auto mod = [](const char* q) { return id_of(rnk::MODULE, q); };
  const NodeId f = id_of(rnk::FUNCTION, "c::f"), other = id_of(rnk::FUNCTION, "d::f");
  g.nav.record(f, "f", "c::f", rnk::FUNCTION, mod("c"));
  g.nav.record(other, "f", "d::f", rnk::FUNCTION, mod("d"));
  g.symbols.module_members[mod("c")]["f"] = f;
  g.symbols.module_members[mod("d")]["f"] = other;
  const RustIndex ix = RustIndex::build(g, {});
  // The bindings are passed to each search and are not part of the index, so the test can rewire
  // the globs below without building it again.
  RustBindings b;
  b.globs_by_scope[mod("s")] = {mod("a")};
  b.globs_by_scope[mod("a")] = {mod("b")};
  b.globs_by_scope[mod("b")] = {mod("c")};
  b.globs_by_scope[mod("c")] = {mod("a")};  // a cycle
  // The hit is three globs away: s to a, a to b, b to c.
  EXPECT_EQ(ix.glob_member(g, b, mod("s"), "f", is_callable), f);
  // No module has a g, so the search runs through the whole cycle and must notice that a was
  // already visited in order to end.
  EXPECT_EQ(ix.glob_member(g, b, mod("s"), "g", is_callable), std::nullopt);
  // d's f is found one level earlier; c's different f, a level later, still
  // makes the name ambiguous.
  b.globs_by_scope[mod("a")] = {mod("b"), mod("d")};
  EXPECT_EQ(ix.glob_member(g, b, mod("s"), "f", is_callable), std::nullopt);
}

// A path's first segment is looked for in every scope from the use's own out
// to its home module, however deep inline modules nest (here twelve).
TEST(RustPathWalk, StartSearchesEveryEnclosingScope) {
  RepoGraph g = graph_with_modules({"src::lib"});
  const NodeId lib = id_of(rnk::MODULE, "src::lib");
  // This fills only the navigation table. A struct can be found by name once it is also entered in
  // module_members, which the test does by hand for T and V.
  auto add = [&](NodeKindId kind, const std::string& name, const std::string& q, NodeId parent) {
    const NodeId id = id_of(kind, q);
    g.nav.record(id, name, q, kind, parent);
    return id;
  };
  const NodeId t = add(rnk::STRUCT, "T", "src::lib::T", lib);
  g.symbols.module_members[lib]["T"] = t;
  std::vector<NodeId> packages;
  NodeId cur = lib;
  std::string q = "src::lib";
  for (int d = 0; d < 12; ++d) {
    q += "::p" + std::to_string(d);
    cur = add(rnk::PACKAGE, "p" + std::to_string(d), q, cur);
    packages.push_back(cur);
  }
  // V sits in p4 while the search starts in p11, so it is found seven scopes up; T, in the home
  // module, is twelve up. A search that tried only the innermost scope and the home would find T
  // and miss V.
  const NodeId v = add(rnk::STRUCT, "V", "src::lib::p0::p1::p2::p3::p4::V", packages[4]);
  g.symbols.module_members[packages[4]]["V"] = v;
  const NodeId f = add(rnk::FUNCTION, "f", q + "::f", cur);
  const RustIndex ix = RustIndex::build(g, {});
  const RustBindings none;
  const auto [scope, home] = enclosing_scope_and_home(g.nav, f);
  // Both optionals are dereferenced below, so the test must stop here if either is empty.
  ASSERT_EQ(scope, packages.back());
  ASSERT_EQ(home, lib);
  for (const auto& [seg, want] : {std::pair{"T", t}, std::pair{"V", v}}) {
    auto s = ix.start(g, none, f, *scope, *home, seg);
    ASSERT_TRUE(s) << seg;
    EXPECT_EQ(s->second, StartRule::Type) << seg;
    EXPECT_EQ(s->first.node, want) << seg;
  }
  EXPECT_FALSE(ix.start(g, none, f, *scope, *home, "W"));
}

// A path step into a module or an inline module finds a module file first,
// else the inline module of that name among the node's children (the least
// qualified name of several); other kinds of child of that name are no step.
TEST(RustPathWalk, ChildStepsReachInlineModulesByName) {
  RepoGraph g = graph_with_modules({"src::lib", "src::net"});
  const NodeId lib = id_of(rnk::MODULE, "src::lib");
  auto add = [&](NodeKindId kind, const char* name, const char* q, NodeId parent) {
    const NodeId id = id_of(kind, q);
    g.nav.record(id, name, q, kind, parent);
    return id;
  };
  const NodeId inner = add(rnk::PACKAGE, "inner", "src::lib::inner", lib);
  const NodeId deep = add(rnk::PACKAGE, "deep", "src::lib::inner::deep", inner);
  add(rnk::FUNCTION, "io", "src::lib::io", lib);
  // dup_b is recorded before dup_a, so taking the first one recorded would give the wrong answer.
  add(rnk::PACKAGE, "dup", "src::lib::dup_b", lib);
  const NodeId dup_a = add(rnk::PACKAGE, "dup", "src::lib::dup_a", lib);
  add(rnk::PACKAGE, "net", "src::lib::net_inline", lib);
  const RustIndex ix = RustIndex::build(g, {});
  struct Case {
    NodeId from;
    const char* seg;
    std::optional<NodeId> want;
  };
  // A step goes down exactly one level: deep is not reachable from lib directly, nor inner from
  // deep. For net, the file module src::net wins over the inline module of the same name under
  // src::lib.
  const std::vector<Case> cases = {
      {lib, "inner", inner},
      {inner, "deep", deep},
      {lib, "deep", std::nullopt},
      {lib, "io", std::nullopt},
      {lib, "dup", dup_a},
      {lib, "net", id_of(rnk::MODULE, "src::net")},
      {deep, "inner", std::nullopt},
  };
  for (const Case& c : cases) {
    // Inline modules are wrapped with Pos::module too, so the same step works from a file module
    // and from a PACKAGE node.
    auto p = ix.child_pos(g, Pos::module(c.from), c.seg);
    std::optional<NodeId> got;
    if (p && p->kind == Pos::Kind::Module) got = p->node;
    EXPECT_EQ(got, c.want) << c.seg;
  }
}

TEST(RustJoinedBy, WholeWordsAcrossBlanks) {
  EXPECT_TRUE(joined_by("let x = config . load();", "config", ".", "load"));
  EXPECT_FALSE(joined_by("myconfig.load()", "config", ".", "load"));
  EXPECT_FALSE(joined_by("config.loader()", "config", ".", "load"));
  EXPECT_TRUE(joined_by("a config::load b", "config", "::", "load"));
  // The byte before config is the tail of a two-byte letter and counts as part of a word, so
  // config is not a whole word here. The literal is split because c is a hex digit and would
  // otherwise be read into the \xa9 escape.
  EXPECT_FALSE(joined_by("\xc3\xa9" "config.load", "config", ".", "load"));
}

// One walk gives what the two walks give: the scope (MODULE or PACKAGE) and
// the home (MODULE), each none where the chain ends or cycles first.
TEST(RustParentWalks, ScopeAndHomeInOneWalk) {
  RepoGraph g;
  auto node = [&](NodeKindId kind, const char* q, std::optional<NodeId> parent) {
    const NodeId id = id_of(kind, q);
    g.nav.record(id, q, q, kind, parent);
    return id;
  };
  const NodeId m = node(rnk::MODULE, "m", std::nullopt);
  const NodeId inline_mod = node(rnk::PACKAGE, "m::inner", m);
  const NodeId in_inline = node(rnk::FUNCTION, "m::inner::f", inline_mod);
  const NodeId in_m = node(rnk::FUNCTION, "m::g", m);
  const NodeId loose_pkg = node(rnk::PACKAGE, "p", std::nullopt);
  const NodeId in_loose = node(rnk::FUNCTION, "p::h", loose_pkg);
  const NodeId orphan = node(rnk::FUNCTION, "o", std::nullopt);
  // x and y are each other's parent, so a walk from either never reaches a node without a parent.
  const NodeId x = id_of(rnk::FUNCTION, "x"), y = id_of(rnk::FUNCTION, "y");
  g.nav.record(x, "x", "x", rnk::FUNCTION, y);
  g.nav.record(y, "y", "y", rnk::FUNCTION, x);
  using Both = std::pair<std::optional<NodeId>, std::optional<NodeId>>;
  // Each pair is scope, then home. The walk starts at the node itself, so m is its own scope and
  // home. A package with no module above it still gives a scope, but no home.
  const std::vector<std::pair<NodeId, Both>> cases = {
      {in_inline, {inline_mod, m}}, {in_m, {m, m}},         {m, {m, m}},
      {in_loose, {loose_pkg, {}}},  {orphan, {{}, {}}},     {x, {{}, {}}},
  };
  for (const auto& [n, want] : cases) {
    EXPECT_EQ(enclosing_scope_and_home(g.nav, n), want) << g.nav.qnames.at(n);
    // The flag set to true lets a PACKAGE end the walk as well as a MODULE; with false only a
    // MODULE does.
    EXPECT_EQ(want, (Both{enclosing(g.nav, n, true), enclosing(g.nav, n, false)})) << g.nav.qnames.at(n);
  }
}

TEST(RustParentWalks, CyclesEnd) {
  RepoGraph g;
  const NodeId x = id_of(rnk::FUNCTION, "x"), y = id_of(rnk::FUNCTION, "y");
  g.nav.record(x, "x", "x", rnk::FUNCTION, y);
  g.nav.record(y, "y", "y", rnk::FUNCTION, x);
  // A walk that did not detect the cycle would hang here instead of failing the check.
  EXPECT_EQ(enclosing(g.nav, x, true), std::nullopt);
  EXPECT_EQ(self_type(g.nav, x), std::nullopt);
  RustIndex ix = RustIndex::build(g, {});
  const RustBindings none;
  const vesk_code_domain::CallSite bare{x, vesk_code_domain::call_qualifier::Bare{"f"}, 0};
  // Call resolution starts from the caller's enclosing scopes, and this caller has none, so both
  // the bare call and the self call below must come back empty.
  EXPECT_EQ(ix.resolve_scoped_bare(g, bare, none), std::nullopt);
  const vesk_code_domain::CallSite self_call{x, vesk_code_domain::call_qualifier::SelfMethod{"f"}, 0};
  EXPECT_EQ(ix.resolve_call(g, self_call, none), std::nullopt);
}

}  // namespace
}  // namespace rust_paths_test
