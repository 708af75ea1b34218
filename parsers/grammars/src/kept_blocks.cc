#include "vesk/grammars/kept_blocks.h"

#include <tree_sitter/api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define VESK_KEEP_BLOCKS 1
#endif

namespace vesk_grammars {

namespace {

#if defined(VESK_KEEP_BLOCKS)
// The C allocator serves a request of n bytes with a block of
// (n + 8 + 15) / 16 * 16 bytes, at least 32, of which 8 fewer are usable. One
// list per block size from 32 to 272 bytes. A freed block goes to the list of
// the largest size its usable bytes cover, and a request is served from the
// list of the size the allocator would give it, or of the next size up: a
// list's blocks are never smaller than its requests, whatever the allocator
// rounds to.
constexpr std::size_t WORD = sizeof(std::size_t);
constexpr std::size_t STEP = 16;
constexpr std::size_t LEAST = 32;
constexpr std::size_t SIZES = 16;
constexpr std::size_t MOST_USABLE = LEAST + (SIZES - 1) * STEP - WORD;

std::size_t list_for_request(std::size_t n) {
  const std::size_t block = (n + WORD + STEP - 1) / STEP * STEP;
  return (block < LEAST ? LEAST : block) / STEP - LEAST / STEP;
}

std::size_t list_for_usable(std::size_t usable) { return (usable + WORD) / STEP - LEAST / STEP; }

constexpr std::size_t list_block_bytes(std::size_t list) { return LEAST + list * STEP; }

// A thread's kept blocks, each holding the next one's address. Plain data
// with no destructor of its own, so that reaching it costs one look-up of the
// thread's storage (a variable with a destructor is checked for its first use
// on every reach); Ending gives the blocks back when the thread ends, and the
// thread's later frees (other per-thread objects ending after it) go to the C
// allocator.
struct Kept {
  void* head[SIZES];
  std::size_t count;
  std::size_t bytes;
  // Whether this thread cuts new blocks from the region (below).
  bool cuts;
  bool ending_due;
  bool ended;

