#include "vesk/core/big_alloc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <memory>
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

// Advice on the heap is bounded and commits next to nothing: however much is
// asked, at most one huge page more and never over HEAP_ADVICE_MAX is advised,
// and resident memory grows by at most two huge pages (the one the stretch
// begins in is made huge at once; where the heap's top then lies decides
// whether a block header commits one more), never by the stretch; the heap
// then serves a burst of small blocks that keep their contents.
TEST(BigAlloc, HeapAdviceIsBoundedAndLeavesTheHeapServing) {
  EXPECT_EQ(advise_heap_for(0), 0u);
  EXPECT_EQ(advise_heap_for(4096), 0u);
  for (std::size_t asked : {std::size_t{3} << 20, std::size_t{40} << 20, static_cast<std::size_t>(-1)}) {
    const long before = big_alloc_test_resident_pages();
    const std::size_t room = asked > HEAP_ADVICE_MAX ? HEAP_ADVICE_MAX : std::min(asked + (std::size_t{2} << 20), HEAP_ADVICE_MAX);
    EXPECT_LE(advise_heap_for(asked), room) << asked;
    const long after = big_alloc_test_resident_pages();
    if (before >= 0 && after >= 0) EXPECT_LE(after - before, 1024) << asked;  // two huge pages of 4 KiB pages
  }
  std::vector<std::string> burst;
  for (int i = 0; i < 100'000; ++i) burst.push_back(std::string(40, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 100'000; i += 997) ASSERT_EQ(burst[i], std::string(40, static_cast<char>('a' + i % 26)));
}

// The least burst the heap is advised for is a quarter of a huge page: a
// decode that touches 128 fresh small pages or more faults them one at a time
// for longer than a huge page takes; below that, nothing is advised.
TEST(BigAlloc, HeapAdviceStartsAtAQuarterOfAHugePage) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap advice needs glibc's allocator";
#endif
  constexpr std::size_t QUARTER = std::size_t{512} << 10;
  // A stretch starting in the heap's first huge page begins below the heap,
  // where advice reports none: the heap is grown past that page first.
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 4096; ++i) held.push_back(std::make_unique<char[]>(1000));
  EXPECT_EQ(advise_heap_for(QUARTER - 1), 0u);
  EXPECT_GT(advise_heap_for(QUARTER), 0u);
}

// Whether this kernel gives huge pages to memory that asks for them.
bool big_alloc_test_huge_pages_on() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(enabled, line);
  return line.find("[always]") != std::string::npos || line.find("[madvise]") != std::string::npos;
}

