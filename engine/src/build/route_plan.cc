// The module name plan and the test that tells code files from non-code kinds.
#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/build/route.h"
#include "vesk/engine/walk/language.h"
#include "walk/read_files.h"

namespace vesk_engine::route {

namespace {

bool is_header_ext(std::string_view ext) {
  return ext == "h" || ext == "hh" || ext == "hpp" || ext == "hxx" || ext == "inl" || ext == "ipp" || ext == "tpp";
}

}  // namespace

// The result is a view into path, so it lives only as long as the caller's buffer. A path ending
// in a slash gives an empty name.
std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Cutting to the file name first keeps a dot in a directory from counting: "conf.d/Makefile" has
// no extension, "a/b.tar.gz" gives "gz", and "b." gives an empty extension rather than nullopt.
std::optional<std::string_view> path_extension(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!vesk_core::json::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// Returns nullopt for non-code kinds. The path and name tests must precede detect_language, since
// a language it reports would otherwise be returned as the route.
std::optional<std::string_view> parser_route(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto ext = path_extension(path);
  if (ext && (*ext == "yaml" || *ext == "yml")) return std::nullopt;
  if (walk::is_dockerfile_path(path)) return std::nullopt;
  if (vesk_code_extractors::packages::is_manifest_path(path)) return std::nullopt;
  if (name == ".env" || (name.size() > 4 && name.starts_with(".env."))) return std::nullopt;
  if (vesk_code_extractors::migrations::is_migration_path(path)) return std::nullopt;
  if (vesk_code_extractors::prisma::is_prisma_schema(path)) return std::nullopt;
  // The suffix is 15 characters long, so the size test demands at least one character before it.
  if (name.size() > 15 && name.ends_with(".component.html")) return std::nullopt;
  if (ext && vesk_code_domain::path_text::equals_ascii_ci(*ext, "json")) return std::nullopt;
  const auto lang = extract::detect_language(path);
  if (!lang || *lang == "graphql" || *lang == "proto" || *lang == "avro") return std::nullopt;
  return lang;
}

// Works in two passes, because a clash on a stem is known only after every source has been seen.
// For a stem with two paths in one group and one in another, m is 3: cross_stems and
// cross_ambiguous each rise by 1 and cross_files by 3.
ModuleQnames ModuleQnames::plan(std::span<const Source> sources) {
  ModuleQnames plan;
  // stem -> group -> paths, in source order.
  std::map<std::string, std::map<std::string, std::vector<std::string_view>, std::less<>>, std::less<>> claims;
  for (const auto& [path, text] : sources) {
    const auto lang = parser_route(path);
    if (!lang) continue;
    // C and C++ files enter by_file unconditionally and skip claims, so they never make another
    // language's stem count as shared.
    if (*lang == "c_cpp") {
      ++plan.c_cpp_files;
      const auto ext = path_extension(path);
      if (ext && is_header_ext(*ext)) ++plan.c_cpp_headers;
      plan.by_file.insert(path);
      continue;
    }
    claims[extract::path_to_qname(path)][std::string(extract::build_group(*lang))].push_back(path);
  }
  for (const auto& [stem, groups] : claims) {
    std::uint64_t m = 0;
    bool ambiguous = false;
    for (const auto& [group, paths] : groups) {
      m += paths.size();
      ambiguous = ambiguous || paths.size() >= 2;
    }
    // A sole claimant stays out of by_file and keeps its plain path_to_qname name.
    if (m <= 1) continue;
    if (groups.size() >= 2) {
      ++plan.cross_stems;
      if (ambiguous) ++plan.cross_ambiguous;
      plan.cross_files += m;
    } else {
      // With m above 1 and fewer than two groups, exactly one group exists here, so begin() is
      // valid.
      ++plan.same_groups[groups.begin()->first];
      plan.same_files += m;
    }
    for (const auto& [group, paths] : groups)
      for (std::string_view p : paths) plan.by_file.insert(std::string(p));
  }
  return plan;
}

// The lookup needs the same path spelling that plan received; an unknown path falls back to
// path_to_qname. Adding a second file on a stem also renames the first one's module, and module_id
// follows.
std::string ModuleQnames::module_qname(std::string_view path) const {
  return by_file.contains(path) ? extract::synthetic_module_qname(path) : extract::path_to_qname(path);
}

NodeId ModuleQnames::module_id(std::string_view path, RepoId repo) const {
  return NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, module_qname(path));
}

std::optional<std::string> ModuleQnames::cross_language_marker(std::string_view label) const {
  if (cross_files == 0) return std::nullopt;
  return fmt::format("[modules] cross-language stems: files={} stems={} same-group-ambiguous={} repo={}", cross_files,
                     cross_stems, cross_ambiguous, label);
}

// The values in same_groups count stems, not files: entries a=2 and b=1 print as "stems=3 (a=2
// b=1)".
std::optional<std::string> ModuleQnames::same_group_marker(std::string_view label) const {
  if (same_files == 0) return std::nullopt;
  std::uint64_t stems = 0;
  std::string list;
  for (const auto& [group, n] : same_groups) {
    stems += n;
    if (!list.empty()) list.push_back(' ');
    list += fmt::format("{}={}", group, n);
  }
  return fmt::format("[modules] same-group stems: files={} stems={} ({}) repo={}", same_files, stems, list, label);
}

// Headers are already included in the file total.
std::optional<std::string> ModuleQnames::c_cpp_marker(std::string_view label) const {
  if (c_cpp_files == 0) return std::nullopt;
  return fmt::format("[modules] c_cpp: {} files named by file name ({} headers) repo={}", c_cpp_files, c_cpp_headers,
                     label);
}

}  // namespace vesk_engine::route
