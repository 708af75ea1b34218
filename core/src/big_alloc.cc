#include "vesk/core/big_alloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

namespace vesk_core {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

std::uintptr_t huge_page_of(std::uintptr_t at) { return at & ~(std::uintptr_t{HUGE_PAGE} - 1); }

// What heap_pages_emptied() and heap_top_reads() report (zero where the heap
// is not advised).
std::atomic<std::size_t> g_pages_emptied{0};
std::atomic<std::size_t> g_heap_top_reads{0};

#if defined(__GLIBC__)
// Synchronous collapse of a range into huge pages (Linux 6.1), named here for
// older headers.
constexpr int COLLAPSE = 25;
constexpr std::size_t SMALL_PAGE = 4096;

// How many of the small pages of [from, from + bytes), at most a huge page
// starting at a small page's start, are in memory (none known when residency
// cannot be told).
std::optional<std::size_t> resident_small_pages(std::uintptr_t from, std::size_t bytes) {
  unsigned char in[HUGE_PAGE / SMALL_PAGE];
  if (bytes > HUGE_PAGE || mincore(reinterpret_cast<void*>(from), bytes, in) != 0) return std::nullopt;
  // Eight pages' bytes at a time (their low bits summed by one multiply): an
  // advice reads a few huge pages' 512 bytes each, a byte at a time some
  // 2,500 instructions a page.
  const std::size_t pages = bytes / SMALL_PAGE;
  constexpr std::uint64_t LOW_BITS = 0x0101010101010101ull;
  std::size_t n = 0, i = 0;
  for (; i + 8 <= pages; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    n += static_cast<std::size_t>(((word & LOW_BITS) * LOW_BITS) >> 56);
  }
  for (; i < pages; ++i) n += in[i] & 1;
  return n;
}

// Makes the huge page at `page` huge at once when some, not all, of its small
// pages are already in: the kernel faults a huge page in whole only while none
// of its small pages is, and would otherwise fill the rest one small page at a
// time. The few pages in are copied. A kernel without the collapse declines.
void collapse_begun(std::uintptr_t page) {
  const std::optional<std::size_t> n = resident_small_pages(page, HUGE_PAGE);
  if (n && *n != 0 && *n != HUGE_PAGE / SMALL_PAGE) (void)madvise(reinterpret_cast<void*>(page), HUGE_PAGE, COLLAPSE);
}

// Empties each huge page lying wholly inside the held block [block, block +
// bytes) that holds some of its small pages but not all. Such a page is the
// mark of an earlier stretch: the allocator wrote its note of the top's start
// there (or a block's header where two pieces met) before the advice could
// reach it, and the kernel would fill the rest one small page at a time. The
// block is this call's own, so nothing in it is live; emptied, the page
// faults in whole when the burst first touches it.
void empty_begun_pages(std::uintptr_t block, std::size_t bytes) {
  for (std::uintptr_t page = huge_page_of(block + HUGE_PAGE - 1); page + HUGE_PAGE <= block + bytes;
       page += HUGE_PAGE) {
    // A page missing only a few small pages costs fewer faults left as it is.
    const std::optional<std::size_t> n = resident_small_pages(page, HUGE_PAGE);
    if (n && *n != 0 && HUGE_PAGE / SMALL_PAGE - *n >= 16) {
      (void)madvise(reinterpret_cast<void*>(page), HUGE_PAGE, MADV_DONTNEED);
      g_pages_emptied.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Sets the allocator's mapping threshold to `lift` (and its trim threshold to
// twice that), where freeing a mapped block of that size would have raised
// them: the same values, without mapping, touching and unmapping 32 MiB, which
// costs a fresh process on a virtual machine more than a small build's whole
// memo decode. Once per process. A host that fixed the thresholds through the
// environment keeps them: it is given the block to free instead, which leaves
// fixed thresholds as they are.
void lift_thresholds(std::size_t lift) {
  static const bool fixed_by_host = [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr || std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr ||
           (tunables != nullptr && (std::strstr(tunables, "mmap_threshold") != nullptr ||
                                    std::strstr(tunables, "trim_threshold") != nullptr));
  }();
  if (fixed_by_host) {
    if (void* block = std::malloc(lift)) std::free(block);
    return;
  }
  static std::once_flag once;
  std::call_once(once, [lift] {
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(lift));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * lift));
  });
}

// glibc's block header: a block's memory starts this far past its chunk.
constexpr std::uintptr_t CHUNK_HEADER = 2 * sizeof(std::size_t);

// How many small pages of [from, to), at most a huge page, were never touched
// (none when residency cannot be told).
std::size_t untouched_pages(std::uintptr_t from, std::uintptr_t to) {
  from = (from + SMALL_PAGE - 1) & ~(std::uintptr_t{SMALL_PAGE} - 1);
  if (to <= from) return 0;
  const std::optional<std::size_t> in = resident_small_pages(from, to - from);
  return in ? (to - from) / SMALL_PAGE - *in : 0;
}

// The huge page the heap's top lies in at a process's first advice is mostly
// untouched (a host that has allocated little so far): filled one small page
// at a time it would take up to 511 faults, which on a virtual machine cost
// more than a small build's whole parse; made huge at once by a collapse it
// costs several times a fresh huge page's fault (the collapse scans, copies
// and flushes every processor's mappings); and where it starts below the
// heap it can be neither. So the rest of that huge page, when mostly never
// touched, is taken as one block that is never touched nor freed (address
// space only), and the heap serves from the next huge page on (but for its
// first few bytes), which faults in whole. `first` is the first block the
// advice carved from the top, every block given back since. Once per process,
// on the heap of the thread that advises first (where threads share a heap,
// pieces set aside by each of them left the heap to grow around them).
// Nothing is taken when the top was not where `first` lay.
class BegunPageSkip {
 public:
  // The most a burst may ask for and still have the page skipped.
  static constexpr std::size_t SKIP_MOST = std::size_t{8} << 20;

