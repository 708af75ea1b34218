// The community partition and the communities answer over hand-made graphs.
#include "vesk/engine/structure/communities.h"

#include <gtest/gtest.h>

#include <string>

#include "structure/fixture.h"

namespace structure_fixture::communities_test {

using vesk_engine::communities::CommunityArgs;
using vesk_activation::algo::community::CommunityConfig;
using vesk_engine::structure::ScopedPartition;

// Leaving the scope unset takes in the whole graph, which the callers below rely on when they use
// node indices such as 0 and 2.
ScopedPartition partition(const MergedGraph& g, CommunityConfig options = {}, std::optional<std::string> scope = {}) {
  const vesk_engine::answers::Locator locator(g);
  return vesk_engine::structure::partition_of(g, locator, {}, scope, options, std::nullopt);
}

// Both directions of a pair add to one undirected weight. CALLS weighs 4 and DEFINES 1, so two
// calls and one definition give 4 + 4 + 1 = 9, held in a single neighbour entry.
TEST(Partition, PairWeightsSumEveryWeightedEdgeAndSkipUnweightedOnes) {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION).fn(2, "m::b", nk::FUNCTION).fn(3, "m::c", nk::FUNCTION);
  r.edge(1, 2, ec::CALLS).edge(2, 1, ec::CALLS).edge(1, 2, ec::DEFINES);
  // If one of these categories gained a weight, m::c would become a second neighbour of index 0
  // and the size check below would fail.
  for (const auto c : {ec::CONTAINS, ec::TESTS, ec::DOCUMENTS, ec::CO_CHANGES}) r.edge(1, 3, c);
  const ScopedPartition sp = partition(merged({r}));
  ASSERT_EQ(sp.graph.node_count(), 3u);
  const auto n = sp.graph.neighbours(0);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].node, 1u);
  EXPECT_EQ(n[0].weight, 9u);
  EXPECT_EQ(sp.graph.strength(2), 0u);  // m::c is joined by nothing
  // Groups hold dense node indices, not node ids. Index 2 has no weighted neighbour and is left
  // out instead of forming a group of one.
  EXPECT_EQ(sp.groups(), (std::vector<std::vector<std::uint32_t>>{{0, 1}}));
}

// The cap is inclusive: three joined pairs with a cap of 3 still run Leiden, and a cap of 2
// switches to label propagation. The method is left at its default, so the pair count decides.
TEST(Partition, PairCapChoosesTheAlgorithm) {
  Repo r;
  for (std::uint64_t i = 1; i <= 4; ++i) r.fn(i, "m::n" + std::to_string(i), nk::FUNCTION);
  r.edge(1, 2, ec::CALLS).edge(2, 3, ec::CALLS).edge(3, 4, ec::CALLS);  // three pairs
  const MergedGraph g = merged({r});
  CommunityConfig options;
  options.pair_cap = 3;
  EXPECT_EQ(partition(g, options).partition.method, vesk_activation::algo::community::CommunityMethod::Leiden);
  options.pair_cap = 2;
  EXPECT_EQ(partition(g, options).partition.method,
            vesk_activation::algo::community::CommunityMethod::LabelPropagation);
}

TEST(Communities, ResolutionIsUsedInThousandths) {
  using vesk_engine::communities::resolution_thousandths;
  // 0.0004 is 0.4 thousandths, which would round to zero, so it is raised to the minimum of 1.
  // 1.2345 rounds up to 1235, and 5e6 would need 5000000000, so it stops at the largest 32-bit
  // unsigned value.
  EXPECT_EQ(resolution_thousandths(0.0004), 1u);
  EXPECT_EQ(resolution_thousandths(1.2345), 1235u);
  EXPECT_EQ(resolution_thousandths(5e6), 4294967295u);
  // Zero and NaN are treated as no usable resolution and give 1.0, unlike a tiny positive value,
  // which is kept at the minimum.
  EXPECT_EQ(resolution_thousandths(0.0), 1000u);
  EXPECT_EQ(resolution_thousandths(std::nan("")), 1000u);
  CommunityArgs args;
  args.resolution = 0.0004;
  const auto answer = vesk_engine::communities::communities(merged({}), {}, args);
  // The answer reports the resolution really used, 1 thousandth, while the query text below
  // repeats the 0.0004 that the caller passed.
  EXPECT_EQ(answer.resolution, 0.001);
  EXPECT_EQ(answer.absence->query, "method=auto seed=42 resolution=0.0004 min_size=2");
}

