// Letter classes and case mapping of names read from Python code.
#include "state.h"

namespace vesk_parser_python {

namespace {

// Decodes one scalar value of valid UTF-8 at `i`, advancing `i`.
char32_t decode(std::string_view t, std::size_t& i) {
  const auto b = static_cast<unsigned char>(t[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > t.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || ascii_upper(c) || (c >= '0' && c <= '9'); }

// Non-ASCII letters: every scalar value past U+00BF that is not one of the
// Latin-1 signs counts as a letter; upper case is known for ASCII only.
bool letter_or_digit(char32_t c) { return ascii_alnum(c) || (c >= 0xC0 && c != 0xD7 && c != 0xF7); }
bool upper_letter(char32_t c) { return ascii_upper(c); }

}  // namespace

std::string to_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_field_type_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  if (!upper_letter(decode(name, i))) return false;
  while (i < name.size()) {
    const char32_t c = decode(name, i);
    if (c != '_' && !letter_or_digit(c)) return false;
  }
  return !is_type_noise(name);
}

bool is_dotted_word(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const char32_t c = decode(t, i);
    if (c != '_' && c != '.' && !letter_or_digit(c)) return false;
  }
  return true;
}

}  // namespace vesk_parser_python
