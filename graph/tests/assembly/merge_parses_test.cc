// merge_parses, role folding and roles_in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_graph::testing_build {
namespace {

using build::merge_parses;
using vesk_code_domain::NavFact;
namespace nf = vesk_code_domain::nav_fact;

TEST(MergeParses, EmptyListGivesEmptyGraphWithRepo) {
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(m.graph.nodes.empty());
  EXPECT_EQ(m.graph.repo, REPO);
  EXPECT_TRUE(m.imports.empty() && m.calls.empty() && m.refs.empty());
}

TEST(MergeParses, NodeInTwoFilesIsMergedOnceWithFirstConfidenceAndBothCells) {
  File a("src/a.ts", "src::a"), b("src/b.ts", "src::b");
  NodeId shared = a.add(nk::FUNCTION, "shared::f", "f", a.mod);
  a.p.nodes.back().confidence = Confidence::Medium;
  b.add(nk::FUNCTION, "shared::f", "f", b.mod);
  b.p.nodes.back().confidence = Confidence::Weak;
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  std::size_t count = 0;
  for (const auto& n : m.graph.nodes) {
    if (n.id != shared) continue;
    ++count;
    EXPECT_EQ(n.confidence, Confidence::Medium);
    ASSERT_EQ(n.cells.size(), 2u);
    EXPECT_EQ(n.cells[0], position("src/a.ts"));
    EXPECT_EQ(n.cells[1], position("src/b.ts"));
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m.graph.nodes.size(), 3u);  // two modules, one function
  EXPECT_EQ(m.graph.edges.size(), 2u);  // both DEFINES edges kept
  // Children of the shared id would be concatenated; the parent is the later file's.
  EXPECT_EQ(m.graph.nav.parents.at(shared), id_of(nk::MODULE, "src::b"));
}

// Many ids, zero and neighbours among them, repeated across files: each id is
// one node at its first place, with every file's cells in file order.
TEST(MergeParses, RepeatedIdsAmongManyStayAtTheirFirstPlace) {
  std::vector<FileParse> files(3);
  std::vector<std::uint64_t> order;  // ids in order of first sight
  std::map<std::uint64_t, std::vector<std::string>> cells;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::uint64_t k = 0; k < 64; ++k) {
      // File f lists ids f*32 .. f*32+63 in a shuffled order; ids 0..31 come back in the last file.
      std::uint64_t v = f * 32 + (k * 37) % 64;
      if (f == 2 && k % 2 == 0) v = k / 2;
      if (!cells.contains(v)) order.push_back(v);
      const std::string text = std::to_string(f) + ":" + std::to_string(k);
      cells[v].push_back(text);
      files[f].nodes.push_back(vesk_core::Node{NodeId{v}, REPO, Confidence::Strong,
                                               {vesk_core::Cell{vesk_core::cell_type::POSITION,
                                                                vesk_core::CellPayload::text(text)}}});
    }
  }
  const auto m = merge_parses(REPO, std::move(files));
  ASSERT_EQ(m.graph.nodes.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const vesk_core::Node& n = m.graph.nodes[i];
    EXPECT_EQ(n.id, NodeId{order[i]}) << i;
    std::vector<std::string> got;
    for (const auto& c : n.cells) got.push_back(c.payload.data);
    EXPECT_EQ(got, cells[order[i]]) << order[i];
  }
}

