#pragma once
// The parse cache: per source file, the content hash, the parser route and the
// complete FileParse of the last build, so that unchanged files skip their
// parser and every extractor. Kept on disk as `<repo>/.vesk/graph/parse_cache.bin`
// (magic "VESKPCZ5", the build stamp, the digest of the body, then the body
// with each entry's parse as an LZ4 block of its own, or as it is when it is
// small, so that a save after one file changed encodes that one parse and
// copies every other entry's bytes as they were read, and each entry's digest
// of its bytes as stored, checked before they are unpacked; a text cell that repeats part of the parse's base
// text, such as a function's source inside its module's, is kept as a slice of
// it). The earlier layouts ("VESKPCZ4": the same without the body's digest;
// "VESKPCZ3": nor slices; "VESKPCZ2": each digest of the unpacked encoding;
// "VESKPCZ1": the whole body as one LZ4 block) are still read.
// Beside it, `parse_cache.delta` (magic "VESKPCD1") holds what changed since
// that file was written: the entries made or replaced since, and the paths
// dropped, tied to the file by its body's digest and length. A save after a
// few files changed writes only the delta; once the delta would pass a
// quarter of the file (or the delta read was unusable, or the file is of an
// earlier layout) the save writes the whole file again and drops the delta. A
// delta that is damaged or tied to another file is ignored: its entries are
// parsed again, as every entry is keyed by its file's content hash. A delta
// may also carry the whole text facts store (magic "VESKPCD2"), newer than the
// facts file beside it: a rebuild that changed a few files then replaces one
// file rather than two (on some disks each replacement costs more than the
// parse of the file that changed).
// Equal caches always encode to equal bytes, so an unchanged cache is
// recognised by comparison and never rewritten.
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
#include "vesk/core/big_alloc.h"
#include "vesk/core/fs.h"

namespace vesk_engine::cache {

using vesk_code_domain::FileParse;

// XXH64 (seed 0) over exactly the given bytes.
std::uint64_t content_hash(std::string_view bytes);

// XXH3 (64-bit, seed 0) over exactly the given bytes: a cache entry's digest
// of its bytes as stored.
std::uint64_t stored_digest(std::string_view bytes);

// The running program's build stamp: "<release>+p<16 hex digits>", printable
// ASCII without spaces. A cache made under any other stamp is stale.
std::string_view build_stamp();

// The file name inside the graph directory.
inline constexpr std::string_view CACHE_FILE = "parse_cache.bin";
// The changes since CACHE_FILE was written, beside it.
inline constexpr std::string_view DELTA_FILE = "parse_cache.delta";

// `<repo>/.vesk/graph`.
std::filesystem::path graph_dir(const std::filesystem::path& repo);

// Whether `.vesk` or `.vesk/graph` under the repository is a symbolic link:
// such a graph directory is neither read nor written.
bool graph_dir_linked(const std::filesystem::path& repo);

// The graph directory for a write: made, with its self-ignore file, when
// missing; refused when `.vesk` or `.vesk/graph` is a symbolic link.
std::expected<std::filesystem::path, vesk_core::fs::FsError> writable_graph_dir(const std::filesystem::path& repo);

// Removes one file of the graph directory. A missing file is no error, nor is
// a linked `.vesk` or graph directory, which holds nothing of this repository.
std::expected<void, vesk_core::fs::FsError> remove_graph_file(const std::filesystem::path& repo,
                                                              std::string_view name);

namespace format {
struct LoadedFile;
}

// A parse still in the file's encoding: its bytes inside what was read from
// disk, which it keeps alive. Unpacked and decoded only when a lookup asks for
// it, on the asking thread, so a rebuild decodes each file once, in parallel,
// and a save writes an untouched entry back as the bytes it came from.
struct EncodedParse {
  std::shared_ptr<const format::LoadedFile> file;
  std::string_view bytes;      // the parse's encoding, or its LZ4 block when packed
  std::uint64_t unpacked = 0;  // the encoding's length when `bytes` is an LZ4 block, else 0
  // The digest stored beside the bytes (none in the earliest layout, whose
  // entries are checked when read): a lookup whose bytes do not give it back
  // is a miss, so a damaged file never serves a wrong parse.
  std::optional<std::uint64_t> digest;
  // Whether `digest` is the stored_digest of `bytes` as they are (the current
  // layout, checked before anything is unpacked) rather than the content_hash
  // of the unpacked encoding ("VESKPCZ2").
  bool digest_of_stored = false;
  // Whether the encoding may hold text slices ("VESKPCZ4").
  bool slices = false;

