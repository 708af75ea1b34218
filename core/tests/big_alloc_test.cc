#include "vesk/core/big_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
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

// Resident pages of this process, from /proc/self/statm.
long big_alloc_test_resident_pages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = -1;
  statm >> size >> resident;
  return resident;
}

// Advice on the heap is bounded and commits nothing: however much is asked,
// at most one huge page more and never over HEAP_ADVICE_MAX is advised and resident memory does not grow by it;
// the heap then serves a burst of small blocks that keep their contents.
TEST(BigAlloc, HeapAdviceIsBoundedAndLeavesTheHeapServing) {
  EXPECT_EQ(advise_heap_for(0), 0u);
  EXPECT_EQ(advise_heap_for(4096), 0u);
  for (std::size_t asked : {std::size_t{3} << 20, std::size_t{40} << 20, static_cast<std::size_t>(-1)}) {
    const long before = big_alloc_test_resident_pages();
    const std::size_t room = asked > HEAP_ADVICE_MAX ? HEAP_ADVICE_MAX : std::min(asked + (std::size_t{2} << 20), HEAP_ADVICE_MAX);
    EXPECT_LE(advise_heap_for(asked), room) << asked;
    const long after = big_alloc_test_resident_pages();
    if (before >= 0 && after >= 0) EXPECT_LT(after - before, 1024) << asked;  // under 4 MiB of 4 KiB pages
  }
  std::vector<std::string> burst;
  for (int i = 0; i < 100'000; ++i) burst.push_back(std::string(40, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 100'000; i += 997) ASSERT_EQ(burst[i], std::string(40, static_cast<char>('a' + i % 26)));
}

}  // namespace
}  // namespace vesk_core
