// The module name plan and the test that tells code files from non-code kinds.
#include <fmt/format.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/route.h"
#include "vesk/engine/walk/language.h"
#include "assembly/route_planned.h"
#include "walk/read_files.h"

namespace vesk_engine::route {

namespace {

bool is_header_ext(std::string_view ext) {
  return ext == "h" || ext == "hh" || ext == "hpp" || ext == "hxx" || ext == "inl" || ext == "ipp" || ext == "tpp";
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
  // Every build asks this of every path several times: glibc's backward
  // search reads the name a word at a time, where a loop read it a byte at a time.
#if defined(__GLIBC__)
  const void* slash = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  if (slash == nullptr) return path;
  return path.substr(static_cast<std::size_t>(static_cast<const char*>(slash) - path.data()) + 1);
#else
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
#endif
}

namespace {

// path_extension of a path whose last component is `name`.
std::optional<std::string_view> extension_of_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  // Extensions are nearly always a few ASCII bytes: only others need the full check.
  const bool ascii = std::all_of(ext.begin(), ext.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !vesk_core::json::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) { return extension_of_name(file_name_of(path)); }

std::optional<std::string_view> parser_route(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto ext = extension_of_name(name);  // the name is found once
  if (ext && (*ext == "yaml" || *ext == "yml")) return std::nullopt;
  if (walk::is_dockerfile_path(path)) return std::nullopt;
  if (vesk_code_extractors::packages::is_manifest_path(path)) return std::nullopt;
  if (name == ".env" || (name.size() > 4 && name.starts_with(".env."))) return std::nullopt;
  if (vesk_code_extractors::migrations::is_migration_path(path)) return std::nullopt;
  if (vesk_code_extractors::prisma::is_prisma_schema(path)) return std::nullopt;
  if (name.size() > 15 && name.ends_with(".component.html")) return std::nullopt;
  if (ext && vesk_code_domain::path_text::equals_ascii_ci(*ext, "json")) return std::nullopt;
  const auto lang = walk::detect_language(path);
  if (!lang || *lang == "graphql" || *lang == "proto" || *lang == "avro") return std::nullopt;
  return lang;
}

ModuleQnames ModuleQnames::plan(std::span<const Source> sources) {
  PlannedFiles files;
  return plan_files(sources, files);
}

ModuleQnames plan_files(std::span<const Source> sources, PlannedFiles& files,
                        std::span<const std::optional<std::string_view>> routes) {
  ModuleQnames plan;
  // Each claim of a stem: (stem, build group, path, source). Sorted by stem
  // then group, the claims of one stem form one run and its groups runs inside
  // it: one string per file instead of nested maps of stems and groups.
  struct Claim {
    std::string stem;
    std::string_view group;
    std::string_view path;
    std::size_t source = 0;
  };
  std::vector<Claim> claims;
  claims.reserve(sources.size());
  files.routes.assign(sources.size(), std::nullopt);
  files.path_qnames.assign(sources.size(), std::string());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& path = sources[i].first;
    const auto lang = routes.size() == sources.size() ? routes[i] : parser_route(path);
    files.routes[i] = lang;
    if (!lang) continue;
    if (*lang == "c_cpp") {
      ++plan.c_cpp_files;
      const auto ext = path_extension(path);
      if (ext && is_header_ext(*ext)) ++plan.c_cpp_headers;
      plan.by_file.insert(path);
      continue;
    }
    claims.push_back({walk::path_to_qname(path), walk::build_group(*lang), path, i});
  }
  // Only a stem two claims share is planned further, and nearly every stem is
  // one file's: the claims are told apart by their stems' hashes first (a sort
  // of numbers), and only those whose hash repeats are sorted by stem then
  // group, where the claims of one stem form one run and its groups runs inside
  // it (stems that merely share a hash are runs of one there, passed over).
  std::vector<std::pair<std::size_t, std::uint32_t>> hashed;
  hashed.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i)
    hashed.emplace_back(std::hash<std::string_view>{}(claims[i].stem), static_cast<std::uint32_t>(i));
  std::sort(hashed.begin(), hashed.end());
  std::vector<const Claim*> shared;
  for (std::size_t at = 0; at < hashed.size();) {
    std::size_t end = at + 1;
    while (end < hashed.size() && hashed[end].first == hashed[at].first) ++end;
    if (end - at >= 2)
      for (std::size_t i = at; i < end; ++i) shared.push_back(&claims[hashed[i].second]);
    at = end;
  }
  std::sort(shared.begin(), shared.end(), [](const Claim* a, const Claim* b) {
    if (const int c = a->stem.compare(b->stem); c != 0) return c < 0;
    return a->group < b->group;
  });
  for (std::size_t at = 0; at < shared.size();) {
    std::size_t end = at + 1;
    while (end < shared.size() && shared[end]->stem == shared[at]->stem) ++end;
    const std::uint64_t m = end - at;
    if (m >= 2) {
      std::uint64_t groups = 0;
      bool ambiguous = false;
      for (std::size_t g = at; g < end;) {
        std::size_t g_end = g + 1;
        while (g_end < end && shared[g_end]->group == shared[g]->group) ++g_end;
        ++groups;
        ambiguous = ambiguous || g_end - g >= 2;
        g = g_end;
      }
      if (groups >= 2) {
        ++plan.cross_stems;
        if (ambiguous) ++plan.cross_ambiguous;
        plan.cross_files += m;
      } else {
        ++plan.same_groups[std::string(shared[at]->group)];
        plan.same_files += m;
      }
      for (std::size_t i = at; i < end; ++i) plan.by_file.insert(std::string(shared[i]->path));
    }
    at = end;
  }
  // The stems go back to their files: the routing compares a cached parse's
  // module name with its file's, which is this stem unless named by file.
  for (Claim& c : claims) files.path_qnames[c.source] = std::move(c.stem);
  return plan;
}

std::string ModuleQnames::module_qname(std::string_view path) const {
  return by_file.contains(path) ? walk::synthetic_module_qname(path) : walk::path_to_qname(path);
}

NodeId ModuleQnames::module_id(std::string_view path, RepoId repo) const {
  return NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, module_qname(path));
}

std::optional<std::string> ModuleQnames::cross_language_marker(std::string_view label) const {
  if (cross_files == 0) return std::nullopt;
  return fmt::format("[modules] cross-language stems: files={} stems={} same-group-ambiguous={} repo={}", cross_files,
                     cross_stems, cross_ambiguous, label);
}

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

std::optional<std::string> ModuleQnames::c_cpp_marker(std::string_view label) const {
  if (c_cpp_files == 0) return std::nullopt;
  return fmt::format("[modules] c_cpp: {} files named by file name ({} headers) repo={}", c_cpp_files, c_cpp_headers,
                     label);
}

}  // namespace vesk_engine::route
