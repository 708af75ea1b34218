// build_symbol_table and rename_nodes.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using build::build_symbol_table;
using build::rename_nodes;
using types::RepoGraph;

// Records the module in nav alone and adds nothing to g.nodes, so the table has to be built from
// nav.
void module(RepoGraph& g, std::uint64_t id, std::string qname, std::string name) {
  g.nav.record(NodeId{id}, name, qname, nk::MODULE);
}

// A module answers to its full qualified name and, where that is unambiguous, to the name with its
// suffix cut off: src::api.ts is also src::api. The two codec modules would share a bare name, so
// neither gets it, and a full name beats a bare one, as lib::x shows.
TEST(SymbolTable, ModulesByQualifiedAndBareName) {
  RepoGraph g;
  module(g, 1, "src::util::codec.h", "codec");
  module(g, 2, "src::util::codec.c", "codec");
  module(g, 3, "src::api.ts", "api");
  module(g, 4, "lib::x.y", "x");
  module(g, 5, "lib::x", "x");  // full name equal to 4's bare name
  module(g, 6, "a.b.h", "a");   // second dot after the name: no bare name
  module(g, 7, "plain", "plain");
  build_symbol_table(g);
  const auto& m = g.symbols.modules_by_qname;
  EXPECT_EQ(m.at("src::util::codec.h"), NodeId{1});
  EXPECT_FALSE(m.contains("src::util::codec"));
  EXPECT_EQ(m.at("src::api"), NodeId{3});
  EXPECT_EQ(m.at("lib::x"), NodeId{5});
  EXPECT_FALSE(m.contains("a"));
  // Seven full names plus the one bare name, src::api.
  EXPECT_EQ(m.size(), 8u);
}

TEST(SymbolTable, MembersAndMethods) {
  RepoGraph g;
  NodeId mod{1}, cls{2}, fields_only{3}, iface{4}, iface_fields{5}, m1{6}, m2{7}, f{8}, im{9}, nameless{10}, kindless{11};
  g.nav.record(mod, "m", "m", nk::MODULE);
  g.nav.record(cls, "C", "m::C", nk::CLASS, mod);
  g.nav.record(fields_only, "D", "m::D", nk::CLASS, mod);
  g.nav.record(iface, "I", "m::I", nk::INTERFACE, mod);
  g.nav.record(iface_fields, "J", "m::J", nk::INTERFACE, mod);
  g.nav.record(m1, "run", "m::C::run", nk::METHOD, cls);
  g.nav.record(m2, "run", "m::C::run2", nk::METHOD, cls);  // overload: later wins
  g.nav.record(f, "field", "m::D::field", nk::STATE_VAR, fields_only);
  g.nav.record(im, "find", "m::I::find", nk::METHOD, iface);
  g.nav.record(NodeId{12}, "x", "m::J::x", nk::STATE_VAR, iface_fields);
  // Pushed straight into the children list with no name recorded, so there is nothing to key it by
  // and it is left out.
  g.nav.children[mod].push_back(nameless);
  g.nav.names[kindless] = "loose";
  g.nav.children[mod].push_back(kindless);
  build_symbol_table(g);
  const auto& s = g.symbols;
  // The key is the recorded name, not the tail of the qualified name: m2 is m::C::run2 but is
  // named run, so it replaces m1.
  EXPECT_EQ(s.type_methods.at(cls).at("run"), m2);
  // A class without methods still has an empty entry, while an interface without methods has none,
  // so at() would throw for the latter.
  EXPECT_TRUE(s.type_methods.at(fields_only).empty());
  EXPECT_EQ(s.interface_methods.at(iface).at("find"), im);
  EXPECT_FALSE(s.interface_methods.contains(iface_fields));
  EXPECT_EQ(s.module_members.at(mod).at("loose"), kindless);
  EXPECT_EQ(s.module_members.at(mod).at("C"), cls);
  // Six kids hang under mod; C, D, I, J and loose are counted, the nameless one is not.
  EXPECT_EQ(s.module_members.at(mod).size(), 5u);
  EXPECT_TRUE(s.import_bindings.empty());
}