TEST(MergeParses, NavigationMergeRules) {
  File a("a.ts", "a"), b("b.ts", "b");
  NodeId x{777}, pkg = id_of(nk::PACKAGE, "pkg");
  // x: recorded by both files.
  a.p.nav.record(x, "xa", "qa", nk::CLASS, a.mod);
  b.p.nav.record(x, "xb", "qb", nk::CLASS, b.mod);
  a.p.nav.return_types[x] = "A";
  b.p.nav.return_types[x] = "B";
  a.p.nav.method_sigs[x] = "sigA";
  b.p.nav.method_sigs[x] = "sigB";
  a.p.nav.record_field_type(x, "f", "T1");
  a.p.nav.record_field_type(x, "g", "G");
  b.p.nav.record_field_type(x, "f", "T2");
  // Local types: a scope only one file types comes over whole, an empty
  // table leaves no entry, and one both type takes the later file's types.
  NodeId scope{999}, bare{1000};
  a.p.nav.record_local_type(scope, "v", "int");
  a.p.nav.record_local_type(scope, "w", "");
  b.p.nav.local_types[bare];
  a.p.nav.record_local_type(x, "v", "A");
  b.p.nav.record_local_type(x, "v", "B");
  b.p.nav.record_local_type(x, "u", "U");
  a.p.nav.record_fact(x, nf::StaticFn{"one"});
  b.p.nav.record_fact(x, nf::StaticFn{"two"});
  b.p.nav.record_fact(x, nf::StaticFn{"one"});
  // A package keeps its first parent; its child is listed by both files.
  a.p.nav.record(pkg, "pkg", "pkg", nk::PACKAGE, a.mod);
  b.p.nav.record(pkg, "pkg", "pkg", nk::PACKAGE, b.mod);
  NodeId kid{888};
  a.p.nav.children[pkg].push_back(kid);
  b.p.nav.children[pkg].push_back(kid);
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  std::string err = testing::internal::GetCapturedStderr();
  const auto& nav = m.graph.nav;
  EXPECT_EQ(nav.names.at(x), "xb");
  EXPECT_EQ(nav.qnames.at(x), "qb");
  EXPECT_EQ(nav.parents.at(x), id_of(nk::MODULE, "b"));
  EXPECT_EQ(nav.return_types.at(x), "A");
  EXPECT_EQ(nav.method_sigs.at(x), "sigA");
  EXPECT_EQ(nav.field_types.at(x).at("f"), "T2");
  EXPECT_EQ(nav.field_types.at(x).at("g"), "G");
  EXPECT_EQ(nav.local_types.at(scope), (vesk_code_domain::TextMap{{"v", "int"}, {"w", ""}}));
  EXPECT_FALSE(nav.local_types.contains(bare));
  EXPECT_EQ(nav.local_types.at(x), (vesk_code_domain::TextMap{{"v", "B"}, {"u", "U"}}));
  EXPECT_EQ(nav.facts.at(x), (std::vector<NavFact>{nf::StaticFn{"one"}, nf::StaticFn{"two"}}));
  EXPECT_EQ(nav.parents.at(pkg), id_of(nk::MODULE, "a"));
  EXPECT_EQ(nav.children.at(pkg), (std::vector<NodeId>{kid, kid}));
  EXPECT_NE(err.find("[home-module] shared packages=1 members=0"), std::string::npos) << err;
}

TEST(MergeParses, DeclarationsInSharedPackageGetTheirOwnFilesModule) {
  File a("pkg/a.go", "pkg::a"), b("pkg/b.go", "pkg::b");
  NodeId pkg_a = a.add(nk::PACKAGE, "pkg", "pkg", a.mod);
  NodeId pkg_b = b.add(nk::PACKAGE, "pkg", "pkg", b.mod);
  ASSERT_EQ(pkg_a, pkg_b);
  NodeId fa = a.child(nk::FUNCTION, pkg_a, "Fa");
  NodeId fb = b.child(nk::FUNCTION, pkg_b, "Fb");
  NodeId loose = a.child(nk::FUNCTION, a.mod, "loose");
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  std::string err = testing::internal::GetCapturedStderr();
  const auto& home = m.graph.symbols.home_modules;
  EXPECT_EQ(home.at(fa), id_of(nk::MODULE, "pkg::a"));
  EXPECT_EQ(home.at(fb), id_of(nk::MODULE, "pkg::b"));
  EXPECT_FALSE(home.contains(loose));
  EXPECT_EQ(m.graph.nav.parents.at(pkg_a), id_of(nk::MODULE, "pkg::a"));
  EXPECT_NE(err.find("[home-module] shared packages=1 members=2"), std::string::npos) << err;
}

TEST(MergeParses, ParentCycleInOneFileEndsTheHomeWalk) {
  File a("a.go", "a"), b("b.go", "b");
  NodeId pkg = a.add(nk::PACKAGE, "p", "p", a.mod);
  b.add(nk::PACKAGE, "p", "p", b.mod);
  NodeId x{1}, y{2};
  a.p.nav.record(x, "x", "x", nk::FUNCTION, y);
  a.p.nav.record(y, "y", "y", nk::FUNCTION, x);
  (void)pkg;
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.graph.symbols.home_modules.contains(x));
}

