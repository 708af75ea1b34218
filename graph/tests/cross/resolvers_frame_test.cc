/*
 * Exercises the helpers that the cross-repository resolvers share, on small hand-made inputs. One
 * indexes nodes by bare name, one emits edges between items of different repositories, one tallies
 * which rule justified each edge, and a wrapper runs a resolver and stamps edges that came out
 * without evidence. The tests compare exact vectors and strings, so the order of edges and the
 * wording of evidence and report lines are part of what they pin down.
 */
#include <gtest/gtest.h>

#include "resolver_fixture.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/graph/cross/frame.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::fixture;
using vesk_code_domain::evidence::Evidence;

TEST(ResolverFrame, KindIndexKeysDropPrefixAndOwner) {
  RepoGraph a = repo(1), b = repo(2);
  NodeId owned = add(a, nk::RPC_PROCEDURE, "rpc:orders.create @svc/orders", Confidence::Medium);
  NodeId bare = add(b, nk::RPC_PROCEDURE, "rpc:orders.create");
  add(a, nk::RPC_PROCEDURE, "proc:orders.create");         // no prefix
  add(a, nk::RPC_CALL, "rpc:orders.create");                // other kind
  NodeId unnamed = add(b, nk::RPC_PROCEDURE, "rpc:ghost");
  // The node stays in the node list, so the index has to look its name up and skip it when there
  // is none.
  b.nav.qnames.erase(unnamed);                              // the graph records no name
  // The vector holds copies, so edits to a or b after this point would not reach the index.
  std::vector<RepoGraph> repos{a, b};

  KindIndex idx = build_kind_index(repos, nk::RPC_PROCEDURE, "rpc:");
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx.at("orders.create"),
            (std::vector<ServiceTarget>{{owned, Confidence::Medium}, {bare, Confidence::Strong}}));

  // A node listed twice is indexed twice.
  repos[1].nodes.push_back(repos[1].nodes[0]);
  // One entry from the first repository plus two for the repeated node makes three.
  EXPECT_EQ(build_kind_index(repos, nk::RPC_PROCEDURE, "rpc:").at("orders.create").size(), 3u);
}

