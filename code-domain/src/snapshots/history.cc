#include "vesk/code_domain/snapshots/history.h"

#include <fmt/format.h>

#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/orders.h"

namespace vesk_code_domain::snapshots {

namespace {
constexpr std::string_view kCommitsFile = "commits.jsonl";
constexpr std::string_view kBlameFile = "blame.jsonl";
}  // namespace

std::expected<HistoryMeta, std::string> write_history(const std::filesystem::path& repo, HistoryMeta meta,
                                                      std::span<const HistoryCommit> commits,
                                                      std::span<const BlameFile> blame) {
  auto dir = create_snapshot_dir(repo, kHistoryDir);
  if (!dir) return std::unexpected(dir.error());
  if (auto r = remove_if_present(*dir / kMetaFile); !r) return std::unexpected(r.error());
  std::vector<BlameFile> sorted(blame.begin(), blame.end());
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
  auto reject = [&](std::string_view reason) -> std::optional<HistorySnapshot> {
    report_incomplete("history", dir, reason);
    return std::nullopt;
  };

  auto meta_text = read_required(repo, dir, kMetaFile);
  if (!meta_text) return reject(meta_text.error().message);
  auto meta = read_record<HistoryMeta>(*meta_text);
  if (!meta) return reject(fmt::format("{}: {}", kMetaFile, meta.error()));
  if (meta->version != 1) return reject(fmt::format("{}: version {} (reader wants {})", kMetaFile, meta->version, 1));

  auto commit_bytes = read_required(repo, dir, kCommitsFile);
  if (!commit_bytes) return reject(commit_bytes.error().message);
  auto blame_bytes = read_required(repo, dir, kBlameFile);
  if (!blame_bytes) {
    if (!blame_bytes.error().absent) return reject(blame_bytes.error().message);
    blame_bytes = std::string();
  }

  if (auto h = data_hash(*commit_bytes, *blame_bytes); h != meta->data_hash)
    return reject(fmt::format("data_hash {} != meta {}", h, meta->data_hash));

  auto commits = parse_jsonl<HistoryCommit>(*commit_bytes, kCommitsFile);
  if (!commits) return reject(commits.error());
  auto blame = parse_jsonl<BlameFile>(*blame_bytes, kBlameFile);
  if (!blame) return reject(blame.error());

  if (commits->size() != meta->commits || blame->size() != meta->blame_files)
    return reject(fmt::format("row counts commits={} blame_files={} != meta commits={} blame_files={}",
                              commits->size(), blame->size(), meta->commits, meta->blame_files));
  return HistorySnapshot{std::move(*meta), std::move(*commits), std::move(*blame)};
}

}  // namespace vesk_code_domain::snapshots
