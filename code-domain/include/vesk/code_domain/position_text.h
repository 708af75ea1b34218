#pragma once
// The text form of a POSITION cell, "{file}:{start}-{end}" with 1-based lines
// (the Terraform parser writes it; every other producer writes the JSON form
// {"file":..,"start_line":N,"end_line":N} with 0-based lines). Readers of
// POSITION cells take both.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk_code_domain {

struct TextPosition {
  std::string_view file;
  std::uint32_t start_line = 0;  // 0-based, like the JSON form
  std::uint32_t end_line = 0;    // 0-based
  bool operator==(const TextPosition&) const = default;
};

// "main.tf:3-12" gives ("main.tf", 2, 11). The file is everything before the
// last ":" and must not be empty; both lines are decimal, at least 1, at most
// 2^32, the end not before the start. Anything else gives nothing.
std::optional<TextPosition> read_text_position(std::string_view text);

}  // namespace vesk_code_domain