  // Whether the huge page `first` lies in would be skipped: read while the
  // advice still holds its blocks, before the collapse that a skip replaces.
  // A page inside the heap only before a small burst (`asked` bytes): a
  // large build goes on to reuse the free holes below the heap's top in that
  // page, which left on small pages fault one at a time (a Django rebuild
  // took some 230 such faults, more than the collapse costs). A page that
  // starts below the heap, which no collapse can reach, always.
  BegunPageSkip(void* first, std::size_t asked) : block_(reinterpret_cast<std::uintptr_t>(first)) {
    if (skipped().load(std::memory_order_relaxed)) return;
    const std::uintptr_t chunk = block_ - CHUNK_HEADER;
    boundary_ = huge_page_of(chunk + HUGE_PAGE - 1);
    if (boundary_ - chunk < 8 * CHUNK_HEADER) return;
    if (asked > SKIP_MOST) {
      const std::uintptr_t page = huge_page_of(chunk);
      unsigned char in[HUGE_PAGE / SMALL_PAGE];
      if (page == chunk || mincore(reinterpret_cast<void*>(page), chunk - page, in) == 0) return;
    }
    const std::size_t untouched = untouched_pages(block_, boundary_);
    wanted_ = untouched >= 16 && 2 * untouched * SMALL_PAGE >= boundary_ - block_;
  }
  bool wanted() const { return wanted_; }
  // Whether the process's first advice has set its page aside already.
  static bool done() { return skipped().load(std::memory_order_relaxed); }
  // Takes the rest of the page, once the advice gave its blocks back. Nothing
  // may allocate between the blocks given back and this.
  void take() const {
    if (!wanted_ || skipped().exchange(true, std::memory_order_relaxed)) return;
    // A block of chunk size S is asked for with S - sizeof(size_t) bytes. It
    // ends a little short of the next huge page, so that the allocator's note
    // of the top's new start lands on a small page of this one: on the next
    // one it would commit that huge page now rather than when a block first
    // needs it.
    const std::uintptr_t size = boundary_ - 4 * CHUNK_HEADER - (block_ - CHUNK_HEADER);
    void* filler = std::malloc(size - sizeof(std::size_t));
    if (filler != nullptr && filler != reinterpret_cast<void*>(block_)) std::free(filler);
  }

