#pragma once
// The repository walk: one directory tree in, the four lists a build works
// from out (sources, region anchors, documents, project roots).
//
// The tree is walked depth first in byte order of raw names under the
// `.gitignore` files, the overlay's `[walk] skip` patterns and the directory
// gates; the chosen files are read in parallel on the worker pool. Repository
// trees are hostile input: a symbolic link is followed only when it resolves
// inside the walk root, each directory is walked once (under its own path
// when the walk reaches that, else under the first link to it in walk
// order), only regular files are ever opened, and a stop request ends the
// walk.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/gates.h"
#include "vesk/code_domain/project_roots.h"

namespace vesk_engine::walk {

using vesk_code_domain::project_roots::ProjectRoot;
using vesk_code_domain::walk_gating::RegionClass;

// A directory the gates collapsed into a region.
struct RegionAnchor {
  std::string rel;   // relative to the walk root, "/"-joined
  std::string name;  // the directory's own name
  RegionClass cls = RegionClass::Vendored;
  bool operator==(const RegionAnchor&) const = default;
};

// (path relative to the walk root, text)
using TextFile = std::pair<std::string, std::string>;

// How reading a chosen file came out.
enum class ReadOutcome : std::uint8_t {
  Doc = 0,          // joined docs
  Source = 1,       // joined sources
  JsonKept = 2,     // a recognised JSON file: joined sources
  JsonDropped = 3,  // a JSON file not recognised, unreadable or not UTF-8
  JsonOverCap = 4,  // a JSON file over its cap
  NotUtf8 = 5,      // a source file that is not valid UTF-8
  Skipped = 6,      // anything else left out
  OverCap = 7,      // a source file too large to read (its size in the record)
};
inline constexpr std::uint8_t READ_OUTCOMES = 8;

// A chosen file as the walk found it: its identity and times (links
// followed), how its read came out and the content hash of its text (0 when
// it joined no list).
struct FileRecord {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  ReadOutcome outcome = ReadOutcome::Skipped;
  std::uint64_t hash = 0;
  bool operator==(const FileRecord&) const = default;
};

// What a directory's manifests made of it: every manifest read to tell,
// each a regular file of the listing with its identity and times taken
// before the read, and the root they made, if any. While the directory's
// listing and each of those files still match, the next walk takes the
// answer from here rather than reading and scanning the manifests again.
struct RootRecord {
  std::vector<std::pair<std::string, FileRecord>> read;  // entry name, its stat
  bool found = false;
  std::string marker;
  std::string ecosystem;
  std::optional<std::string> label;
  bool operator==(const RootRecord&) const = default;
};

// A directory as a walk listed it: its identity, size and times (taken
// before the listing; outcome and hash unused), its entries by name, and
// what its manifests made of it (none when it has none, or when the answer
// rested on something a record cannot vouch for).
struct DirRecord {
  FileRecord stat;
  std::vector<vesk_code_domain::walk_io::DirEntry> entries;
  std::optional<RootRecord> root;
  bool operator==(const DirRecord&) const = default;
};

// The records of an earlier walk. A file whose identity, size and times match
// its record is not read: its outcome and hash are taken from the record. A
// directory whose identity, size and times match its record is not listed:
// its entries are taken from the record (a file changed in place leaves its
// directory as it was, so files are still checked one by one). A record is
// trusted only for an entry last modified before `taken_at_ns` (the wall
// clock when that walk began), since one written during or after it may have
// changed within the times' resolution without its record showing it.
//
// Records by path relative to the root, in one vector sorted by path (each
// path once): a rebuild decodes, looks up and lets go of every record, and a
// tree of them cost a node allocation and free per record besides.
template <class T>
class PathRecords {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  PathRecords() = default;
  // From records in any order; of a path given twice the later one stays.
  static PathRecords from(std::vector<value_type> items) {
    PathRecords out;
    out.items_ = std::move(items);
    auto& v = out.items_;
    const auto before = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (std::adjacent_find(v.begin(), v.end(), [&](const value_type& a, const value_type& b) {
          return !before(a, b);
        }) == v.end())
      return out;
    std::stable_sort(v.begin(), v.end(), before);
    // Of each run of one path the last one given stays, moved up over the gap.
    auto kept = v.begin();
    for (auto it = v.begin(); it != v.end();) {
      auto last = it;
      while (last + 1 != v.end() && last[1].first == it->first) ++last;
      if (kept != last) *kept = std::move(*last);
      ++kept;
      it = last + 1;
    }
    v.erase(kept, v.end());
    return out;
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator find(std::string_view rel) { return items_.begin() + (find_at(rel) - items_.cbegin()); }
  const_iterator find(std::string_view rel) const { return find_at(rel); }
  const T& at(std::string_view rel) const {
    const auto it = find_at(rel);
    if (it == items_.end()) throw std::out_of_range("PathRecords::at");
    return it->second;
  }
  // The record of a path, a default one put in its place when it has none.
  T& operator[](std::string_view rel) {
    const auto it = lower(rel);
    if (it != items_.end() && it->first == rel) return it->second;
    return items_.insert(it, value_type(std::string(rel), T{}))->second;
  }
  std::size_t erase(std::string_view rel) {
    const auto it = lower(rel);
    if (it == items_.end() || it->first != rel) return 0;
    items_.erase(it);
    return 1;
  }
  bool operator==(const PathRecords&) const = default;

 private:
  iterator lower(std::string_view rel) {
    return std::lower_bound(items_.begin(), items_.end(), rel,
                            [](const value_type& a, std::string_view r) { return a.first < r; });
  }
  const_iterator find_at(std::string_view rel) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), rel,
                                     [](const value_type& a, std::string_view r) { return a.first < r; });
    return it != items_.end() && it->first == rel ? it : items_.end();
  }
  std::vector<value_type> items_;
};

