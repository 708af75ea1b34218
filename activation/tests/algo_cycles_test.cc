/*
 * Covers the search for strongly connected components and for a witness cycle inside one of them.
 * Edges are turned into an adjacency first, and the component list or the hops of the cycle are
 * compared with exact expectations. Input order must not affect the components, and a cycle of a
 * million nodes must be handled on a small stack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures/small_stack.h"
#include "test_source.h"
#include "vesk/activation/algo/cycles.h"

namespace vesk_activation::algo::cycles {
namespace {

using testing::C;
using testing::N;
using testing::VecSource;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_test::edge;
using vesk_test::on_small_stack;

// Keeps edges of all categories. Nodes that appear only as edge endpoints need not be listed,
// which is why many cases pass no nodes.
Adjacency build(std::vector<NodeId> nodes, std::vector<Edge> edges) {
  return Adjacency::build_capped(VecSource(std::move(nodes), std::move(edges)), CategorySet::all(), ADJACENCY_CAP);
}

TEST(Cycles, ComponentsTable) {
  struct Case {
    const char* name;
    std::vector<NodeId> nodes;
    std::vector<Edge> edges;
    std::vector<Component> want;
  };
  // A single node counts as a component only if it has a self-loop. Members ascend within a
  // component, and components are ordered by their members, so {10, 20} comes first although its
  // edges are given last.
  const std::vector<Case> cases = {
      {"acyclic", {N(1), N(2), N(3)}, {edge(1, 2), edge(2, 3), edge(1, 3)}, {}},
      {"self-loop", {N(1), N(2)}, {edge(1, 2), edge(2, 2)}, {{N(2)}}},
      {"self-loop inside a larger one", {}, {edge(1, 1), edge(1, 2), edge(2, 1)}, {{N(1), N(2)}}},
      {"empty", {}, {}, {}},
      {"two cycles", {}, {edge(30, 40), edge(40, 30), edge(10, 20), edge(20, 10)}, {{N(10), N(20)}, {N(30), N(40)}}},
      {"three-cycle with a tail", {}, {edge(5, 7), edge(7, 6), edge(6, 5), edge(6, 9)}, {{N(5), N(6), N(7)}}},
  };
  for (const Case& c : cases) EXPECT_EQ(strongly_connected(build(c.nodes, c.edges)), c.want) << c.name;
}

// Disjoint cycles on c,d and a,b give [a,b] then [c,d] for any node or edge order.
TEST(Cycles, ComponentsIgnoreOrder) {
  const std::uint64_t a = 1, b = 2, c = 3, d = 4;
  std::vector<Edge> edges = {edge(c, d), edge(d, c), edge(a, b), edge(b, a)};
  std::vector<NodeId> nodes = {N(d), N(b), N(c), N(a)};
  std::mt19937 rng(7);
  const std::vector<Component> want = {{N(a), N(b)}, {N(c), N(d)}};
  for (int round = 0; round < 12; ++round) {
    std::shuffle(edges.begin(), edges.end(), rng);
    std::shuffle(nodes.begin(), nodes.end(), rng);
    // Odd rounds list the nodes explicitly and even rounds leave them to the edges, so both ways
    // of introducing a node are covered.
    EXPECT_EQ(strongly_connected(build(round % 2 ? nodes : std::vector<NodeId>{}, edges)), want);
  }
}

TEST(Cycles, WitnessTable) {
  const std::uint64_t a = 1, b = 2, c = 3, x = 9;
  // Two cycles share the edge from a to b: a-b-c-a with three hops and a-b-a with two. Starting at
  // a must give the shorter one, while c lies only on the longer one.
  const std::vector<Edge> abc = {edge(a, b, 1), edge(b, c, 2), edge(c, a, 3), edge(b, a, 4)};
  struct Case {
    const char* name;
    std::vector<Edge> edges;
    std::vector<NodeId> members;
    NodeId start;
    std::vector<CycleHop> want;
  };
  // The witness starts and ends at the start node and may pass through members only. In the last
  // case the way back from b leads through x, which is not a member, so the result is empty. A
  // self-loop is the shortest cycle possible and beats the two-hop one.
  const std::vector<Case> cases = {
      {"shortest of two", abc, {N(a), N(b), N(c)}, N(a), {{N(a), C(1), N(b)}, {N(b), C(4), N(a)}}},
      {"from c", abc, {N(a), N(b), N(c)}, N(c), {{N(c), C(3), N(a)}, {N(a), C(1), N(b)}, {N(b), C(2), N(c)}}},
      {"self-loop first", {edge(a, b, 1), edge(b, a, 1), edge(a, a, 7)}, {N(a), N(b)}, N(a), {{N(a), C(7), N(a)}}},
      {"start outside", abc, {N(b), N(c)}, N(a), {}},
      {"unknown start", abc, {N(a), N(b), N(c)}, N(x), {}},
      {"empty members", abc, {}, N(a), {}},
      {"needs a non-member", {edge(a, b), edge(b, x), edge(x, a)}, {N(a), N(b)}, N(a), {}},
  };
  // Padding the graph with unrelated nodes switches the search to its sparse state.
  std::vector<NodeId> padding;
  for (std::uint64_t i = 0; i < 200; ++i) padding.push_back(N(1000 + i));
  for (const Case& k : cases) {
    EXPECT_EQ(witness_cycle(build({}, k.edges), k.members, k.start), k.want) << k.name;
    EXPECT_EQ(witness_cycle(build(padding, k.edges), k.members, k.start), k.want) << k.name << ", padded";
  }
}

TEST(Cycles, MillionNodeCycleOnSmallStack) {
  constexpr std::uint64_t n = 1'000'000;
  std::vector<Edge> edges;
  edges.reserve(n);
  // Ids run from 1 to n, and the modulo sends the last edge from n back to 1.
  for (std::uint64_t i = 0; i < n; ++i) edges.push_back(edge(i + 1, (i + 1) % n + 1));
  const Adjacency adj = build({}, std::move(edges));
  std::size_t components = 0, members = 0, hops = 0;
  // Both searches run on the small stack, where recursion once per node would not fit. Only the
  // sizes are carried out.
  ASSERT_TRUE(on_small_stack([&] {
    const auto found = strongly_connected(adj);
    components = found.size();
    // If nothing was found, the sizes stay 0 and the expectations below report it, instead of an
    // access to a missing element.
    members = found.empty() ? 0 : found[0].size();
    if (!found.empty()) hops = witness_cycle(adj, found[0], N(1)).size();
  }));
  EXPECT_EQ(components, 1u);
  EXPECT_EQ(members, n);
  EXPECT_EQ(hops, n);
}

}  // namespace
}  // namespace vesk_activation::algo::cycles
