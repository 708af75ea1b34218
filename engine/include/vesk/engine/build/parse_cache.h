#pragma once
// The parse cache: per source file, the content hash, the parser route and the
// complete FileParse of the last build, so that unchanged files skip their
// parser and every extractor. Kept on disk as `<repo>/.vesk/graph/parse_cache.bin`
// (magic "VESKPCZ1", the build stamp, the raw body length, then the body as one
// LZ4 block). Equal caches always encode to equal bytes, so an unchanged cache
// is recognised by comparison and never rewritten.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/fs.h"

namespace vesk_engine::cache {

using vesk_code_domain::FileParse;

// XXH64 (seed 0) over exactly the given bytes.
std::uint64_t content_hash(std::string_view bytes);

// The running program's build stamp: "<release>+p<16 hex digits>", printable
// ASCII without spaces. A cache made under any other stamp is stale.
std::string_view build_stamp();

// The file name inside the graph directory.
inline constexpr std::string_view CACHE_FILE = "parse_cache.bin";

// `<repo>/.vesk/graph`.
std::filesystem::path graph_dir(const std::filesystem::path& repo);

namespace format {
struct LoadedFile;
}

// A parse still in the file's encoding: its bytes inside the body read from
// disk, which it keeps alive. Decoded only when a lookup asks for it, on the
// asking thread, so a rebuild decodes each file once, in parallel, and a save
// writes an untouched entry back as the bytes it came from.
struct EncodedParse {
  std::shared_ptr<const format::LoadedFile> file;
  std::string_view bytes;
};

struct CacheEntry {
  std::uint64_t hash = 0;  // content_hash of the file's bytes when parsed
  std::string route;       // the parser route (language name) it was parsed under
  // The parse: in `parse` for an entry stored by `put`; in `encoded` (and
  // `parse` left empty) for one read from the file.
  FileParse parse;
  EncodedParse encoded;

  bool is_encoded() const { return !encoded.bytes.empty(); }
  // The parse in either form (a copy).
  FileParse decoded() const;
  // Same hash, route and parse, whichever form each side holds.
  bool operator==(const CacheEntry& other) const;
};

// Each list in ascending byte order of the path.
struct CacheDiff {
  std::vector<std::string> reused;
  std::vector<std::string> reparsed;
  std::vector<std::string> evicted;
  bool operator==(const CacheDiff&) const = default;
};

// (path, content hash) of a looked-up file.
using Lookup = std::pair<std::string, std::uint64_t>;

struct ParseCache {
  // Stored in the file.
  std::string stamp;           // the build stamp it was made under
  std::string repo_canonical;  // identity key the entries were made under
  std::string go_modules;      // Go module-set key the entries were made under
  std::map<std::string, CacheEntry, std::less<>> entries;  // unsigned byte order of the path
  // In memory only.
  std::optional<CacheDiff> last_diff;
  std::uint64_t reused = 0;
  std::uint64_t reparsed = 0;
  std::uint64_t evicted = 0;
  // The file this cache was read from, while a save may still find the cache
  // unchanged and compare the disk with it instead of encoding everything anew.
  std::shared_ptr<const format::LoadedFile> loaded;

  // Stamp = build stamp, empty keys, no entries, no diff, zero counts.
  static ParseCache empty();

  // Reads `<repo>/.vesk/graph/parse_cache.bin`; never fails. A missing,
  // unopenable or unreadable file gives an empty cache silently; a stale stamp
  // or a damaged file gives an empty cache with one "[incremental]" line. A
  // symlinked `.vesk`, `.vesk/graph` or cache file counts as missing.
  static ParseCache load(const std::filesystem::path& repo);

  // Empties the entries (with one line when there were any) when either key
  // differs from the stored one, then stores both keys.
  void validate_context(std::string_view repo_key, std::string_view go_modules_key);

  // A full copy of the cached parse when `path` is cached with exactly this
  // hash and route. Safe to call from many threads at once.
  std::optional<FileParse> get(std::string_view path, std::uint64_t hash, std::string_view route) const;

  // Stores (or replaces) the entry of `path`.
  void put(std::string path, std::uint64_t hash, std::string route, FileParse parse);

  // Which listed files the cache can serve (same hash), which not, and which
  // cached paths were not listed. A path listed twice keeps its last hash.
  CacheDiff diff(std::span<const Lookup> looked_up) const;

  // Drops every entry whose path is not in `live`; `evicted` = how many went.
  void retain_paths(const std::unordered_set<std::string>& live);

  // Writes the cache under `<repo>/.vesk/graph` unless the file there already
  // holds exactly these bytes. true = written, false = left alone. Never
  // writes through a symlinked `.vesk`, `.vesk/graph` or cache file.
  std::expected<bool, vesk_core::fs::FsError> save_changed(const std::filesystem::path& repo) const;

  // Removes the cache file; a missing file is success.
  static std::expected<void, vesk_core::fs::FsError> purge(const std::filesystem::path& repo);
};

// ---- the file format ----

namespace format {

inline constexpr std::string_view MAGIC = "VESKPCZ1";
// Magic + stamp length + longest stamp + raw length: enough to judge a frame.
inline constexpr std::size_t HEADER_PROBE = 280;
inline constexpr std::uint64_t MAX_RAW = 1ull << 32;

// The current frame with the current stamp: what follows the stamp.
struct Fresh {
  std::string_view rest;
};
// A well-formed frame of another build.
struct Stale {
  std::string stamp;
};
// Anything else, with the reason text.
struct Damaged {
  std::string reason;
};
using Frame = std::variant<Fresh, Stale, Damaged>;

// Reading rules for the frame head (magic, stamp); never looks past byte 272.
Frame classify_frame(std::string_view bytes, std::string_view build_stamp);

// Reading rules for a fresh frame's remainder: raw length, LZ4 block, body,
// body stamp. The error is the damage reason. Entries whose bytes are exactly
// what the writer gives for their value stay encoded (checked, not decoded);
// any other entry is decoded here. `file`, when given, is the whole file the
// remainder came from, kept for the unchanged-save comparison.
std::expected<ParseCache, std::string> decode_rest(std::string_view rest, std::string_view build_stamp,
                                                   std::string file = {});

// One entry's parse from its encoded bytes; the error is the reason.
std::expected<FileParse, std::string> decode_parse(std::string_view bytes);

// When the cache would encode to exactly the body it was read from (nothing
// put, dropped or changed since the load), the bytes of the file it was read
// from.
std::optional<std::string_view> unchanged_since_load(const ParseCache& cache);

// The uncompressed body of a cache in canonical order.
std::string encode_body(const ParseCache& cache);

// The body's decoding alone (no stamp check), every entry decoded; the error
// is the reason.
std::expected<ParseCache, std::string> decode_body(std::string_view body);

struct EncodedFrame {
  std::string bytes;           // the whole file
  std::size_t body_length = 0; // the uncompressed body's length
};
// The complete file for a cache (its own stamp in the frame). Fails only for
// a body too large for one LZ4 block or for the raw-length bound.
std::expected<EncodedFrame, std::string> encode_frame(const ParseCache& cache);

}  // namespace format

}  // namespace vesk_engine::cache
