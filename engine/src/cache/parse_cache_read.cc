// Reading the parse cache's files: the frame head, each layout's body (the
// current one's entries kept as their bytes until a lookup asks for one) and
// the delta beside the file. Every count and length is checked against the
// bytes left before anything is allocated for it.
#include <lz4.h>

#include <limits>
#include <memory>
#include <new>

#include "cache/codec_parse.h"
#include "cache/le_bytes.h"
#include "cache/parse_cache_codec.h"
#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::cache {

std::uint64_t ParseCache::loaded_length() const {
  return loaded && loaded->body_digest ? loaded->frame.size() : 0;
}

std::optional<std::uint64_t> ParseCache::loaded_digest() const {
  return loaded ? loaded->body_digest : std::nullopt;
}

void ParseCache::put_stored(std::string path, std::uint64_t hash, std::string route, StoredParse parse) {
  // The bytes are held as a file read would hold them: the entry is then one
  // kept as read, which a lookup checks and decodes and a save writes back
  // as it is.
  auto held = std::make_shared<format::LoadedFile>();
  held->held = std::move(parse.bytes);
  EncodedParse encoded;
  encoded.bytes = held->held;
  encoded.file = std::move(held);
  encoded.unpacked = parse.unpacked;
  encoded.digest = parse.digest;
  encoded.digest_of_stored = true;
  encoded.slices = true;
  entries.insert_or_assign(std::move(path), CacheEntry{hash, std::move(route), {}, std::move(encoded)});
  ++stored;
}

}  // namespace vesk_engine::cache

namespace vesk_engine::cache::format {

namespace {

using codec::DecodeFail;
using le_bytes::read_le64;

// A body's stamp and keys, into the cache they are the keys of.
void read_keys(codec::Decoder& r, ParseCache& c) {
  BodyKeys keys;
  r.get(keys);
  c.stamp = keys.stamp;
  c.repo_canonical = keys.repo_canonical;
  c.go_modules = keys.go_modules;
}

// An earlier layout's body. With `keep`, the file the body lies in: an entry
// whose bytes are exactly what the writer gives for their value stays
// encoded (checked, not decoded).
ParseCache read_body(std::string_view body, const std::shared_ptr<const LoadedFile>* keep) {
  codec::Decoder r(body);
  ParseCache c;
  read_keys(r, c);
  const std::size_t n = r.count(codec::Wire<EntryKey>::least);
  for (std::size_t i = 0; i < n; ++i) {
    EntryKey key;
    r.get(key);
    std::string path(key.path);
    CacheEntry e;
    e.hash = key.hash;
    e.route = key.route;
    bool kept = false;
    if (keep) {
      const std::size_t start = r.pos();
      codec::Scanner scan(body, start);
      scan.skip<FileParse>();
      if (scan.canonical) {
        e.encoded = EncodedParse{*keep, body.substr(start, scan.pos() - start), 0, std::nullopt};
        r.skip_to(scan.pos());
        kept = true;
      }
    }
    if (!kept) r.get(e.parse);
    c.entries.insert_or_assign(std::move(path), std::move(e));
  }
  return c;
}

// A per-entry layout's entry after its head: its hash, route and bytes into
// `e` (its parse, of an entry read from a file, is left empty).
void fill_packed_entry(CacheEntry& e, const EntryHead& head, std::string_view bytes,
                       const std::shared_ptr<const LoadedFile>& keep, bool stored_digests, bool slices) {
  e.hash = head.key.hash;
  e.route.assign(head.key.route);
  // No parse encodes to nothing, and no block unpacks past LZ4's ratio.
  if (bytes.empty() || head.unpacked > MAX_RAW || head.unpacked > LZ4_MAX_RATIO * bytes.size()) throw DecodeFail{};
  e.encoded = EncodedParse{keep, bytes, head.unpacked, head.digest, stored_digests, slices};
}

// A per-entry layout's body: entries kept as their (checked-length) bytes;
// with `paths`, each entry's path as it stands in the input, in order.
ParseCache read_packed_body(codec::Decoder& r, const std::shared_ptr<const LoadedFile>& keep, bool stored_digests,
                            bool slices, std::vector<std::string_view>* paths) {
  ParseCache c;
  read_keys(r, c);
  const std::size_t n = r.count(codec::Wire<EntryHead>::least);
  if (paths) paths->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    EntryHead head;
    r.get(head);
    if (paths) paths->push_back(head.key.path);
    // Each entry is read in its place in the map: an entry holds a whole
    // (empty) parse, which building it aside and moving it in walked member
    // by member twice. The writer's entries ascend, so each one's place is
    // the end; a path read again keeps its place and takes the later entry.
    CacheEntry& e = c.entries.try_emplace(c.entries.end(), std::string(head.key.path))->second;
    fill_packed_entry(e, head, r.raw(head.length), keep, stored_digests, slices);
  }
  return c;
}

}  // namespace