 private:
  static std::atomic<bool>& skipped() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  std::uintptr_t block_ = 0;
  std::uintptr_t boundary_ = 0;
  bool wanted_ = false;
};

// The last stretch this thread's advice carved from the heap below the
// program break (glibc's main heap; another thread's heap lies in a mapping
// of its own): the huge page it starts in and the one holding the
// allocator's note of its end, written before any advice could reach it.
struct Stretch {
  std::uintptr_t from = 0;
  std::uintptr_t note_page = 0;
};
thread_local Stretch t_stretch;

// Where the main heap's top (the free memory at its end, which grows it)
// begins: it ends at the program break and glibc reports its size.
std::optional<std::uintptr_t> main_heap_top() {
#if __GLIBC_PREREQ(2, 33)
  if (g_heap_top_reads.load(std::memory_order_relaxed) >= HEAP_TOP_READS_MOST) return std::nullopt;
  g_heap_top_reads.fetch_add(1, std::memory_order_relaxed);
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::size_t top = mallinfo2().keepcost;
  if (top == 0 || top > brk) return std::nullopt;
  return brk - top;
#else
  return std::nullopt;
#endif
}

// Whether the stretch that this thread's last advice carved still holds
// [top, top + bytes) untouched past the top (the heap's top lies inside it,
// before the page of its note): advice for it again would carve past that
// page, and the page, holding a small page of its own, would have to be
// emptied (a page-table change costing a fresh process on a virtual machine
// some 0.1-0.5 ms) or left to fill a small page at a time. Nothing is
// carved, advised or emptied then: the stretch already serves the burst.
bool stretch_serves(std::size_t bytes) {
  const Stretch s = t_stretch;
  if (s.note_page == 0) return false;
  const std::optional<std::uintptr_t> top = main_heap_top();
  return top && *top >= s.from && *top < s.note_page && s.note_page - *top >= bytes;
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
  // (up to 32 MiB). So: the threshold is lifted to just under 32 MiB, where
  // such a block would have lifted it; blocks below it then grow the heap's
  // top, are advised and freed back into it. The top is given back to the
  // system once it passes twice the threshold, so the total stays well below that.
  constexpr std::size_t LIFT = (std::size_t{32} << 20) - (std::size_t{64} << 10);
  constexpr std::size_t PIECE = LIFT - (std::size_t{64} << 10);
  // Under a quarter of a huge page the faults saved do not pay for the calls
  // and the huge page's clearing; from there (128 small pages, each a fault of
  // some 10 us on a virtual machine: a 620 KiB memo's decode took some 230 of
  // them, for 2-3 ms, where a huge page costs a few tenths of that) they do.
  // Above, one huge page more leaves room to align.
  if (bytes < HEAP_ADVICE_LEAST) return 0;
  const std::size_t asked = bytes;
  bytes = std::min(bytes + HUGE_PAGE, HEAP_ADVICE_MAX);
  lift_thresholds(LIFT);
  if (stretch_serves(bytes)) return bytes;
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
  // The process's first advice may set the rest of the huge page the stretch
  // starts in aside (BegunPageSkip): its `bytes` are then counted from the
  // next huge page, or the burst would find most of the stretch set aside and
  // run on past its end, onto the page of its note, on small pages. The first
  // piece is carved to the stretch's end at once where the heap's top tells
  // where it will start: carved short and then lengthened, it would leave the
  // allocator's note of its end on a page inside the stretch.
  const bool first_advice = !BegunPageSkip::done();
  auto wanted_from = [&](std::uintptr_t start) -> std::size_t {
    const std::uintptr_t counted_from = first_advice ? huge_page_of(start + HUGE_PAGE - 1) : start;
    return huge_page_of(counted_from + bytes) + 64 - start;
  };
  const std::optional<std::uintptr_t> top = main_heap_top();
  std::size_t want = top ? wanted_from(*top + CHUNK_HEADER) : bytes;
  for (std::size_t asked = 0; asked < want && pieces < std::size(held);) {
    const std::size_t piece = std::min(PIECE, want - asked);
    void* p = std::malloc(piece);
    if (p == nullptr) break;
    if (pieces == 0) want = wanted_from(reinterpret_cast<std::uintptr_t>(p));
    held[pieces++] = {p, piece};
    asked += piece;
  }
  if (pieces == 0) return 0;
  std::size_t advised = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    empty_begun_pages(reinterpret_cast<std::uintptr_t>(held[i].at), held[i].bytes);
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
  // on small pages: unless the rest of it is skipped, it is made huge at once,
  // so that the burst that follows fills it without a fault per small page.
  // (Where two pieces meet, the page holding the allocator's note of the
  // second stays on small pages: made huge too, the advice would commit two
  // huge pages.)
  void* const first = held[0].at;
  const BegunPageSkip skip(first, asked);
  if (!skip.wanted()) collapse_begun(huge_page_of(reinterpret_cast<std::uintptr_t>(first)));
  advised = std::min(advised, bytes);
  const auto first_at = reinterpret_cast<std::uintptr_t>(first);
  const auto last_end = reinterpret_cast<std::uintptr_t>(held[pieces - 1].at) + held[pieces - 1].bytes;
  t_stretch = first_at < reinterpret_cast<std::uintptr_t>(sbrk(0))
                  ? Stretch{huge_page_of(first_at), huge_page_of(last_end)}
                  : Stretch{};
  while (pieces > 0) std::free(held[--pieces].at);
  skip.take();
  return advised;
#else
  (void)bytes;
  return 0;
#endif
}

std::size_t heap_pages_emptied() noexcept { return g_pages_emptied.load(std::memory_order_relaxed); }

std::size_t heap_top_reads() noexcept { return g_heap_top_reads.load(std::memory_order_relaxed); }

void big_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < BIG_ALLOC_MIN) {
    ::operator delete(p);
    return;
  }
  munmap(p, mapped_length(bytes));
}

}  // namespace vesk_core
