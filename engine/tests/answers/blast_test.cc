/*
 * Checks blast_radius, which walks carry edges such as CALLS and USES from named seeds and returns
 * scored rows, or an absence that says why there are none. Most cases run on the graph from
 * sample(), going through blast(), which returns the answer together with what was logged. The
 * expectations follow the stages of a query: names resolve to seeds, the walk collects nodes up to
 * a depth, then live_only, scope and top_k reduce the rows. A stage that leaves nothing has its
 * own note, and the [blast] line counts nodes as reached before that reduction.
 */
#include "vesk/engine/answers/blast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/engine/answers/unread.h"

namespace {

using namespace answers_fixture;
using namespace vesk_engine::answers;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Pairs an answer with the stderr text of the same call, so a test can check rows and log
// together.
struct Out {
  BlastRadius answer;
  std::string err;
};

Out blast(const MergedGraph& g, std::vector<std::string> queries, BlastOptions o = {}) {
  // GoogleTest allows one stderr capture at a time, so blast() must not be called while another
  // capture is open. The capture is closed in the return statement, after blast_radius has
  // finished.
  testing::internal::CaptureStderr();
  BlastRadius a = blast_radius(g, queries, o);
  return {std::move(a), testing::internal::GetCapturedStderr()};
}

// The default depth of 4 covers the longest carry path in sample(), r to a to b to c, which is
// three hops. The walk is therefore cut short only where a test passes a smaller depth.
BlastOptions opts(Reach d, std::uint64_t depth = 4) {
  BlastOptions o;
  o.direction = d;
  o.depth = depth;
  return o;
}

// Rows come ordered by score, so tests that care only about membership sort these names before
// comparing.
std::vector<std::string> row_qnames(const BlastRadius& b) {
  std::vector<std::string> out;
  for (const BlastAnswer& r : b.results) out.push_back(r.qname);
  return out;
}

// route r -> a -> b -> c, a -> d; e -> b; pkg contains a; x isolated.
MergedGraph sample() {
  Repo r;
  r.fn(1, "r", nk::ROUTE, {position("api/routes.ts", 0, 3)});
  r.fn(2, "a", nk::FUNCTION, {position("src/a.ts", 4, 9)});
  r.fn(3, "b", nk::FUNCTION, {position("src/b.ts", 0, 9)});
  r.fn(4, "c", nk::FUNCTION, {position("lib/c.ts", 0, 9)});
  // Without a position d has no file, so a scope cannot place it; the scope test relies on this.
  r.fn(5, "d", nk::FUNCTION);
  r.fn(6, "e", nk::FUNCTION, {position("lib/e.ts", 0, 9)});
  r.fn(7, "pkg", nk::MODULE, {position("src/index.ts", 0, 0)});
  r.fn(8, "x", nk::CLASS, {position("src/x.ts", 0, 0)});
  r.edge(1, 2, ec::CALLS).edge(2, 3, ec::CALLS).edge(3, 4, ec::USES).edge(2, 5, ec::CALLS).edge(6, 3, ec::CALLS);
  // None of these may carry the walk: two structural edges from pkg and a call from a to itself.
  // They leave pkg and x without any carry edge.
  r.edge(7, 2, ec::CONTAINS).edge(7, 8, ec::IMPORTS).edge(2, 2, ec::CALLS);
  return merged({std::move(r)});
}

TEST(Blast, SeedsRowsAndLinks) {
  const MergedGraph g = sample();
  // Repeated names collapse: a becomes one seed and zz one unresolved entry, both in order of
  // first appearance.
  const Out o = blast(g, {"a", "a", "zz", "b", "zz"}, opts(Reach::Forward));
  const BlastRadius& b = o.answer;
  ASSERT_EQ(b.seeds.size(), 2u);
  EXPECT_EQ(b.seeds[0].query, "a");
  EXPECT_EQ(b.seeds[0].file, "src/a.ts");
  EXPECT_EQ(b.seeds[0].line, 5);
  EXPECT_EQ(b.seeds[0].linked_seeds, std::vector<std::string>{"b"});
  EXPECT_TRUE(b.seeds[1].linked_seeds.empty());
  EXPECT_EQ(b.unresolved, std::vector<std::string>{"zz"});
  // Seeds are never rows; c is one hop from b (its nearest seed).
  std::vector<std::string> names = row_qnames(b);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c", "d"}));
  for (const BlastAnswer& r : b.results) {
    EXPECT_EQ(r.depth, 1u);
    // c is two hops from a but one from b, so it is credited to b with depth 1, and its reason is
    // the USES edge from b. d hangs on a through CALLS.
    EXPECT_EQ(r.seed, r.qname == "c" ? "b" : "a");
    EXPECT_EQ(r.reason, r.qname == "c" ? "USES" : "CALLS");
    EXPECT_TRUE(r.live);  // reached from the route
  }
  for (std::size_t i = 1; i < b.results.size(); ++i) {
    const auto& p = b.results[i - 1];
    const auto& q = b.results[i];
    // Higher scores come first and equal scores fall back to the lower id, which keeps the order
    // stable between runs.
    EXPECT_TRUE(p.score > q.score || (p.score == q.score && p.id < q.id));
  }
  EXPECT_FALSE(b.absence.has_value());
  EXPECT_NE(o.err.find("[blast] seeds=2 unresolved=1 reached=2 linked_seeds=1 walk=Forward\n"), std::string::npos);

  const auto links = [&](Reach d, std::uint64_t depth, std::vector<std::string> q) {
    std::vector<std::vector<std::string>> out;
    // The loop ranges over a data member of the temporary Out, which keeps the whole Out alive
    // until the loop ends. An accessor returning a reference would not extend its life before
    // C++23.
    for (const BlastSeed& s : blast(g, q, opts(d, depth)).answer.seeds) out.push_back(s.linked_seeds);
    return out;
  };
  using L = std::vector<std::vector<std::string>>;
  // A link follows the walk: backward from b meets a, so b lists a, while nothing behind a is a
  // seed. In both directions each lists the other, and at depth 0 neither does.
  EXPECT_EQ(links(Reach::Backward, 4, {"a", "b"}), (L{{}, {"a"}}));
  EXPECT_EQ(links(Reach::Both, 4, {"a", "b"}), (L{{"b"}, {"a"}}));
  EXPECT_EQ(links(Reach::Both, 0, {"a", "b"}), (L{{}, {}}));
  EXPECT_EQ(links(Reach::Both, 4, {"a"}), (L{{}}));
  // Self-loops and structural edges link nothing.
  EXPECT_EQ(links(Reach::Both, 4, {"pkg", "a", "x"}), (L{{}, {}, {}}));
}

TEST(Blast, JsonShape) {
  const MergedGraph g = sample();
  BlastOptions o = opts(Reach::Backward, 1);
  const Out out = blast(g, {"c"}, o);
  // Only a prefix is compared, up to the first row's id. The checks below likewise stop before the
  // score, so a change in scoring does not break them.
  EXPECT_PRED2([](const std::string& json, const std::string& prefix) { return json.starts_with(prefix); },
              out.answer.to_json(),
            "{\"seeds\":[{\"query\":\"c\",\"id\":4,\"qname\":\"c\",\"kind\":\"FUNCTION\",\"repo\":\"repo0\",\"file\":\"lib/c.ts\",\"line\":1,"
            "\"linked_seeds\":[]}],\"unresolved\":[],\"results\":[{\"id\":3,");
  EXPECT_NE(out.answer.to_json().find("\"reason\":\"USES\",\"depth\":1,\"direction\":\"backward\",\"score\":"),
            std::string::npos);
  // A graph without labels names its repository by id, as a per-repository service map does.
  EXPECT_NE(out.answer.to_json().find("\"live\":true,\"repo\":\"repo0\",\"file\":\"src/b.ts\""), std::string::npos);
  // This tail also proves there is one row: depth 1 backward from c reaches b and stops.
  EXPECT_NE(out.answer.to_json().find("\"seed\":\"c\"}],\"absence\":null,\"possible_rest\":0}"), std::string::npos);
}

TEST(Blast, AbsenceNotes) {
  const MergedGraph g = sample();
  // Named seeds with no carry edge name their language's unread forms, once for the language.
  const std::string TS_FORMS = vesk_engine::unread::clause(std::vector<std::optional<std::string>>{"src/index.ts"},
                                                           std::vector<std::string>{"CALLS"});
  {
    const Out o = blast(g, {"a"}, opts(Reach::Both, 0));
    ASSERT_TRUE(o.answer.absence);
    EXPECT_EQ(o.answer.absence->reason, "no_match");
    EXPECT_EQ(o.answer.absence->note, "depth 0 follows no edge, so nothing is in radius of `a`");
  }
  {
    const Out o = blast(g, {"pkg"}, opts(Reach::Both));
    EXPECT_EQ(o.answer.absence->reason, "no_edges");
    // The ending comes from unread::clause itself, so the test checks that it is appended once
    // without repeating its wording.
    EXPECT_EQ(o.answer.absence->note,
              "no carry edge touches `pkg` in this graph; `pkg` is a container: structural IMPORTS/CONTAINS/DEFINES "
              "are not carry edges, so seed a symbol inside it" + TS_FORMS);
    EXPECT_EQ(o.answer.absence->mechanisms, std::vector<std::string>{"CALLS"});
    EXPECT_NE(o.err.find("[absence] primitive=blast_radius reason=no_edges mechanisms=CALLS"), std::string::npos);
  }
  {
    // d has an incoming call but none going out, so a forward walk finds nothing and the note says
    // "leaves" where a walk in both directions says "touches". The query field joins the names
    // with commas.
    const Out o = blast(g, {"x", "pkg", "d"}, opts(Reach::Forward));
    EXPECT_EQ(o.answer.absence->query, "x, pkg, d");
    EXPECT_EQ(o.answer.absence->note,
              "no carry edge leaves any of `x`, `pkg`, `d` in this graph; `pkg` is a container: structural "
              "IMPORTS/CONTAINS/DEFINES are not carry edges, so seed a symbol inside it" + TS_FORMS);
    EXPECT_EQ(o.answer.absence->mechanisms,
              (std::vector<std::string>{"IMPLEMENTS", "INHERITS_FROM", "INJECTS", "CALLS"}));
  }
  {
    // Backward from c reaches b, a, e and the route r; r, a and b are live, e is pruned.
    BlastOptions o = opts(Reach::Backward);
    o.live_only = true;
    const Out kept = blast(g, {"c"}, o);
    std::vector<std::string> names = row_qnames(kept.answer);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "r"}));
    // The log counts a, b, e and r before live_only drops e, so 4 are reached and 3 rows remain.
    EXPECT_NE(kept.err.find("reached=4"), std::string::npos);
  }
  {
    // A graph without a route has no entry point here, so live_only removes t1, t2 and t3. The
    // note still gives the 3 that the walk had found.
    Repo r;
    r.fn(1, "s", nk::FUNCTION);
    r.fn(2, "t1", nk::FUNCTION);
    r.fn(3, "t2", nk::FUNCTION);
    r.fn(4, "t3", nk::FUNCTION);
    r.edge(1, 2, ec::CALLS).edge(1, 3, ec::CALLS).edge(3, 4, ec::CALLS);
    const MergedGraph dead = merged({std::move(r)});
    BlastOptions o = opts(Reach::Forward);
    o.live_only = true;
    const Out out = blast(dead, {"s"}, o);
    EXPECT_EQ(out.answer.absence->note,
              "3 nodes in radius of `s`, none reachable from an entry point (live_only)");
    EXPECT_NE(out.err.find("[blast] seeds=1 unresolved=0 reached=3 linked_seeds=0 walk=Forward"), std::string::npos);
  }
  {
    BlastOptions o = opts(Reach::Both);
    o.top_k = 0;
    // The four are b, c and d ahead of a, and r behind it. e is not among them: the walk does not
    // turn round at b to follow its callers.
    const Out four = blast(g, {"a"}, o);
    EXPECT_EQ(four.answer.absence->note, "top_k 0 keeps none of the 4 rows in radius of `a`");
    const Out one = blast(g, {"c"}, [&] { BlastOptions p = o; p.depth = 1; return p; }());
    EXPECT_EQ(one.answer.absence->note, "top_k 0 keeps none of the 1 row in radius of `c`");
  }
  {
    const Out none = blast(g, {});
    EXPECT_EQ(none.answer.absence->reason, "no_match");
    EXPECT_EQ(none.answer.absence->query, "");
    EXPECT_EQ(none.answer.absence->note, "no seed was given, so nothing is in radius");
    EXPECT_NE(none.err.find("[blast] seeds=0 unresolved=0 reached=0 linked_seeds=0 walk=Both"), std::string::npos);
  }
  {
    const Out unknown = blast(g, {"nope_x", "nope_y"});
    EXPECT_EQ(unknown.answer.unresolved, (std::vector<std::string>{"nope_x", "nope_y"}));
    EXPECT_EQ(unknown.answer.absence->reason, "unknown_symbol");
    // When no name resolves, the absence is about the first one, while unresolved still lists
    // both.
    EXPECT_EQ(unknown.answer.absence->query, "nope_x");
    EXPECT_LE(unknown.answer.absence->suggestions.size(), 3u);
  }
}

