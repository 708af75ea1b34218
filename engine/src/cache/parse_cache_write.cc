// Writing the parse cache's files: the whole file, each entry's parse packed
// once (on the pool) and every entry kept as read written back as the bytes it
// came with, or a delta of what changed since the file the cache was loaded
// from; and the earlier layout's body, which tests still make.
#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "cache/codec_parse.h"
#include "cache/le_bytes.h"
#include "cache/parse_cache_codec.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/walk/parallel.h"

namespace vesk_engine::cache::format {

namespace {

using Writer = codec::Encoder<std::string>;
using CacheItem = std::pair<const std::string, CacheEntry>;

// An entry read in a layout with digests of its bytes as stored: written back
// as the bytes it came with.
bool kept_as_read(const CacheEntry& e) {
  return e.is_encoded() && e.encoded.digest.has_value() && e.encoded.digest_of_stored;
}

// The head of an entry kept as its bytes, as a file holds it before them.
EntryHead kept_head(std::string_view path, const CacheEntry& e) {
  return {{path, e.hash, e.route}, e.encoded.unpacked, e.encoded.digest.value_or(0), e.encoded.bytes.size()};
}

// The length of an entry kept as its bytes, counted as a body's length is:
// its key (without the three lengths of its head), then its parse unpacked.
std::size_t kept_length(std::string_view path, const CacheEntry& e) {
  return codec::encoded_size(EntryKey{path, e.hash, e.route}) +
         static_cast<std::size_t>(e.encoded.packed() ? e.encoded.unpacked : e.encoded.bytes.size());
}

// The earlier layout's entry: its key, then its parse. Loaded bytes stay
// only when they are the canonical encoding (checked at load).
void put_body_entry(Writer& w, const std::string& path, const CacheEntry& e) {
  w.put(EntryKey{path, e.hash, e.route});
  if (!e.is_encoded()) {
    w.put(e.parse);
  } else if (e.encoded.slices) {
    w.put(e.decoded());  // this layout has no slices
  } else if (!e.encoded.packed()) {
    w.out.append(e.encoded.bytes);
  } else if (auto raw = unpack_bytes(e.encoded)) {
    w.out.append(*raw);
  } else {
    w.put(e.decoded());  // throws: a damaged block has no value to write
  }
}

// The current layout's entry: the head, then the parse packed (or stored)
// with its unpacked length; a parse read packed keeps the bytes it came with.
// Returns the entry's length with the parse unpacked.
std::size_t put_packed_entry(Writer& w, const std::string& path, const CacheEntry& e) {
  const EntryKey key{path, e.hash, e.route};
  // An entry read in this layout is written back exactly as read, packed or
  // stored: hashing its bytes again would give a damaged entry a digest that
  // matches its damage.
  if (kept_as_read(e)) {
    w.put(kept_head(path, e));
    w.out.append(e.encoded.bytes);
    return kept_length(path, e);
  }
  // One read with a digest of its unpacked encoding keeps its bytes too,
  // with the digest of them as stored once they are found to give their
  // encoding's; a damaged one gets a digest its bytes never give, so it
  // stays a miss.
  if (e.is_encoded() && e.encoded.digest) {
    const std::uint64_t stored = stored_digest(e.encoded.bytes);
    w.put(EntryHead{key, e.encoded.unpacked, encoding_checks(e.encoded) ? stored : ~stored, e.encoded.bytes.size()});
    w.out.append(e.encoded.bytes);
    return kept_length(path, e);
  }
  std::string raw;
  if (e.is_encoded() && !e.encoded.packed())
    raw = std::string(e.encoded.bytes);  // the earlier layout's checked encoding
  else if (e.is_encoded())
    raw = encode_parse(e.decoded());
  else
    raw = encode_parse(e.parse);
  const std::size_t unpacked = raw.size();
  const StoredParse stored = stored_from_raw(std::move(raw));
  w.put(EntryHead{key, stored.unpacked, stored.digest, stored.bytes.size()});
  w.out.append(stored.bytes);
  return codec::encoded_size(key) + unpacked;
}

}  // namespace

std::optional<std::string_view> unchanged_since_load(const ParseCache& cache) {
  const LoadedFile* file = cache.loaded.get();
  // A file of an earlier layout is never what a save would write.
  if (!file || file->frame.empty() || !file->stored_digests) return std::nullopt;
  const std::string_view body = file->rest;
  Writer w;
  w.put(BodyKeys{cache.stamp, cache.repo_canonical, cache.go_modules});
  w.u64(cache.entries.size());
  std::size_t at = 0;
  auto matches = [&] {
    if (body.substr(at, w.out.size()) != w.out) return false;
    at += w.out.size();
    return true;
  };
  if (!matches()) return std::nullopt;
  for (const auto& [path, e] : cache.entries) {
    w.out.clear();
    w.put(kept_head(path, e));
    if (!matches() || e.encoded.file.get() != file || e.encoded.bytes.data() != body.data() + at)
      return std::nullopt;
    at += e.encoded.bytes.size();
  }
  if (at != body.size()) return std::nullopt;
  return std::string_view(file->frame);
}

std::string encode_body(const ParseCache& cache) {
  Writer w;
  w.put(BodyKeys{cache.stamp, cache.repo_canonical, cache.go_modules});
  w.u64(cache.entries.size());  // std::map: already ascending by unsigned bytes
  // Entries encode independently: on the pool, concatenated in map order.
  std::vector<const CacheItem*> items;
  items.reserve(cache.entries.size());
  for (const auto& kv : cache.entries) items.push_back(&kv);
  auto [parts, threads] = vesk_engine::parallel::par_map_ordered(items, [](const CacheItem* kv) {
    Writer e;
    put_body_entry(e, kv->first, kv->second);
    return std::move(e.out);
  });
  (void)threads;
  std::size_t total = w.out.size();
  for (const std::string& p : parts) total += p.size();
  w.out.reserve(total);
  for (const std::string& p : parts) w.out.append(p);
  return std::move(w.out);
}

namespace {

// The entries a save packs anew (every one not kept as read: after an edit,
// the few files parsed again), packed once on the pool for whichever file the
// save writes.
struct Packing {
  std::vector<const CacheItem*> items;                    // in map order
  std::vector<std::pair<std::string, std::size_t>> out;   // each one's entry bytes and unpacked length
  std::size_t bytes = 0;                                  // their entry bytes together
};

Packing pack_fresh(const ParseCache& cache) {
  Packing p;
  for (const auto& kv : cache.entries)
    if (!kept_as_read(kv.second)) p.items.push_back(&kv);
  auto [packed, threads] = vesk_engine::parallel::par_map_ordered(p.items, [](const CacheItem* kv) {
    Writer e;
    const std::size_t unpacked = put_packed_entry(e, kv->first, kv->second);
    return std::make_pair(std::move(e.out), unpacked);
  });
  (void)threads;
  p.out = std::move(packed);
  for (const auto& [bytes, unpacked] : p.out) p.bytes += bytes.size();
  return p;
}

// Pieces of a file: bytes made for it (owned), loaded bytes lying anywhere,
// and heads written aside; runs of loaded bytes that lie in a row become one
// piece. Views are taken only once every owned string is in place.
class PieceList {
 public:
  explicit PieceList(FrameParts& f) : f_(f) {}

