// Opening, verifying and decoding a graph directory.
#include "vesk/store/read_graph.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "vesk/core/big_alloc.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/fs_stat.h"
#include "vesk/core/json.h"
#include "vesk/store/code_section.h"

namespace vesk_store::layout {
namespace {

namespace stdfs = std::filesystem;
using vesk_core::diag::diag_line;

// Foreign shards are held in memory whole; anything larger is refused.
constexpr std::size_t kMaxShardBytes = std::size_t{4} << 30;

// An errno wins when there is one. Without it only NotFound keeps its own kind, and the rest
// become Other with the message as given.
StoreError from_fs(const vesk_core::fs::FsError& e, const stdfs::path& path) {
  if (e.err != 0) return StoreError::io_errno(e.err, path.string());
  using FK = vesk_core::fs::FsError::Kind;
  return StoreError::io(e.kind == FK::NotFound ? IoKind::NotFound : IoKind::Other, e.message);
}

std::string hash_of(archive::Bytes b) { return hex_xxhash64(b); }

// The limit is on the sum over all shards and the cross shard of one layout, not on each file.
constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

// Takes the mappings of a layout read in full, when small; a larger layout's
// go with it and leave the held ones be.
void hold_if_small(ShardedMmap& sm) {
  // Moving the files out leaves the containers in `sm` pointing at bytes they no longer keep
  // alive, so nothing may read through `sm` after this call.
  std::vector<MappedFile> files;
  for (auto& s : sm.shards) files.push_back(std::move(*s.file));
  if (sm.cross) files.push_back(std::move(*sm.cross->file));
  hold_last(HeldSlot::Layout, std::move(files), kHeldBytes);
}

// Maps `dir/entry.path`, checks it against the manifest hash (before looking
// inside it), then checks its preamble and core.
std::expected<MappedShard, StoreError> open_verified(const ShardEntry& entry, const stdfs::path& dir) {
  const stdfs::path path = dir / entry.path;
  struct stat st{};
  // Asked first so that an absent file is reported by its shard name instead of as a plain I/O
  // error. lstat does not follow links, so a dangling link counts as present here and is left for
  // the open to refuse.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(StoreError(store_error::MissingShard{entry.name}));
  auto file = MappedFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto owned = std::make_unique<MappedFile>(std::move(*file));
  const std::string got = hash_of(owned->bytes());
  if (got != entry.content_hash)
    return std::unexpected(StoreError(store_error::ContentHashMismatch{entry.name, entry.content_hash, got}));
  // The container only borrows the mapping, so the file has to travel with it in the same
  // MappedShard.
  auto c = MmapContainer::from_bytes(owned->bytes());
  if (!c) return std::unexpected(c.error());
  return MappedShard{entry.name, std::move(owned), std::move(*c)};
}

// Opens and verifies the whole layout first, then decodes shard by shard into one graph, and adds
// the cross edges and the undo data last. The first failure ends the read, so no partly filled
// graph is returned.
std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_impl(
    const stdfs::path& dir, std::optional<Manifest> manifest) {
  auto opened = manifest ? ShardedMmap::open(dir, std::move(*manifest)) : ShardedMmap::open(dir);
  if (!opened) return std::unexpected(opened.error());
  ShardedMmap& sm = *opened;
  // Null when no repo root can be resolved; the decoder is then handed a null source.
  auto source = layout_code_source(sm.manifest.repos, dir);
  vesk_graph::types::MergedGraph graph;
  graph.repos.reserve(sm.shards.size());
  code_section::SpanStats total;
  for (const auto& shard : sm.shards) {
    // Decoding allocates every node, cell and map entry afresh, a few times
    // the shard's bytes (code text is read back from the sources): on memory
    // advised onto huge pages first, fresh pages fault once per 2 MiB instead
    // of once per page. Advice commits nothing, so a generous guess is cheap.
    // A small shard is advised for too: on a virtual machine that fills its
    // page tables behind the guest's, its decode's fifty to a hundred and fifty
    // small pages, each faulted in alone, cost more than one huge page's
    // clearing (a small package's load 2.2-3.0 -> 1.6-1.7 ms).
    vesk_core::advise_heap_for(std::max(shard.container.bytes().size() * 4, vesk_core::HEAP_ADVICE_LEAST));
    auto decoded = code_section::decode_repo_graph_counted(shard.container, source.get());
    if (!decoded) {
      // Only Corrupt errors are rebuilt with the shard's name in front. Other kinds pass through
      // unchanged, since rewording them as corrupt would lose what they are.
      if (const auto* c = decoded.error().as<store_error::Corrupt>())
        return std::unexpected(StoreError::corrupt(fmt::format("shard {}: {}", shard.name, c->text)));
      return std::unexpected(decoded.error());
    }
    total.rehydrated += decoded->second.rehydrated;
    total.unresolved += decoded->second.unresolved;
    graph.repos.push_back(std::move(decoded->first));
  }
  if (total.rehydrated != 0 || total.unresolved != 0)
    diag_line(fmt::format("[gmap] code spans: rehydrated={} unresolved={}", total.rehydrated, total.unresolved));
  // ShardedMmap::open() has checked the hashes of these shards but left them out of `sm.shards`,
  // so they are missing from the graph and are named here.
  for (const auto& e : sm.manifest.shards)
    if (e.graph_type != code_graph_type())
      diag_line(fmt::format("[gmap] skipped foreign shard {} graph_type={}", e.name, e.graph_type));
  if (sm.cross) {
    auto edges = code_section::decode_cross_edges(sm.cross->container);
    if (!edges) {
      if (const auto* c = edges.error().as<store_error::Corrupt>())
        return std::unexpected(StoreError::corrupt(fmt::format("shard cross_stack: {}", c->text)));
      return std::unexpected(edges.error());
    }
    graph.cross_edges = std::move(*edges);
  }
  // Takes copies, as the manifest is still needed below for its undo entries.
  LayoutMeta meta{sm.manifest.repos, sm.manifest.parse_errors, total.unresolved};
  auto undo = pass_undo_from_entries(sm.manifest.pass_undo);
  if (!undo) return std::unexpected(undo.error());
  graph.pass_undo = std::move(*undo);
  // Must stay the last use of `sm`, because it takes the mappings away from the containers. Reads
  // that failed earlier never get here, so they leave the held set as it was.
  hold_if_small(sm);
  return std::pair{std::move(graph), std::move(meta)};
}

}  // namespace

// The held sets, one per slot; never destroyed (see hold_last).
struct HeldMappings {
  // Guards `files`; take() and hold_last() may run on different threads.
  std::mutex mu;
  // Indexed by the numeric value of HeldSlot, so a new slot needs a larger array.
  std::vector<MappedFile> files[2];

