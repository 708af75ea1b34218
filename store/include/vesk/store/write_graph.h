#pragma once
// Writing a merged graph into a graph directory: one code shard per
// repository graph, the foreign shards a caller keeps, `cross_stack.gmap` when
// there are cross edges, and `manifest.json` last. A file whose bytes would not
// change is left untouched, so rewriting an unchanged graph writes nothing.
// Every file goes through write_atomic, never over a file the live manifest
// lists: a changed shard whose name is in use is written as
// "<name>.<first 16 hex digits of its hash>.gmap", so that until the new
// manifest replaces the old one the old layout stays whole. After that, what
// only the old layout owned is removed (layout_dir.h). A directory that is
// not a graph directory is refused before anything is written.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/graph/types.h"
#include "vesk/store/layout.h"

namespace vesk_store::layout {

// What a write records beside the graph.
struct Recorded {
  std::vector<PassUndo> pass_undo;
  std::span<const ForeignShard> foreign;
  std::span<const MemberMeta> members;
  InputMap external_inputs;
  std::map<vesk_core::RepoId, InputMap> external_inputs_by_repo;
};

using NamedShard = std::pair<std::string, const vesk_graph::types::RepoGraph*>;

// "repo-{id}" for a single graph; "repo-{id}-{nn}" (position, at least two
// digits) for every graph otherwise.
std::vector<std::string> shard_names(const vesk_graph::types::MergedGraph& graph);

// True when the file at `path` exists with exactly `bytes`.
bool on_disk_is(const std::filesystem::path& path, std::string_view bytes);

std::expected<Manifest, StoreError> write_sharded_with(std::span<const NamedShard> shards,
                                                       const std::vector<vesk_core::Edge>& cross_edges,
                                                       const LayoutMeta& meta, const std::filesystem::path& dir,
                                                       Recorded recorded);

// Names the shards and fills the pass-undo rows from the graph.
std::expected<Manifest, StoreError> write_merged_with(const vesk_graph::types::MergedGraph& graph,
                                                      const LayoutMeta& meta, const std::filesystem::path& dir,
                                                      Recorded recorded);

// Records the outside inputs of the repository found from the directory's
// place (`repo_root_of_gmap_dir`, else the single row's root) and, for a
// layout of several rooted repositories, per repository.
std::expected<Manifest, StoreError> write_merged_sharded_extras(const vesk_graph::types::MergedGraph& graph,
                                                                const LayoutMeta& meta,
                                                                std::span<const ForeignShard> foreign,
                                                                std::span<const MemberMeta> members,
                                                                const std::filesystem::path& dir);

std::expected<Manifest, StoreError> write_merged_sharded_meta(const vesk_graph::types::MergedGraph& graph,
                                                              const LayoutMeta& meta,
                                                              const std::filesystem::path& dir);

// Records the outside inputs of the repository at `root`, taken now.
std::expected<Manifest, StoreError> write_merged_sharded_for_repo(const vesk_graph::types::MergedGraph& graph,
                                                                  const LayoutMeta& meta,
                                                                  const std::filesystem::path& dir,
                                                                  const std::filesystem::path& root);

}  // namespace vesk_store::layout
