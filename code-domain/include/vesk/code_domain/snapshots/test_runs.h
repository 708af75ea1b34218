#pragma once
// The test snapshot, `<repo>/.vesk/test-snapshot`: a window of the latest
// ingested test runs. "cases.jsonl" holds one row per failed or errored case
// of every kept run, "lcov.jsonl" the line coverage of the newest run, and
// "meta.json" the newest run's counts (top level) and every kept run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_code_domain::snapshots {

inline constexpr std::string_view kTestsDir = "test-snapshot";
// The refusal of a window of 0 runs.
inline constexpr std::string_view kEmptyWindow = "the test-run window must keep at least 1 run";

struct TestsSnapshot {
  TestsMeta meta;
  std::vector<TestCaseRecord> cases;  // file order, sanitised again
  std::vector<LcovFileRecord> lcov;   // file order
};

// Cuts `text` to its first `n` characters (scalar values); shorter text stays.
void truncate_chars(std::string& text, std::size_t n);

// Ok, or the first inconsistency between the runs of the meta and the case
// rows (run counts, window, seq order, statuses, rows of unlisted runs, the
// top-level fields against the newest run).
std::expected<void, std::string> check_runs(const TestsMeta& meta, std::span<const TestCaseRecord> cases);

// Adds one run: the new run's meta (its run, reports, skipped and passed set
// by the caller), its failed and errored case rows and its coverage rows.
// Unless `reset`, the stored snapshot is read and the runs (and rows) that
// fall out of `window` are dropped; the new run gets the next seq. Fails
// before writing anything on window 0, a status other than "failed" or
// "error", or a newest stored seq of 4294967295; then with the writer's
// messages. Returns the meta as written.
std::expected<TestsMeta, std::string> append_tests_run(const std::filesystem::path& repo, TestsMeta meta,
                                                       std::span<const TestCaseRecord> cases,
                                                       std::span<const LcovFileRecord> lcov, std::uint64_t window,
                                                       bool reset);

// The snapshot, or none (a rejected one prints one "[tests] snapshot
// incomplete" line). A version 1 snapshot reads as one run, seq 0, window 1.
std::optional<TestsSnapshot> read_tests(const std::filesystem::path& repo);

}  // namespace vesk_code_domain::snapshots
