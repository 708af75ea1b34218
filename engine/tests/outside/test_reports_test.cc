// FAIL and COVERAGE cells from written test snapshots on hand-made graphs.
#include "outside/test_reports.h"

#include <gtest/gtest.h>

#include "outside/signals.h"
#include "outside_fixture.h"
#include "vesk/code_domain/snapshots/test_runs.h"

namespace test_reports_test {

namespace snap = vesk_code_domain::snapshots;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ext = vesk_engine::outside;
using answers_fixture::position;
using outside_fixture::cell_text;
using outside_fixture::has;
using outside_fixture::node;
using outside_fixture::stderr_of;

// Leaves file, line and trace unset, so such a case can be mapped only by class and name. Tests
// that need mapping by position fill those fields in afterwards.
snap::TestCaseRecord failed(std::string source, std::optional<std::string> cls, std::string name) {
  snap::TestCaseRecord c;
  c.source = std::move(source);
  c.report = "report.xml";
  c.classname = std::move(cls);
  c.name = std::move(name);
  c.status = "failed";
  return c;
}

// Appends one run with a window of 5; reset is passed as true for the first run of a test. The
// assertion returns from this helper only, so a failed append marks the test as failed but does
// not stop its caller.
void add_run(const std::filesystem::path& root, std::vector<snap::TestCaseRecord> cases,
             std::vector<snap::LcovFileRecord> lcov = {}, bool reset = false) {
  snap::TestsMeta meta;
  meta.reports = {"report.xml"};
  ASSERT_TRUE(snap::append_tests_run(root, meta, cases, lcov, 5, reset));
}

// Tests in tests/test_a.py (test_x, helper h), tests/test_b.py (test_y) and
// tests/test_c.py (test_z); library functions lib/f1.py .. lib/f8.py.
vesk_graph::types::MergedGraph tests_graph() {
  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "tests::test_a::test_x", nk::FUNCTION, {position("tests/test_a.py", 0, 5)})
      .fn(2, "tests::test_a::h", nk::FUNCTION, {position("tests/test_a.py", 6, 9)})
      .fn(3, "tests::test_b::test_y", nk::FUNCTION, {position("tests/test_b.py", 0, 5)})
      .fn(4, "tests::test_c::test_z", nk::FUNCTION, {position("tests/test_c.py", 0, 5)});
  for (int i = 1; i <= 8; ++i)
    r.fn(10 + i, "lib::f" + std::to_string(i) + "::run", nk::FUNCTION,
         {position("lib/f" + std::to_string(i) + ".py", 0, 20)});
  return answers_fixture::merged({std::move(r)});
}

// Uses the Python traceback form, in which line numbers are one-based, while node positions are
// zero-based.
std::string frame(std::string_view file, int line) {
  return "  File \"" + std::string(file) + "\", line " + std::to_string(line) + ", in f\n";
}

TEST(TestReportCells, MappingMethodsWindowAndImplicatedFrames) {
  vesk_test::TempDir d;
  // Runs 0..5 with a window of 5 keep runs 1..5; test_x fails in runs 3 and 5.
  auto by_file = failed("junit", std::string("tests.test_a"), "test_x");
  by_file.file = "tests/test_a.py";
  by_file.line = 3;
  std::string trace = "Traceback (most recent call last):\n" + frame("tests/test_a.py", 2) + frame("tests/test_a.py", 8);
  for (int i = 1; i <= 7; ++i) trace += frame("lib/f" + std::to_string(i) + ".py", 4);
  by_file.trace = trace;
  auto by_qname = failed("junit", std::string("tests.test_b"), "test_y");
  // No class name is given, and the name carries a parameter suffix. Only the bare name test_z can
  // match, while the entry keeps the full "test_z[case-1]" as its test id.
  auto by_name = failed("log", std::nullopt, "test_z[case-1]");
  // The same test as by_qname but from the log. It comes first in run 5, yet the junit record is
  // the one kept, so the choice does not follow list order.
  auto log_twin = failed("log", std::string("tests.test_b"), "test_y");
  // Runs without failures are still appended, because they move the window forward. Run 0 resets
  // the store and has dropped out by the time run 5 is added.
  for (int seq = 0; seq <= 5; ++seq) {
    std::vector<snap::TestCaseRecord> cases;
    if (seq == 3) cases = {by_file};
    if (seq == 5) cases = {log_twin, by_file, by_qname, by_name};
    add_run(d.path, cases, {}, seq == 0);
  }
  auto g = tests_graph();
  bool changed = false;
  const std::string err = stderr_of([&] { changed = ext::ingest_test_reports(g, outside_fixture::inputs(d.path)); });
  EXPECT_TRUE(changed);
  // The 8 cells are three on the tests themselves and five on library functions named in the
  // trace.
  EXPECT_TRUE(has(err, "[tests] fail-cells repo=r cases=3 mapped=3 (file_line=1 qname=1 name=1) unmapped=0 "
                       "implicated=5 fail_cells=8 dropped=0\n"))
      << err;
  EXPECT_TRUE(has(err, "[tests] fail-cells deduplicated 1 repeated case(s) repo=r\n")) << err;
  EXPECT_TRUE(has(err, "[tests] lcov repo=r files=0 matched=0 unmatched=0 coverage_nodes=0\n")) << err;

  struct Row {
    std::uint64_t node;
    std::string_view test, via, source;
    std::uint32_t fails;
  };
  // The fails column counts failing runs inside the window, so test_x has 2 (runs 3 and 5) and the
  // others have 1.
  for (const Row& row : {Row{1, "tests.test_a::test_x", "file_line", "junit", 2},
                         Row{3, "tests.test_b::test_y", "qname", "junit", 1},
                         Row{4, "test_z[case-1]", "name", "log", 1}}) {
    const auto entries = ext::fail_entries(node(g, row.node).cells);
    ASSERT_EQ(entries.size(), 1u) << row.test;
    EXPECT_EQ(entries[0].test, row.test);
    EXPECT_EQ(entries[0].via, std::optional<std::string>(row.via));
    EXPECT_EQ(entries[0].source, row.source);
    EXPECT_EQ(entries[0].fails, row.fails);
    EXPECT_EQ(entries[0].window, 5u);
    EXPECT_EQ(entries[0].last_failed_seq, std::optional<std::uint32_t>(5));
    EXPECT_EQ(entries[0].latest_seq, std::optional<std::uint32_t>(5));
  }
  // Frames 2..6 of the trace are implicated (frame 0 is the test, frame 1 is
  // in the test's own file); f6 and f7 are past the five.
  EXPECT_TRUE(ext::fail_entries(node(g, 2).cells).empty());
  for (int i = 1; i <= 5; ++i) {
    const auto entries = ext::fail_entries(node(g, 10 + i).cells);
    ASSERT_EQ(entries.size(), 1u) << i;
    EXPECT_TRUE(entries[0].implicated);
    // The frame number is the place in the whole trace, counting skipped frames: f1 is frame 2 and
    // f5 is frame 6. The same number ends the entry id, so entries from one trace stay distinct.
    EXPECT_EQ(entries[0].frame, std::optional<std::uint32_t>(i + 1));
    EXPECT_EQ(entries[0].id, "tests.test_a::test_x#" + std::to_string(i + 1));
  }
  EXPECT_TRUE(ext::fail_entries(node(g, 16).cells).empty());
}

