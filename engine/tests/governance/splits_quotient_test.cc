/*
 * Tests the steps around a cut one by one: grouping member nodes into units by module or by
 * community, attaching nodes without a unit to a neighbour's, resolving source and sink text to
 * units, and ordering the parts. The inputs are small graphs or plain vectors written by hand.
 * Unit numbers index the quotient's name list, and anchors are resolved against a quotient built
 * first from the same graph.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/split_graph.h"
#include "vesk/engine/answers/locate.h"

namespace splits_quotient_test {

using namespace split_graph;
using vesk_engine::answers::Locator;
using vesk_engine::splits::WeightedEdge;

// Two modules, a data store and an entity, and a node tied in only by
// containment, documentation and tests.
MergedGraph quotient_graph() {
  SplitRepo s;
  s.module(1, "a", "a/mod.ts").module(2, "b", "b/mod.ts");
  s.member(10, "a::f", 1, "a/f.ts").member(11, "a::g", 1, "a/g.ts").member(20, "b::h", 2, "b/h.ts");
  // Both data nodes also get CALLS edges below (20 to 30 and 31 to 10), so it is their kind that
  // keeps them out of the members, not a lack of weighted edges.
  s.member(30, "db", 1, "a/db.sql", nk::DATABASE).member(31, "ent", 2, "b/ent.ts", nk::DATA_ENTITY);
  s.member(40, "a::doc", 1, "a/doc.md");
  s.edge(10, 20).edge(10, 20, ec::IMPORTS).edge(11, 10).edge(11, 11);
  s.edge(10, 30, ec::ACCESSES_DATA).edge(20, 31, ec::ACCESSES_DATA).edge(20, 30).edge(31, 10);
  // These are the only edges of node 40. None of the three categories carries weight, so it does
  // not become a member although it has a module.
  s.edge(1, 40, ec::CONTAINS).edge(40, 10, ec::DOCUMENTS).edge(40, 11, ec::TESTS);
  return graph_of(s);
}

TEST(SplitQuotient, ModulesAreUnitsAndOnlyWeightedCodeNodesAreMembers) {
  const MergedGraph g = quotient_graph();
  const Locator locator(g);
  const sp::Quotient q = sp::module_quotient(g, locator, {}, std::nullopt);
  std::vector<std::uint64_t> ids;
  for (const auto& c : q.candidates) ids.push_back(c.id.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11, 20}));  // by qualified name
  EXPECT_EQ(q.unit_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(q.unit_of, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(q.modules[2], "b");
  std::vector<std::uint32_t> weights;
  for (const WeightedEdge& e : q.edges) weights.push_back(e.weight);
  // Parallel edges of different categories stay separate entries: 10 to 20 gives 4 for the call
  // and 1 for the import, then 11 to 10 gives 4.
  EXPECT_EQ(weights, (std::vector<std::uint32_t>{4, 1, 4}));  // CALLS, IMPORTS, CALLS; the self edge dropped

  // A scope keeps files under it and nodes without a file.
  const sp::Quotient scoped = sp::module_quotient(g, locator, {}, std::string("a"));
  // Unit b disappears because its one member lies in b/h.ts.
  EXPECT_EQ(scoped.unit_names, (std::vector<std::string>{"a"}));
}

TEST(SplitAttach, ChoosesTheHeaviestNeighbourUnitWaveByWave) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::uint32_t>> units;
    std::vector<WeightedEdge> edges;
    std::vector<std::optional<std::uint32_t>> want;
  };
  // Edges count in both directions. In "same wave blind" node 2 pulls on node 1 with weight 9 but
  // has no unit when the wave starts, so node 1 takes unit 0 from node 0 while node 2 takes unit 1
  // from node 3. The outcome therefore does not depend on the order in which nodes are visited.
  const Case cases[] = {
      // Entries between one pair add up: 4 + 1 beats a single 4 of a smaller unit.
      {"pair sums", {1u, 0u, std::nullopt}, {{2, 0, 4}, {0, 2, 1}, {2, 1, 4}}, {1u, 0u, 1u}},
      {"tie to smaller unit", {3u, 1u, std::nullopt}, {{2, 0, 3}, {1, 2, 3}}, {3u, 1u, 1u}},
      {"weight beats index", {0u, 5u, std::nullopt}, {{2, 0, 2}, {2, 1, 5}}, {0u, 5u, 5u}},
      // Node 1 sees only node 0's unit: node 2's unit comes in the same wave.
      {"same wave blind", {0u, std::nullopt, std::nullopt, 1u}, {{0, 1, 1}, {1, 2, 9}, {2, 3, 1}}, {0u, 0u, 1u, 1u}},
      {"chain", {0u, std::nullopt, std::nullopt}, {{0, 1, 1}, {1, 2, 1}}, {0u, 0u, 0u}},
      {"unreached", {0u, std::nullopt, std::nullopt}, {{1, 2, 1}}, {0u, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto units = c.units;
    // Units are filled in place: nodes that start with one keep it, and nodes no wave reaches stay
    // empty.
    sp::attach(units, c.edges);
    EXPECT_EQ(units, c.want) << c.name;
  }
}

TEST(SplitModuleOf, LooksAtMostSixtyFourNodesUpTheParentChain) {
  SplitRepo s;
  // Node i's parent is i + 1; node 65 is the module.
  for (std::uint64_t i = 1; i <= 64; ++i) s.member(i, "n" + std::to_string(i), i + 1);
  s.module(65, "top", "top.ts");
  s.member(100, "loop_a", 101).member(101, "loop_b", 100);
  const MergedGraph g = graph_of(s);
  const sp::FirstGraphs firsts = sp::first_graphs(g);
  // From node 1 the 64 nodes looked at are 1 to 64, so module 65 is one step too far. From node 2
  // they are 2 to 65, and the module is found.
  EXPECT_FALSE(sp::module_of(g, firsts, NodeId{1}));
  const auto found = sp::module_of(g, firsts, NodeId{2});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->qname, "top");
  // Nodes 100 and 101 are each other's parent, so the walk must end without a module. Node 999 is
  // not in the graph at all and also gives none.
  EXPECT_FALSE(sp::module_of(g, firsts, NodeId{100}));
  EXPECT_FALSE(sp::module_of(g, firsts, NodeId{999}));
}

TEST(SplitQuotient, CommunityUnitsFollowTheSeedAndNumberByFirstCandidate) {
  SplitRepo s;
  s.module(1, "m", "m.ts");
  // Two cliques of four joined by one IMPORTS edge.
  for (std::uint64_t base : {10u, 20u}) {
    for (std::uint64_t i = 0; i < 4; ++i) {
      s.member(base + i, "c" + std::to_string(base + i), 1, "m.ts");
      for (std::uint64_t j = 0; j < i; ++j) s.edge(base + i, base + j);
    }
  }
  // Each clique has 6 CALLS pairs of weight 4, 24 in all, against 1 for this bridge. All eight
  // nodes share module m, so the two units can only come from the edges.
  s.edge(10, 20, ec::IMPORTS);
  const MergedGraph g = graph_of(s);
  const Locator locator(g);
  const sp::Quotient a = sp::community_quotient(g, locator, {}, std::nullopt, 7);
  const sp::Quotient b = sp::community_quotient(g, locator, {}, std::nullopt, 7);
  EXPECT_EQ(a.unit_of, b.unit_of);
  ASSERT_EQ(a.unit_count(), 2u);
  EXPECT_EQ(a.unit_of.front(), 0u);
  // A community has no name of its own, so the unit takes the qualified name of its first
  // candidate.
  EXPECT_EQ(a.unit_names.front(), a.candidates.front().qname);
  EXPECT_EQ(units_of(a, {10, 11, 12, 13}), std::vector<std::uint32_t>(4, a.unit_of.front()));
  EXPECT_EQ(a.modules.front(), "m");
}

// Modules a and b with files; module c and its member without one; a node
// outside the quotient whose module is a member.
MergedGraph anchor_graph() {
  SplitRepo s;
  s.module(1, "a", "a/mod.ts").module(2, "b", "b/mod.ts");
  // Added without the module helper, which would give the node a file position.
  s.r.fn(3, "c", nk::MODULE);
  s.member(10, "a::f", 1, "a/f.ts").member(20, "b::g", 2, "b/g.ts").member(30, "c::h", 3);
  s.member(40, "lonely", 3);
  s.edge(10, 20).edge(20, 30).edge(3, 30);
  return graph_of(s);
}

TEST(SplitAnchors, ResolveByPathThenNameThenTheNamesModule) {
  const MergedGraph g = anchor_graph();
  const Locator locator(g);
  const sp::Quotient q = sp::module_quotient(g, locator, {}, std::nullopt);
  ASSERT_EQ(q.unit_names, (std::vector<std::string>{"a", "b", "c"}));
  struct Case {
    std::string source;
    std::string sink;
    std::vector<std::uint32_t> want_source;
    std::vector<std::uint32_t> want_sink;
  };
  const Case cases[] = {
      {" a ", "b::g", {0}, {1}},   // a path; a qualified name
      {"g", "lonely", {1}, {2}},   // a name; a non-member named through its module
      {"c", "a/f.ts", {2}, {0}},   // no file under c: the module node's name
      {"b", "c::h", {1}, {2}},
  };
  for (const Case& c : cases) {
    sp::SplitArgs args;
    args.source = c.source;
    args.sink = c.sink;
    const auto got = sp::anchored(g, q, args);
    ASSERT_TRUE(got) << c.source << " " << got.error();
    EXPECT_EQ(got->source, c.want_source) << c.source;
    EXPECT_EQ(got->sink, c.want_sink) << c.sink;
  }
  // The path `.` covers every located file. Unit c has no file, so it is not included.
  EXPECT_EQ(sp::side_units(q, "."), (std::vector<std::uint32_t>{0, 1}));
}

TEST(SplitAnchors, FailuresNameTheirRoleOrTheSharedUnits) {
  const MergedGraph g = anchor_graph();
  const Locator locator(g);
  const sp::Quotient q = sp::module_quotient(g, locator, {}, std::nullopt);
  struct Case {
    std::optional<std::string> source;
    std::optional<std::string> sink;
    std::string want;
  };
  const std::string huge(100000, 'z');
  // The messages quote the trimmed text, and even the anchor of 100000 characters is quoted in
  // full. In the last row `.` covers units a and b, so it overlaps the sink in b alone.
  const Case cases[] = {
      {"nowhere", "a", "source `nowhere` names no unit in scope: no member is located under it as a path, and no "
                       "node it names has a unit"},
      {"a", "  ", "sink `` names no unit in scope: no member is located under it as a path, and no node it names "
                  "has a unit"},
      {"a", huge, "sink `" + huge + "` names no unit in scope: no member is located under it as a path, and no node "
                                    "it names has a unit"},
      {" . ", "b", "source `.` and sink `b` share 1 unit(s): b"},
  };
  for (const Case& c : cases) {
    sp::SplitArgs args;
    args.source = c.source;
    args.sink = c.sink;
    const auto got = sp::anchored(g, q, args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(SplitAnchors, SevenSharedUnitsListFiveNames) {
  SplitRepo s;
  for (std::uint64_t m = 0; m < 7; ++m) {
    const std::string name = "x" + std::to_string(m);
    s.module(1 + m, name, "x/" + name + "/mod.ts");
    s.member(10 + m, name + "::f", 1 + m, "x/" + name + "/f.ts");
    // The chain of calls gives each member a weighted edge, without which it would not enter the
    // quotient.
    if (m > 0) s.edge(10 + m, 9 + m);
  }
  const MergedGraph g = graph_of(s);
  const Locator locator(g);
  const sp::Quotient q = sp::module_quotient(g, locator, {}, std::nullopt);
  sp::SplitArgs args;
  args.source = "x";
  args.sink = " x ";
  const auto got = sp::anchored(g, q, args);
  ASSERT_FALSE(got);
  // As a path, `x` covers the files of all seven modules on both sides. The count stays exact
  // while the list stops after five names.
  EXPECT_EQ(got.error(), "source `x` and sink `x` share 7 unit(s): x0, x1, x2, x3, x4 (+2 more)");
}

TEST(SplitPartOrder, LargerFirstThenLeastUnitNameThenFirstUnit) {
  std::vector<std::vector<std::uint32_t>> parts = {{0}, {1, 2}, {3}, {4}};
  // The parts hold 3, 1 + 1 = 2, 2 and 2 nodes, so {0} leads on size. Among the rest {1, 2} comes
  // first through its least name "a", and {3} goes before {4} because both are named "m" and the
  // lower unit decides.
  const std::vector<std::uint64_t> sizes = {3, 1, 1, 2, 2};
  const std::vector<std::string> names = {"z", "b", "a", "m", "m"};
  sp::number_parts(parts, sizes, names);
  EXPECT_EQ(parts, (std::vector<std::vector<std::uint32_t>>{{0}, {1, 2}, {3}, {4}}));
}

}  // namespace splits_quotient_test
