/*
 * Builds small repository graphs by hand, joins them with cross edges and undo entries into one
 * MergedGraph, and checks the answers it gives across all of them. Name lookups yield candidate
 * ids, and pick_primary settles on one of them by kind, then edge count, then id; resolve_name and
 * node_id_by_qname end in the same choice. The edge walk, the id list and subset keep repository
 * order, with cross edges last. Two operations change the graph in place: sorting the cross edges,
 * and undoing confidences, which uses up its entries.
 */
#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "vesk/code_domain/file_parse.h"

namespace vesk_graph::types {
namespace {

using namespace fixture;
namespace kind = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;

TEST(GraphError, Message) {
  EXPECT_EQ(GraphError::module_qname_collision("src::app").message(), "module qname collision: src::app");
}

TEST(NameLookup, AcrossRepositoriesAscendingCaseSensitive) {
  RepoGraph a{.repo = RepoId{1}};
  RepoGraph b{.repo = RepoId{2}};
  add_node(a, 50, "run", kind::FUNCTION);
  add_node(a, 7, "Run", kind::FUNCTION);
  add_node(b, 20, "run", kind::METHOD);
  // Read as a signed number this id is -16 and would come before 20.
  add_node(b, 0xFFFFFFFFFFFFFFF0ull, "run", kind::FUNCTION);  // unsigned order, not signed
  MergedGraph g({a, b}, {});
  EXPECT_EQ(g.names_exact("run"), (std::vector<NodeId>{nid(20), nid(50), nid(0xFFFFFFFFFFFFFFF0ull)}));
  // The match is on the whole text: case is not folded and the trailing space below is not
  // trimmed.
  EXPECT_EQ(g.names_exact("RUN"), std::vector<NodeId>{});
  EXPECT_EQ(g.names_exact("run "), std::vector<NodeId>{});
  EXPECT_EQ(g.qnames_exact("q::Run"), std::vector<NodeId>{nid(7)});
  // The same id in two repositories is listed twice, side by side.
  RepoGraph c{.repo = RepoId{3}};
  add_node(c, 50, "run", kind::FUNCTION);
  // The repository is added after lookups have already run, so an answer remembered from the
  // earlier call would miss the second 50.
  g.repos.push_back(c);
  EXPECT_EQ(g.names_exact("run"), (std::vector<NodeId>{nid(20), nid(50), nid(50), nid(0xFFFFFFFFFFFFFFF0ull)}));
}

TEST(PickPrimary, KindThenDegreeThenSmallerId) {
  RepoGraph r{.repo = RepoId{1}};
  add_node(r, 1, "x", kind::MODULE);
  add_node(r, 2, "x", kind::FUNCTION);
  add_node(r, 3, "x", kind::FUNCTION);
  add_node(r, 4, "x", kind::FUNCTION);
  r.nodes.push_back(Node{nid(5)});  // no recorded kind
  r.nodes.push_back(Node{nid(6)});  // no recorded kind
  // Node 1 gets ten edges, far more than any other candidate, so it loses to a function only if
  // kind is weighed before degree. The targets 100 to 109 have no node of their own, yet the edges
  // still count for node 1.
  for (int i = 0; i < 10; ++i) r.edges.push_back(edge(1, 100 + i));
  r.edges.push_back(edge(2, 100));
  r.edges.push_back(edge(3, 100));
  r.edges.push_back(edge(4, 100));
  // Node 4 reaches degree 2 only through this edge. Without it, it would tie with node 2 at one
  // edge each and lose on the larger id.
  r.edges.push_back(edge(4, 4));  // self-loop counts once
  r.edges.push_back(edge(6, 200));
  // Cross edges must count towards degree: node 5 has no others, so without them node 6 would win
  // by 1 to 0.
  MergedGraph g({r}, {edge(200, 5), edge(200, 5)});

  EXPECT_EQ(g.pick_primary({}), std::nullopt);
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(999)}), nid(999));  // one candidate: no lookup
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(1), nid(2)}), nid(2));  // function beats busy module
  // The larger id is passed first, so taking the first of two equals would give 3.
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(3), nid(2)}), nid(2));  // equal degree: smaller id
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(2), nid(4)}), nid(4));  // higher degree (self-loop = 1)
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(6), nid(5)}), nid(5));  // no kinds: more edges (cross)
  // Node 1 has ten edges against two for node 5, which outweighs its place in the candidate list.
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(5), nid(1)}), nid(1));  // neither primary: degree decides
}