TEST(Blast, ScopeComesBeforeTheCut) {
  const MergedGraph g = sample();
  BlastOptions o = opts(Reach::Both);
  o.scope = "lib";
  // The radius of a is b, c, d and r. Scope drops b (src) and r (api), leaving c and d, which
  // exactly fill top_k. Cutting to two first could spend places on rows that scope then removes;
  // "4 -> 2" in the log shows that scope saw all four.
  o.top_k = 2;
  const Out out = blast(g, {"a"}, o);
  // In lib: c; d has no file and stays (e calls b, a callee of a: not in radius).
  ASSERT_EQ(out.answer.results.size(), 2u);
  for (const BlastAnswer& r : out.answer.results) EXPECT_TRUE(r.qname == "c" || r.qname == "d");
  EXPECT_NE(out.err.find("[scope] blast_radius scope=lib: 4 -> 2 (unlocatable=1)"), std::string::npos);

  // One forward hop from b gives just c, in lib, so the scope `web` empties the answer and the
  // note counts the row it removed.
  BlastOptions gone = opts(Reach::Forward, 1);
  gone.scope = "web";
  const Out emptied = blast(g, {"b"}, gone);
  ASSERT_TRUE(emptied.answer.absence);
  EXPECT_EQ(emptied.answer.absence->note, "1 result outside scope `web`");
}

}  // namespace
