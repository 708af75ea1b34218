// Resolution lookups, receiver typing and call/reference binding rules.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using namespace vesk_graph::calls;
using types::RepoGraph;

RepoGraph graph_of(std::vector<File> files) {
  testing::internal::CaptureStderr();
  auto m = build::merge_parses(REPO, parses(std::move(files)));
  build::build_symbol_table(m.graph);
  testing::internal::GetCapturedStderr();
  return std::move(m.graph);
}

TEST(ConstructedType, Cases) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"new app.models.User(x)", "User"},
      {"new \\App\\Models\\User()", "User"},
      {"new ::a::B()", "B"},
      {"(new Parser)", "Parser"},
      {"( new Parser(text) )", "Parser"},
      {"new Parser", std::nullopt},
      {"new User(a, ')')", "User"},
      {"new Box<T>(v)", "Box"},
      {"new ns.Box<T>(v)", "Box"},
      {"new Box<T>", std::nullopt},
      {"new Box<T> (v)", "Box"},
      {"new User().name", std::nullopt},
      {"newParser()", std::nullopt},
      {"new a..b()", std::nullopt},
      {"new a.()", std::nullopt},
      {"(", std::nullopt},
      {"", std::nullopt},
      {"new User(\"unterminated)", std::nullopt},
      // Blanks before "new" are trimmed; a plain name is none at its first byte.
      {" new Repo()", "Repo"},
      {"\tnew Repo()", "Repo"},
      {"\xc2\xa0new Repo()", "Repo"},
      {"newer()", std::nullopt},
      {"n", std::nullopt},
      {"Repo()", std::nullopt},
      {"$new()", std::nullopt},
      {"_", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(constructed_type(c.text), c.want) << c.text;
  EXPECT_EQ(balanced_end("(a(b)c)", 0, '(', ')'), 7u);
  EXPECT_EQ(balanced_end("(a')'", 0, '(', ')'), std::nullopt);
}

TEST(Lookups, HomeModulePackageClimbAndBoundedWalks) {
  File a("pkg/a.go", "pkg::a"), b("pkg/b.go", "pkg::b");
  NodeId pkg = a.add(nk::PACKAGE, "pkg", "pkg", a.mod);
  b.add(nk::PACKAGE, "pkg", "pkg", b.mod);
  NodeId fa = a.child(nk::FUNCTION, pkg, "Fa");
  NodeId fb = b.child(nk::FUNCTION, pkg, "Fb");
  NodeId cls = a.child(nk::CLASS, pkg, "T");
  NodeId meth = a.child(nk::METHOD, cls, "m");
  RepoGraph g = graph_of({std::move(a), std::move(b)});
  EXPECT_EQ(enclosing_home_module(g, fa), id_of(nk::MODULE, "pkg::a"));
  EXPECT_EQ(enclosing_home_module(g, fb), id_of(nk::MODULE, "pkg::b"));
  // A bare call from a method nested in a class inside the package reaches the package.
  auto t = bare_call_target(g, nullptr, id_of(nk::MODULE, "pkg::a"), meth, "Fb");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->node, fb);
  EXPECT_EQ(t->rule, Rule::PackageSymbol);
  EXPECT_FALSE(bare_call_target(g, nullptr, id_of(nk::MODULE, "pkg::a"), meth, "nothing"));
  // One calling node's package, kept from its first climb, answers its later
  // bare calls as a fresh climb does; so does a kept "no package".
  for (const NodeId calling : {meth, fa, id_of(nk::MODULE, "pkg::a")}) {
    std::optional<std::optional<NodeId>> kept;
    for (std::string_view name : {"nothing", "Fb", "Fa", "T", "nothing"})
      EXPECT_EQ(bare_call_target(g, nullptr, id_of(nk::MODULE, "pkg::b"), calling, name, &kept),
                bare_call_target(g, nullptr, id_of(nk::MODULE, "pkg::b"), calling, name))
          << name;
    EXPECT_TRUE(kept.has_value());
  }
  EXPECT_EQ(enclosing_class_or_struct(g.nav, meth), cls);
  EXPECT_EQ(enclosing_module(g.nav, meth), id_of(nk::MODULE, "pkg::a"));

  // A cycle in parents ends every walk.
  RepoGraph cyc;
  NodeId x{1}, y{2};
  cyc.nav.record(x, "x", "x", nk::FUNCTION, y);
  cyc.nav.record(y, "y", "y", nk::FUNCTION, x);
  EXPECT_FALSE(enclosing_home_module(cyc, x));
  EXPECT_FALSE(enclosing_module(cyc.nav, x));
  EXPECT_FALSE(enclosing_class_or_struct(cyc.nav, x));
  EXPECT_FALSE(bare_call_target(cyc, nullptr, x, x, "z"));
  std::optional<std::optional<NodeId>> kept;
  EXPECT_FALSE(bare_call_target(cyc, nullptr, x, x, "z", &kept));
  EXPECT_EQ(kept, std::optional<std::optional<NodeId>>(std::optional<NodeId>()));
}

