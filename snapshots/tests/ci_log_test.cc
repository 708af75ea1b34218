/*
 * Checks what parse_ci_log makes of plain console logs from pytest, go test, cargo and jest. The
 * returned records are flattened by rows_text into one line each, so a whole result is compared as
 * a single string in which a missing row, an extra row or a wrong order shows up. One test walks a
 * table of logs and expected texts; the other feeds a single very long failure body and checks how
 * much of it is kept.
 */
#include <gtest/gtest.h>

#include "vesk/snapshots/reports.h"

namespace {

using vesk_snapshots::parse_ci_log;
using vesk_snapshots::TestCaseRecord;

// Each row as "file|suite|classname|name|line|status|message|trace".
std::string rows_text(const std::vector<TestCaseRecord>& rows) {
  // An absent optional prints as "-", so it can be told from a present but empty value, which
  // prints as nothing. The if constexpr is needed because std::to_string takes no std::string: a
  // plain if would not compile for the text fields.
  auto o = [](const auto& v) -> std::string {
    if (!v) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
    else return std::to_string(*v);
  };
  std::string out;
  for (const auto& c : rows) {
    // Source and report are the same for each record here, so they are checked on the spot and
    // left out of the text.
    EXPECT_EQ(c.source, "log");
    EXPECT_EQ(c.report, "ci.log");
    out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}\n", o(c.file), o(c.suite), o(c.classname), c.name, o(c.line), c.status,
                       o(c.message), o(c.trace));
  }
  return out;
}

TEST(CiLog, OneCasePerRunner) {
  struct Row {
    std::string what, log, rows;
  };
  // The class name comes from different places. For pytest it is the path and class, giving
  // tests.test_x.TestA. Go rows wait for a later package line, so one FAIL line fills both TestFoo
  // and TestFoo/sub; an "ok" line ends that wait, which is why TestA stays without a class and
  // does not take package b. The repeated pytest line yields one row, and a pytest line without
  // "::" outside brackets yields none.
  const Row rows[] = {
      {"pytest summary lines",
       "FAILED tests/test_x.py::TestA::test_b[1-2] - AssertionError\n"
       "ERROR tests/test_x.py::test_c\n"
       "FAILED test_y.py - no test id\n"
       "FAILED test_y.py[a::b] - only inside brackets\n"
       "FAILED tests/test_x.py::TestA::test_b[1-2] - AssertionError\n",
       "tests/test_x.py|-|tests.test_x.TestA|test_b[1-2]|-|failed|AssertionError|-\n"
       "tests/test_x.py|-|tests.test_x|test_c|-|error|-|-\n"},
      {"go test with its package line",
       "=== RUN   TestFoo\n"
       "--- FAIL: TestFoo (0.00s)\n"
       "    foo_test.go:12: want 1\n"
       "        got 2\n"
       "    --- FAIL: TestFoo/sub (0.00s)\n"
       "        foo_test.go:20: sub broke\n"
       "\n"
       "FAIL\texample.com/pkg\t0.01s\n",
       "-|-|example.com/pkg|TestFoo|-|failed|foo_test.go:12: want 1|foo_test.go:12: want 1\n    got 2\n"
       "-|-|example.com/pkg|TestFoo/sub|-|failed|foo_test.go:20: sub broke|foo_test.go:20: sub broke\n"},
      {"a go package pass line drops pending rows",
       "--- FAIL: TestA (0.00s)\nok  \texample.com/a\t0.1s\nFAIL\texample.com/b\t0.1s\n",
       "-|-|-|TestA|-|failed|-|-\n"},
      {"cargo with a panicked-at section",
       "test tests::it_works ... FAILED\n"
       "\n"
       "failures:\n"
       "\n"
       "---- tests::it_works stdout ----\n"
       "thread 'tests::it_works' panicked at src/lib.rs:8:9:\n"
       "assertion `left == right` failed\n"
       "  left: 4\n"
       "\n"
       "failures:\n"
       "    tests::it_works\n"
       "\n"
       "test result: FAILED. 0 passed; 1 failed\n",
       "-|-|tests|it_works|-|failed|assertion `left == right` failed|thread 'tests::it_works' panicked at "
       "src/lib.rs:8:9:\nassertion `left == right` failed\n  left: 4\n"},
      {"cargo doctests",
       "test src/lib.rs - add (line 12) ... FAILED\ntest src/lib.rs - sub (line x) ... FAILED\n",
       "src/lib.rs|-|-|add|12|failed|-|-\n-|-|-|src/lib.rs - sub (line x)|-|failed|-|-\n"},
      {"jest failure blocks under their file",
       "FAIL src/a.test.js\n"
       "  \xE2\x97\x8F A \xE2\x80\xBA B \xE2\x80\xBA C\n"
       "\n"
       "    expect(received).toBe(expected)\n"
       "\n"
       "    Expected: 1\n"
       "  \xE2\x97\x8F Console\n"
       "  \xE2\x97\x8F Test suite failed to run\n"
       "    Cannot find module\n"
       "FAIL src/with space.js\n"
       "  \xE2\x97\x8F lone\n",
       "src/a.test.js|A \xE2\x80\xBA B|-|C|-|failed|expect(received).toBe(expected)|expect(received).toBe(expected)\n\n"
       "Expected: 1\n"
       "src/a.test.js|-|-|Test suite failed to run|-|error|Cannot find module|Cannot find module\n"
       "-|-|-|lone|-|failed|-|-\n"},
      {"colour codes and timestamps stripped",
       "2024-01-02T03:04:05.6789Z \x1b[31mFAILED\x1b[0m t.py::test_a - boom\x1b\n"
       "2024-01-02T03:04:05Z \x1b" "7--- FAIL: TestZ (0.1s)\n",
       "t.py|-|t|test_a|-|failed|boom|-\n-|-|-|TestZ|-|failed|-|-\n"},
      {"an empty log", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(rows_text(parse_ci_log(row.log, "ci.log")), row.rows) << row.what;
}

TEST(CiLog, BodiesAreBounded) {
  std::string log = "--- FAIL: TestBig (0s)\n";
  // An added line is 28 to 32 bytes, about 629,000 bytes in all, far past both limits named below.
  for (int i = 0; i < 20000; ++i) log += "    line of output number " + std::to_string(i) + "\n";
  const auto rows = parse_ci_log(log, "ci.log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].trace->size(), 4096u);  // cut by sanitising; the body itself stops at 64 KiB
  EXPECT_EQ(*rows[0].message, "line of output number 0");
}

}  // namespace
