/*
 * Parses `path:start-end` with 1-based lines into the path and 0-based bounds, and refuses
 * malformed or reversed ranges.
 */
#include "vesk/code_domain/position_text.h"

namespace vesk_code_domain {

namespace {

// A 1-based decimal line of at most ten digits, as a 0-based line.
std::optional<std::uint32_t> zero_based_line(std::string_view digits) {
  // Ten digits stay far below the 64-bit limit, so v cannot overflow before its range check.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0 || v > 0x100000000ull) return std::nullopt;
  return static_cast<std::uint32_t>(v - 1);
}

}  // namespace

std::optional<TextPosition> read_text_position(std::string_view text) {
  // The last colon splits, so the path may hold others: `a:b.cc:3-7` gives `a:b.cc`, 2 and 6.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view lines = text.substr(colon + 1);
  const std::size_t dash = lines.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = zero_based_line(lines.substr(0, dash));
  const auto end = zero_based_line(lines.substr(dash + 1));
  if (!start || !end || *end < *start) return std::nullopt;
  return TextPosition{text.substr(0, colon), *start, *end};
}

}  // namespace vesk_code_domain
