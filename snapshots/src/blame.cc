// Blame of the most-changed files at HEAD, reduced to runs of consecutive
// lines that share a committer time.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "numbers.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/interrupt.h"
#include "vesk/snapshots/git_runner.h"
#include "vesk/snapshots/history_sync.h"

namespace vesk_snapshots {

namespace {

using vesk_code_domain::path_text::lossy_utf8;
using vesk_code_domain::vesk_config::quoted_form;

// Regular files of the tree at `head`: "100644" or "100755" blobs of
// `ls-tree -r -z` (links, submodules and anything else left out).
std::expected<std::set<std::string>, std::string> regular_files(const std::filesystem::path& repo,
                                                                const std::string& head) {
  // With `-z`, git ends each entry with a NUL and leaves paths unquoted, so unusual names arrive
  // as raw bytes. `--end-of-options` keeps `head` from being read as a flag.
  const std::string args[] = {"ls-tree", "-r", "-z", "--end-of-options", head};
  auto out = run_git(repo, args);
  if (!out) return std::unexpected(out.error());
  std::set<std::string> files;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view entry = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    // The first tab ends the "mode type sha" part. Later tabs belong to the path, which `-z`
    // leaves as it is.
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    const std::string_view meta = entry.substr(0, tab);
    // A mode is six characters, so the space must be at index 6. This also makes the fixed offsets
    // below valid: "100644 blob 3b18..." gives mode "100644" and `after` "blob 3b18...".
    if (meta.find(' ') != 6) continue;
    const std::string_view mode = meta.substr(0, 6);
    if (mode != "100644" && mode != "100755") continue;
    const std::string_view after = meta.substr(7);
    if (after.substr(0, after.find(' ')) != "blob") continue;
    // The caller looks up the paths of its commit records in this set, so both sides must use the
    // same text form.
    files.insert(lossy_utf8(entry.substr(tab + 1)));
  }
  return files;
}

}  // namespace

// Works in two passes, because porcelain output gives a commit's details only the first time that
// commit appears. The first pass collects line numbers with their shas and the times by sha; the
// second joins them into runs. The shas are views into `out`, while the returned runs hold only
// numbers.
std::expected<std::vector<BlameRun>, std::string> parse_blame(std::string_view out) {
  std::vector<std::pair<std::int64_t, std::string_view>> lines;  // final line, commit
  std::map<std::string_view, std::int64_t> times;
  std::optional<std::string_view> current;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    // Porcelain puts a tab before the file's own text. Skipping those lines first keeps source
    // text that looks like a header from being parsed as one.
    if (line.empty() || line.front() == '\t') continue;
    if (line.size() >= 15 && line.starts_with("committer-time ")) {
      const std::string rest = lossy_utf8(line.substr(15));
      auto t = parse_i64(vesk_code_domain::unicode_ws::trim(rest));
      if (!t) return std::unexpected(fmt::format("blame: bad committer-time {}", quoted_form(rest)));
      // `committer-time` does not name its commit; it belongs to the last line header read.
      if (current) times.emplace(*current, *t);  // the first time given for a commit stays
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view sha = line.substr(0, space);
    // Other detail lines, such as `author` or `summary`, do not start with a sha and carry nothing
    // needed here.
    if (!is_commit_sha(sha)) continue;
    auto malformed = [&] {
      return std::unexpected(fmt::format("blame: malformed line header {}", quoted_form(lossy_utf8(line))));
    };
    if (space == std::string_view::npos) return malformed();
    const std::size_t second = line.find(' ', space + 1);
    if (second == std::string_view::npos) return malformed();
    const std::string_view final_line = line.substr(second + 1, line.find(' ', second + 1) - second - 1);
    auto n = parse_i64(final_line);
    if (!n) return malformed();
    lines.emplace_back(*n, sha);
    current = sha;
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BlameRun> runs;
  for (const auto& [line, sha] : lines) {
    auto t = times.find(sha);
    if (t == times.end()) return std::unexpected(fmt::format("blame: no committer-time for commit {}", sha));
    if (!runs.empty() && runs.back()[1] + 1 == line && runs.back()[2] == t->second) runs.back()[1] = line;
    else runs.push_back({line, line, t->second});
  }
  return runs;
}

std::expected<std::vector<BlameFile>, std::string> blame_top_files(const std::filesystem::path& repo,
                                                                   const std::string& head,
                                                                   std::span<const HistoryCommit> commits,
                                                                   std::uint64_t max_files) {
  // 1. Change counts, and whether a path's newest change was binary.
  std::map<std::string, std::uint64_t> changes;
  // Filled with `emplace`, so the first commit seen for a path decides. This relies on `commits`
  // being ordered newest first.
  std::map<std::string, bool> binary;
  for (const HistoryCommit& c : commits)
    for (const auto& f : c.files) {
      ++changes[f.p];
      binary.emplace(f.p, !f.a || !f.d);
    }
  // 2-3. The most-changed regular, non-binary files at HEAD.
  auto at_head = regular_files(repo, head);
  if (!at_head) return std::unexpected(at_head.error());
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  for (const auto& [path, count] : changes)
    if (at_head->contains(path) && !binary[path]) candidates.emplace_back(path, count);
  // `changes` iterates in path order and the sort is stable, so equal counts stay ordered by path.
  // With a.cc 3, b.cc 5, c.cc 3 and `max_files` 2, b.cc and a.cc remain.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (candidates.size() > max_files) candidates.resize(max_files);

  // 4. One blame per file; a failing one is skipped.
  std::vector<BlameFile> rows;
  for (const auto& [path, count] : candidates) {
    // A stop request ends the capture rather than skipping every file left.
    if (vesk_core::interrupt::requested()) return std::unexpected(std::string("interrupted"));
    // Blames at `head` rather than the working tree, matching the tree the candidates were checked
    // against. `-w` ignores whitespace changes, and `--` keeps a path from being taken for an
    // option or revision.
    const std::string args[] = {"blame", "--porcelain", "-w", head, "--", path};
    auto out = run_git(repo, args);
    // Joins a git failure and a parse failure into one result, so both take the same skip below.
    auto runs = out ? parse_blame(*out) : std::unexpected(out.error());
    if (!runs) {
      vesk_core::diag::diag_line(fmt::format("[history] blame skipped path={} reason={}", path, runs.error()));
      continue;
    }
    rows.push_back({path, std::move(*runs)});
  }
  // The candidates were ordered by change count; the result is promised in path order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.p < b.p; });
  return rows;
}

}  // namespace vesk_snapshots
