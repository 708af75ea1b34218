/*
 * Checks that cat joins strings, characters, booleans and integers into the same text as
 * fmt::format, which serves as the reference.
 */
#include "vesk/core/cat.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Joined lines must read exactly as the formatted ones they replaced.
TEST(Cat, ReadsAsTheFormattingLibraryDoes) {
  const std::string owned = "owned";
  const std::string_view view = "view";
  const char* pointer = "pointer";
  EXPECT_EQ(vesk_core::cat("a ", owned, ' ', view, ' ', pointer), fmt::format("a {} {} {}", owned, view, pointer));
  EXPECT_EQ(vesk_core::cat(true, ' ', false), fmt::format("{} {}", true, false));
  // The extremes matter: the smallest int64 has no positive counterpart to negate into, and the
  // largest uint64 needs 20 digits.
  EXPECT_EQ(vesk_core::cat(std::numeric_limits<std::int64_t>::min(), ' ', std::numeric_limits<std::uint64_t>::max(),
                           ' ', 0u, ' ', std::size_t{42}, ' ', -7),
            fmt::format("{} {} {} {} {}", std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::uint64_t>::max(), 0u, std::size_t{42}, -7));
  EXPECT_EQ(vesk_core::cat(), "");
  // The explicit length 10 keeps the bytes after the NUL, where a plain literal would end.
  EXPECT_EQ(vesk_core::cat(std::string_view("nul\0inside", 10)), std::string("nul\0inside", 10));
}

}  // namespace