TEST(ResolverFrame, CrossRepoPairs) {
  const std::vector<PairItem> items{{NodeId{1}, RepoId{1}, Confidence::Strong},
                                    {NodeId{2}, RepoId{2}, Confidence::Medium},
                                    {NodeId{3}, RepoId{2}, Confidence::Strong},
                                    {NodeId{4}, RepoId{3}, Confidence::Strong}};
  // An edge already in the output shows that emission appends: five are returned as new, six are
  // held, and the checks below start at index 1.
  std::vector<Edge> out{Edge{NodeId{9}, NodeId{9}, ec::CALLS, Confidence::Strong, {}}};
  // Items 2 and 3 share a repository: 6 pairs minus 1.
  EXPECT_EQ(emit_cross_repo_pairs(items, ec::SHARES_SCHEMA, std::nullopt, std::nullopt, out), 5u);
  ASSERT_EQ(out.size(), 6u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
  for (std::size_t i = 1; i < out.size(); ++i) ends.emplace_back(out[i].from.value, out[i].to.value);
  // Pairs follow list order, each item with the later ones; 2 with 3 is the one left out.
  EXPECT_EQ(ends, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {1, 3}, {1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(out[1].confidence, Confidence::Medium);  // weaker of Strong and Medium
  EXPECT_EQ(out[2].confidence, Confidence::Strong);
  EXPECT_TRUE(out[1].cells.empty());

  std::vector<Edge> weak;
  const auto ev = std::optional<Evidence>(Evidence::make("resolver:db").with_rule("source"));
  // A given confidence replaces the weaker-of-two choice, and the given evidence lands as one cell
  // on each edge.
  EXPECT_EQ(emit_cross_repo_pairs(items, ec::SHARES_DATA_SOURCE, Confidence::Weak, ev, weak), 5u);
  for (const Edge& e : weak) {
    EXPECT_EQ(e.confidence, Confidence::Weak);
    ASSERT_EQ(e.cells.size(), 1u);
    EXPECT_EQ(e.cells[0].payload.data, R"({"emitter":"resolver:db","rule":"source","basis":"none"})");
  }
  std::vector<Edge> none;
  // The subspan holds just items 2 and 3, both of repository 2.
  EXPECT_EQ(emit_cross_repo_pairs(std::span(items).subspan(1, 2), ec::SHARES_SCHEMA, std::nullopt, std::nullopt,
                                  none),
            0u);
}

TEST(ResolverFrame, RuleTallyCellsCountsAndReport) {
  RuleTally t("rpc", {"exact", "suffix", "fuzzy"});
  EXPECT_EQ(t.report_line(), std::nullopt);
  // Making a cell also counts its rule, so cells should be made only for edges that are kept.
  Cell c1 = t.cell("suffix");
  EXPECT_EQ(c1.kind, ct::EVIDENCE);
  EXPECT_EQ(c1.payload.kind, vesk_core::PayloadKind::Json);
  EXPECT_EQ(c1.payload.data, R"({"emitter":"resolver:rpc","rule":"suffix","basis":"none"})");
  EXPECT_EQ(t.report_line(), "[evidence-rules] resolver=rpc exact=0 suffix=1 fuzzy=0");
  EXPECT_EQ(t.cell("suffix"), c1);
  EXPECT_EQ(t.count("suffix"), 2u);

  t.credit("exact", 4);
  t.cell("exact");
  EXPECT_EQ(t.count("exact"), 5u);
  t.cell("late");  // not seeded: appended last
  // Crediting zero still registers the rule, so it shows up in the line.
  t.credit("zero", 0);
  EXPECT_EQ(t.report_line(), "[evidence-rules] resolver=rpc exact=5 suffix=2 fuzzy=0 late=1 zero=0");

  // A rule is registered here, but the total is zero, and that suppresses the whole line.
  RuleTally only_zero("ws", {});
  only_zero.credit("x", 0);
  EXPECT_EQ(only_zero.report_line(), std::nullopt);

  ::testing::internal::CaptureStderr();
  t.report();
  only_zero.report();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[evidence-rules] resolver=rpc exact=5 suffix=2 fuzzy=0 late=1 zero=0\n");
}

namespace {
// Appends one edge with evidence and one without, plus nothing else.
struct TwoEdges final : CrossGraphResolver {
  void resolve(MergedGraph& g) override {
    RuleTally tally("x", {"r"});
    g.cross_edges.push_back(Edge{NodeId{1}, NodeId{2}, ec::HTTP_CALLS, Confidence::Strong, {tally.cell("r")}});
    g.cross_edges.push_back(Edge{NodeId{3}, NodeId{4}, ec::HTTP_CALLS, Confidence::Strong, {}});
  }
};
}  // namespace

TEST(ResolverFrame, RowStampsOnlyNewEdgesWithoutEvidence) {
  MergedGraph g;
  g.cross_edges.push_back(Edge{NodeId{7}, NodeId{8}, ec::CALLS, Confidence::Strong, {}});  // earlier row's
  TwoEdges r;
  // Two edges are added but one is stamped, and the result counts the stamped one.
  EXPECT_EQ(run_resolver_row(r, g, "x"), 1u);
  ASSERT_EQ(g.cross_edges.size(), 3u);
  EXPECT_TRUE(g.cross_edges[0].cells.empty());
  EXPECT_EQ(g.cross_edges[1].cells.size(), 1u);
  EXPECT_EQ(g.cross_edges[1].cells[0].payload.data, R"({"emitter":"resolver:x","rule":"r","basis":"none"})");
  ASSERT_EQ(g.cross_edges[2].cells.size(), 1u);
  // The stamp names the emitter only; it has no rule field, unlike the resolver's own cell above.
  EXPECT_EQ(g.cross_edges[2].cells[0].payload.data, R"({"emitter":"resolver:x","basis":"none"})");

  // These positions are pinned, so inserting or moving a table row fails here.
  EXPECT_EQ(RESOLVER_ROWS[0].name, "http");
  EXPECT_EQ(RESOLVER_ROWS[14].name, "package");
  EXPECT_EQ(resolver_emitter(RESOLVER_ROWS[7].name), "resolver:shared_schema");
}
