/*
 * Writes and reads the history snapshot: a file of commits, a file of blame rows and a meta record
 * that holds the row counts of both. Writing removes the old meta before touching the rows, and
 * reading compares the counts with the rows found. read_history returns nothing both for an absent
 * directory and for an unusable snapshot, but reports only the latter.
 */
#include "vesk/code_domain/snapshots/history.h"

#include <fmt/format.h>

#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/orders.h"

namespace vesk_code_domain::snapshots {

namespace {
constexpr std::string_view kCommitsFile = "commits.jsonl";
constexpr std::string_view kBlameFile = "blame.jsonl";
constexpr SnapshotLayout kHistoryLayout{kCommitsFile, kBlameFile, true, "data_hash"};
}  // namespace

std::expected<HistoryMeta, std::string> write_history(const std::filesystem::path& repo, HistoryMeta meta,
                                                      std::span<const HistoryCommit> commits,
                                                      std::span<const BlameFile> blame) {
  auto dir = create_snapshot_dir(repo, kHistoryDir);
  if (!dir) return std::unexpected(dir.error());
  // Without this step, an interrupted write could leave the old meta beside new rows.
  if (auto r = remove_if_present(*dir / kMetaFile); !r) return std::unexpected(r.error());
  std::vector<BlameFile> sorted(blame.begin(), blame.end());
  // Sorting makes the blame bytes independent of the order in which different paths arrive.
  // Commits keep the caller's order.
  sort_blame(sorted);
  const std::string commit_bytes = jsonl(commits);
  const std::string blame_bytes = jsonl(std::span<const BlameFile>(sorted));
  meta.commits = commits.size();
  meta.blame_files = sorted.size();
  if (auto w = write_record_files(*dir, kCommitsFile, commit_bytes, kBlameFile, blame_bytes, meta); !w)
    return std::unexpected(w.error());
  return meta;
}

std::optional<HistorySnapshot> read_history(const std::filesystem::path& repo) {
  const auto dir = snapshot_dir(repo, kHistoryDir);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  // An empty string from the callback accepts the version; other text is the reason for refusing
  // it.
  auto files = load_snapshot_files<HistoryMeta, HistoryCommit, BlameFile>(repo, dir, kHistoryLayout, [](std::uint32_t v) {
    return v == 1 ? std::string() : fmt::format("{}: version {} (reader wants {})", kMetaFile, v, 1);
  });
  // Tested only after a successful load, so an earlier failure keeps its own reason.
  if (files && (files->first.size() != files->meta.commits || files->second.size() != files->meta.blame_files))
    files = std::unexpected(fmt::format("row counts commits={} blame_files={} != meta commits={} blame_files={}",
                                        files->first.size(), files->second.size(), files->meta.commits,
                                        files->meta.blame_files));
  if (!files) {
    report_incomplete("history", dir, files.error());
    return std::nullopt;
  }
  return HistorySnapshot{std::move(files->meta), std::move(files->first), std::move(files->second)};
}

}  // namespace vesk_code_domain::snapshots