// A package is shared once two files record it: a package one file alone
// records homes nothing, whatever other packages the merge shares.
TEST(MergeParses, APackageIsSharedFromTheSecondFileOn) {
  struct Case {
    int files_with_pkg;  // of three files, the first n record "pkg"
    bool homed;
    std::string marker;  // "": no shared-package line
  };
  const Case cases[] = {
      {1, false, ""},
      {2, true, "[home-module] shared packages=1 members=1"},
      {3, true, "[home-module] shared packages=1 members=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files_with_pkg);
    std::vector<File> files;
    files.emplace_back("pkg/a.go", "pkg::a");
    files.emplace_back("pkg/b.go", "pkg::b");
    files.emplace_back("pkg/c.go", "pkg::c");
    NodeId pkg;
    for (int i = 0; i < c.files_with_pkg; ++i) pkg = files[i].add(nk::PACKAGE, "pkg", "pkg", files[i].mod);
    NodeId fa = files[0].child(nk::FUNCTION, pkg, "Fa");
    // A package of the last file alone sorts among the shared one's copies.
    NodeId solo = files[2].add(nk::PACKAGE, "solo", "solo", files[2].mod);
    NodeId fs = files[2].child(nk::FUNCTION, solo, "Fs");
    testing::internal::CaptureStderr();
    auto m = merge_parses(REPO, parses(std::move(files)));
    std::string err = testing::internal::GetCapturedStderr();
    const auto& home = m.graph.symbols.home_modules;
    EXPECT_EQ(home.contains(fa), c.homed);
    if (c.homed) EXPECT_EQ(home.at(fa), id_of(nk::MODULE, "pkg::a"));
    EXPECT_FALSE(home.contains(fs));
    if (c.marker.empty())
      EXPECT_EQ(err.find("[home-module]"), std::string::npos) << err;
    else
      EXPECT_NE(err.find(c.marker), std::string::npos) << err;
  }
}

TEST(MergeParses, WorkingListsConcatenateInFileOrder) {
  File a("a.ts", "a"), b("b.ts", "b");
  a.call(a.mod, cq::Bare{"one"});
  b.call(b.mod, cq::Bare{"two"});
  a.import_module("./x");
  b.import_module("./y");
  a.ref(a.mod, cq::Bare{"T"}, ec::USES);
  b.p.properties.insert(NodeId{5});
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  ASSERT_EQ(m.calls.size(), 2u);
  EXPECT_EQ(std::get<cq::Bare>(m.calls[0].qualifier).name, "one");
  EXPECT_EQ(std::get<cq::Bare>(m.calls[1].qualifier).name, "two");
  ASSERT_EQ(m.imports.size(), 2u);
  EXPECT_EQ(m.refs.size(), 1u);
  EXPECT_TRUE(m.graph.calls.empty());
  EXPECT_TRUE(m.graph.properties.contains(NodeId{5}));
}

// ---- roles ----

Cell role_cell(std::string json) { return Cell{vesk_core::cell_type::ROLE, CellPayload::json(std::move(json))}; }
Cell doc_cell(std::string text) { return Cell{vesk_core::cell_type::DOC, CellPayload::text(std::move(text))}; }

TEST(RoleFold, ServiceFoldsIntoClassOfSameQname) {
  File a("src/shop.ts", "src::shop");
  NodeId cls = a.add(nk::CLASS, "src::shop::Shop", "Shop", a.mod);
  NodeId svc = a.add(nk::SERVICE, "src::shop::Shop", "Shop", std::nullopt, {doc_cell("a service")});
  NodeId m1 = a.child(nk::METHOD, svc, "helper");
  File b("src/user.ts", "src::user");
  NodeId caller = b.add(nk::FUNCTION, "src::user::run", "run", b.mod);
  b.edge(caller, svc, ec::INJECTS);
  b.edge(caller, cls, ec::CALLS);
  b.edge(caller, svc, ec::CALLS);  // duplicates the CALLS edge to the class once folded
  b.edge(svc, cls, ec::USES);      // becomes a self-loop
  b.call(svc, cq::Bare{"x"});
  b.ref(svc, cq::Bare{"T"}, ec::USES);
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[roles] folded 1 overlays into declarations (COMPONENT=0 HOOK=0 SERVICE=1 DIRECTIVE=0 PIPE=0 "
                     "GUARD=0 COMPOSABLE=0) standalone=0"),
            std::string::npos)
      << err;
  const auto& g = m.graph;
  for (const auto& n : g.nodes) EXPECT_NE(n.id, svc);
  const Node* host = nullptr;
  for (const auto& n : g.nodes)
    if (n.id == cls) host = &n;
  ASSERT_NE(host, nullptr);
  // POSITION of the class; the ROLE cell appended; the service's DOC cell
  // (its equal POSITION cell is not repeated).
  ASSERT_EQ(host->cells.size(), 3u);
  EXPECT_EQ(host->cells[1], role_cell("{\"roles\":[\"SERVICE\"]}"));
  EXPECT_EQ(host->cells[2], doc_cell("a service"));
  EXPECT_EQ(edges_between(g, caller, cls, ec::INJECTS).size(), 1u);
  EXPECT_EQ(edges_between(g, caller, cls, ec::CALLS).size(), 1u);
  EXPECT_TRUE(edges_between(g, cls, cls, ec::USES).empty());
  EXPECT_EQ(g.nav.parents.at(m1), cls);
  const auto& kids = g.nav.children.at(cls);
  EXPECT_NE(std::find(kids.begin(), kids.end(), m1), kids.end());
  EXPECT_FALSE(g.nav.kinds.contains(svc));
  ASSERT_EQ(m.calls.size(), 1u);
  EXPECT_EQ(m.calls[0].from, cls);
  EXPECT_EQ(m.refs[0].from, cls);
}

