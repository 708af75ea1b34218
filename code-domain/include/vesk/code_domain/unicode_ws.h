#pragma once
// Unicode White_Space over UTF-8 text: trimming, testing and splitting.
//
// The set is U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Invalid UTF-8 bytes are never
// white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::unicode_ws {

// Byte length of the white-space character starting at `pos`, or 0 when the
// character there is not white space (or `pos` is at or past the end).
std::size_t ws_len_at(std::string_view text, std::size_t pos);
// Byte length of the white-space character ending just before `end`, or 0.
std::size_t ws_len_before(std::string_view text, std::size_t end);

std::string_view trim_start(std::string_view text);

// Whether trim_start(text) may begin with a byte `lead` accepts, told from the
// ASCII white space alone: false when the text is white space to its end or
// the first byte past its ASCII white space is an ASCII byte `lead` rejects
// (the trim stops there); true when that byte is past ASCII (it starts a
// longer character, which the trim may take as well). A pass over every line
// of a file asks this before trimming, which decodes each character.
template <class Lead>
bool may_begin_with(std::string_view text, Lead&& lead) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return i < text.size() && (static_cast<unsigned char>(text[i]) >= 0x80 || lead(text[i]));
}
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Whether any character of the text is white space.
bool contains_ws(std::string_view text);

// The non-empty pieces between runs of white space, in order.
std::vector<std::string_view> split_ws(std::string_view text);

// The text with every white-space character left out (a qualified name
// written across lines, "a .\n b" -> "a.b").
std::string without_ws(std::string_view text);

}  // namespace vesk_code_domain::unicode_ws
