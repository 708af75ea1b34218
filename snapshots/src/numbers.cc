/*
 * Strict decimal parsers: one optional sign is dropped, then the whole rest must be digits. An
 * empty rest, another character or a value out of range gives nullopt.
 */
#include "numbers.h"

namespace vesk_snapshots {

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // The magnitude may reach 2^63 (for the most negative value).
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so n * 10 + d never passes 2^63 and cannot wrap.
    if (n > (kLimit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (!negative && n == kLimit) return std::nullopt;
  // Negating while still unsigned lets a magnitude of 2^63 become the minimum without signed
  // overflow.
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

}  // namespace vesk_snapshots
