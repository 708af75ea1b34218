#pragma once
// Decimal numbers as test reports and git print them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk_snapshots {

// Decimal digits with an optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Decimal digits with an optional leading "+" or "-", fitting 64 bits signed.
std::optional<std::int64_t> parse_i64(std::string_view s);

}  // namespace vesk_snapshots
