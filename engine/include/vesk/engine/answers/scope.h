#pragma once
// Scopes and project roots. A scope text narrows an answer to part of a
// repository: a path prefix, or a sub-project (a PROJECT node) named by its
// path, qualified name or label. Rows are tested against the resolved path
// (and, for a named project, its repository) through the analysis's Locator;
// nodes without a file are kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::answers {

// One manifest-rooted sub-project. JSON keys: qname, label, ecosystem, manifest, path.
struct ProjectInfo {
  std::string qname;
  std::string label;
  std::string ecosystem;
  std::string manifest;
  std::string path;  // repository-relative directory, "." for the repository root
  bool operator==(const ProjectInfo&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// Every PROJECT node with a parsable ORIGIN object, over all repositories,
// sorted by path then qname (stable).
std::vector<ProjectInfo> project_roots(const MergedGraph& graph);
// The list as one JSON array.
std::string project_roots_json(const std::vector<ProjectInfo>& roots);

// The scope path a scope text names: a project path as is; a project qname or
// label as that project's path (with "[scope]" lines); any other text unchanged.
std::string resolve_scope(const MergedGraph& graph, std::string_view scope);

// What a scope narrows to: a path prefix and, when the text named a project by
// its qualified name or label, that project's repository. Every repository's
// root project has the path ".", so a project named in a graph of several
// repositories holds only its own repository's nodes; a text that is a path
// (a project's path included) holds that path in every repository.
struct ScopeTarget {
  std::string path;
  std::optional<vesk_core::RepoId> repo;
};

// resolve_scope, with the repository of the project the text named.
ScopeTarget resolve_scope_target(const MergedGraph& graph, std::string_view scope);

// Whether a repository-relative file lies under the scope path ("." and the
// empty scope hold every file; "src/api" holds "src/api/x" but not "src/apiv2/x").
bool in_scope(std::string_view file, std::string_view scope_path);

// Whether the node `id`, whose file is `file`, lies in the target: in_scope of
// the file and, for a target bound to a repository, a node of that repository.
bool in_scope(const Locator& locator, NodeId id, std::string_view file, const ScopeTarget& target);

// Keeps, in order, the rows whose node lies in the scope; rows whose node has
// no file are kept and counted in `unlocatable`.
template <class Row, class NodeOf>
std::vector<Row> apply_scope(std::vector<Row> rows, const Locator& locator, const ScopeTarget& target,
                             NodeOf&& node_of, std::size_t& unlocatable) {
  std::vector<Row> kept;
  kept.reserve(rows.size());
  for (Row& row : rows) {
    const NodeId id = node_of(row);
    const auto file = locator.file_of(id);
    if (!file) {
      ++unlocatable;
      kept.push_back(std::move(row));
    } else if (in_scope(locator, id, *file, target)) {
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

// The same over a bare scope path, in every repository.
template <class Row, class NodeOf>
std::vector<Row> apply_scope(std::vector<Row> rows, const Locator& locator, std::string_view scope_path,
                             NodeOf&& node_of, std::size_t& unlocatable) {
  return apply_scope(std::move(rows), locator, ScopeTarget{std::string(scope_path), std::nullopt},
                     static_cast<NodeOf&&>(node_of), unlocatable);
}

// "[scope] {primitive} scope={path}: {before} -> {after} (unlocatable={n})"
void log_scope_line(std::string_view primitive, std::string_view scope_path, std::size_t before, std::size_t after,
                    std::size_t unlocatable);

}  // namespace vesk_engine::answers
