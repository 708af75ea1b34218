#include "passes/test_requests.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "passes/evidence_sites.h"
#include "passes/test_paths.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/snapshots/test_project.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;
using vesk_code_domain::vesk_config::TestPaths;

namespace ct = vesk_core::cell_type;

// Whether a project file marks a test project; one not read for its test
// mark (a document type, its size, its depth, malformed XML) marks none and
// leaves "[tests] skipped project file={} reason={}".
bool project_marks_tests(const std::filesystem::path& root, const std::string& manifest) {
  namespace tp = vesk_snapshots::test_project;
  const auto text = vesk_code_domain::walk_io::read_regular_inside_or_error(root, root / manifest, tp::kMaxProjectFile);
  std::expected<bool, std::string> mark = false;  // a file that cannot be read says nothing
  if (text) mark = tp::read_test_mark(*text);
  else if (text.error().kind == vesk_core::fs::FsError::Kind::TooLarge) mark = std::unexpected(tp::over_cap_reason());
  if (mark) return *mark;
  vesk_core::diag::diag_line(fmt::format("[tests] skipped project file={} reason={}", manifest, mark.error()));
  return false;
}

// The folders of the repository's C# projects ("" for the top), each with
// whether its project file marks a test project. The files are read from
// the repository's root, never through a link out of it, within the cap.
std::vector<std::pair<std::string, bool>> csharp_projects(const vesk_graph::types::RepoGraph& repo,
                                                          std::string_view root) {
  std::vector<std::pair<std::string, bool>> out;
  std::error_code ec;
  const std::filesystem::path canon = std::filesystem::canonical(std::filesystem::path(root), ec);
  if (ec) return out;
  for (const auto& node : repo.nodes) {
    const auto k = repo.nav.kinds.find(node.id);
    if (k == repo.nav.kinds.end() || k->second != nk::PROJECT) continue;
    for (const vesk_core::Cell& cell : node.cells) {
      if (cell.kind != ct::ORIGIN || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
      const nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
      if (!v.is_object()) continue;
      const auto m = v.find("manifest");
      if (m == v.end() || !m->is_string()) break;
      const std::string manifest = m->get<std::string>();
      if (!manifest.ends_with(".csproj") || manifest.starts_with('/') || manifest.find("..") != std::string::npos)
        break;
      const std::size_t slash = manifest.rfind('/');
      const std::string dir = slash == std::string::npos ? std::string() : manifest.substr(0, slash);
      out.emplace_back(dir, project_marks_tests(canon, manifest));
      break;
    }
  }
  return out;
}

// Whether the nearest C# project above the file is a test project.
bool in_test_project(std::span<const std::pair<std::string, bool>> projects, std::string_view file) {
  const std::pair<std::string, bool>* best = nullptr;
  for (const auto& p : projects) {
    const bool under = p.first.empty() || (file.size() > p.first.size() && file.starts_with(p.first) &&
                                           file[p.first.size()] == '/');
    if (under && (best == nullptr || p.first.size() > best->first.size())) best = &p;
  }
  return best != nullptr && best->second;
}

}  // namespace

std::unordered_set<NodeId> test_code_requests(const vesk_graph::types::MergedGraph& graph,
                                              std::span<const outside::RepoInputs> inputs) {
  std::unordered_set<NodeId> out;
  // A repository's PROJECT nodes sit in a graph of their own, beside its
  // language graphs: its C# projects are gathered over all of them first.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, bool>>> projects_of;
  for (const auto& repo : graph.repos)
    for (const auto& in : inputs)
      if (in.repo == repo.repo) {
        auto found = csharp_projects(repo, in.root);
        auto& list = projects_of[repo.repo.value];
        list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        break;
      }
  for (const auto& repo : graph.repos) {
    std::optional<TestPaths> declared;
    for (const auto& in : inputs)
      if (in.repo == repo.repo && in.config) {
        declared = in.config->config.walk.tests_matcher();
        break;
      }
    static const std::vector<std::pair<std::string, bool>> none;
    const auto pf = projects_of.find(repo.repo.value);
    const auto& projects = pf == projects_of.end() ? none : pf->second;
    const bool test_projects = std::any_of(projects.begin(), projects.end(), [](const auto& p) { return p.second; });
    const auto test_file = [&](std::string_view file) {
      return is_test_path(file).has_value() || (declared && declared->matches(file)) ||
             (test_projects && in_test_project(projects, file));
    };
    const auto kind_of = [&](NodeId id) -> std::optional<vesk_core::NodeKindId> {
      const auto k = repo.nav.kinds.find(id);
      if (k == repo.nav.kinds.end()) return std::nullopt;
      return k->second;
    };

    // The callers of each client endpoint, and whether each caller is test code.
    std::unordered_map<NodeId, std::vector<NodeId>> callers;
    std::unordered_map<NodeId, bool> caller_test;
    for (const auto& e : repo.edges) {
      if (e.category != ec::CALLS || e.from == e.to || kind_of(e.to) != nk::ENDPOINT) continue;
      callers[e.to].push_back(e.from);
      caller_test.try_emplace(e.from, false);
    }
    if (callers.empty() && !declared && !test_projects) continue;
    for (const auto& node : repo.nodes) {
      const auto kind = kind_of(node.id);
      if ((declared || test_projects) && (kind == nk::ENDPOINT || kind == nk::ROUTE) &&
          vesk_graph::test_code::only_in_tests_by(node.cells, test_file))
        out.insert(node.id);
      const auto c = caller_test.find(node.id);
      if (c == caller_test.end()) continue;
      const auto q = repo.nav.qnames.find(node.id);
      if (q != repo.nav.qnames.end() && is_test_qname(q->second)) {
        c->second = true;
        continue;
      }
      const auto file = position_file_view(node.cells);
      c->second = file && !file->empty() && test_file(*file);
    }
    for (const auto& [endpoint, from] : callers) {
      bool all = true;
      for (NodeId f : from) all = all && caller_test[f];
      if (all) out.insert(endpoint);
    }
  }
  return out;
}

}  // namespace vesk_engine::passes
