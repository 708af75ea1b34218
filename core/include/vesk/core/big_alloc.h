#pragma once
// Allocation of large working arrays (an activation's score vectors, an
// adjacency's lists, a node index over a whole graph) that live for one call.
//
// Such arrays are freshly mapped memory on every call, and first touching a
// page costs a fault; on some virtual machines a fault of a small page costs
// more than the work the call does on that page. Arrays of at least
// BIG_ALLOC_MIN bytes are therefore mapped on their own, 2 MiB aligned, and
// the kernel is asked to back them with huge pages (one fault per 2 MiB).
// Where it declines, they behave as ordinary mapped memory. Smaller arrays
// come from the ordinary heap.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace vesk_core {

inline constexpr std::size_t BIG_ALLOC_MIN = std::size_t{1} << 20;

// Memory for `bytes` bytes, aligned for any scalar type; throws std::bad_alloc.
void* big_alloc(std::size_t bytes);
// Releases what big_alloc(bytes) gave, with the same byte count.
void big_free(void* p, std::size_t bytes) noexcept;

// Before a burst of many small heap allocations of about `bytes` in total
// (decoding a stored graph: every node, cell and map entry a block of its
// own), asks the calling thread's heap to hold that much free memory in
// one stretch backed by huge pages, so the burst faults once per 2 MiB
// instead of once per page. With glibc's allocator the stretch is carved
// from the heap's top through its own growth rules and given back to it at
// once; the allocations that follow are served from it as from any free
// memory. The huge pages the stretch starts in, which already hold some small
// pages, are made huge at once (at most a few MiB committed), since the kernel
// would fill the rest of such a page one small page at a time (a huge page
// inside the stretch that an earlier stretch's end left with a few small
// pages is emptied instead, as nothing in it is live); at the
// process's first advice, the rest of the heap's first huge page (which
// starts below the heap and cannot be made huge) is set aside unused instead,
// address space only. The allocator's mapping and trim thresholds are set, once
// per process, where freeing a 32 MiB block would have raised them (unless the
// environment fixed them). Advice only:
// another allocator, a host that fixed the allocator's thresholds through the
// environment, or a kernel without transparent huge pages leaves the heap as it was. Advises at most
// one huge page more than asked (room to align) and at most HEAP_ADVICE_MAX
// bytes; returns the bytes advised.
inline constexpr std::size_t HEAP_ADVICE_MAX = std::size_t{48} << 20;
std::size_t advise_heap_for(std::size_t bytes) noexcept;
// The least burst advised for: below it, advise_heap_for does nothing and
// returns 0 (the faults saved would not pay for the calls and a huge page's
// clearing).
inline constexpr std::size_t HEAP_ADVICE_LEAST = std::size_t{512} << 10;

// Where the heap's top begins is read (from the allocator's statistics, a
// walk over every free block it holds) only by a process's first
// HEAP_TOP_READS_MOST advices: in a young process that walk is short and
// the stretch it places saves faults on fresh pages; in a long-lived host
// after a few builds the heap holds thousands of free blocks (the walk then
// costs tenths of a millisecond, more than a small rebuild) and its pages
// are in memory already. heap_top_reads() counts the reads made.
inline constexpr std::size_t HEAP_TOP_READS_MOST = 16;
std::size_t heap_top_reads() noexcept;

// How many huge pages this process's advices have emptied (each a page-table
// change: see advise_heap_for).
std::size_t heap_pages_emptied() noexcept;

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(big_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { big_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

// A byte string of the same allocation (a whole file read or written at once).
using BigString = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

// Element-wise equality with a vector of another allocator (either order).
template <class T, class A>
  requires(!std::is_same_v<A, BigAllocator<T>>)
bool operator==(const BigVector<T>& a, const std::vector<T, A>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vesk_core
