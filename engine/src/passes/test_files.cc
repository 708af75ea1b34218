/*
 * Builds the value that tells a repository's test files from the rest, out of the overlay's test
 * matcher and a list of project directories, each flagged as test or not. Callers holding the
 * walk's project roots or a graph both end in the overload that takes manifest paths, which does
 * the filesystem work. The graph route runs only when the build inputs carry no ready value. No
 * state is kept between calls.
 */
#include "passes/test_files.h"

#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/walk_io.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/snapshots/test_project.h"

namespace vesk_engine::passes {

namespace {

namespace ct = vesk_core::cell_type;

// Whether a project file marks a test project; one not read for its test
// mark (a document type, its size, its depth, malformed XML) marks none and
// leaves "[tests] skipped project file={} reason={}".
bool project_marks_tests(const std::filesystem::path& root, const std::string& manifest) {
  namespace tp = vesk_snapshots::test_project;
  const auto text = vesk_code_domain::walk_io::read_regular_inside_or_error(root, root / manifest, tp::kMaxProjectFile);
  // Stays false for a read error other than TooLarge, so such a file is unmarked without a
  // diagnostic; an oversized file or a failed mark read turns it into an error and reaches the
  // line below.
  std::expected<bool, std::string> mark = false;  // a file that cannot be read says nothing
  if (text) mark = tp::read_test_mark(*text);
  else if (text.error().kind == vesk_core::fs::FsError::Kind::TooLarge) mark = std::unexpected(tp::over_cap_reason());
  if (mark) return *mark;
  vesk_core::diag::diag_line(fmt::format("[tests] skipped project file={} reason={}", manifest, mark.error()));
  return false;
}

// Appends the manifests the PROJECT nodes of `repo` name (their ORIGIN "manifest").
void project_manifests(const vesk_graph::types::RepoGraph& repo, std::vector<std::string>& out) {
  for (const auto& node : repo.nodes) {
    const auto k = repo.nav.kinds.find(node.id);
    if (k == repo.nav.kinds.end() || k->second != vesk_core::node_kind::PROJECT) continue;
    for (const vesk_core::Cell& cell : node.cells) {
      if (cell.kind != ct::ORIGIN || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
      // With exceptions off, malformed JSON gives a discarded value that is no object, so the loop
      // goes on to the node's next ORIGIN cell.
      const nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
      if (!v.is_object()) continue;
      const auto m = v.find("manifest");
      if (m != v.end() && m->is_string()) out.push_back(m->get<std::string>());
      // The first ORIGIN cell holding an object settles the node, even if it has no string
      // "manifest".
      break;
    }
  }
}

}  // namespace

vesk_graph::test_code::TestFiles test_files(std::string_view root,
                                            const vesk_code_domain::vesk_config::LoadedConfig* config,
                                            std::span<const std::string> manifests) {
  vesk_graph::test_code::TestFiles::Projects projects;
  std::error_code ec;
  std::filesystem::path canon;
  bool rooted = false;
  for (const std::string& manifest : manifests) {
    if (!manifest.ends_with(".csproj") || manifest.starts_with('/') || manifest.find("..") != std::string::npos)
      continue;
    // The root is resolved once, at the first manifest that passes the filter, so a repository
    // without C# projects never touches the disk here.
    if (!rooted) {
      canon = std::filesystem::canonical(std::filesystem::path(std::string(root)), ec);
      // Can only happen before the first entry is added, so an unresolvable root leaves the
      // project list empty while the overlay's matcher still applies.
      if (ec) break;
      rooted = true;
    }
    const std::size_t slash = manifest.rfind('/');
    // "src/A.Tests/A.Tests.csproj" is listed under "src/A.Tests", and "A.csproj" at the root under
    // the empty string. Projects without the mark are listed too, with false.
    projects.emplace_back(slash == std::string::npos ? std::string() : manifest.substr(0, slash),
                          project_marks_tests(canon, manifest));
  }
  return {config ? config->config.walk.tests_matcher() : std::nullopt, std::move(projects)};
}

vesk_graph::test_code::TestFiles test_files(std::string_view root,
                                            const vesk_code_domain::vesk_config::LoadedConfig* config,
                                            std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::string> manifests;
  manifests.reserve(roots.size());
  for (const auto& r : roots) manifests.push_back(r.manifest);
  return test_files(root, config, manifests);
}

std::shared_ptr<const vesk_graph::test_code::TestFiles> test_files_of(const outside::RepoInputs& in,
                                                                      const vesk_graph::types::MergedGraph& graph) {
  if (in.test_files) return in.test_files;
  // A repository's PROJECT nodes sit in a graph of their own, beside its
  // language graphs.
  std::vector<std::string> manifests;
  // Several graphs can carry the same repository name, so the search does not stop at the first
  // match.
  for (const auto& repo : graph.repos)
    if (repo.repo == in.repo) project_manifests(repo, manifests);
  return std::make_shared<const vesk_graph::test_code::TestFiles>(
      test_files(in.root, in.config ? &*in.config : nullptr, manifests));
}

}  // namespace vesk_engine::passes
