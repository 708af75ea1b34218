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
  void* held[(HEAP_ADVICE_MAX + PIECE - 1) / PIECE] = {};
  std::size_t pieces = 0;
  std::size_t advised = 0;
  for (std::size_t asked = 0; asked < bytes && pieces < std::size(held);) {
    const std::size_t piece = std::min(PIECE, bytes - asked);
    void* p = std::malloc(piece);
    if (p == nullptr) break;
    held[pieces++] = p;
    asked += piece;
    // Only whole huge pages inside the block: the rest of the heap is left as it is.
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1);
    const std::uintptr_t to = (start + piece) & ~(std::uintptr_t{HUGE_PAGE} - 1);
    if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) advised += to - from;
  }
  while (pieces > 0) std::free(held[--pieces]);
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
