#pragma once
// Byte classes and cuts shared by the front-end navigation readers.
#include <cstddef>
#include <string_view>

#include "vesk/core/ascii.h"

namespace vesk_code_extractors::nav_text {

// `$`, `_`, an ASCII letter or digit, or any byte of a non-ASCII character.
inline bool is_ident_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '$' ||
         c == '_';
}

// Tab, line feed, form feed, carriage return, space.
inline constexpr auto& is_tag_space = vesk_core::ascii::is_html_space;

inline constexpr auto& is_ascii_upper = vesk_core::ascii::is_upper;
inline constexpr auto& is_ascii_digit = vesk_core::ascii::is_digit;
inline constexpr auto& is_ascii_alpha = vesk_core::ascii::is_alpha;

// The largest offset at or below `n` that starts a character (or the end).
inline std::size_t floor_boundary(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The text cut to at most `n` bytes, backing off to a character boundary.
inline std::string_view cut(std::string_view text, std::size_t n) {
  return text.substr(0, floor_boundary(text, n));
}

}  // namespace vesk_code_extractors::nav_text

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesk_code_extractors::nav_text {

// Newline offsets of a text, for 0-based lines by bisection.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
      newlines_.push_back(i);
  }
  // Newline bytes before `pos`, capped at 2^32-1.
  std::uint32_t line(std::size_t pos) const {
    const auto n = static_cast<std::uint64_t>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) -
                                              newlines_.begin());
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  }

 private:
  std::vector<std::size_t> newlines_;
};

}  // namespace vesk_code_extractors::nav_text
