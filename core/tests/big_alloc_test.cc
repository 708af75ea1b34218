#include "vesk/core/big_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace vesk_core {
namespace {

// Small and large arrays, a large one that is not a whole number of huge
// pages, and a vector growing across the threshold: every byte is usable and
// keeps its value.
TEST(BigAlloc, ArraysOfEverySizeHoldTheirContents) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{24}, BIG_ALLOC_MIN - 8, BIG_ALLOC_MIN,
                            (std::size_t{5} << 20) + 12345}) {
    auto* p = static_cast<unsigned char*>(big_alloc(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7);
    for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << bytes;
    big_free(p, bytes);
  }
  BigVector<std::uint64_t> v;
  for (std::uint64_t i = 0; i < 600'000; ++i) v.push_back(i);
  EXPECT_EQ(std::accumulate(v.begin(), v.end(), std::uint64_t{0}), 600'000ull * 599'999 / 2);
  BigVector<std::uint64_t> w = v;
  v = {};
  EXPECT_EQ(w[599'999], 599'999u);
}

}  // namespace
}  // namespace vesk_core
