// Changed files and declared renames, from git's NUL-separated listings.
#include "vesk/engine/history/changes.h"

#include <set>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/path_below.h"

namespace vesk_engine::history {
namespace {

using vesk_code_domain::path_text::lossy_utf8;

// Finds the files that differ from a revision and the renames git detects, by running git and
// parsing its NUL-separated output. changed_files merges tracked differences with untracked files
// in changed_paths, while both rename queries go through renames_of to parse_name_status. A
// failing git is an error for changed files but only an empty list for renames.
bool under_vesk(std::string_view path) { return vesk_core::path_at_or_below(path, ".vesk"); }

std::vector<RenamePair> renames_of(std::string_view repo, std::string_view from, std::string_view to) {
  std::vector<std::string> args = {"diff", "--relative", "-M", "--name-status", "-z", "--no-color", "--end-of-options",
                                   std::string(from)};
  // Without a second revision, git compares the first with the working tree.
  if (!to.empty()) args.emplace_back(to);
  args.emplace_back("--");
  auto out = git_output(repo, args);
  if (!out || !*out) return {};
  return parse_name_status(**out);
}

}  // namespace

std::vector<std::string> changed_paths(std::string_view diff_output, std::string_view untracked_output) {
  // The set sorts the paths by bytes and drops one that appears in both listings.
  std::set<std::string> paths;
  for (std::string_view listing : {diff_output, untracked_output})
    for (std::string& p : nul_fields_lossy(listing))
      if (!under_vesk(p)) paths.insert(std::move(p));
  return {paths.begin(), paths.end()};
}

std::expected<std::vector<std::string>, std::string> changed_files(std::string_view repo, const Rev& rev) {
  // With rename detection off, a renamed file is a deletion plus an addition, so both its old and
  // new path are listed.
  auto diff = git_output(repo, {"diff", "--relative", "--no-renames", "--name-only", "-z", "--no-color",
                                "--end-of-options", rev.sha, "--"});
  if (!diff) return std::unexpected(std::move(diff.error()));
  if (!*diff) return std::unexpected(fmt::format("git diff {} failed in {}", rev.rev, repo));
  // git diff does not report untracked files, so they need a listing of their own; ignored files
  // stay out.
  auto untracked = git_output(repo, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!untracked) return std::unexpected(std::move(untracked.error()));
  if (!*untracked) return std::unexpected(fmt::format("git ls-files failed in {}", repo));
  return changed_paths(**diff, **untracked);
}

std::vector<RenamePair> declared_renames(std::string_view repo, const Rev& rev) {
  // Text that is empty or could be taken for an option never reaches git.
  if (rev.sha.empty() || rev.sha.front() == '-') return {};
  return renames_of(repo, rev.sha, {});
}

std::vector<RenamePair> renames_between(std::string_view repo, std::string_view from, std::string_view to) {
  if ((!from.empty() && from.front() == '-') || (!to.empty() && to.front() == '-')) return {};
  return renames_of(repo, from, to);
}

// "R100\0a\0b\0M\0c\0" gives the single pair (a, b): R and C records carry two paths, the others
// one. A record cut short at the end is dropped.
std::vector<RenamePair> parse_name_status(std::string_view bytes) {
  std::vector<RenamePair> out;
  // Fields one at a time: git's NUL-separated records, empty fields kept so
  // that only an empty status is skipped.
  auto next = [&bytes]() -> std::optional<std::string_view> {
    if (bytes.empty()) return std::nullopt;
    const std::size_t nul = bytes.find('\0');
    const std::string_view field = bytes.substr(0, nul);
    bytes.remove_prefix(nul == std::string_view::npos ? bytes.size() : nul + 1);
    return field;
  };
  for (;;) {
    auto status = next();
    if (!status) break;
    if (status->empty()) continue;
    auto first = next();
    if (!first) break;
    const bool rename = status->front() == 'R';
    if (!rename && status->front() != 'C') continue;
    auto second = next();
    // A copy yields no pair, but its second path has been consumed; left in place, it would be
    // read as the next status.
    if (rename && second) out.emplace_back(lossy_utf8(*first), lossy_utf8(*second));
    if (!second) break;
  }
  return out;
}

}  // namespace vesk_engine::history
