#include "vesk/core/mapped_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace vesk_core {
namespace {

[[gnu::noinline]] int mapped_pages_probe(int x) { return x * 3 + 1; }

// Which small pages of [p, p + pages * 4096) the process has mapped, from
// /proc/self/pagemap (bit 63 of each page's entry).
std::vector<bool> mapped_pages_present(const void* p, std::size_t pages) {
  std::vector<bool> out;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return out;
  std::vector<std::uint64_t> entries(pages);
  const auto first = reinterpret_cast<std::uintptr_t>(p) / 4096;
  const ssize_t want = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
  if (::pread(fd, entries.data(), want, static_cast<off_t>(first * sizeof(std::uint64_t))) == want)
    for (std::uint64_t e : entries) out.push_back((e >> 63) != 0);
  ::close(fd);
  return out;
}

// The executable segment found for a function holds it; the stack and the
// heap lie in none.
TEST(MappedPages, CodeSegmentHoldsItsFunctionOnly) {
  EXPECT_EQ(mapped_pages_probe(2), 7);
  const auto* fn = reinterpret_cast<const char*>(&mapped_pages_probe);
  const auto segment = code_segment_of(fn);
  ASSERT_TRUE(segment);
  EXPECT_LE(static_cast<const char*>(segment->first), fn);
  EXPECT_LT(fn, static_cast<const char*>(segment->second));
  int local = 0;
  const auto heap = std::make_unique<int>(1);
  EXPECT_FALSE(code_segment_of(&local));
  EXPECT_FALSE(code_segment_of(heap.get()));
}

// A file mapped read-only and never touched: the range asked for (from a
// byte inside its first page to a byte inside its last) ends up mapped whole,
// pages far past it do not (the kernel may map the few next to a fault along
// with it, up to 2 MiB around); the bytes read the same. Nothing and an
// unmapped range are declined without harm.
TEST(MappedPages, MapsInTheRangeAsked) {
  constexpr std::size_t PAGES = 1100;
  const vesk_test::TempDir tmp;
  const std::filesystem::path path = tmp.path / "pages";
  {
    std::string text(PAGES * 4096, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(path, std::ios::binary) << text;
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, PAGES * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  std::filesystem::remove(path);
  ASSERT_NE(map, MAP_FAILED);
  const auto* bytes = static_cast<const unsigned char*>(map);
  const std::vector<bool> before = mapped_pages_present(map, PAGES);
  if (before.size() != PAGES) GTEST_SKIP() << "no page map to read";
  for (std::size_t i = 0; i < PAGES; ++i) ASSERT_FALSE(before[i]) << i;
  // A kernel older than the request (Linux 5.14) declines it as unknown.
  void* probe = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool known = ::madvise(probe, 4096, 22) == 0 || errno != EINVAL;
  ::munmap(probe, 4096);
  if (!known) {
    ::munmap(map, PAGES * 4096);
    GTEST_SKIP() << "kernel without the request";
  }
  // Pages 5 to 20: from a byte in page 5 to a byte in page 20.
  EXPECT_TRUE(map_in_now(bytes + 5 * 4096 + 100, 15 * 4096 + 1));
  const std::vector<bool> after = mapped_pages_present(map, PAGES);
  ASSERT_EQ(after.size(), PAGES);
  for (std::size_t i = 5; i <= 20; ++i) EXPECT_TRUE(after[i]) << "page " << i;
  for (std::size_t i = 1024; i < PAGES; ++i) EXPECT_FALSE(after[i]) << "page " << i;
  for (std::size_t i = 0; i < PAGES * 4096; i += 977) ASSERT_EQ(bytes[i], i * 31 % 251) << i;
  ::munmap(map, PAGES * 4096);

  EXPECT_FALSE(map_in_now(nullptr, 4096));
  EXPECT_FALSE(map_in_now(bytes, 0));
  void* gone = ::mmap(nullptr, 4 * 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  ::munmap(gone, 4 * 4096);
  EXPECT_FALSE(map_in_now(gone, 4 * 4096));
}

}  // namespace
}  // namespace vesk_core
