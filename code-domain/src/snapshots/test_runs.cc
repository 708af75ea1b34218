/*
 * Keeps a bounded history of test runs as a meta record beside two row files, one for failed and
 * errored cases and one for coverage. Appending reads the previous snapshot, numbers the new run
 * one above the newest, trims to the window, merges the rows and rewrites the files. Reading loads
 * them, lifts a version 1 meta into the run-list form, and hands out a snapshot only if runs, rows
 * and counts agree. Case text is redacted on both paths.
 */
#include "vesk/code_domain/snapshots/test_runs.h"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/orders.h"
#include "vesk/code_domain/snapshots/redact.h"

namespace vesk_code_domain::snapshots {

namespace {

constexpr std::string_view kCasesFile = "cases.jsonl";
constexpr std::string_view kLcovFile = "lcov.jsonl";
constexpr SnapshotLayout kTestRunsLayout{kCasesFile, kLcovFile, false, "data_hash"};
// Both limits count characters, not bytes: 4096 characters of UTF-8 can take up to 16384 bytes.
constexpr std::size_t kMessageChars = 300;
constexpr std::size_t kTraceChars = 4096;

using vesk_code_domain::vesk_config::quoted_form;

// The text is replaced only when something was masked. The count goes back to the caller, which
// sums it over a record's fields.
std::uint64_t redact_in_place(std::string& text) {
  Redaction r = redact_untrusted(text);
  if (r.count != 0) text = std::move(r.text);
  return r.count;
}

std::uint64_t redact_in_place(std::optional<std::string>& text) { return text ? redact_in_place(*text) : 0; }

// Compares b with the room left above a, so the addition cannot wrap: with a at max - 1 and b = 5
// the room is 1, and the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Passed and skipped cases have no rows; they exist only as counts in the meta.
bool is_stored_status(std::string_view s) { return s == "failed" || s == "error"; }

}  // namespace

// Counts the bytes that start a UTF-8 character and cuts just before character n + 1, so a
// multi-byte character is never split. With n = 2, "aéb" is cut at byte 3, after both bytes of the
// é. A text of n characters or fewer stays as it is.
void truncate_chars(std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars++ == n) {
      text.resize(i);
      return;
    }
  }
}

// Masks before truncating, because a cut could leave part of a sensitive string that redaction no
// longer recognises. The redacted flag is set but never cleared, so a stored row keeps it when a
// later pass finds nothing more to mask.
std::uint64_t TestCaseRecord::sanitize(TestCaseRecord& c) {
  std::uint64_t masked = redact_in_place(c.name);
  masked += redact_in_place(c.suite);
  masked += redact_in_place(c.classname);
  masked += redact_in_place(c.file);
  masked += redact_in_place(c.message);
  masked += redact_in_place(c.trace);
  if (c.message) truncate_chars(*c.message, kMessageChars);
  if (c.trace) truncate_chars(*c.trace, kTraceChars);
  if (masked != 0) c.redacted = true;
  return masked;
}

// Returns the first broken rule as text. The order matters: the run list must be non-empty before
// its last element is used as the newest run, and strictly rising seqs guarantee that each seq is
// looked up once.
std::expected<void, std::string> check_runs(const TestsMeta& meta, std::span<const TestCaseRecord> cases) {
  if (meta.runs.empty()) return std::unexpected(fmt::format("{}: no run", kMetaFile));
  if (meta.runs.size() > meta.window)
    return std::unexpected(fmt::format("{}: {} runs exceed the window of {}", kMetaFile, meta.runs.size(), meta.window));
  for (std::size_t i = 1; i < meta.runs.size(); ++i)
    if (meta.runs[i].seq <= meta.runs[i - 1].seq)
      return std::unexpected(fmt::format("{}: run seqs are not increasing", kMetaFile));

  struct Counts {
    std::uint64_t failed = 0, errors = 0;
  };
  std::map<std::uint32_t, Counts> per_seq;
  for (const TestCaseRecord& c : cases) {
    if (c.status == "failed") ++per_seq[c.seq].failed;
    else if (c.status == "error") ++per_seq[c.seq].errors;
    else
      return std::unexpected(
          fmt::format("{}: case {} has status {}", kCasesFile, quoted_form(c.name), quoted_form(c.status)));
  }
  for (const TestRun& run : meta.runs) {
    auto it = per_seq.find(run.seq);
    // A run without rows counts as zero failures and errors, which is valid when all its cases
    // passed or were skipped.
    const Counts counts = it == per_seq.end() ? Counts{} : it->second;
    // With 2 failed, 1 error, 4 skipped and 10 passed, cases_total must be 17. The sum saturates
    // just as it does in append_tests_run, so a capped total still compares equal.
    const std::uint64_t total =
        saturating_add(saturating_add(counts.failed + counts.errors, run.skipped), run.passed);
    if (counts.failed != run.failed || counts.errors != run.errors || total != run.cases_total)
      return std::unexpected(fmt::format(
          "run {} row counts failed={} errors={} cases_total={} != meta failed={} errors={} cases_total={}", run.seq,
          counts.failed, counts.errors, total, run.failed, run.errors, run.cases_total));
    // Erasing each matched run leaves only the rows whose seq no run claims, which the check after
    // the loop rejects.
    if (it != per_seq.end()) per_seq.erase(it);
  }
  if (!per_seq.empty())
    return std::unexpected(
        fmt::format("{}: rows of run {}, which {} does not list", kCasesFile, per_seq.begin()->first, kMetaFile));
  const TestRun& newest = meta.runs.back();
  // The meta repeats the newest run in its top-level fields, so a run rebuilt from them must equal
  // the last list entry.
  if (!TestRun::eq(TestRun::of_meta(newest.seq, meta), newest))
    return std::unexpected(
        fmt::format("{}: the top-level fields are not the newest run's (seq {})", kMetaFile, newest.seq));
  return {};
}

