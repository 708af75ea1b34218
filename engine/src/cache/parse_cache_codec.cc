// One cached parse's bytes: its encoding, written and read through the
// records' field lists (codec_parse.h), and the LZ4 block a long one is
// packed into, checked against its digest before anything is unpacked.
#include <lz4.h>

#include <limits>
#include <new>
#include <string>

#include "cache/codec_parse.h"
#include "cache/parse_cache_codec.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::cache::format {

namespace {

// The length an LZ4 block unpacks to, read from its sequence headers alone (no
// output written); none when the headers do not make a whole block. Lets a
// lookup refuse a block whose stated length it does not give before
// allocating that length.
std::optional<std::uint64_t> lz4_block_length(std::string_view block) {
  const auto* in = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t n = block.size();
  std::size_t at = 0;
  std::uint64_t out = 0;
  // A length nibble of 15 continues in bytes of 255 and ends at the first other byte.
  auto extended = [&](std::uint64_t len) -> std::optional<std::uint64_t> {
    if (len != 15) return len;
    unsigned char b = 255;
    while (b == 255) {
      if (at >= n) return std::nullopt;
      b = in[at++];
      len += b;
    }
    return len;
  };
  while (at < n) {
    const unsigned char token = in[at++];
    const auto literals = extended(token >> 4);
    if (!literals || *literals > n - at) return std::nullopt;
    at += static_cast<std::size_t>(*literals);
    out += *literals;
    if (at == n) return out;  // the last sequence holds literals only
    if (n - at < 2) return std::nullopt;
    const std::uint64_t offset = in[at] | (static_cast<std::uint64_t>(in[at + 1]) << 8);
    at += 2;
    if (offset == 0 || offset > out) return std::nullopt;
    const auto match = extended(token & 15);
    if (!match) return std::nullopt;
    out += *match + 4;
  }
  return std::nullopt;
}

// Whether a packed parse's block unpacks to exactly its stated length, read
// from the block's headers (before that length is allocated) and within what
// LZ4 can address.
bool unpackable(const EncodedParse& e) {
  return e.unpacked <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) &&
         e.bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         lz4_block_length(e.bytes) == e.unpacked;
}

// Unpacks an unpackable parse's block into `out`, which holds at least its
// unpacked length; false when the block does not give exactly that length.
bool unpack_to(const EncodedParse& e, char* out) {
  const int got = LZ4_decompress_safe(e.bytes.data(), out, static_cast<int>(e.bytes.size()),
                                      static_cast<int>(e.unpacked));
  return got >= 0 && static_cast<std::uint64_t>(got) == e.unpacked;
}

// The largest unpacked parse a thread keeps its buffer for between lookups;
// a larger one unpacks into memory of its own, given back at once.
constexpr std::size_t UNPACK_SCRATCH_MAX = std::size_t{4} << 20;

// A build looks up every cached parse, each unpacked only to be decoded and
// dropped: one buffer per thread, grown to the largest parse it has unpacked,
// spares a fresh (zero-filled, first-touched) allocation per lookup.
std::string& unpack_scratch() {
  thread_local std::string scratch;
  return scratch;
}