  bool packed() const { return unpacked != 0; }
};

// A parse in the form a save writes it: its encoding (packed when that pays)
// and the stored_digest of those bytes. Made where the parse is made, on the
// pool, so that the cache keeps these bytes rather than a copy of the parse,
// and a save writes them as they are.
struct StoredParse {
  std::string bytes;
  std::uint64_t unpacked = 0;  // the encoding's length when `bytes` is an LZ4 block, else 0
  std::uint64_t digest = 0;    // stored_digest(bytes)
};

struct CacheEntry {
  std::uint64_t hash = 0;  // content_hash of the file's bytes when parsed
  std::string route;       // the parser route (language name) it was parsed under
  // The parse: in `parse` for an entry stored by `put`; in `encoded` (and
  // `parse` left empty) for one read from the file or stored by `put_stored`.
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
  std::uint64_t stored = 0;  // entries put since the load
  // The file this cache was read from, while a save may still find the cache
  // unchanged and compare the disk with it instead of encoding everything anew.
  std::shared_ptr<const format::LoadedFile> loaded;
  // The delta read on top of it, if any: its entries point into it.
  std::shared_ptr<const format::LoadedFile> loaded_delta;
  // A delta file was there but not used (damaged, of another build or tied to
  // another file): the next save writes the whole file.
  bool delta_refused = false;
  // The text facts store's bytes the delta read carried (in `loaded_delta`),
  // when it carried them: newer than the facts file beside the cache.
  std::optional<std::string_view> delta_facts;
  // The text facts store's bytes for the next save to keep, when the store
  // changed since its load: carried in the delta when the save writes one,
  // else written to the facts file. Without them, facts the delta read
  // carried are kept the same way (never lost by a save of the cache alone).
  std::optional<std::string> facts_to_save;
  // The text facts store's bytes a save keeps: `facts_to_save`, else `delta_facts`.
  std::optional<std::string_view> facts_kept() const;

  // The length and body digest of the file loaded, when it is one a delta
  // may be tied to (else 0 and none).
  std::uint64_t loaded_length() const;
  std::optional<std::uint64_t> loaded_digest() const;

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
  // The same read into `out` (empty) where its caller keeps it, rather than
  // handed back and moved there; false on a miss, `out` then left empty (a
  // miss by path, hash or route leaves it untouched).
  bool get_into(std::string_view path, std::uint64_t hash, std::string_view route, FileParse& out) const;

  // Stores (or replaces) the entry of `path`.
  void put(std::string path, std::uint64_t hash, std::string route, FileParse parse);
  // The same for a parse already in the form a save writes (see
  // format::store_parse): kept as those bytes, served by decoding them, and
  // written by a save exactly as `put` of the parse would have it written.
  void put_stored(std::string path, std::uint64_t hash, std::string route, StoredParse parse);

  // Which listed files the cache can serve (same hash), which not, and which
  // cached paths were not listed. A path listed twice keeps its last hash.
  CacheDiff diff(std::span<const Lookup> looked_up) const;

  // Drops every entry whose path is not in `live`; `evicted` = how many went.
  void retain_paths(const std::unordered_set<std::string>& live);

  // Writes the cache under `<repo>/.vesk/graph` unless the files there already
  // hold exactly these entries: as a delta against the file it was loaded from
  // when that file is still there and the delta small, else the whole file
  // (`whole`: always the whole file), with the delta removed. true = written,
  // false = left alone. The text facts (see `facts_to_save`) go into the delta
  // it writes or leaves, else into the facts file. Never writes through a
  // symlinked `.vesk`, `.vesk/graph` or cache file.
  std::expected<bool, vesk_core::fs::FsError> save_changed(const std::filesystem::path& repo,
                                                           bool whole = false) const;