  void owned(std::string bytes) {
    pieces_.push_back({nullptr, f_.owned.size(), 0, bytes.size(), Piece::Owned});
    f_.owned.push_back(std::move(bytes));
  }
  void loaded(const char* at, std::size_t length) {
    if (length == 0) return;
    if (!pieces_.empty() && pieces_.back().from == Piece::Loaded && pieces_.back().at + pieces_.back().length == at)
      pieces_.back().length += length;
    else
      pieces_.push_back({at, 0, 0, length, Piece::Loaded});
  }
  void loose(std::string_view head) {
    pieces_.push_back({nullptr, 0, loose_.size(), head.size(), Piece::Loose});
    loose_.append(head);
  }
  // An entry kept as read: its head from the loaded file where the very same
  // bytes stand before its bytes there, else written aside.
  void kept_entry(Writer& head, std::string_view path, const CacheEntry& e, const LoadedFile* where) {
    const char* bytes = e.encoded.bytes.data();
    if (const std::size_t length = head_in_file(path, e, where)) {
      loaded(bytes - length, length + e.encoded.bytes.size());
      return;
    }
    head.out.clear();
    head.put(kept_head(path, e));
    loose(head.out);
    loaded(bytes, e.encoded.bytes.size());
  }
  // The length of the kept entry `e`'s head (path, hash, route, unpacked
  // length, digest, length) when exactly that head stands right before its
  // bytes in `where` (a file a save may have loaded), else 0. Compared field
  // by field where it lies: a save after an edit asks this of every entry,
  // and writing each head aside to compare it cost more than the rest of
  // the save's bookkeeping.
  static std::size_t head_in_file(std::string_view path, const CacheEntry& e, const LoadedFile* where) {
    if (!where || e.encoded.file.get() != where) return 0;
    const EntryHead head = kept_head(path, e);
    const std::size_t length = codec::encoded_size(head);
    const std::string_view rest = where->rest;
    const char* bytes = e.encoded.bytes.data();
    if (bytes < rest.data() || e.encoded.bytes.size() > rest.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(bytes - rest.data());
    if (at < length || at > rest.size() - e.encoded.bytes.size()) return 0;
    return codec::encoded_at(bytes - length, head) ? length : 0;
  }
  // The file's pieces, in order; the first `skip` bytes (its frame head) left
  // out of the digest returned, the stored_digest of the rest.
  std::uint64_t finish(std::size_t skip) {
    f_.owned.push_back(std::move(loose_));
    const std::string& loose = f_.owned.back();
    f_.parts.reserve(pieces_.size());
    for (const Piece& p : pieces_) {
      switch (p.from) {
        case Piece::Loaded:
          f_.parts.emplace_back(p.at, p.length);
          break;
        case Piece::Owned:
          f_.parts.emplace_back(f_.owned[p.owned]);
          break;
        case Piece::Loose:
          f_.parts.push_back(std::string_view(loose).substr(p.loose, p.length));
          break;
      }
      f_.size += p.length;
    }
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state.get());
    for (std::string_view part : f_.parts) {
      const std::size_t cut = std::min(skip, part.size());
      skip -= cut;
      part.remove_prefix(cut);
      if (!part.empty()) XXH3_64bits_update(state.get(), part.data(), part.size());
    }
    return XXH3_64bits_digest(state.get());
  }

