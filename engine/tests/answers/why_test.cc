/*
 * Checks why_edge, which explains how one node leads to another: by its direct edges with their
 * tiers and sites, or else by a shortest path of carry edges. Tests fill a Repo, add edges to it,
 * hand it to merged by move and then ask through run, which returns the answer along with what was
 * logged. An unknown name or category is an error, while two known nodes without a direct edge
 * still get an answer, with found=false and an absence that says what was looked for.
 */
#include "vesk/engine/answers/why.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "fixtures/evidence_edges.h"
#include "vesk/code_domain/evidence.h"

namespace {

using namespace answers_fixture;
using vesk_code_domain::evidence::Basis;
using vesk_code_domain::evidence::Evidence;
using vesk_engine::why::WhyAnswer;
using vesk_engine::why::why_edge;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_test::edge;

Evidence at(std::string emitter, std::optional<std::string> file, std::optional<std::uint32_t> line,
            std::optional<std::string> rule = {}) {
  Evidence e = Evidence::make(std::move(emitter));
  e.file = std::move(file);
  e.line = line;
  e.rule = std::move(rule);
  // The parameters were moved from above, but a moved-from optional still holds a value, so this
  // test still tells whether a file was given. Either one is enough for Basis::Site, which lets a
  // test record a line without a file.
  e.basis = (file || line) ? Basis::Site : Basis::None;
  return e;
}

struct WhyRun {
  std::expected<WhyAnswer, std::string> answer;
  std::string err;
};

// Leaving out `cat` asks for edges of any category.
WhyRun run(const MergedGraph& g, std::string_view a, std::string_view b, std::optional<std::string_view> cat = {}) {
  testing::internal::CaptureStderr();
  auto answer = why_edge(g, a, b, cat);
  // Fetching the text also ends the capture, so a test may call run more than once. The answer is
  // computed before this line, so its log is complete.
  return {std::move(answer), testing::internal::GetCapturedStderr()};
}

// a (m::a, src/a.ts line 3) and b (m::b, src/b.ts) and a helper c.
Repo two_nodes() {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION, {position("src/a.ts", 3, 8)});
  r.fn(2, "m::b", nk::FUNCTION, {position("src/b.ts", 0, 2)});
  return r;
}

TEST(Why, ExplainsADirectEdgeFromItsEvidence) {
  Repo r = two_nodes();
  r.g.edges.push_back(edge(1, 2, ec::CALLS, at("parser:typescript", "src/a.ts", 4, "intra_file")));
  const MergedGraph g = merged({std::move(r)});
  const WhyRun out = run(g, "m::a", "m::b");
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_EQ(out.answer->to_json(),
            "{\"found\":true,\"edges\":[{\"from_id\":1,\"from_qname\":\"m::a\",\"to_id\":2,\"to_qname\":\"m::b\","
            "\"category\":\"CALLS\",\"confidence\":\"strong\",\"tier\":\"fact\",\"emitter\":\"parser:typescript\","
            "\"rule\":\"intra_file\",\"basis\":\"site\",\"site\":{\"file\":\"src/a.ts\",\"line\":5},"
            "\"cross_repo\":false,\"note\":null}],\"path\":[],\"from_nodes\":[\"m::a\"],\"to_nodes\":[\"m::b\"],"
            "\"note\":null,\"absence\":null}");
  EXPECT_NE(out.err.find("[why] edges=1 path_hops=0 found=true tiers fact=1 derived=0 heuristic=0\n"),
            std::string::npos);
}

TEST(Why, SitesAndMissingEvidence) {
  Repo r = two_nodes();
  // The edges are added out of the expected order, so the checks below rest on the sort by site:
  // none, `src/a.ts`, `src/c.ts` without a line, `src/c.ts` with one, `src/z.ts`.
  r.g.edges.push_back(edge(1, 2, ec::USES, at("graph:refs", "src/z.ts", 1)));
  r.g.edges.push_back(edge(1, 2, ec::CALLS));  // no evidence
  r.g.edges.push_back(edge(1, 2, ec::RETURNS_TYPE, at("parser:ts", std::nullopt, 9)));  // line, no file
  r.g.edges.push_back(edge(1, 2, ec::TESTS, at("parser:ts", "src/c.ts", std::nullopt)));  // file, no line
  r.g.edges.push_back(edge(1, 2, ec::INJECTS, at("parser:ts", "src/c.ts", 0)));
  const MergedGraph g = merged({std::move(r)});
  const WhyRun out = run(g, "m::a", "m::b");
  ASSERT_TRUE(out.answer.has_value());
  const auto& e = out.answer->edges;
  ASSERT_EQ(e.size(), 5u);
  // No site first, then file bytes, then null line first.
  EXPECT_EQ(e[0].category, "CALLS");
  EXPECT_EQ(e[0].tier, "derived");
  EXPECT_EQ(e[0].note, "no evidence recorded");
  // Without evidence these four stay empty, and only the tier and its note speak for the edge.
  EXPECT_FALSE(e[0].emitter || e[0].rule || e[0].basis || e[0].site);
  EXPECT_EQ(e[1].category, "RETURNS_TYPE");
  // A line without a file is placed in the file of the from node, and 9 counted from zero is shown
  // as 10.
  EXPECT_EQ(e[1].site, (vesk_engine::why::Site{"src/a.ts", 10}));  // the from node's file
  EXPECT_EQ(e[2].category, "TESTS");
  EXPECT_EQ(e[2].site, (vesk_engine::why::Site{"src/c.ts", std::nullopt}));
  EXPECT_EQ(e[3].category, "INJECTS");
  EXPECT_EQ(e[4].category, "USES");
  EXPECT_NE(out.err.find("tiers fact=4 derived=1 heuristic=0"), std::string::npos);
}