// A home kept from the last parent walked answers as a fresh walk: for
// siblings, a node with a home of its own under a parent with another, a
// module, a node without a parent, a cycle, and the far end of a chain as
// long as the parent table; asked in any order, again and again.
TEST(Lookups, KeptHomeAnswersAsAFreshWalk) {
  RepoGraph g;
  const NodeId mod{1}, cls{2}, m1{3}, m2{4}, own{5}, other{6}, lone{7}, cx{8}, cy{9};
  g.nav.record(mod, "m", "m", nk::MODULE);
  g.nav.record(cls, "C", "m::C", nk::CLASS, mod);
  g.nav.record(m1, "a", "m::C::a", nk::METHOD, cls);
  g.nav.record(m2, "b", "m::C::b", nk::METHOD, cls);
  g.nav.record(own, "c", "m::C::c", nk::METHOD, cls);
  g.nav.record(other, "o", "o", nk::MODULE);
  g.nav.record(lone, "l", "l", nk::FUNCTION);
  g.nav.record(cx, "x", "x", nk::FUNCTION, cy);
  g.nav.record(cy, "y", "y", nk::FUNCTION, cx);
  g.symbols.home_modules[own] = other;
  g.symbols.home_modules[cls] = other;  // the class's methods are homed through it
  const std::vector<NodeId> order = {m1, m2, m1, own, m2, cls, mod, lone, cx, cy, cx, m1, other, m2, NodeId{999}};
  // The cycle, then without it.
  for (int round = 0; round < 2; ++round) {
    EnclosingHome kept;
    for (NodeId n : order) EXPECT_EQ(kept.of(g, n), enclosing_home_module(g, n)) << round << " " << n.value;
    g.nav.parents.erase(cy);
  }
  EXPECT_EQ(enclosing_home_module(g, m1), other);
  // A chain whose module is as many steps from its far end as the parent
  // table has entries: found by either walk.
  RepoGraph deep;
  NodeId up{100};
  deep.nav.record(up, "top", "top", nk::MODULE);
  std::vector<NodeId> chain;
  for (std::uint64_t i = 101; i < 101 + 12; ++i) {
    deep.nav.record(NodeId{i}, "f", "f" + std::to_string(i), nk::FUNCTION, up);
    chain.push_back(up = NodeId{i});
  }
  ASSERT_EQ(deep.nav.parents.size(), chain.size());
  EnclosingHome kept;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) EXPECT_EQ(kept.of(deep, *it), NodeId{100});
  for (NodeId n : chain) EXPECT_EQ(kept.of(deep, n), NodeId{100});
  EXPECT_EQ(enclosing_home_module(deep, chain.back()), NodeId{100});
}

TEST(Lookups, RepositoryWideUniqueness) {
  File a("a/util.ts", "a::util"), b("b/util.ts", "b::util"), c("c/x.ts", "c::x");
  a.child(nk::CLASS, a.mod, "Dup");
  b.child(nk::CLASS, b.mod, "Dup");
  NodeId fn = a.child(nk::FUNCTION, a.mod, "Mixed");
  NodeId cls = c.child(nk::CLASS, c.mod, "Mixed");
  RepoGraph g = graph_of({std::move(a), std::move(b), std::move(c)});
  EXPECT_FALSE(unique_global_module(g, "util"));
  EXPECT_EQ(unique_global_module(g, "x"), id_of(nk::MODULE, "c::x"));
  EXPECT_FALSE(unique_global_type(g, "Dup"));
  EXPECT_EQ(unique_global_type(g, "Mixed"), cls);
  EXPECT_FALSE(unique_global_function(g, "Mixed"));
  // The per-pass index answers as the direct lookups do, for every name asked.
  GlobalNames globals(g);
  for (std::string_view name : {"util", "x", "Dup", "Mixed", "missing"}) {
    EXPECT_EQ(globals.module(name), unique_global_module(g, name)) << name;
    EXPECT_EQ(globals.function(name), unique_global_function(g, name)) << name;
    EXPECT_EQ(globals.type(name), unique_global_type(g, name)) << name;
  }
  EXPECT_EQ(globals.function("Dup"), std::nullopt);
  (void)fn;
}

// Enough names that the indexes grow past their first size (the type index
// starts small), with names one node holds in two scopes, names nodes of
// different scopes share, an empty name and names that differ by one byte:
// every answer is the direct lookup's.
TEST(Lookups, GlobalNamesAgreeWithDirectLookupsAtSize) {
  std::vector<File> files;
  for (int f = 0; f < 30; ++f) {
    File file("p" + std::to_string(f) + "/m.ts", "p" + std::to_string(f) + "::m");
    for (int k = 0; k < 12; ++k) {
      const std::string own = "Own" + std::to_string(f) + "_" + std::to_string(k);  // one scope only
      const std::string shared = "Shared" + std::to_string(k);  // every scope, differing nodes
      file.child(k % 2 ? nk::CLASS : nk::FUNCTION, file.mod, own);
      file.child(k % 2 ? nk::FUNCTION : nk::CLASS, file.mod, shared);
    }
    file.child(nk::CLASS, file.mod, "Pair" + std::to_string(f / 2));  // two scopes, differing nodes
    file.child(nk::FUNCTION, file.mod, "PairFn" + std::to_string(f / 2));
    files.push_back(std::move(file));
  }
  RepoGraph g = graph_of(std::move(files));
  // One node named in a second scope too, and an empty member name.
  auto& first = g.symbols.module_members.begin()->second;
  std::string kept;
  NodeId kept_node;
  for (const auto& [name, node] : first)
    if (name.starts_with("Own")) kept = name, kept_node = node;
  ASSERT_FALSE(kept.empty());
  std::next(g.symbols.module_members.begin())->second[kept] = kept_node;
  first[""] = NodeId{7};
  std::vector<std::string> names{"", "missing", kept, "m", "p1::m", "Shared", "Shared1x"};
  for (const auto& [scope, members] : g.symbols.module_members)
    for (const auto& [name, node] : members) names.push_back(name);
  for (const auto& [key, node] : g.symbols.modules_by_qname) names.push_back(key);
  GlobalNames globals(g);
  std::size_t unique_functions = 0, unique_types = 0;
  for (const std::string& name : names) {
    EXPECT_EQ(globals.module(name), unique_global_module(g, name)) << name;
    EXPECT_EQ(globals.function(name), unique_global_function(g, name)) << name;
    EXPECT_EQ(globals.type(name), unique_global_type(g, name)) << name;
    unique_functions += globals.function(name).has_value();
    unique_types += globals.type(name).has_value();
  }
  // The table holds hundreds of names, most of them answered.
  EXPECT_GT(unique_functions, 300u);
  EXPECT_GT(unique_types, 150u);
  EXPECT_EQ(globals.function(kept), kept_node);
  EXPECT_EQ(globals.function("Shared1"), std::nullopt);
}

