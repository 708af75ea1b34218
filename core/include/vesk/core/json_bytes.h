#pragma once
// The bytes a JSON string cannot hold as they are (a control byte, '"' or
// '\\'), tested eight at a time: shared by the escaper and by readers that
// scan a string in place, so both agree on one set.
#include <cstdint>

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

}  // namespace vesk_core::json::bytes
