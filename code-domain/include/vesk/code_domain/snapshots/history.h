#pragma once
// The history snapshot, `<repo>/.vesk/history-snapshot`: "commits.jsonl" (the
// newest commits with their changed paths and line counts, in the order the
// capture gave them), "blame.jsonl" (runs of lines sharing a committer time,
// per blamed file, by path) and "meta.json".
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_code_domain::snapshots {

inline constexpr std::string_view kHistoryDir = "history-snapshot";

struct HistorySnapshot {
  HistoryMeta meta;
  std::vector<HistoryCommit> commits;  // file order
  std::vector<BlameFile> blame;        // file order
};

// Replaces the snapshot: the blame rows sorted by path (stably), the commit
// rows as given; the meta's counts and hash are filled in and the meta as
// written is returned. Fails with the first failing step's message; files
// written before it stay, and without "meta.json" the snapshot reads as
// incomplete until a later write completes.
std::expected<HistoryMeta, std::string> write_history(const std::filesystem::path& repo, HistoryMeta meta,
                                                      std::span<const HistoryCommit> commits,
                                                      std::span<const BlameFile> blame);

// The snapshot, or none: nothing is printed when the directory is missing; a
// snapshot that fails a check prints one "[history] snapshot incomplete" line.
// A missing "blame.jsonl" reads as no blame rows.
std::optional<HistorySnapshot> read_history(const std::filesystem::path& repo);

}  // namespace vesk_code_domain::snapshots