Frame classify_frame(std::string_view bytes, std::string_view build_stamp) {
  if (bytes.size() < 8) return Damaged{"no frame header"};
  const bool tied = bytes.substr(0, 8) == MAGIC_TIED;
  const bool slices = tied || bytes.substr(0, 8) == MAGIC_SLICED;
  const bool stored_digests = slices || bytes.substr(0, 8) == MAGIC_STORED_DIGEST;
  const bool packed = stored_digests || bytes.substr(0, 8) == MAGIC_PACKED;
  if (!packed && bytes.substr(0, 8) != MAGIC) {
    // The earlier layout: only its stamp is ever looked at.
    const std::uint64_t n = read_le64(bytes.data());
    if (n == 0 || n > 256 || bytes.size() - 8 < n) return Damaged{"no frame header"};
    const std::string_view stamp = bytes.substr(8, static_cast<std::size_t>(n));
    if (!printable_stamp(stamp) || stamp == build_stamp) return Damaged{"no frame header"};
    return Stale{std::string(stamp)};
  }
  if (bytes.size() < 16) return Damaged{"bad frame stamp"};
  const std::uint64_t n = read_le64(bytes.data() + 8);
  if (n == 0 || n > 256 || bytes.size() - 16 < n) return Damaged{"bad frame stamp"};
  const std::string_view stamp = bytes.substr(16, static_cast<std::size_t>(n));
  if (!printable_stamp(stamp)) return Damaged{"bad frame stamp"};
  if (stamp != build_stamp) return Stale{std::string(stamp)};
  std::string_view rest = bytes.substr(16 + static_cast<std::size_t>(n));
  std::optional<std::uint64_t> body_digest;
  if (tied) {
    if (rest.size() < 8) return Damaged{"truncated header"};
    body_digest = read_le64(rest.data());
    rest.remove_prefix(8);
  }
  return Fresh{rest, packed, stored_digests, slices, body_digest};
}

std::optional<std::uint64_t> tied_body_digest(std::string_view head, std::string_view build_stamp) {
  if (!head.starts_with(MAGIC_TIED)) return std::nullopt;
  const Frame f = classify_frame(head, build_stamp);
  const auto* fresh = std::get_if<Fresh>(&f);
  return fresh ? fresh->body_digest : std::nullopt;
}

