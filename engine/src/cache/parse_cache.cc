// The parse cache in memory and on disk: load with its reading rules, the
// lookups of one build, and the save that leaves an unchanged file alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "cache/build_memo.h"
#include "cache/cache_listed.h"
#include "assembly/text_facts.h"
#include "docs/docs_keep.h"
#include "vesk/core/diag.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/build_info.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/store/layout.h"
#include "vesk/store/self_ignore.h"

// The xxHash library's entry that picks its widest SIMD code at run time (the
// same digests as XXH3_64bits); weak, since not every build of the library has it.
extern "C" XXH64_hash_t XXH3_64bits_dispatch(const void* input, size_t len) __attribute__((weak));

namespace vesk_engine::cache {

namespace stdfs = std::filesystem;
using vesk_core::diag::diag_line;
using vesk_core::fs::FsError;

namespace {

ParseCache empty_cache() {
  ParseCache c;
  c.stamp = std::string(build_stamp());
  return c;
}

// Whether `p` exists as a symbolic link (not followed).
bool is_symlink_entry(const char* p) {
  struct stat st {};
  return ::lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether `.vesk` or `.vesk/graph` under the repository is a symbolic link
// (that link's path when one is). The paths are joined in one string as the
// path operator joins them: every build asks this three times or more, and
// each path object made split and kept every component of the repository's path.
std::optional<std::string> linked_dir(const stdfs::path& repo) {
  constexpr std::string_view kVesk = ".vesk", kGraph = "/graph";
  std::string p;
  p.reserve(repo.native().size() + 1 + kVesk.size() + kGraph.size());
  p.append(repo.native());
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(kVesk);
  if (is_symlink_entry(p.c_str())) return p;
  p.append(kGraph);
  if (is_symlink_entry(p.c_str())) return p;
  return std::nullopt;
}

FsError io_error(int err, std::string message) { return FsError{FsError::Kind::Io, err, std::move(message)}; }

// Reads up to `n` more bytes onto `out`; false on a read error.
bool read_some(int fd, std::string& out, std::size_t n) {
  char buf[4096];
  while (n > 0) {
    const ssize_t got = ::read(fd, buf, std::min(n, sizeof buf));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buf, static_cast<std::size_t>(got));
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The whole of the open regular file `fd` of `size` bytes (as its open found
// it: a cache file is only ever replaced, never written in place), from its
// start, in memory of its own (a cache file is megabytes, and a fresh heap
// buffer that large costs a page fault per page); none when it is larger than
// `max_bytes` or a read fails. A file cut short while it is read gives what
// was there.
std::optional<vesk_core::BigString> read_whole_file(int fd, std::uint64_t size, std::size_t max_bytes) {
  if (size > max_bytes) return std::nullopt;
  vesk_core::BigString out;
  bool failed = false;
  try {
    // Read straight into the new buffer, which is not zero-filled first: the
    // read is its first touch.
    out.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buf, std::size_t n) {
      std::size_t at = 0;
      while (at < n) {
        const ssize_t got = ::pread(fd, buf + at, n - at, static_cast<off_t>(at));
        if (got < 0) {
          if (errno == EINTR) continue;
          failed = true;
          return std::size_t{0};
        }
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
      }
      return at;
    });
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (failed) return std::nullopt;
  return out;
}

void report_unusable(const format::Frame& f) {
  if (const auto* s = std::get_if<format::Stale>(&f)) {
    diag_line(fmt::format("[incremental] cache stamp mismatch (disk={} build={}) \u2014 full reparse", s->stamp,
                          build_stamp()));
  } else if (const auto* d = std::get_if<format::Damaged>(&f)) {
    diag_line(fmt::format("[incremental] {} unreadable ({}) \u2014 full reparse", CACHE_FILE, d->reason));
  }
}

// Whether the file at `target` holds exactly `parts` one after another,
// compared in chunks of at most 64 KiB.
bool same_bytes_on_disk(const stdfs::path& target, std::span<const std::string_view> parts) {
  // (The open's own status gives the size: a second stat of it cost a system
  // call on every save.)
  std::uint64_t size = 0;
  auto fd = vesk_core::fs::open_regular_nofollow(target, size);
  if (!fd) return false;
  std::uint64_t total = 0;
  for (const std::string_view p : parts) total += p.size();
  if (size != total) return false;
  constexpr std::size_t CHUNK = 65536;
  std::string chunk;
  for (const std::string_view part : parts) {
    std::size_t at = 0;
    while (at < part.size()) {
      chunk.clear();
      const std::size_t want = std::min(CHUNK, part.size() - at);
      if (!read_some(fd->get(), chunk, want) || chunk.size() != want) return false;
      if (std::memcmp(chunk.data(), part.data() + at, want) != 0) return false;
      at += want;
    }
  }
  char extra = 0;
  ssize_t got;
  do {
    got = ::read(fd->get(), &extra, 1);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

bool same_bytes_on_disk(const stdfs::path& target, std::string_view bytes) {
  return same_bytes_on_disk(target, std::span<const std::string_view>(&bytes, 1));
}

// Reads the delta beside a loaded cache file onto the cache. A missing delta
// is nothing; one that cannot be used is ignored with one line (its entries
// are parsed again) and makes the next save write the whole file.
// `dir`: the repository's graph directory.
void load_delta(ParseCache& cache, const stdfs::path& dir) {
  const stdfs::path file = dir / DELTA_FILE;
  std::uint64_t size = 0;
  auto fd = vesk_core::fs::open_regular_nofollow(file, size);
  if (!fd) {
    // Present but not a regular file: refused as well, so a save replaces it.
    // (An open that found no such name needs no second look.)
    struct stat st {};
    if (fd.error().err != ENOENT && ::lstat(file.c_str(), &st) == 0) cache.delta_refused = true;
    return;
  }
  auto refuse = [&](std::string_view reason) {
    diag_line(fmt::format("[incremental] {} not used ({}) \u2014 its entries parsed again", DELTA_FILE, reason));
    cache.delta_refused = true;
  };
  // A delta longer than its share of the file is never written, bar the text
  // facts it may carry.
  auto bytes =
      read_whole_file(fd->get(), size, std::max<std::size_t>(1u << 20, cache.loaded_length()) + assembly::text_facts::FACTS_CAP);
  if (!bytes) return refuse("unreadable or too long");
  if (auto applied = format::apply_delta(cache, std::move(*bytes), build_stamp()); !applied)
    return refuse(applied.error());
}

// Whether the cache file on disk is still the one `cache` was loaded from:
// the same length and body digest in its head.
bool base_still_on_disk(const stdfs::path& target, const ParseCache& cache) {
  std::uint64_t size = 0;
  auto fd = vesk_core::fs::open_regular_nofollow(target, size);
  if (!fd || size != cache.loaded_length()) return false;
  std::string head;
  if (!read_some(fd->get(), head, format::HEADER_PROBE)) return false;
  const auto digest = format::tied_body_digest(head, build_stamp());
  return digest && digest == cache.loaded_digest();
}

// Removes the delta once the file it was tied to is written again or found
// whole. One that cannot be removed is left with a line: it names the old
// file, so it is ignored (and, were the file written again with the very
// same bytes, it would still say only what a cache of that file held).
void drop_delta(const stdfs::path& repo) {
  if (auto dropped = remove_graph_file(repo, DELTA_FILE); !dropped)
    diag_line(fmt::format("[incremental] warning: {}", dropped.error().message));
}

bool exists_unfollowed(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::uint64_t content_hash(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

// Every kept entry's bytes are digested on every rebuild that reads them (a
// one-file Django rebuild digests 4.8 MB): through the entry that picks the
// widest SIMD code at run time when the library has it, the same digests.
std::uint64_t stored_digest(std::string_view bytes) {
  if (XXH3_64bits_dispatch) return XXH3_64bits_dispatch(bytes.data(), bytes.size());
  return XXH3_64bits(bytes.data(), bytes.size());
}

std::string_view build_stamp() { return vesk_build_info::build_stamp(); }

stdfs::path graph_dir(const stdfs::path& repo) { return vesk_store::layout::default_gmap_dir(repo); }

bool graph_dir_linked(const stdfs::path& repo) { return linked_dir(repo).has_value(); }

std::expected<stdfs::path, FsError> writable_graph_dir(const stdfs::path& repo) {
  if (auto link = linked_dir(repo))
    return std::unexpected(FsError{FsError::Kind::Symlink, 0,
                                   fmt::format("refusing to write through symbolic link {}", *link)});
  stdfs::path dir = graph_dir(repo);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec.value(), fmt::format("cannot create {}: {}", dir.string(), ec.message())));
  if (auto ignored = vesk_store::persist::write_self_ignore(dir); !ignored) return std::unexpected(ignored.error());
  return dir;
}

std::expected<void, FsError> remove_graph_file(const stdfs::path& repo, std::string_view name) {
  if (linked_dir(repo)) return {};
  const stdfs::path target = graph_dir(repo) / name;
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return {};
  const int err = errno;
  return std::unexpected(io_error(err, fmt::format("cannot remove {}: {}", target.string(), std::strerror(err))));
}

ParseCache ParseCache::empty() { return empty_cache(); }

FileParse CacheEntry::decoded() const {
  if (!is_encoded()) return parse;
  auto back = format::decode_encoded(encoded);
  // A lookup finds such an entry a miss, and the build's parse replaces it.
  if (!back) throw std::logic_error("parse cache entry kept encoded does not decode");
  return std::move(*back);
}

bool CacheEntry::operator==(const CacheEntry& other) const {
  if (hash != other.hash || route != other.route) return false;
  if (is_encoded() && other.is_encoded() && encoded.unpacked == other.encoded.unpacked &&
      encoded.digest == other.encoded.digest && encoded.digest_of_stored == other.encoded.digest_of_stored &&
      encoded.bytes == other.encoded.bytes)
    return true;
  return decoded() == other.decoded();
}

ParseCache ParseCache::load(const stdfs::path& repo) {
  if (linked_dir(repo)) return empty_cache();
  const stdfs::path dir = graph_dir(repo);
  const stdfs::path file = dir / CACHE_FILE;
  std::uint64_t size = 0;
  auto fd = vesk_core::fs::open_regular_nofollow(file, size);
  if (!fd) return empty_cache();
  std::string bytes;
  if (!read_some(fd->get(), bytes, format::HEADER_PROBE)) return empty_cache();
  format::Frame head = format::classify_frame(bytes, build_stamp());
  if (!std::holds_alternative<format::Fresh>(head)) {
    report_unusable(head);
    return empty_cache();
  }
  // Fresh: the whole file, bounded by the largest body a frame may claim, read
  // again from its start into one buffer (rather than the rest appended to the
  // head, which would copy the whole file once more).
  auto all = read_whole_file(fd->get(), size, static_cast<std::size_t>(format::MAX_RAW) + (1u << 24));
  if (!all) return empty_cache();
  format::Frame whole = format::classify_frame(*all, build_stamp());
  const auto* fresh = std::get_if<format::Fresh>(&whole);
  if (!fresh) {
    report_unusable(whole);
    return empty_cache();
  }
  auto decoded = format::decode_fresh(*fresh, build_stamp(), std::move(*all));
  if (!decoded) {
    report_unusable(format::Damaged{std::move(decoded.error())});
    return empty_cache();
  }
  decoded->last_diff.reset();
  decoded->reused = decoded->reparsed = decoded->evicted = decoded->stored = 0;
  load_delta(*decoded, dir);
  return std::move(*decoded);
}

void ParseCache::validate_context(std::string_view repo_key, std::string_view go_modules_key) {
  if (repo_canonical == repo_key && go_modules == go_modules_key) return;
  if (!entries.empty()) {
    diag_line(fmt::format(
        "[incremental] build context changed (repo identity or go.mod module set), discarding {} cached parses",
        entries.size()));
    entries.clear();
  }
  repo_canonical = std::string(repo_key);
  go_modules = std::string(go_modules_key);
}

std::optional<FileParse> ParseCache::get(std::string_view path, std::uint64_t hash, std::string_view route) const {
  std::optional<FileParse> out(std::in_place);
  if (!get_into(path, hash, route, *out)) out.reset();
  return out;
}

bool ParseCache::get_into(std::string_view path, std::uint64_t hash, std::string_view route, FileParse& out) const {
  const auto found = entries.find(path);
  if (found == entries.end() || found->second.hash != hash || found->second.route != route) return false;
  const CacheEntry& e = found->second;
  if (!e.is_encoded()) {
    out = e.parse;
    return true;
  }
  // A packed parse is checked only here: one that does not unpack and decode
  // is a miss, which costs a parse and is replaced by it. Nothing of what it
  // gave before its damage was found is kept.
  // Every node of a test file is tagged with its origin after the build, one
  // cell more each: a file named as a test has room for that cell from the
  // start, rather than each of its nodes' cells moved again then (a Go
  // module's tests: a few hundred nodes). Its directories are not judged:
  // on a deep path that costs more than the room saves.
  const std::size_t node_cell_room = vesk_code_domain::test_file_name_rule(path) ? 1 : 0;
  if (format::decode_encoded_into(e.encoded, out, node_cell_room, path)) return true;
  out = FileParse{};
  return false;
}

void ParseCache::put(std::string path, std::uint64_t hash, std::string route, FileParse parse) {
  entries.insert_or_assign(std::move(path), CacheEntry{hash, std::move(route), std::move(parse), {}});
  ++stored;
}

CacheDiff ParseCache::diff(std::span<const Lookup> looked_up) const {
  std::vector<ListedLookup> listed;
  listed.reserve(looked_up.size());
  for (const auto& [path, hash] : looked_up) listed.emplace_back(path, hash);
  return diff_listed(*this, std::move(listed));
}

CacheDiff diff_listed(const ParseCache& cache, std::vector<ListedLookup> listed) {
  // The listed paths in byte order, each once with its last hash: a flat list
  // sorted once (the walk lists them nearly so) rather than a tree node per
  // path, walked beside the entries (in the same order) in one pass.
  const auto by_path = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(listed.begin(), listed.end(), by_path)) std::stable_sort(listed.begin(), listed.end(), by_path);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Of a run of one path, the last listed stands.
    if (i + 1 < listed.size() && listed[i + 1].first == listed[i].first) continue;
    listed[kept++] = listed[i];
  }
  listed.resize(kept);
  CacheDiff d;
  const auto& entries = cache.entries;
  auto entry = entries.begin();
  for (const auto& [path, hash] : listed) {
    for (; entry != entries.end() && std::string_view(entry->first) < path; ++entry) d.evicted.push_back(entry->first);
    if (entry != entries.end() && std::string_view(entry->first) == path) {
      if (entry->second.hash == hash)
        d.reused.emplace_back(path);
      else
        d.reparsed.emplace_back(path);
      ++entry;
    } else {
      d.reparsed.emplace_back(path);
    }
  }
  for (; entry != entries.end(); ++entry) d.evicted.push_back(entry->first);
  return d;
}

void retain_listed(ParseCache& cache, std::vector<std::string_view> live) {
  // Sorted once and walked beside the entries (both in byte order).
  if (!std::is_sorted(live.begin(), live.end())) std::sort(live.begin(), live.end());
  const std::size_t before = cache.entries.size();
  std::size_t at = 0;
  for (auto entry = cache.entries.begin(); entry != cache.entries.end();) {
    const std::string_view path = entry->first;
    while (at < live.size() && live[at] < path) ++at;
    if (at < live.size() && live[at] == path)
      ++entry;
    else
      entry = cache.entries.erase(entry);
  }
  cache.evicted = before - cache.entries.size();
}

void ParseCache::retain_paths(const std::unordered_set<std::string>& live) {
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const auto& kv) { return !live.contains(kv.first); });
  evicted = before - entries.size();
}

std::optional<std::string_view> ParseCache::facts_kept() const {
  if (facts_to_save) return std::string_view(*facts_to_save);
  return delta_facts;
}

std::expected<bool, FsError> ParseCache::save_changed(const stdfs::path& repo, bool whole) const {
  const auto dir = writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path target = *dir / CACHE_FILE;
  const stdfs::path delta_target = *dir / DELTA_FILE;
  // The text facts the save keeps ride in the delta when it writes or leaves
  // one; with no delta to carry them they go to their own file (unsynced, as
  // the cache: a store lost by a crash fails its digest).
  const std::optional<std::string_view> facts = facts_kept();
  auto save_facts_file = [&]() -> std::expected<void, FsError> {
    if (!facts) return {};
    return vesk_core::fs::write_atomic(*dir / assembly::text_facts::FACTS_FILE, *facts,
                                       vesk_core::fs::Durability::Rebuildable);
  };
  // The cache files are left as they are; the facts, when kept, still saved.
  auto report_unchanged = [&](std::string_view file, bool facts_apart) -> std::expected<bool, FsError> {
    diag_line(fmt::format("[incremental] unchanged {} entries - {} not rewritten", entries.size(), file));
    if (facts_apart)
      if (auto saved = save_facts_file(); !saved) return std::unexpected(saved.error());
    return false;
  };
  // The file loaded is still there and a delta may say the rest: only what
  // changed since it was written is written, unless that passes its share.
  const bool try_delta = !whole && !delta_refused && loaded_digest() && base_still_on_disk(target, *this);
  if (!try_delta) {
    // Nothing changed since the load: the file read then is what encoding
    // would give again, so the disk is compared with it without encoding
    // anything.
    if (auto kept = format::unchanged_since_load(*this); kept && !loaded_delta && same_bytes_on_disk(target, *kept)) {
      drop_delta(repo);
      return report_unchanged(CACHE_FILE, true);
    }
  }
  auto save = format::encode_save_parts(*this, try_delta);
  if (!save) return std::unexpected(io_error(0, std::move(save.error())));
  const auto& parts = save->frame.parts;
  if (const auto& delta = save->delta) {
    if (delta->changed == 0 && delta->dropped == 0) {
      // The file alone says it all: no delta is wanted beside it.
      if (auto saved = save_facts_file(); !saved) return std::unexpected(saved.error());
      if (!exists_unfollowed(delta_target)) return report_unchanged(CACHE_FILE, false);
      if (auto dropped = remove_graph_file(repo, DELTA_FILE); !dropped) return std::unexpected(dropped.error());
      diag_line(fmt::format("[incremental] unchanged {} entries - {} removed", entries.size(), DELTA_FILE));
      return true;
    }
    // The delta holds the facts kept (its parts end with them).
    if (same_bytes_on_disk(delta_target, parts)) return report_unchanged(DELTA_FILE, false);
    // Unsynced, as the file: a delta lost or cut short by a crash fails its
    // digest or its tie, and costs only the parses it held.
    if (auto written = vesk_core::fs::write_atomic(delta_target, parts, vesk_core::fs::Durability::Rebuildable);
        !written)
      return std::unexpected(written.error());
    diag_line(fmt::format("[incremental] saved {} changed entries and {} dropped paths of {} in {} ({} bytes beside "
                          "{} of {}{})",
                          delta->changed, delta->dropped, entries.size(), DELTA_FILE, save->frame.size,
                          delta->base_length, CACHE_FILE, facts ? ", with the text facts" : ""));
    return true;
  }
  // Written from where its bytes lie: after a one-file change nearly all of
  // them are the loaded file's, never copied into a buffer of the whole.
  // The delta goes once the file it was tied to is replaced (a delta left by
  // a failed removal names the old file, and is ignored); the facts it may
  // have carried are saved before it goes.
  if (same_bytes_on_disk(target, parts)) {
    if (auto saved = save_facts_file(); !saved) return std::unexpected(saved.error());
    drop_delta(repo);
    return report_unchanged(CACHE_FILE, false);
  }
  // Unsynced: every entry is checked against its digest when looked up, so a
  // file lost or cut short by a crash of the machine costs parses, never a
  // wrong one; a sync of megabytes cost a one-file rebuild more than its parse.
  if (auto written = vesk_core::fs::write_atomic(target, parts, vesk_core::fs::Durability::Rebuildable); !written)
    return std::unexpected(written.error());
  diag_line(fmt::format("[incremental] saved {} entries (btree, lz4 {} -> {} bytes) via {}.{}.tmp", entries.size(),
                        save->frame.body_length, save->frame.size, CACHE_FILE, static_cast<long>(::getpid())));
  if (auto saved = save_facts_file(); !saved) return std::unexpected(saved.error());
  drop_delta(repo);
  return true;
}

std::expected<void, FsError> ParseCache::purge(const stdfs::path& repo) {
  // The next build starts cold: the memo of the last build goes too.
  if (auto memo = cache::memo::purge(repo); !memo) return memo;
  if (auto facts = remove_graph_file(repo, assembly::text_facts::FACTS_FILE); !facts) return facts;
  if (auto kept = remove_graph_file(repo, docs::DOCS_KEEP_FILE); !kept) return kept;
  if (auto delta = remove_graph_file(repo, DELTA_FILE); !delta) return delta;
  return remove_graph_file(repo, CACHE_FILE);
}

}  // namespace vesk_engine::cache
