// The "[algo]" lines of the graph algorithms. The debug switch is read once per
// process, so the lines are checked in a child run of this binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixtures/child_run.h"
#include "test_source.h"
#include "vesk/activation/algo/cut.h"
#include "vesk/activation/algo/delta.h"
#include "vesk/activation/algo/hubs.h"
#include "vesk/activation/algo/timeline.h"

namespace vesk_activation::algo {
namespace {

using community::WeightedGraph;
using community::WeightedPair;
using testing::N;
using vesk_test::edge;

TEST(AlgoLines, ChildRun) {
  // In a normal run the variable is unset and the test skips itself; Printed sets it when it
  // starts the child.
  if (std::getenv("VESK_ALGO_LINES_CHILD") == nullptr) GTEST_SKIP() << "only runs as a child of AlgoLines.Printed";
  // The same source is built twice. With no categories the edge is dropped, so node 2 is never
  // met; with all categories it is kept and node 2 counts as dangling. The calls below must stay
  // in the order of the lines expected in Printed.
  const Adjacency adj =
      Adjacency::build_capped(testing::VecSource({N(1)}, {edge(1, 2)}), CategorySet::of({}), ADJACENCY_CAP);
  const Adjacency one_edge =
      Adjacency::build_capped(testing::VecSource({N(1)}, {edge(1, 2)}), CategorySet::all(), ADJACENCY_CAP);
  hubs::degree_table(one_edge, CategorySet::all());
  hubs::hits(adj, 3);
  cut::stoer_wagner(WeightedGraph::from_pairs(2, std::vector<WeightedPair>{{0, 1, 5}}));
  cut::stoer_wagner(WeightedGraph::from_pairs(1, {}));  // no cut, no line
  const std::vector<std::uint32_t> s = {0}, t = {2}, none = {};
  const WeightedGraph path = WeightedGraph::from_pairs(3, std::vector<WeightedPair>{{0, 1, 3}, {1, 2, 1}});
  cut::min_st_cut(path, s, t);
  cut::min_st_cut(path, s, none);  // no cut, no line
  vesk_core::Node a;
  a.id = N(1);
  const vesk_core::Edge loop = edge(1, 1);
  const delta::DeltaSide side{{&a}, {&loop}};
  delta::DeltaOptions options;
  // Moving a node onto itself is ignored, which accounts for ignored_moves=1 in the first delta
  // line.
  options.moves = {{N(1), N(1)}};
  delta::graph_delta({}, side, options);
  // Building the timeline prints a delta line for the first revision, and the push to an empty
  // side prints one for the removals. finish() adds the summary, with both spans closed.
  timeline::TimelineBuilder builder(side);
  builder.push(side, {}, {});
  std::move(builder).finish();
}

std::string run_child(const char* value) {
  // The order of the redirections matters: stderr is first sent to the captured output, and only
  // then is stdout discarded, so the test framework's own text stays out. The value is placed in
  // single quotes and must not contain one.
  return vesk_test::run_self(std::string("VESK_ALGO_LINES_CHILD=1 VESK_ALGO_DEBUG='") + value + "'", "AlgoLines.ChildRun", "2>&1 >/dev/null").out;
}

TEST(AlgoLines, Printed) {
  // The child is meant to run ChildRun only; skipping here keeps a child from starting children of
  // its own.
  if (std::getenv("VESK_ALGO_LINES_CHILD") != nullptr) GTEST_SKIP();
  const std::string adjacency =
      "[algo] adjacency nodes=1 dangling=0 kept=0 of 1 edges\n"
      "[algo] adjacency nodes=1 dangling=1 kept=1 of 1 edges\n";
  EXPECT_EQ(run_child("1"),
            adjacency +
                "[algo] hubs degree nodes=2 counted=1 of 1 kept edges, categories=1 rows=2\n"
                "[algo] hubs hits nodes=1 edges=0 rounds=3\n"
                "[algo] cut stoer_wagner nodes=2 pairs=1 phases=1 min=5 phase=0 side=1\n"
                "[algo] cut dinic nodes=3 pairs=2 sources=1 sinks=1 flow=1 rounds=1 cut_pairs=1 source_side=2\n"
                "[algo] delta nodes +1 -0 ~0 >0 | edges +1 -0 ~0 | ignored_moves=1\n"
                "[algo] delta nodes +1 -0 ~0 >0 | edges +1 -0 ~0 | ignored_moves=0\n"
                "[algo] delta nodes +0 -1 ~0 >0 | edges +0 -1 ~0 | ignored_moves=0\n"
                "[algo] timeline revs=2 edge_spans=1 (closed 1) node_spans=1 (closed 1) moves_applied=0 "
                "moves_ignored=0\n");
  // A value of "true" does not switch the lines on.
  EXPECT_EQ(run_child("true"), "");
}

}  // namespace
}  // namespace vesk_activation::algo