TEST(RoleFold, HostPriorityStandaloneAndRoleMerging) {
  File a("a.ts", "a");
  NodeId fn = a.add(nk::FUNCTION, "a::X", "X", a.mod);
  NodeId st = a.add(nk::STRUCT, "a::X", "X", a.mod, {role_cell("{\"roles\":[\"GUARD\"]}")});
  a.add(nk::COMPONENT, "a::X", "X", std::nullopt);
  a.add(nk::DIRECTIVE, "a::X", "X", std::nullopt);
  a.add(nk::HOOK, "a::lonely", "lonely", std::nullopt);
  a.add(nk::ENDPOINT, "a::E", "E", std::nullopt);
  a.add(nk::PIPE, "a::E", "E", std::nullopt);  // only an ENDPOINT shares its name
  NodeId c = a.add(nk::CLASS, "a::Svc", "Svc", a.mod);
  NodeId svc = a.add(nk::SERVICE, "a::Svc", "Svc", std::nullopt);
  a.edge(a.mod, svc, ec::CONTAINS);  // module -> class once folded, and a DEFINES exists
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a)}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[roles] folded 3 overlays"), std::string::npos) << err;
  EXPECT_NE(err.find("standalone=2"), std::string::npos) << err;
  const auto& g = m.graph;
  bool saw_struct = false;
  for (const auto& n : g.nodes) {
    if (n.id == st) {
      saw_struct = true;
      ASSERT_EQ(n.cells.size(), 2u);  // the ROLE cell is replaced in place
      EXPECT_EQ(n.cells[1], role_cell("{\"roles\":[\"COMPONENT\",\"DIRECTIVE\",\"GUARD\"]}"));
    }
    if (n.id == fn) EXPECT_EQ(n.cells.size(), 1u);
  }
  EXPECT_TRUE(saw_struct);
  EXPECT_EQ(g.nodes.size(), 7u);  // module, fn, struct, hook, endpoint, pipe, class
  EXPECT_TRUE(edges_between(g, g.nodes[0].id, c, ec::CONTAINS).empty());
  EXPECT_EQ(edges_between(g, g.nodes[0].id, c, ec::DEFINES).size(), 1u);
}