TEST(Lookups, LowestQnameExtAndPositionFile) {
  RepoGraph g;
  auto add = [&](std::uint64_t id, std::string q, std::string file) {
    Node n{NodeId{id}, REPO, Confidence::Strong, {}};
    if (!file.empty()) n.cells.push_back(position(file));
    g.nodes.push_back(n);
    g.nav.qnames[NodeId{id}] = q;
  };
  add(1, "a", "src/a.rs");
  add(2, "z", "lib/z.py");
  add(3, "m", "Makefile");
  add(4, "n", "dir/x.");
  EXPECT_EQ(lowest_qname_ext(g, std::vector<NodeId>{NodeId{2}, NodeId{1}}), "rs");
  EXPECT_EQ(lowest_qname_ext(g, std::vector<NodeId>{NodeId{3}}), "?");
  EXPECT_EQ(lowest_qname_ext(g, std::vector<NodeId>{NodeId{4}}), "");
  EXPECT_EQ(lowest_qname_ext(g, std::vector<NodeId>{}), "?");
  EXPECT_EQ(position_file(g.nodes[0].cells), "src/a.rs");
  const std::vector<Cell> text_form = {Cell{vesk_core::cell_type::POSITION, vesk_core::CellPayload::text("net/main.tf:1-4")}};
  EXPECT_EQ(position_file(text_form), "net/main.tf");
}

// A node of `g`, with a position at line 3 of `file` unless it is empty
// (a node with no site of its own).
void add_sited(RepoGraph& g, std::uint64_t id, const std::string& file) {
  Node n{NodeId{id}, REPO, Confidence::Strong, {}};
  if (!file.empty()) n.cells.push_back(position(file, 3));
  g.nodes.push_back(n);
}

TEST(Lookups, SiteFilesForReferencesPlaceAsTheWholeTableDoes) {
  RepoGraph g;
  auto add = [&](std::uint64_t id, std::string file) { add_sited(g, id, file); };
  add(1, "src/mod.py");  // a module with a site
  add(2, "");            // a module without one
  add(3, "src/f.py");    // a source with a site
  add(4, "");            // held twice: the first has no site, the second has
  add(4, "src/late.py");
  add(5, "src/never_asked.py");
  // (module, source): the module's file, else the source's, else none.
  const std::pair<std::uint64_t, std::uint64_t> asked[] = {{1, 3}, {2, 3}, {2, 4}, {2, 9}, {9, 9}};
  std::vector<UnresolvedRef> refs;
  for (const auto& [module, from] : asked)
    refs.push_back(UnresolvedRef{NodeId{from}, NodeId{module}, cq::Bare{"x"}, ec::INHERITS_FROM, 7});
  const SiteFiles whole = SiteFiles::of(g);
  const SiteFiles narrow = SiteFiles::of(g, refs);
  const std::optional<std::string> want[] = {"src/mod.py", "src/f.py", "src/late.py", std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Evidence base = graph_evidence("graph:refs", "r");
    EXPECT_EQ(narrow.place(base, refs[i]), whole.place(base, refs[i])) << i;
    EXPECT_EQ(narrow.place(base, refs[i]).file, want[i]) << i;
  }
  EXPECT_FALSE(narrow.files.contains(NodeId{5}));
}

TEST(Lookups, BoundReferencesArePlacedAsSiteFilesPlaceThem) {
  // The same nodes as above; every module has the member the reference
  // names, so each reference binds, and its edge's record is the one
  // place() completes: the module's file, else the source's, else none.
  RepoGraph g;
  auto add = [&](std::uint64_t id, std::string file) { add_sited(g, id, file); };
  add(1, "src/mod.py");
  add(2, "");
  add(3, "src/f.py");
  add(4, "");
  add(4, "src/late.py");
  const NodeId target{7};
  const std::pair<std::uint64_t, std::uint64_t> asked[] = {{1, 3}, {2, 3}, {2, 4}, {2, 9}, {9, 9}};
  std::vector<UnresolvedRef> refs;
  for (const auto& [module, from] : asked) {
    g.symbols.module_members[NodeId{module}]["x"] = target;
    refs.push_back(UnresolvedRef{NodeId{from}, NodeId{module}, cq::Bare{"x"}, ec::USES, 11});
  }
  const SiteFiles whole = SiteFiles::of(g);
  EvidenceTally tally;
  resolve_refs(g, refs, tally);
  ASSERT_EQ(g.edges.size(), refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(g.edges[i].from, refs[i].from) << i;
    EXPECT_EQ(g.edges[i].to, target) << i;
    ASSERT_EQ(g.edges[i].cells.size(), 1u) << i;
    EXPECT_EQ(g.edges[i].cells[0].payload.data,
              whole.place(graph_evidence("graph:refs", "module_symbol"), refs[i]).to_json())
        << i;
  }
}

