/*
 * Lays records out in one growing byte buffer and reads them back in place, linking a field to its
 * data by a signed 32-bit distance from that field. When writing, long text and arrays are
 * appended first, then put_string and put_vec store where they landed. When reading, View::str
 * follows the distances without checks, so Validator must have accepted the same bytes before.
 * Validator carries a floor forward as it goes, so data that overlaps or runs backwards is
 * refused.
 */
#include "vesk/store/archive.h"

#include <fmt/format.h>

#include <limits>

#include "vesk/core/json.h"

namespace vesk_store::archive {

void Writer::fail(std::string text) {
  // Only the first error is kept; writing goes on with placeholder values, so the buffer means
  // nothing once one is set.
  if (!error_) error_ = std::move(text);
}

void Writer::align(std::size_t a) {
  std::uint64_t to = align_up(buf_.size(), a);
  buf_.resize(to, 0);
}

// Returns an offset, not a pointer, because later appends may move the buffer.
std::uint64_t Writer::reserve(std::size_t n, std::size_t a) {
  align(a);
  std::uint64_t at = buf_.size();
  buf_.resize(at + n, 0);
  return at;
}

StrRef Writer::prepare_string(std::string_view s) {
  if (s.size() >= kStringLimit) {
    fail(fmt::format("string of {} bytes is too long to archive", s.size()));
    return {s, 0};
  }
  if (!vesk_core::json::is_valid_utf8(s)) {
    fail("string is not valid UTF-8");
    return {s, 0};
  }
  // Short text goes into the field itself in put_string, so this 0 is never read as a position.
  if (s.size() <= kInlineMax) return {s, 0};
  std::uint64_t at = buf_.size();
  buf_.insert(buf_.end(), s.begin(), s.end());
  return {s, at};
}

VecRef Writer::write_u8_array(std::span<const std::uint8_t> b) {
  if (b.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(fmt::format("array of {} elements is too long to archive", b.size()));
    return {};
  }
  std::uint64_t at = buf_.size();
  buf_.insert(buf_.end(), b.begin(), b.end());
  return {at, static_cast<std::uint32_t>(b.size())};
}

VecRef Writer::begin_array(std::size_t elem_size, std::size_t elem_align, std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    fail(fmt::format("array of {} elements is too long to archive", count));
    return {};
  }
  std::uint64_t at = reserve(elem_size * count, elem_align);
  return {at, static_cast<std::uint32_t>(count)};
}

// A field at 200 whose data starts at 40 stores -160.
std::int32_t Writer::rel(std::uint64_t from, std::uint64_t to) {
  std::int64_t d = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
  if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max()) {
    fail(fmt::format("relative offset {} does not fit in 32 bits", d));
    return 0;
  }
  return static_cast<std::int32_t>(d);
}

void Writer::put_string(std::uint64_t field, const StrRef& s) {
  std::uint8_t* p = buf_.data() + field;
  if (s.text.size() <= kInlineMax) {
    // 0xFF never occurs in UTF-8, so the fill marks where inline text ends; empty text is all
    // 0xFF.
    std::memset(p, 0xFF, kStringSize);
    if (!s.text.empty()) std::memcpy(p, s.text.data(), s.text.size());
    return;
  }
  std::uint64_t len = s.text.size();
  // The low byte falls in 0x80..0xBF, which cannot begin UTF-8 text, so it tells this form from
  // inline. Length 100 gives 36 | 0x80 | (1 << 8) = 0x1A4, read back as 36 + (1 << 6).
  std::uint32_t head = static_cast<std::uint32_t>((len & 0x3F) | 0x80 | ((len >> 6) << 8));
  put_u32(field, head);
  std::int32_t r = rel(field, s.at);
  // The distance counts from the start of the field, though it is stored 4 bytes in.
  std::memcpy(p + 4, &r, 4);
}

void Writer::put_vec(std::uint64_t field, const VecRef& v) {
  std::int32_t r = rel(field, v.at);
  std::memcpy(buf_.data() + field, &r, 4);
  put_u32(field + 4, v.count);
}