struct KnownFiles {
  PathRecords<FileRecord> files;  // by path relative to the root
  PathRecords<DirRecord> dirs;    // by path relative to the root ("" the root)
  std::int64_t taken_at_ns = 0;
};

// Whether a record taken at `taken_at_ns` still describes a file that stats
// as `now`: its identity, size and times are the same and both times are
// older than the walk that took it (a change in the same clock tick as that
// walk could otherwise leave all of them equal).
bool still_describes(const FileRecord& was, const FileRecord& now, std::int64_t taken_at_ns);

// A text left unread: which list holds it, at what index, and how to read it.
struct UnreadText {
  bool doc = false;  // docs, else sources
  std::size_t index = 0;
  std::string path;  // as the walk reached it (raw bytes)
  std::uint8_t file_class = 0;
  std::uint64_t size = 0;  // as its record gives it
};

struct WalkResult {
  std::vector<TextFile> sources;      // walk order
  std::vector<RegionAnchor> regions;  // walk order
  std::vector<TextFile> docs;         // walk order
  std::vector<ProjectRoot> roots;     // sorted by dir
  std::vector<std::string> not_utf8;  // source files skipped as not valid UTF-8, walk order
  // What else the walk chose but could not read, as "{path}: {why}": a source
  // file over its cap, a file or directory whose path is too long to open;
  // walk order.
  std::vector<std::string> not_read;
  // With records asked for: the content hash of each source and document text
  // (parallel to `sources` and `docs`), and a record of every chosen file.
  std::vector<std::uint64_t> source_hashes;
  std::vector<std::uint64_t> doc_hashes;
  std::vector<std::pair<std::string, FileRecord>> records;  // walk order
  std::vector<std::pair<std::string, DirRecord>> dir_records;  // every directory listed, walk order
  // Texts a matching record let the walk skip: their list entries hold "".
  std::vector<UnreadText> unread;
  // The repository's `.vesk/overlay.toml` as the walk read it for its skip
  // patterns and project stanzas (none when absent): the build's other steps
  // take it from here rather than reading the file again.
  std::optional<vesk_code_domain::vesk_config::LoadedConfig> overlay;
};

