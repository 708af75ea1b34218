#pragma once
// Byte classes and cuts shared by the front-end navigation readers.
#include <cstddef>
#include <string_view>

namespace vesk_code_extractors::nav_text {

// `$`, `_`, an ASCII letter or digit, or any byte of a non-ASCII character.
inline bool is_ident_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '$' ||
         c == '_';
}

// Tab, line feed, form feed, carriage return, space.
inline bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
