/*
 * Turns TESTS edges into one TEST cell per tested node and checks the cell text, the counts and
 * the printed line. Each test builds small repositories with PassRepo, merges them with the TESTS
 * edges and passes the graph to cells_run, which fills the cells twice. The cases cover the cap
 * and order of the list, stale cells, edges with an unknown end, a graph without such edges, and
 * ids that several nodes share.
 */
#include "passes/test_cells.h"

#include <gtest/gtest.h>

#include "pass_graph.h"

namespace test_cells_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_engine::passes::TestCellStats;
using vesk_test::PassRepo;

struct CellsRun {
  vesk_graph::types::MergedGraph graph;
  TestCellStats stats;
  std::string err;
};

// The graph and the printed line come from the first, reporting run. The stats come from a second
// run on a copy, which must leave the filled graph as it is, so each test also checks that
// refilling is stable.
CellsRun cells_run(vesk_graph::types::MergedGraph g) {
  testing::internal::CaptureStderr();
  vesk_engine::passes::fill_test_cells_reported(g);
  std::string err = testing::internal::GetCapturedStderr();
  auto copy = g;
  const TestCellStats stats = vesk_engine::passes::fill_test_cells(copy);
  EXPECT_EQ(copy, g) << "a second run changes nothing";
  return {std::move(g), stats, std::move(err)};
}

TEST(TestCells, ListsAtMostFiftyTestsInOrder) {
  PassRepo r(1);
  const auto target = r.add({nk::FUNCTION, "app::orders::create"});
  std::vector<vesk_core::Edge> cross;
  for (int i = 0; i < 60; ++i) {
    char q[32];
    std::snprintf(q, sizeof q, "tests::t%02d", 59 - i);  // added in reverse name order
    // The target was added first, so it is nodes[0], and the 60 tests follow it.
    cross.push_back(vesk_test::edge(r.add({nk::FUNCTION, q}), target, ec::TESTS));
  }
  cross.push_back(cross.front());  // a repeated pair counts once
  const auto self = r.add({nk::MODULE, "tests::self"});
  cross.push_back(vesk_test::edge(self, self, ec::TESTS));  // ignored
  auto run = cells_run(vesk_test::pass_merged({std::move(r)}, std::move(cross)));

  std::string want = "{\"tests\":[";
  // Names t00 to t49 are listed and t50 to t59 are cut, although t59 was added first: sorting
  // comes before the cap. The total still says 60.
  for (int i = 0; i < 50; ++i) {
    char e[64];
    std::snprintf(e, sizeof e, "%s{\"test\":\"tests::t%02d\",\"kind\":\"FUNCTION\"}", i ? "," : "", i);
    want += e;
  }
  want += "],\"total\":60}";
  EXPECT_EQ(vesk_test::cell_texts(run.graph.repos[0].nodes[0], ct::TEST), std::vector<std::string>{want});
  // 62 edges went in; the repeated one and the self edge are left out of all counts, which leaves
  // 60.
  EXPECT_EQ(run.stats, (TestCellStats{1, 60, 60, 60, 0, 0}));
  EXPECT_EQ(run.err, "[test-cells] nodes=1 tests=60 edges=60 (fn=60 module=0) dangling=0\n");
  for (std::size_t i = 1; i < run.graph.repos[0].nodes.size(); ++i)
    EXPECT_TRUE(vesk_test::cell_texts(run.graph.repos[0].nodes[i], ct::TEST).empty());
}

