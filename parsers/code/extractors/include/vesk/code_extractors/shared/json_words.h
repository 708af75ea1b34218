#pragma once
// A cheap test before a JSON text is parsed whole for one key.
#include <string_view>

namespace vesk_code_extractors::json_words {

// Whether a JSON text may hold `word` (a key or a string) once decoded: its
// bytes stand in the text as written, or the text writes some character as a
// `\u` escape (the only escape that can spell a letter). False means no
// parse of the text can find the word, so the parse may be skipped.
inline bool may_hold(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

}  // namespace vesk_code_extractors::json_words
