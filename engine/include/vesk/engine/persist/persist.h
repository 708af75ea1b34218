#pragma once
// Saving a built graph as a layout: the manifest metadata (repository rows
// with labels, roots relative to the graph directory and HEAD revisions; the
// parse errors), the store's layout writer, and the housekeeping around it
// (the directory's own `.gitignore`, removal of shard files no manifest lists
// any more, the notice about a legacy layout, the one-line diagnostics).
//
// Every write goes through the store's atomic writer. A graph is never written
// through a symbolic link: a graph directory that is a link, or the `.vesk`
// directory of a `<repo>/.vesk/graph` that is one, refuses the save.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"
#include "vesk/store/layout.h"
#include "vesk/store/staleness.h"

namespace vesk_engine::persist {

using vesk_store::layout::FileTime;
using vesk_store::layout::LayoutMeta;
using vesk_store::layout::Manifest;
using LabelMap = std::map<vesk_core::RepoId, std::string>;

// `<root>/.vesk/graph`.
std::filesystem::path default_layout_dir(const std::filesystem::path& root);

// An absolute, as far as possible canonical form of a path that need not
// exist (the deepest existing ancestor canonicalised, the rest folded
// lexically). Never fails.
std::filesystem::path lenient_absolute(const std::filesystem::path& path);

// `root` relative to `dir`, "/"-joined ("." when equal), or none when no
// relative form exists (another first component, a non-name component to
// climb, a name that is not UTF-8).
std::optional<std::string> relative_root(const std::filesystem::path& dir, const std::filesystem::path& root);

// One row per repository id of either map (ascending), with label (or empty),
// root relative to `dir` (or absolute) and the HEAD commit of the root's work
// tree; the parse errors copied; unresolved spans 0.
LayoutMeta layout_meta(const LabelMap& labels, const LabelMap& roots, const std::vector<std::string>& parse_errors,
                       const std::filesystem::path& dir);

// Prints the "[gmap] meta:" line and writes with the store's layout writer.
// Error text "{writer}: persist to {dir}: {store error}".
std::expected<Manifest, std::string> write_layout(const vesk_graph::types::MergedGraph& graph, const LayoutMeta& meta,
                                                  const std::filesystem::path& dir, std::string_view writer);

// write_layout, then the persist timing line.
std::expected<void, std::string> persist_layout(const vesk_graph::types::MergedGraph& graph, const LayoutMeta& meta,
                                                const std::filesystem::path& dir, std::string_view writer);

// The save of one repository's graph: the manifest also records the outside
// inputs under `<repo>/.vesk`, taken now, so that staleness notices their
// changes. Refuses a linked directory; prints no lines. Error text
// "{writer}: persist to {dir}: {reason}".
std::expected<void, std::string> persist_layout_for_repo(const vesk_graph::types::MergedGraph& graph,
                                                         const LayoutMeta& meta, const std::filesystem::path& dir,
                                                         const std::filesystem::path& repo, std::string_view writer);

// The full save: directory, self-ignore file, legacy notice and tidying of a
// repository's own default directory, layout, "[gmap] wrote" line, orphan
// shard removal, timing line.
std::expected<void, std::string> persist_graph(const vesk_graph::types::MergedGraph& graph, const LabelMap& labels,
                                               const LabelMap& roots, const std::vector<std::string>& parse_errors,
                                               const std::filesystem::path& dir, std::string_view writer);

// "cross_stack.gmap", "repo-<digits>.gmap" or "repo-<digits>-<digits>.gmap".
bool is_orphan_shard_name(std::string_view name);

// Removes the regular files directly in `dir` with a shard name that `keep`
// does not hold (symbolic links are never removed); reports, never fails.
void remove_orphan_shards(const std::filesystem::path& dir, const std::set<std::string, std::less<>>& keep);

// Sets the modification time of `<dir>/manifest.json` to `time`, the moment
// the graph's sources were read (the start of its build, or the time of the
// layout it was loaded from), so that a source edited after that moment is
// newer than the manifest even when the graph was saved later. Reports a
// failure, never returns one.
void settle_manifest_mtime(const std::filesystem::path& dir, FileTime time);

// The wall-clock time now.
FileTime wall_clock_now();

// none when a graph may be written into `dir`; otherwise why not (the
// directory, or the `.vesk` of a `<repo>/.vesk/graph`, is a symbolic link).
std::optional<std::string> refuse_linked_dir(const std::filesystem::path& dir);

}  // namespace vesk_engine::persist
