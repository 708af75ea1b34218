/*
 * Runs report ingestion end to end on temporary directories: JUnit, log and lcov files go in, and
 * the checks look at the returned summary, the trace on stderr and what is left on disk. A bad
 * report is skipped with a reason as long as another can be used; when none can, the call fails
 * and leaves no store directory behind. Stderr is captured around the calls that get as far as
 * reading reports, and each capture must be collected before the next one starts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/snapshots/test_runs.h"
#include "vesk/snapshots/tests_ingest.h"

namespace {

using namespace vesk_snapshots;
namespace stdfs = std::filesystem;
using vesk_test::TempDir;
using vesk_test::write_file;

// One passing and one failing case, so each ingest of this text adds exactly 1 to both counts.
constexpr std::string_view kJunit =
    R"(<testsuites><testsuite name="s"><testcase name="ok"/><testcase name="bad"><failure message="boom">trace</failure></testcase></testsuite></testsuites>)";

std::string errors_text(const TestsSummary& s) {
  std::string out;
  for (const auto& e : s.report_errors) out += e.report + ": " + e.reason + "\n";
  return out;
}

TEST(TestsIngest, ReportsAreReadOnceAndSkippedWithTheirReason) {
  TempDir t;
  const auto repo = t.path / "repo";
  write_file(repo / "build/a.xml", kJunit);
  write_file(t.path / "outside.log", "FAILED t.py::test_x - boom\n");
  write_file(repo / "broken.xml", "<results/>");
  // Opening a FIFO that has no writer blocks, so a reader that did not check the file type first
  // would hang the test here.
  ASSERT_EQ(::mkfifo((repo / "pipe.xml").c_str(), 0644), 0);
  // The comma expression creates the file before its path is used. 50 MiB is 52428800 bytes, so
  // this size is one byte over the cap, reached without writing any content.
  ASSERT_EQ(::truncate((write_file(repo / "big.log", ""), repo / "big.log").c_str(), 52428801), 0);

  TestsIngestOptions o;
  // The same file is given under two spellings here and again among the logs, yet must count once:
  // junit_files stays 1 and passed stays 1.
  o.junit = {repo / "build/a.xml", repo / "build/../build/a.xml", repo / "pipe.xml", repo / "broken.xml",
             repo / "missing.xml"};
  o.logs = {t.path / "outside.log", repo / "build/a.xml", repo / "big.log"};
  o.surface = "test";
  testing::internal::CaptureStderr();
  auto r = tests_ingest(repo, o);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // A report inside the repository is named relative to it, one outside keeps its full path. The
  // order is not the order given: the log comes first.
  EXPECT_EQ(r->reports, (std::vector<std::string>{(t.path / "outside.log").string(), "build/a.xml"}));
  EXPECT_EQ(r->junit_files, 1u);
  EXPECT_EQ(r->log_files, 1u);
  // One failure comes from the JUnit file and one from the FAILED line of the outside log.
  EXPECT_EQ(r->failed, 2u);
  EXPECT_EQ(r->passed, 1u);
  EXPECT_EQ(errors_text(*r),
            "pipe.xml: read: not a regular file\n"
            "broken.xml: root element <results> is not <testsuites> or <testsuite>\n" +
                (repo / "missing.xml").string() +  // as given: it has no real path
                ": read: No such file or directory\n"
                "big.log: 52428801 bytes is over the 50 MiB report cap\n");
  EXPECT_NE(printed.find("[tests] skip report=pipe.xml reason=read: not a regular file\n"), std::string::npos);
  // The window was not set in the options, so window=10 shows the default.
  EXPECT_NE(printed.find("[tests] ingest repo=repo junit_files=1 log_files=1 lcov_files=0 cases=3 failed=2 errors=0 "
                         "skipped=0 passed=1 stored=2 runs=1 window=10 seq=0 surface=test\n"),
            std::string::npos)
      << printed;
}

TEST(TestsIngest, NothingUsableWritesNothing) {
  TempDir t;
  TestsIngestOptions o;
  o.junit = {t.path / "a.xml", t.path / "b.xml"};
  testing::internal::CaptureStderr();
  auto r = tests_ingest(t.path, o);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("no report could be read ({}: read: No such file or directory; {}: read: No such "
                                   "file or directory)",
                                   (t.path / "a.xml").string(), (t.path / "b.xml").string()));
  EXPECT_EQ(tests_ingest(t.path, TestsIngestOptions{}).error(), "no test reports given (JUnit XML, CI log or lcov)");
  // One report is now readable, so the next failure can only come from the window of 0.
  write_file(t.path / "a.xml", kJunit);
  o.window = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tests_ingest(t.path, o).error(), "the test-run window must keep at least 1 run");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(stdfs::exists(t.path / ".vesk"));
  // The window is still 0, so this also shows that the directory check is reported ahead of the
  // window check.
  EXPECT_EQ(tests_ingest(t.path / "a.xml", o).error(), "not a directory: " + (t.path / "a.xml").string());
}

TEST(TestsIngest, GitignoreIsCreatedOnceAndNeverThroughALink) {
  TempDir t;
  ASSERT_TRUE(ensure_vesk_gitignore(t.path));
  EXPECT_EQ(stdfs::file_size(t.path / ".vesk/.gitignore"), 145u);
  // Stands for a user's own edit, which the second call must accept and leave as it is.
  write_file(t.path / ".vesk/.gitignore", "mine\n");
  ASSERT_TRUE(ensure_vesk_gitignore(t.path));
  EXPECT_EQ(vesk_test::slurp(t.path / ".vesk/.gitignore"), "mine\n");

  TempDir other, outside;
  // Following this link would create the file in a directory outside the repository, so the call
  // must fail and leave the target empty.
  stdfs::create_directory_symlink(outside.path, other.path / ".vesk");
  EXPECT_FALSE(ensure_vesk_gitignore(other.path));
  EXPECT_TRUE(stdfs::is_empty(outside.path));
}

TEST(TestsIngest, CoverageIsMergedAcrossTracefiles) {
  TempDir t;
  write_file(t.path / "one.info", "SF:src/a.py\nDA:1,1\nend_of_record\n");
  write_file(t.path / "two.info", "SF:src/a.py\nDA:1,2\nDA:2,0\nend_of_record\nSF:/elsewhere/b.py\nend_of_record\n");
  TestsIngestOptions o;
  o.lcov = {t.path / "one.info", t.path / "two.info"};
  testing::internal::CaptureStderr();
  auto r = tests_ingest(t.path, o);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The file outside the repository counts as covered too, although its record has no DA lines.
  EXPECT_EQ(r->covered_files, 2u);
  auto snapshot = vesk_code_domain::snapshots::read_tests(t.path);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->lcov.size(), 2u);
  EXPECT_EQ(snapshot->lcov[0].sf, "/elsewhere/b.py");  // no rel: sorts by sf
  EXPECT_EQ(snapshot->lcov[1].lines, (std::vector<vesk_code_domain::snapshots::LcovLine>{{1, 3}, {2, 0}}));
}

}  // namespace