// Lookups are made a block at a time: with many parents of every kind, some
// with more kids than a block holds, repeated names, kids without a name or a
// kind, and modules past a block's size, the tables are those that one
// lookup at a time gives (the reference below).
TEST(SymbolTable, ManyScopesAsOneLookupAtATime) {
  RepoGraph g;
  const NodeKindId kinds[] = {nk::MODULE, nk::CLASS, nk::INTERFACE, nk::FUNCTION, nk::STRUCT, nk::PACKAGE, nk::ENUM};
  const NodeKindId kid_kinds[] = {nk::METHOD, nk::FUNCTION, nk::STATE_VAR, nk::METHOD};
  std::uint64_t next = 1;
  for (int p = 0; p < 90; ++p) {
    const NodeId parent{next++};
    const NodeKindId kind = kinds[p % std::size(kinds)];
    g.nav.record(parent, "p" + std::to_string(p), "q::p" + std::to_string(p), kind);
    // The large parents are p = 0, 11, 22 up to 88. Modulo the seven kinds these give 0, 4, 1, 5,
    // 2, 6, 3, 0, 4, so each kind has at least one parent with 300 kids.
    const int kids = p % 11 == 0 ? 300 : p % 5;  // some parents' kids span several blocks
    for (int k = 0; k < kids; ++k) {
      const NodeId kid{next++};
      const std::string name = "k" + std::to_string(k % 37);  // repeats: a later kid wins
      // Small parents stop at k = 3, so nameless kids come from the large parents alone, while a
      // named kid without a kind occurs in both.
      if (k % 13 == 5) {
        g.nav.children[parent].push_back(kid);  // neither name nor kind
      } else if (k % 17 == 3) {
        g.nav.names[kid] = name;  // a name, no kind
        g.nav.children[parent].push_back(kid);
      } else {
        g.nav.record(kid, name, "q::p" + std::to_string(p) + "::" + std::to_string(k), kid_kinds[k % 4], parent);
      }
    }
  }
  // A parent without a kind, and a repeated kid.
  g.nav.children[NodeId{next++}].push_back(NodeId{2});
  // Node 1 is the first module and node 2 its first kid, named k0. The last k0 among its 300 kids
  // is k = 296, id 298; listing node 2 again after it makes k0 resolve to node 2 once more.
  g.nav.children[NodeId{1}].push_back(NodeId{2});
  build_symbol_table(g);

  types::SymbolTable want;
  // Full names are enough for the reference: no qualified name here has a dot, so no bare names
  // arise. The kind lookup cannot throw, since qnames are filled through record, which sets a kind
  // too.
  for (const auto& [id, qname] : g.nav.qnames)
    if (g.nav.kinds.at(id) == nk::MODULE) want.modules_by_qname[qname] = id;
  for (const auto& [parent, kids] : g.nav.children) {
    const auto pk = g.nav.kinds.find(parent);
    if (pk == g.nav.kinds.end()) continue;
    const bool module = pk->second == nk::MODULE || pk->second == nk::PACKAGE;
    const bool type = pk->second == nk::CLASS || pk->second == nk::STRUCT || pk->second == nk::ENUM;
    // Indexing creates the entry even if no kid qualifies, matching the empty entries expected for
    // modules and types. An interface gets its entry when its first method is stored.
    if (module) want.module_members[parent];
    if (type) want.type_methods[parent];
    for (NodeId c : kids) {
      const auto n = g.nav.names.find(c);
      if (n == g.nav.names.end()) continue;
      const auto k = g.nav.kinds.find(c);
      const bool method = k != g.nav.kinds.end() && k->second == nk::METHOD;
      // A module or package takes a named kid of any kind or none, whereas types and interfaces
      // take methods alone. Plain assignment lets a later kid of the same name win.
      if (module) want.module_members[parent][n->second] = c;
      else if (type && method) want.type_methods[parent][n->second] = c;
      else if (pk->second == nk::INTERFACE && method) want.interface_methods[parent][n->second] = c;
    }
  }
  EXPECT_EQ(g.symbols.modules_by_qname, want.modules_by_qname);
  EXPECT_EQ(g.symbols.module_members, want.module_members);
  EXPECT_EQ(g.symbols.type_methods, want.type_methods);
  EXPECT_EQ(g.symbols.interface_methods, want.interface_methods);
  // Keeps the comparisons above from passing on nearly empty tables. There are 38 class, struct
  // and enum parents, and 11 of the 13 interfaces have kids, the first of which is a method.
  EXPECT_GT(g.symbols.type_methods.size(), 20u);
  EXPECT_GT(g.symbols.interface_methods.size(), 5u);
}

