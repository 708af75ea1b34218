/*
 * Reads JUnit, CI log and lcov reports, folds them into one test run and appends it to the
 * repository's snapshot. tests_ingest drives the work: read_report turns a path into a label and
 * bounded bytes, the parser for that kind makes rows, and one_row_per_test and merge join rows
 * across reports before append_tests_run stores them. A report that cannot be used is noted in the
 * shared TestsSummary and the rest go on; only when none is accepted does that end the call. The
 * summary's report list also serves to recognise a report given twice.
 */
#include "vesk/snapshots/tests_ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vesk/code_domain/manifest_labels.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/snapshots/test_runs.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/snapshots/reports.h"
#include "vesk/store/writer_lock.h"

namespace vesk_snapshots {

namespace {

namespace cs = vesk_code_domain::snapshots;
namespace stdfs = std::filesystem;
using vesk_code_domain::path_text::lossy;
using vesk_code_domain::path_text::lossy_utf8;

// Written only when the directory has no .gitignore yet, so a change to this text does not reach
// repositories that already have one.
constexpr std::string_view kGitignore =
    "# Local, regenerable vesk inputs (written by vesk; safe to delete).\n"
    "vectors.jsonl\n"
    "docs-snapshot/\n"
    "history-snapshot/\n"
    "test-snapshot/\n"
    "scip-snapshot/\n";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The diagnostic line has to be formatted first, because the push moves both strings away.
void skip_report(TestsSummary& summary, std::string label, std::string reason) {
  vesk_core::diag::diag_line(fmt::format("[tests] skip report={} reason={}", label, reason));
  summary.report_errors.push_back({std::move(label), std::move(reason)});
}

// A report that was read but not yet accepted: the caller adds its label to summary.reports only
// after parsing.
struct Report {
  std::string label;
  std::string bytes;
};

// The report's label and bytes, or nothing (a report already read in this
// call under the same label, or one that is skipped with its reason).
std::optional<Report> read_report(const stdfs::path& repo, const stdfs::path& path, TestsSummary& summary) {
  std::string label = report_label(repo, path);
  // The list holds accepted reports of all three kinds, so a file given both as JUnit and as a log
  // is used once, as JUnit if that parse succeeded. A repeat is dropped without an entry in
  // report_errors, while a report that failed before is tried again.
  if (std::find(summary.reports.begin(), summary.reports.end(), label) != summary.reports.end()) return std::nullopt;
  // Moves the label out, so the function must return at once after calling it.
  auto skip = [&](std::string reason) -> std::optional<Report> {
    skip_report(summary, std::move(label), std::move(reason));
    return std::nullopt;
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return skip(fmt::format("read: {}", errno_text(errno)));
  // A FIFO or device would block or never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return skip("read: not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kReportCapBytes) return skip(report_cap_message(st.st_size));
  int fd;
  do {
    // The path may have been replaced since stat: O_NONBLOCK keeps the open from waiting on a
    // FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return skip(fmt::format("read: {}", errno_text(errno)));
  vesk_core::fs::UniqueFd owned(fd);
  // Checks the descriptor that will really be read, not the path, and refreshes st for the size
  // message below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return skip("read: not a regular file");
  // The cap is applied again while reading, since the file can grow after its size was taken.
  auto bytes = vesk_core::fs::read_fd_bounded(fd, kReportCapBytes, path);
  if (!bytes) {
    // If the size from fstat is within the cap, the file grew during the read and its full size is
    // unknown, so the message gives cap + 1, the smallest size over the limit.
    if (bytes.error().kind == vesk_core::fs::FsError::Kind::TooLarge)
      return skip(report_cap_message(static_cast<std::uint64_t>(st.st_size) > kReportCapBytes ? st.st_size
                                                                                            : kReportCapBytes + 1));
    return skip(fmt::format("read: {}", vesk_core::fs::cause_text(bytes.error())));
  }
  return Report{std::move(label), std::move(*bytes)};
}

// One test named by several reports of this run (a JUnit file and the log of
// the same run, say) is one result: the first report's row, with what it
// lacks taken from the later ones. A test is known by its class name and
// name, or by its file and name when it has no class name; rows of one
// report are kept as that report gives them.
std::vector<cs::TestCaseRecord> one_row_per_test(std::vector<cs::TestCaseRecord> cases) {
  using Key = std::tuple<bool, std::string, std::string>;  // (by class name, class name or file, name)
  // Maps each key to the index in out of the first row that had it.
  std::map<Key, std::size_t> first;
  std::vector<cs::TestCaseRecord> out;
  out.reserve(cases.size());
  for (cs::TestCaseRecord& c : cases) {
    // A case with neither class name nor file gets no key and is always kept as its own row. The
    // bool in the key keeps a class name apart from a file of the same spelling.
    std::optional<Key> key;
    if (c.classname) key = Key{true, *c.classname, c.name};
    else if (c.file) key = Key{false, *c.file, c.name};
    if (key) {
      const auto [it, fresh] = first.try_emplace(*key, out.size());
      // Repeats within one report are pushed as rows of their own, yet the index still points to
      // the first. If report A lists a test twice and report B once, both A rows stay and B fills
      // gaps in the first.
      if (!fresh && out[it->second].report != c.report) {
        cs::TestCaseRecord& kept = out[it->second];
        // Only unset fields are filled. Moving out of c is fine because the row is dropped right
        // after.
        for (auto [mine, theirs] : {std::pair{&kept.suite, &c.suite}, std::pair{&kept.file, &c.file},
                                    std::pair{&kept.message, &c.message}, std::pair{&kept.trace, &c.trace}})
          if (!*mine) *mine = std::move(*theirs);
        if (!kept.line) kept.line = c.line;
        // Text taken from c may already have been redacted, so the mark has to carry over.
        kept.redacted = kept.redacted || c.redacted;
        continue;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Compares the canonical paths component by component, so "/work/app" does not contain
// "/work/app2/x.xml", while "/work/app/out/j.xml" gives "out/j.xml". A report outside the
// repository, or one that cannot be resolved, keeps its path as given.
std::string report_label(const stdfs::path& repo, const stdfs::path& report) {
  std::error_code e1, e2;
  const stdfs::path root = stdfs::canonical(repo, e1);
  const stdfs::path file = stdfs::canonical(report, e2);
  if (!e1 && !e2) {
    auto r = root.begin();
    auto f = file.begin();
    while (r != root.end() && f != file.end() && *r == *f) ++r, ++f;
    if (r == root.end()) {
      std::string label;
      for (; f != file.end(); ++f) {
        if (!label.empty()) label += '/';
        label += lossy(*f);
      }
      if (!label.empty()) return label;
    }
  }
  return lossy(report);
}

// Resolving first gives a path such as "." a real directory name; if that fails, the path as given
// is used.
std::string repo_label(const stdfs::path& repo) {
  std::error_code ec;
  stdfs::path dir = stdfs::canonical(repo, ec);
  if (ec) dir = repo;
  if (auto name = vesk_code_domain::project_roots::project_name(dir)) return *name;
  return lossy(dir);
}

std::expected<void, std::string> ensure_vesk_gitignore(const stdfs::path& repo) {
  const stdfs::path dir = repo / ".vesk";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", dir.string(), ec.message()));
  // Opened without following a link, so a planted `.vesk` link is not written through.
  auto dfd = vesk_core::fs::open_directory_nofollow(dir);
  if (!dfd) return std::unexpected(fmt::format("create {}: {}", dir.string(), vesk_core::fs::cause_text(dfd.error())));
  const stdfs::path file = dir / ".gitignore";
  int fd;
  do {
    // Working relative to the opened directory keeps the write there even if the path is replaced
    // meanwhile. O_EXCL checks and creates in one step, so an existing file is left untouched and
    // EEXIST counts as success.
    fd = ::openat(dfd->get(), ".gitignore", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(fmt::format("create {}: {}", file.string(), errno_text(errno)));
  }
  vesk_core::fs::UniqueFd owned(fd);
  std::string_view left = kGitignore;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as EIO, as retrying it could loop forever. Shorter
    // writes just advance the view.
    if (n <= 0) return std::unexpected(fmt::format("write {}: {}", file.string(), errno_text(n < 0 ? errno : EIO)));
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<TestsSummary, std::string> tests_ingest(const stdfs::path& repo, const TestsIngestOptions& options) {
  std::error_code ec;
  // With an error code passed, is_directory returns false on failure, so a path that is missing or
  // cannot be examined ends here too.
  if (!stdfs::is_directory(repo, ec)) return std::unexpected(fmt::format("not a directory: {}", lossy(repo)));
  if (options.junit.empty() && options.logs.empty() && options.lcov.empty())
    return std::unexpected("no test reports given (JUnit XML, CI log or lcov)");
  // Refused before the writer lock makes `.vesk`.
  if (options.window == 0) return std::unexpected(std::string(cs::kEmptyWindow));

  TestsSummary summary;
  std::vector<cs::TestCaseRecord> cases;
  std::vector<cs::LcovFileRecord> coverage;
  std::uint64_t skipped = 0, passed = 0;

  // 3-5. The reports of each kind in the given order.
  for (const auto& path : options.junit) {
    auto report = read_report(repo, path, summary);
    if (!report) continue;
    auto parsed = parse_junit(report->bytes, report->label);
    if (!parsed) {
      skip_report(summary, std::move(report->label), std::move(parsed.error()));
      continue;
    }
    cases.insert(cases.end(), std::make_move_iterator(parsed->cases.begin()),
                 std::make_move_iterator(parsed->cases.end()));
    // Only JUnit reports feed the skipped and passed totals. They are summed per report and are
    // not touched by the folding in one_row_per_test.
    skipped += parsed->skipped;
    passed += parsed->passed;
    ++summary.junit_files;
    summary.reports.push_back(std::move(report->label));
  }
  for (const auto& path : options.logs) {
    auto report = read_report(repo, path, summary);
    if (!report) continue;
    auto rows = parse_ci_log(lossy_utf8(report->bytes), report->label);
    cases.insert(cases.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    ++summary.log_files;
    summary.reports.push_back(std::move(report->label));
  }
  for (const auto& path : options.lcov) {
    auto report = read_report(repo, path, summary);
    if (!report) continue;
    auto rows = parse_lcov(lossy_utf8(report->bytes), repo);
    coverage.insert(coverage.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    ++summary.lcov_files;
    summary.reports.push_back(std::move(report->label));
  }
  // Every given report has an entry in report_errors here, since a silent repeat needs an earlier
  // accepted one. The message therefore names them all, joined by "; ".
  if (summary.reports.empty()) {
    std::string all;
    for (const ReportError& e : summary.report_errors)
      all += fmt::format("{}{}: {}", all.empty() ? "" : "; ", e.report, e.reason);
    return std::unexpected(fmt::format("no report could be read ({})", all));
  }

  // 7-9. Sanitised rows, one per test, appended as the newest run.
  cases = one_row_per_test(std::move(cases));
  // Runs after the folding, so tests are matched on their text as parsed, and text taken over from
  // a later report is sanitised as well.
  for (auto& c : cases) cs::TestCaseRecord::sanitize(c);
  cs::TestsMeta meta;
  meta.version = 2;
  meta.window = 1;
  meta.run = options.run;
  meta.reports = summary.reports;
  meta.skipped = skipped;
  meta.passed = passed;
  const std::vector<cs::LcovFileRecord> merged = merge(coverage);
  // The earlier runs are read and written back under the writer lock, so that
  // a concurrent ingest's run is never dropped.
  auto lock = vesk_store::WriterLock::take(repo);
  if (!lock) return std::unexpected(lock.error().message());
  auto written = cs::append_tests_run(repo, std::move(meta), cases, merged, options.window, options.reset);
  if (!written) return std::unexpected(written.error());
  if (auto g = ensure_vesk_gitignore(repo); !g) return std::unexpected(g.error());

  // 11. The summary as the snapshot recorded this run.
  summary.reports = written->reports;
  summary.cases = written->cases_total;
  summary.failed = written->failed;
  summary.errors = written->errors;
  summary.skipped = written->skipped;
  summary.passed = written->passed;
  summary.covered_files = written->lcov_files;
  summary.runs = written->runs.size();
  // back() on an empty vector is undefined, hence the 0.
  summary.seq = written->runs.empty() ? 0 : written->runs.back().seq;
  // Counts the rows handed to the snapshot after folding, whereas cases above is the total that
  // the snapshot recorded.
  summary.stored = cases.size();
  summary.redacted = static_cast<std::uint64_t>(std::count_if(cases.begin(), cases.end(), [](const auto& c) { return c.redacted; }));

  vesk_core::diag::diag_line(fmt::format(
      "[tests] ingest repo={} junit_files={} log_files={} lcov_files={} cases={} failed={} errors={} skipped={} "
      "passed={} stored={} runs={} window={} seq={} surface={}",
      repo_label(repo), summary.junit_files, summary.log_files, summary.lcov_files, summary.cases, summary.failed,
      summary.errors, summary.skipped, summary.passed, summary.stored, summary.runs, options.window, summary.seq,
      options.surface));
  return summary;
}

// The keys appear in the order of the calls, and a new member of TestsSummary shows up only once
// it is added here.
std::string summary_json(const TestsSummary& s) {
  vesk_core::json::Writer w;
  w.begin_object().list("reports", s.reports);
  w.field("junit_files", s.junit_files).field("log_files", s.log_files).field("lcov_files", s.lcov_files);
  w.field("cases", s.cases).field("failed", s.failed).field("errors", s.errors);
  w.field("skipped", s.skipped).field("passed", s.passed).field("stored", s.stored);
  w.field("redacted", s.redacted).field("covered_files", s.covered_files).field("runs", s.runs);
  w.field("seq", static_cast<std::uint64_t>(s.seq)).key("report_errors").begin_array();
  // With no skipped reports the array is still written, as an empty one.
  for (const auto& e : s.report_errors) w.begin_object().field("report", e.report).field("reason", e.reason).end_object();
  w.end_array().end_object();
  return w.take();
}

}  // namespace vesk_snapshots