// The caller's meta supplies passed, skipped and the reports; the failure counts, total, version,
// window and run list are set here. The returned meta is the one that was written.
std::expected<TestsMeta, std::string> append_tests_run(const std::filesystem::path& repo, TestsMeta meta,
                                                       std::span<const TestCaseRecord> cases,
                                                       std::span<const LcovFileRecord> lcov, std::uint64_t window,
                                                       bool reset) {
  // 1-2. Refusals before anything is read or written.
  if (window == 0) return std::unexpected(std::string(kEmptyWindow));
  std::vector<TestCaseRecord> fresh(cases.begin(), cases.end());
  for (TestCaseRecord& c : fresh) {
    if (!is_stored_status(c.status))
      return std::unexpected(fmt::format("case {}: status {} is not stored (only {} and {} are)", quoted_form(c.name),
                                         quoted_form(c.status), quoted_form("failed"), quoted_form("error")));
    TestCaseRecord::sanitize(c);
  }

  // 3-4. The earlier runs that stay in the window, and the new run's seq.
  std::vector<TestRun> runs;
  std::vector<TestCaseRecord> rows;
  std::uint32_t seq = 0;
  if (!reset) {
    // When read_tests gives no snapshot, the new run starts at seq 0 with no earlier rows, the
    // same as after a reset.
    if (auto old = read_tests(repo); old && !old->meta.runs.empty()) {
      const std::uint32_t newest = old->meta.runs.back().seq;
      // One more would wrap to 0 and break the rising order that check_runs demands.
      if (newest == std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(
            fmt::format("the newest run is seq {}: ingest with a reset to start over at 0", newest));
      seq = newest + 1;
      runs = std::move(old->meta.runs);
      rows = std::move(old->cases);
      // Runs and rows are trimmed with the same window and seq, since check_runs refuses rows
      // whose run is not listed.
      keep_window(runs, window, seq);
      keep_window(rows, window, seq);
    }
  }

  // 5-6. The new rows and the meta's newest-run fields.
  meta.failed = 0;
  meta.errors = 0;
  for (TestCaseRecord& c : fresh) {
    c.seq = seq;
    ++(c.status == "failed" ? meta.failed : meta.errors);
  }
  meta.version = 2;
  meta.window = window;
  meta.cases_total = saturating_add(saturating_add(meta.failed + meta.errors, meta.skipped), meta.passed);
  // Sorting comes first because std::unique drops only neighbouring duplicates.
  std::sort(meta.reports.begin(), meta.reports.end());
  meta.reports.erase(std::unique(meta.reports.begin(), meta.reports.end()), meta.reports.end());

  // 7-9. Runs oldest first, rows and coverage in their file orders.
  runs.push_back(TestRun::of_meta(seq, meta));
  rows.insert(rows.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  sort_cases(rows);
  std::vector<LcovFileRecord> coverage(lcov.begin(), lcov.end());
  sort_lcov(coverage);

  // 10. Write in the shared order.
  auto dir = create_snapshot_dir(repo, kTestsDir);
  if (!dir) return std::unexpected(dir.error());
  // The old meta goes before the row files are replaced, so an interrupted write cannot leave it
  // describing newer rows.
  if (auto r = remove_if_present(*dir / kMetaFile); !r) return std::unexpected(r.error());
  const std::string case_bytes = jsonl(std::span<const TestCaseRecord>(rows));
  const std::string lcov_bytes = jsonl(std::span<const LcovFileRecord>(coverage));
  // read_tests compares this count with the coverage rows it loads.
  meta.lcov_files = coverage.size();
  meta.runs = std::move(runs);
  if (auto w = write_record_files(*dir, kCasesFile, case_bytes, kLcovFile, lcov_bytes, meta); !w)
    return std::unexpected(w.error());
  return meta;
}

// A missing directory gives nullopt silently; a directory that fails loading or a check is
// reported first.
std::optional<TestsSnapshot> read_tests(const std::filesystem::path& repo) {
  const auto dir = snapshot_dir(repo, kTestsDir);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  // An empty string from the callback accepts the version; other text is the reason for refusal.
  auto files = load_snapshot_files<TestsMeta, TestCaseRecord, LcovFileRecord>(repo, dir, kTestRunsLayout, [](std::uint32_t v) {
    return v == 1 || v == 2 ? std::string() : fmt::format("{}: version {} (reader wants {} or {})", kMetaFile, v, 2, 1);
  });
  if (files && files->meta.version == 1) {
    // A version 1 snapshot holds one run and no run list.
    files->meta.window = 1;
    files->meta.runs = {TestRun::of_meta(0, files->meta)};
  }
  // A failed check turns files into an error, which skips the next check and leads to the single
  // report below.
  if (files)
    if (auto c = check_runs(files->meta, files->first); !c) files = std::unexpected(c.error());
  if (files && files->second.size() != files->meta.lcov_files)
    files = std::unexpected(
        fmt::format("lcov rows {} != meta lcov_files={}", files->second.size(), files->meta.lcov_files));
  if (!files) {
    report_incomplete("tests", dir, files.error());
    return std::nullopt;
  }
  // Masks again on reading, since rows on disk need not have come through append_tests_run.
  for (TestCaseRecord& c : files->first) TestCaseRecord::sanitize(c);
  return TestsSnapshot{std::move(files->meta), std::move(files->first), std::move(files->second)};
}

}  // namespace vesk_code_domain::snapshots
