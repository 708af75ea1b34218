#pragma once
// The build driver: one or several repositories to one merged graph, with the
// files that failed, the node and edge counts and the repository labels and
// roots. Only the parse cache may be written here; never a graph.
//
// Every build separates the walk root (walked, read, named in messages) from
// the identity path (its identity, RepoId, label, root and parse cache).
// Ordinary builds pass one directory as both.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/identity.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/engine/assembly/assembly.h"
#include "vesk/parser_go/go_modules.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/graph/types.h"

namespace vesk_engine::assembly {

using vesk_code_domain::walk_gating::RepoIdentity;
using vesk_core::RepoId;

struct GenerateResult {
  vesk_graph::types::MergedGraph graph;
  std::vector<std::string> parse_errors;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;  // repository edges plus cross edges
  std::map<RepoId, std::string> repo_labels;
  std::map<RepoId, std::string> repo_roots;  // identity paths as given
};

using BuildResult = std::expected<GenerateResult, std::string>;

// One repository; with `incremental` the parse cache under `path` is loaded
// before and saved after a successful build.
BuildResult generate_one_opts(std::string_view path, bool incremental, const GenerateOpts& opts);

// The build itself. `cache`, when given, is consulted and filled but never
// loaded or saved here.
BuildResult generate_one_inner(const std::filesystem::path& root, std::string_view identity_path,
                               cache::ParseCache* cache, const GenerateOpts& opts);

// Several repositories into one graph; not incremental, default options.
BuildResult generate_many(std::span<const std::string> paths);
// Repeated paths (compared as the directories they resolve to) are built once,
// at their first place, each dropped repeat reported on one line.
BuildResult generate_many_opts(std::span<const std::string> paths, bool incremental, const GenerateOpts& opts);
// The paths in order with later repeats of one directory left out:
// "[build] repeated repository path {path} dropped (the same directory as {kept})".
std::vector<std::string> distinct_repo_paths(std::span<const std::string> paths);
// (walk root, identity path) pairs.
BuildResult generate_many_inner(std::span<const std::pair<std::string, std::string>> inputs, bool incremental,
                                const GenerateOpts& opts);

// Each path as (path, path).
std::vector<std::pair<std::string, std::string>> self_pairs(std::span<const std::string> paths);

// Rewrites colliding identity keys to "{key}@{canonical display}" and returns
// one "[repo-id] {} inputs share key {}; disambiguated by path" line per group.
std::vector<std::string> disambiguate(std::span<RepoIdentity> identities, std::span<const std::string> displays);

// The Go modules named by the go.mod files of the project roots.
vesk_parser_go::GoModules go_modules_for(const std::filesystem::path& root,
                                         std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                                         std::string_view display);

// The module path declared by a go.mod text, if any.
std::optional<std::string> go_module_path(std::string_view go_mod_text);

// The path canonicalised when possible, else as passed; invalid UTF-8 replaced.
std::string canonical_display(const std::filesystem::path& path);

}  // namespace vesk_engine::assembly