TEST(PickPrimary, FirstRepositoryWithKindDecides) {
  RepoGraph a{.repo = RepoId{1}};
  RepoGraph b{.repo = RepoId{2}};
  add_node(a, 1, "x", kind::PACKAGE);
  add_node(b, 1, "x", kind::CLASS);
  add_node(b, 2, "x", kind::CLASS);
  // This edge and the smaller id would both favour node 1 if its CLASS kind from the second
  // repository were used.
  a.edges.push_back(edge(1, 9));
  MergedGraph g({a, b}, {});
  // Node 1 is PACKAGE per the first repository: not primary, despite more edges.
  EXPECT_EQ(g.pick_primary(std::vector<NodeId>{nid(1), nid(2)}), nid(2));
  EXPECT_EQ(g.resolve_name("x"), nid(2));
  EXPECT_EQ(g.node_id_by_qname("q::x"), nid(2));
  EXPECT_EQ(g.resolve_name("nope"), std::nullopt);
}

TEST(AllEdges, RepositoryOrderThenCross) {
  RepoGraph a{.repo = RepoId{1}};
  // An empty repository between two filled ones: the walk has to step over it and not take it for
  // the end.
  RepoGraph empty{.repo = RepoId{2}};
  RepoGraph b{.repo = RepoId{3}};
  a.edges = {edge(1, 2), edge(3, 4)};
  b.edges = {edge(5, 6), edge(7, 8)};
  MergedGraph g({a, empty, b}, {edge(9, 10)});
  std::vector<std::uint64_t> froms;
  for (const Edge& e : g.all_edges()) froms.push_back(e.from.value);
  EXPECT_EQ(froms, (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));

  // The graph-source cursor yields the same references, then null.
  auto cursor = g.edges();
  std::vector<const Edge*> seen;
  while (const Edge* e = cursor->next()) seen.push_back(e);
  ASSERT_EQ(seen.size(), 5u);
  // Addresses are compared, not values, so the cursor must hand out the graph's own edges and no
  // copies. Such pointers last only while the edge vectors are not reallocated.
  EXPECT_EQ(seen[0], &g.repos[0].edges[0]);
  EXPECT_EQ(seen[4], &g.cross_edges[0]);
  // A finished cursor stays finished: a further call gives null again.
  EXPECT_EQ(cursor->next(), nullptr);

  MergedGraph none;
  EXPECT_EQ(none.all_edges().begin(), none.all_edges().end());
  EXPECT_EQ(none.edges()->next(), nullptr);
  // With nothing but empty repositories in front, begin itself must already move on to the cross
  // edge.
  MergedGraph only_cross({RepoGraph{}, RepoGraph{}}, {edge(1, 1)});
  EXPECT_EQ(std::distance(only_cross.all_edges().begin(), only_cross.all_edges().end()), 1);
}

TEST(NodeIds, RepositoryOrderNoDedup) {
  RepoGraph a{.repo = RepoId{1}};
  RepoGraph b{.repo = RepoId{2}};
  add_node(a, 3, "c", kind::FUNCTION);
  add_node(a, 1, "a", kind::FUNCTION);
  add_node(b, 3, "c", kind::FUNCTION);
  // Ids 42 and 43 occur only as edge ends, so they are not listed; the ids come in stored order, 3
  // before 1, not sorted.
  MergedGraph g({a, b}, {edge(42, 43)});
  EXPECT_EQ(g.node_ids(), (std::vector<NodeId>{nid(3), nid(1), nid(3)}));
}

