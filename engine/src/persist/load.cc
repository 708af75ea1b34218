// Loading a stored layout, or rebuilding it.
#include "vesk/engine/persist/load.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "vesk/code_domain/code_span.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/store/layout_dir.h"
#include "vesk/store/manifest.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/staleness.h"

namespace vesk_engine::persist {
namespace {

namespace stdfs = std::filesystem;
namespace layout = vesk_store::layout;
using vesk_core::diag::diag_line;

std::expected<LayoutRead, vesk_store::StoreError> read_layout_from(const stdfs::path& dir,
                                                                   std::optional<layout::Manifest> manifest);

struct Decision {
  std::optional<std::string> reason;  // none: try to open the layout
};

// The roots a rebuild would build from, or none.
std::optional<std::vector<stdfs::path>> rebuild_roots(const stdfs::path& dir,
                                                      const std::optional<stdfs::path>& repo_path,
                                                      const std::optional<layout::LenientManifest>& lenient) {
  if (repo_path) return std::vector<stdfs::path>{*repo_path};
  if (!lenient || lenient->repos.empty()) return std::nullopt;
  for (const auto& r : lenient->repos)
    if (!r.root) return std::nullopt;
  // A repository's own graph directory is rebuilt only from roots inside that repository.
  std::optional<stdfs::path> owner;
  if (auto r = layout::repo_root_of_gmap_dir(dir)) owner = lenient_absolute(*r);
  std::vector<stdfs::path> out;
  for (const auto& r : lenient->repos) {
    stdfs::path p = lenient_absolute(dir / *r.root);
    if (owner && !vesk_core::fs::is_inside(*owner, p)) {
      diag_line(fmt::format("[gmap] warning: {} records repo root {} outside {}; not used for a rebuild",
                            dir.string(), p.string(), owner->string()));
      continue;
    }
    out.push_back(std::move(p));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

LoadError needs_rebuild(const stdfs::path& dir, std::string_view reason, std::string_view what) {
  return LoadError{fmt::format("{}: needs rebuild ({}); {}", dir.string(), reason, what), ""};
}

constexpr std::string_view STALE_REASON = "stale: sources changed since the layout was written";
constexpr std::string_view NO_REBUILD = "rebuild disabled by the caller";

std::string spans_reason(std::uint64_t unresolved) {
  return fmt::format("source changed since the layout was written: {} code spans unresolved", unresolved);
}

// Drops the CODE cells that still hold a span reference after reading.
void drop_unresolved_code(vesk_graph::types::MergedGraph& graph) {
  for (auto& repo : graph.repos)
    for (auto& node : repo.nodes)
      std::erase_if(node.cells, [](const vesk_core::Cell& c) {
        return c.kind == vesk_core::cell_type::CODE && vesk_code_domain::is_span_payload(c.payload);
      });
}

// `writer`: the build stamp the manifest records, when it could be read.
std::expected<LoadResult, LoadError> rebuild(const stdfs::path& dir, const std::string& reason,
                                             const std::optional<std::vector<stdfs::path>>& roots,
                                             bool allow_rebuild, const std::optional<std::string>& writer) {
  if (!allow_rebuild) return std::unexpected(needs_rebuild(dir, reason, NO_REBUILD));
  if (!roots) return std::unexpected(needs_rebuild(dir, reason, "pass repo_path to rebuild it"));
  std::vector<std::string> texts;
  for (const auto& root : *roots) {
    std::error_code ec;
    // The repository was moved or deleted: say which build wrote the graph,
    // and the two ways to a loaded graph again.
    if (!stdfs::is_directory(root, ec))
      return std::unexpected(needs_rebuild(
          dir, reason,
          fmt::format("cannot rebuild: repo root {} does not exist; the graph was written by vesk {}: pass "
                      "repo_path naming the repository where it is now, or build it again (generate, then "
                      "save_to or save_to_default)",
                      root.string(), !writer ? "of an unreadable manifest" : writer->empty() ? "with no build stamp" : *writer)));
    if (!vesk_core::json::is_valid_utf8(root.native()))
      return std::unexpected(
          needs_rebuild(dir, reason, fmt::format("cannot rebuild: repo root {} is not UTF-8", root.string())));
    texts.push_back(root.native());
  }
  const bool off = persistence_off();
  const FileTime started = wall_clock_now();
  assembly::BuildResult built = [&]() -> assembly::BuildResult {
    const assembly::GenerateOpts opts{};
    if (texts.size() == 1) {
      if (!off) return assembly::generate_one_opts(texts[0], true, opts);
      return assembly::generate_one_inner(stdfs::path(texts[0]), texts[0], nullptr, opts);
    }
    return assembly::generate_many(texts);
  }();
  if (!built) return std::unexpected(needs_rebuild(dir, reason, fmt::format("rebuild failed: {}", built.error())));
  if (!off) {
    auto w = persist_graph(built->graph, built->repo_labels, built->repo_roots, built->parse_errors, dir, "rebuild");
    if (w) {
      settle_manifest_mtime(dir, started);
    } else {
      diag_line(fmt::format("[gmap] warning: rebuilt {} but could not write it: {}", dir.string(), w.error()));
    }
  }
  diag_line(fmt::format("[gmap] rebuilt {} ({})", dir.string(), reason));
  return LoadResult{std::move(*built), reason, started};
}

// An entry the layout owns that something else took the place of: the
// manifest, or a file it lists, that is there but not a regular file.
// `bytes`: the manifest's bytes as this load read them, if it could;
// `strict`: their strict reading, if they have one.
std::optional<std::string> damaged_entry(const stdfs::path& dir, const std::optional<std::string>& bytes,
                                         const std::optional<layout::Manifest>& strict) {
  auto kind_of = [](const stdfs::path& p) -> std::optional<std::string_view> {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    return "not a regular file";
  };
  auto named = [](const stdfs::path& p, std::string_view kind) {
    return fmt::format("{} is {}, not a file of the layout; remove it, or load with rebuild=True to replace it",
                       p.string(), kind);
  };
  const stdfs::path manifest = dir / layout::MANIFEST_FILE;
  if (auto k = kind_of(manifest)) return named(manifest, *k);
  if (!bytes) return std::nullopt;
  if (const auto& m = strict) {
    std::vector<std::string> paths;
    for (const auto& e : m->shards) paths.push_back(e.path);
    if (m->cross) paths.push_back(m->cross->path);
    for (const auto& p : paths)
      if (layout::is_plain_shard_path(p))
        if (auto k = kind_of(dir / p)) return named(dir / p, *k);
  }
  return std::nullopt;
}

// Reads the layout; a read that fails while the manifest is being replaced
// (a save between our reading the manifest and a shard) is read again, so
// that a reader gets the old graph or the new one.
// The first read goes by the manifest this load has read and judged already
// (`bytes` and their strict reading `strict`), when it has them; a later one
// reads the manifest again.
std::expected<LayoutRead, vesk_store::StoreError> read_layout_settled(const stdfs::path& dir,
                                                                      const std::optional<std::string>& bytes,
                                                                      std::optional<layout::Manifest> strict) {
  constexpr int kTries = 4;
  for (int i = 1;; ++i) {
    std::optional<std::string> before;
    std::optional<layout::Manifest> given;
    if (i == 1 && bytes && strict) {
      before = *bytes;
      given = std::move(strict);
    } else if (auto b = vesk_core::fs::read_regular_file(dir / layout::MANIFEST_FILE, layout::MANIFEST_MAX_BYTES)) {
      before = std::move(*b);
    }
    auto read = read_layout_from(dir, std::move(given));
    if (read || i == kTries) return read;
    const auto after = vesk_core::fs::read_regular_file(dir / layout::MANIFEST_FILE, layout::MANIFEST_MAX_BYTES);
    if (!before || !after || *before == *after) return read;
  }
}

}  // namespace

std::string LoadError::display() const { return hint.empty() ? message : fmt::format("{} - {}", message, hint); }

LoadError LoadError::from_store(const stdfs::path& dir, const vesk_store::StoreError& error) {
  std::string detail = error.rebuild_reason().value_or(error.message());
  return LoadError{fmt::format("{}: {}", dir.string(), detail), error.needs_rebuild() ? "rebuild the graph" : ""};
}

bool persistence_off() {
  const char* v = std::getenv("VESK_NO_PERSIST");
  return v != nullptr && std::string_view(v) == "1";
}

std::expected<LayoutRead, vesk_store::StoreError> read_layout(const stdfs::path& dir) {
  return read_layout_from(dir, std::nullopt);
}

namespace {

std::expected<LayoutRead, vesk_store::StoreError> read_layout_from(const stdfs::path& dir,
                                                                   std::optional<layout::Manifest> manifest) {
  auto opened = manifest ? layout::read_merged_sharded_meta(dir, std::move(*manifest))
                         : layout::read_merged_sharded_meta(dir);
  if (!opened) return std::unexpected(opened.error());
  auto& [graph, meta] = *opened;
  LayoutRead out;
  for (const auto& row : meta.repos) {
    if (!row.label.empty()) out.result.repo_labels[row.id] = row.label;
    if (row.root) {
      stdfs::path joined = dir / *row.root;
      std::error_code ec;
      stdfs::path c = stdfs::canonical(joined, ec);
      out.result.repo_roots[row.id] = vesk_code_domain::path_text::lossy(ec ? joined : c);
    }
  }
  std::uint64_t nodes = 0, edges = 0, properties = 0;
  for (const auto& g : graph.repos) {
    nodes += g.nodes.size();
    edges += g.edges.size();
    properties += g.properties.size();
  }
  edges += graph.cross_edges.size();
  diag_line(fmt::format("[gmap] loaded {}: repos={} labeled={} parse_errors={} properties={} pass_undo={}",
                        dir.string(), meta.repos.size(), out.result.repo_labels.size(), meta.parse_errors.size(),
                        properties, graph.pass_undo.size()));
  out.result.graph = std::move(graph);
  out.result.parse_errors = std::move(meta.parse_errors);
  out.result.node_count = nodes;
  out.result.edge_count = edges;
  out.unresolved_spans = meta.unresolved_spans;
  if (out.unresolved_spans != 0) drop_unresolved_code(out.result.graph);
  return out;
}

}  // namespace

std::optional<LoadError> stale_refusal(const stdfs::path& dir) {
  if (layout::linked_graph_dir(dir)) return std::nullopt;
  const std::optional<layout::LenientManifest> lenient = layout::read_manifest_lenient(dir);
  if (!lenient || lenient->schema_version != layout::MANIFEST_SCHEMA || lenient->build_stamp != layout::build_stamp())
    return std::nullopt;
  const auto roots = rebuild_roots(dir, std::nullopt, lenient);
  if (!roots) return std::nullopt;
  for (const auto& root : *roots) {
    // Sources that are not here cannot be compared: such a layout is taken as stored.
    std::error_code ec;
    if (!stdfs::is_directory(root, ec)) continue;
    if (layout::is_gmap_stale(dir, root)) return needs_rebuild(dir, STALE_REASON, NO_REBUILD);
  }
  return std::nullopt;
}

std::optional<LoadError> spans_refusal(const stdfs::path& dir, std::uint64_t unresolved) {
  if (unresolved == 0) return std::nullopt;
  // Spans of sources that are not here could not be checked at all.
  const auto roots = rebuild_roots(dir, std::nullopt, layout::read_manifest_lenient(dir));
  if (!roots) return std::nullopt;
  for (const auto& root : *roots) {
    std::error_code ec;
    if (!stdfs::is_directory(root, ec)) return std::nullopt;
  }
  return needs_rebuild(dir, spans_reason(unresolved), NO_REBUILD);
}

bool layout_is_stale(const stdfs::path& dir, const stdfs::path& root) {
  // A repository that is not there, or not one the layout was built from, has
  // no sources to compare: like every other problem, it counts as stale.
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) {
    diag_line(fmt::format("[gmap] stale: repository {} is not a directory", vesk_code_domain::path_text::lossy(root)));
    return true;
  }
  const auto m = layout::linked_graph_dir(dir) ? std::nullopt : std::optional(layout::read_manifest(dir));
  if (m && *m) {
    const auto& manifest = **m;
    const bool rooted = std::ranges::any_of(manifest.repos, [](const auto& row) { return row.root.has_value(); });
    if (rooted && !layout::repo_row_for(manifest, dir, root)) {
      diag_line(fmt::format("[gmap] stale: {} is not a repository this layout was built from",
                            vesk_code_domain::path_text::lossy(root)));
      return true;
    }
  }
  if (layout::is_gmap_stale(dir, root)) return true;
  const std::optional<std::string> missing = layout::first_missing_shard(dir);
  if (!missing) return false;
  diag_line(fmt::format("[gmap] stale: shard {} missing - regenerating", *missing));
  return true;
}

std::expected<LoadResult, LoadError> load_or_rebuild(const stdfs::path& dir,
                                                     const std::optional<stdfs::path>& repo_path,
                                                     bool allow_rebuild) {
  // A repository's own layout behind a symbolic link is neither read nor written.
  const std::optional<stdfs::path> linked = layout::linked_graph_dir(dir);
  // The manifest is read once for the checks before the layout's own read
  // (which reads it again, with the shards it names).
  // Its status is taken first: the staleness verdict reads its times as of
  // these bytes or earlier, never later.
  struct stat manifest_stat{};
  bool stated = false;
  std::optional<std::string> manifest;
  if (!linked) {
    stated = ::lstat((dir / layout::MANIFEST_FILE).c_str(), &manifest_stat) == 0;
    if (auto b = layout::read_manifest_bytes(dir)) manifest = std::move(*b);
  }
  std::optional<layout::LenientManifest> lenient;
  if (manifest)
    if (auto m = layout::parse_lenient_manifest(*manifest)) lenient = std::move(*m);
  std::optional<layout::Manifest> strict;
  if (manifest)
    if (auto m = layout::manifest_from_bytes(*manifest)) strict = std::move(*m);
  const auto roots = rebuild_roots(dir, repo_path, lenient);
  // Not a graph directory at all (a repository root given by mistake):
  // refused before anything is built, written or removed.
  if (auto why = layout::foreign_dir_refusal(dir)) return std::unexpected(LoadError{*why, ""});
  std::optional<std::string> reason;
  if (linked) {
    reason = fmt::format("{} is a symbolic link", linked->string());
  } else if (auto damaged = damaged_entry(dir, manifest, strict)) {
    reason = std::move(*damaged);
  } else if (!lenient) {
    struct stat st{};
    if (::lstat((dir / layout::MANIFEST_FILE).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      reason = "no layout";
  } else if (lenient->schema_version != layout::MANIFEST_SCHEMA) {
    reason = fmt::format("old format (manifest schema {}, this build reads {})", lenient->schema_version,
                         layout::MANIFEST_SCHEMA);
  } else if (lenient->build_stamp != layout::build_stamp()) {
    reason = fmt::format("written by another vesk build ({})",
                         lenient->build_stamp.empty() ? "no build stamp" : lenient->build_stamp);
  } else if (std::error_code ec; repo_path && !stdfs::is_directory(*repo_path, ec)) {
    // A mistyped or moved repository has no sources to compare the layout
    // with: never loaded as fresh for it.
    reason = fmt::format("repository {} is not a directory", vesk_code_domain::path_text::lossy(*repo_path));
  } else if (roots) {
    for (const auto& root : *roots)
      if (strict && stated ? layout::is_gmap_stale(dir, root, *strict, manifest_stat)
                           : layout::is_gmap_stale(dir, root)) {
        reason = std::string(STALE_REASON);
        break;
      }
  }
  if (!reason) {
    // Taken before the read: a layout rewritten meanwhile is then at worst seen as older than it is.
    const std::optional<FileTime> written = layout::mtime_of(dir / layout::MANIFEST_FILE);
    auto read = read_layout_settled(dir, manifest, std::move(strict));
    if (!read) {
      auto why = read.error().rebuild_reason();
      if (!why) return std::unexpected(LoadError::from_store(dir, read.error()));
      reason = std::move(*why);
    } else if (read->unresolved_spans != 0) {
      reason = spans_reason(read->unresolved_spans);
    } else {
      return LoadResult{std::move(read->result), std::nullopt, written};
    }
  }
  return rebuild(dir, *reason, roots, allow_rebuild,
                 lenient ? std::optional<std::string>(lenient->build_stamp) : std::nullopt);
}

}  // namespace vesk_engine::persist
