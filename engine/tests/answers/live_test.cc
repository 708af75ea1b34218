/*
 * Checks which nodes count as live, meaning reachable from an entry point such as a route, a test,
 * a main function or a declared entry. RepoBuilder writes a graph, one() wraps it as a
 * MergedGraph, and run() returns the live set along with the summary line logged for it. The last
 * two tests look at the parts separately: LiveSource, which feeds edges to the walk, and
 * LiveFilter, which keeps live nodes and counts the rest.
 */
#include "vesk/engine/answers/live.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::answers {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;
using vesk_graph::types::RepoGraph;

// A small repository graph written node by node.
struct RepoBuilder {
  RepoGraph g;
  explicit RepoBuilder(std::uint64_t repo) { g.repo = vesk_core::RepoId{repo}; }

  // A parent is recorded only in the nav table and adds no edge, so tests can tell owner links
  // apart from DEFINES edges. Without a kind the node has no kind entry at all.
  NodeId add(std::uint64_t id, std::optional<NodeKindId> kind, std::string name,
             std::optional<std::uint64_t> parent = std::nullopt, std::vector<Cell> cells = {}) {
    vesk_core::Node n;
    n.id = NodeId{id};
    n.repo = g.repo;
    n.cells = std::move(cells);
    g.nodes.push_back(std::move(n));
    g.nav.names[NodeId{id}] = name;
    g.nav.qnames[NodeId{id}] = "q::" + name;
    if (kind) g.nav.kinds[NodeId{id}] = *kind;
    if (parent) g.nav.parents[NodeId{id}] = NodeId{*parent};
    return NodeId{id};
  }
  void edge(std::uint64_t from, std::uint64_t to, EdgeCategoryId category) {
    g.edges.push_back(vesk_test::edge(from, to, category));
  }
};

struct LiveRun {
  LiveSet live;
  std::string line;
};

// The set and the log line come from the same call, so the counts in the line can be checked
// against the set.
LiveRun run(const MergedGraph& graph) {
  testing::internal::CaptureStderr();
  LiveRun r;
  r.live = entrypoint_reachable(graph);
  r.line = testing::internal::GetCapturedStderr();
  return r;
}

// Takes the builder by value and moves its graph out, so callers hand it over with std::move.
MergedGraph one(RepoBuilder b) { return MergedGraph({std::move(b.g)}, {}); }

TEST(Live, NoEntryPointGivesEmptySet) {
  RepoBuilder b(1);
  b.add(1, nk::FUNCTION, "helper");
  b.add(2, nk::FUNCTION, "Main");  // capital M: no name rule
  b.add(3, nk::CLASS, "main");     // the name rule is for functions and methods only
  b.add(4, std::nullopt, "test_x");
  // A carried edge alone makes nothing live: neither end is an entry point, so no walk starts.
  b.edge(1, 2, ec::CALLS);
  const LiveRun r = run(one(std::move(b)));
  EXPECT_TRUE(r.live.empty());
  EXPECT_EQ(r.line,
            "[live] profile=code entrypoints=0 (kind=0 role=0 declared=0) owners=0 implementers=0 reached=0/4\n");
}

TEST(Live, EntryClassesAndCarriedWalk) {
  RepoBuilder b(1);
  b.add(1, nk::ROUTE, "GET /orders");
  b.add(2, nk::FUNCTION, "testParse");
  b.add(3, nk::FUNCTION, "main");
  // The name matches no entry rule, so this node counts only through its role, just as the next
  // one counts only through its ENTRYPOINT cell.
  b.add(4, nk::FUNCTION, "Widget", std::nullopt, {Cell{ct::ROLE, CellPayload::json(R"({"roles":["COMPONENT"]})")}});
  b.add(5, nk::FUNCTION, "declared", std::nullopt, {Cell{ct::ENTRYPOINT, CellPayload::text("cli")}});
  b.add(6, nk::FUNCTION, "handler");
  b.add(7, nk::FUNCTION, "imported");
  b.add(8, nk::FUNCTION, "contained");
  b.add(9, nk::FUNCTION, "deep");
  b.add(10, nk::FUNCTION, "unreached");
  b.edge(1, 6, ec::HANDLED_BY);
  b.edge(6, 9, ec::CALLS);
  b.edge(6, 7, ec::IMPORTS);   // not carried
  b.edge(6, 8, ec::CONTAINS);  // not carried
  b.edge(10, 6, ec::CALLS);    // walks run forward only
  const LiveRun r = run(one(std::move(b)));
  // Five entries start the walk: the route, testParse and main count under kind, Widget under role
  // and node 5 under declared. Node 6 is reached through HANDLED_BY and node 9 from it through
  // CALLS, which makes 7 of 10.
  EXPECT_EQ(r.live, (LiveSet{NodeId{1}, NodeId{2}, NodeId{3}, NodeId{4}, NodeId{5}, NodeId{6}, NodeId{9}}));
  EXPECT_EQ(r.line,
            "[live] profile=code entrypoints=5 (kind=3 role=1 declared=1) owners=0 implementers=0 reached=7/10\n");
}

