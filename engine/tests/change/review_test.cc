// The review record's edge rows and order, and its markdown report, on
// hand-made records.
#include "vesk/engine/change/review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change/fixture.h"
#include "vesk/engine/history/delta.h"

namespace review_test {

using namespace change_fixture;
using vesk_engine::check::Violation;
using vesk_engine::check::ViolationEdge;
using vesk_engine::review::render_markdown;
using vesk_engine::review::Review;
using vesk_engine::review::ReviewEdge;
namespace md = vesk_engine::review::md;

// The search resumes one character after each hit, so overlapping matches count: "####" holds
// "###" twice. A check for one "###" therefore also rules out any "####" heading.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Leaves the site, emitter and note unset; a test fills in what it needs.
ReviewEdge review_edge(std::string change, std::string tier, std::string from) {
  ReviewEdge e;
  e.change = std::move(change);
  e.from_qname = std::move(from);
  e.to_qname = "b::g";
  e.category = "CALLS";
  e.tier = std::move(tier);
  return e;
}

TEST(ReviewEdges, RowsWithoutAnEdgeAndTheirOrder) {
  Repo r;
  r.fn(1, "a::f", nk::FUNCTION, {position("a.py", 0, 2)}).fn(2, "b::g", nk::FUNCTION, {position("b.py", 0, 2)});
  const MergedGraph g = merged({std::move(r)});
  testing::internal::CaptureStderr();
  const vesk_engine::answers::Locator at(g);
  // The null pointer says that no edge stands behind the key: the names still come from the graph,
  // while the tier falls back to derived and the note says why.
  const ReviewEdge bare = vesk_engine::review::edge_row("added", {NodeId{1}, NodeId{2}, ec::CALLS}, at, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bare.from_qname, "a::f");
  EXPECT_EQ(bare.category, "CALLS");
  EXPECT_EQ(bare.tier, "derived");
  EXPECT_EQ(bare.note, "no evidence recorded");
  EXPECT_EQ(bare.site_file, std::nullopt);
  EXPECT_EQ(bare.emitter, std::nullopt);

  // The tier is compared first, then the change, then the from name: "added c" precedes "removed
  // a". The changes follow a fixed order and not the alphabet, which would put reconfidenced
  // before removed.
  std::vector<ReviewEdge> rows = {review_edge("reconfidenced", "fact", "a"), review_edge("added", "zeta", "a"),
                                  review_edge("removed", "fact", "a"),       review_edge("added", "heuristic", "a"),
                                  review_edge("added", "fact", "c"),         review_edge("added", "fact", "b")};
  rows[1].category = "USES";
  vesk_engine::review::sort_edges(rows);
  std::vector<std::string> order;
  for (const ReviewEdge& e : rows) order.push_back(e.tier + " " + e.change + " " + e.from_qname);
  EXPECT_EQ(order, (std::vector<std::string>{"fact added b", "fact added c", "fact removed a",
                                             "fact reconfidenced a", "heuristic added a", "zeta added a"}));
}

TEST(ReviewMarkdown, CellFunctions) {
  // An underscore is escaped only at the edge of a word, and non-ASCII letters count as part of
  // the word, so é_ü stays as it is. Line breaks become one space each, CRLF included, since a
  // table row must fit on one line. A pipe is escaped even inside a code span, because it would
  // end the cell there too. A backtick in code calls for a longer fence. A line number without a
  // file gives the dash for a missing value.
  const struct {
    std::string got, want;
  } cases[] = {
      {md::text("snake_case"), "snake_case"},
      {md::text("_private"), "\\_private"},
      {md::text("trail_"), "trail\\_"},
      {md::text("a*b<c|d`e\\"), "a\\*b\\<c\\|d\\`e\\\\"},
      {md::text("é_ü"), "é_ü"},
      {md::text("a_ b"), "a\\_ b"},
      {md::text("line\r\nnext\rlast\n"), "line next last "},
      {md::code("a|b"), "`a\\|b`"},
      {md::code("a`b"), "`` a`b ``"},
      {md::code(""), "—"},
      {md::at(std::nullopt, 3), "—"},
      {md::at("src/a_.py", 3), "src/a\\_.py:3"},
      {md::at("src/a.py", std::nullopt), "src/a.py"},
      {md::none(std::nullopt), "_(none)_"},
      {md::none("two\nlines *as is*"), "_(two lines *as is*)_"},
      {md::sentence("no graph change vs HEAD"), "No graph change vs HEAD."},
      {md::sentence("ßtraße."), "SStraße."},
      {md::sentence(""), "."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

Review clean_review() {
  Review r;
  r.base = "HEAD";
  return r;
}

TEST(ReviewMarkdown, AnEmptyChangeIsTheTitleAndOneSentence) {
  Review r = clean_review();
  EXPECT_EQ(render_markdown(r, 20),
            "## vesk review vs `HEAD`\n**0 new violation(s)** | 0 resolved | 0 changed nodes | impact 0 | tests 0 "
            "(0 seeds untested) | edges +0 -0\n\nNo graph change vs HEAD.\n");
  // A recorded absence replaces the default closing sentence; its line break is folded to a space,
  // and it gets a capital and a full stop.
  r.impact.absence.emplace();
  r.impact.absence->note = "nothing changed in\nthe graph";
  r.check_errors = {{"r1", "bad *scope*"}};
  const std::string text = render_markdown(r, 20);
  // The rules that could not be checked come first, counted in the title.
  EXPECT_EQ(text,
            "## vesk review vs `HEAD`\n**1 declared rule(s) not checked** | **0 new violation(s)** | 0 resolved | 0 "
            "changed nodes | impact 0 | tests 0 (0 seeds untested) | edges +0 -0\n\n### Check errors\n\n| rule | message "
            "|\n|---|---|\n| r1 | bad \\*scope\\* |\n\nNothing changed in the graph.\n");
  EXPECT_EQ(occurrences(text, "###"), 1u);
}

Violation violation(std::string kind, std::uint64_t count, std::size_t rows) {
  Violation v;
  v.rule_id = "r";
  v.rule_kind = std::move(kind);
  v.tier = "fact";
  v.count = count;
  for (std::size_t i = 0; i < rows; ++i)
    v.evidence.push_back(ViolationEdge{"m" + std::to_string(i), "n", "IMPORTS", "src/m.py", 2, std::nullopt, "fact",
                                       std::nullopt});
  return v;
}

TEST(ReviewMarkdown, TablesAreCutAtTheRowCap) {
  Review r = clean_review();
  // Two fact rows fill a cap of 2, so the derived row and its heading drop out: the cap runs
  // across tiers, not within each.
  r.edges = {review_edge("added", "fact", "a"), review_edge("removed", "fact", "b"),
             review_edge("added", "derived", "c")};
  r.edges[1].site_file = "b.py";
  r.edges[1].site_line = 4;
  // These sum to 10 while the review holds three edge rows, which shows that the tier line prints
  // the counts and does not tally rows.
  r.counts.edges_by_tier = {{"fact", 2}, {"derived", 3}, {"heuristic", 1}, {"zeta", 4}};
  r.counts.tests = 35;
  r.counts.impact = 2;
  r.impact.results.resize(2);
  r.changed.push_back({NodeId{9}, "b::gone", "FUNCTION", std::nullopt, std::nullopt, "removed", false});
  // The two kinds are cut differently. A cycle's count is its members, so its note compares shown
  // rows with listed rows, 2 of 3; a forbidden edge's count is its edges, so the note gives 2 of
  // 150 even though just 100 rows are kept.
  r.new_violations = {violation("no_cycle", 5, 3)};
  r.resolved_violations = {violation("forbid_edge", 150, 100)};

  const std::string two = render_markdown(r, 2);
  EXPECT_NE(two.find("\n\n_by tier: fact 2, derived 3, heuristic 1, zeta 4_\n\n#### fact\n\n| +/- | category | from "
                     "| to | at | emitter |\n|---|---|---|---|---|---|\n| + | CALLS | `a` | `b::g` | — | — |\n"
                     "| - | CALLS | `b` | `b::g` | b.py:4 (at HEAD) | — |\n\n_(2 of 3)_\n"),
            std::string::npos)
      << two;
  EXPECT_EQ(occurrences(two, "#### derived"), 0u);
  // A removed node without a file still names the base; the cycle shows its note and no cut.
  EXPECT_NE(two.find("| removed | `b::gone` | FUNCTION | — (at HEAD) | no |"), std::string::npos);
  EXPECT_NE(two.find("_(one shortest cycle through the 5 members of its strongly-connected component)_"),
            std::string::npos);
  // A resolved violation's rows exist only in the base, so their places name it.
  EXPECT_NE(two.find("| IMPORTS | `m0` | `n` | src/m.py:2 (at HEAD) | fact |"), std::string::npos);
  EXPECT_NE(two.find("_(2 of 150)_"), std::string::npos);
  EXPECT_NE(two.find("_(0 of 35)_"), std::string::npos);  // the review kept no test row
  EXPECT_EQ(occurrences(two, "_(2 of 3)_"), 2u);  // the cycle's rows and the edges

  // A cap of 0 drops the tables but keeps the totals: one note per section, with the cycle and the
  // edges sharing the text "0 of 3".
  const std::string none = render_markdown(r, 0);
  EXPECT_EQ(occurrences(none, "|---"), 0u);
  EXPECT_EQ(occurrences(none, "####"), 2u);  // the two violations' headings, no tier heading
  for (const char* cut : {"_(0 of 3)_", "_(0 of 150)_", "_(0 of 35)_", "_(0 of 2)_", "_(0 of 1)_"})
    EXPECT_NE(none.find(cut), std::string::npos) << cut;
  EXPECT_NE(none.find("_by tier: fact 2, derived 3, heuristic 1, zeta 4_"), std::string::npos);
  EXPECT_TRUE(none.ends_with("\n\n_(0 of 150)_\n")) << none;
  // Three cycle rows under a cap of 20: all shown, no cut note whatever the count.
  EXPECT_EQ(occurrences(render_markdown(r, 20), "of 5)_"), 0u);
}

// src/a.ts holds f; two tests in their own files call it. The base lacks the
// call from t.
MergedGraph review_side(bool work) {
  Repo r;
  // The differing code cell makes f a real modification between the two sides.
  r.fn(1, "src::a", nk::MODULE, {position("src/a.ts", 0, 9)})
      .fn(2, "src::a::f", nk::FUNCTION,
           {position("src/a.ts", 1, 3), Cell{ct::CODE, CellPayload::text(work ? "2" : "1")}})
      .fn(11, "t1::t", nk::FUNCTION, {position("test/t1.test.ts", 0, 2), test_origin()})
      .fn(12, "t2::t", nk::FUNCTION, {position("test/t2.test.ts", 0, 2), test_origin()})
      .edge(12, 2, ec::CALLS);
  if (work) r.edge(11, 2, ec::CALLS);
  return merged({std::move(r)});
}

TEST(ReviewRecord, HandMadeDeltaCountsCutsAndRows) {
  using vesk_activation::algo::delta::EdgeKey;
  vesk_engine::delta::RevDelta d;
  d.answer.base = "HEAD";
  d.base_build.graph = review_side(false);
  d.work_build.graph = review_side(true);
  d.delta.nodes_modified = {NodeId{2}};
  // Node 99 is in neither graph, so the second key has no edge and no name: its row falls back to
  // the placeholder and the missing-evidence note.
  d.delta.edges_added = {EdgeKey{NodeId{11}, NodeId{2}, ec::CALLS}, EdgeKey{NodeId{99}, NodeId{2}, ec::USES}};
  d.delta.edges_reconfidenced = {{EdgeKey{NodeId{12}, NodeId{2}, ec::CALLS}}};
  vesk_engine::review::ReviewArgs args;
  // Below the two tests that reach f, so the count must keep the total while the list and its
  // files shrink to one.
  args.max_tests = 1;
  testing::internal::CaptureStderr();
  const auto r = vesk_engine::review::review(d, args);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->counts.tests, 2u);
  ASSERT_EQ(r->tests.tests.size(), 1u);
  EXPECT_EQ(r->tests.test_files, std::vector<std::string>{*r->tests.tests[0].file});
  // The reconfidenced row counts only under its tier; the key without an edge is derived.
  EXPECT_EQ(r->counts.edges_added, 2u);
  EXPECT_EQ(r->counts.edges_removed, 0u);
  // Two added rows and one reconfidenced row make 3, one more than edges_added plus edges_removed.
  std::uint64_t rows = 0;
  for (const auto& [tier, n] : r->counts.edges_by_tier) rows += n;
  EXPECT_EQ(rows, 3u);
  ASSERT_EQ(r->edges.size(), 3u);
  EXPECT_EQ(r->edges[2].change, "reconfidenced");  // all three derived: added rows first
  // By from name alone this row would come first, since "(" sorts before "t"; the category, CALLS
  // before USES, is compared earlier.
  EXPECT_EQ(r->edges[1].category, "USES");
  EXPECT_EQ(r->edges[1].note, "no evidence recorded");
  EXPECT_EQ(r->edges[1].from_qname, "(unknown:99)");
  EXPECT_FALSE(r->blocking);
  EXPECT_NE(err.find(" tests=2 untested=0 edges +2 -0 ("), std::string::npos) << err;
}

}  // namespace review_test
