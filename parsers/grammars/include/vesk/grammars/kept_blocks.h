#pragma once
// The parsing runtime's small blocks, kept per thread from one parse to the
// next.
//
// A parse allocates a block for every subtree it makes, and the tree's
// deletion frees them all again, file after file, in the same few sizes. The
// C allocator's own per-thread cache keeps only a handful of blocks of a size,
// so most of each burst went through its slower paths (and its periodic
// merging of freed blocks, undone by the next parse). While the runtime
// allocates through here, a thread keeps freed blocks of up to 264 usable
// bytes, up to KEPT_BYTES_MOST of them in all, and hands them out again
// first. Every block is one the C allocator made: a block may be freed on
// another thread than made it, or given to the C allocator itself. A
// thread's kept blocks go back to the C allocator when the thread ends.
#include <cstddef>

// The runtime's allocation functions as they stand: exported by its library
// but not declared by its public header. keep_runtime_blocks replaces them;
// tests allocate through them as the runtime does.
extern "C" {
extern void* (*ts_current_malloc)(std::size_t);
extern void* (*ts_current_calloc)(std::size_t, std::size_t);
extern void* (*ts_current_realloc)(void*, std::size_t);
extern void (*ts_current_free)(void*);
}

namespace vesk_grammars {

inline constexpr std::size_t KEPT_BYTES_MOST = std::size_t{2} << 20;

// Routes the runtime's allocation through the kept blocks, once per process
// (later calls do nothing). Only with the GNU C library, whose blocks tell
// their size, and not in a build checked by the address sanitizer (a block
// handed out again would hide a use after its free); elsewhere the runtime
// keeps the C allocator.
void keep_runtime_blocks();

// For tests: the blocks and the bytes the calling thread keeps now.
std::size_t kept_block_count();
std::size_t kept_block_bytes();
// For tests: the bytes cut so far from the region a process's first parsing
// thread takes its new blocks from (by every thread's count).
std::size_t region_bytes_cut();

}  // namespace vesk_grammars