TEST(Why, CategoryArgument) {
  Repo r = two_nodes();
  r.g.edges.push_back(edge(1, 2, ec::CALLS));
  r.g.edges.push_back(edge(1, 2, ec::USES));
  const MergedGraph g = merged({std::move(r)});
  // The category is trimmed and matched without regard to case, so this picks CALLS and leaves out
  // the USES edge.
  const WhyRun ok = run(g, "m::a", "m::b", std::string_view(" calls\t"));
  ASSERT_TRUE(ok.answer.has_value());
  ASSERT_EQ(ok.answer->edges.size(), 1u);
  EXPECT_EQ(ok.answer->edges[0].category, "CALLS");

  const WhyRun bad = run(g, "m::a", "m::b", std::string_view(" CALL "));
  ASSERT_FALSE(bad.answer.has_value());
  std::string names;
  // Built from the vocabulary, so the expected message follows a new category by itself; the check
  // on the first four names and the last one below does not.
  for (std::size_t i = 0; i < ec::COUNT; ++i) names += (i ? ", " : "") + std::string(ec::NAMES[i]);
  EXPECT_EQ(bad.answer.error(), "unknown edge category `CALL`; valid: " + names);
  EXPECT_TRUE(names.starts_with("DEFINES, CONTAINS, IMPORTS, CALLS") && names.ends_with("CO_CHANGES"));
  EXPECT_EQ(bad.err, "");  // nothing else ran
}

TEST(Why, UnknownNamesAreErrorsFromSideFirst) {
  Repo r = two_nodes();
  r.fn(3, "m::alpha", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});
  // Neither name is known, and only the from side is reported, trimmed to `al`.
  const WhyRun both = run(g, "  al ", "nothing_at_all");
  ASSERT_FALSE(both.answer.has_value());
  EXPECT_TRUE(both.answer.error().starts_with("no node with qname/name `al`; nearest: `m::alpha`"))
      << both.answer.error();
  // When no name comes close, the message ends without a `nearest` part.
  const WhyRun to = run(g, "m::a", "qqqqqq");
  ASSERT_FALSE(to.answer.has_value());
  EXPECT_EQ(to.answer.error(), "no node with qname/name `qqqqqq`");
}

TEST(Why, ManyNodesOfOneNameAreCutToEight) {
  Repo r;
  // Twelve nodes share the name `run`, with ids from 10 up to stay clear of the target's id 1. A
  // name that fits many nodes is no error: eight are used and the note says so.
  for (std::uint64_t i = 0; i < 12; ++i) r.node(10 + i, "run", "mod" + std::to_string(i) + "::run", nk::FUNCTION);
  r.fn(1, "m::target", nk::FUNCTION);
  r.g.edges.push_back(edge(10, 1, ec::CALLS));
  const MergedGraph g = merged({std::move(r)});
  const WhyRun out = run(g, "run", "m::target");
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_EQ(out.answer->from_nodes.size(), 8u);
  ASSERT_TRUE(out.answer->note.has_value());
  EXPECT_NE(out.answer->note->find("`run` names more than 8 nodes; the first 8 in find's exact order are used"),
            std::string::npos);
}