// ---- rename_nodes ----

struct RenameGraph {
  RepoGraph g;
  // Held beside the graph because rename_nodes rewrites these lists as well as the sites stored in
  // g.
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  // Fills the node list and nav together, as a rename must keep the two in step. Ids are picked by
  // the test rather than derived from names, and parents are recorded as functions too.
  void node(std::uint64_t id, std::string name, std::optional<std::uint64_t> parent = std::nullopt,
            std::string cell = "") {
    Node n{NodeId{id}, REPO, Confidence::Strong, {}};
    if (!cell.empty()) n.cells.push_back(Cell{vesk_core::cell_type::DOC, CellPayload::text(cell)});
    g.nodes.push_back(std::move(n));
    g.nav.record(NodeId{id}, name, "q::" + name, nk::FUNCTION,
                 parent ? std::optional<NodeId>(NodeId{*parent}) : std::nullopt);
  }
  // The result holds old ids whose node was folded into another one, not those that simply took a
  // new id.
  std::unordered_set<NodeId> rename(std::vector<std::pair<NodeId, NodeId>> pairs) {
    return rename_nodes(g, calls, refs, pairs);
  }
};

const NodeId A{1}, B{2}, C{3}, X{9}, P{10};

TEST(RenameNodes, MovesToAFreshId) {
  RenameGraph r;
  r.node(10, "p");
  r.node(1, "a", 10, "cellA");
  r.node(9, "x");
  r.g.edges.push_back(Edge{X, A, ec::CALLS, Confidence::Strong, {}});
  r.calls.push_back({A, cq::Bare{"f"}, 0});
  r.g.calls.push_back({A, cq::Bare{"g"}, 0});
  r.refs.push_back({A, A, cq::Bare{"T"}, ec::USES, 0});
  r.g.properties.insert(A);
  // A is used once as a key and once as a value, so both sides of the map have to be rewritten.
  r.g.symbols.home_modules[A] = X;
  r.g.symbols.home_modules[X] = A;
  r.g.nav.return_types[A] = "R";
  auto merged = r.rename({{A, B}});
  EXPECT_TRUE(merged.empty());
  // The node keeps its place in the list: p is at 0 and the renamed node stays at 1.
  EXPECT_EQ(r.g.nodes[1].id, B);
  EXPECT_EQ(r.g.nodes[1].cells.size(), 1u);
  EXPECT_EQ(r.g.edges[0].to, B);
  EXPECT_EQ(r.calls[0].from, B);
  EXPECT_EQ(r.g.calls[0].from, B);
  EXPECT_EQ(r.refs[0].from, B);
  EXPECT_EQ(r.refs[0].from_module, B);
  EXPECT_TRUE(r.g.properties.contains(B) && !r.g.properties.contains(A));
  EXPECT_EQ(r.g.symbols.home_modules.at(B), X);
  EXPECT_EQ(r.g.symbols.home_modules.at(X), B);
  EXPECT_EQ(r.g.nav.names.at(B), "a");
  EXPECT_FALSE(r.g.nav.names.contains(A));
  EXPECT_EQ(r.g.nav.parents.at(B), P);
  EXPECT_EQ(r.g.nav.children.at(P), (std::vector<NodeId>{B}));
  EXPECT_EQ(r.g.nav.return_types.at(B), "R");
}

