// Scopes and project roots, read back from the PROJECT nodes of the graph.
#include "vesk/engine/answers/scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::answers {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_core::json::Writer;

constexpr std::string_view PROJECT_PREFIX = "project:";

// The first ORIGIN cell (text or JSON payload) that parses as one JSON value.
std::optional<nlohmann::json> origin_value(const vesk_core::Node& node) {
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != ct::ORIGIN || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
    // A cell that does not parse is passed over, but any valid JSON ends the search, even a bare
    // number; project_rows then skips the node because the value is not an object.
    if (v.is_discarded()) continue;
    return v;
  }
  return std::nullopt;
}

// A missing key and a value of another type give the same nullopt, so callers apply one fallback
// to both.
std::optional<std::string> string_at(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void ProjectInfo::write(Writer& w) const {
  w.begin_object()
      .field("qname", qname)
      .field("label", label)
      .field("ecosystem", ecosystem)
      .field("manifest", manifest)
      .field("path", path)
      .end_object();
}

namespace {

// Pairs the public description with its repository, which ProjectInfo does not carry. Resolving a
// scope needs it to pin a target; project_roots drops it.
struct ProjectRow {
  ProjectInfo info;
  vesk_core::RepoId repo;
};

// A node yields a row only if the navigation data lists it as PROJECT and its first parsable
// ORIGIN value is an object. Missing names, ecosystem or manifest leave empty strings rather than
// dropping the row.
std::vector<ProjectRow> project_rows(const MergedGraph& graph) {
  std::vector<ProjectRow> rows;
  for (const RepoGraph& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      if (k == repo.nav.kinds.end() || k->second != nk::PROJECT) continue;
      const auto origin = origin_value(node);
      if (!origin || !origin->is_object()) continue;

      ProjectInfo info;
      if (auto q = repo.nav.qnames.find(node.id); q != repo.nav.qnames.end()) info.qname = q->second;
      if (auto label = string_at(*origin, "label")) {
        info.label = std::move(*label);
      } else if (auto n = repo.nav.names.find(node.id); n != repo.nav.names.end()) {
        info.label = n->second;
      }
      info.ecosystem = string_at(*origin, "ecosystem").value_or("");
      info.manifest = string_at(*origin, "manifest").value_or("");
      const std::optional<std::string> path = string_at(*origin, "path");
      // A path in the origin wins, and an empty one means the root ".". Only when the path is
      // absent is it read from the qname: "project:libs/core" gives "libs/core", while a bare
      // "project:" stays at ".".
      std::string_view chosen = ".";
      if (path) {
        if (!path->empty()) chosen = *path;
      } else if (info.qname.size() > PROJECT_PREFIX.size() && info.qname.starts_with(PROJECT_PREFIX)) {
        chosen = std::string_view(info.qname).substr(PROJECT_PREFIX.size());
      }
      // The chosen view may point into info.qname, so its text is copied before info is moved into
      // the row.
      info.path.assign(chosen.data(), chosen.size());
      rows.push_back(ProjectRow{std::move(info), repo.repo});
    }
  }
  // resolve_target takes the first match in this order, so the sort decides which project wins
  // when several fit. Rows equal in both path and qname keep their graph order.
  std::stable_sort(rows.begin(), rows.end(), [](const ProjectRow& a, const ProjectRow& b) {
    if (a.info.path != b.info.path) return a.info.path < b.info.path;
    return a.info.qname < b.info.qname;
  });
  return rows;
}

}  // namespace

std::vector<ProjectInfo> project_roots(const MergedGraph& graph) {
  std::vector<ProjectInfo> out;
  for (ProjectRow& row : project_rows(graph)) out.push_back(std::move(row.info));
  return out;
}

std::string project_roots_json(const std::vector<ProjectInfo>& roots) {
  return vesk_core::json::text_of(roots);
}

