#pragma once
// Small text helpers private to the scheduled-job scanners.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/core/ascii.h"

namespace vesk_code_extractors::cron::detail {

inline constexpr auto& is_ident_byte = vesk_core::ascii::is_word;
using vesk_core::ascii::is_digit;
inline constexpr auto& is_ascii_ws = vesk_core::ascii::is_space;

inline std::string_view trim_ascii(std::string_view s) { return vesk_core::ascii::trim(s); }

inline constexpr std::size_t NPOS = std::string_view::npos;

// A name of word bytes that does not start with a digit.
inline bool is_identifier(std::string_view s) {
  return !s.empty() && !is_digit(s[0]) && std::all_of(s.begin(), s.end(), is_ident_byte);
}

// The scalar after a YAML key's colon: quoted (no escapes) or up to a comment.
std::optional<std::string> first_yaml_string(std::string_view rest);
// The first element of an inline YAML list after a key's colon.
std::optional<std::string> first_list_element(std::string_view rest);

// 0-based lines of offsets visited in increasing order, in time linear in the
// text however many offsets are asked; an earlier offset restarts the count.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::uint32_t line(std::size_t offset) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < pos_) pos_ = 0, lines_ = 0;
    for (; pos_ < offset; ++pos_)
      if (text_[pos_] == '\n') ++lines_;
    return lines_ > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lines_);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t lines_ = 0;
};

}  // namespace vesk_code_extractors::cron::detail
