/*
 * Rekeying a node inside one FileParse must carry along what points at it: node list, edges,
 * calls, unresolved references, properties and the nav maps. Each test starts from sample(),
 * renames OLD to NEW through rekey_node and looks at the parts afterwards. The cases are a free
 * target id, a target id that already has a node, and calls that must leave the parse unchanged,
 * followed by rewrite_node_id on the nav alone.
 */
#include "passes/rekey.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::rekey {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::CodeNav;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;

// sample() gives neither NEW nor OTHER a node, so NEW is a free id until a test adds it.
const NodeId MOD{1}, OLD{2}, NEW{3}, SIB_A{4}, SIB_B{5}, CHILD{6}, OTHER{7};

Node node(NodeId id, std::string tag) {
  return Node{id, vesk_core::RepoId{1}, vesk_core::Confidence::Strong,
              {Cell{vesk_core::cell_type::CODE, CellPayload::text(std::move(tag))}}};
}

// MOD > (SIB_A, OLD, SIB_B); OLD > CHILD; an edge into and out of OLD, a call
// site and a reference from it.
FileParse sample() {
  FileParse p;
  // OLD sits at index 2, between its siblings, so a rekey that removed and appended it would show
  // up at nodes[2].
  p.nodes = {node(MOD, "mod"), node(SIB_A, "a"), node(OLD, "old"), node(SIB_B, "b"), node(CHILD, "child")};
  p.nav.record(MOD, "m", "m", nk::MODULE);
  p.nav.record(SIB_A, "a", "m::a", nk::FUNCTION, MOD);
  p.nav.record(OLD, "r", "GET /x", nk::ROUTE, MOD);
  p.nav.record(SIB_B, "b", "m::b", nk::FUNCTION, MOD);
  p.nav.record(CHILD, "c", "GET /x::c", nk::FUNCTION, OLD);
  p.nav.record_fact(OLD, vesk_code_domain::nav_fact::StaticFn{"keep"});
  // The second edge starts and ends at OLD, so both of its ends have to change.
  p.edges = {Edge{SIB_A, OLD, ec::CALLS, vesk_core::Confidence::Strong, {}},
             Edge{OLD, OLD, ec::USES, vesk_core::Confidence::Strong, {}}};
  p.calls.push_back({OLD, vesk_code_domain::call_qualifier::Bare{"f"}, 1});
  p.unresolved.push_back({OLD, OLD, vesk_code_domain::call_qualifier::Bare{"T"}, ec::USES, 2});
  p.properties.insert(OLD);
  return p;
}

TEST(Rekey, MovesEveryReferenceInsideTheParse) {
  FileParse p = sample();
  rekey_node(p, OLD, NEW, "GET /x @apps/web");
  EXPECT_EQ(p.nodes[2].id, NEW);
  EXPECT_EQ(p.edges[0].to, NEW);
  EXPECT_EQ(p.edges[1].from, NEW);
  EXPECT_EQ(p.edges[1].to, NEW);
  EXPECT_EQ(p.calls[0].from, NEW);
  EXPECT_EQ(p.unresolved[0].from, NEW);
  EXPECT_EQ(p.unresolved[0].from_module, NEW);
  EXPECT_TRUE(p.properties.contains(NEW));
  EXPECT_FALSE(p.properties.contains(OLD));
  EXPECT_EQ(p.nav.qnames.at(NEW), "GET /x @apps/web");
  EXPECT_EQ(p.nav.names.at(NEW), "r");
  EXPECT_EQ(p.nav.kinds.at(NEW), nk::ROUTE);
  EXPECT_FALSE(p.nav.qnames.contains(OLD));
  EXPECT_EQ(p.nav.children.at(MOD), (std::vector<NodeId>{SIB_A, NEW, SIB_B}));  // keeps its place
  EXPECT_EQ(p.nav.parents.at(NEW), MOD);
  EXPECT_EQ(p.nav.parents.at(CHILD), NEW);
  EXPECT_EQ(p.nav.children.at(NEW), (std::vector<NodeId>{CHILD}));
  EXPECT_FALSE(p.nav.children.contains(OLD));
  EXPECT_TRUE(p.nav.facts.contains(OLD));  // facts stay under the old id
  EXPECT_FALSE(p.nav.facts.contains(NEW));
}

TEST(Rekey, MergesIntoAnExistingNodeAndKeepsItsNameAndKind) {
  FileParse p = sample();
  // With NEW added there are six nodes; the merge leaves five, with OLD's cells appended after
  // NEW's own.
  p.nodes.push_back(node(NEW, "new"));
  p.nav.record(NEW, "n", "old name", nk::ENDPOINT);
  p.edges.push_back(Edge{SIB_A, NEW, ec::CALLS, vesk_core::Confidence::Strong, {}});
  rekey_node(p, OLD, NEW, "merged");
  ASSERT_EQ(p.nodes.size(), 5u);
  EXPECT_EQ(p.nodes.back().id, NEW);
  ASSERT_EQ(p.nodes.back().cells.size(), 2u);
  EXPECT_EQ(p.nodes.back().cells[0].payload.data, "new");
  EXPECT_EQ(p.nodes.back().cells[1].payload.data, "old");
  EXPECT_EQ(p.nav.names.at(NEW), "n");
  EXPECT_EQ(p.nav.kinds.at(NEW), nk::ENDPOINT);
  // The qname comes from the argument even in a merge, unlike the name and kind, which stay those
  // of NEW.
  EXPECT_EQ(p.nav.qnames.at(NEW), "merged");
  // Both edges into the node stay; nothing is de-duplicated.
  EXPECT_EQ(std::count_if(p.edges.begin(), p.edges.end(), [](const Edge& e) { return e.to == NEW && e.from == SIB_A; }),
            2);
}

TEST(Rekey, NoOpCases) {
  const FileParse original = sample();
  FileParse p = original;
  // With equal ids the call returns the parse as it was, and even the new qname "renamed" is not
  // applied.
  rekey_node(p, OLD, OLD, "renamed");
  EXPECT_EQ(p, original);
  p.edges.push_back(Edge{OTHER, MOD, ec::CALLS, vesk_core::Confidence::Strong, {}});
  const FileParse with_edge = p;
  rekey_node(p, OTHER, NEW, "x");  // no node has OTHER
  EXPECT_EQ(p, with_edge);

  CodeNav nav = original.nav;
  // Used on the nav alone, the rewrite moves the links but drops OLD's name and kind without
  // giving them to NEW, so a caller that needs them must record them again.
  rewrite_node_id(nav, OLD, NEW);
  EXPECT_FALSE(nav.names.contains(OLD));
  EXPECT_FALSE(nav.names.contains(NEW));
  EXPECT_FALSE(nav.kinds.contains(NEW));
  EXPECT_EQ(nav.parents.at(NEW), MOD);
}

}  // namespace
}  // namespace vesk_engine::rekey