namespace {

// A repository of a graph of several named by its label: the service id the
// service map prints for it.
std::optional<ScopeTarget> repository_scope(const MergedGraph& graph, std::string_view scope) {
  // The set folds repeated ids into one and walks them in ascending order, so if two repositories
  // share a label, the lower id is taken.
  std::set<std::uint64_t> ids;
  for (const RepoGraph& r : graph.repos) ids.insert(r.repo.value);
  // With a single repository its label would narrow nothing, so the text is left for the caller to
  // treat as a path.
  if (ids.size() < 2) return std::nullopt;
  for (const std::uint64_t id : ids) {
    const vesk_core::RepoId repo{id};
    const std::string label = repo_label(graph, repo);
    if (scope == label) {
      vesk_core::diag::diag_line(fmt::format("[scope] resolved repository '{}'", scope));
      // The path "." admits every file, which leaves the repository id to do the narrowing.
      return ScopeTarget{".", repo};
    }
  }
  return std::nullopt;
}

// Tries the scope as a project path, then a qname, then a label, then a repository label if
// allowed, and at last keeps it as a plain path. A path match leaves the repository unset, so that
// path counts in every repository; a qname or label match pins the project's own.
ScopeTarget resolve_target(const MergedGraph& graph, std::string_view scope, bool repositories) {
  const std::vector<ProjectRow> projects = project_rows(graph);
  for (const ProjectRow& p : projects) {
    if (p.info.path == scope) return ScopeTarget{std::string(scope), std::nullopt};
  }
  for (const ProjectRow& p : projects) {
    if (p.info.qname == scope) {
      vesk_core::diag::diag_line(fmt::format("[scope] resolved qname '{}' -> {}", scope, p.info.path));
      return ScopeTarget{p.info.path, p.repo};
    }
  }
  std::vector<const ProjectRow*> labelled;
  for (const ProjectRow& p : projects) {
    if (p.info.label == scope) labelled.push_back(&p);
  }
  if (labelled.empty()) {
    if (repositories)
      if (auto repo = repository_scope(graph, scope)) return std::move(*repo);
    // A scope that names no project is still usable: a directory such as "src/util" passes through
    // unchanged and is matched against file paths.
    return ScopeTarget{std::string(scope), std::nullopt};
  }
  // Ambiguity is logged, not refused. Rows are sorted by path, so a label shared by "b/api" and
  // "a/api" resolves to "a/api".
  if (labelled.size() >= 2) {
    std::string paths;
    for (std::size_t i = 0; i < labelled.size(); ++i) {
      if (i) paths += ", ";
      paths += labelled[i]->info.path;
    }
    vesk_core::diag::diag_line(fmt::format("[scope] ambiguous label '{}' matches {} projects ({}); using {}", scope,
                                           labelled.size(), paths, labelled.front()->info.path));
  }
  vesk_core::diag::diag_line(fmt::format("[scope] resolved label '{}' -> {}", scope, labelled.front()->info.path));
  return ScopeTarget{labelled.front()->info.path, labelled.front()->repo};
}

}  // namespace

ScopeTarget resolve_scope_target(const MergedGraph& graph, std::string_view scope) {
  return resolve_target(graph, scope, true);
}

// A path alone cannot hold one repository of several: a repository's label
// stays the text it is here.
std::string resolve_scope(const MergedGraph& graph, std::string_view scope) {
  // Passing false skips the repository lookup, whose "." would lose the repository once only the
  // path is returned.
  return resolve_target(graph, scope, false).path;
}

bool in_scope(const Locator& locator, NodeId id, std::string_view file, const ScopeTarget& target) {
  if (!in_scope(file, target.path)) return false;
  if (!target.repo) return true;
  // repo_of gives an index into the graph's repositories, not an id, so the id is looked up before
  // comparing. A node with no known repository is outside a pinned target.
  const auto index = locator.repo_of(id);
  return index && locator.graph().repos[*index].repo == *target.repo;
}

// Both sides lose leading "./" and "/" first, so "./src/a.cc" and "/src/a.cc" compare alike. The
// scope also loses trailing slashes, turning "./src/" into "src", and a scope of "." accepts every
// file.
bool in_scope(std::string_view file, std::string_view scope_path) {
  while (file.starts_with("./")) file.remove_prefix(2);
  while (file.starts_with('/')) file.remove_prefix(1);
  std::string_view scope = scope_path;
  while (scope.starts_with("./")) scope.remove_prefix(2);
  while (scope.starts_with('/')) scope.remove_prefix(1);
  while (scope.ends_with('/')) scope.remove_suffix(1);
  return scope == "." || vesk_core::path_at_or_below(file, scope);
}

void log_scope_line(std::string_view primitive, std::string_view scope_path, std::size_t before, std::size_t after,
                    std::size_t unlocatable) {
  vesk_core::diag::diag_line(fmt::format("[scope] {} scope={}: {} -> {} (unlocatable={})", primitive, scope_path,
                                         before, after, unlocatable));
}

}  // namespace vesk_engine::answers