TEST(TestCells, ReplacesStaleCellsAndCountsDangling) {
  PassRepo r(1);
  const auto tested = r.add({nk::FUNCTION, "app::f"});
  const auto untested_fn = r.add({nk::FUNCTION, "app::g"});
  const auto test_mod = r.add({nk::MODULE, "app::f_test"});
  const vesk_core::Cell stale{ct::TEST, vesk_core::CellPayload::json("{\"tests\":[],\"total\":0}")};
  const vesk_core::Cell other{ct::ORIGIN, vesk_core::CellPayload::json("{\"provenance\":\"x\"}")};
  // Two stale cells between others show where the new cell goes: it takes the place of the first
  // stale one, the second is dropped, and the other cells keep their order.
  r.node(tested).cells = {other, stale, other, stale};
  r.node(untested_fn).cells = {stale, other};
  // Two tests with one name and kind: ordered by id.
  const NodeId twin_a = NodeId::from_parts("code", {1}, nk::FUNCTION, "twin_a");
  const NodeId twin_b = NodeId::from_parts("code", {1}, nk::FUNCTION, "twin_b");
  // The ids are made from different qnames but both are recorded as app::t, which r.add would not
  // allow with one spec. Both entries must appear, so tests are told apart by id and not by name.
  for (NodeId id : {twin_a, twin_b}) {
    r.graph.nodes.push_back(vesk_core::Node{id, {1}, vesk_core::Confidence::Strong, {}});
    r.graph.nav.record(id, "t", "app::t", nk::FUNCTION);
  }
  auto run = cells_run(vesk_test::pass_merged(
      {std::move(r)}, {vesk_test::edge(test_mod, tested, ec::TESTS), vesk_test::edge(twin_b, tested, ec::TESTS),
                       vesk_test::edge(twin_a, tested, ec::TESTS),
                       vesk_test::edge(NodeId{7}, tested, ec::TESTS),        // test that is no node
                       vesk_test::edge(test_mod, NodeId{9}, ec::TESTS)}));  // target that is no node
  const auto& nodes = run.graph.repos[0].nodes;
  ASSERT_EQ(nodes[0].cells.size(), 3u);
  EXPECT_EQ(nodes[0].cells[0], other);
  EXPECT_EQ(nodes[0].cells[1].kind, ct::TEST);
  EXPECT_EQ(nodes[0].cells[2], other);
  EXPECT_EQ(nodes[0].cells[1].payload.data,
            R"({"tests":[{"test":"app::f_test","kind":"MODULE"},{"test":"app::t","kind":"FUNCTION"},)"
            R"({"test":"app::t","kind":"FUNCTION"}],"total":3})");
  EXPECT_EQ(nodes[1].cells, std::vector<vesk_core::Cell>{other});
  // All five edges are counted. The twins give fn=2 and test_mod gives module=2, once for its edge
  // to the missing target; the edge from id 7 has no kind to count under. The two edges with an
  // unknown end are the dangling ones, so three tests remain on one node.
  EXPECT_EQ(run.stats, (TestCellStats{1, 3, 5, 2, 2, 2}));
}

TEST(TestCells, NoTestsEdgesPrintNothingAndClearCells) {
  PassRepo r(1);
  const auto f = r.add({nk::FUNCTION, "app::f"});
  // The stale cell has to go even though no edge mentions this node.
  r.node(f).cells = {{ct::TEST, vesk_core::CellPayload::json("{}")}};
  auto run = cells_run(vesk_test::pass_merged({std::move(r)}));
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.graph.repos[0].nodes[0].cells.empty());
}

// Many targets over two repositories, met in an order their ids do not
// share: each cell lands on the first node bearing its target's id, a later
// node of that id loses its stale cell, and a test is named by the node of
// its id that records a name and kind.
TEST(TestCells, EachCellLandsOnTheFirstNodeOfItsTarget) {
  PassRepo a(1), b(2);
  const vesk_core::Cell stale{ct::TEST, vesk_core::CellPayload::json("{}")};
  std::vector<NodeId> targets;
  std::vector<vesk_core::Edge> cross;
  for (int i = 0; i < 12; ++i) {
    // Targets 2, 5, 8 and 11 go to the second repository, so the order of the edges crosses
    // between the two.
    PassRepo& home = i % 3 == 2 ? b : a;
    targets.push_back(home.add({nk::FUNCTION, "app::f" + std::to_string(i)}));
  }
  // The test's id has a node without names in the first repository.
  const NodeId test = NodeId::from_parts("code", {2}, nk::METHOD, "suite::case");
  // This node comes first in node order but has no nav entry, so a lookup that stopped at the
  // first node of the id would find no name.
  a.graph.nodes.push_back(vesk_core::Node{test, {1}, vesk_core::Confidence::Strong, {}});
  b.graph.nodes.push_back(vesk_core::Node{test, {2}, vesk_core::Confidence::Strong, {}});
  b.graph.nav.record(test, "case", "suite::case", nk::METHOD);
  // A second node of target 0, later in node order, with a stale cell.
  b.graph.nodes.push_back(vesk_core::Node{targets[0], {2}, vesk_core::Confidence::Strong, {stale}});
  // The even targets get an edge, six in all, and the odd ones must end without a cell.
  for (std::size_t i = 0; i < targets.size(); i += 2) cross.push_back(vesk_test::edge(test, targets[i], ec::TESTS));
  auto run = cells_run(vesk_test::pass_merged({std::move(a), std::move(b)}, std::move(cross)));

  const std::string want = R"({"tests":[{"test":"suite::case","kind":"METHOD"}],"total":1})";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Collects from every node with the target's id in both repositories, so a second cell left on
    // the later node of target 0 would make the list too long.
    std::vector<std::string> got;
    for (const auto& repo : run.graph.repos)
      for (const auto& n : repo.nodes)
        if (n.id == targets[i])
          for (auto& t : vesk_test::cell_texts(n, ct::TEST)) got.push_back(t);
    EXPECT_EQ(got, i % 2 == 0 ? std::vector<std::string>{want} : std::vector<std::string>{}) << "target " << i;
  }
  EXPECT_TRUE(run.graph.repos[1].nodes.back().cells.empty()) << "the later node of target 0 keeps no cell";
  // Six nodes share one test, so tests is 1 while edges is 6, and a METHOD counts as fn.
  EXPECT_EQ(run.stats, (TestCellStats{6, 1, 6, 6, 0, 0}));
}

}  // namespace test_cells_test