TEST(SortCrossEdges, CanonicalOrder) {
  // The source id ranks before the target id, so 1 to 2 precedes 2 to 1 although its target is
  // larger. The two edges from 1 to 2 differ only in category, which puts CALLS first.
  MergedGraph g({}, {edge(2, 1), edge(1, 2, cat::USES), edge(1, 2, cat::CALLS)});
  g.sort_cross_edges();
  EXPECT_EQ(g.cross_edges, (std::vector<Edge>{edge(1, 2, cat::CALLS), edge(1, 2, cat::USES), edge(2, 1)}));
}

// Capture starts on construction and ends in take(). GoogleTest allows one stderr capture at a
// time and there is no destructor to end it, so take() must be called before the next instance is
// made.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

TEST(UndoPassMutations, LaterEntryWinsAndLinePrinted) {
  RepoGraph a{.repo = RepoId{1}};
  RepoGraph b{.repo = RepoId{2}};
  add_node(a, 1, "n", kind::FUNCTION);
  add_node(a, 2, "m", kind::FUNCTION);
  add_node(b, 2, "m", kind::FUNCTION);
  a.nodes[0].confidence = Confidence::Medium;
  a.nodes[1].confidence = Confidence::Weak;
  b.nodes[0].confidence = Confidence::Weak;
  MergedGraph g({a, b}, {},
                {{nid(1), Confidence::Weak}, {nid(1), Confidence::Strong}, {nid(2), Confidence::Medium},
                 {nid(77), Confidence::Weak}});
  StderrCapture cap;
  g.undo_pass_mutations();
  // Entries count distinct ids: 1, 2 and 77, with the two for node 1 taken as one. Restored counts
  // nodes written: node 1 once and node 2 in both repositories, while 77 matches nothing.
  EXPECT_EQ(cap.take(), "[passes] pass undo: entries=3 restored=3\n");
  EXPECT_TRUE(g.pass_undo.empty());
  EXPECT_EQ(g.repos[0].nodes[0].confidence, Confidence::Strong);
  EXPECT_EQ(g.repos[0].nodes[1].confidence, Confidence::Medium);
  EXPECT_EQ(g.repos[1].nodes[0].confidence, Confidence::Medium);  // restored in each repository

  // The first undo emptied the list, so a second one has nothing to restore and prints no line.
  StderrCapture quiet;
  g.undo_pass_mutations();
  EXPECT_EQ(quiet.take(), "");
}

TEST(UndoPassMutations, SingleNodeTwoEntries) {
  RepoGraph a{.repo = RepoId{1}};
  add_node(a, 9, "n", kind::FUNCTION);
  // Medium is neither of the recorded values, so ending at Strong shows that the later entry was
  // applied.
  a.nodes[0].confidence = Confidence::Medium;
  MergedGraph g({a}, {}, {{nid(9), Confidence::Weak}, {nid(9), Confidence::Strong}});
  StderrCapture cap;
  g.undo_pass_mutations();
  EXPECT_EQ(cap.take(), "[passes] pass undo: entries=1 restored=1\n");
  EXPECT_EQ(g.repos[0].nodes[0].confidence, Confidence::Strong);
}