// A kept entry's encoding, checked against its digest: its bytes themselves
// when stored as they are, else unpacked into this thread's scratch buffer
// (good until the thread's next unpacking) or, for a parse larger than that
// buffer may grow to, into `own`; none when the entry is damaged. A digest of
// the bytes as stored is checked before anything is unpacked.
std::optional<std::string_view> checked_encoding(const EncodedParse& encoded, std::string& own) {
  if (encoded.digest_of_stored && encoded.digest != stored_digest(encoded.bytes)) return std::nullopt;
  const bool digest_of_encoding = encoded.digest && !encoded.digest_of_stored;
  if (!encoded.packed()) {
    if (digest_of_encoding && content_hash(encoded.bytes) != encoded.digest) return std::nullopt;
    return encoded.bytes;
  }
  // A parse larger than the scratch buffer may grow to has its stated length
  // checked against its block's headers before that length is allocated. A
  // smaller one needs no such check: the buffer is bounded, and LZ4 gives
  // exactly the stated length or the lookup is a miss.
  const bool large = encoded.unpacked > UNPACK_SCRATCH_MAX;
  if (large ? !unpackable(encoded) : encoded.bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  // The buffer's bytes past this parse's length are never read.
  std::string& scratch = large ? own : unpack_scratch();
  if (scratch.size() < encoded.unpacked) {
    try {
      // Grown without being filled: LZ4 writes every byte that is read.
      scratch.resize_and_overwrite(static_cast<std::size_t>(encoded.unpacked),
                                   [](char*, std::size_t n) { return n; });
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  if (!unpack_to(encoded, scratch.data())) return std::nullopt;
  const std::string_view raw(scratch.data(), static_cast<std::size_t>(encoded.unpacked));
  if (digest_of_encoding && content_hash(raw) != encoded.digest) return std::nullopt;
  return raw;
}

// An encoding packed into an LZ4 block when it is longer than STORED_MAX and
// packing shrinks it within the ratio the reader accepts; none (store it as it
// is) otherwise.
std::optional<std::string> pack_bytes(std::string_view raw) {
  if (raw.size() <= STORED_MAX || raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  const int n = LZ4_compress_default(raw.data(), out.data(), static_cast<int>(raw.size()), static_cast<int>(out.size()));
  if (n <= 0 || static_cast<std::size_t>(n) >= raw.size() ||
      raw.size() > LZ4_MAX_RATIO * static_cast<std::uint64_t>(n))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

bool printable_stamp(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
}

std::optional<std::string> unpack_bytes(const EncodedParse& e) {
  if (!e.packed()) return std::string(e.bytes);
  if (!unpackable(e)) return std::nullopt;
  try {
    std::string out(static_cast<std::size_t>(e.unpacked), '\0');
    if (!unpack_to(e, out.data())) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool encoding_checks(const EncodedParse& encoded) {
  std::string own;
  return checked_encoding(encoded, own).has_value();
}

// An encoding in the form a save writes it: packed when that pays (see
// pack_bytes), else as it is, with the digest of the bytes as written.
StoredParse stored_from_raw(std::string raw) {
  StoredParse out;
  if (auto block = pack_bytes(raw)) {
    out.unpacked = raw.size();
    out.bytes = std::move(*block);
  } else {
    out.bytes = std::move(raw);
  }
  out.digest = stored_digest(out.bytes);
  return out;
}


std::expected<FileParse, std::string> decode_parse(std::string_view bytes, bool slices) {
  std::expected<FileParse, std::string> out(std::in_place);
  if (!decode_parse_into(bytes, slices, *out)) out = std::unexpected(std::string(BODY_REASON));
  return out;
}

bool decode_parse_into(std::string_view bytes, bool slices, FileParse& out, std::size_t node_cell_room,
                       std::string_view file) {
  try {
    codec::Decoder r(bytes);
    r.slices.allowed = slices;
    r.node_cell_room = node_cell_room;
    r.evidence_room = vesk_code_domain::evidence::completion_room_for(file);
    r.get(out);
    return true;
  } catch (const codec::DecodeFail&) {
    return false;
  }
}

std::expected<FileParse, std::string> decode_encoded(const EncodedParse& encoded) {
  std::expected<FileParse, std::string> out(std::in_place);
  if (!decode_encoded_into(encoded, *out)) out = std::unexpected(std::string(BODY_REASON));
  return out;
}

bool decode_encoded_into(const EncodedParse& encoded, FileParse& out, std::size_t node_cell_room,
                         std::string_view file) {
  std::string own;
  const std::optional<std::string_view> raw = checked_encoding(encoded, own);
  return raw && decode_parse_into(*raw, encoded.slices, out, node_cell_room, file);
}

std::string encode_parse(const FileParse& parse) {
  codec::Encoder<std::string> w;
  w.slices.slicing = true;
  w.put(parse);
  return std::move(w.out);
}

StoredParse store_parse(const FileParse& parse) { return stored_from_raw(encode_parse(parse)); }

}  // namespace vesk_engine::cache::format
