// Letter classes and case mapping of names read from Python code.
#include "state.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_case.h"

namespace vesk_parser_python {

namespace uc = vesk_code_domain::unicode_case;

namespace {

bool letter_or_digit(char32_t c) { return uc::is_alphabetic(c) || uc::is_numeric(c); }

}  // namespace

std::string ascii_lower(std::string_view t) { return vesk_code_domain::path_text::ascii_lower(t); }

std::string to_lower(std::string_view t) { return uc::to_lower(t); }

// The first letter must be upper case, ASCII or from U+00C0 on, and the rest letters, digits or
// underscores. `User2` passes this test, while `user` and `models.User` fail; names that
// is_type_noise knows are refused last.
bool is_field_type_name(std::string_view name) {
  if (name.empty()) return false;
  const uc::Decoded first = uc::decode(name, 0);
  const bool upper = (first.cp >= 'A' && first.cp <= 'Z') || (first.valid && first.cp >= 0xC0 && uc::is_uppercase(first.cp));
  if (!upper) return false;
  for (std::size_t i = first.len; i < name.size();) {
    const uc::Decoded d = uc::decode(name, i);
    if (d.cp != '_' && !(d.valid && letter_or_digit(d.cp))) return false;
    i += d.len;
  }
  return !is_type_noise(name);
}

// Dots are accepted wherever they stand and the first letter may have any case, so `models.User`
// passes. Unlike is_field_type_name, an empty string passes.
bool is_dotted_word(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const uc::Decoded d = uc::decode(t, i);
    if (d.cp != '_' && d.cp != '.' && !(d.valid && letter_or_digit(d.cp))) return false;
    i += d.len;
  }
  return true;
}

}  // namespace vesk_parser_python