long big_alloc_test_thread_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// How many times this machine's kernel has found no huge page to give a fault
// that asked for one, read without allocating (-1 when it cannot be told). A
// burst during which the count rose measured the machine's memory, not the
// advice: under load a busy host may have no free 2 MiB block for a while.
long big_alloc_test_huge_page_fallbacks() {
  static char text[32768];
  const int fd = open("/proc/vmstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t n = 0;
  for (ssize_t got; n < sizeof(text) - 1 && (got = read(fd, text + n, sizeof(text) - 1 - n)) > 0;)
    n += static_cast<std::size_t>(got);
  close(fd);
  text[n] = '\0';
  constexpr const char KEY[] = "\nthp_fault_fallback ";
  const char* at = std::strstr(text, KEY);
  return at == nullptr ? -1 : std::strtol(at + sizeof(KEY) - 1, nullptr, 10);
}

bool big_alloc_test_had_no_huge_page(long fallbacks_before) {
  const long now = big_alloc_test_huge_page_fallbacks();
  return fallbacks_before >= 0 && now > fallbacks_before;
}

// Blocks of `size` bytes filled with 'l' until one lands a few small pages
// into a huge page past the one holding `first` (the heap's top then just
// inside a huge page wholly inside the heap), at most as many as `lead` has
// room for.
void big_alloc_test_lead_into_a_huge_page(std::vector<char*>& lead, std::size_t size, std::uintptr_t first) {
  constexpr std::size_t HUGE = std::size_t{2} << 20;
  while (lead.size() < lead.capacity()) {
    lead.push_back(static_cast<char*>(std::memset(new char[size], 'l', size)));
    const auto at = reinterpret_cast<std::uintptr_t>(lead.back());
    if (at > first + HUGE && at % HUGE < 4 * size) break;
  }
}

// A burst of fresh blocks of `size` bytes, each filled with `fill`: the
// thread's page faults it took, how many blocks kept their bytes at both
// ends, and whether its faults tell anything (not when the kernel had no huge
// page to give meanwhile).
struct BigAllocTestBurst {
  long faults = 0;
  std::size_t intact = 0;
  bool counted = true;
};

BigAllocTestBurst big_alloc_test_burst(std::vector<char*>& blocks, std::size_t size, char fill) {
  const long fallbacks = big_alloc_test_huge_page_fallbacks();
  const long before = big_alloc_test_thread_faults();
  for (char*& b : blocks) b = static_cast<char*>(std::memset(new char[size], fill, size));
  BigAllocTestBurst out;
  out.faults = big_alloc_test_thread_faults() - before;
  for (char* b : blocks) out.intact += b[0] == fill && b[size - 1] == fill;
  out.counted = !big_alloc_test_had_no_huge_page(fallbacks);
  return out;
}

// Blocks of a lead that kept their 'l' bytes.
std::size_t big_alloc_test_lead_intact(const std::vector<char*>& lead, std::size_t size) {
  std::size_t intact = 0;
  for (char* b : lead) intact += b[0] == 'l' && b[size - 1] == 'l';
  return intact;
}

// A burst of small blocks over an advised stretch faults about once per huge
// page, the huge page the stretch starts in included: that page already holds
// some small pages of earlier blocks, and left to itself it would fault the
// rest in small pages one by one (about 500 faults here, where the heap's
// blocks have just crossed into it).
TEST(BigAlloc, BurstAfterHeapAdviceFaultsInHugePages) {
  if (!big_alloc_test_huge_pages_on()) GTEST_SKIP() << "no transparent huge pages";
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t BURST = std::size_t{16} << 20;
  constexpr std::size_t HUGE = std::size_t{2} << 20;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(BURST / BLOCK + 2 * HUGE / BLOCK + 16);
  // Blocks until one lands just inside a new huge page (the heap's top then
  // a few small pages into it), past the heap's first one, which starts
  // below the heap and so can never be huge.
  const auto first = reinterpret_cast<std::uintptr_t>(blocks.data());
  for (std::size_t i = 0; i < 2 * HUGE / BLOCK + 16; ++i) {
    blocks.emplace_back(new char[BLOCK]);
    blocks.back()[0] = 1;
    const auto at = reinterpret_cast<std::uintptr_t>(blocks.back().get());
    if (at > first + HUGE && at % HUGE < 4 * BLOCK) break;
  }
  ASSERT_GT(advise_heap_for(BURST + HUGE), 0u);
  const long fallbacks = big_alloc_test_huge_page_fallbacks();
  const long before = big_alloc_test_thread_faults();
  const std::size_t start = blocks.size();
  for (std::size_t i = 0; i < BURST / BLOCK; ++i) {
    blocks.emplace_back(new char[BLOCK]);
    blocks.back()[0] = static_cast<char>(i);
    blocks.back()[BLOCK - 1] = static_cast<char>(i);
  }
  const long faults = big_alloc_test_thread_faults() - before;
  if (big_alloc_test_had_no_huge_page(fallbacks)) GTEST_SKIP() << "the kernel had no huge page to give";
  EXPECT_LT(faults, 128) << "a 16 MiB burst on small pages takes about 4,000";
  for (std::size_t i = 0; i < BURST / BLOCK; i += 997) ASSERT_EQ(blocks[start + i][BLOCK - 1], static_cast<char>(i));
}

// Why a heap advice test in a process of its own cannot run here, if it
// cannot: the advice needs glibc's allocator (not one a sanitizer replaced)
// and transparent huge pages. Sets the death test style such a test needs.
const char* big_alloc_test_fresh_process_unavailable() {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  return "heap advice needs glibc's allocator";
#else
  if (!big_alloc_test_huge_pages_on()) return "no transparent huge pages";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return nullptr;
#endif
}

// A burst of small blocks after advice for it, in a fresh process (where the
// heap's top usually still lies in the heap's first huge page, which starts
// below the heap and can be neither faulted in whole nor made huge): exits 0
// when the burst faulted in a few huge pages rather than page by page and
// every block kept its bytes. The rest of that first huge page filled one
// small page at a time would be about 500 faults, against 1536 small pages in
// the 6 MiB.
[[noreturn]] void big_alloc_test_first_burst() {
  constexpr std::size_t BLOCK = 48;
  constexpr std::size_t COUNT = (std::size_t{6} << 20) / 64;
  std::vector<char*> blocks(COUNT, nullptr);  // touched before counting
  const long fallbacks = big_alloc_test_huge_page_fallbacks();
  const long before = big_alloc_test_thread_faults();
  advise_heap_for(std::size_t{8} << 20);
  for (std::size_t i = 0; i < COUNT; ++i) blocks[i] = static_cast<char*>(std::memset(new char[BLOCK], 'a', BLOCK));
  const long faults = big_alloc_test_thread_faults() - before;
  std::size_t intact = 0;
  for (char* b : blocks) intact += b[BLOCK - 1] == 'a';
  const bool counted = !big_alloc_test_had_no_huge_page(fallbacks);
  std::fprintf(stderr, "faults=%ld intact=%zu%s\n", faults, intact, counted ? "" : " (no huge page to be had)");
  std::_Exit((faults < 192 || !counted) && intact == blocks.size() ? 0 : 1);
}

TEST(BigAlloc, FirstBurstOfAProcessFaultsInHugePages) {
  if (const char* why = big_alloc_test_fresh_process_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(big_alloc_test_first_burst(), ::testing::ExitedWithCode(0), "faults=");
}

// Resident pages of this process, read without allocating (a block taken
// from the heap could itself commit the memory being counted).
long big_alloc_test_resident_pages_in_place() {
  char text[128] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  long size = 0;
  long resident = -1;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
  return resident;
}

// The first advice of a fresh process whose heap's top lies a few small pages
// into a huge page wholly inside the heap (a host that has allocated a little
// more than the heap's first huge page holds): the rest of that page is left
// untouched rather than made huge at once (a collapse, which costs several
// times a huge page's fault), so the advice itself commits nothing; the burst
// that follows still faults in huge pages. Exits 0 when both held and every
// block kept its bytes.
[[noreturn]] void big_alloc_test_first_advice_past_the_first_page() {
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t HUGE = std::size_t{2} << 20;
  constexpr std::size_t COUNT = (std::size_t{6} << 20) / BLOCK;
  std::vector<char*> lead;
  lead.reserve(3 * HUGE / BLOCK);
  std::vector<char*> blocks(COUNT, nullptr);  // both touched before counting
  big_alloc_test_lead_into_a_huge_page(lead, BLOCK, reinterpret_cast<std::uintptr_t>(blocks.data()));
  const long before = big_alloc_test_resident_pages_in_place();
  advise_heap_for(std::size_t{8} << 20);
  const long committed = big_alloc_test_resident_pages_in_place() - before;
  const BigAllocTestBurst burst = big_alloc_test_burst(blocks, BLOCK, 'c');
  const std::size_t intact = burst.intact + big_alloc_test_lead_intact(lead, BLOCK);
  std::fprintf(stderr, "committed=%ld faults=%ld intact=%zu%s\n", committed, burst.faults, intact,
               burst.counted ? "" : " (no huge page to be had)");
  std::_Exit(before >= 0 && committed < 128 && (burst.faults < 192 || !burst.counted) &&
                     intact == blocks.size() + lead.size()
                 ? 0
                 : 1);
}

TEST(BigAlloc, FirstAdviceCommitsNothingWhereTheTopLiesInsideTheHeap) {
  if (const char* why = big_alloc_test_fresh_process_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(big_alloc_test_first_advice_past_the_first_page(), ::testing::ExitedWithCode(0), "committed=");
}

// The first advice of a fresh process for a small burst, with the heap's top
// a few small pages into a huge page inside the heap: the rest of that page
// is set aside, and the burst's bytes are counted from the next huge page,
// which faults in whole. Counted from the top instead, the stretch would end
// about where the set-aside page does, and the burst would run on past it
// one small page at a time (about 250 faults for 1 MiB). Exits 0 when the
// burst took few faults and every block kept its bytes.
[[noreturn]] void big_alloc_test_small_first_advice() {
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t HUGE = std::size_t{2} << 20;
  constexpr std::size_t BURST = std::size_t{1} << 20;
  std::vector<char*> lead;
  lead.reserve(3 * HUGE / BLOCK);
  std::vector<char*> blocks(BURST / BLOCK, nullptr);  // both touched before counting
  big_alloc_test_lead_into_a_huge_page(lead, BLOCK, reinterpret_cast<std::uintptr_t>(blocks.data()));
  advise_heap_for(BURST);
  const BigAllocTestBurst burst = big_alloc_test_burst(blocks, BLOCK, 's');
  const std::size_t intact = burst.intact + big_alloc_test_lead_intact(lead, BLOCK);
  std::fprintf(stderr, "faults=%ld intact=%zu%s\n", burst.faults, intact,
               burst.counted ? "" : " (no huge page to be had)");
  std::_Exit((burst.faults < 64 || !burst.counted) && intact == blocks.size() + lead.size() ? 0 : 1);
}

TEST(BigAlloc, SmallFirstAdviceCountsPastTheSetAsidePage) {
  if (const char* why = big_alloc_test_fresh_process_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(big_alloc_test_small_first_advice(), ::testing::ExitedWithCode(0), "faults=");
}

// A burst over a stretch advised after an earlier, smaller one, in a fresh
// process: the earlier stretch ended with the allocator's note of the top
// written into the next huge page before any advice reached it, and the later
// stretch covers that page. Left with its one small page, the page would fill
// one small page at a time (about 500 faults); emptied by the later advice, it
// faults in whole.
[[noreturn]] void big_alloc_test_burst_over_an_earlier_stretch() {
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t BURST = std::size_t{16} << 20;
  std::vector<char*> blocks(BURST / BLOCK, nullptr);  // touched before counting
  advise_heap_for(std::size_t{4} << 20);
  advise_heap_for(BURST + (std::size_t{2} << 20));
  const BigAllocTestBurst burst = big_alloc_test_burst(blocks, BLOCK, 'b');
  std::fprintf(stderr, "faults=%ld intact=%zu%s\n", burst.faults, burst.intact,
               burst.counted ? "" : " (no huge page to be had)");
  std::_Exit((burst.faults < 128 || !burst.counted) && burst.intact == blocks.size() ? 0 : 1);
}

TEST(BigAlloc, BurstOverTheEndOfAnEarlierStretchFaultsInHugePages) {
  if (const char* why = big_alloc_test_fresh_process_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(big_alloc_test_burst_over_an_earlier_stretch(), ::testing::ExitedWithCode(0), "faults=");
}

// How many small pages of [from, to) are in memory (-1 when it cannot be told).
long big_alloc_test_small_pages_in(std::uintptr_t from, std::uintptr_t to) {
  static unsigned char in[2048];
  const std::size_t pages = (to - from + 4095) / 4096;
  if (pages > sizeof(in) || mincore(reinterpret_cast<void*>(from), to - from, in) != 0) return -1;
  long n = 0;
  for (std::size_t i = 0; i < pages; ++i) n += in[i] & 1;
  return n;
}

// Advice whose burst fits in what an earlier, larger advice carved, with the
// heap's top still inside that stretch (a small build's routing after its
// walk), in a fresh process: the stretch serves as it is, so the advice
// commits nothing (carving again would write the allocator's note of the new
// end into an untouched page of the earlier stretch, faulting in a whole huge
// page) and empties nothing (the earlier stretch's note page keeps its small
// page); the burst that follows faults in huge pages. Exits 0 when all of
// that held and every block kept its bytes.
[[noreturn]] void big_alloc_test_advice_inside_an_earlier_stretch() {
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t HUGE = std::size_t{2} << 20;
  constexpr std::size_t LEAD = std::size_t{1} << 20;
  constexpr std::size_t BURST = std::size_t{4} << 20;
  std::vector<char*> lead(LEAD / BLOCK, nullptr);
  std::vector<char*> blocks(BURST / BLOCK, nullptr);  // both touched before counting
  advise_heap_for(std::size_t{8} << 20);
  for (char*& b : lead) b = static_cast<char*>(std::memset(new char[BLOCK], 'l', BLOCK));
  // The earlier stretch's note lies in a huge page just below the program
  // break: its small pages in memory there, counted before and after.
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t end_pages = (brk & ~(std::uintptr_t{HUGE} - 1)) - HUGE;
  const long note_in_before = big_alloc_test_small_pages_in(end_pages, brk);
  const long before = big_alloc_test_resident_pages_in_place();
  const std::size_t advised = advise_heap_for(BURST);
  const long committed = big_alloc_test_resident_pages_in_place() - before;
  const long note_in_after = big_alloc_test_small_pages_in(end_pages, brk);
  const BigAllocTestBurst burst = big_alloc_test_burst(blocks, BLOCK, 'b');
  const std::size_t intact = burst.intact + big_alloc_test_lead_intact(lead, BLOCK);
  std::fprintf(stderr, "advised=%zu committed=%ld note=%ld/%ld faults=%ld intact=%zu%s\n", advised, committed,
               note_in_before, note_in_after, burst.faults, intact,
               burst.counted ? "" : " (no huge page to be had)");
  std::_Exit(advised >= BURST && before >= 0 && committed < 128 && note_in_before > 0 &&
                     note_in_before == note_in_after &&
                     (burst.faults < 64 || !burst.counted) && intact == blocks.size() + lead.size()
                 ? 0
                 : 1);
}

TEST(BigAlloc, AdviceInsideAnEarlierStretchCarvesNothing) {
  if (const char* why = big_alloc_test_fresh_process_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(big_alloc_test_advice_inside_an_earlier_stretch(), ::testing::ExitedWithCode(0), "committed=");
}

// Where a block of a few MiB comes from after advice, in a fresh process
// whose environment may fix the allocator's mapping threshold: exits 0 when
// it came from the heap (below the program break) as `from_heap` says.
[[noreturn]] void big_alloc_test_block_after_advice(bool from_heap) {
  advise_heap_for(std::size_t{8} << 20);
  void* block = std::malloc(std::size_t{4} << 20);
  const bool below_break = reinterpret_cast<std::uintptr_t>(block) < reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::fprintf(stderr, "block=%p below_break=%d\n", block, below_break ? 1 : 0);
  std::_Exit(block != nullptr && below_break == from_heap ? 0 : 1);
}

// Advice lifts the allocator's thresholds so that blocks of a few MiB come
// from the heap, but a threshold the environment fixed stays as it was.
TEST(BigAlloc, AdviceLiftsThresholdsUnlessTheEnvironmentFixedThem) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap advice needs glibc's allocator";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    const char* value;
    bool from_heap;
  } cases[] = {
      {nullptr, nullptr, true},
      {"MALLOC_MMAP_THRESHOLD_", "131072", false},
      {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "no variable");
    if (c.name) setenv(c.name, c.value, 1);
    EXPECT_EXIT(big_alloc_test_block_after_advice(c.from_heap), ::testing::ExitedWithCode(0), "block=");
    if (c.name) unsetenv(c.name);
  }
}


// A long-lived host's builds advise the heap again and again: only the
// process's first advices read where the heap's top begins (a walk over
// every free block the allocator holds, which grows with the host's heap);
// the later ones still advise, counted from the allocator's answer alone.
// Exits 0 when the reads stopped at their bound and every advice after it
// still advised its bytes.
[[noreturn]] void big_alloc_test_top_reads_stop() {
  constexpr std::size_t BLOCK = 1000;
  constexpr std::size_t BURST = std::size_t{1} << 20;
  std::vector<std::vector<char*>> kept;
  std::size_t late_advised = 0;
  std::size_t late = 0;
  for (std::size_t round = 0; round < 3 * HEAP_TOP_READS_MOST; ++round) {
    const std::size_t advised = advise_heap_for(BURST);
    if (round >= 2 * HEAP_TOP_READS_MOST) {
      ++late;
      late_advised += advised >= BURST;
    }
    std::vector<char*> blocks(BURST / BLOCK / 4, nullptr);
    (void)big_alloc_test_burst(blocks, BLOCK, 'r');
    // Every other round's blocks freed: the heap gathers free blocks, as a
    // host's does between builds.
    if (round % 2 == 0) {
      for (char* b : blocks) delete[] b;
    } else {
      kept.push_back(std::move(blocks));
    }
  }
  std::fprintf(stderr, "reads=%zu late_advised=%zu/%zu\n", heap_top_reads(), late_advised, late);
  std::_Exit(heap_top_reads() == HEAP_TOP_READS_MOST && late_advised == late ? 0 : 1);
}

TEST(BigAlloc, OnlyAProcesssFirstAdvicesReadTheHeapsTop) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap advice needs glibc's allocator";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(big_alloc_test_top_reads_stop(), ::testing::ExitedWithCode(0), "reads=");
}

}  // namespace
}  // namespace vesk_core
