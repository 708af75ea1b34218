#pragma once
// The records of the three snapshot directories under `.vesk` (history, test
// runs, code index), their strict JSON readers and their JSON form.
//
// Reading is strict: a record is one JSON object (keys in any order) or one
// JSON array of its values in declaration order. A key outside the record's
// list, a key given twice, a missing required key, a null for a field that is
// not optional, or a value of the wrong type or range fails the whole record
// with one message ending " at line L column C" (the place where reading
// stopped inside the text given). A default serves both a missing key and a
// missing trailing element of the array form; a plain optional field only the
// former.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json_dom.h"

namespace vesk_code_domain::snapshots {

// ---- history-snapshot ------------------------------------------------------

struct HistoryMeta {
  std::uint32_t version = 1;
  std::string generator;
  std::string head;
  std::uint64_t commits = 0;
  std::uint64_t max_commits = 0;
  std::optional<std::string> since;
  std::string relative_to;
  std::uint64_t blame_files = 0;
  std::string data_hash;

  // Version 1, generator "vesk history sync", the given values; the counts
  // and the hash are filled in by write_history.
  static HistoryMeta create(std::string head, std::uint64_t max_commits, std::optional<std::string> since,
                            std::string relative_to);
  bool operator==(const HistoryMeta&) const = default;
};

struct HistoryFile {
  std::string p;                   // path after the commit
  std::optional<std::uint32_t> a;  // lines added; none for a binary file
  std::optional<std::uint32_t> d;  // lines deleted; none for a binary file
  std::optional<std::string> from; // the path before a rename
  bool operator==(const HistoryFile&) const = default;
};

struct HistoryCommit {
  std::string c;   // commit id
  std::int64_t t = 0;  // committer time, seconds since the epoch
  std::vector<HistoryFile> files;
  bool operator==(const HistoryCommit&) const = default;
};

// One run of consecutive lines sharing a committer time: first line, last
// line (1-based, inclusive), time.
using BlameRun = std::array<std::int64_t, 3>;

struct BlameFile {
  std::string p;
  std::vector<BlameRun> runs;
  bool operator==(const BlameFile&) const = default;
};

// ---- test-snapshot ---------------------------------------------------------

struct TestsMeta;

struct TestRun {
  std::uint32_t seq = 0;
  std::optional<std::string> run;
  std::vector<std::string> reports;
  std::uint64_t cases_total = 0;
  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t passed = 0;

  // The run numbered `seq` made from the meta's newest-run fields.
  static TestRun of_meta(std::uint32_t seq, const TestsMeta& meta);
  // All eight fields equal (reports in the same order).
  static bool eq(const TestRun& a, const TestRun& b) { return a == b; }
  bool operator==(const TestRun&) const = default;
};

struct TestsMeta {
  std::uint32_t version = 2;
  std::uint64_t window = 0;
  std::optional<std::string> run;
  std::vector<std::string> reports;
  std::uint64_t cases_total = 0;
  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t passed = 0;
  std::uint64_t lcov_files = 0;
  std::vector<TestRun> runs;
  std::string data_hash;
  bool operator==(const TestsMeta&) const = default;
};

struct TestCaseRecord {
  std::uint32_t seq = 0;
  std::string source;  // "junit" or "log"
  std::string report;  // the report's label
  std::optional<std::string> suite;
  std::optional<std::string> classname;
  std::string name;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::string status;  // "failed" or "error"
  std::optional<std::string> message;
  std::optional<std::string> trace;
  bool redacted = false;

  // Masks secrets in name, suite, classname, file, message and trace (a field
  // changes only when something in it was masked), then cuts message to 300
  // and trace to 4096 characters; sets redacted when anything was masked.
  // Returns the number of masked spans.
  static std::uint64_t sanitize(TestCaseRecord& c);
  bool operator==(const TestCaseRecord&) const = default;
};

using LcovLine = std::array<std::uint32_t, 2>;  // line number, hits

struct LcovFileRecord {
  std::string sf;                 // the path as the tracefile names it
  std::optional<std::string> rel; // repository-relative, when it could be made so
  std::vector<LcovLine> lines;
  bool operator==(const LcovFileRecord&) const = default;
};

// ---- scip-snapshot (written by an outside tool, only read) ----------------

struct ScipMeta {
  std::uint32_t version = 0;
  std::string generator;
  std::string tool;
  std::string tool_version;
  std::string project_root;
  std::uint64_t documents = 0;
  std::uint64_t symbols = 0;
  std::uint64_t skipped_documents = 0;
  std::string data_hash;
  bool operator==(const ScipMeta&) const = default;
};

struct ScipDefRow {
  std::uint32_t s = 0;
  std::uint32_t line = 0;
  std::string name;
  bool operator==(const ScipDefRow&) const = default;
};

struct ScipRefRow {
  std::uint32_t s = 0;
  std::uint32_t line = 0;
  bool call = false;
  bool write = false;
  bool import = false;
  bool operator==(const ScipRefRow&) const = default;
};

struct ScipDocumentRecord {
  std::string path;
  std::string language;
  std::string source_hash;
  std::vector<ScipDefRow> defs;
  std::vector<ScipRefRow> refs;
  bool operator==(const ScipDocumentRecord&) const = default;
};

struct ScipSymbolRecord {
  std::uint32_t id = 0;
  std::string symbol;
  std::vector<std::uint32_t> implements;
  bool operator==(const ScipSymbolRecord&) const = default;
};

// ---- reading and writing ---------------------------------------------------

// Reads one record from the whole of `text` (a meta file, or one JSONL line
// without its line feed). Nesting past 128 levels is a reading error.
template <class Record>
std::expected<Record, std::string> read_record(std::string_view text);

// The record as a JSON value with its keys in declaration order. Row records
// leave out absent optional keys (and `redacted` when false); meta records
// and test runs write every key, absent ones as null. HistoryFile writes a and
// d always (null when absent) and from only when present.
template <class Record>
vesk_core::json_dom::Value to_json(const Record& record);

}  // namespace vesk_code_domain::snapshots
