/*
 * Flags a name that contains any of a fixed list of words, ignoring ASCII case; a word inside a
 * longer one counts too, so `tokenizer` matches through `TOKEN`.
 */
#include "vesk/code_domain/secret_names.h"

#include <array>
#include <string>

namespace vesk_code_domain {

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kWords{
      "SECRET",     "PASSWORD",   "PASSWD",      "TOKEN", "APIKEY",  "API_KEY",
      "PRIVATE_KEY", "CREDENTIAL", "ACCESS_KEY", "SESSION_KEY", "SALT", "SIGNING"};
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto w : kWords) {
    if (upper.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vesk_code_domain