 private:
  struct Piece {
    const char* at = nullptr;
    std::size_t owned = 0;
    std::size_t loose = 0;
    std::size_t length = 0;
    enum : std::uint8_t { Loaded, Owned, Loose } from = Loaded;
  };
  FrameParts& f_;
  std::vector<Piece> pieces_;
  std::string loose_;
};

bool valid_frame_stamp(std::string_view stamp) {
  return !stamp.empty() && stamp.size() <= 256 && printable_stamp(stamp);
}

std::expected<FrameParts, std::string> frame_parts(const ParseCache& cache, Packing& packing) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  FrameParts f;
  Writer w;
  w.out.append(MAGIC_TIED);
  w.u64(cache.stamp.size());
  w.out.append(cache.stamp);
  const std::size_t digest_at = w.out.size();
  w.u64(0);  // the body's digest, once the body is made
  const std::size_t frame_head = w.out.size();
  w.put(BodyKeys{cache.stamp, cache.repo_canonical, cache.go_modules});
  w.u64(cache.entries.size());  // std::map: already ascending by unsigned bytes
  std::size_t body_length = w.out.size() - frame_head;
  // An entry read in this layout goes back as the bytes it came with; only
  // the others are packed.
  f.owned.reserve(packing.out.size() + 2);
  PieceList pieces(f);
  pieces.owned(std::move(w.out));
  Writer head;
  std::size_t next_packed = 0;
  for (const auto& kv : cache.entries) {
    const CacheEntry& e = kv.second;
    if (!kept_as_read(e)) {
      auto& [bytes, unpacked] = packing.out[next_packed++];
      body_length += unpacked;
      pieces.owned(std::move(bytes));
      continue;
    }
    body_length += kept_length(kv.first, e);
    pieces.kept_entry(head, kv.first, e, cache.loaded.get());
  }
  le_bytes::store_le64(f.owned[0].data() + digest_at, pieces.finish(frame_head));
  f.body_length = body_length;
  return f;
}

// The entry of `path` kept exactly as the tied file `base` holds it.
bool as_in_base(std::string_view path, const CacheEntry& e, const LoadedFile* base) {
  return kept_as_read(e) && PieceList::head_in_file(path, e, base) != 0;
}

// Whether a delta against the cache's file may say what the cache holds: the
// file is of the current layout and the cache's stamp and keys are its.
bool delta_applies(const ParseCache& cache) {
  const LoadedFile* base = cache.loaded.get();
  return base && base->body_digest && valid_frame_stamp(cache.stamp) && base->repo_key == cache.repo_canonical &&
         base->go_key == cache.go_modules;
}

// The dropped paths and changed entries of a delta, without packing anything:
// (dropped paths in order, changed entries in map order).
std::pair<std::vector<std::string_view>, std::vector<const CacheItem*>> delta_of(const ParseCache& cache) {
  const LoadedFile* base = cache.loaded.get();
  std::vector<std::string_view> dropped;
  if (std::is_sorted(base->paths.begin(), base->paths.end())) {
    // The writer's order (a file written by hand may hold any): walked beside
    // the entries, which ascend the same way, rather than a lookup per path.
    auto entry = cache.entries.begin();
    for (const std::string_view path : base->paths) {
      while (entry != cache.entries.end() && std::string_view(entry->first) < path) ++entry;
      if (entry == cache.entries.end() || std::string_view(entry->first) != path) dropped.push_back(path);
    }
  } else {
    for (const std::string_view path : base->paths)
      if (!cache.entries.contains(path)) dropped.push_back(path);
    std::sort(dropped.begin(), dropped.end());
  }
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  std::vector<const CacheItem*> changed;
  for (const auto& kv : cache.entries)
    if (!as_in_base(kv.first, kv.second, base)) changed.push_back(&kv);
  return {std::move(dropped), std::move(changed)};
}

DeltaParts delta_parts(const ParseCache& cache, const std::vector<std::string_view>& dropped,
                       const std::vector<const CacheItem*>& changed, Packing& packing) {
  const LoadedFile* base = cache.loaded.get();
  DeltaParts d;
  d.base_digest = *base->body_digest;
  d.base_length = base->frame.size();
  d.changed = changed.size();
  d.dropped = dropped.size();
  FrameParts& f = d.frame;
  const std::optional<std::string_view> facts = cache.facts_kept();
  Writer w;
  w.out.append(facts ? DELTA_MAGIC_FACTS : DELTA_MAGIC);
  w.u64(cache.stamp.size());
  w.out.append(cache.stamp);
  w.u64(d.base_digest);
  w.u64(d.base_length);
  const std::size_t digest_at = w.out.size();
  w.u64(0);  // the digest of what follows, once it is made
  const std::size_t head_length = w.out.size();
  w.put(dropped);
  w.u64(changed.size());
  f.owned.reserve(packing.out.size() + 2);
  PieceList pieces(f);
  pieces.owned(std::move(w.out));
  Writer head;
  std::size_t next_packed = 0;
  for (const CacheItem* kv : changed) {
    const CacheEntry& e = kv->second;
    if (kept_as_read(e)) {
      pieces.kept_entry(head, kv->first, e, cache.loaded_delta.get());
      continue;
    }
    // Packed entries come in map order, as the changed ones do.
    while (packing.items[next_packed] != kv) ++next_packed;
    auto& [bytes, unpacked] = packing.out[next_packed++];
    f.body_length += unpacked;
    pieces.owned(std::move(bytes));
  }
  if (facts) {
    Writer length;
    length.u64(facts->size());
    pieces.loose(length.out);
    pieces.loaded(facts->data(), facts->size());
  }
  le_bytes::store_le64(f.owned[0].data() + digest_at, pieces.finish(head_length));
  return d;
}

}  // namespace

