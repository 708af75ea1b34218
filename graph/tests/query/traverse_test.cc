/*
 * Tests the graph queries that follow edges: direct neighbours, breadth-first search,
 * predecessors, reachability from given sources and shortest path. They share one sample graph of
 * two repositories joined by a cross edge, and the expected orders depend on the order in which
 * its edges are listed. The walking queries also print a line to stderr, so the tests capture that
 * output around the calls and compare its counters. A missing category filter allows all edges,
 * while an empty one allows none.
 */
#include <gtest/gtest.h>

#include "graph_fixture.h"

namespace vesk_graph::types {
namespace {

using namespace fixture;
using vesk_activation::Walk;
namespace kind = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;

// Ends the capture as well as returning its text. GoogleTest allows one stderr capture at a time,
// so each CaptureStderr needs this call before the next one starts.
std::string capture_end() { return ::testing::internal::GetCapturedStderr(); }

// Repo 1: 1 -CALLS-> 2 -CALLS-> 3 -USES-> 4, 5 -IMPORTS-> 2, self-loop 3 -> 3.
// Repo 2: 10 -CALLS-> 11. Cross: 4 -HTTP_CALLS-> 10, 1 -USES-> 3.
MergedGraph traverse_sample() {
  // The edge 4 to 10 is the only link between the repositories, and the cross edge 1 to 3 is a
  // shortcut past 2. Edges built without a category count as CALLS.
  RepoGraph a{.repo = RepoId{1}};
  for (std::uint64_t i : {1, 2, 3, 4, 5}) add_node(a, i, "n" + std::to_string(i), kind::FUNCTION);
  a.edges = {edge(1, 2), edge(2, 3), edge(3, 4, cat::USES), edge(5, 2, cat::IMPORTS), edge(3, 3)};
  RepoGraph b{.repo = RepoId{2}};
  add_node(b, 10, "n10", kind::FUNCTION);
  add_node(b, 11, "n11", kind::FUNCTION);
  b.edges = {edge(10, 11)};
  return MergedGraph({a, b}, {edge(4, 10, cat::HTTP_CALLS), edge(1, 3, cat::USES)});
}

TEST(Neighbours, DirectionFilterAndOrder) {
  const MergedGraph g = traverse_sample();
  using R = NeighbourRow;
  // Rows follow the order of the edge list and are not grouped by direction, so the Forward row
  // for 3 stands between two Backward rows.
  EXPECT_EQ(g.neighbours(nid(2), Reach::Both, std::nullopt),
            (std::vector<R>{{nid(1), cat::CALLS, Reach::Backward},
                            {nid(3), cat::CALLS, Reach::Forward},
                            {nid(5), cat::IMPORTS, Reach::Backward}}));
  EXPECT_EQ(g.neighbours(nid(2), Reach::Forward, std::nullopt), (std::vector<R>{{nid(3), cat::CALLS, Reach::Forward}}));
  // Self-loop: one Forward row, also under Both.
  EXPECT_EQ(g.neighbours(nid(3), Reach::Both, std::vector<EdgeCategoryId>{cat::CALLS}),
            (std::vector<R>{{nid(2), cat::CALLS, Reach::Backward}, {nid(3), cat::CALLS, Reach::Forward}}));
  // When only Backward is asked for, the self-loop appears as a Backward row.
  EXPECT_EQ(g.neighbours(nid(3), Reach::Backward, std::vector<EdgeCategoryId>{cat::CALLS}),
            (std::vector<R>{{nid(2), cat::CALLS, Reach::Backward}, {nid(3), cat::CALLS, Reach::Backward}}));
  // Cross edges come last.
  EXPECT_EQ(g.neighbours(nid(4), Reach::Both, std::nullopt),
            (std::vector<R>{{nid(3), cat::USES, Reach::Backward}, {nid(10), cat::HTTP_CALLS, Reach::Forward}}));
  // An empty list is a filter that admits no category, unlike nullopt, which does not filter.
  EXPECT_TRUE(g.neighbours(nid(2), Reach::Both, std::vector<EdgeCategoryId>{}).empty());
  EXPECT_TRUE(g.neighbours(nid(999), Reach::Both, std::nullopt).empty());
}

TEST(Bfs, ThroughTheGraphAndItsLine) {
  const MergedGraph g = traverse_sample();
  ::testing::internal::CaptureStderr();
  const std::vector<NodeId> seeds{nid(1)};
  auto r = g.bfs(seeds, Walk::Forward, std::nullopt, 10);
  // The seed is not counted in reached, while index_nodes covers all seven nodes of both
  // repositories.
  EXPECT_EQ(capture_end(), "[traverse] op=bfs walk=Forward seeds=1 reached=5 index_nodes=7\n");
  // Discovery order follows adjacency edge order: 1 -> 2 (repository edge) before 1 -> 3 (cross edge).
  std::vector<std::uint64_t> nodes;
  for (const Reached& x : r) nodes.push_back(x.node.value);
  EXPECT_EQ(nodes, (std::vector<std::uint64_t>{2, 3, 4, 10, 11}));
  EXPECT_EQ(r[1].parent, nid(1));  // 3 reached from 1 directly through the cross USES edge
  EXPECT_EQ(r[1].category, cat::USES);
  EXPECT_EQ(r[1].depth, 1u);
  // The chain 1, 3, 4, 10, 11 has four hops.
  EXPECT_EQ(r[4].depth, 4u);

  // Category filter keeps CALLS only; unknown seed reaches nothing; seed count is the list length.
  ::testing::internal::CaptureStderr();
  const std::vector<NodeId> two{nid(1), nid(999), nid(1)};
  // Naming CALLS twice must not report an edge twice, nor may the repeated seed repeat a hit. The
  // walk finds 2 and 3, and the self-loop on 3 adds nothing.
  r = g.bfs(two, Walk::Forward, std::vector<EdgeCategoryId>{cat::CALLS, cat::CALLS}, 10);
  std::string line = capture_end();
  EXPECT_EQ(r.size(), 2u);
  EXPECT_NE(line.find("seeds=3 reached=2"), std::string::npos) << line;

  ::testing::internal::CaptureStderr();
  r = g.bfs(seeds, Walk::Both, std::vector<EdgeCategoryId>{}, 10);
  EXPECT_EQ(capture_end(), "[traverse] op=bfs walk=Both seeds=1 reached=0 index_nodes=7\n");
  EXPECT_TRUE(r.empty());
}

TEST(Predecessors, BackwardDiscoveryOrder) {
  const MergedGraph g = traverse_sample();
  ::testing::internal::CaptureStderr();
  auto p = g.predecessors(nid(4), std::nullopt, 10);
  EXPECT_EQ(capture_end(), "[traverse] op=predecessors walk=Backward seeds=1 reached=4 index_nodes=7\n");
  // Node 3 is found first, then 2 through a repository edge and 1 through the cross edge. Node 5
  // is last, because it is three hops away and reached through 2.
  EXPECT_EQ(p, (std::vector<NodeId>{nid(3), nid(2), nid(1), nid(5)}));

  ::testing::internal::CaptureStderr();
  // Depth 0 allows no hop, so the start's own predecessor is left out too.
  p = g.predecessors(nid(4), std::nullopt, 0);
  EXPECT_EQ(capture_end(), "[traverse] op=predecessors walk=Backward seeds=1 reached=0 index_nodes=7\n");
  EXPECT_TRUE(p.empty());
}

TEST(ReachableBy, SourcesInInputOrder) {
  const MergedGraph g = traverse_sample();
  ::testing::internal::CaptureStderr();
  const std::vector<NodeId> sources{nid(5), nid(11), nid(1), nid(4)};
  auto hits = g.reachable_by(nid(10), sources, std::nullopt, 10);
  // Here reached counts the matching sources and not the nodes walked: going back from 10 meets 4,
  // 3, 2, 1 and 5, but only three of them were asked about. Node 11 lies after 10, so it drops
  // out.
  EXPECT_EQ(capture_end(), "[traverse] op=reachable_by walk=Backward seeds=1 reached=3 index_nodes=7\n");
  EXPECT_EQ(hits, (std::vector<NodeId>{nid(5), nid(1), nid(4)}));

  ::testing::internal::CaptureStderr();
  hits = g.reachable_by(nid(10), {}, std::nullopt, 10);
  // With no sources there is nothing to look for, and the line reports index_nodes=0 instead of 7.
  EXPECT_EQ(capture_end(), "[traverse] op=reachable_by walk=Backward seeds=1 reached=0 index_nodes=0\n");
  EXPECT_TRUE(hits.empty());

  // Depth bound: 1 is three hops from 10 (1 -> 3 -> 4 -> 10).
  ::testing::internal::CaptureStderr();
  const std::vector<NodeId> one{nid(1)};
  // The depth bound is inclusive: two hops back from 10 stop at 3, and a third reaches 1.
  EXPECT_TRUE(g.reachable_by(nid(10), one, std::nullopt, 2).empty());
  EXPECT_EQ(g.reachable_by(nid(10), one, std::nullopt, 3), one);
  capture_end();
}

TEST(ShortestPath, SelfUnknownAndFewestHops) {
  const MergedGraph g = traverse_sample();
  ::testing::internal::CaptureStderr();
  // A path from a node to itself is a single step without a category, even for an id that the
  // graph does not contain.
  auto p = g.shortest_path(nid(424242), nid(424242), Walk::Both, std::nullopt, 5);
  EXPECT_EQ(capture_end(), "[traverse] op=shortest_path walk=Both seeds=1 reached=0 index_nodes=0\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<PathStep>{{nid(424242), std::nullopt}}));

  ::testing::internal::CaptureStderr();
  p = g.shortest_path(nid(1), nid(11), Walk::Forward, std::nullopt, 10);
  EXPECT_EQ(capture_end(), "[traverse] op=shortest_path walk=Forward seeds=1 reached=5 index_nodes=7\n");
  // The assertion must come before the dereference, since a search without a path returns nullopt.
  ASSERT_TRUE(p);
  // 1 -USES-> 3 (cross, one hop) beats 1 -> 2 -> 3.
  EXPECT_EQ(*p, (std::vector<PathStep>{{nid(1), std::nullopt},
                                       {nid(3), cat::USES},
                                       {nid(4), cat::USES},
                                       {nid(10), cat::HTTP_CALLS},
                                       {nid(11), cat::CALLS}}));

  ::testing::internal::CaptureStderr();
  // Node 11 is four hops away, one more than the bound allows.
  EXPECT_EQ(g.shortest_path(nid(1), nid(11), Walk::Forward, std::nullopt, 3), std::nullopt);  // beyond depth
  EXPECT_EQ(g.shortest_path(nid(11), nid(1), Walk::Forward, std::nullopt, 10), std::nullopt);  // wrong way
  p = g.shortest_path(nid(11), nid(5), Walk::Both, std::nullopt, 10);
  capture_end();
  ASSERT_TRUE(p);
  // Each step carries the category of the edge that led into it, so the first step has none.
  EXPECT_EQ(p->front(), (PathStep{nid(11), std::nullopt}));
  // Node 5 touches only 2, and its IMPORTS edge is followed here against its direction, which
  // Walk::Both permits.
  EXPECT_EQ(p->back(), (PathStep{nid(5), cat::IMPORTS}));
  // The shortest route is 11, 10, 4, 3, 2, 5: five hops and therefore six steps.
  EXPECT_EQ(p->size(), 6u);  // 11, 10, 4, 3, 2 or 1..., 5

  // One hop.
  ::testing::internal::CaptureStderr();
  // A limit of 1 is just enough for a direct edge.
  p = g.shortest_path(nid(1), nid(2), Walk::Forward, std::nullopt, 1);
  capture_end();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<PathStep>{{nid(1), std::nullopt}, {nid(2), cat::CALLS}}));
}

}  // namespace
}  // namespace vesk_graph::types