TEST(Subset, KeepsOnlyChosenNodesAndNavigation) {
  RepoGraph a{.repo = RepoId{1}};
  add_node(a, 1, "mod", kind::MODULE);
  add_node(a, 2, "f", kind::FUNCTION, 1);
  add_node(a, 3, "g", kind::FUNCTION, 1);
  add_node(a, 4, "h", kind::FUNCTION, 3);
  a.edges = {edge(2, 3), edge(3, 4), edge(2, 2), edge(1, 2, cat::CONTAINS)};
  a.nav.record_field_type(nid(2), "x", "int");
  a.nav.record_fact(nid(2), vesk_code_domain::nav_fact::AbstractMethod{});
  a.nav.record_return_type(nid(2), "int");
  a.symbols.modules_by_qname["q::mod"] = nid(1);
  a.calls.push_back(vesk_code_domain::CallSite{nid(2), vesk_code_domain::call_qualifier::Bare{"g"}, 3});
  a.unresolved.push_back(vesk_code_domain::UnresolvedRef{nid(2), nid(1), {}, cat::USES, 1});
  a.properties.insert(nid(2));
  RepoGraph b{.repo = RepoId{2}};
  add_node(b, 10, "z", kind::CLASS);
  MergedGraph g({a, b}, {edge(2, 10), edge(2, 3, cat::HTTP_CALLS)}, {{nid(2), Confidence::Weak}});
  // A full copy to compare with at the end, since subset must leave its source as it was.
  const MergedGraph before = g;

  // One node: nav kept, parent dropped (parent not in set), only its self-loop survives.
  MergedGraph one = g.subset(std::vector<NodeId>{nid(2)});
  ASSERT_EQ(one.repos.size(), 2u);
  const RepoGraph& r = one.repos[0];
  EXPECT_EQ(r.repo, RepoId{1});
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].id, nid(2));
  EXPECT_EQ(r.edges, std::vector<Edge>{edge(2, 2)});
  EXPECT_EQ(r.nav.names.at(nid(2)), "f");
  EXPECT_EQ(r.nav.qnames.at(nid(2)), "q::f");
  EXPECT_EQ(r.nav.kinds.at(nid(2)), kind::FUNCTION);
  EXPECT_TRUE(r.nav.parents.empty());
  EXPECT_TRUE(r.nav.children.empty());
  // Node 2 had a field type, a fact and a return type. Only names, qualified names, kinds and the
  // parent and child links are carried over, even for a chosen node.
  EXPECT_TRUE(r.nav.field_types.empty() && r.nav.facts.empty() && r.nav.return_types.empty());
  EXPECT_EQ(r.symbols, SymbolTable{});
  EXPECT_TRUE(r.calls.empty() && r.unresolved.empty() && r.properties.empty());
  EXPECT_TRUE(one.repos[1].nodes.empty());
  EXPECT_EQ(one.repos[1].repo, RepoId{2});
  // Both cross edges start at node 2, but their other ends, 10 and 3, were not chosen; an edge
  // needs both ends in the set.
  EXPECT_TRUE(one.cross_edges.empty());
  // Node 2 had an undo entry, and it is dropped although the node is kept, so undoing on the
  // subset restores nothing.
  EXPECT_TRUE(one.pass_undo.empty());

  // Several nodes: child lists reduced, empty ones dropped, cross edges filtered in order.
  MergedGraph some = g.subset(std::vector<NodeId>{nid(1), nid(2), nid(4), nid(10)});
  const RepoGraph& s = some.repos[0];
  // Node 1 had children 2 and 3; only 2 was chosen.
  EXPECT_EQ(s.nav.children.at(nid(1)), std::vector<NodeId>{nid(2)});
  EXPECT_FALSE(s.nav.children.contains(nid(3)));
  EXPECT_EQ(s.nav.parents.at(nid(2)), nid(1));
  EXPECT_FALSE(s.nav.parents.contains(nid(4)));  // parent 3 not kept
  EXPECT_EQ(s.edges, (std::vector<Edge>{edge(2, 2), edge(1, 2, cat::CONTAINS)}));
  // One chosen set serves all repositories, so the edge from 2 to 10 survives though its ends lie
  // in different ones. The edge from 2 to 3 goes because 3 is missing.
  EXPECT_EQ(some.cross_edges, std::vector<Edge>{edge(2, 10)});

  // Nothing named: empty repository graphs; source untouched.
  MergedGraph none = g.subset(std::vector<NodeId>{nid(12345)});
  // Repositories left without nodes keep their slot, so positions in repos still match the source.
  EXPECT_EQ(none.repos.size(), 2u);
  EXPECT_TRUE(none.repos[0].nodes.empty() && none.repos[0].nav.names.empty());
  EXPECT_EQ(g, before);
}

}  // namespace
}  // namespace vesk_graph::types