// Role nodes of several names, short and long, in two files: each folds into
// the best host of exactly its own name (a name one character longer or
// shorter, or of the same length but different, is no host), wherever the
// host lies in the file order.
TEST(RoleFold, EachRoleNameFindsOnlyItsOwnHosts) {
  File a("a.ts", "a"), b("b.ts", "b");
  NodeId short_cls = a.add(nk::CLASS, "a::X", "X", a.mod);
  a.add(nk::CLASS, "a::Xy", "Xy", a.mod);                    // longer: not a host of a::X
  NodeId long_fn = a.add(nk::FUNCTION, "a::Long::Name", "Name", a.mod);
  a.add(nk::CLASS, "a::Long::Namf", "Namf", a.mod);          // same length, other name
  NodeId svc = a.add(nk::SERVICE, "a::Long::Name", "Name", std::nullopt);
  NodeId comp = a.add(nk::COMPOSABLE, "a::Long::Name", "Name", std::nullopt);
  a.add(nk::HOOK, "a::X", "X", std::nullopt);
  a.add(nk::GUARD, "b::Later", "Later", std::nullopt);       // its host comes in the next file
  a.add(nk::PIPE, "a::Lon", "Lon", std::nullopt);            // a prefix of a name: standalone
  NodeId later_method = b.add(nk::METHOD, "b::Later", "Later", b.mod);
  NodeId later_cls = b.add(nk::CLASS, "b::Later", "Later", b.mod);
  b.edge(b.mod, svc, ec::USES);   // both become b -> a::Long::Name USES: kept once
  b.edge(b.mod, comp, ec::USES);
  b.edge(b.mod, short_cls, ec::USES);
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[roles] folded 4 overlays into declarations (COMPONENT=0 HOOK=1 SERVICE=1 DIRECTIVE=0 PIPE=0 "
                     "GUARD=1 COMPOSABLE=1) standalone=1"),
            std::string::npos)
      << err;
  const std::map<NodeId, std::string> want{{short_cls, "{\"roles\":[\"HOOK\"]}"},
                                           {long_fn, "{\"roles\":[\"SERVICE\",\"COMPOSABLE\"]}"},
                                           {later_cls, "{\"roles\":[\"GUARD\"]}"}};
  std::size_t with_role = 0;
  for (const auto& n : m.graph.nodes)
    for (const auto& c : n.cells) {
      if (c.kind != vesk_core::cell_type::ROLE) continue;
      ++with_role;
      auto w = want.find(n.id);
      ASSERT_NE(w, want.end()) << "unexpected host " << m.graph.nav.qnames.at(n.id);
      EXPECT_EQ(c, role_cell(w->second));
    }
  EXPECT_EQ(with_role, want.size());
  EXPECT_TRUE(m.graph.nav.kinds.contains(later_method));
  EXPECT_EQ(m.graph.nodes.size(), 9u);  // two modules, six declarations, the standalone pipe
  const NodeId b_mod = id_of(nk::MODULE, "b");
  EXPECT_EQ(edges_between(m.graph, b_mod, long_fn, ec::USES).size(), 1u);
  EXPECT_EQ(edges_between(m.graph, b_mod, short_cls, ec::USES).size(), 1u);
}

// The fold reads the kinds and names tables in their own order, yet the
// graph's node order decides: two role nodes of one name, listed in the node
// list the other way round from the tables, hand their cells to the host in
// node order; the module's children list drops the one it held.
TEST(RoleFold, NodeOrderDecidesWhateverOrderTheTablesHold) {
  File a("a.rb", "a");
  NodeId cls = a.add(nk::CLASS, "a::Box", "Box", a.mod);
  NodeId svc = a.add(nk::SERVICE, "a::Box", "Box", a.mod, {doc_cell("from the service")});
  NodeId comp = a.add(nk::COMPONENT, "a::Box", "Box", std::nullopt, {doc_cell("from the component")});
  a.add(nk::CLASS, "a::Bag", "Bag", a.mod);  // same length, other name
  NodeId lone = a.add(nk::HOOK, "a::Lone", "Lone", a.mod);
  // Nodes: module, lone hook, bag, component, service, class.
  std::reverse(a.p.nodes.begin() + 1, a.p.nodes.end());
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a)}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[roles] folded 2 overlays into declarations (COMPONENT=1 HOOK=0 SERVICE=1 DIRECTIVE=0 PIPE=0 "
                     "GUARD=0 COMPOSABLE=0) standalone=1"),
            std::string::npos)
      << err;
  const auto& g = m.graph;
  ASSERT_EQ(g.nodes.size(), 4u);
  EXPECT_EQ(g.nodes[1].id, lone);
  ASSERT_EQ(g.nodes[3].id, cls);
  const auto& cells = g.nodes[3].cells;
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[1], role_cell("{\"roles\":[\"COMPONENT\",\"SERVICE\"]}"));
  EXPECT_EQ(cells[2], doc_cell("from the component"));
  EXPECT_EQ(cells[3], doc_cell("from the service"));
  const auto& kids = g.nav.children.at(g.nodes[0].id);
  EXPECT_EQ(std::count(kids.begin(), kids.end(), svc), 0);
  EXPECT_EQ(std::count(kids.begin(), kids.end(), comp), 0);
  EXPECT_EQ(std::count(kids.begin(), kids.end(), cls), 1);
  EXPECT_EQ(std::count(kids.begin(), kids.end(), lone), 1);
  EXPECT_FALSE(g.nav.qnames.contains(svc) || g.nav.qnames.contains(comp));
}