// Ids that share a renamed id's low bits (1 + 64k) are not renamed anywhere:
// not as nodes, edge ends, sites, references, parents or children.
TEST(RenameNodes, IdsSharingLowBitsWithARenamedOneStay) {
  RenameGraph r;
  r.node(10, "p");
  r.node(1, "a", 10);
  // The last value agrees with A in its low 40 bits and differs in bit 40 alone, so a check on a
  // truncated id would mistake it for A.
  const std::vector<std::uint64_t> near = {65, 129, 193, 257, 1 + (std::uint64_t{1} << 40)};
  for (std::uint64_t id : near) {
    r.node(id, "n" + std::to_string(id), 10);
    // Two edges per id, one into A and one out of it, which puts them at 2 * i and 2 * i + 1 in
    // the checks below.
    r.g.edges.push_back(Edge{NodeId{id}, A, ec::CALLS, Confidence::Strong, {}});
    r.g.edges.push_back(Edge{A, NodeId{id}, ec::CALLS, Confidence::Strong, {}});
    r.calls.push_back({NodeId{id}, cq::Bare{"f"}, 0});
    r.refs.push_back({NodeId{id}, NodeId{id}, cq::Bare{"T"}, ec::USES, 0});
  }
  r.rename({{A, B}});
  ASSERT_EQ(r.g.nodes.size(), near.size() + 2);
  EXPECT_EQ(r.g.nodes[1].id, B);
  // B is expected first because a rename replaces the entry where it stands and keeps the order of
  // the siblings.
  std::vector<NodeId> kids = {B};
  for (std::size_t i = 0; i < near.size(); ++i) {
    const NodeId id{near[i]};
    kids.push_back(id);
    EXPECT_EQ(r.g.nodes[i + 2].id, id) << near[i];
    EXPECT_EQ(r.g.edges[2 * i].from, id) << near[i];
    EXPECT_EQ(r.g.edges[2 * i].to, B) << near[i];
    EXPECT_EQ(r.g.edges[2 * i + 1].to, id) << near[i];
    EXPECT_EQ(r.calls[i].from, id) << near[i];
    EXPECT_EQ(r.refs[i].from_module, id) << near[i];
    EXPECT_EQ(r.g.nav.parents.at(id), P) << near[i];
    EXPECT_EQ(r.g.nav.names.at(id), "n" + std::to_string(near[i]));
  }
  EXPECT_EQ(r.g.nav.children.at(P), kids);
}

TEST(RenameNodes, MergesIntoAnExistingNode) {
  RenameGraph r;
  r.node(10, "p");
  r.node(1, "a", 10, "cellA");
  r.node(2, "b", std::nullopt, "cellB");
  NodeId kid{20};
  r.g.nav.children[A].push_back(kid);
  r.g.nav.parents[kid] = A;
  r.g.nav.record_fact(A, vesk_code_domain::nav_fact::StaticFn{"s"});
  r.g.nav.record_field_type(A, "f", "FromA");
  r.g.nav.record_field_type(B, "f", "FromB");
  r.g.nav.record_field_type(B, "g", "G");
  r.g.nav.return_types[A] = "RA";
  r.g.nav.return_types[B] = "RB";
  auto merged = r.rename({{A, B}});
  // B already has a node, so A is reported as merged and the list shrinks from three nodes to two.
  EXPECT_EQ(merged, (std::unordered_set<NodeId>{A}));
  ASSERT_EQ(r.g.nodes.size(), 2u);
  EXPECT_EQ(r.g.nodes[1].id, B);
  ASSERT_EQ(r.g.nodes[1].cells.size(), 2u);
  // The target's own cells come first and those of the merged node are appended.
  EXPECT_EQ(r.g.nodes[1].cells[1].payload.data, "cellA");
  EXPECT_EQ(r.g.nav.names.at(B), "b");
  EXPECT_FALSE(r.g.nav.parents.contains(B));  // B keeps its own (absent) parent
  EXPECT_EQ(r.g.nav.children.at(B), (std::vector<NodeId>{kid}));
  EXPECT_EQ(r.g.nav.parents.at(kid), B);
  EXPECT_EQ(r.g.nav.facts.at(B).size(), 1u);
  // For a field both nodes have, the type from the renamed node wins; for the return type below,
  // the target's own value stays.
  EXPECT_EQ(r.g.nav.field_types.at(B).at("f"), "FromA");
  EXPECT_EQ(r.g.nav.field_types.at(B).at("g"), "G");
  EXPECT_EQ(r.g.nav.return_types.at(B), "RB");
  // The parent's list now names B although B has no parent entry: A's place in the list is
  // rewritten, but its parent link is dropped.
  EXPECT_EQ(r.g.nav.children.at(P), (std::vector<NodeId>{B}));
}

