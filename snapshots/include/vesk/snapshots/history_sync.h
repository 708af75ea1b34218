#pragma once
// The history sync: the newest non-merge commits of a repository with their
// changed files and line counts, and on request the blame of the most-changed
// files, captured through `git` into `<repo>/.vesk/history-snapshot`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_snapshots {

using vesk_code_domain::snapshots::BlameFile;
using vesk_code_domain::snapshots::BlameRun;
using vesk_code_domain::snapshots::HistoryCommit;

struct HistorySyncOptions {
  std::optional<std::string> since;  // handed to `git log --since=` verbatim
  std::string surface;               // the caller, printed after "surface="
  std::uint64_t max_commits = 2000;
  std::uint64_t blame_max_files = 300;
  bool blame = false;
};

struct HistorySummary {
  std::string head;  // the full sha of HEAD
  std::uint64_t commits = 0;
  std::uint64_t files = 0;    // distinct files, renames followed back
  std::uint64_t renames = 0;  // file entries with an old path
  std::uint64_t binary = 0;   // file entries without line counts
  std::uint64_t blame_files = 0;
  std::uint64_t runs = 0;
};

// Captures the history (and blame) and replaces the snapshot; prints one
// "[history] sync" line. Fails with nothing written before the snapshot;
// after it only when `.vesk/.gitignore` cannot be created.
std::expected<HistorySummary, std::string> history_sync(const std::filesystem::path& repo,
                                                        const HistorySyncOptions& options);

// The summary as compact JSON, keys in declaration order.
std::string summary_json(const HistorySummary& summary);

// The commits of `git log -z --numstat --format=%x1e%H%x1f%ct` output, in
// git's order (renames as an empty path followed by the old and new paths).
std::expected<std::vector<HistoryCommit>, std::string> parse_log(std::string_view out);

// The runs of one `git blame --porcelain` output: consecutive final lines
// whose commits share a committer time.
std::expected<std::vector<BlameRun>, std::string> parse_blame(std::string_view out);

// Blames the `max_files` most-changed regular, non-binary files of HEAD (by
// change count over `commits`, then path); a file whose blame fails is
// skipped with a "[history] blame skipped" line. Sorted by path.
std::expected<std::vector<BlameFile>, std::string> blame_top_files(const std::filesystem::path& repo,
                                                                   const std::string& head,
                                                                   std::span<const HistoryCommit> commits,
                                                                   std::uint64_t max_files);

}  // namespace vesk_snapshots
