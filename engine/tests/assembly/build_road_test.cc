// A TypeScript repository through the whole build: walk, parse, grafts,
// language graph, code passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace {

namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;
using vesk_core::RepoId;

using vesk_test::TempDir;

// Three small files are built once, and the outcome is checked two ways: through the markers the
// build printed to stderr, and through the nodes and edges of the one graph it returned. The
// expected ids are computed from kind and qualified name, so a change in naming breaks the edge
// checks too.
TEST(BuildRoad, TypeScriptRepositoryEndToEnd) {
  TempDir d;
  vesk_test::write_file(d.path / "src" / "util.ts", "export function helper(x: number): number {\n  return x + 1;\n}\n");
  vesk_test::write_file(d.path / "src" / "app.ts",
        "import { helper } from './util';\n\nexport function main(): number {\n  return helper(2);\n}\n");
  vesk_test::write_file(d.path / "src" / "lib" / "format.ts",
        "import { helper } from '../util';\nexport function fmt(): string {\n  return String(helper(1));\n}\n"
        "const BASE = 'https://api.acme.io/api';\n"
        "export function load() {\n  return fetch(`${BASE}/users`);\n}\n");
  // This string is both the build's argument and part of the expected markers, so the log has to
  // echo the path as it was given.
  const std::string root = d.path.string();

  testing::internal::CaptureStderr();
  const auto r = vesk_engine::assembly::generate_one_opts(root, false, vesk_engine::assembly::GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  EXPECT_NE(err.find("[repo-id] "), std::string::npos) << err;
  EXPECT_NE(err.find("[parallel] " + root + ": routed 3 files"), std::string::npos) << err;
  EXPECT_NE(err.find("[timing] repo=" + root + " walk="), std::string::npos) << err;
  EXPECT_NE(err.find("[timing] build repos=1 resolve="), std::string::npos) << err;
  EXPECT_NE(err.find("[passes] domain=code resolve=15 post=9 finalize=2"), std::string::npos) << err;

  ASSERT_EQ(r->repo_labels.size(), 1u);
  // The repository id is read from the result because every id computed below has to contain it.
  const RepoId repo = r->repo_labels.begin()->first;
  const auto& g = r->graph;
  ASSERT_EQ(g.repos.size(), 1u);  // one language group, no region or documentation graph here
  const auto& rg = g.repos[0];

  // A node without an entry in the kinds map is passed over, not counted and not an error.
  auto kind_count = [&](vesk_core::NodeKindId kind) {
    std::size_t n = 0;
    for (const auto& node : rg.nodes)
      if (auto k = rg.nav.kinds.find(node.id); k != rg.nav.kinds.end() && k->second == kind) ++n;
    return n;
  };
  EXPECT_EQ(kind_count(nk::MODULE), 3u);
  // The four are helper, main, fmt and load.
  EXPECT_EQ(kind_count(nk::FUNCTION), 4u);

  // A module's qualified name is its path without the extension, with each slash turned into "::",
  // so src/lib/format.ts gives src::lib::format.
  const NodeId app = NodeId::from_parts("code", repo, nk::MODULE, "src::app");
  const NodeId util = NodeId::from_parts("code", repo, nk::MODULE, "src::util");
  const NodeId format = NodeId::from_parts("code", repo, nk::MODULE, "src::lib::format");
  // Gives the first function of that name, or a default id when there is none. The three files use
  // each function name once, so the first match is the right one.
  auto find_fn = [&](std::string_view name) {
    for (const auto& [id, n] : rg.nav.names)
      if (n == name && rg.nav.kinds.at(id) == nk::FUNCTION) return id;
    return NodeId{};
  };
  const NodeId helper = find_fn("helper"), main_fn = find_fn("main"), fmt_fn = find_fn("fmt"),
               load_fn = find_fn("load");
  // Without this check a missing helper would show up below as several failed edges instead of one
  // clear failure.
  ASSERT_NE(helper, NodeId{});
  auto has_edge = [&](NodeId from, NodeId to, vesk_core::EdgeCategoryId cat) {
    for (const auto& e : rg.edges)
      if (e.from == from && e.to == to && e.category == cat) return true;
    return false;
  };
  EXPECT_TRUE(has_edge(app, util, ec::IMPORTS));
  EXPECT_TRUE(has_edge(format, util, ec::IMPORTS));
  EXPECT_TRUE(has_edge(main_fn, helper, ec::CALLS));
  EXPECT_TRUE(has_edge(fmt_fn, helper, ec::CALLS));
  // The client call through the BASE constant was folded before the graph
  // build: the parser reads the file's constant by its scope, the fold
  // captures the host its value names.
  const NodeId endpoint = NodeId::from_parts("code", repo, nk::ENDPOINT, "endpoint:GET:/api/users");
  // The host is dropped from the name and the constant's own path is kept: BASE ends in /api, and
  // the template adds /users. The fetch has no options, hence GET. A missing endpoint makes at()
  // throw, so this line also proves the node exists.
  EXPECT_EQ(rg.nav.qnames.at(endpoint), "endpoint:GET:/api/users");
  EXPECT_TRUE(has_edge(load_fn, endpoint, ec::CALLS));
  EXPECT_NE(err.find("[endpoint-fold] folded 0 endpoint paths, captured 1 hosts repo=" + root), std::string::npos);
  // Every edge leaves the build with evidence.
  for (const auto& e : rg.edges) EXPECT_TRUE(vesk_code_domain::evidence::Evidence::of(e).has_value());
}

}  // namespace
