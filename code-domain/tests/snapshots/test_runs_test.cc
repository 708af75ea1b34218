/*
 * Checks the run window of test snapshots, the clean-up of case records, the sort orders of stored
 * rows and the rules for scip indexes. The window tests build an earlier snapshot by hand, append
 * a run through the library and look at which runs and rows remain. Hand-built snapshots allow
 * starting points that would take many appends to reach, such as the largest seq. The check_runs
 * and check_scip tables work on values in memory and compare the exact error text, so a change of
 * wording in either function must be made here too.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/orders.h"
#include "vesk/code_domain/snapshots/scip.h"
#include "vesk/code_domain/snapshots/test_runs.h"

namespace {

using namespace vesk_code_domain::snapshots;
namespace stdfs = std::filesystem;
using vesk_test::TempDir;
using vesk_test::write_file;

// The defaults give a row that fits run 0 and has a status the store accepts. The optional fields
// stay unset, so a test can set one and compare it with its absence.
TestCaseRecord failing(std::string name, std::uint32_t seq = 0, std::string status = "failed") {
  TestCaseRecord c;
  c.seq = seq;
  c.source = "junit";
  c.report = "r.xml";
  c.name = std::move(name);
  c.status = std::move(status);
  return c;
}

// `failed` fills both the case total and the failed count, so a run made here has failing cases
// and nothing else.
TestRun run_of(std::uint32_t seq, std::uint64_t failed) { return TestRun{seq, std::nullopt, {"r.xml"}, failed, failed, 0, 0, 0}; }

// A test snapshot written as a writer would, with any runs and rows.
void store_tests(const stdfs::path& repo, TestsMeta meta, const std::vector<TestCaseRecord>& cases) {
  const auto dir = repo / ".vesk/test-snapshot";
  const std::string case_bytes = jsonl(std::span<const TestCaseRecord>(cases));
  write_file(dir / "cases.jsonl", case_bytes);
  write_file(dir / "lcov.jsonl", "");
  // Replaces whatever hash the caller's meta had, so the snapshot is consistent in its bytes even
  // when its runs and rows are not.
  meta.data_hash = data_hash(case_bytes, "");
  write_file(dir / "meta.json", meta_bytes(meta));
}

TestsMeta meta_of(std::vector<TestRun> runs, std::uint64_t window) {
  TestsMeta m;
  m.window = window;
  // `runs` must not be empty, as back() on an empty vector is undefined. `last` refers into the
  // vector, so its fields are copied out before the move below empties it.
  const TestRun& last = runs.back();
  m.reports = last.reports;
  m.cases_total = last.cases_total;
  m.failed = last.failed;
  m.runs = std::move(runs);
  return m;
}

std::vector<std::uint32_t> seqs(const std::vector<TestRun>& runs) {
  std::vector<std::uint32_t> out;
  for (const auto& r : runs) out.push_back(r.seq);
  return out;
}

TEST(TestRuns, WindowKeepsTheNewestRunsWithTheirRows) {
  TempDir t;
  // The window of 3 is already full with runs 4, 5 and 6. The append becomes run 7 and pushes out
  // run 4 together with its row "a".
  store_tests(t.path, meta_of({run_of(4, 1), run_of(5, 1), run_of(6, 1)}, 3),
              {failing("a", 4), failing("b", 5), failing("c", 6)});
  TestsMeta next;
  // Unsorted and with a repeat: the stored list must come back as a.xml, b.xml.
  next.reports = {"b.xml", "a.xml", "b.xml"};
  next.passed = 2;
  // The new row arrives with seq 0 and is stored with seq 7, so the append numbers the rows
  // itself.
  auto written = append_tests_run(t.path, next, {{failing("d")}}, {}, 3, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(seqs(written->runs), (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(written->reports, (std::vector<std::string>{"a.xml", "b.xml"}));
  EXPECT_EQ(written->runs.back().reports, written->reports);
  // Two passed and one failing case of the new run make 3. This counts the newest run alone,
  // although the window happens to hold three rows as well.
  EXPECT_EQ(written->cases_total, 3u);
  auto back = read_tests(t.path);
  ASSERT_TRUE(back);
  std::vector<std::string> names;
  for (const auto& c : back->cases) names.push_back(c.name + std::to_string(c.seq));
  EXPECT_EQ(names, (std::vector<std::string>{"b5", "c6", "d7"}));
}

TEST(TestRuns, SeqLimitAndReset) {
  TempDir t;
  // 4294967295 is the largest 32-bit seq. One more would wrap to 0 and break the increasing order
  // of runs, so the append has to refuse.
  store_tests(t.path, meta_of({run_of(4294967295u, 0)}, 10), {});
  auto refused = append_tests_run(t.path, TestsMeta{}, {}, {}, 10, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the newest run is seq 4294967295: ingest with a reset to start over at 0");
  // The same append with the last argument true drops the old run and numbers the new one 0.
  auto reset = append_tests_run(t.path, TestsMeta{}, {}, {}, 10, true);
  ASSERT_TRUE(reset);
  EXPECT_EQ(seqs(reset->runs), (std::vector<std::uint32_t>{0}));
}

TEST(TestRuns, RefusalsWriteNothing) {
  TempDir t;
  auto passed = append_tests_run(t.path, TestsMeta{}, {{failing("ok", 0, "passed")}}, {}, 10, false);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error(), R"(case "ok": status "passed" is not stored (only "failed" and "error" are))");
  auto window = append_tests_run(t.path, TestsMeta{}, {}, {}, 0, false);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "the test-run window must keep at least 1 run");
  // Both refusals come before the first directory is created, so a rejected append leaves the
  // repository as it was.
  EXPECT_FALSE(stdfs::exists(t.path / ".vesk"));
}

TEST(TestRuns, VersionOneReadsAsRunZero) {
  TempDir t;
  TestsMeta v1;
  // A version 1 meta has its totals at the top level and no list of runs. The reader must supply
  // one run with seq 0, which is also the seq of the stored row, and a window of 1.
  v1.version = 1;
  v1.reports = {"r.xml"};
  v1.failed = 1;
  v1.cases_total = 1;
  store_tests(t.path, v1, {failing("a")});
  auto back = read_tests(t.path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meta.window, 1u);
  EXPECT_EQ(seqs(back->meta.runs), (std::vector<std::uint32_t>{0}));
  // The window of 2 has room for both, so the old run stays as 0 and the new one becomes 1.
  auto next = append_tests_run(t.path, TestsMeta{}, {}, {}, 2, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(seqs(next->runs), (std::vector<std::uint32_t>{0, 1}));
}

TEST(TestRuns, CheckRunsReasons) {
  struct Row {
    std::string what;
    TestsMeta meta;
    std::vector<TestCaseRecord> cases;
    std::string want;
  };
  // The run says one failed case and the row agrees with it, but the top level now says 2. That
  // isolates the rule that the top level repeats the newest run.
  TestsMeta top_off = meta_of({run_of(0, 1)}, 1);
  top_off.failed = 2;
  // Counts are checked for each listed run: in "row counts" the meta claims 2 failures and one row
  // is present. A row whose seq has no run is an error too, even when the listed runs add up.
  const Row rows[] = {
      {"no run", TestsMeta{}, {}, "meta.json: no run"},
      {"too many runs", meta_of({run_of(0, 0), run_of(1, 0)}, 1), {}, "meta.json: 2 runs exceed the window of 1"},
      {"seqs not increasing", meta_of({run_of(1, 0), run_of(1, 0)}, 5), {}, "meta.json: run seqs are not increasing"},
      {"stored status", meta_of({run_of(0, 0)}, 1), {failing("x\"y", 0, "passed")},
       R"(cases.jsonl: case "x\"y" has status "passed")"},
      {"row counts", meta_of({run_of(0, 2)}, 1), {failing("a")},
       "run 0 row counts failed=1 errors=0 cases_total=1 != meta failed=2 errors=0 cases_total=2"},
      {"rows of an unlisted run", meta_of({run_of(0, 0)}, 1), {failing("a", 9)},
       "cases.jsonl: rows of run 9, which meta.json does not list"},
      {"top level is not the newest run", top_off, {failing("a")},
       "meta.json: the top-level fields are not the newest run's (seq 0)"},
  };
  for (const Row& row : rows) {
    auto r = check_runs(row.meta, row.cases);
    ASSERT_FALSE(r) << row.what;
    EXPECT_EQ(r.error(), row.want) << row.what;
  }
}

TEST(TestRuns, SanitizeMasksAndCuts) {
  TestCaseRecord c = failing("test_login");
  c.message = std::string(301, 'm');
  // The 4095 letters and two two-byte characters are 4097 characters in 4099 bytes. The limit is
  // 4096 characters, so one whole character goes and 4097 bytes stay; a cut by bytes could split a
  // character.
  c.trace = std::string(4095, 't') + "\xC3\xA9\xC3\xA9";  // 4097 characters
  c.classname = "password=hunter22";
  // The masked password counts as one; cutting the message and the trace adds nothing to the
  // count.
  EXPECT_EQ(TestCaseRecord::sanitize(c), 1u);
  EXPECT_EQ(c.message->size(), 300u);
  EXPECT_EQ(*c.trace, std::string(4095, 't') + "\xC3\xA9");
  EXPECT_EQ(*c.classname, "password=***");
  EXPECT_TRUE(c.redacted);
  // A second pass finds nothing to mask, so "***" is not itself taken for a password.
  EXPECT_EQ(TestCaseRecord::sanitize(c), 0u);
}

TEST(RowOrders, CasesLcovAndBlame) {
  TestCaseRecord a = failing("n", 3), b = failing("n", 4);
  // Report "z" sorts after "r.xml", so `a` can come first only if seq is compared before the
  // report.
  a.report = "z";
  EXPECT_TRUE(case_order(a, b) < 0);  // a run's rows come before a later run's
  TestCaseRecord no_suite = failing("n"), empty_suite = failing("n");
  empty_suite.suite = "";
  EXPECT_TRUE(case_order(no_suite, empty_suite) < 0);
  TestCaseRecord no_line = failing("n"), line0 = failing("n");
  line0.line = 0;
  EXPECT_TRUE(case_order(no_line, line0) < 0);
  TestCaseRecord redacted = failing("n");
  redacted.redacted = true;
  EXPECT_TRUE(case_order(failing("n"), redacted) < 0);

  // The two rows that share "a.c" come first, ordered between themselves by sf; b.c, which has no
  // second value, ends up last.
  std::vector<LcovFileRecord> lcov = {{"b.c", std::nullopt, {}}, {"ci/x/z.c", "a.c", {}}, {"b2.c", "a.c", {}}};
  sort_lcov(lcov);
  EXPECT_EQ(lcov[0].sf, "b2.c");
  EXPECT_EQ(lcov[1].sf, "ci/x/z.c");
  EXPECT_EQ(lcov[2].sf, "b.c");

  std::vector<BlameFile> blame = {{"b", {}}, {"a/x", {}}, {"a", {{1, 1, 1}}}, {"B", {}}, {"a", {}}};
  sort_blame(blame);
  std::string order;
  // The asterisk marks the row with runs, which shows that the two equal "a" paths keep their
  // input order. "B" leads because the order is by bytes, not by letter case.
  for (const auto& r : blame) order += r.p + (r.runs.empty() ? "" : "*") + " ";
  EXPECT_EQ(order, "B a* a a/x b ");

  // With a window of 3 and 8 as the newest seq, 7 is kept and 5 falls just outside.
  EXPECT_TRUE(survives_window(7, 3, 8));
  EXPECT_FALSE(survives_window(5, 3, 8));
  // The largest window must keep run 0 even at the largest seq. Subtracting the window from the
  // newest seq in unsigned arithmetic would wrap and give the wrong answer.
  EXPECT_TRUE(survives_window(0, UINT64_MAX, 4294967295u));
}

TEST(CheckScip, RejectsBrokenIndexes) {
  auto sym = [](std::uint32_t id, std::string s, std::vector<std::uint32_t> impl = {}) {
    return ScipSymbolRecord{id, std::move(s), std::move(impl)};
  };
  auto doc = [](std::string path, std::vector<ScipDefRow> defs = {}, std::vector<ScipRefRow> refs = {}) {
    return ScipDocumentRecord{std::move(path), "ts", "h", std::move(defs), std::move(refs)};
  };
  // Two symbols make 0 and 1 the valid ids, so 2 is the first one out of range.
  const std::vector<ScipSymbolRecord> two = {sym(0, "a"), sym(1, "b")};
  struct Row {
    std::string what;
    std::vector<ScipDocumentRecord> docs;
    std::vector<ScipSymbolRecord> syms;
    std::string want;  // "" for ok
  };
  // Positions in the messages count from 1 while ids count from 0. Symbols and paths must strictly
  // ascend, so a repeat is an error. A backslash separates path segments as a slash does, and
  // false sorts before true in the reference flags.
  const Row rows[] = {
      {"ids 0, 1, 3", {}, {sym(0, "a"), sym(1, "b"), sym(3, "c")}, "symbols.jsonl:3: id 3 (ids run 0..3 in row order)"},
      {"repeated symbol", {}, {sym(0, "a"), sym(1, "a")}, R"(symbols.jsonl:2: symbol "a" does not sort after "a")"},
      {"implements out of range", {}, {sym(0, "a", {2})}, "symbols.jsonl:1: implements id 2 out of range (symbols=1)"},
      {"implements not ascending", {}, {sym(0, "a", {0, 0}), sym(1, "b")},
       "symbols.jsonl:1: implements [0, 0] is not strictly ascending"},
      {"parent segment inside", {doc("a/../b")}, two, R"(documents.jsonl:1: path "a/../b" is not repo-relative)"},
      {"parent segment before a backslash", {doc("..\\x")}, two,
       R"(documents.jsonl:1: path "..\\x" is not repo-relative)"},
      {"absolute", {doc("/abs")}, two, R"(documents.jsonl:1: path "/abs" is not repo-relative)"},
      {"empty", {doc("")}, two, R"(documents.jsonl:1: path "" is not repo-relative)"},
      {"current-directory and empty segments", {doc("./a"), doc("b//c")}, two, ""},
      {"same path twice", {doc("a"), doc("a")}, two, R"(documents.jsonl:2: path "a" does not sort after "a")"},
      {"def out of range", {doc("a", {{2, 7, "f"}})}, two,
       "documents.jsonl:1: def at line 7 names symbol 2 out of range (symbols=2)"},
      {"refs: call after no call is in order", {doc("a", {}, {{0, 1, false}, {0, 1, true}})}, two, ""},
      {"refs: no call after call is not", {doc("a", {}, {{0, 1, true}, {0, 1, false}})}, two,
       R"(documents.jsonl:1: refs of "a" are not sorted by (line, s, call, write, import))"},
      {"defs unsorted", {doc("a", {{0, 2, "f"}, {0, 1, "g"}})}, two,
       R"(documents.jsonl:1: defs of "a" are not sorted by (line, s, name))"},
  };
  for (const Row& row : rows) {
    auto r = check_scip(row.docs, row.syms);
    // An accepted index is compared as "", so rows that must pass and rows that must fail share
    // one check.
    EXPECT_EQ(r ? "" : r.error(), row.want) << row.what;
  }
}

}  // namespace
