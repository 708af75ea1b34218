#pragma once
// Scopes and project roots. A scope text narrows an answer to part of a
// repository: a path prefix, or a sub-project (a PROJECT node) named by its
// path, qualified name or label. Rows are tested against the resolved path
// through the analysis's Locator; nodes without a file are kept.
#include <cstddef>
#include <cstdint>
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

// Whether a repository-relative file lies under the scope path ("." and the
// empty scope hold every file; "src/api" holds "src/api/x" but not "src/apiv2/x").
bool in_scope(std::string_view file, std::string_view scope_path);

// Keeps, in order, the rows whose node's file lies in the scope; rows whose
// node has no file are kept and counted in `unlocatable`.
template <class Row, class NodeOf>
std::vector<Row> apply_scope(std::vector<Row> rows, const Locator& locator, std::string_view scope_path,
                             NodeOf&& node_of, std::size_t& unlocatable) {
  std::vector<Row> kept;
  kept.reserve(rows.size());
  for (Row& row : rows) {
    const auto file = locator.file_of(node_of(row));
    if (!file) {
      ++unlocatable;
      kept.push_back(std::move(row));
    } else if (in_scope(*file, scope_path)) {
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

// "[scope] {primitive} scope={path}: {before} -> {after} (unlocatable={n})"
void log_scope_line(std::string_view primitive, std::string_view scope_path, std::size_t before, std::size_t after,
                    std::size_t unlocatable);

}  // namespace vesk_engine::answers
