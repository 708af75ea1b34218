#pragma once
// The byte level of the parse cache's and the build memo's records: a writer
// appending little-endian integers and length-prefixed texts, a reader taking
// them back with every length checked against the bytes left, and the failure
// a damaged record ends its read with. What the records hold, field by field,
// is codec_fields.h's and the record families' (codec_cells.h and beside it).
//
// All of it is internal to each source that reads or writes records (an
// unnamed namespace): the compiler inlines and specialises it there as it does
// a source's own functions, which decoding every cached parse of a rebuild
// depends on.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cache/le_bytes.h"
#include "vesk/core/json.h"

namespace vesk_engine::cache::codec {
namespace {

// What a read of damaged bytes throws: caught where a whole parse, entry or
// file is read, and turned into that read's failure.
struct DecodeFail {};

// Out of line and cold, so that the checks of every field stay small enough
// to be inlined where they are read.
[[noreturn, gnu::noinline, gnu::cold]] inline void decode_fail() { throw DecodeFail{}; }

// ---------------------------------------------------------------- texts

// The most bytes a std::string holds within itself, without memory of its own.
inline constexpr std::size_t LOCAL_TEXT = std::string().capacity();

// Copies the `n` bytes at `q` to `p`, a string's own room (at most 15):
// as two overlapping fixed-size moves rather than by the general copy's call
// (about half the texts of a cached parse are this short: names, receivers).
[[gnu::always_inline]] inline void copy_local(char* p, const char* q, std::size_t n) {
  if (n >= 8) {
    std::uint64_t first, last;
    std::memcpy(&first, q, 8);
    std::memcpy(&last, q + n - 8, 8);
    std::memcpy(p, &first, 8);
    std::memcpy(p + n - 8, &last, 8);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, q, 4);
    std::memcpy(&last, q + n - 4, 4);
    std::memcpy(p, &first, 4);
    std::memcpy(p + n - 4, &last, 4);
  } else if (n != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    p[0] = q[0];
    p[n / 2] = q[n / 2];
    p[n - 1] = q[n - 1];
  }
}

// A string of `v`'s bytes, which fit within the string itself.
[[gnu::always_inline]] inline std::string local_text(std::string_view v) {
  std::string s;
  s.resize_and_overwrite(v.size(), [v](char* p, std::size_t n) {
    copy_local(p, v.data(), n);
    return n;
  });
  return s;
}

// A string of `v`'s bytes, at its length.
[[gnu::always_inline]] inline std::string text_of(std::string_view v) {
  if (v.size() > LOCAL_TEXT) return std::string(v);
  return local_text(v);
}

// The same, called rather than inlined where a record's texts are read: on
// its own the string's sized overwrite is folded to the copy and the length
// (the string has only its own room), and one call per text costs less than
// that overwrite's general form inlined at every text of every record.
[[gnu::noinline, gnu::flatten]] inline std::string made_text(std::string_view v) { return text_of(v); }

// `v`'s bytes made in place of `s`, a string as its default constructor made
// it (owning no memory, so nothing is lost by not ending it first): the
// string is built there at its length, with no string made aside and moved in.
[[gnu::always_inline]] inline void place_text(std::string& s, std::string_view v) {
  ::new (static_cast<void*>(&s)) std::string(made_text(v));
}

// A text still in the input that becomes the std::string it initialises: a
// field built from one is made in its place, at its length, with no string
// made aside and moved in.
struct TextIn {
  std::string_view bytes;
  operator std::string() const { return text_of(bytes); }
};

// ---------------------------------------------------------------- writer

// Appends to `Out`: a std::string for the parse cache's per-entry parts, a
// BigString for the build memo, whose body is as large as the graph.
template <class Out>
class ByteWriter {
 public:
  Out out;

  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { put_le(v); }
  void u64(std::uint64_t v) { put_le(v); }
  template <class T>
  void put_le(T v) {
    char bytes[sizeof(T)];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, &v, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    out.append(bytes, sizeof(T));
  }
  // Its length, then its bytes (raw bytes take the same layout).
  void text(std::string_view s) {
    u64(s.size());
    out.append(s);
  }
};

// ---------------------------------------------------------------- reader

class ByteReader {
 public:
  explicit ByteReader(std::string_view in, std::size_t pos = 0) : in_(in), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return in_.size() - pos_; }
  // Moves on to `pos`, a place another reader over the same bytes reached.
  void skip_to(std::size_t pos) { pos_ = pos; }

  [[gnu::always_inline]] void need(std::size_t n) {
    if (left() < n) [[unlikely]] decode_fail();
  }
  [[gnu::always_inline]] std::uint8_t u8() {
    need(1);
    return held_u8();
  }
  [[gnu::always_inline]] std::uint32_t u32() {
    need(4);
    return held_u32();
  }
  [[gnu::always_inline]] std::uint64_t u64() {
    need(8);
    return held_u64();
  }
  // The same, for bytes a need() has already made sure of: a record of
  // several fixed fields is checked once, against the fewest bytes any such
  // record takes, rather than field by field. A record cut short fails either
  // way, only the place differs.
  [[gnu::always_inline]] std::uint8_t held_u8() { return static_cast<std::uint8_t>(in_[pos_++]); }
  [[gnu::always_inline]] std::uint32_t held_u32() {
    const std::uint32_t v = le_bytes::read_le32(in_.data() + pos_);
    pos_ += 4;
    return v;
  }
  [[gnu::always_inline]] std::uint64_t held_u64() {
    const std::uint64_t v = le_bytes::read_le64(in_.data() + pos_);
    pos_ += 8;
    return v;
  }
  // A 32-bit variant index below `n_variants`.
  [[gnu::always_inline]] std::uint32_t held_variant(std::uint32_t n_variants) {
    const std::uint32_t v = held_u32();
    if (v >= n_variants) [[unlikely]] decode_fail();
    return v;
  }
  [[gnu::always_inline]] std::uint32_t variant(std::uint32_t n_variants) {
    need(4);
    return held_variant(n_variants);
  }
  // A count of elements taking at least `min_size` bytes each, checked against
  // the bytes left before anything is allocated for them.
  [[gnu::always_inline]] std::size_t held_count(std::size_t min_size) {
    const std::uint64_t n = held_u64();
    if (min_size == 0) min_size = 1;
    if (n > left() / min_size) [[unlikely]] decode_fail();
    return static_cast<std::size_t>(n);
  }
  [[gnu::always_inline]] std::size_t count(std::size_t min_size) {
    need(8);
    return held_count(min_size);
  }
  [[gnu::always_inline]] std::string_view raw(std::uint64_t n) {
    if (n > left()) [[unlikely]] decode_fail();
    // Checked just above: a view made without substr's own check, which the
    // compiler calls out of line (every text of every cached parse is read here).
    std::string_view v(in_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  // A text's bytes, checked as UTF-8, still in the input.
  [[gnu::always_inline]] std::string_view text_view() { return text_view_of(u64()); }
  // The same after its length, read.
  [[gnu::always_inline]] std::string_view text_view_of(std::uint64_t length) {
    std::string_view v = raw(length);
    if (!vesk_core::json::short_ascii(v) && !vesk_core::json::is_valid_utf8(v)) [[unlikely]] decode_fail();
    return v;
  }

 protected:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace
}  // namespace vesk_engine::cache::codec