TEST(Live, OwnerLinksReachTheClassButNotItsOtherMethods) {
  RepoBuilder b(1);
  b.add(1, nk::ROUTE, "GET /x");
  b.add(2, nk::CLASS, "Service");
  // The parent link leads from run to Service once run is reached. No link leads back down from
  // the class, so "other" stays out.
  b.add(3, nk::METHOD, "run", 2);
  b.add(4, nk::METHOD, "other", 2);
  b.add(5, nk::MODULE, "mod");
  b.add(6, nk::METHOD, "free", 5);  // parent of another kind: no owner link
  b.edge(1, 3, ec::CALLS);
  b.edge(2, 4, ec::DEFINES);  // the graph's DEFINES edges are not followed
  b.edge(1, 6, ec::CALLS);
  const LiveRun r = run(one(std::move(b)));
  // Node 6 is live because the route calls it, but its MODULE parent is not added.
  EXPECT_EQ(r.live, (LiveSet{NodeId{1}, NodeId{3}, NodeId{2}, NodeId{6}}));
  EXPECT_NE(r.line.find(" owners=1 implementers=0 reached=4/6"), std::string::npos) << r.line;
}

TEST(Live, InterfaceReachesItsImplementersOnly) {
  // The path runs from the route to Repo's save, up to its owner Repo, and from there to both
  // classes. The IMPLEMENTS edges point from class to interface, so this last step goes against
  // their direction.
  RepoBuilder b(1);
  b.add(1, nk::ROUTE, "GET /orders");
  b.add(2, nk::INTERFACE, "Repo");
  b.add(3, nk::METHOD, "save", 2);
  b.add(4, nk::CLASS, "PgRepo");
  b.add(5, nk::CLASS, "MemRepo");
  b.add(6, nk::METHOD, "save", 4);
  b.edge(1, 3, ec::CALLS);
  b.edge(4, 2, ec::IMPLEMENTS);
  b.edge(5, 2, ec::IMPLEMENTS);
  const LiveRun r = run(one(std::move(b)));
  EXPECT_EQ(r.live, (LiveSet{NodeId{1}, NodeId{3}, NodeId{2}, NodeId{4}, NodeId{5}}));
  EXPECT_FALSE(r.live.contains(NodeId{6}));  // an implementer's method needs its own path
  EXPECT_NE(r.line.find(" owners=1 implementers=2 reached=5/6"), std::string::npos) << r.line;
}

TEST(Live, CrossEdgesAndNodesInTwoRepositories) {
  RepoBuilder a(1);
  a.add(1, nk::FUNCTION, "client");
  a.add(2, nk::ROUTE, "GET /shared");
  RepoBuilder b(2);
  b.add(2, nk::ROUTE, "GET /shared");  // the same id again counts once
  b.add(3, nk::FUNCTION, "impl");
  MergedGraph g({std::move(a.g), std::move(b.g)}, {});
  // HTTP_CALLS is carried like a call, and it is followed even though it joins two repositories.
  g.cross_edges.push_back(vesk_test::edge(2, 3, ec::HTTP_CALLS));
  const LiveRun r = run(g);
  EXPECT_EQ(r.live, (LiveSet{NodeId{2}, NodeId{3}}));
  EXPECT_NE(r.line.find("entrypoints=1 (kind=1 role=0 declared=0)"), std::string::npos) << r.line;
  // The total counts node entries per repository, so the shared id is in it twice: 2 + 2 = 4 for
  // three distinct ids.
  EXPECT_NE(r.line.find("reached=2/4"), std::string::npos) << r.line;
}

TEST(Live, SourceYieldsLinksThenCarriedEdges) {
  RepoBuilder b(1);
  b.add(1, nk::FUNCTION, "a");
  b.add(2, nk::FUNCTION, "b");
  b.edge(1, 2, ec::IMPORTS);
  b.edge(1, 2, ec::CALLS);
  const MergedGraph g = one(std::move(b));
  const Edge link = vesk_test::edge(2, 1, ec::DEFINES);  // extra links pass whatever their category
  // Only CALLS is allowed here, so the IMPORTS edge must be skipped.
  LiveSource source(g, {link}, vesk_activation::CategorySet::of({ec::CALLS}));
  EXPECT_EQ(source.node_ids(), (std::vector<NodeId>{NodeId{1}, NodeId{2}}));
  auto cursor = source.edges();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
  while (const Edge* e = cursor->next()) seen.emplace_back(e->from.value, e->category.value);
  // The extra link comes first although its category is not in the set, followed by the one graph
  // edge that passes.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{2, ec::DEFINES.value},
                                                                      {1, ec::CALLS.value}}));
}

TEST(LiveFilter, KeepsLiveAndCountsRejections) {
  auto live = std::make_shared<const LiveSet>(LiveSet{NodeId{1}});
  LiveFilter f(live);
  // An empty graph is enough, as the verdict depends on the id being in the set.
  const MergedGraph g;
  EXPECT_EQ(f.name(), "live");
  EXPECT_TRUE(f.keep(g, NodeId{1}, 0.5));
  EXPECT_FALSE(f.keep(g, NodeId{2}, 0.5));
  // A high score does not rescue a node that is not live. Both refusals add to the count checked
  // below.
  EXPECT_FALSE(f.keep(g, NodeId{3}, 9.0));
  EXPECT_EQ(f.rejected(), 2u);
}

}  // namespace
}  // namespace vesk_engine::answers