std::expected<ParseCache, std::string> decode_body(std::string_view body) {
  try {
    return read_body(body, nullptr);  // trailing bytes are ignored
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
}

std::expected<ParseCache, std::string> decode_fresh(const Fresh& fresh, std::string_view build_stamp,
                                                    vesk_core::BigString file) {
  return fresh.packed ? decode_packed_rest(fresh.rest, build_stamp, std::move(file), fresh.stored_digests, fresh.slices,
                                          fresh.body_digest)
                      : decode_rest(fresh.rest, build_stamp, std::move(file));
}

std::expected<ParseCache, std::string> decode_packed_rest(std::string_view rest, std::string_view build_stamp,
                                                          vesk_core::BigString file, bool stored_digests, bool slices,
                                                          std::optional<std::uint64_t> body_digest) {
  auto loaded = std::make_shared<LoadedFile>();
  loaded->packed = true;
  loaded->stored_digests = stored_digests;
  // The entries point into the remainder: inside the file when it is kept
  // (`rest` is its tail), else into a copy.
  const bool in_file = !file.empty() && rest.size() <= file.size() &&
                       rest.data() == file.data() + (file.size() - rest.size());
  if (in_file) {
    const std::size_t from = file.size() - rest.size();
    loaded->frame = std::move(file);
    loaded->rest = std::string_view(loaded->frame).substr(from);
  } else {
    loaded->held = std::string(rest);
    loaded->rest = loaded->held;
  }
  // Only a file kept whole has the length a delta is tied to.
  const bool tied = in_file && body_digest.has_value();
  std::shared_ptr<const LoadedFile> keep = loaded;
  ParseCache decoded;
  try {
    codec::Decoder r(loaded->rest);
    decoded = read_packed_body(r, keep, stored_digests, slices, tied ? &loaded->paths : nullptr);
    if (r.left() != 0) return std::unexpected(std::string(BODY_REASON));
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  if (decoded.stamp != build_stamp) return std::unexpected(std::string("header and body stamps differ"));
  if (tied) {
    loaded->body_digest = body_digest;
    loaded->repo_key = decoded.repo_canonical;
    loaded->go_key = decoded.go_modules;
  }
  decoded.loaded = std::move(keep);
  return decoded;
}

std::expected<void, std::string> apply_delta(ParseCache& cache, vesk_core::BigString bytes,
                                             std::string_view build_stamp) {
  const LoadedFile* base = cache.loaded.get();
  if (!base || !base->body_digest) return std::unexpected(std::string("no cache file of the current layout"));
  const bool with_facts = std::string_view(bytes).starts_with(DELTA_MAGIC_FACTS);
  if (bytes.size() < 16 || !(with_facts || std::string_view(bytes).starts_with(DELTA_MAGIC)))
    return std::unexpected(std::string("no delta header"));
  const std::uint64_t n = read_le64(bytes.data() + 8);
  if (n == 0 || n > 256 || bytes.size() - 16 < n) return std::unexpected(std::string("bad delta stamp"));
  const std::string_view stamp = std::string_view(bytes).substr(16, static_cast<std::size_t>(n));
  if (stamp != build_stamp) return std::unexpected(std::string("made by another build"));
  const std::size_t tie_at = 16 + static_cast<std::size_t>(n);
  if (bytes.size() - tie_at < 24) return std::unexpected(std::string("truncated header"));
  const std::uint64_t base_digest = read_le64(bytes.data() + tie_at);
  const std::uint64_t base_length = read_le64(bytes.data() + tie_at + 8);
  const std::uint64_t rest_digest = read_le64(bytes.data() + tie_at + 16);
  if (base_digest != *base->body_digest || base_length != base->frame.size())
    return std::unexpected(std::string("made for another cache file"));
  auto delta = std::make_shared<LoadedFile>();
  delta->packed = true;
  delta->stored_digests = true;
  delta->frame = std::move(bytes);
  delta->rest = std::string_view(delta->frame).substr(tie_at + 24);
  if (stored_digest(delta->rest) != rest_digest) return std::unexpected(std::string(BODY_REASON));
  std::shared_ptr<const LoadedFile> keep = delta;
  std::vector<std::string_view> dropped;
  std::vector<std::pair<std::string_view, CacheEntry>> changed;
  std::optional<std::string_view> facts;
  try {
    codec::Decoder r(delta->rest);
    r.get(dropped);
    const std::size_t entries = r.count(codec::Wire<EntryHead>::least);
    changed.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      EntryHead head;
      r.get(head);
      CacheEntry& e = changed.emplace_back(head.key.path, CacheEntry{}).second;
      fill_packed_entry(e, head, r.raw(head.length), keep, true, true);
    }
    // The facts store's bytes are the facts reader's to judge: a copy that
    // does not decode there leaves the facts file in use.
    if (with_facts) facts = r.raw(r.u64());
    if (r.left() != 0) return std::unexpected(std::string(BODY_REASON));
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  for (const std::string_view path : dropped)
    if (const auto found = cache.entries.find(path); found != cache.entries.end()) cache.entries.erase(found);
  for (auto& [path, e] : changed) cache.entries.insert_or_assign(std::string(path), std::move(e));
  cache.loaded_delta = std::move(keep);
  cache.delta_facts = facts;
  return {};
}

std::expected<ParseCache, std::string> decode_rest(std::string_view rest, std::string_view build_stamp,
                                                   vesk_core::BigString file) {
  if (rest.size() < 8) return std::unexpected(std::string("truncated header"));
  const std::uint64_t raw_len = read_le64(rest.data());
  const std::string_view block = rest.substr(8);
  const std::uint64_t c = block.size();
  // Both bounds are checked before anything is allocated.
  if (raw_len > MAX_RAW || raw_len > 64 * c)
    return std::unexpected(std::string("raw length out of bounds"));
  if (c == 0 || c > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
      raw_len > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("lz4 body"));
  auto loaded = std::make_shared<LoadedFile>();
  std::shared_ptr<const LoadedFile> keep = loaded;
  try {
    loaded->body.resize(static_cast<std::size_t>(raw_len));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  const int got = LZ4_decompress_safe(block.data(), loaded->body.data(), static_cast<int>(c),
                                      static_cast<int>(raw_len));
  if (got < 0 || static_cast<std::uint64_t>(got) != raw_len) return std::unexpected(std::string("lz4 body"));
  ParseCache decoded;
  try {
    // Trailing bytes are ignored.
    decoded = read_body(std::string_view(loaded->body.data(), loaded->body.size()), &keep);
  } catch (const DecodeFail&) {
    return std::unexpected(std::string(BODY_REASON));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(BODY_REASON));
  }
  if (decoded.stamp != build_stamp) return std::unexpected(std::string("header and body stamps differ"));
  // The file itself is not kept: a save never writes this layout back.
  (void)file;
  decoded.loaded = std::move(keep);
  return decoded;
}

}  // namespace vesk_engine::cache::format
