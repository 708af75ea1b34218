// Suspected edges on hand-built graphs: channel tokens, token scores, learned
// patterns, scoring with co-change, the per-orphan cap and the stanza draft.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "fixtures/edges.h"
#include "governance/suspected.h"
#include "vesk/core/vocabulary.h"

namespace suspected_test {

using answers_fixture::merged;
using answers_fixture::MergedGraph;
using answers_fixture::position;
using answers_fixture::Repo;
using namespace vesk_engine::suspected;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

// Joins tokens with commas for comparison; a token without a value is a wildcard and prints as
// "*".
std::string show(const std::vector<Tok>& toks) {
  std::string out;
  for (const Tok& t : toks) out += (out.empty() ? "" : ",") + (t ? *t : std::string("*"));
  return out;
}

TEST(SuspectedTokens, ChannelsSplitIntoWordsAndWildcards) {
  // The "api" and "v2" segments and the query string are dropped, and {id} becomes a wildcard.
  const auto http = split_channel("GET /api/v2/users/{id}/orders?limit=5", true);
  EXPECT_EQ(http.method, "GET");
  EXPECT_EQ(show(http.tokens), "users,*,orders");
  const auto orphan = split_channel("${BASE_URL}/users/${id}/orders", true);
  EXPECT_EQ(orphan.method, std::nullopt);
  EXPECT_EQ(show(orphan.tokens), "*,users,*,orders");
  // Compared from the end, orders, the wildcard and users all match. The extra leading wildcard,
  // left from the base URL, costs nothing.
  EXPECT_EQ(token_score(orphan.tokens, http.tokens), 1000u);
  // Words are lowercased, also outside ASCII, and split at "_" and "-" but not at capitals. "v1"
  // and "www" are dropped while "v10" and "v0" stay. A placeholder inside a word vanishes, giving
  // "prepost", and two placeholders side by side make one wildcard.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"/getUser/user_profile#x", "getuser,user,profile"},
      {"/:id/*/<x>/v1/v10/V0/www", "*,*,*,v10,v0"},
      {"/pre${X}post/${A}${B}/Ünïcode-Straße", "prepost,*,ünïcode,straße"},
      {"/api", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(tokens(c.text)), c.expected) << c.text;
}

TEST(SuspectedTokens, ScoresAlignAtTheEnd) {
  const auto t = [](std::string_view s) { return tokens(s); };
  // The last tokens differ, so the shared "users" earns nothing.
  EXPECT_EQ(token_score(t("users/orders"), t("users/items")), 0u);
  // Two of three tokens match: 2000 / 3, rounded down to 666.
  EXPECT_EQ(token_score(t("users/orders"), t("shop/users/orders")), 666u);
  // "/api" leaves no tokens, which gives no score at all rather than 0.
  EXPECT_EQ(token_score(t("/api"), t("users")), std::nullopt);
  // Digits past the second are cut off, not rounded: 875 gives 0.87.
  EXPECT_EQ(per_mille_text(875), "0.87");
  EXPECT_EQ(per_mille_text(1000), "1.00");
  EXPECT_EQ(per_mille_text(505), "0.50");
  EXPECT_EQ(per_mille_text(5), "0.00");
  EXPECT_EQ(toml_escape("a\"b\\c\td\x1b\x7f é"), "a\\\"b\\\\c\\td\\u001B\\u007F é");
}

// Two services whose cross HTTP edges teach ENDPOINT -HTTP_CALLS-> ROUTE, plus
// whatever the case adds to the client repository.
struct Graph {
  // A fresh Graph has one cross edge. Tests add a second, different one with link(2, 102) when
  // they want the pattern to be learned.
  Repo client, server;
  std::vector<vesk_core::Edge> cross;
  Graph() {
    client.g.repo = vesk_core::RepoId{1};
    server.g.repo = vesk_core::RepoId{2};
    client.fn(1, "endpoint:GET:/a", nk::ENDPOINT).fn(2, "endpoint:GET:/b", nk::ENDPOINT);
    server.fn(101, "GET /a", nk::ROUTE).fn(102, "GET /b", nk::ROUTE);
    link(1, 101);
  }
  void link(std::uint64_t from, std::uint64_t to) {
    cross.push_back(vesk_test::edge(from, to, ec::HTTP_CALLS));
  }
  std::vector<vesk_engine::gaps::GapRow> rows(SuspectedStats& stats) {
    // Both repositories are copied into the merged graph, so a test can add to them and call rows
    // again.
    const MergedGraph g = merged({client, server}, cross);
    // Keeps what compute writes to stderr out of the test output. Each capture has to be ended
    // before the next one starts.
    testing::internal::CaptureStderr();
    vesk_engine::answers::Locator locator(g);
    vesk_engine::gaps::Ids ids;
    auto rows = compute(g, locator, ids, stats);
    testing::internal::GetCapturedStderr();
    return rows;
  }
};

TEST(SuspectedEdges, OneCrossEdgeLearnsNothing) {
  Graph g;
  // This pair would match fully on its path, so the empty result comes from the missing pattern
  // and not from a poor score.
  g.client.fn(3, "endpoint:GET:/users", nk::ENDPOINT);
  g.server.fn(103, "GET /users", nk::ROUTE);
  SuspectedStats stats;
  EXPECT_TRUE(g.rows(stats).empty());
  EXPECT_EQ(stats.display(), "[suspected] triples=0 orphans=0 candidates=0 kept=0 by=");
  Graph twice;
  twice.link(1, 101);  // a parallel edge counts once
  SuspectedStats again;
  twice.rows(again);
  EXPECT_EQ(again.triples, 0u);
}

TEST(SuspectedEdges, LearnedPatternSuggestsADraftedEdge) {
  Graph g;
  // The second distinct edge of the same kind is what turns the pattern into a learned one, shown
  // below as "seen 2x".
  g.link(2, 102);
  g.client.fn(3, "endpoint:GET:${API}/users/{id}", nk::ENDPOINT, {position("src/api.ts", 4, 4)});
  g.client.fn(4, "endpoint:POST:/users/{id}/x", nk::ENDPOINT);
  g.server.fn(103, "GET /users/{userId}", nk::ROUTE, {position("srv/users.go", 9, 9)});
  g.server.fn(104, "ANY /users/{id}/x", nk::ROUTE).fn(105, "GET /users/{id}/x", nk::ROUTE);
  g.server.fn(106, "GET /x\"\\\t", nk::ROUTE);
  SuspectedStats stats;
  const auto rows = g.rows(stats);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(stats.triples, 1u);
  EXPECT_EQ(stats.display().substr(0, 11), "[suspected]");
  EXPECT_EQ(stats.by, (decltype(stats.by){{"HTTP_CALLS", 2}}));
  const auto& first = rows[0];
  EXPECT_EQ(first.qname, "endpoint:GET:${API}/users/{id}");
  EXPECT_EQ(first.file, "src/api.ts");
  // Positions count lines from 0 and rows from 1, so 4 becomes 5 and the 9 of the target becomes
  // 10.
  EXPECT_EQ(first.line, 5);
  EXPECT_EQ(first.detail,
            "HTTP_CALLS -> `GET /users/{userId}` (srv/users.go:10) score=0.70 channel=1.00 aa=0 ra=0 cochange=no "
            "target_unpaired=yes triple=ENDPOINT-HTTP_CALLS->ROUTE seen 2x");
  EXPECT_EQ(first.tier, "heuristic");
  EXPECT_EQ(first.suggest, "edge");
  // Doubled braces are fmt's way of writing a literal brace; the single {} takes the row's id.
  EXPECT_EQ(*first.draft, fmt::format("# gap: {}\n[[edge]]\nfrom = \"endpoint:GET:${{API}}/users/{{id}}\"\n"
                                      "to = \"GET /users/{{userId}}\"\ncategory = \"HTTP_CALLS\"\n"
                                      "note = \"vesk suspected_edge score=0.70\"\n",
                                      first.id));
  // POST pairs with ANY, not with GET.
  EXPECT_EQ(rows[1].qname, "endpoint:POST:/users/{id}/x");
  EXPECT_NE(rows[1].detail.find("`ANY /users/{id}/x`"), std::string::npos);
}

TEST(SuspectedEdges, CochangeKeepsAWeakMatchAndThreeRowsPerOrphan) {
  Graph g;
  g.link(2, 102);
  g.client.fn(3, "endpoint:GET:/users/orders", nk::ENDPOINT, {position("web/a.ts", 0, 0)});
  g.server.fn(103, "GET /shop/users/orders", nk::ROUTE, {position("srv/b.go", 0, 0)});
  g.client.fn(5, "endpoint:GET:/zzz", nk::ENDPOINT);
  g.link(5, 103);  // the target is paired already: no bonus
  SuspectedStats alone;
  EXPECT_TRUE(g.rows(alone).empty());  // token 666 alone: 0.39
  // The pair was scored and then dropped, so it counts as a candidate without giving a row.
  EXPECT_EQ(alone.candidates, 1u);
  g.client.edge(3, 103, ec::CO_CHANGES);
  SuspectedStats with;
  const auto rows = g.rows(with);
  ASSERT_EQ(rows.size(), 1u);
  // Co-change adds 0.15 to the 0.39 from before, enough to keep the row. The channel score itself
  // stays at 666, shown as 0.66.
  EXPECT_NE(rows[0].detail.find("score=0.54 channel=0.66"), std::string::npos) << rows[0].detail;
  EXPECT_NE(rows[0].detail.find("cochange=yes"), std::string::npos);

  Graph many;
  many.link(2, 102);
  many.client.fn(3, "endpoint:GET:${BASE}/orders", nk::ENDPOINT);
  // The routes are added from s4 down to s0. The orphan's wildcard matches the first segment of
  // each, so they tie, and getting s0 to s2 back shows that names decide and not insertion order.
  for (std::uint64_t i = 0; i < 5; ++i) many.server.fn(110 + i, fmt::format("GET /s{}/orders", 4 - i), nk::ROUTE);
  SuspectedStats capped;
  const auto top = many.rows(capped);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_NE(top[0].detail.find("`GET /s0/orders`"), std::string::npos);
  EXPECT_NE(top[2].detail.find("`GET /s2/orders`"), std::string::npos);
}

}  // namespace suspected_test