  void* take(std::size_t list) {
    void* p = head[list];
    if (p != nullptr) {
      head[list] = *static_cast<void**>(p);
      --count;
      bytes -= list_block_bytes(list);
    }
    return p;
  }
};

thread_local Kept kept;

// The calling thread's kept blocks, looked up once per call (the compiler
// would otherwise look the thread's storage up again at each use).
Kept& this_thread() {
  Kept* k = &kept;
  asm("" : "+r"(k));
  return *k;
}

// A fresh process's first blocks: its first parse made every block through
// the C allocator's slow path (nothing freed yet to reuse, ~180 instructions
// a block), which a one-file rebuild paid for a few hundred blocks. One region,
// taken from the C allocator once per process, is cut into blocks laid out as
// the C allocator lays out its own (the size word just before the block,
// blocks 16 bytes apart), by the thread that first parsed, until it is used
// up. Its blocks are kept and handed out again like any other, on whatever
// thread frees them, but never given to the C allocator: the region lives as
// long as the process.
constexpr std::size_t REGION_BYTES = std::size_t{120} << 10;
std::uintptr_t region_lo = 0, region_hi = 0;
// Where the next block is cut; moved by the cutting thread only.
std::uintptr_t region_at = 0;

bool in_region(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return at >= region_lo && at < region_hi;
}

// The usable bytes of a block, the C allocator's or the region's.
std::size_t usable_of(void* p) {
  if (in_region(p)) return *reinterpret_cast<const std::size_t*>(static_cast<char*>(p) - WORD) - WORD;
  return malloc_usable_size(p);
}

// Gives a block back to the C allocator, unless it is the region's.
void release(void* p);

struct Ending {
  ~Ending() {
    Kept& k = kept;
    k.ended = true;
    for (std::size_t list = 0; list < SIZES; ++list)
      while (void* p = k.take(list)) release(p);
  }
};

// Made at the thread's first kept block.
thread_local Ending ending;

// Makes the thread's Ending (reaching it makes it), off the common path.
[[gnu::noinline]] void due_ending(Kept& k) {
  k.ending_due = true;
  Ending* made = &ending;
  asm volatile("" : : "r"(made));
}

struct Runtime {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*calloc)(std::size_t, std::size_t) = nullptr;
  void* (*realloc)(void*, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;
};
// The runtime's own functions: what a request the kept blocks cannot serve
// goes to (they end the process when memory runs out, as the runtime expects).
Runtime runtime;

void release(void* p) {
  if (!in_region(p)) runtime.free(p);
}

// A block cut from the region for a request of `n` (1 to MOST_USABLE) bytes,
// or null on any thread but the cutting one or once the region is used up.
void* carve(const Kept& k, std::size_t n) {
  const std::size_t block = list_block_bytes(list_for_request(n));
  if (!k.cuts || region_hi - region_at < block) return nullptr;
  auto* at = reinterpret_cast<char*>(region_at);
  region_at += block;
  *reinterpret_cast<std::size_t*>(at + WORD) = block;
  return at + 2 * WORD;
}

// A request is served from its own list, or else from the next one up: the
// C allocator hands out a block a size larger now and then (when the rest of
// a free block would be too small to keep), and such blocks, freed to the
// larger list, would otherwise pile up there build after build.
void* take_for(Kept& k, std::size_t n) {
  const std::size_t list = list_for_request(n);
  if (void* p = k.take(list)) return p;
  return list + 1 < SIZES ? k.take(list + 1) : nullptr;
}

void* kept_malloc(std::size_t n) {
  if (n != 0 && n <= MOST_USABLE) {
    Kept& k = this_thread();
    if (void* p = take_for(k, n)) return p;
    if (void* p = carve(k, n)) return p;
  }
  return runtime.malloc(n);
}

void* kept_calloc(std::size_t count, std::size_t size) {
  if (count != 0 && size != 0 && count <= MOST_USABLE / size) {
    Kept& k = this_thread();
    void* p = take_for(k, count * size);
    if (p == nullptr) p = carve(k, count * size);
    if (p != nullptr) return std::memset(p, 0, count * size);
  }
  return runtime.calloc(count, size);
}

void kept_free(void* p);

// A growing array's blocks come from reallocation: served like any other
// request while they are small, or the blocks such arrays free would pile up
// in lists that only fresh requests draw on, build after build, up to the
// thread's share.
void* kept_realloc(void* p, std::size_t n) {
  if (p == nullptr) return kept_malloc(n);
  if (n == 0 || n > MOST_USABLE) {
    if (!in_region(p)) return runtime.realloc(p, n);
    // The C allocator cannot resize the region's blocks: as it would, a
    // block of the new size with the old bytes, or none for no bytes.
    void* q = n == 0 ? nullptr : runtime.malloc(n);
    if (q != nullptr) std::memcpy(q, p, usable_of(p));
    kept_free(p);
    return q;
  }
  const std::size_t usable = usable_of(p);
  if (n <= usable) return p;
  void* q = kept_malloc(n);
  std::memcpy(q, p, usable);
  kept_free(p);
  return q;
}

void kept_free(void* p) {
  if (p == nullptr) return;
  const std::size_t usable = usable_of(p);
  if (usable >= LEAST - WORD && usable <= MOST_USABLE) {
    Kept& k = this_thread();
    const std::size_t list = list_for_usable(usable);
    if (!k.ended && k.bytes + list_block_bytes(list) <= KEPT_BYTES_MOST) {
      if (!k.ending_due) due_ending(k);
      *static_cast<void**>(p) = k.head[list];
      k.head[list] = p;
      ++k.count;
      k.bytes += list_block_bytes(list);
      return;
    }
  }
  release(p);
}
#endif

}  // namespace

void keep_runtime_blocks() {
#if defined(VESK_KEEP_BLOCKS)
  static std::once_flag once;
  std::call_once(once, [] {
    runtime = Runtime{ts_current_malloc, ts_current_calloc, ts_current_realloc, ts_current_free};
    // The region's last block may use the word after it, as the C
    // allocator's blocks use the first word of the next.
    if (void* region = runtime.malloc(REGION_BYTES + 2 * WORD)) {
      region_lo = region_at = reinterpret_cast<std::uintptr_t>(region);
      region_hi = region_lo + REGION_BYTES;
      this_thread().cuts = true;
    }
    ts_set_allocator(kept_malloc, kept_calloc, kept_realloc, kept_free);
  });
#endif
}

std::size_t kept_block_count() {
#if defined(VESK_KEEP_BLOCKS)
  return kept.count;
#else
  return 0;
#endif
}

std::size_t region_bytes_cut() {
#if defined(VESK_KEEP_BLOCKS)
  return static_cast<std::size_t>(region_at - region_lo);
#else
  return 0;
#endif
}

std::size_t kept_block_bytes() {
#if defined(VESK_KEEP_BLOCKS)
  return kept.bytes;
#else
  return 0;
#endif
}

}  // namespace vesk_grammars