TEST(Why, OnlyAReverseEdge) {
  Repo r = two_nodes();
  r.g.edges.push_back(edge(2, 1, ec::CALLS));
  const MergedGraph g = merged({std::move(r)});
  const WhyRun out = run(g, "m::a", " m::b ");
  ASSERT_TRUE(out.answer.has_value());
  const WhyAnswer& a = *out.answer;
  EXPECT_FALSE(a.found);
  EXPECT_TRUE(a.path.empty());
  // The reverse edge makes neither a direct edge nor a path. It is only counted in the note, which
  // gives the question with its ends swapped.
  EXPECT_EQ(a.note, "no direct edge; not connected within 6 carry hops; 1 edge runs the other way: ask why(`m::b`, "
                    "`m::a`)");
  ASSERT_TRUE(a.absence.has_value());
  EXPECT_EQ(a.absence->reason, "no_edges");
  EXPECT_EQ(a.absence->query, "m::a -> m::b");
  EXPECT_EQ(a.absence->note, "no edge runs from `m::a` to `m::b` in this graph");
  // With no category given the absence lists this whole set, against a single name when one is
  // asked for. The count and both end names must follow a change to the set.
  EXPECT_EQ(a.absence->mechanisms.size(), 26u);
  EXPECT_EQ(a.absence->mechanisms.front(), "CALLS");
  EXPECT_EQ(a.absence->mechanisms.back(), "DEFINES_CONFIG");
  EXPECT_NE(out.err.find("[absence] primitive=why reason=no_edges"), std::string::npos);
}

// A chain 1 -> 100 -> 101 -> ... of `hops` CALLS edges ending at node 2.
MergedGraph chain(std::size_t hops) {
  Repo r = two_nodes();
  std::uint64_t prev = 1;
  // For 6 hops this adds nodes 100 to 104 and five edges, and the edge after the loop is the
  // sixth. The loop's edges have no evidence, hence `fact=1 derived=5` in the log of that case.
  for (std::size_t i = 1; i < hops; ++i) {
    r.fn(99 + i, "m::step" + std::to_string(i), nk::FUNCTION);
    r.g.edges.push_back(edge(prev, 99 + i, ec::CALLS));
    prev = 99 + i;
  }
  r.g.edges.push_back(edge(prev, 2, ec::CALLS, at("graph:call", "src/x.ts", 1)));
  // A two-hop CONTAINS shortcut that must not count as a carry path.
  r.fn(50, "m::box", nk::MODULE);
  // By way of node 50 the ends are two hops apart, so a search that followed CONTAINS would return
  // a path of 2 and would also connect the 7-hop chain.
  r.g.edges.push_back(edge(1, 50, ec::CONTAINS));
  r.g.edges.push_back(edge(50, 2, ec::CONTAINS));
  return merged({std::move(r)});
}

TEST(Why, WitnessPathWithinSixCarryHops) {
  {
    const MergedGraph g = chain(6);
    // The category limits only the direct edges: the path is still found over CALLS edges although
    // HTTP_CALLS was asked for.
    const WhyRun out = run(g, "m::a", "m::b", std::string_view("HTTP_CALLS"));
    ASSERT_TRUE(out.answer.has_value());
    const WhyAnswer& a = *out.answer;
    EXPECT_FALSE(a.found);
    ASSERT_EQ(a.path.size(), 6u);
    EXPECT_EQ(a.path.front().from_qname, "m::a");
    EXPECT_EQ(a.path.back().to_qname, "m::b");
    EXPECT_EQ(a.path.back().tier, "fact");
    EXPECT_EQ(a.note, "no direct HTTP_CALLS edge; `path` is a shortest 6-hop carry path, a witness that they "
                      "connect, not the reason");
    EXPECT_EQ(a.absence->mechanisms, std::vector<std::string>{"HTTP_CALLS"});
    EXPECT_EQ(a.absence->note, "no HTTP_CALLS edge runs from `m::a` to `m::b` in this graph");
    EXPECT_NE(out.err.find("[why] edges=0 path_hops=6 found=false tiers fact=1 derived=5 heuristic=0"),
              std::string::npos);
  }
  {
    // One hop past the limit gives an empty path and a note, not an error.
    const MergedGraph g = chain(7);
    const WhyRun out = run(g, "m::a", "m::b");
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_TRUE(out.answer->path.empty());
    EXPECT_EQ(out.answer->note, "no direct edge; not connected within 6 carry hops");
  }
}

TEST(Why, CrossRepoNeedsBothEndsKnown) {
  Repo r1;
  r1.g.repo = vesk_core::RepoId{1};
  r1.fn(1, "web::call", nk::FUNCTION);
  Repo r2;
  r2.g.repo = vesk_core::RepoId{2};
  r2.fn(2, "api::serve", nk::ROUTE);
  // Edges between repositories go to merged on their own, not into either Repo. With neither file
  // nor line the basis is None, which makes this resolver edge `derived`.
  std::vector<Edge> cross = {edge(1, 2, ec::HTTP_CALLS, at("resolver:http", std::nullopt, std::nullopt))};
  const MergedGraph g = merged({std::move(r1), std::move(r2)}, std::move(cross));
  const WhyRun out = run(g, "web::call", "api::serve");
  ASSERT_TRUE(out.answer.has_value());
  ASSERT_EQ(out.answer->edges.size(), 1u);
  EXPECT_TRUE(out.answer->edges[0].cross_repo);
  EXPECT_EQ(out.answer->edges[0].tier, "derived");
  EXPECT_EQ(out.answer->edges[0].basis, "none");
}

}  // namespace