  static HeldMappings& get() {
    static auto* const held = new HeldMappings;
    return *held;
  }

  // The held mapping of the file of `id`, taken out of its set; none when no
  // set holds it.
  std::optional<MappedFile> take(const MappedFile::Identity& id) {
    const std::lock_guard lock(mu);
    for (auto& set : files)
      for (auto it = set.begin(); it != set.end(); ++it)
        if (it->identity_ == id) {
          // The mapping has to be moved out before the erase, which destroys or overwrites the
          // element. The iterator is invalid afterwards, hence the return from inside the loop.
          std::optional<MappedFile> out(std::move(*it));
          set.erase(it);
          // Tells a mapping that was reused from one made by this open.
          out->taken_again_ = true;
          return out;
        }
    return std::nullopt;
  }
};

// Keeps the given mappings for a later MappedFile::map() of the same files. An empty set or one
// above `at_most` is not held: it is unmapped on return and the slot keeps what it had. A total of
// exactly `at_most` is still held.
void hold_last(HeldSlot slot, std::vector<MappedFile> files, std::size_t at_most) {
  std::size_t total = 0;
  for (const auto& f : files) total += f.bytes().size();
  if (total == 0 || total > at_most) return;
  HeldMappings& held = HeldMappings::get();
  std::vector<MappedFile> before;
  {
    const std::lock_guard lock(held.mu);
    // Replaces the slot's set instead of adding to it, so held memory does not grow from one
    // layout to the next.
    before = std::exchange(held.files[static_cast<std::size_t>(slot)], std::move(files));
  }
  // The set held before is unmapped here, outside the lock.
}

std::expected<MappedFile, StoreError> MappedFile::open(const stdfs::path& path) {
  struct stat st{};
  auto fd = vesk_core::fs::open_regular_nofollow(path, st);
  if (!fd) return std::unexpected(from_fs(fd.error(), path));
  return map(fd->get(), st, path);
}

// Returns a held mapping when one matches the file's identity, and otherwise makes a new one. The
// descriptor is not closed here and may be closed by the caller once this returns, as a mapping
// does not depend on it.
std::expected<MappedFile, StoreError> MappedFile::map(int fd, const struct stat& st, const stdfs::path& shown) {
  // Device and inode tell which file it is; size and both times tell whether it has changed since,
  // in which case no held mapping matches. Times are joined into nanoseconds, so 5 s and 7 ns
  // become 5,000,000,007. A negative size counts as zero.
  const Identity id{static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  // Empty files have no mapping, so there is nothing to look up.
  if (id.size > 0)
    if (auto held = HeldMappings::get().take(id)) return std::move(*held);
  MappedFile m;
  m.size_ = static_cast<std::size_t>(id.size);
  m.identity_ = id;
  // A zero length would make mmap fail, so an empty file becomes a MappedFile with null data,
  // which is no error.
  if (m.size_ > 0) {
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return std::unexpected(StoreError::io_errno(errno, shown.string()));
    m.data_ = static_cast<const std::uint8_t*>(p);
  }
  return m;
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(o.data_), size_(o.size_), identity_(o.identity_), taken_again_(o.taken_again_) {
  // Null data is what marks an object without a mapping, so clearing it keeps the source's
  // destructor from unmapping the pages. The address stays the same through a move, so spans into
  // the bytes remain valid.
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The mapping held so far goes first, while its address and length are still known. The
    // self-assignment test above keeps this from unmapping the bytes being moved.
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = o.data_;
    size_ = o.size_;
    identity_ = o.identity_;
    taken_again_ = o.taken_again_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  // Data is null for an empty file and after a move, and there is nothing to unmap then.
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// Reads the file into a string that the caller owns, and hashes that same string, so the bytes
// returned are the ones that were checked. Files above kMaxShardBytes are refused by the read.
std::expected<std::string, StoreError> verified_bytes(const ShardEntry& entry, const stdfs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(StoreError(store_error::MissingShard{entry.name}));
  auto bytes = vesk_core::fs::read_regular_file(path, kMaxShardBytes);
  if (!bytes) return std::unexpected(from_fs(bytes.error(), path));
  const std::string got = hex_xxhash64(std::string_view(*bytes));
  if (got != entry.content_hash)
    return std::unexpected(StoreError(store_error::ContentHashMismatch{entry.name, entry.content_hash, got}));
  return std::move(*bytes);
}

// Has to run before a manifest path is joined to the directory. Joining an absolute path drops the
// left side, so `dir / "/x"` is just `/x`, and a path with `..` would lead out of the directory as
// well.
std::expected<void, StoreError> check_shard_paths(const Manifest& m) {
  auto check = [](const ShardEntry& e) -> std::expected<void, StoreError> {
    if (is_plain_shard_path(e.path)) return {};
    return std::unexpected(StoreError::corrupt(
        fmt::format("manifest shard {}: path {} is not a plain file name in the graph directory",
                    vesk_core::json::quoted(e.name), vesk_core::json::quoted(e.path))));
  };
  for (const auto& e : m.shards)
    if (auto r = check(e); !r) return r;
  // The cross shard is kept apart from the list, so the loop above does not reach it.
  if (m.cross)
    if (auto r = check(*m.cross); !r) return r;
  return {};
}

std::expected<ShardedMmap, StoreError> ShardedMmap::open(const stdfs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest) return std::unexpected(manifest.error());
  return open(dir, std::move(*manifest));
}

// Checks the paths itself, since the manifest may come straight from a caller. Only shards of the
// code graph type end up in `shards`, in manifest order, and the first one that fails ends the
// whole open.
std::expected<ShardedMmap, StoreError> ShardedMmap::open(const stdfs::path& dir, Manifest manifest) {
  if (auto ok = check_shard_paths(manifest); !ok) return std::unexpected(ok.error());
  ShardedMmap sm;
  sm.manifest = std::move(manifest);
  for (const auto& e : sm.manifest.shards) {
    if (e.graph_type != code_graph_type()) {
      // Verified by hash, never mapped or decoded.
      struct stat st{};
      if (::lstat((dir / e.path).c_str(), &st) != 0)
        return std::unexpected(StoreError(store_error::MissingShard{e.name}));
      auto file = MappedFile::open(dir / e.path);
      if (!file) return std::unexpected(file.error());
      const std::string got = hash_of(file->bytes());
      if (got != e.content_hash)
        return std::unexpected(StoreError(store_error::ContentHashMismatch{e.name, e.content_hash, got}));
      continue;
    }
    auto shard = open_verified(e, dir);
    if (!shard) return std::unexpected(shard.error());
    sm.shards.push_back(std::move(*shard));
  }
  if (sm.manifest.cross) {
    // Goes through the same checks as a code shard, but its graph type is not looked at.
    auto shard = open_verified(*sm.manifest.cross, dir);
    if (!shard) return std::unexpected(shard.error());
    sm.cross = std::move(*shard);
  }
  return sm;
}

// Gives the place code text is read back from, or null when there is none to offer. A repo whose
// root is unset or cannot be resolved is left out without an error, so a graph can still be read
// where its sources are gone.
std::unique_ptr<code_section::FsCodeSource> layout_code_source(const std::vector<RepoMeta>& repos,
                                                               const stdfs::path& dir) {
  std::vector<std::pair<vesk_core::RepoId, stdfs::path>> pairs;
  for (const auto& r : repos) {
    if (!r.root) continue;
    std::error_code ec;
    // Roots are taken relative to the graph directory: without links, `/data/g` and `../src` give
    // `/data/src`. canonical also fails when the path does not exist, which drops the repo below.
    stdfs::path c = stdfs::canonical(dir / *r.root, ec);
    if (ec) continue;
    pairs.emplace_back(r.id, std::move(c));
  }
  if (pairs.empty()) return nullptr;
  auto src = std::make_unique<code_section::FsCodeSource>(pairs);
  // The source may end up with no roots even from a non-empty list; null covers both cases, so
  // callers need a single test.
  if (src->roots().empty()) return nullptr;
  return src;
}

namespace {

// Both public overloads pass through here, so the rebuild note is written in one place. The result
// is returned unchanged whether or not a note was written.
std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_noted(
    const stdfs::path& dir, std::optional<Manifest> manifest) {
  auto r = read_impl(dir, std::move(manifest));
  if (!r) {
    // Errors without a rebuild reason are returned without a note.
    if (auto reason = r.error().rebuild_reason())
      diag_line(fmt::format("[gmap] needs rebuild: {}: {}", dir.string(), *reason));
  }
  return r;
}

}  // namespace

std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_merged_sharded_meta(
    const stdfs::path& dir) {
  // With no manifest given, read_impl() has it read from the directory.
  return read_noted(dir, std::nullopt);
}

std::expected<std::pair<vesk_graph::types::MergedGraph, LayoutMeta>, StoreError> read_merged_sharded_meta(
    const stdfs::path& dir, Manifest manifest) {
  return read_noted(dir, std::move(manifest));
}

// Collects what the graph read leaves out: the foreign shards as raw bytes, and the manifest's
// members. Code shards are skipped without being opened, so success here says nothing about their
// state.
std::expected<LayoutExtras, StoreError> read_layout_extras(const stdfs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto ok = check_shard_paths(*manifest); !ok) return std::unexpected(ok.error());
  LayoutExtras out;
  for (const auto& e : manifest->shards) {
    if (e.graph_type == code_graph_type()) continue;
    auto bytes = verified_bytes(e, dir / e.path);
    if (!bytes) return std::unexpected(bytes.error());
    out.foreign.push_back(ForeignShard{e.name, e.graph_type, std::move(*bytes)});
  }
  out.members = std::move(manifest->members);
  return out;
}

}  // namespace vesk_store::layout
