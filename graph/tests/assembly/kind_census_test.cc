// The kind census gives what reading the kind table gives, and steps aside
// for a graph it was not made for or that changed after it was made.
#include "vesk/graph/assembly/kind_census.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "graph_fixture.h"

namespace vesk_graph::types {
namespace {

using namespace fixture;
namespace kind = vesk_core::node_kind;
using vesk_core::NodeKindId;

// The nodes each reader gives, as positions in graph.nodes.
std::vector<std::size_t> of_kind(const RepoGraph& g, NodeKindId k) {
  std::vector<std::size_t> out;
  for (const Node& n : nodes_of_kind(g, k)) out.push_back(static_cast<std::size_t>(&n - g.nodes.data()));
  return out;
}
std::vector<std::optional<NodeKindId>> every_kind(const RepoGraph& g) {
  const NodeKinds kinds(g);
  std::vector<std::optional<NodeKindId>> out;
  for (std::size_t p = 0; p < g.nodes.size(); ++p) out.push_back(kinds.at(p));
  return out;
}

struct CensusCase {
  const char* what;
  RepoGraph graph;
  bool counted;  // the census answers (no foreign kind value)
};

std::vector<CensusCase> census_cases() {
  std::vector<CensusCase> cases;
  cases.push_back({"empty", RepoGraph{}, true});
  {
    RepoGraph g;
    g.nodes.push_back(Node{nid(1)});
    g.nodes.push_back(Node{nid(2)});
    cases.push_back({"no kinds recorded", std::move(g), true});
  }
  {
    // Kinds interleaved, a node listed twice, nodes with no kind, kind 0 and
    // the largest counted value: each kind's nodes must come in node order.
    RepoGraph g;
    add_node(g, 1, "m", kind::MODULE);
    add_node(g, 2, "f", kind::FUNCTION);
    g.nodes.push_back(Node{nid(3)});
    add_node(g, 4, "n", kind::MODULE);
    g.nodes.push_back(g.nodes[1]);
    add_node(g, 5, "zero", NodeKindId{0});
    add_node(g, 6, "p", kind::PROJECT);
    add_node(g, 7, "top", NodeKindId{4095});
    add_node(g, 8, "rpc", kind::RPC_CALL);
    g.nodes.push_back(Node{nid(9)});
    add_node(g, 10, "f2", kind::FUNCTION);
    cases.push_back({"mixed", std::move(g), true});
  }
  {
    RepoGraph g;
    add_node(g, 1, "m", kind::MODULE);
    add_node(g, 2, "far", NodeKindId{70000});
    add_node(g, 3, "edge", NodeKindId{4096});
    add_node(g, 4, "f", kind::FUNCTION);
    cases.push_back({"foreign kind values", std::move(g), false});
  }
  {
    // A kind recorded for an id that no node has.
    RepoGraph g;
    add_node(g, 1, "m", kind::MODULE);
    g.nav.kinds.emplace(nid(77), kind::CLASS);
    cases.push_back({"kind without a node", std::move(g), true});
  }
  return cases;
}

TEST(KindCensus, ReadersGiveWhatTheKindTableGives) {
  const std::vector<NodeKindId> asked = {NodeKindId{0}, kind::MODULE,  kind::FUNCTION,    kind::CLASS,
                                         kind::PROJECT, kind::RPC_CALL, NodeKindId{4095}, NodeKindId{4096},
                                         NodeKindId{70000}, NodeKindId{0xFFFFFFFFu}};
  for (const CensusCase& c : census_cases()) {
    MergedGraph merged({c.graph}, {});
    const RepoGraph& g = merged.repos[0];
    std::vector<std::vector<std::size_t>> plain;
    for (NodeKindId k : asked) plain.push_back(of_kind(g, k));
    const auto plain_kinds = every_kind(g);
    {
      const KindCensusScope scope(merged);
      EXPECT_EQ(KindCensusScope::of(g) != nullptr, c.counted) << c.what;
      for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(of_kind(g, asked[i]), plain[i]) << c.what << " " << i;
      EXPECT_EQ(every_kind(g), plain_kinds) << c.what;
    }
    EXPECT_EQ(KindCensusScope::of(g), nullptr) << c.what;
  }
  // The mixed graph, spelled out once.
  RepoGraph mixed = census_cases()[2].graph;
  MergedGraph merged({mixed}, {});
  const KindCensusScope scope(merged);
  EXPECT_EQ(of_kind(merged.repos[0], kind::FUNCTION), (std::vector<std::size_t>{1, 4, 10}));
  EXPECT_EQ(of_kind(merged.repos[0], kind::MODULE), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(of_kind(merged.repos[0], NodeKindId{0}), (std::vector<std::size_t>{5}));
  EXPECT_EQ(every_kind(merged.repos[0])[2], std::nullopt);
}

TEST(KindCensus, StepsAsideForOtherOrChangedGraphs) {
  RepoGraph a{.repo = RepoId{1}};
  add_node(a, 1, "m", kind::MODULE);
  add_node(a, 2, "f", kind::FUNCTION);
  RepoGraph b{.repo = RepoId{2}};
  add_node(b, 3, "n", kind::MODULE);
  MergedGraph merged({a, b}, {});
  MergedGraph other({a}, {});

  const KindCensusScope scope(merged);
  ASSERT_NE(KindCensusScope::of(merged.repos[0]), nullptr);
  ASSERT_NE(KindCensusScope::of(merged.repos[1]), nullptr);
  // A graph with the same nodes elsewhere (a copy) is not covered.
  EXPECT_EQ(KindCensusScope::of(other.repos[0]), nullptr);
  EXPECT_EQ(of_kind(other.repos[0], kind::MODULE), (std::vector<std::size_t>{0}));

  // Another thread sees no census at all.
  const KindCensus* seen = &*KindCensusScope::of(merged.repos[0]);
  std::thread([&] { seen = KindCensusScope::of(merged.repos[0]); }).join();
  EXPECT_EQ(seen, nullptr);

  // A nested scope for another graph: the outer one still answers for its own.
  {
    const KindCensusScope inner(other);
    EXPECT_NE(KindCensusScope::of(other.repos[0]), nullptr);
    EXPECT_NE(KindCensusScope::of(merged.repos[0]), nullptr);
  }
  EXPECT_EQ(KindCensusScope::of(other.repos[0]), nullptr);

  // A node added, or a kind recorded, after the count: the table is read.
  RepoGraph& g = merged.repos[0];
  g.nodes.reserve(g.nodes.size() + 8);  // the same place, one more node
  const KindCensusScope again(merged);
  add_node(g, 4, "f2", kind::FUNCTION);
  EXPECT_EQ(KindCensusScope::of(g), nullptr);
  EXPECT_EQ(of_kind(g, kind::FUNCTION), (std::vector<std::size_t>{1, 2}));
  RepoGraph& h = merged.repos[1];
  {
    const KindCensusScope late(merged);
    h.nav.kinds.emplace(nid(99), kind::CLASS);
    EXPECT_EQ(KindCensusScope::of(h), nullptr);
  }
}

}  // namespace
}  // namespace vesk_graph::types
