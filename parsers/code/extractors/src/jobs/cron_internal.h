#pragma once
// Small text helpers private to the scheduled-job scanners.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_code_extractors::cron::detail {

inline bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_ws(s.back())) s.remove_suffix(1);
  return s;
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
