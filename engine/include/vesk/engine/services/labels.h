#pragma once
// Service keys and repository labels: the one rule that assigns a file of a
// repository to a service, the table of native platform shells owned by a
// cross-platform app, the short unique labels that name repositories in
// answers and stored layouts, and the file named by a cell's JSON payload.
// Pure functions; nothing here fails or keeps state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_graph::types {
struct MergedGraph;
}

namespace vesk_engine::services {

// RepoId -> label, ordered by id.
using LabelMap = std::map<vesk_core::RepoId, std::string>;

// Host project root -> root of the app that owns it (repository-relative).
using PlatformHosts = std::map<std::string, std::string, std::less<>>;

// The keying rule of one graph.
namespace keying {
struct PerRepo {
  bool operator==(const PerRepo&) const = default;
};
struct TopLevelDir {
  bool operator==(const TopLevelDir&) const = default;
};
// Repository-relative roots, each once, ascending bytes, never "." or "".
struct ProjectRoots {
  std::vector<std::string> roots;
  bool operator==(const ProjectRoots&) const = default;
};
}  // namespace keying
using ServiceKeying = std::variant<keying::PerRepo, keying::TopLevelDir, keying::ProjectRoots>;

// "per_repo", "top_level_dir", "project_roots".
std::string_view keying_text(const ServiceKeying& k);

// The service id of a repository's file under a keying.
std::string service_of(std::string_view path, vesk_core::RepoId repo, const ServiceKeying& keying,
                       const LabelMap& labels);

// The keying of a graph: per repository with two or more repositories; else
// the nested project roots (PROJECT nodes other than the repository root and
// the native shells of a cross-platform app) when there are any; else the
// top-level directory.
ServiceKeying default_keying(const vesk_graph::types::MergedGraph& graph);

// "{label}/{key}" when the map holds two or more labels and one for `repo`;
// else the key unchanged.
std::string prefixed(std::string_view key, vesk_core::RepoId repo, const LabelMap& labels);

// The platform host table of the graph's projects (project_roots' paths and
// ecosystems handed to platform_host_owners).
PlatformHosts platform_host_roots(const vesk_graph::types::MergedGraph& graph);

// Which native shells (cmake, swift, maven, gradle projects under an ios,
// macos, linux, android or windows directory of an npm or dart app) belong to
// which app. `projects` are (path, ecosystem) pairs.
PlatformHosts platform_host_owners(std::span<const std::pair<std::string, std::string>> projects);

// The shortest run of trailing path components that tells each repository
// apart (at most 16 widening rounds), "repo" for a path without components,
// "{label}#{id % 1000}" when still equal. A RepoId listed twice keeps its
// first path.
LabelMap repo_label_map(std::span<const std::pair<vesk_core::RepoId, std::string>> repos);

// The canonical path's components (the path unchanged when it cannot be made
// canonical), without empty, "." and ".." parts; invalid UTF-8 replaced.
std::vector<std::string> path_components(const std::filesystem::path& root);

// The non-empty string "file" member of a text or JSON payload that is a JSON
// object; none for bytes, non-objects, unparsable text or a missing file.
std::optional<std::string> json_file(const vesk_core::CellPayload& payload);

}  // namespace vesk_engine::services
