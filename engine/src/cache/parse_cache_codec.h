#pragma once
// What the parse cache's file code shares (parse_cache_codec.cc: one parse's
// bytes; parse_cache_read.cc: reading files; parse_cache_write.cc: writing
// them): the file a cache was loaded from, the records of a body's and an
// entry's head, and the checks and packing of an entry's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cache/codec_fields.h"
#include "vesk/core/big_alloc.h"
#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::cache::format {

// The most a parse's block may expand by. LZ4 itself allows 255x; the writer
// stores a parse whose block would expand by more as it is, so a packed length
// claiming more is damage, and a lookup never allocates more than this many
// times the bytes it read.
inline constexpr std::uint64_t LZ4_MAX_RATIO = 64;

// The reason a body, entry or parse that does not decode is refused with.
inline constexpr std::string_view BODY_REASON = "body decode";

struct LoadedFile {
  vesk_core::BigString frame;       // the whole file as read (empty when not kept)
  vesk_core::BigVector<char> body;  // the earlier layout: its decompressed body
  std::string held;                 // the current layout read without its file: the remainder
  std::string_view rest;            // a per-entry layout: the remainder the entries point into
  bool packed = false;              // a per-entry layout
  bool stored_digests = false;      // a per-entry layout with digests of the bytes as stored
  // A file a delta may be tied to (the current layout, kept whole): its
  // body's digest, its entries' paths in file order (in `rest`) and the keys
  // its body was made under.
  std::optional<std::uint64_t> body_digest;
  std::vector<std::string_view> paths;
  std::string repo_key;
  std::string go_key;
};

// A body's head: the stamp and the keys its entries were made under (then
// the count of its entries).
struct BodyKeys {
  std::string_view stamp;
  std::string_view repo_canonical;
  std::string_view go_modules;
};

// An entry's head in every layout: its path, and the content hash and parser
// route it was parsed under.
struct EntryKey {
  std::string_view path;
  std::uint64_t hash = 0;
  std::string_view route;
};

// An entry's head in the per-entry layouts: its key, then how its parse is
// stored (the length it unpacks to, 0 when stored as it is; the digest; the
// length of the bytes that follow).
struct EntryHead {
  EntryKey key;
  std::uint64_t unpacked = 0;
  std::uint64_t digest = 0;
  std::uint64_t length = 0;
};

// Whether every byte of a stamp is printable ASCII other than a space.
bool printable_stamp(std::string_view s);

// A kept entry's encoding in a string of its own, unpacked when packed; none
// when its block does not unpack to exactly its stated length.
std::optional<std::string> unpack_bytes(const EncodedParse& e);

// Whether a kept entry's bytes give its digest (and unpack, when packed).
bool encoding_checks(const EncodedParse& encoded);

// An encoding in the form a save writes it: packed when that pays, else as it
// is, with the digest of the bytes as written.
StoredParse stored_from_raw(std::string raw);

}  // namespace vesk_engine::cache::format

namespace vesk_engine::cache::codec {
namespace {

template <>
struct Layout<format::BodyKeys> {
  using K = format::BodyKeys;
  static constexpr auto fields = std::tuple(&K::stamp, &K::repo_canonical, &K::go_modules);
};

template <>
struct Layout<format::EntryKey> {
  using K = format::EntryKey;
  static constexpr auto fields = std::tuple(&K::path, &K::hash, &K::route);
};

template <>
struct Layout<format::EntryHead> {
  using H = format::EntryHead;
  static constexpr auto fields = std::tuple(&H::key, &H::unpacked, &H::digest, &H::length);
};

}  // namespace
}  // namespace vesk_engine::cache::codec
