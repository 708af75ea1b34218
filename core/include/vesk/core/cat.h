#pragma once
// Texts, characters and whole numbers joined into one string without the
// formatting library. The lines every build prints and the messages of its
// expected misses (an absent overlay, go.mod or tsconfig) are joined so: a
// rebuild served from its memo then runs no formatting-library code at all,
// which a fresh process would otherwise fault in for those lines alone.
// Numbers read as the formatting library's "{}" reads them; a bool reads
// "true" or "false".
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk_core {

namespace detail {

template <class T>
void cat_one(std::string& out, const T& part) {
  if constexpr (std::is_same_v<T, bool>) {
    out += part ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    out += part;
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, part).ptr);
  } else {
    out += std::string_view(part);
  }
}

}  // namespace detail

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (detail::cat_one(out, parts), ...);
  return out;
}

}  // namespace vesk_core
