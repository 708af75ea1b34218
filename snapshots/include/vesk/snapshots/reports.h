#pragma once
// The three report readers of the tests ingest. Each turns one report into
// failed and errored test cases (`TestCaseRecord`, sanitised as the test
// snapshot stores them) or coverage rows; passed and skipped cases are only
// counted, and only by the JUnit reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_snapshots {

using vesk_code_domain::snapshots::LcovFileRecord;
using vesk_code_domain::snapshots::TestCaseRecord;

// Reports over this size are refused unread.
inline constexpr std::uint64_t kReportCapBytes = 52428800;
inline constexpr std::uint64_t kReportCapMiB = 50;

// "{} bytes is over the 50 MiB report cap".
std::string report_cap_message(std::uint64_t bytes);

struct JunitResult {
  std::vector<TestCaseRecord> cases;  // failed and errored cases, in the order they close
  std::uint64_t cases_total = 0;
  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t passed = 0;
};

// One JUnit XML report, read in one pass of the XML pull reader over its
// bytes decoded as UTF-8 (a leading byte-order mark dropped). The reader
// substitutes no entity beyond character references and the five predefined
// ones, loads no DTD and touches no file or network. Fails with one message
// (the cap, the root element, malformed XML with its byte offset, or elements
// left open) and then nothing of the report is kept.
std::expected<JunitResult, std::string> parse_junit(std::string_view bytes, std::string_view label);

// The test failures that pytest, go test, cargo test and jest print in a CI
// log (already decoded text). Never fails; unrecognised lines are passed over.
std::vector<TestCaseRecord> parse_ci_log(std::string_view text, std::string_view label);

// One lcov tracefile (decoded text): one row per file named, in byte order of
// the name, with `rel` made against the repository path. Never fails.
std::vector<LcovFileRecord> parse_lcov(std::string_view text, const std::filesystem::path& repo);

// The repository-relative form of a tracefile's file name, or none.
// `roots` are "/"-separated prefixes ending in "/".
std::optional<std::string> rel_path(std::string_view name, std::span<const std::string> roots);

// One row per distinct sf over the rows of all tracefiles of a run (hits
// summed, saturating; the first present rel wins), in byte order of sf.
std::vector<LcovFileRecord> merge(std::span<const LcovFileRecord> rows);

}  // namespace vesk_snapshots