// References that bind and references that do not, interleaved: the bound
// ones' edges come in reference order, each record placed as the whole
// table places it (the module's file, else the referring node's), and the
// unbound ones stay in order.
TEST(Lookups, OnlyBoundReferencesArePlacedAndInOrder) {
  RepoGraph g;
  auto add = [&](std::uint64_t id, std::string file) { add_sited(g, id, file); };
  add(1, "src/mod.py");
  add(2, "");
  add(3, "src/f.py");
  add(4, "src/g.py");
  const NodeId target{7};
  g.symbols.module_members[NodeId{1}]["x"] = target;
  g.symbols.module_members[NodeId{2}]["x"] = target;
  // (module, referring node, name): "x" binds, "y" does not.
  const std::tuple<std::uint64_t, std::uint64_t, const char*> asked[] = {
      {1, 3, "y"}, {1, 3, "x"}, {2, 4, "y"}, {2, 4, "x"}, {2, 3, "x"}, {1, 4, "y"}, {9, 3, "x"}};
  std::vector<UnresolvedRef> refs;
  for (const auto& [module, from, name] : asked)
    refs.push_back(UnresolvedRef{NodeId{from}, NodeId{module}, cq::Bare{name}, ec::USES, 11});
  const SiteFiles whole = SiteFiles::of(g);
  EvidenceTally tally;
  resolve_refs(g, refs, tally);
  const std::size_t bound[] = {1, 3, 4};
  ASSERT_EQ(g.edges.size(), std::size(bound));
  for (std::size_t i = 0; i < std::size(bound); ++i) {
    const UnresolvedRef& r = refs[bound[i]];
    EXPECT_EQ(g.edges[i].from, r.from) << i;
    ASSERT_EQ(g.edges[i].cells.size(), 1u) << i;
    EXPECT_EQ(g.edges[i].cells[0].payload.data,
              whole.place(graph_evidence("graph:refs", "module_symbol"), r).to_json())
        << i;
  }
  const std::size_t unbound[] = {0, 2, 5, 6};
  ASSERT_EQ(g.unresolved.size(), std::size(unbound));
  for (std::size_t i = 0; i < std::size(unbound); ++i) {
    EXPECT_EQ(g.unresolved[i].from, refs[unbound[i]].from) << i;
    EXPECT_EQ(g.unresolved[i].from_module, refs[unbound[i]].from_module) << i;
  }
}

TEST(ReceiverTyping, LocalsFieldsAndTheBareFieldGate) {
  File f("src/svc.ts", "src::svc");
  NodeId repo = f.child(nk::CLASS, f.mod, "Repo");
  NodeId save = f.child(nk::METHOD, repo, "save");
  NodeId svc = f.child(nk::CLASS, f.mod, "Svc");
  NodeId ctor = f.child(nk::METHOD, svc, "constructor");
  NodeId run = f.child(nk::METHOD, svc, "run");
  f.p.nav.record_field_type(svc, "api", "Repo");
  f.p.nav.record_local_type(run, "repo", "Repo");
  f.p.nav.record_local_type(run, "alias", "self.api");
  f.p.nav.record_local_type(run, "untyped", "");
  File py("src/w.py", "src::w");
  NodeId pycls = py.child(nk::CLASS, py.mod, "W");
  NodeId init = py.child(nk::METHOD, pycls, "__init__");
  NodeId other = py.child(nk::METHOD, pycls, "other");
  py.p.nav.record_field_type(pycls, "api", "Repo");
  RepoGraph g = graph_of({std::move(f), std::move(py)});
  NodeId home = id_of(nk::MODULE, "src::svc");
  BareFieldGate gate, indexed_gate, kept_gate;
  ConstructedReceivers cons, indexed_cons, kept_cons;
  GlobalNames globals(g);
  EnclosingClass classes;  // kept across every call below, whatever node asks
  // Every answer is the same with the repository-wide names indexed once, and
  // with the enclosing class of the node asked last kept.
  auto resolve = [&](NodeId from, CallQualifier q) {
    const CallSite site{from, std::move(q), 0};
    auto direct = resolve_via_receiver_type(g, site, home, gate, cons);
    EXPECT_EQ(resolve_via_receiver_type(g, site, home, indexed_gate, indexed_cons, &globals), direct);
    EXPECT_EQ(resolve_via_receiver_type(g, site, home, kept_gate, kept_cons, &globals, &classes), direct);
    EXPECT_EQ(classes.of(g.nav, from), enclosing_class_or_struct(g.nav, from));
    return direct;
  };
  EXPECT_EQ(resolve(run, cq::Attribute{"repo", "save"}), save);      // local, never gated
  EXPECT_EQ(resolve(run, cq::Attribute{"alias", "save"}), save);     // local through a field of self
  EXPECT_EQ(resolve(run, cq::Attribute{"untyped", "save"}), std::nullopt);
  EXPECT_EQ(resolve(run, cq::Attribute{"api", "save"}), std::nullopt);  // bare field outside constructor
  EXPECT_EQ(resolve(ctor, cq::Attribute{"api", "save"}), save);
  EXPECT_EQ(resolve(run, cq::ComplexReceiver{"this.api", "save"}), save);
  EXPECT_EQ(resolve(run, cq::ComplexReceiver{"new Repo()", "save"}), save);
  EXPECT_EQ(resolve(run, cq::ComplexReceiver{"new Nope()", "save"}), std::nullopt);
  EXPECT_EQ(resolve(init, cq::Attribute{"api", "save"}), save);
  EXPECT_EQ(resolve(other, cq::Attribute{"api", "save"}), std::nullopt);
  EXPECT_EQ(gate.marker(), "[recv] bare field receivers skipped outside constructor: 2 (ext=py:1,ts:1)");
  EXPECT_EQ(cons.marker(), "[recv] constructed receivers: bound=1 unbound=1 (ext=ts:2)");
  EXPECT_EQ(indexed_gate.marker(), gate.marker());
  EXPECT_EQ(indexed_cons.marker(), cons.marker());
  EXPECT_EQ(kept_gate.marker(), gate.marker());
  EXPECT_EQ(kept_cons.marker(), cons.marker());
  // The kept class follows the node asked, back and forth.
  for (NodeId n : {run, init, run, f.mod, other, f.mod, ctor})
    EXPECT_EQ(classes.of(g.nav, n), enclosing_class_or_struct(g.nav, n)) << n.value;
}

