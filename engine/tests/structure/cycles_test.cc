// The module import graph and the cycles answer over hand-made graphs.
#include "vesk/engine/structure/cycles.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "fixtures/small_stack.h"
#include "structure/fixture.h"
#include "vesk/code_domain/evidence.h"

namespace structure_fixture::cycles_test {

using vesk_engine::cycles::CycleArgs;
using vesk_engine::cycles::CycleRow;
using vesk_engine::cycles::LoopLink;

// Replaces the source of service links with a lambda that returns the given list, so these tests
// do not depend on how the service map is built. With the default empty list there is nothing from
// which a possible loop could be made.
std::vector<CycleRow> run(const MergedGraph& g, const vesk_engine::services::LabelMap& labels = {},
                          CycleArgs args = CycleArgs::defaults(), std::vector<LoopLink> links = {}) {
  return vesk_engine::cycles::cycles_with_links(
      g, labels, args, [&](const MergedGraph&, const vesk_engine::services::LabelMap&, const auto&) { return links; });
}

// An edge that ends on a function is lifted to the module above it: 10 to 21 becomes 10 to 20, a
// pair already recorded, so it adds no second edge. Modules are listed even when their only
// imports are dropped.
TEST(ModuleImports, LiftsImportsToModulePairsOnce) {
  Repo r;
  r.fn(10, "A", nk::MODULE).fn(20, "B", nk::MODULE).fn(21, "B::f", nk::FUNCTION).fn(30, "C", nk::MODULE);
  r.g.nav.parents[NodeId{21}] = NodeId{20};
  r.edge(10, 20, ec::IMPORTS).edge(10, 21, ec::IMPORTS).edge(10, 30, ec::IMPORTS);
  r.edge(20, 21, ec::IMPORTS);   // inside one module
  r.edge(10, 99, ec::IMPORTS);   // to a node no repository knows
  r.edge(30, 10, ec::CALLS);     // not an import
  const auto m = vesk_engine::structure::module_import_graph(merged({r}));
  EXPECT_EQ(m.modules, (std::vector<NodeId>{NodeId{10}, NodeId{20}, NodeId{30}}));
  ASSERT_EQ(m.edges.size(), 2u);
  EXPECT_EQ(m.edges[0].to, NodeId{20});
  EXPECT_EQ(m.edges[1].to, NodeId{30});
  // The index maps a module pair to its position in edges, so the pair 10 and 30, recorded second,
  // is at 1.
  EXPECT_EQ(m.index.at({NodeId{10}, NodeId{30}}), 1u);
}

// Evidence belongs to the first edge of a pair. The second edge carries a location, but it does
// not fill the gap left by the first, so the entry stays empty and the list keeps one entry for
// the pair.
TEST(ModuleImports, APairKeepsItsFirstEdgesEvidenceEvenWhenAbsent) {
  Repo r;
  r.fn(10, "A", nk::MODULE).fn(20, "B", nk::MODULE);
  r.edge(10, 20, ec::IMPORTS);
  r.g.edges.push_back(
      edge(10, 20, ec::IMPORTS).with_cell(vesk_code_domain::evidence::Evidence::make("ts").at("a.ts", 3).to_cell()));
  const auto m = vesk_engine::structure::module_import_graph(merged({r}));
  ASSERT_EQ(m.evidence.size(), 1u);
  EXPECT_FALSE(m.evidence[0].has_value());
}

// The start node counts towards the limit. At depth 63 the module is the 64th node visited and is
// found; at depth 64 it would be the 65th, so the import has no source module and is dropped.
TEST(ModuleImports, TheModuleWalkStopsAfterSixtyFourNodes) {
  for (const auto& [depth, found] : {std::pair<std::uint64_t, bool>{63, true}, {64, false}}) {
    Repo r;
    r.fn(1, "X", nk::MODULE);
    r.fn(1000, "start", nk::FUNCTION);
    for (std::uint64_t i = 1; i <= depth; ++i) {
      // Only the top of the chain is a module. A module lower down would end the walk early and
      // the limit would not be reached.
      r.fn(1000 + i, "p" + std::to_string(i), i == depth ? nk::MODULE : nk::CLASS);
      r.g.nav.parents[NodeId{1000 + i - 1}] = NodeId{1000 + i};
    }
    r.edge(1000, 1, ec::IMPORTS);
    const auto m = vesk_engine::structure::module_import_graph(merged({r}));
    EXPECT_EQ(m.edges.size(), found ? 1u : 0u) << depth;
  }
}

// Services a and b; a::send -> b::handle (HTTP), b::handle -> b::reply (CALLS),
// b::reply -> a::onReply (`back`), a::onReply -> a::send (CALLS).
MergedGraph two_services(EdgeCategoryId back) {
  // Neither repository holds a loop by itself: a has 2 to 1 and b has 3 to 4. The two joining
  // edges close the ring 1, 3, 4, 2, 1, so the category passed as back decides what kind of loop
  // results. Node ids must stay distinct across both repositories for those edges to hit the right
  // ends.
  Repo a, b;
  a.g.repo = vesk_core::RepoId{1};
  b.g.repo = vesk_core::RepoId{2};
  a.fn(1, "a::send", nk::FUNCTION, {position("src/send.ts", 4, 9)})
      .fn(2, "a::onReply", nk::FUNCTION, {position("src/reply.ts", 0, 3)})
      .edge(2, 1, ec::CALLS);
  b.fn(3, "b::handle", nk::FUNCTION, {position("app/handle.py", 0, 3)})
      .fn(4, "b::reply", nk::FUNCTION, {position("app/reply.py", 0, 3)})
      .edge(3, 4, ec::CALLS);
  return merged({a, b}, {edge(1, 3, ec::HTTP_CALLS), edge(4, 2, back)});
}

// The names must match the service ends used in the hand-written links, because a node loop covers
// a possible loop only when both name the same services.
const vesk_engine::services::LabelMap LABELS{{vesk_core::RepoId{1}, "a"}, {vesk_core::RepoId{2}, "b"}};

TEST(Cycles, TwoServicesCallingEachOtherGiveOneCallLoop) {
  const auto rows = run(two_services(ec::HTTP_CALLS), LABELS);
  ASSERT_EQ(rows.size(), 1u);
  const CycleRow& row = rows[0];
  EXPECT_EQ(row.kind, "call_loop");
  EXPECT_EQ(row.tier, "derived");
  EXPECT_EQ(row.services, (std::vector<std::string>{"a", "b"}));
  // The CALLS hops inside each service are part of the loop but are not listed as mechanisms; only
  // the hops that cross between services are.
  EXPECT_EQ(row.mechanisms, std::vector<std::string>{"HTTP_CALLS"});
  EXPECT_EQ(row.size, 4u);
  EXPECT_EQ(row.members, (std::vector<std::string>{"a::onReply", "a::send", "b::handle", "b::reply"}));
  ASSERT_EQ(row.witness.size(), 4u);
  EXPECT_EQ(row.witness[0].from_qname, "a::send");  // the least (source, target) of the two HTTP hops
  EXPECT_EQ(row.witness[0].to_qname, "b::handle");
  EXPECT_EQ(row.witness[0].file, "src/send.ts");
  // Positions count lines from zero and the witness counts from one, so a start of 4 is reported
  // as 5.
  EXPECT_EQ(row.witness[0].line, 5);
  EXPECT_EQ(row.witness[1].channel, std::nullopt);  // a CALLS hop carries none
  // The last hop ends where the first began, so the witness is a closed path.
  EXPECT_EQ(row.witness[3].to_qname, "a::send");
  EXPECT_FALSE(row.note);
}

// One queue hop is enough to turn the whole loop into an event loop. The witness then starts at
// that hop, from b::reply, although the HTTP hop has the smaller source name and would otherwise
// come first.
TEST(Cycles, AQueueHopMakesAnEventLoopStartingThere) {
  const auto rows = run(two_services(ec::QUEUE_FLOWS), LABELS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "event_loop");
  EXPECT_EQ(rows[0].witness[0].from_qname, "b::reply");
  EXPECT_EQ(rows[0].witness[0].category, "QUEUE_FLOWS");
  EXPECT_EQ(rows[0].mechanisms, (std::vector<std::string>{"HTTP_CALLS", "QUEUE_FLOWS"}));
}

// The log counts strongly connected components before loops within a single service are dropped,
// hence sccs=1 with no rows. The edge from node 2 to itself adds neither a component nor a node.
TEST(Cycles, ALoopInsideOneServiceIsCountedButNotReported) {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION, {position("src/a.ts", 0, 1)})
      .fn(2, "m::b", nk::FUNCTION, {position("src/b.ts", 0, 1)})
      .edge(1, 2, ec::CALLS)
      .edge(2, 1, ec::CALLS)
      .edge(2, 2, ec::CALLS);
  testing::internal::CaptureStderr();
  const auto rows = run(merged({r}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rows.empty());
  EXPECT_NE(err.find("[cycles] event_loops=0 call_loops=0 possible=0 import_cycles=0 (sccs=1 nodes=2)"),
            std::string::npos)
      << err;
}

TEST(Cycles, QueueLinksWithoutANodeLoopGiveAPossibleLoop) {
  // The HTTP link runs between the same services but contributes neither a mechanism nor a channel
  // to the possible loop. Of the names at the link ends, only a::send exists in the graph below.
  const std::vector<LoopLink> links = {{"a", "b", "QUEUE_FLOWS", "orders", "a::send", "b::handle"},
                                       {"a", "b", "HTTP_CALLS", "GET /x", "a::send", "b::handle"},
                                       {"b", "a", "QUEUE_FLOWS", "replies", "b::reply", "nowhere"}};
  // Services linked only by queues: one possible loop.
  Repo r;
  r.fn(1, "a::send", nk::FUNCTION, {position("src/send.ts", 4, 9)});
  const auto rows = run(merged({r}), {}, CycleArgs::defaults(), links);
  ASSERT_EQ(rows.size(), 1u);
  const CycleRow& row = rows[0];
  EXPECT_EQ(row.kind, "possible_loop");
  EXPECT_EQ(row.tier, "heuristic");
  EXPECT_EQ(row.members, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(row.size, 2u);
  EXPECT_EQ(row.mechanisms, std::vector<std::string>{"QUEUE_FLOWS"});
  EXPECT_EQ(row.channels, (std::vector<std::string>{"orders", "replies"}));
  ASSERT_EQ(row.witness.size(), 2u);
  EXPECT_EQ(row.witness[0].from_qname, "a");
  // A hop between services takes its file from the node named at the sending end of the link. The
  // second hop names b::reply, which the graph does not hold, so its file is empty.
  EXPECT_EQ(row.witness[0].file, "src/send.ts");
  EXPECT_EQ(row.witness[1].file, std::nullopt);
  EXPECT_EQ(row.note, std::string(vesk_engine::cycles::POSSIBLE_LOOP_NOTE));
  // A node-level loop over exactly a and b covers it.
  const auto covered = run(two_services(ec::QUEUE_FLOWS), LABELS, CycleArgs::defaults(), links);
  // The links are the same as before, so without the covering rule a possible loop would appear as
  // a second row.
  ASSERT_EQ(covered.size(), 1u);
  EXPECT_EQ(covered[0].kind, "event_loop");
}

// Uses the real link source instead of the lambda in run. Each queue edge ends at a consumer with
// no outgoing edge, so the nodes form no loop, while the services do: a to b through 1 and 4, b to
// a through 3 and 2.
TEST(Cycles, PossibleLoopsReadTheServiceMap) {
  Repo a, b;
  a.g.repo = vesk_core::RepoId{1};
  b.g.repo = vesk_core::RepoId{2};
  a.fn(1, "a::publish", nk::FUNCTION, {position("src/pub.ts", 2, 4)})
      .fn(2, "a::consume", nk::FUNCTION, {position("src/con.ts", 0, 4)});
  b.fn(3, "b::publish", nk::FUNCTION, {position("app/pub.py", 0, 4)})
      .fn(4, "b::consume", nk::FUNCTION, {position("app/con.py", 0, 4)});
  const MergedGraph g = merged({a, b}, {edge(1, 4, ec::QUEUE_FLOWS), edge(3, 2, ec::QUEUE_FLOWS)});
  testing::internal::CaptureStderr();
  const auto rows = vesk_engine::cycles::cycles(g, LABELS, CycleArgs::defaults());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rows.size(), 1u) << err;
  EXPECT_EQ(rows[0].kind, "possible_loop");
  EXPECT_EQ(rows[0].members, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(rows[0].witness.size(), 2u);
  EXPECT_EQ(rows[0].witness[0].file, "src/pub.ts");
  EXPECT_EQ(rows[0].witness[0].line, 3);
  // The service map writes this line, so its presence shows the links came from there. Asking for
  // imports alone must skip that work, which the missing line at the end of the test confirms.
  EXPECT_NE(err.find("[arch] "), std::string::npos) << err;

  CycleArgs imports = CycleArgs::defaults();
  imports.kinds = {"import"};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vesk_engine::cycles::cycles(g, LABELS, imports).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[arch] "), std::string::npos);
}

TEST(Cycles, ALongLoopReportsItsSizeAndFiftyMembers) {
  Repo r;
  for (std::uint64_t i = 0; i < 120; ++i) {
    // Zero padding makes name order equal number order. Without it mod10 would sort before mod2,
    // and the fiftieth member would not be mod049.
    r.fn(i + 1, fmt::format("mod{:03}", i), nk::MODULE);
    // The remainder closes the ring: for i = 119 the edge runs from 120 back to 1.
    r.edge(i + 1, (i + 1) % 120 + 1, ec::IMPORTS);
  }
  const auto rows = run(merged({r}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "import_cycle");
  EXPECT_EQ(rows[0].size, 120u);
  ASSERT_EQ(rows[0].members.size(), 50u);
  EXPECT_EQ(rows[0].members[49], "mod049");
  // The cap of fifty applies to the member list only; the size and the witness still cover the
  // whole loop.
  EXPECT_EQ(rows[0].witness.size(), 120u);
  EXPECT_EQ(rows[0].witness[0].from_qname, "mod000");
  EXPECT_EQ(rows[0].mechanisms, std::vector<std::string>{"IMPORTS"});
}

// Even with nothing to search, the summary line is written, and the rows serialize to an empty
// array.
TEST(Cycles, AnEmptyGraphAnswersNothing) {
  testing::internal::CaptureStderr();
  const auto rows = run(merged({}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vesk_engine::cycles::rows_json(rows), "[]");
  EXPECT_NE(err.find("[cycles] event_loops=0 call_loops=0 possible=0 import_cycles=0 (sccs=0 nodes=0)"),
            std::string::npos);
}

TEST(Cycles, KindsAreNamedExactly) {
  EXPECT_EQ(*vesk_engine::cycles::kinds_for("all"), (std::vector<std::string>{"event", "import"}));
  // Kind names are case-sensitive, unlike community method names, and an unknown one is returned
  // as an error that quotes the input.
  EXPECT_EQ(vesk_engine::cycles::kinds_for("Event").error(),
            "unknown cycle kind `Event` (expected event, import or all)");
  CycleArgs imports = CycleArgs::defaults();
  imports.kinds = {"import"};
  // The graph does hold a call loop, but the import kind leaves it out.
  EXPECT_TRUE(run(two_services(ec::HTTP_CALLS), LABELS, imports).empty());
}

// Only the nodes of a lie under src; those of b are under app. The loop is found on the full graph
// and then removed by the scope, which is why the log reads 1 -> 0 and not 0 -> 0.
TEST(Cycles, AScopeDropsLoopsWithAMemberOutside) {
  CycleArgs args = CycleArgs::defaults();
  args.scope = "src";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run(two_services(ec::HTTP_CALLS), LABELS, args).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scope] cycles scope=src: 1 -> 0"), std::string::npos) << err;
}

// Deep input: nothing may recurse on graph depth.
TEST(CyclesHostile, AMillionModuleRingAndAMillionNodeParentChainOnASmallStack) {
  constexpr std::uint64_t N = 1000000;
  Repo ring;
  for (std::uint64_t i = 0; i < N; ++i) {
    ring.node(i + 1, std::nullopt, fmt::format("m{:07}", i), nk::MODULE);
    ring.edge(i + 1, (i + 1) % N + 1, ec::IMPORTS);
  }
  // The repository is moved into a vector because a braced argument would copy a million nodes and
  // edges.
  std::vector<Repo> ring_repos;
  ring_repos.push_back(std::move(ring));
  const MergedGraph ring_graph = merged(std::move(ring_repos));
  CycleArgs imports = CycleArgs::defaults();
  imports.kinds = {"import"};
  std::vector<CycleRow> rows;
  // The graph is built beforehand on the normal stack, so only the search runs on the small one.
  // The rows are stored outside the lambda and checked once it has returned.
  ASSERT_TRUE(vesk_test::on_small_stack([&] { rows = run(ring_graph, {}, imports); }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size, N);
  EXPECT_EQ(rows[0].members.size(), 50u);

  Repo chain;
  chain.node(1, std::nullopt, "X", nk::MODULE);
  for (std::uint64_t i = 0; i < N; ++i) {
    chain.node(10 + i, std::nullopt, std::nullopt, nk::CLASS);
    // Each node points to the next id as its parent, and none of them is a module. The last
    // parent, 1000010, is not a node of this repository.
    chain.g.nav.parents[NodeId{10 + i}] = NodeId{11 + i};
  }
  chain.edge(10, 1, ec::IMPORTS);
  std::vector<Repo> chain_repos;
  chain_repos.push_back(std::move(chain));
  const MergedGraph chain_graph = merged(std::move(chain_repos));
  // Starts at 1 so that the expected zero can only come from the call itself.
  std::size_t pairs = 1;
  ASSERT_TRUE(
      vesk_test::on_small_stack([&] { pairs = vesk_engine::structure::module_import_graph(chain_graph).edges.size(); }));
  EXPECT_EQ(pairs, 0u);
}

}  // namespace structure_fixture::cycles_test
