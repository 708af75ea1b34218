#pragma once
// The repository walk: one directory tree in, the four lists a build works
// from out (sources, region anchors, documents, project roots).
//
// The tree is walked depth first in byte order of raw names under the
// `.gitignore` files, the overlay's `[walk] skip` patterns and the directory
// gates; the chosen files are read in parallel on the worker pool. Repository
// trees are hostile input: a symbolic link is followed only when it resolves
// inside the walk root, a directory already on the current descent path is
// never entered again, and only regular files are ever opened.
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/gates.h"
#include "vesk/code_domain/project_roots.h"

namespace vesk_engine::walk {

using vesk_code_domain::project_roots::ProjectRoot;
using vesk_code_domain::walk_gating::RegionClass;

// A directory the gates collapsed into a region.
struct RegionAnchor {
  std::string rel;   // relative to the walk root, "/"-joined
  std::string name;  // the directory's own name
  RegionClass cls = RegionClass::Vendored;
  bool operator==(const RegionAnchor&) const = default;
};

// (path relative to the walk root, text)
using TextFile = std::pair<std::string, std::string>;

struct WalkResult {
  std::vector<TextFile> sources;      // walk order
  std::vector<RegionAnchor> regions;  // walk order
  std::vector<TextFile> docs;         // walk order
  std::vector<ProjectRoot> roots;     // sorted by dir
  std::vector<std::string> not_utf8;  // source files skipped as not valid UTF-8, walk order
};

// The declared project roots and which of them the walk listed.
struct DeclaredDirs {
  std::set<std::string, std::less<>> declared;
  std::set<std::string, std::less<>> reached;

  static DeclaredDirs from(std::span<const vesk_code_domain::vesk_config::Spanned<vesk_code_domain::vesk_config::ProjectDecl>>
                               stanzas);
};

// Walks `root` (used exactly as given: relative or absolute, never made
// canonical). Never fails; report lines go to standard error.
WalkResult walk_source_files(const std::filesystem::path& root);

// Paths routed to the per-file router although no language claims them:
// YAML, Dockerfiles, dotenv files, Angular templates, package manifests,
// migrations, Prisma schemas.
bool is_bypass_path(std::string_view rel);

// Whether `dir` is named `expected` and its parent is `root` (component-wise).
bool is_self_output(const std::filesystem::path& dir, const std::filesystem::path& root, std::string_view expected);

// A text in double quotes with quotes, backslashes and control characters
// escaped by a backslash, as the walk prints labels.
std::string debug_quoted(std::string_view text);

}  // namespace vesk_engine::walk