// The node a renamed one merges into is found before or after it in the list.
TEST(RenameNodes, MergeTargetFoundOnEitherSide) {
  for (const bool target_first : {true, false}) {
    RenameGraph r;
    if (target_first) r.node(2, "b", std::nullopt, "cellB");
    r.node(1, "a", std::nullopt, "cellA");
    if (!target_first) r.node(2, "b", std::nullopt, "cellB");
    r.node(3, "c", std::nullopt, "cellC");
    auto merged = r.rename({{A, B}});
    EXPECT_EQ(merged, (std::unordered_set<NodeId>{A})) << target_first;
    ASSERT_EQ(r.g.nodes.size(), 2u) << target_first;
    const Node& b = r.g.nodes[0];
    EXPECT_EQ(b.id, B) << target_first;
    std::vector<std::string> texts;
    for (const Cell& c : b.cells) texts.push_back(c.payload.data);
    // The target's cell leads in both rounds, so cell order depends on which node is the target,
    // not on which came first in the list.
    EXPECT_EQ(texts, (std::vector<std::string>{"cellB", "cellA"})) << target_first;
    EXPECT_EQ(r.g.nodes[1].id, C) << target_first;
  }
}

TEST(RenameNodes, EdgeDeduplicationComparesWholeEdges) {
  Cell c1{vesk_core::cell_type::DOC, CellPayload::text("1")};
  for (bool same_cells : {true, false}) {
    RenameGraph r;
    r.node(1, "a");
    r.node(2, "b");
    r.node(9, "x");
    r.g.edges.push_back(Edge{X, A, ec::CALLS, Confidence::Strong, {c1}});
    // Once A becomes B the two edges share ends and category, so the cells alone decide whether
    // they are duplicates.
    r.g.edges.push_back(Edge{X, B, ec::CALLS, Confidence::Strong, same_cells ? std::vector<Cell>{c1} : std::vector<Cell>{}});
    r.rename({{A, B}});
    EXPECT_EQ(r.g.edges.size(), same_cells ? 1u : 2u);
    for (const auto& e : r.g.edges) EXPECT_EQ(e.to, B);
  }
}

TEST(RenameNodes, TwoPairsOntoOneNewIdAndChains) {
  {
    RenameGraph r;
    r.node(1, "a", std::nullopt, "A");
    r.node(2, "b", std::nullopt, "B");
    // C has no node yet, so the first pair simply takes the id; the second then finds it in use
    // and is the one reported as merged.
    auto merged = r.rename({{A, C}, {B, C}});
    EXPECT_EQ(merged, (std::unordered_set<NodeId>{B}));
    ASSERT_EQ(r.g.nodes.size(), 1u);
    EXPECT_EQ(r.g.nodes[0].id, C);
    EXPECT_EQ(r.g.nodes[0].cells.size(), 2u);
  }
  {
    RenameGraph r;
    r.node(1, "a");
    r.node(2, "b");
    r.node(9, "x");
    r.g.edges.push_back(Edge{X, A, ec::CALLS, Confidence::Strong, {}});
    // B is itself renamed away in the same call, so A can take its id without a merge: the nodes
    // end as B and C.
    auto merged = r.rename({{A, B}, {B, C}});
    EXPECT_TRUE(merged.empty());
    EXPECT_EQ(r.g.nodes[0].id, B);
    EXPECT_EQ(r.g.nodes[1].id, C);
    EXPECT_EQ(r.g.edges[0].to, B);  // replaced once, not followed
  }
  {
    RenameGraph r;
    r.node(1, "a");
    // Copied beforehand to show that a pair naming the same id twice leaves the whole graph
    // untouched and reports no merge.
    RepoGraph before = r.g;
    EXPECT_TRUE(r.rename({{A, A}}).empty());
    EXPECT_EQ(r.g, before);
  }
}

TEST(RenameNodes, ChildrenListsAndSignatures) {
  RenameGraph r;
  r.node(10, "p");
  r.node(1, "a", 10);
  r.node(2, "b", 10);
  r.g.nav.method_sigs[A] = "sa";
  r.g.nav.method_sigs[B] = "sb";
  r.rename({{A, B}});
  // P listed both A and B; rewriting A would list B twice, so the repeat has to be dropped.
  EXPECT_EQ(r.g.nav.children.at(P), (std::vector<NodeId>{B}));
  // The target's signature is kept, as with return types, and the one under the old id is
  // discarded.
  EXPECT_EQ(r.g.nav.method_sigs.at(B), "sb");
  EXPECT_FALSE(r.g.nav.method_sigs.contains(A));
}

}  // namespace
}  // namespace vesk_graph::testing_build
