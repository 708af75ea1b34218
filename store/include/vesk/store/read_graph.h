#pragma once
// Reading a graph directory: every file the manifest lists is checked against
// its content hash before anything is decoded; code shards and the cross-stack
// container are mapped, decoded into repository graphs and cross edges, and
// joined into a merged graph that owns all of its data (a small layout's
// mappings are held until the next read lets its own go: see hold_last).
//
// Manifest paths are trusted only as plain file names directly inside the
// directory: a path with a separator, a leading "." (so also ".."), or an
// absolute path makes the whole layout Corrupt before any file is opened.
// Shard files are opened without following a final symbolic link.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/graph/types.h"
#include "vesk/store/code_spans.h"
#include "vesk/store/container.h"
#include "vesk/store/layout.h"

struct stat;

namespace vesk_store::layout {

// A read-only mapping of a whole file (no final symbolic link followed).
//
// A mapping held by hold_last is taken again, instead of mapping the file
// anew, when the file opened is the held one's and unchanged by its status
// (device, inode, size, modification and status-change times): the same
// inode's pages at the same size are the bytes a fresh mapping would show.
// A process that reads the same layout or memo again (a long-lived host
// asking once more) so maps nothing, faults nothing in and unmaps nothing:
// the unmapping of the last set alone cost a virtual machine a quarter of
// such a repeated small load.
class MappedFile {
 public:
  static std::expected<MappedFile, StoreError> open(const std::filesystem::path& path);
  // The same for a file its caller opened (a regular file, no final link
  // followed) and took the status of; `shown` names it in errors.
  static std::expected<MappedFile, StoreError> map(int fd, const struct stat& st, const std::filesystem::path& shown);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  archive::Bytes bytes() const { return {data_, size_}; }
  // Whether this is a held mapping taken again (its pages were read before,
  // so they need no mapping in).
  bool taken_again() const { return taken_again_; }

  // What tells this file and content from another's.
  struct Identity {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  Identity identity_;
  bool taken_again_ = false;
  friend struct HeldMappings;
};

// Callers whose mappings are held apart from each other's.
enum class HeldSlot { BuildMemo, Layout };

// Keeps `files` mapped, when together they hold at most `at_most` bytes,
// until the next call for the same slot lets them go, or the process ends;
// larger sets are unmapped at once. Unmapping a file mapping whose pages were
// read costs a virtual machine far more than the process's exit does in
// taking it down with everything else (a 137-170 KiB file: a tenth of a small
// load's or served build's own time; a 2.4 MB memo 0.2-0.4 ms), and a host
// reading again pays as it paid before. At most one set per slot, and, since
// writers rename over the files, bytes that nobody changes (a replaced or
// removed file keeps its space only until the next call or the exit). The
// holder is never destroyed, so that the exit does not unmap the set one
// mapping at a time either. A held mapping of the file that MappedFile opens
// next is taken out of the set (see MappedFile).
void hold_last(HeldSlot slot, std::vector<MappedFile> files, std::size_t at_most);

// The whole content of the file at `path`, checked against `entry`:
// MissingShard when its metadata cannot be read, Io when it cannot be read,
// ContentHashMismatch (name, manifest hash, file hash) when it differs.
std::expected<std::string, StoreError> verified_bytes(const ShardEntry& entry, const std::filesystem::path& path);

// Every entry's `path` (shards and cross) is a plain file name, else Corrupt
// "manifest shard {name}: path {path} is not a plain file name in the graph directory".
std::expected<void, StoreError> check_shard_paths(const Manifest& m);

// A mapped container whose bytes were verified against the manifest.
struct MappedShard {
  std::string name;
  std::unique_ptr<MappedFile> file;  // keeps the bytes `container` reads alive
  MmapContainer container;
};

// A graph directory opened for reading.
struct ShardedMmap {
  Manifest manifest;
  std::vector<MappedShard> shards;  // code shards, manifest order
  std::optional<MappedShard> cross;

  static std::expected<ShardedMmap, StoreError> open(const std::filesystem::path& dir);
  // The same with the directory's manifest read (strictly) by the caller.
  static std::expected<ShardedMmap, StoreError> open(const std::filesystem::path& dir, Manifest manifest);
};

// An FsCodeSource over the canonical roots of the rows that have one (rows
// whose root cannot be made canonical are left out); none when none is left.
std::unique_ptr<code_section::FsCodeSource> layout_code_source(const std::vector<RepoMeta>& repos,
                                                               const std::filesystem::path& dir);

// The merged graph (pending pass-undo list filled) and its metadata (with the
// unresolved code-span count). Prints "[gmap] needs rebuild: {dir}: {reason}"
// before returning an error that a rebuild cures.
std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_merged_sharded_meta(
    const std::filesystem::path& dir);
// The same with the directory's manifest read (strictly) by the caller.
std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_merged_sharded_meta(
    const std::filesystem::path& dir, Manifest manifest);

// The foreign shards (verified bytes) and member rows a rewrite must keep.
std::expected<LayoutExtras, StoreError> read_layout_extras(const std::filesystem::path& dir);

}  // namespace vesk_store::layout
