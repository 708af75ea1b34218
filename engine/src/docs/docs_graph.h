#pragma once
// The repository's documentation as a graph of its own: the documents the
// walk read and the pages an outside tool left in the documentation snapshot
// (.vesk/docs-snapshot/manifest.jsonl), split into DOC_SECTION nodes, with a
// DOC_SPACE node per container of synchronised pages.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/doc_records.h"
#include "vesk/code_domain/input_caps.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/graph/types.h"

namespace vesk_engine::docs {

// The walk's documentation files, (repository-relative path, text), in walk order.
struct FileDocSource {
  std::span<const std::pair<std::string, std::string>> files;
  std::vector<vesk_code_domain::DocRecord> collect() const;
};

// The snapshot manifest, one JSON record per line. Read only as a regular file
// inside the repository, reached without a final symlink and never blocking.
struct SnapshotDocSource {
  std::filesystem::path root;
  std::filesystem::path manifest;
  static SnapshotDocSource for_repo(const std::filesystem::path& root);
  // One record per good line, in line order; an unreadable, oversized or
  // non-UTF-8 manifest gives none, a bad line is skipped.
  std::vector<vesk_code_domain::DocRecord> collect() const;
};

// Manifests above this many bytes count as unreadable.
inline constexpr std::size_t kManifestBound = vesk_code_domain::external_inputs::MAX_SNAPSHOT_FILE_BYTES;

// The records of a manifest text, as `collect` reads them.
std::vector<vesk_code_domain::DocRecord> parse_manifest(std::string_view text);

// Which rule admitted a walked file; the names are the scope marker's.
enum class DocRule : std::uint8_t { Root, ProjectRoot, Docs, Ai, Adr, ProjectDocs, Feature, SpecKit };
std::string_view doc_rule_name(DocRule rule);

bool is_wellknown_name(std::string_view name);
// Feature or SpecKit, or none.
std::optional<DocRule> sdd_rule(std::string_view path);
// A markdown file inside a decision-record directory.
bool is_adr_path(std::string_view path);
// The rule admitting a walked file at `rel_path`, or none. `project_dirs` are
// the non-empty project directories in order.
std::optional<DocRule> admit_file(std::string_view rel_path, std::span<const std::string> project_dirs);

// The documentation graph of one repository, or none when it made no node.
std::optional<vesk_graph::types::RepoGraph> build_docs_graph(
    std::vector<vesk_code_domain::DocRecord> records, vesk_core::RepoId repo,
    std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

// A documentation graph (none when it made no node) with the "[docs]" lines
// its making reports, not yet printed.
struct DocsGraph {
  std::optional<vesk_graph::types::RepoGraph> graph;
  std::vector<std::string> lines;
  bool operator==(const DocsGraph&) const = default;
};

// build_docs_graph with its lines handed back instead of printed.
DocsGraph make_docs_graph(std::vector<vesk_code_domain::DocRecord> records, vesk_core::RepoId repo,
                          std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

}  // namespace vesk_engine::docs
