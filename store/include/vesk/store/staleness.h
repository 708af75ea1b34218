#pragma once
// Whether a stored graph still matches its repository: the same engine build
// wrote it, the outside inputs under `<repo>/.vesk` hash as recorded, no
// source file the build would walk is newer than `manifest.json`, and no
// walked directory changed its entries after the layout was written.
#include <chrono>
#include <ctime>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/store/manifest.h"

namespace vesk_store::layout {

// A file system modification time as (seconds, nanoseconds).
struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const FileTime&) const = default;
};

// The modification time of `path` (symbolic links not followed), or none.
std::optional<FileTime> mtime_of(const std::filesystem::path& path);

// True when the layout in `dir` is stale for the repository at `root`.
// Never fails: any read problem counts as stale. Prints "[gmap] stale: ..."
// lines for the schema, build-stamp and outside-input verdicts.
bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& root);
// The same over a manifest the caller has read (and read strictly) already,
// with `manifest_stat` the manifest's status taken before its bytes were read.
bool is_gmap_stale(const std::filesystem::path& dir, const std::filesystem::path& root, const Manifest& manifest,
                   const struct stat& manifest_stat);

// The `path` of the first code shard, or of the cross file, that the manifest
// in `dir` lists and that is not a regular file in `dir` (a symbolic link
// counts as missing). Only metadata is read: a shard damaged in place is not
// seen here. None when every one is there or the manifest cannot be read.
std::optional<std::string> first_missing_shard(const std::filesystem::path& dir);

// The outside inputs under `<root>/.vesk` (not `.vesk/graph`): repository-
// relative "/"-joined path -> hex XXH64. Left out: manifest.json,
// parse_cache.bin, .gitignore, *.gmap, *.lock, *.tmp, unreadable files and
// every symbolic link (a link is recorded as absent, never followed). A
// symlinked `.vesk` gives an empty map. An input past the cap a build reads it
// under (the overlay, the sidecar files: input_caps.h) is never read: its
// stamp is OVER_CAP_STAMP, since the build refuses it by its size alone.
InputMap external_inputs_fingerprint(const std::filesystem::path& root);

// The stamp of an input past its cap; no hash text (16 hex digits) equals it.
inline constexpr std::string_view OVER_CAP_STAMP = "over-cap";

namespace recorded_inputs {
// The empty map answered for a repository that matched but has nothing recorded.
extern const InputMap NONE;
}

// The first repository row of `m` whose recorded root (joined onto `dir`) is
// `root`, both resolved (canonical, else absolute); none when no row records it.
const RepoMeta* repo_row_for(const Manifest& m, const std::filesystem::path& dir, const std::filesystem::path& root);

// The recorded fingerprint that applies to `root` (borrowed from `m` or NONE).
const InputMap& recorded_inputs_for(const Manifest& m, const std::filesystem::path& dir,
                                    const std::filesystem::path& root);

// The smallest path whose hash differs between the two maps (or that only one holds).
std::optional<std::string> first_changed_input(const InputMap& recorded, const InputMap& current);

// True when the repository holds a walked file, a gated directory or a walked
// directory modified after `t` (a walked directory changes when an entry is
// deleted, renamed or created in it). The root and the walked directories
// that hold `dir` count only when also modified after `written`, the time the
// layout was written, since writing it may have created entries in them.
// Reads only listings and metadata; stops at the first newer entry.
bool scan_for_newer(const std::filesystem::path& root, const std::filesystem::path& dir, FileTime t,
                    FileTime written);
// The same with `written` = `t`.
bool scan_for_newer(const std::filesystem::path& root, const std::filesystem::path& dir, FileTime t);

}  // namespace vesk_store::layout