  // Removes the cache file, its delta and the build memo beside them; a
  // missing file is success.
  static std::expected<void, vesk_core::fs::FsError> purge(const std::filesystem::path& repo);
};

// ---- the file format ----

namespace format {

// The earlier layout, read but no longer written: the whole body as one LZ4 block.
inline constexpr std::string_view MAGIC = "VESKPCZ1";
// An earlier layout, read but no longer written: the body's framing in the
// clear, each parse packed alone with the content_hash of its encoding.
inline constexpr std::string_view MAGIC_PACKED = "VESKPCZ2";
// An earlier layout, read but no longer written: as MAGIC_PACKED, but each
// entry's digest is the stored_digest of its bytes as stored (a block is
// checked before it is unpacked, and the bytes hashed are the packed ones, a
// few times fewer).
inline constexpr std::string_view MAGIC_STORED_DIGEST = "VESKPCZ3";
// An earlier layout, read but no longer written: as MAGIC_STORED_DIGEST, but
// a text cell after the parse's first node may be a slice (offset, length) of
// the base text: the longest text payload of the first node's cells. Function
// and class bodies repeat their module's source; as slices they are neither
// unpacked nor checked as UTF-8 again, only copied.
inline constexpr std::string_view MAGIC_SLICED = "VESKPCZ4";
// The layout written: as MAGIC_SLICED, with the stored_digest of the body
// after the stamp, which a delta names to say which file it goes with.
inline constexpr std::string_view MAGIC_TIED = "VESKPCZ5";
// The delta file: magic, stamp length, stamp, the base's body digest and file
// length, the stored_digest of the rest, then the rest: the dropped paths
// (count, texts) and the entries (count, each as in the base's body).
inline constexpr std::string_view DELTA_MAGIC = "VESKPCD1";
// The same, the rest followed by the text facts store's bytes (length, bytes).
inline constexpr std::string_view DELTA_MAGIC_FACTS = "VESKPCD2";
// Magic + stamp length + longest stamp + raw length (or body digest): enough
// to judge a frame.
inline constexpr std::size_t HEADER_PROBE = 280;
// A delta at most this fraction of its base's length is written as a delta;
// a larger one makes the save write the whole file.
inline constexpr std::size_t DELTA_SHARE_DIVISOR = 4;
inline constexpr std::uint64_t MAX_RAW = 1ull << 32;
// A parse whose encoding is at most this long is written as it is, never
// packed: every rebuild reads every kept parse, and unpacking one costs
// several instructions per byte it gives, more than the bytes it saves cost
// to read and digest (a small repository's whole cache then reads about
// twice its packed length; Django's 2.4 times, every parse of it stored:
// unpacking its parses above 64 KiB was a seventh of decoding them all on
// a rebuild after one edit). A longer one is packed when that shrinks it.
// A writer's choice alone: the reader takes either form of any length.
inline constexpr std::size_t STORED_MAX = std::size_t{1} << 20;

// The current frame with the current stamp: what follows the stamp (and the
// body's digest).
struct Fresh {
  std::string_view rest;
  bool packed = false;          // "VESKPCZ2" and later
  bool stored_digests = false;  // "VESKPCZ3" and later
  bool slices = false;          // "VESKPCZ4" and later
  std::optional<std::uint64_t> body_digest;  // "VESKPCZ5"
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

// Reading rules for a fresh frame's remainder in either layout: `decode_rest`
// below for the earlier one, `decode_packed_rest` for the current one.
std::expected<ParseCache, std::string> decode_fresh(const Fresh& fresh, std::string_view build_stamp,
                                                    vesk_core::BigString file = {});

// Reading rules for an earlier-layout frame's remainder: raw length, LZ4 block, body,
// body stamp. The error is the damage reason. Entries whose bytes are exactly
// what the writer gives for their value stay encoded (checked, not decoded);
// any other entry is decoded here. `file`, when given, is the whole file the
// remainder came from, kept for the unchanged-save comparison.
std::expected<ParseCache, std::string> decode_rest(std::string_view rest, std::string_view build_stamp,
                                                   vesk_core::BigString file = {});

// Reading rules for a per-entry frame's remainder (either magic): the body
// stamp and keys, then per entry its path, hash, route, unpacked length,
// digest and bytes, every length checked against the bytes left (and an
// unpacked length against what LZ4 can expand its block to) before anything
// is allocated. Entries are kept as their bytes and checked and unpacked only
// when looked up, where a damaged one is a miss. `stored_digests`: the
// digests are of the bytes as stored ("VESKPCZ3" and later); `slices`: the
// parses may hold text slices ("VESKPCZ4").
std::expected<ParseCache, std::string> decode_packed_rest(std::string_view rest, std::string_view build_stamp,
                                                          vesk_core::BigString file = {},
                                                          bool stored_digests = false, bool slices = false,
                                                          std::optional<std::uint64_t> body_digest = std::nullopt);

// Reads a delta file's bytes onto a cache loaded from a file of the current
// layout: its dropped paths leave the cache and its entries replace theirs,
// kept as their bytes (checked and unpacked when looked up, as the base's).
// The error is the reason the delta is not used; the cache is then untouched.
// Every count is checked against the bytes left before anything is allocated.
std::expected<void, std::string> apply_delta(ParseCache& cache, vesk_core::BigString bytes,
                                             std::string_view build_stamp);

// One entry's parse from its encoded bytes; the error is the reason. A text
// slice is damage unless `slices`.
std::expected<FileParse, std::string> decode_parse(std::string_view bytes, bool slices = false);
// The same into `out` (empty), where its owner keeps it; false on damage,
// `out` then holding whatever was read before it. Each node's cell list has
// room for `node_cell_room` cells more than it holds. Each evidence record
// has room for its completion with `file` (the path the parse is looked up
// under), a line and a basis: a record naming no file is completed after the
// build, nearly always with the file of the parse it came in, and in place
// when that fits.
bool decode_parse_into(std::string_view bytes, bool slices, FileParse& out, std::size_t node_cell_room = 0,
                       std::string_view file = {});

// A parse's encoding in the current layout (text slices where they apply),
// unpacked: what a kept entry's bytes unpack to.
std::string encode_parse(const FileParse& parse);

// A parse in the form a save writes it: the current layout's encoding, packed
// when it is longer than STORED_MAX and packing shrinks it, with the
// stored_digest of the bytes as written.
StoredParse store_parse(const FileParse& parse);

// One kept entry's parse, unpacked first when packed; the error is the reason.
std::expected<FileParse, std::string> decode_encoded(const EncodedParse& encoded);
// The same into `out` (empty); false when the entry is damaged, `out` then
// holding whatever was read before the damage. Each node's cell list has room
// for `node_cell_room` cells more than it holds; `file`, the path the parse is
// looked up under, sizes its evidence records' room (see decode_parse_into).
bool decode_encoded_into(const EncodedParse& encoded, FileParse& out, std::size_t node_cell_room = 0,
                         std::string_view file = {});

// When the cache would encode to exactly the body it was read from (nothing
// put, dropped or changed since the load), the bytes of the file it was read
// from.
std::optional<std::string_view> unchanged_since_load(const ParseCache& cache);

// The uncompressed body of a cache in canonical order, in the earlier layout.
std::string encode_body(const ParseCache& cache);

// The body's decoding alone (no stamp check), every entry decoded; the error
// is the reason.
std::expected<ParseCache, std::string> decode_body(std::string_view body);

struct EncodedFrame {
  // The whole file, in memory of its own: a fresh heap buffer this large costs
  // a page fault per page, which on some machines costs more than the copy.
  vesk_core::BigString bytes;
  std::size_t body_length = 0; // the body's length with every parse unpacked
};
// The complete file for a cache in the current layout (its own stamp in the
// frame). A parse read packed is written back as the bytes it came from; any
// other is packed on the pool (or stored as it is when packing does not
// shrink it). Fails only for an invalid stamp.
std::expected<EncodedFrame, std::string> encode_frame(const ParseCache& cache);

// The same file as pieces, in order: bytes made for it, held here, and runs of
// entries kept as read, pointing into the file the cache was loaded from (so
// good while the cache lives and holds it). After a one-file change nearly the
// whole file is such runs: a save writes them from where they lie instead of
// copying them into a fresh buffer of the file's size.
struct FrameParts {
  std::vector<std::string> owned;       // bytes made for the frame
  std::vector<std::string_view> parts;  // the file: owned bytes and loaded ones
  std::size_t size = 0;                 // the file's length
  std::size_t body_length = 0;          // the body's length with every parse unpacked
};
std::expected<FrameParts, std::string> encode_frame_parts(const ParseCache& cache);

// The delta file for a cache against the current-layout file it was loaded
// from, as pieces (as FrameParts): the entries not kept as that file holds
// them and its paths no longer cached. None when the cache was not loaded
// from such a file, or its stamp or keys differ from the file's.
struct DeltaParts {
  FrameParts frame;
  std::size_t changed = 0;       // entries written
  std::size_t dropped = 0;       // paths written as dropped
  std::uint64_t base_length = 0; // the length of the file it is tied to
  std::uint64_t base_digest = 0; // and that file's body digest
};
std::optional<DeltaParts> encode_delta_parts(const ParseCache& cache);

// What a save writes, each parse not kept as read packed once: with `delta`,
// the delta when one applies (see encode_delta_parts) and it is at most
// 1/DELTA_SHARE_DIVISOR of the file it is tied to, else the whole file.
struct SaveParts {
  FrameParts frame;                 // the bytes of whichever file
  std::optional<DeltaParts> delta;  // set (its own `frame` empty) when they are a delta's
};
std::expected<SaveParts, std::string> encode_save_parts(const ParseCache& cache, bool delta);

// The body digest and length a current-layout file's head names (from its
// first HEADER_PROBE bytes at most and the file's length); none for any
// other head.
std::optional<std::uint64_t> tied_body_digest(std::string_view head, std::string_view build_stamp);

}  // namespace format

}  // namespace vesk_engine::cache