// A node one file records with a role kind and a later file with another
// kind takes the later kind in the merge: it is no role node and folds into
// nothing, though a class of its name is there.
TEST(RoleFold, TheMergedKindDecidesNotAnEarlierFiles) {
  File a("a.rb", "a"), b("b.rb", "b");
  NodeId cls = a.add(nk::CLASS, "a::X", "X", a.mod);
  NodeId svc = a.add(nk::SERVICE, "a::X", "X", std::nullopt, {doc_cell("kept")});
  b.p.nodes.push_back(Node{svc, REPO, vesk_core::Confidence::Strong, {}});
  b.p.nav.record(svc, "X", "a::X", nk::FUNCTION);
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a), std::move(b)}));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[roles]"), std::string::npos);
  const auto& g = m.graph;
  EXPECT_EQ(g.nav.kinds.at(svc), nk::FUNCTION);
  std::size_t seen = 0;
  for (const auto& n : g.nodes) {
    if (n.id == svc) ++seen;
    if (n.id == cls)
      for (const auto& c : n.cells) EXPECT_NE(c.kind, vesk_core::cell_type::ROLE);
  }
  EXPECT_EQ(seen, 1u);
}

TEST(RoleFold, GraphWithoutRoleNodesIsUntouchedAndSilent) {
  File a("a.ts", "a");
  a.add(nk::CLASS, "a::C", "C", a.mod);
  FileParse copy = a.p;
  testing::internal::CaptureStderr();
  auto m = merge_parses(REPO, parses({std::move(a)}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m.graph.nodes, copy.nodes);
  EXPECT_EQ(m.graph.edges, copy.edges);
}

TEST(RolesIn, ReadsRoleCells) {
  using roles::roles_in;
  struct Case {
    bool own;
    NodeKindId kind;
    std::vector<Cell> cells;
    std::vector<NodeKindId> want;
  };
  std::vector<Case> cases = {
      {false, nk::CLASS, {role_cell("{\"roles\": [ \"HOOK\" , \"hook\", \"NOPE\" ]}")}, {nk::HOOK}},
      {false, nk::CLASS, {role_cell("{\"roles\":\"HOOK\"}")}, {}},
      {true, nk::SERVICE, {}, {nk::SERVICE}},
      {true, nk::CLASS, {}, {}},
      {true, nk::GUARD, {role_cell("{\"roles\":[\"SERVICE\",\"GUARD\"]}")}, {nk::SERVICE, nk::GUARD}},
      {false, nk::CLASS, {Cell{vesk_core::cell_type::ROLE, CellPayload::bytes("{\"roles\":[\"HOOK\"]}")}}, {}},
      {false, nk::CLASS, {Cell{vesk_core::cell_type::ROLE, CellPayload::text("{\"roles\":[\"PIPE\"]}")}}, {nk::PIPE}},
  };
  for (const auto& c : cases) EXPECT_EQ(roles_in(c.own, c.kind, c.cells), c.want);
  std::vector<NodeKindId> two{nk::SERVICE, nk::GUARD};
  EXPECT_EQ(roles::role_payload(two), "{\"roles\":[\"SERVICE\",\"GUARD\"]}");
}

}  // namespace
}  // namespace vesk_graph::testing_build
