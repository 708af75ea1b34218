// The outside facts through whole builds of a small TypeScript repository:
// the overlay's load line, the overlay switch, declared route prefixes and
// the closing steps that run only when something changed.
#include "vesk/engine/outside/apply.h"

#include <gtest/gtest.h>

#include "outside_fixture.h"
#include "vesk/engine/assembly/driver.h"

namespace apply_test {

namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using outside_fixture::has;

constexpr std::string_view kOverlay = R"(version = 1

[[route_prefix]]
scope = "services/api"
prefix = "/api"
origin = "human"

[[edge]]
from = "web::client::helper"
to = "services::api::server::listUsers"
category = "CALLS"

[[edge]]
from = "web::client::loadUsers"
to = "services::api::server::listUsers"
category = "USES"
origin = "human"

[[component]]
name = "web"
paths = ["web"]

[[decision]]
id = "d1"
title = "Use REST"
)";

// A repository with a package manifest (its root PROJECT), an express route
// GET /users under services/api and a client of /api/users under web.
class OutsideBuild : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new vesk_test::TempDir();
    const auto& p = root_->path;
    vesk_test::write_file(p / "package.json", R"({"name":"shop","version":"1.0.0"})");
    vesk_test::write_file(p / "services/api/server.ts",
                          "import express from \"express\";\nconst app = express();\napp.get(\"/users\", listUsers);\n"
                          "export function listUsers(req: any, res: any) {\n  res.json([]);\n}\n");
    vesk_test::write_file(p / "web/client.ts",
                          "export async function loadUsers() {\n  const r = await fetch(\"/api/users\");\n"
                          "  return r.json();\n}\nexport function helper() {\n  return loadUsers();\n}\n");
  }
  static void TearDownTestSuite() { delete root_; }

  static std::pair<vesk_engine::assembly::GenerateResult, std::string> build(vesk_engine::assembly::GenerateOpts opts) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(root_->path.string(), false, opts);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return {std::move(*r), std::move(err)};
  }

  static std::size_t declared_edges(const vesk_graph::types::MergedGraph& g) {
    std::size_t n = 0;
    for (const auto& e : g.cross_edges)
      if (auto* o = e.cell(ct::ORIGIN); o && has(o->payload.data, "overlay:")) ++n;
    return n;
  }
  static bool http_paired(const vesk_graph::types::MergedGraph& g) {
    for (const auto& e : g.cross_edges)
      if (e.category == ec::HTTP_CALLS) return true;
    return false;
  }

  static vesk_test::TempDir* root_;
};
vesk_test::TempDir* OutsideBuild::root_ = nullptr;

TEST_F(OutsideBuild, OverlayTextIsLoadedAppliedAndMounted) {
  vesk_engine::assembly::GenerateOpts opts;
  opts.overlay_text = std::string(kOverlay);
  auto [result, err] = build(opts);
  EXPECT_TRUE(has(err, " repo=" + root_->path.string() +
                           " version=1 (walk=0 project=0 entrypoints=0 constants=0 route_prefix=1 wrapper=0 edge=2 "
                           "constraint=0 decision=1 note=0 component=1 layer=0) errors=0\n"))
      << err;
  EXPECT_TRUE(has(err, "[overlay] loaded overlay_text repo=")) << err;
  EXPECT_TRUE(has(err, "[overlay] route_prefix repo=" + root_->path.string() + " stanzas=1 mounted=1 unlocatable=0\n"))
      << err;
  EXPECT_TRUE(has(err, "[http] overlay mounts: routes=1 keys=1 paired=1")) << err;
  EXPECT_TRUE(http_paired(result.graph));
  EXPECT_EQ(declared_edges(result.graph), 2u);
  EXPECT_TRUE(has(err, "[declared] repo=" + root_->path.string() +
                           " constraint=0 decision=1 note=0 anchored=1 orphaned=0 (anchor_qname=0 anchor_project=1)\n"))
      << err;
}

TEST_F(OutsideBuild, OverlaySwitchedOffKeepsDeclaredCells) {
  vesk_engine::assembly::GenerateOpts opts;
  opts.overlay_text = std::string(kOverlay);
  opts.overlay = false;
  auto [result, err] = build(opts);
  const std::string disabled = "[overlay] disabled (--no-overlay) repo=" + root_->path.string() + "\n";
  ASSERT_TRUE(has(err, disabled)) << err;
  EXPECT_EQ(err.find(disabled), err.rfind(disabled));
  EXPECT_FALSE(has(err, "[overlay] route_prefix")) << err;
  EXPECT_EQ(declared_edges(result.graph), 0u);
  bool decision = false;
  for (const auto& r : result.graph.repos)
    for (const auto& n : r.nodes)
      if (auto* c = n.cell(ct::DECISION); c && has(c->payload.data, R"("id":"d1")")) decision = true;
  EXPECT_TRUE(decision) << err;
}

TEST(OutsideCells, NothingChangedKeepsTheCrossEdgeOrder) {
  vesk_test::TempDir d;
  vesk_core::Edge later{vesk_core::NodeId{9}, vesk_core::NodeId{1}, ec::CALLS, vesk_core::Confidence::Weak, {}};
  vesk_core::Edge earlier{vesk_core::NodeId{1}, vesk_core::NodeId{9}, ec::CALLS, vesk_core::Confidence::Weak, {}};
  auto g = answers_fixture::merged({}, {later, earlier});
  const std::vector<vesk_engine::outside::RepoInputs> inputs = {outside_fixture::inputs(d.path)};
  EXPECT_EQ(outside_fixture::stderr_of([&] { vesk_engine::outside::apply_external_cells(g, inputs); }), "");
  EXPECT_EQ(g.cross_edges, (std::vector<vesk_core::Edge>{later, earlier}));
}

}  // namespace apply_test
