#pragma once
// Loading a graph directory back into a graph, or rebuilding it through the
// build driver when the stored layout cannot be served unchanged (no layout,
// another manifest schema or build, sources changed, a damaged or missing
// shard, code spans that no longer resolve), writing the rebuilt layout back
// unless `VESK_NO_PERSIST` is exactly "1". Every decision prints its reason.
//
// Rebuild roots recorded in the manifest of a repository's own
// `<repo>/.vesk/graph` are used only when they lie inside that repository; a
// recorded root outside it is reported and not used.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk/engine/assembly/driver.h"
#include "vesk/store/error.h"
#include "vesk/store/staleness.h"

namespace vesk_engine::persist {

struct LoadResult {
  assembly::GenerateResult result;
  std::optional<std::string> rebuild_reason;  // present only when rebuilt
  // When the graph's sources were read: the start of the rebuild, or the
  // modification time of the layout served; none when that cannot be read.
  std::optional<vesk_store::layout::FileTime> sources_read_at;
};

struct LayoutRead {
  assembly::GenerateResult result;
  std::uint64_t unresolved_spans = 0;
};

struct LoadError {
  std::string message;
  std::string hint;  // empty or "rebuild the graph"

  // `message`, or "{message} - {hint}".
  std::string display() const;
  static LoadError from_store(const std::filesystem::path& dir, const vesk_store::StoreError& error);
};

// Whether `VESK_NO_PERSIST` is exactly "1" (read on every call).
bool persistence_off();

// Opens the layout without any staleness check; prints "[gmap] loaded ...".
// A CODE cell whose span no longer matches its source is dropped (the node
// reads as having no code; `unresolved_spans` counts it), so no span
// reference ever reaches an answer.
std::expected<LayoutRead, vesk_store::StoreError> read_layout(const std::filesystem::path& dir);

// The refusal load_or_rebuild(dir, none, false) gives a layout of this build
// and schema whose sources changed since they were read (the roots its
// manifest records are scanned); none when the layout is fresh, of another
// build or schema, or records no usable roots. A recorded root that is not an
// existing directory is not judged (the layout may have been built elsewhere).
std::optional<LoadError> stale_refusal(const std::filesystem::path& dir);

// The refusal load_or_rebuild(dir, none, false) gives a layout read with
// `unresolved` code spans; none for 0, and none when a root the manifest
// records is not an existing directory (its spans could not be checked; the
// code reads as none).
std::optional<LoadError> spans_refusal(const std::filesystem::path& dir, std::uint64_t unresolved);

// What the host's staleness check answers: stale when `root` is no directory
// or, for a manifest that records repository roots, none of them; else
// is_gmap_stale, or else a code shard or cross file that the manifest lists
// and that is missing (printed as "[gmap] stale: shard {path} missing -
// regenerating"). A shard damaged in place is found only by a load.
bool layout_is_stale(const std::filesystem::path& dir, const std::filesystem::path& root);

std::expected<LoadResult, LoadError> load_or_rebuild(const std::filesystem::path& dir,
                                                     const std::optional<std::filesystem::path>& repo_path,
                                                     bool allow_rebuild);

}  // namespace vesk_engine::persist