std::string_view View::str(std::uint64_t field) const {
  const auto* p = reinterpret_cast<const char*>(b_.data() + field);
  auto b0 = static_cast<std::uint8_t>(p[0]);
  if (b0 >= 0x80 && b0 <= 0xBF) {
    std::uint32_t head = u32(field);
    std::uint64_t len = (head & 0x3F) | (std::uint64_t{head >> 8} << 6);
    std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(field) + i32(field + 4));
    return {reinterpret_cast<const char*>(b_.data() + at), len};
  }
  std::size_t n = 0;
  while (n < kInlineMax && static_cast<std::uint8_t>(p[n]) != 0xFF) ++n;
  return {p, n};
}

std::optional<std::uint64_t> Validator::root(std::size_t size, std::size_t align) const {
  if (v_.size() < size) return std::nullopt;
  std::uint64_t at = v_.size() - size;
  // With align 8, a 40-byte root in a 100-byte section would start at 60 and is refused; in 104
  // bytes it starts at 64.
  if (at % align != 0) return std::nullopt;
  return at;
}

bool Validator::zero(std::uint64_t at, std::size_t n) const {
  for (std::size_t i = 0; i < n; ++i)
    if (v_.u8(at + i) != 0) return false;
  return true;
}

bool Validator::string(std::uint64_t field, std::uint64_t limit) {
  Bytes b = v_.bytes();
  std::uint8_t b0 = b[field];
  if (b0 >= 0x80 && b0 <= 0xBF) {
    std::uint32_t head = v_.u32(field);
    std::uint64_t len = (head & 0x3F) | (std::uint64_t{head >> 8} << 6);
    // Text that fits inline must be stored inline, so each text has one accepted form.
    if (len <= kInlineMax) return false;
    std::int64_t target = static_cast<std::int64_t>(field) + v_.i32(field + 4);
    if (target < 0) return false;
    auto at = static_cast<std::uint64_t>(target);
    // Testing at > limit first keeps limit - at from wrapping below zero.
    if (at < floor_ || at > limit || len > limit - at) return false;
    std::string_view s(reinterpret_cast<const char*>(b.data() + at), len);
    if (!vesk_core::json::is_valid_utf8(s)) return false;
    // The next out-of-line data must start at or after this text's end, so fields have to be
    // validated in the order their data was written.
    floor_ = at + len;
    return true;
  }
  std::size_t n = 0;
  while (n < kInlineMax && b[field + n] != 0xFF) ++n;
  for (std::size_t i = n; i < kInlineMax; ++i)
    if (b[field + i] != 0xFF) return false;
  std::string_view s(reinterpret_cast<const char*>(b.data() + field), n);
  return vesk_core::json::is_valid_utf8(s);
}

// Leaves the floor where it is; the caller moves it with vec_end, as plain_vec does.
std::optional<VecRef> Validator::vec_begin(std::uint64_t field, std::size_t elem_size, std::size_t elem_align,
                                           std::uint64_t limit) {
  std::int64_t target = static_cast<std::int64_t>(field) + v_.i32(field);
  if (target < 0) return std::nullopt;
  auto at = static_cast<std::uint64_t>(target);
  std::uint32_t count = v_.u32(field + 4);
  if (at < floor_ || at > limit || at % elem_align != 0) return std::nullopt;
  // count < 2^32 and elem_size is a small constant: no overflow.
  if (std::uint64_t{count} * elem_size > limit - at) return std::nullopt;
  return VecRef{at, count};
}

// Checks only the array's place and extent; element values are not looked at.
bool Validator::plain_vec(std::uint64_t field, std::size_t elem_size, std::size_t elem_align,
                          std::uint64_t limit) {
  auto v = vec_begin(field, elem_size, elem_align, limit);
  if (!v) return false;
  vec_end(*v, elem_size);
  return true;
}

}  // namespace vesk_store::archive
