#pragma once
// The zero-copy archive conventions shared by the container core and every
// section payload.
//
// Integers are little-endian. A relative offset is an i32 added to the
// position of the field that holds it. A vector is 8 bytes (relative offset
// to its first element, then the u32 count), 4-byte aligned. A string is 8
// bytes, 4-byte aligned, UTF-8: up to 8 bytes inline, padded with 0xFF (the
// empty string is eight 0xFF); longer strings hold a u32
// (len & 0x3F) | 0x80 | ((len >> 6) << 8) and then an i32 offset, measured
// from the start of the string field, to bytes stored elsewhere with no
// terminator and no alignment. A tagged union is a u8 tag at 0 and then the
// variant's fields. Records lay fields out in order at their natural
// alignment, sized up to their largest alignment; padding is zero.
//
// Writing is depth first: everything a field points to is written before
// anything the next field points to, a vector's element array comes after the
// out-of-line data of its elements, and the root record comes last, so it
// occupies the final bytes of the archive. Validation checks exactly that
// shape: every target lies inside the archive, before the record that holds
// it, at or after everything an earlier field pointed to. Because targets can
// neither overlap nor be shared, validating an archive costs time linear in
// its size whatever its content.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_store::archive {

using ByteBuf = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kStringSize = 8;
inline constexpr std::size_t kVecSize = 8;
inline constexpr std::size_t kInlineMax = 8;
// Strings of 2^30 bytes or more cannot be stored.
inline constexpr std::uint64_t kStringLimit = std::uint64_t{1} << 30;

// A string whose out-of-line bytes, if it needs any, are already written.
struct StrRef {
  std::string_view text;
  std::uint64_t at = 0;  // position of the out-of-line bytes (strings longer than 8 bytes)
};

// An element array already placed in the archive.
struct VecRef {
  std::uint64_t at = 0;
  std::uint32_t count = 0;
};

class Writer {
 public:
  std::uint64_t pos() const { return buf_.size(); }
  // Zero bytes up to the next multiple of `a`.
  void align(std::size_t a);
  // A zero-filled block of `n` bytes at the next multiple of `a`; its position.
  std::uint64_t reserve(std::size_t n, std::size_t a);
  // Writes the out-of-line bytes of a string longer than 8 bytes (nothing for
  // a shorter one). Fails the writer for text that is not UTF-8 or too long.
  StrRef prepare_string(std::string_view s);
  // A u8 element array (no alignment).
  VecRef write_u8_array(std::span<const std::uint8_t> b);
  // A zeroed element array of `count` elements; fill it with the put_* calls.
  VecRef begin_array(std::size_t elem_size, std::size_t elem_align, std::size_t count);

  void put_u8(std::uint64_t at, std::uint8_t v) { buf_[at] = v; }
  void put_u32(std::uint64_t at, std::uint32_t v) { std::memcpy(buf_.data() + at, &v, 4); }
  void put_u64(std::uint64_t at, std::uint64_t v) { std::memcpy(buf_.data() + at, &v, 8); }
  // Fills the 8-byte string field at `field`.
  void put_string(std::uint64_t field, const StrRef& s);
  // Fills the 8-byte vector field at `field`.
  void put_vec(std::uint64_t field, const VecRef& v);

  // The first failure met, if any; the bytes are meaningless after one.
  const std::optional<std::string>& error() const { return error_; }
  void fail(std::string text);
  ByteBuf take() { return std::move(buf_); }

 private:
  std::int32_t rel(std::uint64_t from, std::uint64_t to);
  ByteBuf buf_;
  std::optional<std::string> error_;
};

// Unchecked reads: only for positions inside an archive that validated.
class View {
 public:
  View() = default;
  explicit View(Bytes b) : b_(b) {}
  Bytes bytes() const { return b_; }
  std::uint64_t size() const { return b_.size(); }
  std::uint8_t u8(std::uint64_t at) const { return b_[at]; }
  std::uint32_t u32(std::uint64_t at) const {
    std::uint32_t v;
    std::memcpy(&v, b_.data() + at, 4);
    return v;
  }
  std::uint64_t u64(std::uint64_t at) const {
    std::uint64_t v;
    std::memcpy(&v, b_.data() + at, 8);
    return v;
  }
  std::int32_t i32(std::uint64_t at) const {
    std::int32_t v;
    std::memcpy(&v, b_.data() + at, 4);
    return v;
  }
  std::string_view str(std::uint64_t field) const;
  VecRef vec(std::uint64_t field) const {
    return {static_cast<std::uint64_t>(static_cast<std::int64_t>(field) + i32(field)), u32(field + 4)};
  }
  std::span<const std::uint8_t> u8_array(std::uint64_t field) const {
    VecRef v = vec(field);
    return b_.subspan(v.at, v.count);
  }

 private:
  Bytes b_;
};

// Checked walk over an archive. Each check returns false on the first
// problem; the caller stops there.
class Validator {
 public:
  explicit Validator(Bytes b) : v_(b) {}
  const View& view() const { return v_; }
  // The root's position: the last `size` bytes, which must start at a
  // multiple of `align`.
  std::optional<std::uint64_t> root(std::size_t size, std::size_t align) const;
  // A string field at `field`; out-of-line bytes must end at or before `limit`
  // (the holding record, or the start of the array holding it).
  bool string(std::uint64_t field, std::uint64_t limit);
  // The array a vector field designates: aligned, at or after everything
  // checked so far, ending at or before `limit`. Check the elements next,
  // each with the array's start as their limit, then call vec_end.
  std::optional<VecRef> vec_begin(std::uint64_t field, std::size_t elem_size, std::size_t elem_align,
                                  std::uint64_t limit);
  void vec_end(const VecRef& v, std::size_t elem_size) { floor_ = v.at + std::uint64_t{v.count} * elem_size; }
  // A vector of plain elements (no out-of-line data).
  bool plain_vec(std::uint64_t field, std::size_t elem_size, std::size_t elem_align, std::uint64_t limit);
  bool zero(std::uint64_t at, std::size_t n) const;
  bool tag_at_most(std::uint64_t at, std::uint8_t max) const { return v_.u8(at) <= max; }

 private:
  View v_;
  std::uint64_t floor_ = 0;
};

inline std::uint64_t align_up(std::uint64_t x, std::uint64_t a) { return (x + a - 1) / a * a; }

}  // namespace vesk_store::archive