// The graph has two nodes and a weighted edge, so the zero counts in the answer and in the log
// show that the method name is checked before the graph is partitioned. The log line is still
// written on refusal.
TEST(Communities, AnUnknownMethodIsRefusedWithoutPartitioning) {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION).fn(2, "m::b", nk::FUNCTION).edge(1, 2, ec::CALLS);
  CommunityArgs args;
  args.method = "bogus";
  testing::internal::CaptureStderr();
  const auto answer = vesk_engine::communities::communities(merged({r}), {}, args);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.method, "none");
  ASSERT_TRUE(answer.absence);
  EXPECT_EQ(answer.absence->reason, "no_match");
  EXPECT_EQ(answer.absence->note, "no community method is named `bogus`; use leiden or lpa (label_propagation)");
  EXPECT_EQ(answer.nodes, 0u);
  EXPECT_NE(err.find("[communities] method=none nodes=0 weighted_edges=0 communities=0 listed=0 isolated=0 "
                     "modularity=0.000 levels=0 seed=42 surface=py"),
            std::string::npos)
      << err;
  // Method names are matched after trimming spaces and ignoring case.
  args.method = " LeiDen ";
  EXPECT_EQ(vesk_engine::communities::communities(merged({r}), {}, args).method, "leiden");
}

TEST(Communities, LabelRule) {
  using vesk_engine::communities::label_of;
  struct Case {
    std::vector<std::string> qnames;
    std::string label;
  };
  // The label is the parent path that members share. In the last case r::s covers two of three
  // names and beats p. When no parent is shared, as with x and z, the first name is used whole. An
  // empty parent does not count, so ::a and ::b also give the first name.
  const Case cases[] = {
      {{"a::b::c", "a::b::d"}, "a::b"}, {{"x::y", "z::y"}, "x::y"}, {{"::a"}, "::a"},
      {{"::a", "::b"}, "::a"},          {{}, ""},                    {{"p::q", "r::s::x", "r::s::y"}, "r::s"},
  };
  for (const Case& c : cases) EXPECT_EQ(label_of(c.qnames), c.label);
}

// Here the graph is examined and found to have nothing to group, so the nodes are counted and all
// of them are isolated. A refused method reports zero nodes instead.
TEST(Communities, NoWeightedEdgeGivesNoEdges) {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION).fn(2, "m::b", nk::FUNCTION).edge(1, 2, ec::CONTAINS);
  const auto answer = vesk_engine::communities::communities(merged({r}), {}, CommunityArgs{});
  ASSERT_TRUE(answer.absence);
  EXPECT_EQ(answer.absence->reason, "no_edges");
  EXPECT_EQ(answer.absence->note, "no weighted edge joins two of the 2 nodes, so there is no community to find");
  EXPECT_EQ(answer.absence->mechanisms.size(), 24u);
  EXPECT_EQ(answer.total, 0u);
  EXPECT_EQ(answer.isolated, answer.nodes);
  EXPECT_EQ(answer.nodes, 2u);
}

// The scope removes the database node from the partition, but the edge reaching it still counts as
// a sink of the community. That edge does not lower the cohesion, which stays at 1.0.
TEST(Communities, SummaryCountsSinksLinksAndCohesion) {
  Repo r;
  r.fn(1, "svc::orders::create", nk::FUNCTION, {position("svc/orders.ts", 0, 5)})
      .fn(2, "svc::orders::save", nk::FUNCTION, {position("svc/orders.ts", 6, 9)})
      .fn(3, "db::orders", nk::DATABASE, {position("db/schema.sql", 0, 1)})
      .fn(4, "svc::orders::helper", nk::FUNCTION, {position("svc/orders.ts", 10, 12)})
      .edge(1, 2, ec::CALLS)
      .edge(2, 4, ec::CALLS)
      .edge(1, 4, ec::CALLS)
      .edge(2, 3, ec::ACCESSES_DATA)
      .edge(1, 2, ec::ACCESSES_DATA);  // to a plain function: no sink
  CommunityArgs args;
  args.scope = "svc";
  const auto answer = vesk_engine::communities::communities(merged({r}), {}, args);
  ASSERT_EQ(answer.communities.size(), 1u) << answer.to_json();
  const auto& c = answer.communities[0];
  EXPECT_EQ(c.size, 3u);
  EXPECT_EQ(c.label, "svc::orders");
  EXPECT_EQ(c.sinks, (vesk_engine::communities::Counts{{"db", 1}}));
  EXPECT_EQ(c.cohesion, 1.0);
  EXPECT_EQ(c.files, 1u);
  EXPECT_EQ(c.kinds, (vesk_engine::communities::Counts{{"FUNCTION", 3}}));
  EXPECT_EQ(answer.nodes, 3u);  // the database lies outside the scope
  ASSERT_EQ(c.top_members.size(), 3u);
  EXPECT_EQ(c.top_members[0].qname, "svc::orders::create");  // weights 10, 10, 8: equal ones by qname
  // With CALLS at 4 and ACCESSES_DATA at 2, create has 4 + 2 to save and 4 to helper, so 10. The
  // edge from save to the database is not added, otherwise save would have 12 and come first.
  EXPECT_EQ(c.top_members[0].weight, 10u);
  EXPECT_EQ(c.top_members[2].qname, "svc::orders::helper");
}

}  // namespace structure_fixture::communities_test