// The gate reads a node's file extension at the node's last place in the
// node list (where an id repeats), lower-cased; a node it cannot place, or
// whose file has no position or no extension, has none.
TEST(ReceiverTyping, BareFieldGateExtensionAtANodesLastPlace) {
  auto node = [](std::uint64_t id, std::optional<std::string_view> file) {
    vesk_core::Node n{NodeId{id}, REPO, vesk_core::Confidence::Strong, {}};
    if (file) n.cells.push_back(position(*file));
    return n;
  };
  const std::vector<vesk_core::Node> nodes = {node(1, "a/x.ts"),   node(2, "b/y.PY"), node(1, "c/z.Go"),
                                              node(3, "dir.v/noext"), node(4, std::nullopt), node(2, "b/y.py")};
  const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
      {1, "go"}, {2, "py"}, {3, std::nullopt}, {4, std::nullopt}, {5, std::nullopt}, {1, "go"}};
  BareFieldGate gate;
  for (const auto& [id, want] : cases) EXPECT_EQ(gate.ext(nodes, NodeId{id}), want) << id;
}

// Receiver types kept for the calling node asked last answer as fresh
// typing: per node, per home, per receiver text and per qualifier kind (an
// attribute base "this.api" is a name, a complex receiver "this.api" a field
// of self), for constructor expressions (counted per call) and past the
// number of receivers a node keeps.
TEST(ReceiverTyping, KeptReceiverTypesAnswerAsFreshTyping) {
  File a("src/a.ts", "src::a"), b("src/b.ts", "src::b");
  NodeId repo = a.child(nk::CLASS, a.mod, "Repo");
  NodeId repo_save = a.child(nk::METHOD, repo, "save");
  NodeId box = a.child(nk::CLASS, a.mod, "Box");
  NodeId box_save = a.child(nk::METHOD, box, "save");
  NodeId ta = a.child(nk::CLASS, a.mod, "T");
  NodeId ta_save = a.child(nk::METHOD, ta, "save");
  NodeId tb = b.child(nk::CLASS, b.mod, "T");
  NodeId tb_save = b.child(nk::METHOD, tb, "save");
  NodeId svc = a.child(nk::CLASS, a.mod, "Svc");
  NodeId one = a.child(nk::METHOD, svc, "one");
  NodeId two = a.child(nk::METHOD, svc, "two");
  a.p.nav.record_field_type(svc, "api", "Repo");
  a.p.nav.record_local_type(one, "x", "Repo");
  a.p.nav.record_local_type(two, "x", "Box");
  a.p.nav.record_local_type(one, "t", "T");
  const std::size_t many = ReceiverTypes::LIMIT + 8;
  for (std::size_t i = 0; i < many; ++i)
    a.p.nav.record_local_type(two, "l" + std::to_string(i), i % 2 ? "Repo" : "Box");
  RepoGraph g = graph_of({std::move(a), std::move(b)});
  const NodeId ha = id_of(nk::MODULE, "src::a"), hb = id_of(nk::MODULE, "src::b");
  struct Case {
    NodeId from, home;
    CallQualifier q;
    std::optional<NodeId> want;
  };
  std::vector<Case> cases = {
      {one, ha, cq::Attribute{"x", "save"}, repo_save},
      {one, ha, cq::Attribute{"x", "save"}, repo_save},
      {one, ha, cq::Attribute{"x", "missing"}, std::nullopt},
      {one, ha, cq::Attribute{"this.api", "save"}, std::nullopt},
      {one, ha, cq::ComplexReceiver{"this.api", "save"}, repo_save},
      {one, ha, cq::Attribute{"this.api", "save"}, std::nullopt},
      {one, ha, cq::ComplexReceiver{"new Box()", "save"}, box_save},
      {one, ha, cq::ComplexReceiver{"new Box()", "save"}, box_save},
      {one, ha, cq::ComplexReceiver{"new Box()", "nope"}, std::nullopt},
      {one, ha, cq::Attribute{"t", "save"}, ta_save},
      {one, hb, cq::Attribute{"t", "save"}, tb_save},
      {one, hb, cq::Attribute{"x", "save"}, repo_save},  // the one global Repo
      {two, ha, cq::Attribute{"x", "save"}, box_save},
      {one, ha, cq::Attribute{"x", "save"}, repo_save},
  };
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < many; ++i)
      cases.push_back({two, ha, cq::Attribute{"l" + std::to_string(i), "save"}, i % 2 ? repo_save : box_save});
  BareFieldGate gate, kept_gate;
  ConstructedReceivers cons, kept_cons;
  GlobalNames globals(g);
  ReceiverTypes kept;
  std::vector<CallSite> sites;  // the kept answers read their receiver texts in place
  for (const Case& c : cases) sites.push_back(CallSite{c.from, c.q, 0});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const CallSite& site = sites[i];
    EXPECT_EQ(resolve_via_receiver_type(g, site, c.home, gate, cons, &globals), c.want) << i;
    EXPECT_EQ(resolve_via_receiver_type(g, site, c.home, kept_gate, kept_cons, &globals, nullptr, &kept), c.want)
        << i;
  }
  EXPECT_EQ(cons.marker(), "[recv] constructed receivers: bound=2 unbound=1 (ext=ts:3)");
  EXPECT_EQ(kept_cons.marker(), cons.marker());
  EXPECT_EQ(kept_gate.marker(), gate.marker());
}

