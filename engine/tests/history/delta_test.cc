/*
 * Compares two small graphs, before and after, and checks the rows that locate_delta gives for
 * nodes and edges, along with their order and counts. The first test changes code, schema fields
 * and edge confidence inside one module. The second moves a module to another file and needs the
 * rename map to pair the two sides. Positions and evidence count lines from 0, while the rows
 * count from 1.
 */
#include <gtest/gtest.h>

#include "answers/fixture.h"
#include "fixtures/edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/history/delta.h"

namespace {

namespace af = answers_fixture;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_engine::delta::DeltaEdge;
using vesk_engine::delta::DeltaNode;
using vesk_engine::delta::locate_delta;
using vesk_test::edge;

// One side of the table: a module with functions, a schema node and a region.
af::MergedGraph side(bool after) {
  // Nodes that appear on both sides keep the same id and name, so only the contents chosen by the
  // flag differ. m::same is equal on both sides and must not give a row.
  af::Repo r;
  r.fn(1, "m", nk::MODULE, {af::position("m.ts", 0, 40)});
  r.fn(12, "m::c", nk::FUNCTION, {af::text_cell(ct::CODE, after ? "c() { 2 }" : "c() { 1 }"), af::position("m.ts", 9, 10)});
  r.fn(13, "m::S", nk::DATA_ENTITY,
       {af::json_cell(ct::SCHEMA_FIELDS, after ? "[\"id\",\"name\"]" : "[\"id\"]"), af::position("m.ts", 20, 22)});
  r.fn(90, "m::#region", nk::REGION);
  r.fn(20, "m::same", nk::FUNCTION, {af::text_cell(ct::CODE, "same")});
  // The same edge on both sides with another confidence: it has to come out as one reconfidenced
  // row, not as a removal and an addition.
  r.g.edges.push_back(edge(1, 12, ec::CALLS, after ? Confidence::Weak : Confidence::Strong));
  if (after) {
    r.fn(10, "m::a", nk::FUNCTION, {af::position("m.ts", 4, 6)});
    r.fn(14, "m::B", nk::FUNCTION);
    // Added with 17 before 16, so that the row order shows sorting by id when names are equal.
    r.fn(17, "m::dup", nk::CLASS);
    r.fn(16, "m::dup", nk::FUNCTION);
    const auto ev = vesk_code_domain::evidence::Evidence::make("parser:typescript").at("m.ts", 6);
    r.g.edges.push_back(edge(1, 10, ec::CALLS, Confidence::Medium, {ev.to_cell()}));
    r.g.edges.push_back(edge(10, 90, ec::CALLS));  // touches a region: never compared
  } else {
    r.fn(11, "m::r", nk::FUNCTION);
    r.g.edges.push_back(edge(1, 11, ec::CALLS));
  }
  return af::merged({std::move(r)});
}

TEST(LocatedDelta, RowsAndTheirOrder) {
  const auto before = side(false);
  const auto after = side(true);
  const auto d = locate_delta(before, after, {});
  // Leaves the earlier id and the earlier name empty, since nothing in this table moves.
  auto node = [](std::string change, std::uint64_t id, std::string qname, std::string kind,
                 std::optional<std::string> file, std::optional<std::int64_t> line, std::string side) {
    return DeltaNode{change, NodeId{id}, std::nullopt, qname, std::nullopt, kind, file, line, side};
  };
  // Rows are grouped by the change word, then sorted by name in byte order, which puts "m::S"
  // before "m::c". A removed node is described from the before side.
  const std::vector<DeltaNode> nodes = {
      node("added", 14, "m::B", "FUNCTION", std::nullopt, std::nullopt, "after"),  // upper case first
      node("added", 10, "m::a", "FUNCTION", "m.ts", 5, "after"),
      node("added", 16, "m::dup", "FUNCTION", std::nullopt, std::nullopt, "after"),  // then by id
      node("added", 17, "m::dup", "CLASS", std::nullopt, std::nullopt, "after"),
      node("modified", 13, "m::S", "DATA_ENTITY", "m.ts", 21, "after"),  // only its schema fields changed
      node("modified", 12, "m::c", "FUNCTION", "m.ts", 10, "after"),
      node("removed", 11, "m::r", "FUNCTION", std::nullopt, std::nullopt, "before"),
  };
  EXPECT_EQ(d.nodes, nodes);
  const std::vector<DeltaEdge> edges = {
      {"added", "m", "m::a", "CALLS", "medium", std::nullopt, "m.ts", 7, "site", "parser:typescript"},
      {"reconfidenced", "m", "m::c", "CALLS", "weak", "strong", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"removed", "m", "m::r", "CALLS", "strong", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(d.edges, edges);
  const auto counts = d.counts();
  // In the order of the JSON below: nodes added, removed, modified and moved, edges added, removed
  // and reconfidenced, then regions excluded and moves ignored. The call into the region is
  // missing from the added edges, which leaves one.
  EXPECT_EQ(counts, (vesk_engine::delta::DeltaCounts{4, 1, 2, 0, 1, 1, 1, 1, 0}));

  // Identical sides: no rows, the region still counted once.
  const auto same = locate_delta(after, after, {});
  EXPECT_TRUE(same.nodes.empty());
  EXPECT_TRUE(same.edges.empty());
  EXPECT_EQ(same.regions_excluded, 1u);
  EXPECT_EQ((vesk_engine::delta::GraphDeltaAnswer{"HEAD", {}, same.counts(), {}, {}}.to_json()),
            "{\"base\":\"HEAD\",\"files\":{\"reused\":0,\"reparsed\":0,\"evicted\":0},\"counts\":{\"nodes_added\":0,"
            "\"nodes_removed\":0,\"nodes_modified\":0,\"nodes_moved\":0,\"edges_added\":0,\"edges_removed\":0,"
            "\"edges_reconfidenced\":0,\"regions_excluded\":1,\"moves_ignored\":0},\"nodes\":[],\"edges\":[],"
            "\"base_parse_errors\":[]}");
}

// The ids are passed in because a module in another file gets other ids; the two sides then share
// neither ids nor names.
af::MergedGraph module_at(std::uint64_t module, std::uint64_t fn, const std::string& name, const std::string& code) {
  af::Repo r;
  r.fn(module, name, nk::MODULE, {af::position(name + ".ts", 0, 9)});
  r.fn(fn, name + "::f", nk::FUNCTION, {af::text_cell(ct::CODE, code), af::position(name + ".ts", 1, 3)});
  r.g.nav.parents[NodeId{fn}] = NodeId{module};
  r.g.nav.children[NodeId{module}] = {NodeId{fn}};
  return af::merged({std::move(r)});
}

TEST(LocatedDelta, AMovedAndChangedNodeGivesBothRows) {
  const auto before = module_at(1, 2, "old", "f() { 1 }");
  const auto after = module_at(3, 4, "new", "f() { 2 }");
  // The rename pairs module 1 with 3 and function 2 with 4. The function's code changed as well,
  // so it gives a modified and a moved row, while the module only moved: three rows for two nodes.
  const auto d = locate_delta(before, after, {{"old.ts", "new.ts"}});
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(d.nodes[0], (DeltaNode{"modified", NodeId{4}, NodeId{2}, "new::f", "old::f", "FUNCTION", "new.ts", 2, "after"}));
  EXPECT_EQ(d.nodes[1], (DeltaNode{"moved", NodeId{3}, NodeId{1}, "new", "old", "MODULE", "new.ts", 1, "after"}));
  EXPECT_EQ(d.nodes[2], (DeltaNode{"moved", NodeId{4}, NodeId{2}, "new::f", "old::f", "FUNCTION", "new.ts", 2, "after"}));
  // Without the rename the two files share no name: removed and added.
  const auto unpaired = locate_delta(before, after, {});
  EXPECT_EQ(unpaired.counts().nodes_moved, 0u);
  // Module and function both count as new.
  EXPECT_EQ(unpaired.counts().nodes_added, 2u);
}

}  // namespace
