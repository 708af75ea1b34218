#pragma once
// The tests ingest: one CI run's JUnit reports, CI logs and lcov tracefiles
// become the newest run of `<repo>/.vesk/test-snapshot`. Also the two helpers
// the history sync shares: the repository's label and `.vesk/.gitignore`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk_snapshots {

struct TestsIngestOptions {
  std::vector<std::filesystem::path> junit, logs, lcov;
  std::optional<std::string> run;  // the CI run's label, stored as given
  std::string surface;             // the caller, printed after "surface="
  std::uint64_t window = 10;       // the most runs kept, this one included
  bool reset = false;              // drop every earlier run first
};

struct ReportError {
  std::string report;  // the report's label
  std::string reason;
};

struct TestsSummary {
  std::vector<std::string> reports;  // labels of the reports used, as stored
  std::uint64_t junit_files = 0, log_files = 0, lcov_files = 0;
  std::uint64_t cases = 0, failed = 0, errors = 0, skipped = 0, passed = 0;
  std::uint64_t stored = 0;    // case rows handed to the snapshot
  std::uint64_t redacted = 0;  // of them, rows in which something was masked
  std::uint64_t covered_files = 0;
  std::uint64_t runs = 0;  // runs the snapshot holds now
  std::uint32_t seq = 0;   // this run's number
  std::vector<ReportError> report_errors;
};

// Reads the reports (each refused above 50 MiB; one that cannot be used is
// skipped with a "[tests] skip" line and listed in report_errors) and appends
// them as one run, in which a test several reports name is one row. Fails with nothing written when the path is no directory,
// no report is given or none could be used, or the append refuses; fails
// after the snapshot was written when `.vesk/.gitignore` cannot be created.
std::expected<TestsSummary, std::string> tests_ingest(const std::filesystem::path& repo,
                                                      const TestsIngestOptions& options);

// The summary as compact JSON, keys in declaration order.
std::string summary_json(const TestsSummary& summary);

// A report's label: its path relative to the repository ("/"-joined) when it
// lies inside it, else the path as given.
std::string report_label(const std::filesystem::path& repo, const std::filesystem::path& report);

// The repository's project name, else its path as displayed.
std::string repo_label(const std::filesystem::path& repo);

// Creates `<repo>/.vesk/.gitignore` when it does not exist (never rewritten).
std::expected<void, std::string> ensure_vesk_gitignore(const std::filesystem::path& repo);

}  // namespace vesk_snapshots