struct WalkOptions {
  // Records of an earlier walk, when any. The walk takes the listings it
  // reuses out of them (a directory's stat stays): they become this walk's
  // own records instead of being copied.
  KnownFiles* known = nullptr;
  bool records = false;               // fill the hashes and records
  // Also every other regular file the rules admit, read as text (none
  // holding a NUL byte or invalid UTF-8, none over TEXT_CAP), into `sources`:
  // templates, configuration and the like no parser reads, for a search of
  // the names written in them.
  bool every_text = false;
  // Print no marker line (a walk made to answer a question, not a build).
  bool quiet = false;
};

// The declared project roots and which of them the walk listed.
struct DeclaredDirs {
  std::set<std::string, std::less<>> declared;
  std::set<std::string, std::less<>> reached;

  static DeclaredDirs from(std::span<const vesk_code_domain::vesk_config::Spanned<vesk_code_domain::vesk_config::ProjectDecl>>
                               stanzas);
};

// Walks `root` (used exactly as given: relative or absolute, never made
// canonical). Never fails; report lines go to standard error.
WalkResult walk_source_files(const std::filesystem::path& root);
WalkResult walk_source_files(const std::filesystem::path& root, const WalkOptions& options);

// Reads the texts a walk left unread into their list entries. False (the
// result then holds a mix) when one no longer reads as its record said: the
// caller walks again without records.
bool read_unread(WalkResult& walked);

// Reads the unread texts that `wanted` (given whether the text is a document
// and its path) asks for, like read_unread, and leaves the others listed as
// unread. False as read_unread.
bool read_unread_where(WalkResult& walked, const std::function<bool(bool doc, std::string_view rel)>& wanted);

// The source texts a walk left unread, each read only when a step of the
// build asks for it: a file whose results an earlier build kept by content
// hash is then never read. Takes over the walk's unread source entries (the
// documents must have been read before).
class DeferredTexts {
 public:
  explicit DeferredTexts(WalkResult& walked);
  DeferredTexts(const DeferredTexts&) = delete;
  DeferredTexts& operator=(const DeferredTexts&) = delete;

  // Whether source `i`'s text is still left unread.
  bool deferred(std::size_t i) const;
  // Makes source `i`'s text present in the walk's list (reading it when it
  // is still unread). Safe from many threads at once for distinct files.
  // False when the file no longer reads as its record said: its entry then
  // holds what was read (or ""), and the build must be made again from a
  // fresh walk (see `stale`).
  bool need(std::size_t i);
  // Whether any read found a file changed since the walk.
  bool stale() const { return stale_.load(std::memory_order_acquire); }
  // The record sizes of every deferred text, read or not.
  std::size_t bytes() const { return bytes_; }
  // How many deferred texts were read.
  std::size_t read_count() const { return reads_.load(std::memory_order_relaxed); }
  std::size_t deferred_count() const { return entries_.size(); }

 private:
  WalkResult& walked_;
  std::vector<std::int64_t> slot_;  // per source: its entry, or -1 when it was read by the walk
  std::vector<UnreadText> entries_;
  std::unique_ptr<std::once_flag[]> once_;
  std::unique_ptr<std::atomic<bool>[]> present_;
  std::atomic<bool> stale_{false};
  std::atomic<std::size_t> reads_{0};
  std::size_t bytes_ = 0;
};

// The wall clock now, in nanoseconds since the epoch.
std::int64_t wall_clock_ns();

// Paths routed to the per-file router although no language claims them:
// YAML, Dockerfiles, dotenv files, Angular templates, package manifests,
// migrations, Prisma schemas.
bool is_bypass_path(std::string_view rel);

// Whether `dir` is named `expected` and its parent is `root` (component-wise).
bool is_self_output(const std::filesystem::path& dir, const std::filesystem::path& root, std::string_view expected);

// A text in double quotes with quotes, backslashes and control characters
// escaped by a backslash, as the walk prints labels.
std::string debug_quoted(std::string_view text);

}  // namespace vesk_engine::walk
