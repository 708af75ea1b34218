#include "vesk/core/big_alloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace vesk_core {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

std::uintptr_t huge_page_of(std::uintptr_t at) { return at & ~(std::uintptr_t{HUGE_PAGE} - 1); }

#if defined(__GLIBC__)
// Synchronous collapse of a range into huge pages (Linux 6.1), named here for
// older headers.
constexpr int COLLAPSE = 25;
constexpr std::size_t SMALL_PAGE = 4096;

// Makes the huge page at `page` huge at once when some, not all, of its small
// pages are already in: the kernel faults a huge page in whole only while none
// of its small pages is, and would otherwise fill the rest one small page at a
// time. The few pages in are copied. A kernel without the collapse declines.
void collapse_begun(std::uintptr_t page) {
  unsigned char in[HUGE_PAGE / SMALL_PAGE];
  if (mincore(reinterpret_cast<void*>(page), HUGE_PAGE, in) != 0) return;
  std::size_t n = 0;
  for (unsigned char r : in) n += r & 1;
  if (n != 0 && n != std::size(in)) (void)madvise(reinterpret_cast<void*>(page), HUGE_PAGE, COLLAPSE);
}
#endif

}  // namespace

void* big_alloc(std::size_t bytes) {
  if (bytes < BIG_ALLOC_MIN) return ::operator new(bytes == 0 ? 1 : bytes);
  if (bytes > static_cast<std::size_t>(-1) - 2 * HUGE_PAGE) throw std::bad_alloc();
  const std::size_t length = mapped_length(bytes);
  // Map one huge page more than needed, then give back the unaligned head and
  // the tail, so the mapping starts on a huge-page boundary.
  void* raw = mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + HUGE_PAGE;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* p = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the mapping keeps small pages.
  (void)madvise(p, length, MADV_HUGEPAGE);
  return p;
}

std::size_t advise_heap_for(std::size_t bytes) noexcept {
#if defined(__GLIBC__)
  // glibc serves a request from the heap when it is below its mapping
  // threshold, and raises that threshold to the size of a freed mapped block
  // (up to 32 MiB). So: one block just under 32 MiB, mapped and freed
  // untouched, lifts the threshold; blocks below it then grow the heap's top,
  // are advised and freed back into it. The top is given back to the system
  // once it passes twice the threshold, so the total stays well below that.
  constexpr std::size_t LIFT = (std::size_t{32} << 20) - (std::size_t{64} << 10);
  constexpr std::size_t PIECE = LIFT - (std::size_t{64} << 10);
  // Under half a huge page the faults saved do not pay for the calls; above,
  // one huge page more leaves room to align.
  if (bytes < HUGE_PAGE / 2) return 0;
  bytes = std::min(bytes + HUGE_PAGE, HEAP_ADVICE_MAX);
  if (void* lift = std::malloc(LIFT)) std::free(lift);
  struct Held {
    void* at = nullptr;
    std::size_t bytes = 0;
  };
  Held held[(HEAP_ADVICE_MAX + PIECE - 1) / PIECE + 1] = {};
  std::size_t pieces = 0;
  // The stretch ends just past a huge page's start, so that the allocator's
  // note of where the top now begins, written as the last piece is carved,
  // falls outside the last huge page advised: a huge page is faulted in whole
  // only while none of its small pages is.
  std::size_t want = bytes;
  for (std::size_t asked = 0; asked < want && pieces < std::size(held);) {
    const std::size_t piece = std::min(PIECE, want - asked);
    void* p = std::malloc(piece);
    if (p == nullptr) break;
    if (pieces == 0) {
      const auto start = reinterpret_cast<std::uintptr_t>(p);
      want = huge_page_of(start + bytes) + 64 - start;
    }
    held[pieces++] = {p, piece};
    asked += piece;
  }
  if (pieces == 0) return 0;
  std::size_t advised = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    // Each piece's huge pages, the one it starts in included (the heap's top
    // began there, so earlier blocks share it); the last one it ends in too,
    // but for the last piece, whose end lies just past the stretch.
    const auto start = reinterpret_cast<std::uintptr_t>(held[i].at);
    const std::uintptr_t from = huge_page_of(start);
    const std::uintptr_t end = start + held[i].bytes;
    const std::uintptr_t to = i + 1 == pieces ? huge_page_of(end) : huge_page_of(end + HUGE_PAGE - 1);
    if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) advised += to - from;
  }
  // The huge page the stretch starts in already holds the heap's last blocks
  // on small pages: made huge at once, the burst that follows fills it
  // without a fault per small page. (Where two pieces meet, the page holding
  // the allocator's note of the second stays on small pages: made huge too,
  // the advice would commit two huge pages.)
  collapse_begun(huge_page_of(reinterpret_cast<std::uintptr_t>(held[0].at)));
  advised = std::min(advised, bytes);
  while (pieces > 0) std::free(held[--pieces].at);
  return advised;
#else
  (void)bytes;
  return 0;
#endif
}

void big_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < BIG_ALLOC_MIN) {
    ::operator delete(p);
    return;
  }
  munmap(p, mapped_length(bytes));
}

}  // namespace vesk_core