// A complex receiver is typed only when, past a "this."/"self." prefix, it
// is one plain name: any byte of a call, blank, member step, index or
// optional chain leaves it untyped.
TEST(ReceiverTyping, AComplexReceiverIsTypedOnlyAsOnePlainName) {
  File f("src/svc.ts", "src::svc");
  NodeId repo = f.child(nk::CLASS, f.mod, "Repo");
  NodeId save = f.child(nk::METHOD, repo, "save");
  NodeId svc = f.child(nk::CLASS, f.mod, "Svc");
  NodeId run = f.child(nk::METHOD, svc, "run");
  f.p.nav.record_field_type(svc, "api", "Repo");
  f.p.nav.record_local_type(run, "repo", "Repo");
  // Names no parser records, typed here so that only the byte test keeps
  // them untyped.
  for (const char* odd : {"repo()", "(repo", "repo)", "re po", "repo!", "repo?", "repo[0]", "repo]", "repo\t", "repo\n"})
    f.p.nav.record_local_type(run, odd, "Repo");
  f.p.nav.record_field_type(svc, "api.x", "Repo");
  RepoGraph g = graph_of({std::move(f)});
  const NodeId home = id_of(nk::MODULE, "src::svc");
  struct Case {
    std::string receiver;
    bool typed;
  } cases[] = {
      {"repo", true},       {"this.api", true},   {"self.api", true},  {"repo()", false},    {"(repo", false},
      {"repo)", false},     {"re po", false},     {"repo!", false},    {"this.api.x", false}, {"repo?", false},
      {"repo[0]", false},   {"repo]", false},     {"repo\t", false},   {"repo\n", false},    {"this.", false},
      {"", false},
  };
  for (const auto& c : cases) {
    BareFieldGate gate;
    ConstructedReceivers cons;
    const CallSite site{run, cq::ComplexReceiver{c.receiver, "save"}, 0};
    EXPECT_EQ(resolve_via_receiver_type(g, site, home, gate, cons), c.typed ? std::optional(save) : std::nullopt)
        << "[" << c.receiver << "]";
  }
}

TEST(ResolveCalls, LadderOrderAndUnboundSites) {
  File lib("src/lib.ts", "src::lib");
  NodeId imported = lib.child(nk::FUNCTION, lib.mod, "helper");
  File main("src/main.ts", "src::main");
  NodeId local = main.child(nk::FUNCTION, main.mod, "helper");  // also defined locally
  NodeId run = main.child(nk::FUNCTION, main.mod, "run");
  NodeId st = main.child(nk::STRUCT, main.mod, "S");
  NodeId sm = main.child(nk::METHOD, st, "m");
  main.import_symbol("./lib", "helper");
  main.call(run, cq::Bare{"helper"});
  main.call(sm, cq::SelfMethod{"missing"});
  main.call(run, cq::Attribute{"localVar", "x"});
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_ts_like(REPO, parses({std::move(lib), std::move(main)}), sources::relative_resolver(),
                                     false);
  testing::internal::GetCapturedStderr();
  auto e = edges_between(g, run, imported, ec::CALLS);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "import_binding");
  EXPECT_TRUE(edges_between(g, run, local, ec::CALLS).empty());
  EXPECT_EQ(g.calls.size(), 2u);
}

