/*
 * Pins the table of code passes, from names and stages to dependencies and writes, and then what
 * running it leaves in the graph and on standard error. One list of expected names serves both the
 * static table and the order a run reports, so the two cannot drift apart unnoticed. The graphs
 * are empty or hold bare cross edges without nodes, which is enough to check how resolver edges
 * receive evidence and that cross edges end up sorted.
 */
#include "passes/pass_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::passes {
namespace {

using vesk_activation::passes::Stage;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_test::edge;
namespace ev = vesk_code_domain::evidence;
namespace ec = vesk_core::edge_category;

// Positions matter as well as names: the checks below address rows by index, so a pass inserted
// here shifts the stage borders at 15 and 24 and the single rows looked up by number.
const std::vector<std::string> TABLE_ORDER = {
    "http", "grpc", "rpc", "queue", "graphql", "websocket", "eventbus", "shared_schema", "message_schema", "cli",
    "db", "cron", "config", "iac", "package", "external_edges", "downgrade_test_paths",
    "demote_unmatched_http_nodes", "emit_tests_edges", "fill_test_cells", "link_doc_sections",
    "fill_adr_decisions", "link_contract_routes", "tag_synthetic_provenance", "fill_evidence_sites",
    "sort_cross_edges"};

TEST(CodePassTable, RowsStagesDepsAndWrites) {
  // A fatal check, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(CODE_PASSES.size(), TABLE_ORDER.size());
  std::array<int, 3> per_stage{};
  for (std::size_t i = 0; i < CODE_PASSES.size(); ++i) {
    EXPECT_EQ(CODE_PASSES[i].name, TABLE_ORDER[i]) << i;
    // The stage's numeric value is the array index, so the three stages must have the values 0 to
    // 2.
    ++per_stage[static_cast<int>(CODE_PASSES[i].stage)];
    EXPECT_EQ(CODE_PASSES[i].stage, i < 15 ? Stage::Resolve : i < 24 ? Stage::Post : Stage::Finalize) << i;
  }
  EXPECT_EQ(per_stage, (std::array<int, 3>{15, 9, 2}));
  // Every dependency names an earlier row.
  for (std::size_t i = 0; i < CODE_PASSES.size(); ++i)
    for (std::string_view dep : CODE_PASSES[i].deps) {
      // Only rows before i are searched, so a pass that depends on itself or on a later row fails.
      bool earlier = false;
      for (std::size_t j = 0; j < i; ++j) earlier |= CODE_PASSES[j].name == dep;
      EXPECT_TRUE(earlier) << CODE_PASSES[i].name << " -> " << dep;
    }
  // Row 17 is demote_unmatched_http_nodes, 19 is fill_test_cells, 21 is fill_adr_decisions and 23
  // is tag_synthetic_provenance.
  EXPECT_EQ(CODE_PASSES[17].deps.size(), 3u);
  ASSERT_EQ(CODE_PASSES[19].writes.size(), 1u);
  EXPECT_EQ(CODE_PASSES[19].writes[0], 7u);
  EXPECT_EQ(CODE_PASSES[21].writes[0], 11u);
  EXPECT_EQ(CODE_PASSES[23].writes[0], 15u);
  // Equal data pointers show that the profile views this very array and not a copy that could fall
  // out of step.
  EXPECT_EQ(profile::CODE_PROFILE.passes.table.data(), CODE_PASSES.data());
  EXPECT_EQ(profile::CODE_PROFILE.passes.table.size(), 26u);
}

TEST(CodePassTable, EmptyGraphRunsEveryPassAndPrintsInOrder) {
  MergedGraph g;
  testing::internal::CaptureStderr();
  const auto report = run_code_passes(g);
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(report.order.size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ(report.order[i], TABLE_ORDER[i]);
  EXPECT_EQ(report.stage_counts, (std::array<std::size_t, 3>{15, 9, 2}));

  const std::size_t evidence = err.find("[evidence] edges=0 missing=0 site=0 from_node=0 to_node=0 file=0 none=0 emitters=\n");
  const std::size_t passes = err.find("[passes] domain=code resolve=15 post=9 finalize=2\n");
  const std::size_t cells = err.find("[edge-cells] intra=0 cross=0 with_cells=0\n");
  ASSERT_NE(evidence, std::string::npos) << err;
  ASSERT_NE(passes, std::string::npos) << err;
  ASSERT_NE(cells, std::string::npos) << err;
  // Finding the lines is not enough: the evidence summary must come before the pass summary, and
  // the edge cell count after both.
  EXPECT_LT(evidence, passes);
  EXPECT_LT(passes, cells);
  EXPECT_EQ(err.find("[evidence-file]"), std::string::npos);
}

TEST(CodePassTable, ResolverEdgesAreStampedOnlyWhenUnattributed) {
  MergedGraph g;
  g.cross_edges.push_back(edge(1, 2, ec::HTTP_CALLS));  // present before the resolver: left alone
  // The size marks where the resolver's own edges start. Here it is 1, so the edges at 1 and 2 are
  // candidates, and only the one at 1 lacks evidence, which gives a result of 1.
  const std::size_t before = g.cross_edges.size();
  g.cross_edges.push_back(edge(3, 4, ec::HTTP_CALLS));
  Edge with = edge(5, 6, ec::HTTP_CALLS);
  ev::attach(with, ev::Evidence::make("resolver:http").with_rule("exact"));
  g.cross_edges.push_back(with);

  EXPECT_EQ(stamp_resolver_edges(g, before, "http"), 1u);
  EXPECT_TRUE(g.cross_edges[0].cells.empty());
  ASSERT_EQ(g.cross_edges[1].cells.size(), 1u);
  EXPECT_EQ(g.cross_edges[1].cells[0].payload.data, R"({"emitter":"resolver:http","basis":"none"})");
  // Evidence that is already there stays as it is: one cell, with its rule kept, and no second
  // stamp.
  ASSERT_EQ(g.cross_edges[2].cells.size(), 1u);
  EXPECT_EQ(g.cross_edges[2].cells[0].payload.data, R"({"emitter":"resolver:http","rule":"exact","basis":"none"})");

  // A list that got shorter stamps nothing.
  MergedGraph shrunk;
  shrunk.cross_edges.push_back(edge(7, 8, ec::HTTP_CALLS));
  // The recorded size 5 is larger than the current 1, so there is no range of new edges to walk.
  EXPECT_EQ(stamp_resolver_edges(shrunk, 5, "grpc"), 0u);
  EXPECT_TRUE(shrunk.cross_edges[0].cells.empty());
}

TEST(CodePassTable, CrossEdgesLeaveSorted) {
  MergedGraph g;
  g.cross_edges.push_back(edge(9, 1, ec::HTTP_CALLS));
  g.cross_edges.push_back(edge(2, 1, ec::HTTP_CALLS));
  testing::internal::CaptureStderr();
  run_code_passes_with(g, CodeBuildCtx{{}, false});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.cross_edges[0].from, NodeId{2});
  EXPECT_EQ(g.cross_edges[1].from, NodeId{9});
  // Both edges were in the graph before any resolver ran, so they count as cross edges but carry
  // no evidence cells.
  EXPECT_NE(err.find("[edge-cells] intra=0 cross=2 with_cells=0"), std::string::npos) << err;
}

}  // namespace
}  // namespace vesk_engine::passes
