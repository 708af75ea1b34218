#pragma once
// Byte-level text helpers shared by the data-entity scanners: ASCII word and
// white-space classes, whole-word reads and keyword comparison without ASCII case.
#include <cstddef>
#include <string_view>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::data_entities::text {

using vesk_core::ascii::is_word;
// Tab, line feed, form feed, carriage return and space.
inline constexpr auto& is_ws = vesk_core::ascii::is_html_space;
inline constexpr auto& lower = vesk_core::ascii::to_lower;
inline bool eq_ci(std::string_view a, std::string_view b) {
  return vesk_code_domain::path_text::equals_ascii_ci(a, b);
}
inline std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}
// Blanks before a statement's first keyword: white space, '(', the escapes \n
// \r \t as written in a literal, line comments opened by `line_comment` ("--"
// in SQL, "//" in Cypher) and /* */ block comments.
inline std::size_t skip_blanks(std::string_view t, std::size_t i, std::string_view line_comment) {
  while (i < t.size()) {
    const char c = t[i];
    if (is_ws(c) || c == '(') {
      ++i;
    } else if (c == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == 'r' || t[i + 1] == 't')) {
      i += 2;
    } else if (t.substr(i, line_comment.size()) == line_comment) {
      const std::size_t lf = t.find('\n', i);
      i = lf == std::string_view::npos ? t.size() : lf;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t close = t.find("*/", i + 2);
      i = close == std::string_view::npos ? t.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}
// The word starting at i (empty when none) and, in `end`, the offset after it.
inline std::string_view word_from(std::string_view t, std::size_t i, std::size_t& end) {
  if (i > t.size()) i = t.size();
  std::size_t j = i;
  while (j < t.size() && is_word(t[j])) ++j;
  end = j;
  return t.substr(i, j - i);
}
// Skips white space from `pos`, reads a word and moves `pos` past it.
inline std::string_view next_word(std::string_view t, std::size_t& pos) {
  return word_from(t, skip_ws(t, pos), pos);
}

}  // namespace vesk_code_extractors::data_entities::text
