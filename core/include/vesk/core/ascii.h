#pragma once
// ASCII byte classes and trims for scanners that read source text byte by
// byte. Every class is ASCII only and independent of the C locale: a byte past
// 0x7F is in none of them (scanners that must see other letters use the code
// domain's Unicode tables).
#include <string_view>

namespace vesk_core::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters, digits and '_': the bytes of an identifier in most languages.
constexpr bool is_word(char c) { return is_alnum(c) || c == '_'; }
// A letter or '_': the first byte of such an identifier.
constexpr bool is_word_start(char c) { return is_alpha(c) || c == '_'; }
// Letters, digits, '_' and '$': the ASCII bytes of a JavaScript identifier.
constexpr bool is_js_word(char c) { return is_word(c) || c == '$'; }
// A letter, '_' or '$': the first ASCII byte of a JavaScript identifier.
constexpr bool is_js_word_start(char c) { return is_word_start(c) || c == '$'; }

// The quotes of JavaScript and TypeScript strings: '"', '\'' and '`'.
constexpr bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The six white-space bytes of C's isspace in the "C" locale: space, tab,
// line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// White space as the web's standards define it: is_space less the vertical tab.
constexpr bool is_html_space(char c) { return is_space(c) && c != '\v'; }
// White space as JSON defines it: space, tab, line feed and carriage return.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` without the leading (ltrim), trailing (rtrim) or both (trim) bytes
// `pred` holds for; is_space unless another class is given.
template <class Pred>
constexpr std::string_view ltrim(std::string_view s, Pred pred) {
  while (!s.empty() && pred(s.front())) s.remove_prefix(1);
  return s;
}
template <class Pred>
constexpr std::string_view rtrim(std::string_view s, Pred pred) {
  while (!s.empty() && pred(s.back())) s.remove_suffix(1);
  return s;
}
template <class Pred>
constexpr std::string_view trim(std::string_view s, Pred pred) {
  return rtrim(ltrim(s, pred), pred);
}
constexpr std::string_view ltrim(std::string_view s) { return ltrim(s, is_space); }
constexpr std::string_view rtrim(std::string_view s) { return rtrim(s, is_space); }
constexpr std::string_view trim(std::string_view s) { return trim(s, is_space); }

}  // namespace vesk_core::ascii
