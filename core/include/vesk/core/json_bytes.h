#pragma once
// The bytes a JSON string cannot hold as they are (a control byte, '"' or
// '\\'), tested eight at a time: shared by the escaper and by readers that
// scan a string in place, so both agree on one set.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk_core::json::bytes {

inline constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ull;
inline constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

// Whether any of the eight bytes of `w` is zero (exact as a whole; which byte
// it flags is not used).
[[gnu::always_inline]] constexpr bool any_zero_byte(std::uint64_t w) {
  return ((w - EVERY_BYTE) & ~w & HIGH_BITS) != 0;
}

// Whether any of the eight bytes needs escaping.
[[gnu::always_inline]] constexpr bool word_needs_escape(std::uint64_t w) {
  return ((w - EVERY_BYTE * 0x20) & ~w & HIGH_BITS) != 0 || any_zero_byte(w ^ (EVERY_BYTE * '"')) ||
         any_zero_byte(w ^ (EVERY_BYTE * '\\'));
}

[[gnu::always_inline]] constexpr bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// From `i`, the first byte of `p[..n)` that needs escaping, or `n`: eight
// bytes at a time through the runs that need none (nearly all text). Inline,
// since callers ask it of many short texts.
[[gnu::always_inline]] inline std::size_t next_escape(const unsigned char* p, std::size_t n, std::size_t i) {
  while (n - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word_needs_escape(word)) break;
    i += 8;
  }
  while (i < n && !byte_needs_escape(p[i])) ++i;
  return i;
}

}  // namespace vesk_core::json::bytes
