#pragma once
// Saturating unsigned arithmetic shared by the weighted algorithms.
#include <cstdint>
#include <limits>

namespace vesk_activation::algo {

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
inline std::uint64_t sat_double(std::uint64_t a) { return sat_add(a, a); }
inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vesk_activation::algo
