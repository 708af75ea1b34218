#pragma once
// Unicode case (Unicode 14.0), the one shared helper for case mapping and case
// properties: the lower- and upper-case mappings applied character by character (one
// character may become several), the Lowercase / Uppercase properties, and
// the Alphabetic property and Number categories of letter-or-digit tests.
// Text is UTF-8; a byte that starts no valid character is taken as a character
// of its own that has no case.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::unicode_case {

// One decoded character: its scalar value (or the raw byte for an invalid
// one), and its length in bytes.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};
Decoded decode(std::string_view text, std::size_t pos);

bool is_ascii(std::string_view text);
std::size_t char_count(std::string_view text);

// Appends the lower-case form of one character (as UTF-8).
void append_lower(std::string& out, char32_t cp);
// The whole text lower-cased character by character.
std::string to_lower(std::string_view text);
// Appends the full upper-case form of one character (as UTF-8; one character
// may become several, as U+00DF becomes "SS").
void append_upper(std::string& out, char32_t cp);
// The whole text upper-cased character by character.
std::string to_upper(std::string_view text);
// Appends the scalar values of the lower-case form of one character.
void append_lower_chars(std::vector<char32_t>& out, char32_t cp);

bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);
// The Alphabetic property (letters, letter numbers and other alphabetic marks).
bool is_alphabetic(char32_t cp);
// General category Number: decimal digits, letter numbers and other numbers.
bool is_numeric(char32_t cp);

}  // namespace vesk_code_domain::unicode_case
