/*
 * Maps Go import paths to `::`-separated qualified names, using a set of modules given as
 * directory and module path. from_entries cleans, sorts and deduplicates the set, and root_only
 * goes through it too, so context_key and iter do not depend on input order. map_import then picks
 * the module that covers an import and joins its directory's name with the rest of the path.
 */
#include "vesk/parser_go/go_modules.h"

#include <algorithm>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/path_below.h"

namespace vesk_parser_go {

namespace {

// Splits on both slash kinds and drops empty and `.` segments: `./a\b//c/` becomes `a/b/c`, and
// `.` becomes the empty root. A `..` is kept as it is.
std::string normalise_dir(std::string_view dir) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is flushed too.
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/' && dir[i] != '\\') continue;
    const std::string_view seg = dir.substr(start, i - start);
    start = i + 1;
    if (seg.empty() || seg == ".") continue;
    if (!out.empty()) out.push_back('/');
    out += seg;
  }
  return out;
}

std::string qname_of_dir(std::string_view dir) {
  std::string out;
  for (char c : dir) {
    if (c == '/')
      out += "::";
    else
      out.push_back(c);
  }
  return out;
}

// The import path's rest under `module_path`, or none when it is not covered.
std::optional<std::string_view> rest_under(std::string_view import_path, std::string_view module_path) {
  if (import_path == module_path) return std::string_view{};
  if (vesk_core::path_below(import_path, module_path)) return import_path.substr(module_path.size() + 1);
  return std::nullopt;
}

// A root module contains any importer. Otherwise the match must end at a separator: `a::b`
// contains `a::b::c` but not `a::bc`.
bool contains_importer(const GoModule& m, std::string_view importer) {
  if (m.qname_prefix.empty() || importer == m.qname_prefix) return true;
  return importer.size() > m.qname_prefix.size() + 1 && importer.starts_with(m.qname_prefix) &&
         importer.substr(m.qname_prefix.size(), 2) == "::";
}

}  // namespace

GoModules GoModules::from_entries(std::vector<Entry> entries) {
  GoModules set;
  for (auto& [dir, path] : entries) {
    const std::string_view trimmed = vesk_code_domain::unicode_ws::trim(path);
    if (trimmed.empty()) continue;
    GoModule m;
    m.dir = normalise_dir(dir);
    m.qname_prefix = qname_of_dir(m.dir);
    m.module_path = std::string(trimmed);
    set.modules_.push_back(std::move(m));
  }
  // Sorting comes first because std::unique drops only adjacent duplicates.
  std::stable_sort(set.modules_.begin(), set.modules_.end(), [](const GoModule& a, const GoModule& b) {
    if (a.dir != b.dir) return a.dir < b.dir;
    return a.module_path < b.module_path;
  });
  set.modules_.erase(std::unique(set.modules_.begin(), set.modules_.end()), set.modules_.end());
  return set;
}

GoModules GoModules::root_only(std::string_view module_path) {
  return from_entries({Entry{std::string(), std::string(module_path)}});
}

std::string GoModules::context_key() const {
  std::string key;
  for (const GoModule& m : modules_) {
    if (!key.empty()) key.push_back(';');
    key += m.dir;
    key.push_back('=');
    key += m.module_path;
  }
  return key;
}

// The root is given as `.`, which normalise_dir turns back into the empty directory.
std::vector<GoModules::Entry> GoModules::iter() const {
  std::vector<Entry> out;
  out.reserve(modules_.size());
  for (const GoModule& m : modules_) out.emplace_back(m.dir.empty() ? std::string(".") : m.dir, m.module_path);
  return out;
}

// The longest module path wins. On a tie the module containing the importer is preferred, then the
// deeper one: with `m` in both `a` and `b`, importer `b::x` gets `b`.
std::optional<std::string> GoModules::map_import(std::string_view import_path, std::string_view importer) const {
  const GoModule* best = nullptr;
  std::string_view best_rest;
  for (const GoModule& m : modules_) {
    const auto rest = rest_under(import_path, m.module_path);
    if (!rest) continue;
    bool take = best == nullptr || m.module_path.size() > best->module_path.size();
    if (!take && m.module_path.size() == best->module_path.size() && contains_importer(m, importer))
      take = !contains_importer(*best, importer) || best->qname_prefix.size() < m.qname_prefix.size();
    if (take) {
      best = &m;
      best_rest = *rest;
    }
  }
  if (best == nullptr) return std::nullopt;
  std::string rest_qname;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= best_rest.size(); ++i) {
    if (i < best_rest.size() && best_rest[i] != '/') continue;
    const std::string_view seg = best_rest.substr(start, i - start);
    start = i + 1;
    if (seg.empty()) continue;
    if (!rest_qname.empty()) rest_qname += "::";
    rest_qname += seg;
  }
  // Module `m` in `svc` maps `m/api/v1` to `svc::api::v1`. Importing a root module itself gives an
  // empty string, which is distinct from none.
  if (best->qname_prefix.empty()) return rest_qname;
  if (rest_qname.empty()) return best->qname_prefix;
  return best->qname_prefix + "::" + rest_qname;
}

}  // namespace vesk_parser_go
