/*
 * Builds small graphs by hand, merges them, and checks which file each node is assigned to and how
 * those files group into services and links. Control mostly passes through run, which wraps
 * service_map in a stderr capture so that the map and the log line of one call can be compared.
 * The path under test goes from node cells to a file per node, from files to a service under the
 * chosen keying, and from edges between services to links. Counts are therefore asserted twice,
 * once on the returned map and once in the log text.
 */
#include "vesk/engine/services/service_map.h"

#include <gtest/gtest.h>

#include <string>

#include "answers/fixture.h"
#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

// Inside the fixture's namespace, so its names win over those of other tests
// compiled in the same unit.
namespace answers_fixture::service_map_test {

using namespace vesk_engine::services;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::Confidence;
using vesk_core::RepoId;
using vesk_test::edge;

struct MapRun {
  ServiceMap map;
  std::string err;
};

// Googletest allows one stderr capture at a time, so this must not be called while a test has its
// own capture open.
MapRun run(const MergedGraph& g, const LabelMap& labels = {}) {
  testing::internal::CaptureStderr();
  // The map has to be finished before the capture is read, or the log line would be missing from
  // err.
  ServiceMap map = service_map(g, labels);
  return {std::move(map), testing::internal::GetCapturedStderr()};
}

// An empty graph still produces a full answer: the keying is top_level_dir, the lists are empty
// and the log line is written with zeros.
TEST(ServiceMap, EmptyGraph) {
  const MapRun r = run(MergedGraph{});
  EXPECT_EQ(r.map.to_json(),
            R"({"keying":"top_level_dir","services":[],"links":[],"self_links":0,"unlocated_nodes":0})");
  EXPECT_NE(r.err.find("[arch] 0 services, 0 links (keying=top_level_dir buckets=0 unplaced=0 self=0 unlocated=0)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("platform hosts"), std::string::npos);
}

// Node 6 has an empty file in its position, so the endpoint hit supplies x.py; node 7 has a usable
// position, so a/b.go wins over the hit. Nodes without cells borrow from a neighbour: node 3 ends
// with k/b.py although m/a.py is adjacent too, and node 8 borrows from the target of its own edge.
// Node 4 stays without a file because an IMPORTS edge lends none.
TEST(ServiceMap, FileIndexFromCellsThenOneRoundOfNeighbours) {
  Repo r;
  r.fn(1, "m::a", nk::MODULE, {position("m/a.py", 0, 9)})
      .fn(2, "k::b::g", nk::FUNCTION, {position("k/b.py", 1, 2)})
      .fn(3, "m::a::f", nk::FUNCTION)  // contained from m/a.py, called from k/b.py
      .fn(4, "m::a::imported", nk::FUNCTION)
      .fn(5, "m::a::far", nk::FUNCTION)  // two edges from any located node
      .fn(6, "hit", nk::ENDPOINT,
          {json_cell(ct::POSITION, R"({"file":""})"), json_cell(ct::ENDPOINT_HIT, R"({"file":"x.py"})")})
      .fn(7, "pos", nk::ENDPOINT, {position("a/b.go", 0, 0), json_cell(ct::ENDPOINT_HIT, R"({"file":"x.py"})")})
      .project(8, "m", "pip")
      .fn(9, "lonely", nk::FUNCTION)
      .edge(1, 3, ec::CONTAINS)
      .edge(2, 3, ec::CALLS)
      .edge(1, 4, ec::IMPORTS)
      .edge(3, 5, ec::CALLS)
      .edge(8, 1, ec::DEFINES);
  const FileIndex index = file_index(merged({r}));
  struct Case {
    std::uint64_t id;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {3, "k/b.py"}, {4, std::nullopt}, {5, std::nullopt}, {6, "x.py"}, {7, "a/b.go"}, {8, "m/a.py"},
      {9, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto it = index.file_of.find(NodeId{c.id});
    std::optional<std::string> got;
    // A node may be absent from file_of or mapped to NONE; both count as having no file here.
    if (it != index.file_of.end() && it->second != FileIndex::NONE) got = index.files[it->second];
    EXPECT_EQ(got, c.file) << "node " << c.id;
  }
  EXPECT_EQ(index.unlocated, 3u);  // 4, 5, 9; never the PROJECT node

  // The PROJECT node that took a file counts in that file's service.
  const MapRun m = run(merged({r}));
  ASSERT_EQ(m.map.keying, "project_roots");
  EXPECT_EQ(m.map.unlocated_nodes, 3u);
  std::map<std::string, std::uint64_t> nodes;
  for (const auto& s : m.map.services) nodes[s.id] = s.nodes;
  // Nodes 2, 3, 6 and 7 lie in k/b.py, x.py and a/b.go, outside project m, which gives 4. Nodes 1
  // and 8 share m/a.py, which gives 2. With the three unlocated nodes that accounts for all nine.
  EXPECT_EQ(nodes, (std::map<std::string, std::uint64_t>{{"(outside projects)", 4}, {"m", 2}}));
}

TEST(ServiceMap, SummariesAndLinksAcrossRepositories) {
  Repo a, b;
  a.g.repo = RepoId{1};
  b.g.repo = RepoId{2};
  a.fn(1, "endpoint:GET:/x", nk::ENDPOINT, {position("src/a.py", 0, 1)})
      .fn(2, "src::b", nk::MODULE, {position("src/b.py", 0, 1)})
      .fn(3, "notes", nk::DOC_SECTION, {position("c.txt", 0, 1)})
      .fn(4, "floating", nk::FUNCTION)
      .fn(5, "endpoint:POST:/y", nk::ENDPOINT, {position("src/a.py", 4, 5)});
  b.fn(10, "GET /x", nk::ROUTE, {position("app/routes.py", 3, 4)})
      .fn(11, "ws", nk::WS_HANDLER, {position("app/ws.py", 3, 4)})
      .fn(12, "POST /y", nk::ROUTE, {position("app/routes.py", 8, 9)});
  // Edges between repositories are handed to merged separately. The two edges from 1 to 10 share a
  // channel, so they become one link with count 2, reported as Weak.
  const std::vector<Edge> edges = {
      edge(1, 10, ec::HTTP_CALLS, Confidence::Strong), edge(1, 10, ec::HTTP_CALLS, Confidence::Weak),
      edge(5, 12, ec::HTTP_CALLS), edge(1, 5, ec::CALLS), edge(1, 2, ec::CALLS),  // one bucket inside a
      edge(4, 10, ec::HTTP_CALLS),  // an unlocated end
  };
  const MapRun r = run(merged({a, b}, edges), {{RepoId{1}, "a"}, {RepoId{2}, "b"}});
  EXPECT_EQ(r.map.keying, "per_repo");
  ASSERT_EQ(r.map.services.size(), 2u);
  const ServiceSummary& sa = r.map.services[0];
  const ServiceSummary& sb = r.map.services[1];
  // The 3 files are src/a.py, src/b.py and c.txt, and the 4 nodes leave out the unlocated node 4.
  // The final 2 matches the two outgoing links, not the three located HTTP edges behind them.
  EXPECT_EQ(sa, (ServiceSummary{"a", "a", {"python"}, 3, 4, 0, 2, 0, 0, 0, 2}));
  EXPECT_EQ(sb, (ServiceSummary{"b", "b", {"python"}, 2, 3, 2, 0, 0, 0, 2, 0}));
  ASSERT_EQ(r.map.links.size(), 2u);
  EXPECT_EQ(r.map.links[0], (ServiceLink{"a", "b", "HTTP_CALLS", "GET /x", 2, Confidence::Weak, "endpoint:GET:/x",
                                         "GET /x"}));
  EXPECT_EQ(r.map.links[1].channel, "POST /y");
  EXPECT_EQ(r.map.self_links, 1u);
  EXPECT_EQ(r.map.unlocated_nodes, 1u);
  // The 3 buckets are the two links plus the CALLS bucket inside a, whose two edges count once.
  // The edge from node 4 is the unplaced one.
  EXPECT_NE(r.err.find("[arch] 2 services, 2 links (keying=per_repo buckets=3 unplaced=1 self=1 unlocated=1)"),
            std::string::npos)
      << r.err;
}

// A host nested in another host folds straight into the app: app/android/app goes to app, not to
// app/android. The log lists the folds by path, not in the order the projects were added.
TEST(ServiceMap, PlatformHostsFoldIntoTheirApp) {
  Repo app;
  app.project(1, "app", "npm")
      .project(2, "app/android", "gradle")
      .project(3, "app/ios", "swift")
      .project(4, "app/android/app", "gradle")
      .project(5, "tools/linux", "cmake")
      .fn(6, "x", nk::FUNCTION, {position("app/android/x.kt", 0, 1)});
  const MapRun r = run(merged({app}));
  EXPECT_EQ(r.map.keying, "project_roots");
  // The file under app/android counts for app. tools/linux is not among the folded hosts, and no
  // located node lies under it.
  ASSERT_EQ(r.map.services.size(), 1u);
  EXPECT_EQ(r.map.services[0].id, "app");
  EXPECT_NE(r.err.find("[arch] platform hosts folded: 3 (app/android->app, app/android/app->app, app/ios->app)\n"),
            std::string::npos)
      << r.err;
  // Under another keying the hosts are not reported.
  testing::internal::CaptureStderr();
  service_map_with(merged({app}), {}, keying::TopLevelDir{});
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("platform hosts"), std::string::npos);
}

}  // namespace answers_fixture::service_map_test
