/*
 * Loads a repository's SCIP snapshot and hands it out only when its rows pass the structural
 * checks here. read_scip finds the directory, has the shared loader parse the files, compares row
 * counts with the metadata and then runs check_scip. The first failure after the directory is
 * found is reported and ends in nullopt. Symbol ids equal row positions, so documents and
 * implements lists refer to symbols by plain index.
 */
#include "vesk/code_domain/snapshots/scip.h"

#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/snapshots/files.h"

namespace vesk_code_domain::snapshots {

namespace {

constexpr std::string_view kDocumentsFile = "documents.jsonl";
constexpr std::string_view kSymbolsFile = "symbols.jsonl";
constexpr SnapshotLayout kScipLayout{kDocumentsFile, kSymbolsFile, false, "data_hash mismatch:"};

using vesk_code_domain::vesk_config::quoted_form;

// Repo-relative: not empty, no leading slash or backslash, no ".." segment
// between slashes or backslashes.
bool is_repo_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  std::size_t start = 0;
  // The bound is <= so that an empty last segment, as in "a/", is still a valid substr start; once
  // end reaches the size, start becomes size + 1 and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Whole segments are compared: "a/../b" fails on its second segment, while "a/..b" passes.
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string id_list(const std::vector<std::uint32_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

}  // namespace

// Stops at the first broken rule and returns its message, prefixed with the file name and
// one-based row, so symbol id 4 is reported at symbols.jsonl:5.
std::expected<void, std::string> check_scip(std::span<const ScipDocumentRecord> documents,
                                            std::span<const ScipSymbolRecord> symbols) {
  const std::size_t n = symbols.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ScipSymbolRecord& s = symbols[i];
    const std::string at = fmt::format("{}:{}", kSymbolsFile, i + 1);
    if (s.id != i) return std::unexpected(fmt::format("{}: id {} (ids run 0..{} in row order)", at, s.id, n));
    // Strict order also rejects duplicate symbols, since an equal neighbour is not less.
    if (i > 0 && !(symbols[i - 1].symbol < s.symbol))
      return std::unexpected(fmt::format("{}: symbol {} does not sort after {}", at, quoted_form(s.symbol),
                                         quoted_form(symbols[i - 1].symbol)));
    for (std::uint32_t id : s.implements)
      if (id >= n) return std::unexpected(fmt::format("{}: implements id {} out of range (symbols={})", at, id, n));
    // Empty and one-element lists pass; [2, 5, 5] fails at k = 2.
    for (std::size_t k = 1; k < s.implements.size(); ++k)
      if (s.implements[k] <= s.implements[k - 1])
        return std::unexpected(fmt::format("{}: implements {} is not strictly ascending", at, id_list(s.implements)));
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const ScipDocumentRecord& d = documents[i];
    const std::string at = fmt::format("{}:{}", kDocumentsFile, i + 1);
    if (!is_repo_relative(d.path))
      return std::unexpected(fmt::format("{}: path {} is not repo-relative", at, quoted_form(d.path)));
    if (i > 0 && !(documents[i - 1].path < d.path))
      return std::unexpected(fmt::format("{}: path {} does not sort after {}", at, quoted_form(d.path),
                                         quoted_form(documents[i - 1].path)));
    // With no symbols n is 0, so a single def or ref is enough to fail the document.
    for (const ScipDefRow& def : d.defs)
      if (def.s >= n)
        return std::unexpected(fmt::format("{}: def at line {} names symbol {} out of range (symbols={})", at,
                                           def.line, def.s, n));
    for (const ScipRefRow& ref : d.refs)
      if (ref.s >= n)
        return std::unexpected(fmt::format("{}: ref at line {} names symbol {} out of range (symbols={})", at,
                                           ref.line, ref.s, n));
    // The tuple holds references into the row, compared field by field from the left. Unlike paths
    // and symbols, equal neighbours are accepted here, because only a smaller later key fails.
    auto def_key = [](const ScipDefRow& r) { return std::tie(r.line, r.s, r.name); };
    for (std::size_t k = 1; k < d.defs.size(); ++k)
      if (def_key(d.defs[k]) < def_key(d.defs[k - 1]))
        return std::unexpected(fmt::format("{}: defs of {} are not sorted by (line, s, name)", at, quoted_form(d.path)));
    auto ref_key = [](const ScipRefRow& r) { return std::tie(r.line, r.s, r.call, r.write, r.import); };
    for (std::size_t k = 1; k < d.refs.size(); ++k)
      if (ref_key(d.refs[k]) < ref_key(d.refs[k - 1]))
        return std::unexpected(
            fmt::format("{}: refs of {} are not sorted by (line, s, call, write, import)", at, quoted_form(d.path)));
  }
  return {};
}

std::optional<ScipSnapshot> read_scip(const std::filesystem::path& repo) {
  const auto dir = snapshot_dir(repo, kScipDir);
  std::error_code ec;
  // A missing directory means there is no snapshot, so it returns without a report; the error_code
  // overload keeps a filesystem error from throwing.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  auto files = load_snapshot_files<ScipMeta, ScipDocumentRecord, ScipSymbolRecord>(
      repo, dir, kScipLayout, [](std::uint32_t v) {
        // An empty string accepts the version; other text is the reason for refusal.
        return v == 1 ? std::string() : fmt::format("{}: version {} (reader wants {})", kMetaFile, v, 1);
      });
  // The message is formatted before the assignment replaces the loaded value it reads from.
  if (files && (files->first.size() != files->meta.documents || files->second.size() != files->meta.symbols))
    files = std::unexpected(fmt::format("row counts documents={} symbols={} != meta documents={} symbols={}",
                                        files->first.size(), files->second.size(), files->meta.documents,
                                        files->meta.symbols));
  // Tested again because the count check may have just turned files into an error.
  if (files)
    if (auto c = check_scip(files->first, files->second); !c) files = std::unexpected(c.error());
  if (!files) {
    report_incomplete("scip", dir, files.error());
    return std::nullopt;
  }
  return ScipSnapshot{std::move(files->meta), std::move(files->first), std::move(files->second)};
}

}  // namespace vesk_code_domain::snapshots