// Nineteen entries already on the node plus three new ones make 22, so two are dropped to keep the
// limit of 20.
TEST(TestReportCells, FailCellsKeepTwentyEntries) {
  vesk_test::TempDir d;
  std::vector<snap::TestCaseRecord> cases;
  // Three test ids that map by name onto test_y.
  for (const char* k : {"k1", "k2", "k3"}) cases.push_back(failed("junit", std::string(k), "test_y"));
  add_run(d.path, cases, {}, true);
  auto g = tests_graph();
  std::string old = "[";
  // Numbering from 10 gives the ids o10 to o28, which are unique, so none of the old entries can
  // be taken for a repeat of another.
  for (int i = 0; i < 19; ++i)
    old += std::string(i ? "," : "") + R"({"id":"o)" + std::to_string(10 + i) + R"(","role":"test","source":"api","status":"failed","test":"o"})";
  // Index 2 is node 3, test_y, the same node the three new cases map to. On another node the limit
  // would not be reached.
  g.repos[0].nodes[2].cells.push_back({ct::FAIL, vesk_core::CellPayload::json(old + "]")});
  const std::string err = stderr_of([&] { ext::ingest_test_reports(g, outside_fixture::inputs(d.path)); });
  EXPECT_TRUE(has(err, "mapped=3 (file_line=0 qname=0 name=3) unmapped=0 implicated=0 fail_cells=1 dropped=2\n"))
      << err;
  // Checks the number kept only; which two entries are dropped is left open here.
  EXPECT_EQ(ext::fail_entries(node(g, 3).cells).size(), 20u);
}

TEST(TestReportCells, CoverageCountsLinesInsideTheRange) {
  vesk_test::TempDir d;
  // The absolute CI path matches lib/f1.py by its tail. The second record gives just run.py, which
  // fits both src/run.py and lib/run.py, so it stays unmatched instead of being credited to one of
  // them.
  add_run(d.path, {},
          {{"/ci/work/lib/f1.py", std::nullopt, {{{10, 0}}, {{12, 2}}, {{30, 1}}}},
           {"x", std::string("run.py"), {{{1, 1}}}}},
          true);
  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "lib::f1::run", nk::FUNCTION, {position("lib/f1.py", 9, 11)})
      .fn(2, "src::run", nk::MODULE, {position("src/run.py", 0, 3)})
      .fn(3, "lib::run", nk::MODULE, {position("lib/run.py", 0, 3)});
  auto g = answers_fixture::merged({std::move(r)});
  const std::string err = stderr_of([&] { ext::ingest_test_reports(g, outside_fixture::inputs(d.path)); });
  EXPECT_TRUE(has(err, "[tests] lcov repo=r files=2 matched=1 unmatched=1 coverage_nodes=1\n")) << err;
  const vesk_core::Cell* cov = g.repos[0].nodes[0].cell(ct::COVERAGE);
  ASSERT_NE(cov, nullptr);
  EXPECT_EQ(cov->payload.data, R"({"hits":1,"lines":2,"source":"lcov"})");
}

}  // namespace test_reports_test
