/*
 * Checks the two graphs built from a walk's findings: one node for each collapsed region, and one
 * for each project root. Both builders keep the input order, derive ids from the repository and
 * the path, and store details as JSON in an ORIGIN cell. The anchors and roots are written by
 * hand, so no directory is walked. The project builder also prints a count to stderr, which the
 * test captures around the call.
 */
#include "walk/regions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vesk/core/vocabulary.h"

namespace vw = vesk_engine::walk;
using vesk_core::NodeId;

TEST(RegionGraph, NodesIdsAndPayloads) {
  // The two dist folders share a name but not a path, so ids taken from the name alone would
  // collide. The third anchor has a quote and a backslash, which break the payload unless they are
  // escaped.
  const std::vector<vw::RegionAnchor> anchors = {
      {"packages/web/dist", "dist", vw::RegionClass::BuildOutput},
      {"apps/dist", "dist", vw::RegionClass::BuildOutput},
      {"odd/\"q\\", "\"q\\", vw::RegionClass::Excluded},
  };
  const vesk_core::RepoId repo{99};
  const auto g = vw::build_region_graph(anchors, repo);
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(g.repo, repo);
  EXPECT_NE(g.nodes[0].id, g.nodes[1].id);
  EXPECT_EQ(g.nav.names.at(g.nodes[0].id), g.nav.names.at(g.nodes[1].id));
  EXPECT_EQ(g.nav.qnames.at(g.nodes[0].id), "region:packages/web/dist");
  // Compared as raw text, so the key order and the absence of spaces are part of what is fixed.
  EXPECT_EQ(g.nodes[0].cell(vesk_core::cell_type::ORIGIN)->payload.data,
            R"({"provenance":"build_output","region":"dist"})");
  // Parsed instead of compared as text: what matters is that the name survives the round trip
  // through escaping.
  const auto odd = nlohmann::json::parse(g.nodes[2].cell(vesk_core::cell_type::ORIGIN)->payload.data);
  EXPECT_EQ(odd["provenance"], "excluded");
  EXPECT_EQ(odd["region"], "\"q\\");
  EXPECT_TRUE(g.nav.parents.empty());
  // Deterministic: the same input gives the same ids in the same order.
  const auto again = vw::build_region_graph(anchors, repo);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again.nodes[i].id, g.nodes[i].id);
}

// The root directory has an empty path. Its qualified name uses "." in that place, while the
// payload keeps the empty string.
TEST(ProjectGraph, TopDirectoryAndPrintedCount) {
  const std::vector<vw::ProjectRoot> roots = {
      {"", "root", "go.mod", "go"},
      {"services/api", "api", "services/api/package.json", "npm"},
  };
  // The capture has to start before the build because the line is printed during it.
  testing::internal::CaptureStderr();
  const auto g = vw::build_project_graph(roots, vesk_core::RepoId{5});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[roots] emitted 2 PROJECT nodes\n");
  ASSERT_EQ(g.nodes.size(), 2u);
  // The id can be computed again from repository, kind and qualified name alone, so it doesn't
  // depend on the label or the manifest.
  EXPECT_EQ(g.nodes[0].id, NodeId::from_parts("code", vesk_core::RepoId{5}, vesk_core::node_kind::PROJECT, "project:."));
  EXPECT_EQ(g.nav.kinds.at(g.nodes[0].id), vesk_core::node_kind::PROJECT);
  EXPECT_EQ(g.nodes[0].cell(vesk_core::cell_type::ORIGIN)->payload.data,
            R"({"ecosystem":"go","label":"root","manifest":"go.mod","path":"","provenance":"project_root"})");
  EXPECT_EQ(g.nav.qnames.at(g.nodes[1].id), "project:services/api");
  EXPECT_EQ(g.nav.names.at(g.nodes[1].id), "api");

  // Reading the captured text ended the first capture, so a second one is needed. The count line
  // is printed even when there are no roots.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vw::build_project_graph({}, vesk_core::RepoId{5}).nodes.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[roots] emitted 0 PROJECT nodes\n");
}
