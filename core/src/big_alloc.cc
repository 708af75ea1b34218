#include "vesk/core/big_alloc.h"

#include <sys/mman.h>

#include <cstdint>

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

void big_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < BIG_ALLOC_MIN) {
    ::operator delete(p);
    return;
  }
  munmap(p, mapped_length(bytes));
}

}  // namespace vesk_core
