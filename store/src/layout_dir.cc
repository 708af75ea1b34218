/*
 * Decides which names belong in a graph directory and removes entries that are no longer wanted.
 * foreign_dir_refusal uses the name tests to keep a graph from being written among unrelated
 * files. manifest_listed_paths collects the shard names a manifest mentions, and remove_unkept
 * compares such a set with the names to keep. Both sides share the versioned-shard pattern, so
 * widening it changes what is accepted as well as what may be deleted.
 */
#include "vesk/store/layout_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/store/layout.h"
#include "vesk/store/manifest.h"
#include "vesk/store/self_ignore.h"

namespace vesk_store::layout {
namespace {

namespace stdfs = std::filesystem;

bool all_digits(std::string_view s) {
  // An empty number is refused, so "repo-" and "repo-3-" are not shard stems.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// True for an empty string; the caller has already required 16 characters.
bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_plain_stem_name(std::string_view stem) {
  if (stem == "cross_stack") return true;
  if (!stem.starts_with("repo-")) return false;
  const std::string_view mid = stem.substr(5);
  // Splits at the first dash: "repo-12-3" gives 12 and 3, while "repo-1-2-3" fails because "2-3"
  // is not all digits.
  const std::size_t dash = mid.find('-');
  if (dash == std::string_view::npos) return all_digits(mid);
  return all_digits(mid.substr(0, dash)) && all_digits(mid.substr(dash + 1));
}

// Names a layout writes into its directory, besides shards and temporaries.
bool is_layout_file(const stdfs::path& dir, std::string_view name) {
  if (name == MANIFEST_FILE || name == "parse_cache.bin" || name == "parse_cache.delta" || name == "build_memo.bin" ||
      name == "text_facts.bin" || name == "docs_graph.bin" ||
      name == "timeline.gmap" || name == "flows")
    return true;
  if (name == ".gitignore") {
    // A .gitignore belongs to the layout only if its text matches exactly. One byte beyond that
    // length is enough to read, as anything longer cannot match.
    auto text = vesk_core::fs::read_regular_file(dir / name, persist::SELF_IGNORE_TEXT.size() + 1);
    return text && *text == persist::SELF_IGNORE_TEXT;
  }
  return is_plain_shard_file(name) || is_versioned_shard_file(name) || vesk_core::fs::temporary_writer(name).has_value();
}

bool remove_entry(const stdfs::path& p) {
  struct stat st{};
  // lstat looks at a symbolic link itself, not its target. An entry that is already gone counts as
  // success.
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    stdfs::remove_all(p, ec);
  } else {
    stdfs::remove(p, ec);
  }
  if (ec) {
    vesk_core::diag::diag_line(fmt::format("[gmap] warning: could not remove {}: {}", p.string(), ec.message()));
    return false;
  }
  return true;
}

}  // namespace

bool is_plain_shard_file(std::string_view name) {
  return name.ends_with(".gmap") && is_plain_stem_name(name.substr(0, name.size() - 5));
}

bool is_versioned_shard_file(std::string_view name) {
  if (!name.ends_with(".gmap")) return false;
  const std::string_view stem = name.substr(0, name.size() - 5);
  // The last dot separates the version: "repo-1.0123456789abcdef.gmap" splits into "repo-1" and 16
  // lowercase hex digits.
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || stem.size() - dot - 1 != 16) return false;
  return is_lower_hex(stem.substr(dot + 1)) && is_plain_stem_name(stem.substr(0, dot));
}

std::optional<std::string> foreign_dir_refusal(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;  // absent (or unreadable: the write reports that)
  std::optional<std::string> foreign;
  bool has_manifest = false;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name == MANIFEST_FILE) has_manifest = true;
    if (!foreign && !is_layout_file(dir, name)) foreign = name;
  }
  // A manifest makes the directory acceptable whatever else it holds, so the scan goes on after
  // the first foreign name.
  if (has_manifest || !foreign) return std::nullopt;
  return fmt::format(
      "{} is not a graph directory: it holds {} and no {}; a graph is written only into an empty or new "
      "directory or over a stored graph",
      dir.string(), vesk_core::json::quoted(vesk_core::json::is_valid_utf8(*foreign) ? *foreign : "?"), MANIFEST_FILE);
}

std::optional<Names> manifest_listed_paths(const stdfs::path& manifest) {
  auto text = vesk_core::fs::read_regular_file(manifest, MANIFEST_MAX_BYTES);
  if (!text) return std::nullopt;
  // Parses without exceptions and checks no schema number, so a manifest of another schema can
  // still name its shards. None means no usable list; an empty set means nothing was listed.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto shards = j.find("shards");
  if (shards == j.end() || !shards->is_array()) return std::nullopt;
  Names keep;
  auto take = [&](const nlohmann::json& e) {
    if (!e.is_object()) return;
    auto p = e.find("path");
    if (p != e.end() && p->is_string()) keep.insert(p->get<std::string>());
  };
  for (const auto& e : *shards) take(e);
  if (auto c = j.find("cross"); c != j.end()) take(*c);
  return keep;
}

std::size_t remove_unkept(const stdfs::path& dir, const Names& previous, const Names& kept) {
  std::size_t removed = 0;
  // The plain-path test keeps a listed name such as "../x" from reaching outside the directory.
  for (const auto& name : previous)
    if (!kept.contains(name) && is_plain_shard_path(name) && remove_entry(dir / name)) ++removed;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return removed;
  // Collected first and removed afterwards, because deleting during the scan leaves it unspecified
  // what the iterator still sees.
  std::vector<stdfs::path> doomed;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (kept.contains(name)) continue;
    // An unversioned shard such as "repo-1.gmap" is not swept here; it goes only if the previous
    // list named it.
    if (is_versioned_shard_file(name)) {
      doomed.push_back(it->path());
    } else if (auto pid = vesk_core::fs::temporary_writer(name); pid && vesk_core::fs::writer_gone(*pid)) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& p : doomed)
    if (remove_entry(p)) ++removed;
  return removed;
}

bool clear_damaged_entry(const stdfs::path& path) {
  struct stat st{};
  // True with nothing removed for a regular file or a path lstat cannot examine; a directory, link
  // or other kind is removed.
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  return remove_entry(path);
}

}  // namespace vesk_store::layout