// Sites from one node share its home module; the next node's sites look
// theirs up again, even when the first node's come back after them.
TEST(ResolveCalls, InterleavedCallersEachBindInTheirOwnModule) {
  File a("src/a.ts", "src::a"), b("src/b.ts", "src::b");
  NodeId helper_a = a.child(nk::FUNCTION, a.mod, "helper");
  NodeId run_a = a.child(nk::FUNCTION, a.mod, "run");
  NodeId helper_b = b.child(nk::FUNCTION, b.mod, "helper");
  NodeId run_b = b.child(nk::FUNCTION, b.mod, "run");
  a.call(run_a, cq::Bare{"helper"}, 1);
  a.call(run_a, cq::Bare{"helper"}, 2);
  b.call(run_b, cq::Bare{"helper"}, 3);
  b.call(run_b, cq::Bare{"missing"}, 4);
  a.call(run_a, cq::Bare{"helper"}, 5);
  std::vector<FileParse> ps = parses({std::move(a), std::move(b)});
  // The second file's sites between the first file's.
  std::swap(ps[0].calls.back(), ps[1].calls.front());
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_ts_like(REPO, std::move(ps), sources::relative_resolver(), false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(edges_between(g, run_a, helper_a, ec::CALLS).size(), 3u);
  EXPECT_EQ(edges_between(g, run_b, helper_b, ec::CALLS).size(), 1u);
  EXPECT_TRUE(edges_between(g, run_a, helper_b, ec::CALLS).empty());
  EXPECT_TRUE(edges_between(g, run_b, helper_a, ec::CALLS).empty());
  EXPECT_EQ(g.calls.size(), 1u);
}

// Sites the caller gives up bind exactly as copied ones: the same edges, and
// the unbound sites kept in site order, whether or not the graph held
// unbound sites before.
TEST(ResolveCalls, SitesGivenUpBindAsCopiedOnes) {
  File a("src/a.ts", "src::a");
  NodeId helper = a.child(nk::FUNCTION, a.mod, "helper");
  NodeId run = a.child(nk::FUNCTION, a.mod, "run");
  NodeId other = a.child(nk::FUNCTION, a.mod, "other");
  NodeId hooked = a.child(nk::FUNCTION, a.mod, "hooked");
  const RepoGraph base = graph_of({std::move(a)});
  const std::vector<CallSite> sites = {
      {run, cq::Bare{"missing1"}, 1}, {run, cq::Bare{"helper"}, 2},   {run, cq::Bare{"viaHook"}, 3},
      {other, cq::Bare{"missing2"}, 4}, {other, cq::Bare{"helper"}, 5}, {other, cq::Bare{"missing3"}, 6}};
  const FamilyHook hook = [&](const RepoGraph&, const CallSite& site) -> std::optional<std::pair<Evidence, NodeId>> {
    const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
    if (bare == nullptr || bare->name != "viaHook") return std::nullopt;
    return std::make_pair(graph_evidence("graph:x", "r"), hooked);
  };
  for (const bool earlier : {false, true}) {
    RepoGraph copied = base;
    if (earlier) copied.calls.push_back({run, cq::Bare{"before"}, 9});
    RepoGraph moved = copied;
    EvidenceTally copied_tally, moved_tally;
    resolve_calls(copied, sites, hook, copied_tally);
    std::vector<CallSite> given = sites;
    resolve_calls(moved, std::move(given), hook, moved_tally);
    EXPECT_EQ(moved.edges, copied.edges) << earlier;
    EXPECT_EQ(moved.calls, copied.calls) << earlier;
    std::vector<std::uint32_t> lines;
    for (const CallSite& c : moved.calls) lines.push_back(c.line);
    const std::vector<std::uint32_t> want = earlier ? std::vector<std::uint32_t>{9, 1, 4, 6}
                                                    : std::vector<std::uint32_t>{1, 4, 6};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(moved_tally.marker(), copied_tally.marker());
    EXPECT_EQ(edges_between(moved, run, helper, ec::CALLS).size(), 1u);
    EXPECT_EQ(edges_between(moved, run, hooked, ec::CALLS).size(), 1u);
  }
}

TEST(ResolveCalls, NoHomeModuleSkipsEvenTheHook) {
  RepoGraph g;
  NodeId orphan{1}, target{2};
  g.nav.record(orphan, "o", "o", nk::FUNCTION);
  EvidenceTally tally;
  int asked = 0;
  FamilyHook hook = [&](const RepoGraph&, const CallSite&) -> std::optional<std::pair<Evidence, NodeId>> {
    ++asked;
    return std::make_pair(graph_evidence("graph:x", "r"), target);
  };
  std::vector<CallSite> sites = {{orphan, cq::Bare{"f"}, 1}};
  resolve_calls(g, sites, hook, tally);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(g.calls.size(), 1u);

  // With a home module the hook binds with its own emitter and the site's line.
  NodeId mod{3};
  g.nav.record(mod, "m", "m", nk::MODULE);
  g.nav.parents[orphan] = mod;
  resolve_calls(g, sites, hook, tally);
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(emitter_of(g.edges[0]), "graph:x");
  EXPECT_EQ(vesk_code_domain::evidence::Evidence::of(g.edges[0])->line, 1u);
  EXPECT_EQ(tally.extra_hook, 1u);
  EXPECT_EQ(tally.marker(),
            "[evidence-graph] calls import_binding=0 module_symbol=0 package_symbol=0 attribute=0 self_method=0 "
            "receiver_type=0 extra_hook=1 refs global_unique=0 enum_member=0");
  EvidenceTally refs_only;
  refs_only.refs[6] = 3;
  EXPECT_FALSE(refs_only.marker());
}

// A hook may answer with the emitter and rule as views instead of a record:
// the edge's cell must be the very bytes the record gives, the line being the
// site's; texts that need escaping take the same road.
TEST(ResolveCalls, HookViewsWriteTheRecordsCell) {
  File a("src/a.ts", "src::a");
  NodeId run = a.child(nk::FUNCTION, a.mod, "run");
  NodeId target = a.child(nk::FUNCTION, a.mod, "target");
  const RepoGraph base = graph_of({std::move(a)});
  const std::vector<CallSite> sites = {{run, cq::Bare{"viaHook"}, 7}, {run, cq::Bare{"viaHook2"}, 0}};
  struct Case {
    std::string_view emitter, rule;
  };
  const Case cases[] = {{"graph:go_packages", "receiver_local"}, {"graph:x", "r\\\"q"}, {"graph:rust_paths", ""}};
  for (const Case& c : cases) {
    const FamilyHook by_record = [&](const RepoGraph&,
                                     const CallSite&) -> std::optional<std::pair<Evidence, NodeId>> {
      return std::make_pair(graph_evidence(c.emitter, c.rule), target);
    };
    const FamilyHook by_views = [&](const RepoGraph&, const CallSite&) -> std::optional<HookHit> {
      return HookHit(target, c.emitter, c.rule);
    };
    RepoGraph recorded = base, viewed = base;
    EvidenceTally t1, t2;
    resolve_calls(recorded, sites, by_record, t1);
    resolve_calls(viewed, sites, by_views, t2);
    const std::size_t first = base.edges.size();
    ASSERT_EQ(viewed.edges.size(), first + 2) << c.rule;
    EXPECT_EQ(viewed.edges, recorded.edges) << c.rule;
    EXPECT_EQ(t2.extra_hook, 2u);
    const auto e = Evidence::of(viewed.edges[first]);
    ASSERT_TRUE(e) << c.rule;
    EXPECT_EQ(e->emitter, c.emitter);
    EXPECT_EQ(e->rule, std::string(c.rule));
    EXPECT_EQ(e->line, 7u);
    EXPECT_EQ(e->basis, vesk_code_domain::evidence::Basis::Site);
    EXPECT_EQ(Evidence::of(viewed.edges[first + 1])->line, 0u);
  }
}

TEST(ResolveRefs, HeritageAndHandlerRules) {
  File base("src/base.ts", "src::base");
  NodeId base_cls = base.child(nk::CLASS, base.mod, "Base");
  File other("src/other.ts", "src::other");
  NodeId uniq = other.child(nk::CLASS, other.mod, "Unique");
  NodeId handlers = other.child(nk::CLASS, other.mod, "Handlers");
  NodeId list = other.child(nk::METHOD, handlers, "list");
  File main("src/main.ts", "src::main");
  main.import_module("./base", "baseMod");
  main.import_module("./other", "otherMod");
  NodeId c = main.child(nk::CLASS, main.mod, "C");
  NodeId route = main.child(nk::ROUTE, main.mod, "GET /x");
  main.ref(c, cq::Bare{"baseMod"}, ec::IMPLEMENTS);       // module without member "baseMod": unbound
  main.ref(c, cq::Bare{"Unique"}, ec::INHERITS_FROM);     // global_unique
  main.ref(c, cq::Bare{"Unique"}, ec::USES);              // never global_unique
  main.ref(route, cq::Attribute{"h", "list"}, ec::HANDLED_BY);  // global_unique_method
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_ts_like(REPO, parses({std::move(base), std::move(other), std::move(main)}),
                                     sources::relative_resolver(), false);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(edges_between(g, c, base_cls, ec::IMPLEMENTS).empty());
  auto h = edges_between(g, c, uniq, ec::INHERITS_FROM);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(rule_of(*h[0]), "global_unique");
  EXPECT_TRUE(edges_between(g, c, uniq, ec::USES).empty());
  auto r = edges_between(g, route, list, ec::HANDLED_BY);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(rule_of(*r[0]), "global_unique_method");
  EXPECT_EQ(g.unresolved.size(), 2u);
}

// A handler whose receiver the code names as a class binds to that class's
// method or one it inherits, never to another class's method of that name;
// a receiver of no named type keeps the unique-name rule.
TEST(ResolveRefs, HandlerOfANamedClassBindsWhatTheClassHasOrInherits) {
  File ctrl("src/ctrl.ts", "src::ctrl");
  NodeId base = ctrl.child(nk::CLASS, ctrl.mod, "Base");
  NodeId archive = ctrl.child(nk::METHOD, base, "archive");
  NodeId mixin = ctrl.child(nk::CLASS, ctrl.mod, "Shows");
  NodeId show = ctrl.child(nk::METHOD, mixin, "show");
  NodeId thread = ctrl.child(nk::CLASS, ctrl.mod, "Thread");
  NodeId index = ctrl.child(nk::METHOD, thread, "index");
  NodeId other = ctrl.child(nk::CLASS, ctrl.mod, "Other");
  NodeId pin = ctrl.child(nk::METHOD, other, "pin");
  ctrl.ref(thread, cq::Bare{"Base"}, ec::INHERITS_FROM);
  ctrl.ref(thread, cq::Bare{"Shows"}, ec::INHERITS_FROM);
  File routes("src/routes.ts", "src::routes");
  routes.import_symbol("./ctrl", "Thread");
  struct Case {
    bool own_file;  // registered in the file declaring the classes
    std::string route, base, name;
    std::optional<NodeId> target;
    std::string rule;
  } cases[] = {
      {false, "GET /index", "Thread", "index", index, "attribute"},
      {false, "GET /archive", "Thread", "archive", archive, "inherited_method"},
      {false, "GET /show", "Thread", "show", show, "inherited_method"},
      {false, "GET /pin", "Thread", "pin", std::nullopt, ""},
      {true, "GET /own", "Thread", "index", index, "type_method"},
      {true, "GET /own-archive", "Thread", "archive", archive, "inherited_method"},
      {true, "GET /own-pin", "Thread", "pin", std::nullopt, ""},
      {false, "GET /unknown", "h", "pin", pin, "global_unique_method"},
  };
  for (const Case& c : cases) {
    File& f = c.own_file ? ctrl : routes;
    f.ref(f.child(nk::ROUTE, f.mod, c.route), cq::Attribute{c.base, c.name}, ec::HANDLED_BY, 3);
  }
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_ts_like(REPO, parses({std::move(ctrl), std::move(routes)}), sources::relative_resolver(),
                                     false);
  testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    const NodeId route = id_of(nk::ROUTE, (c.own_file ? "src::ctrl::" : "src::routes::") + c.route);
    std::vector<std::string> got;
    for (const auto& e : g.edges)
      if (e.from == route && e.category == ec::HANDLED_BY) got.push_back(g.nav.qnames.at(e.to) + " " + rule_of(e));
    std::vector<std::string> want;
    if (c.target) want.push_back(g.nav.qnames.at(*c.target) + " " + c.rule);
    EXPECT_EQ(got, want) << c.route;
  }
}

}  // namespace
}  // namespace vesk_graph::testing_build
