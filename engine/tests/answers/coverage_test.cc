/*
 * Checks the table of known coverage gaps and the functions that select rows from it by mechanism
 * and language. Languages come from the caller or, without a list, from the file extensions in the
 * graph's position cells. The tests name expected rows by their 1-based place in the table, which
 * rows_of recovers from the returned notes, so inserting or moving a row shifts these numbers.
 */
#include "vesk/engine/answers/coverage.h"

#include <gtest/gtest.h>

#include "answers/fixture.h"

namespace {

using namespace answers_fixture;
using namespace vesk_engine::coverage;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

// 1-based table rows of the notes, found by their text.
std::vector<int> rows_of(const std::vector<CoverageNote>& notes) {
  std::vector<int> out;
  const auto table = caveat_table();
  for (const CoverageNote& n : notes) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      // Language is compared as well as text, so the same wording under another language is not
      // mistaken for this row. A note that matches no row adds nothing, and shows up as a missing
      // number.
      if (table[i].note == n.note && table[i].language == n.language) out.push_back(static_cast<int>(i) + 1);
    }
  }
  return out;
}

std::vector<int> range(int a, int b) {
  std::vector<int> v;
  // Both ends are included, so range(1, 12) gives twelve numbers.
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

MergedGraph files_graph(std::vector<std::string> files) {
  Repo r;
  std::uint64_t id = 1;
  for (const std::string& f : files) r.fn(id++, "m::f" + std::to_string(id), nk::FUNCTION, {position(f, 0, 1)});
  // Two parallel calls inside the repository and one cross edge make 3 CALLS edges. With a single
  // file node 2 does not exist, yet the cross edge is still counted.
  r.edge(1, 1, ec::CALLS).edge(1, 1, ec::CALLS);
  return merged({std::move(r)}, {Edge{NodeId{1}, NodeId{2}, ec::CALLS, {}, {}}});
}

TEST(Coverage, TableShape) {
  const auto t = caveat_table();
  ASSERT_EQ(t.size(), 35u);
  EXPECT_EQ(t[0].language, "*");
  EXPECT_EQ(t[0].edge_category, "CALLS");
  EXPECT_EQ(t[29].language, "kotlin");
  EXPECT_EQ(t[29].edge_category, "*");
  EXPECT_EQ(t[34].edge_category, "HTTP_CALLS");
  EXPECT_EQ(t[15].verify, "grep -rnE 'navigate\\(|navigateByUrl|createUrlTree|parseUrl|router\\.push|routerLink' src");
  EXPECT_NE(t[4].note.find("SNS\u2192SQS"), std::string_view::npos);
}

TEST(Coverage, ExtToLanguage) {
  // Extensions are case-sensitive and read from the last path component: x.KT, a trailing dot and
  // the dot in dir.py/file all give no language.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a/b.py", "python"}, {"x.KT", std::nullopt}, {"x.kt", "kotlin"},   {"h.h", "c_cpp"},
      {"t.inl", "c_cpp"},   {"v.vue", std::nullopt}, {"Makefile", std::nullopt}, {"end.", std::nullopt},
      {"m.mjs", "typescript"}, {"s.sc", "scala"},   {"dir.py/file", std::nullopt},
  };
  for (const auto& [path, lang] : cases) EXPECT_EQ(ext_to_language(path), lang) << path;
}

TEST(Coverage, CaveatsForMechanismsAndLanguages) {
  const MergedGraph g = files_graph({"a.py", "b.go", "c.py"});
  EXPECT_TRUE(caveats_for(g, {}, std::nullopt).empty());
  const std::vector<std::string> calls = {"CALLS"};
  EXPECT_EQ(rows_of(caveats_for(g, calls, std::nullopt)), std::vector<int>{1});
  // A given list replaces the languages present: rust has no file in this graph but still brings
  // row 17 beside the general row 1.
  EXPECT_EQ(rows_of(caveats_for(g, calls, std::vector<std::string>{"rust"})), (std::vector<int>{1, 17}));
  const std::vector<std::string> heritage = {"IMPLEMENTS", "INHERITS_FROM"};
  // Asking for two heritage mechanisms yields the go row once, not once for each.
  EXPECT_EQ(rows_of(caveats_for(g, heritage, std::vector<std::string>{"go"})), std::vector<int>{19});
  const std::vector<std::string> unknown = {"NOPE"};
  // Row 30 has the category "*", so it answers even a mechanism that the table does not know.
  EXPECT_EQ(rows_of(caveats_for(g, unknown, std::vector<std::string>{"kotlin"})), std::vector<int>{30});
  // edges_found: all repositories' edges and the cross edges; "*" rows count 0.
  const auto notes = caveats_for(g, calls, std::vector<std::string>{"kotlin"});
  ASSERT_EQ(rows_of(notes), (std::vector<int>{1, 30, 31}));
  EXPECT_EQ(notes[0].edges_found, 3u);
  EXPECT_EQ(notes[1].edges_found, 0u);
}

TEST(Coverage, ReportOnOneKotlinFile) {
  const MergedGraph g = files_graph({"app/Main.kt"});
  testing::internal::CaptureStderr();
  const auto notes = coverage_report(g);
  const std::string err = testing::internal::GetCapturedStderr();
  // Rows 13 to 29 stay out because this graph holds kotlin alone; the rust row 17 and the go row
  // 19 lie in that gap.
  std::vector<int> want = range(1, 12);
  for (int i : range(30, 35)) want.push_back(i);
  EXPECT_EQ(rows_of(notes), want);
  EXPECT_EQ(err, "[coverage] kotlin: residual rows declared for calls/heritage/imports/routes/http clients\n");
  const std::string json = notes_json(std::span(notes).first(1));
  EXPECT_EQ(json.substr(0, 60), R"([{"language":"*","edge_category":"CALLS","note":"calls throu)");
  EXPECT_NE(json.find(R"("edges_found":3})"), std::string::npos);
}

TEST(Coverage, LanguagesPresentReadsEveryPositionCell) {
  Repo r;
  // The two JSON cells of this node both count, giving rust and swift. The text cell and the bytes
  // cell are passed over, so python and go must not appear, even though the bytes spell valid
  // JSON.
  r.node(1, "a", "a", nk::MODULE,
         {position("x.rs", 0, 0), position("y.swift", 0, 0), text_cell(ct::POSITION, "z.py:1-2"),
          Cell{ct::POSITION, vesk_core::CellPayload::bytes("{\"file\":\"q.go\"}")}});
  // Text after the closing brace makes the second cell invalid JSON, so kotlin is not counted
  // while m.cpp still gives c_cpp.
  r.node(2, "b", "b", nk::MODULE, {position("m.cpp", 0, 0), json_cell(ct::POSITION, R"({"file":"k.kt"} x)")});
  const MergedGraph g = merged({std::move(r)});
  const auto langs = languages_present(g.repos);
  EXPECT_EQ(std::vector<std::string>(langs.begin(), langs.end()), (std::vector<std::string>{"c_cpp", "rust", "swift"}));
  testing::internal::CaptureStderr();
  coverage_report(g);
  // Rust and swift are present too, but just c_cpp gets a log line; having a table row, as rust
  // does, is not enough.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[coverage] c_cpp: residual rows declared for calls/imports\n");
}

}  // namespace
