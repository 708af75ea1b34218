#pragma once
// Splitting a text into the fields between one separator byte, as git's
// records and our own hint texts are written: every separator ends a field,
// so n separators give n + 1 fields, empty ones kept ("a||b" -> a, "", b;
// "" -> one empty field). The fields view `text`.
#include <string_view>
#include <vector>

namespace vesk_core {

inline std::vector<std::string_view> split_fields(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace vesk_core