std::expected<FrameParts, std::string> encode_frame_parts(const ParseCache& cache) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  Packing packing = pack_fresh(cache);
  return frame_parts(cache, packing);
}

std::optional<DeltaParts> encode_delta_parts(const ParseCache& cache) {
  if (!delta_applies(cache)) return std::nullopt;
  auto [dropped, changed] = delta_of(cache);
  Packing packing = pack_fresh(cache);
  return delta_parts(cache, dropped, changed, packing);
}

std::expected<SaveParts, std::string> encode_save_parts(const ParseCache& cache, bool delta) {
  if (!valid_frame_stamp(cache.stamp)) return std::unexpected(std::string("cache stamp is not a valid frame stamp"));
  SaveParts out;
  if (delta && delta_applies(cache)) {
    auto [dropped, changed] = delta_of(cache);
    const std::uint64_t room = cache.loaded->frame.size() / DELTA_SHARE_DIVISOR;
    // What the delta holds besides the entries packed anew, known before any
    // packing: when that alone passes the delta's share, the whole file is
    // written without packing anything twice.
    std::uint64_t known = 0;
    for (const std::string_view path : dropped) known += 8 + path.size();
    for (const CacheItem* kv : changed)
      if (kept_as_read(kv->second)) known += kv->first.size() + kv->second.encoded.bytes.size();
    if (known <= room) {
      Packing packing = pack_fresh(cache);
      if (known + packing.bytes <= room) {
        DeltaParts d = delta_parts(cache, dropped, changed, packing);
        out.delta = DeltaParts{FrameParts{}, d.changed, d.dropped, d.base_length, d.base_digest};
        out.frame = std::move(d.frame);
        return out;
      }
      auto whole = frame_parts(cache, packing);
      if (!whole) return std::unexpected(std::move(whole.error()));
      out.frame = std::move(*whole);
      return out;
    }
  }
  auto whole = encode_frame_parts(cache);
  if (!whole) return std::unexpected(std::move(whole.error()));
  out.frame = std::move(*whole);
  return out;
}

std::expected<EncodedFrame, std::string> encode_frame(const ParseCache& cache) {
  auto parts = encode_frame_parts(cache);
  if (!parts) return std::unexpected(std::move(parts.error()));
  EncodedFrame f;
  f.bytes.reserve(parts->size);
  for (const std::string_view p : parts->parts) f.bytes.append(p);
  f.body_length = parts->body_length;
  return f;
}

}  // namespace vesk_engine::cache::format
