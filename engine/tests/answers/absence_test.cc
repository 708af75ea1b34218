/*
 * Checks how an empty answer is explained: the caveats, note, suggestions and counts that an
 * Absence carries, the line logged to stderr, and when an Answer asks for an Absence. The tests
 * share a small merged graph of two repositories, whose file extensions decide which languages
 * bring caveats. build is expected to stay silent, while empty, scope_emptied and unknown_symbol
 * log an [absence] line. Calls that log sit between CaptureStderr and GetCapturedStderr so that
 * the text can be compared.
 */
#include "vesk/engine/answers/absence.h"

#include <gtest/gtest.h>

#include "answers/fixture.h"

namespace {

using namespace answers_fixture;
using vesk_engine::absence::Absence;
using vesk_engine::absence::Answer;
using vesk_engine::answers::FoundNode;
namespace absence = vesk_engine::absence;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

MergedGraph two_repos() {
  Repo a, b;
  a.fn(1, "app::f", nk::FUNCTION, {position("app/f.py", 0, 1)});
  a.fn(2, "app::g", nk::FUNCTION, {position("app/g.rs", 0, 1)});
  // Id 1 is in both repositories, so five node entries give four distinct ids: 1, 2, 3 and 9. The
  // nodes of b have no position, which leaves python and rust as the languages present.
  b.fn(1, "app::f", nk::FUNCTION);
  b.fn(3, "lib::h", nk::FUNCTION);
  // A scope can name this project by its label: `api` is then reported with the path services/api,
  // the qname without its `project:` prefix.
  b.node(9, "api", "project:services/api", nk::PROJECT, {json_cell(ct::ORIGIN, R"({"label":"api"})")});
  a.edge(1, 2, ec::CALLS);
  return merged({std::move(a), std::move(b)});
}

TEST(Absence, BuildCountsDistinctNodesAndPicksCaveats) {
  const MergedGraph g = two_repos();
  testing::internal::CaptureStderr();
  const Absence a = absence::build(g, " q ", absence::NO_EDGES, "note", {"CALLS"}, "x/y.py");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // build prints nothing
  EXPECT_EQ(a.nodes_searched, 4u);
  EXPECT_EQ(a.query, " q ");
  ASSERT_EQ(a.caveats.size(), 1u);  // "*" CALLS only: python has no CALLS row
  EXPECT_EQ(a.caveats[0].edges_found, 1u);
  // Without a hint (or with one of no language) every language present counts: rust's CALLS row joins.
  EXPECT_EQ(absence::build(g, "q", absence::NO_EDGES, "n", {"CALLS"}, std::nullopt).caveats.size(), 2u);
  EXPECT_EQ(absence::build(g, "q", absence::NO_EDGES, "n", {"CALLS"}, "README").caveats.size(), 2u);
  EXPECT_TRUE(absence::build(g, "q", absence::NO_MATCH, "n", {}, std::nullopt).caveats.empty());
}

TEST(Absence, MarkerLine) {
  const MergedGraph g = two_repos();
  testing::internal::CaptureStderr();
  absence::empty(g, "find", "q", absence::NO_MATCH, "n", {}, std::nullopt);
  // With a python hint CALLS brings one caveat, as in the build test, so HTTP_CALLS accounts for
  // the other two of the three. The call above names no mechanism, which is logged as `-` and
  // brings no caveat.
  absence::empty(g, "why", "q", absence::NO_EDGES, "n", {"CALLS", "HTTP_CALLS"}, "a.py");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[absence] primitive=find reason=no_match mechanisms=- caveats=0 suggestions=0\n"
            "[absence] primitive=why reason=no_edges mechanisms=CALLS,HTTP_CALLS caveats=3 suggestions=0\n");
}

TEST(Absence, ScopeEmptiedNotes) {
  const MergedGraph g = two_repos();
  testing::internal::CaptureStderr();
  // The count picks the wording, "1 result" against "4 results". `src/x` matches no project label,
  // so its note shows no path.
  const Absence one = absence::scope_emptied(g, "find", "q", 1, "src/x");
  const Absence four = absence::scope_emptied(g, "find", "q", 4, "api");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(one.note, "1 result outside scope `src/x`");
  EXPECT_EQ(one.reason, "no_match");
  EXPECT_EQ(four.note, "4 results outside scope `api` (path `services/api`)");
  EXPECT_NE(err.find("[absence] primitive=find reason=no_match mechanisms=- caveats=0 suggestions=0"), std::string::npos);
}

TEST(Absence, UnknownSymbolSuggestsThreeCandidates) {
  const MergedGraph g = two_repos();
  std::vector<FoundNode> cands(5);
  for (int i = 0; i < 5; ++i) cands[i].qname = "c" + std::to_string(i);
  testing::internal::CaptureStderr();
  // The name is trimmed for the note, but the query field keeps the caller's text with its spaces
  // and tab.
  const Absence a = absence::unknown_symbol(g, "implementors", "  Foo \t", {"IMPLEMENTS"}, cands);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.note, "no node has the qname or name `Foo` in this graph");
  EXPECT_EQ(a.query, "  Foo \t");
  EXPECT_EQ(a.reason, "unknown_symbol");
  // Five candidates go in; the first three come out in the order given.
  EXPECT_EQ(a.suggestions, (std::vector<std::string>{"c0", "c1", "c2"}));
  EXPECT_EQ(err, "[absence] primitive=implementors reason=unknown_symbol mechanisms=IMPLEMENTS caveats=0 suggestions=3\n");
}

TEST(Absence, AnswerEnvelope) {
  const MergedGraph g = two_repos();
  int calls = 0;
  FoundNode row;
  row.id = NodeId{5};
  row.qname = "q";
  row.kind = "FUNCTION";
  row.match = "exact_name";
  // The callback that makes the Absence runs only when there are no rows, so the counter must
  // still be 0 after this call and 1 after the empty one below.
  const auto full = Answer<FoundNode>::from_results({row}, [&] {
    ++calls;
    return Absence{};
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(full.to_json(),
            R"({"results":[{"id":5,"qname":"q","name":"","kind":"FUNCTION","live":false,"repo":null,"file":null,"line":null,"match":"exact_name"}],"absence":null})");
  testing::internal::CaptureStderr();
  const auto none = Answer<FoundNode>::from_results({}, [&] {
    ++calls;
    return absence::build(g, "q", absence::NO_MATCH, "nothing", {}, std::nullopt);
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(none.to_json(),
            R"({"results":[],"absence":{"tier":"FACT","reason":"no_match","query":"q","note":"nothing","mechanisms":[],)"
            R"("caveats":[],"suggestions":[],"nodes_searched":4,"unparsed_files":0,"possible":[],"possible_rest":0}})");
}

}  // namespace
