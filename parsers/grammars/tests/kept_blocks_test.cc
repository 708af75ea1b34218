// The parsing runtime's small blocks kept per thread between parses.
#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vesk/grammars/grammars.h"
#include "vesk/grammars/kept_blocks.h"
#include "vesk/grammars/syntax.h"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool KEEPS = true;
#else
constexpr bool KEEPS = false;
#endif

std::string ts_statements(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "let v" + std::to_string(i) + " = f(" + std::to_string(i) + ", [1, 2, 3]);\n";
  return s;
}

// A tree's deletion leaves its blocks with the thread, and the next parse
// takes them back: the trees come out as from fresh memory.
TEST(KeptBlocks, AFreedTreeIsKeptAndTheNextParseTakesItsBlocks) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  std::thread([] {
    const std::string src = ts_statements(300);
    std::string first_text;
    {
      auto parsed = vesk_grammars::parse_source(src, tree_sitter_typescript());
      ASSERT_TRUE(parsed);
      char* s = ts_node_string(ts_tree_root_node(parsed->get()));
      first_text = s;
      ts_current_free(s);
    }
    const std::size_t kept = vesk_grammars::kept_block_count();
    EXPECT_GT(kept, 300u);
    EXPECT_LE(vesk_grammars::kept_block_bytes(), vesk_grammars::KEPT_BYTES_MOST);
    auto again = vesk_grammars::parse_source(src, tree_sitter_typescript());
    ASSERT_TRUE(again);
    EXPECT_LT(vesk_grammars::kept_block_count(), kept / 2);
    char* s = ts_node_string(ts_tree_root_node(again->get()));
    EXPECT_EQ(first_text, s);
    ts_current_free(s);
  }).join();
}

// A block handed out again by the zeroing request is zeroed, whatever the
// last holder left in it; one of another size is not taken for it.
TEST(KeptBlocks, AKeptBlockIsZeroedForTheZeroingRequestAndServesItsOwnSizeOnly) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  ASSERT_TRUE(vesk_grammars::parse_source("let a = 1;\n", tree_sitter_typescript()));
  std::thread([] {
    void* p = ts_current_malloc(88);
    std::memset(p, 0xAB, 88);
    ts_current_free(p);
    EXPECT_EQ(vesk_grammars::kept_block_count(), 1u);
    void* larger = ts_current_malloc(89);
    EXPECT_NE(larger, p);
    EXPECT_EQ(vesk_grammars::kept_block_count(), 1u);
    auto* q = static_cast<unsigned char*>(ts_current_calloc(11, 8));
    EXPECT_EQ(static_cast<void*>(q), p);
    EXPECT_EQ(vesk_grammars::kept_block_count(), 0u);
    for (int i = 0; i < 88; ++i) ASSERT_EQ(q[i], 0) << i;
    ts_current_free(q);
    ts_current_free(larger);
  }).join();
}

// What a thread keeps comes back to the same count build after build: an
// array grown by reallocation draws on the kept blocks while it is small
// (keeping its bytes), and a request takes a block one size up when its own
// size has none (the C allocator hands those out now and then).
TEST(KeptBlocks, WhatAThreadKeepsStaysTheSameFromRoundToRound) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  ASSERT_TRUE(vesk_grammars::parse_source("let a = 1;\n", tree_sitter_typescript()));
  std::thread([] {
    const auto round = [] {
      auto* a = static_cast<unsigned char*>(ts_current_realloc(nullptr, 24));
      std::memset(a, 7, 24);
      for (std::size_t n : {120u, 250u, 4000u, 200u}) {
        a = static_cast<unsigned char*>(ts_current_realloc(a, n));
        for (int i = 0; i < 24; ++i) ASSERT_EQ(a[i], 7) << n << " " << i;
      }
      ts_current_free(a);
    };
    round();
    const std::size_t kept = vesk_grammars::kept_block_count();
    for (int i = 0; i < 100; ++i) round();
    EXPECT_EQ(vesk_grammars::kept_block_count(), kept);
    // A request whose own size is one below the block's (blocks are 16 bytes
    // apart, 8 of them not usable).
    void* p = ts_current_malloc(100);
    const std::size_t usable = malloc_usable_size(p);
    ts_current_free(p);
    void* q = ts_current_malloc(usable - 16);
    EXPECT_EQ(q, p) << usable;
    ts_current_free(q);
  }).join();
}

// A thread keeps at most KEPT_BYTES_MOST; the rest goes back to the C
// allocator, and so do blocks too large to keep.
TEST(KeptBlocks, AThreadKeepsNoMoreThanItsShare) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  ASSERT_TRUE(vesk_grammars::parse_source("let a = 1;\n", tree_sitter_typescript()));
  std::thread([] {
    const std::size_t n = vesk_grammars::KEPT_BYTES_MOST / 32 + 100;
    std::vector<void*> blocks(n);
    for (auto& b : blocks) b = ts_current_malloc(16);
    for (void* b : blocks) ts_current_free(b);
    // (The C allocator may give a request a block a size up.)
    const std::size_t kept = vesk_grammars::kept_block_count();
    EXPECT_LE(vesk_grammars::kept_block_bytes(), vesk_grammars::KEPT_BYTES_MOST);
    EXPECT_GT(vesk_grammars::kept_block_bytes(), vesk_grammars::KEPT_BYTES_MOST - 272);
    EXPECT_LE(kept, vesk_grammars::KEPT_BYTES_MOST / 32);
    EXPECT_GT(kept, vesk_grammars::KEPT_BYTES_MOST / 32 - 10);
    for (void* b = ts_current_malloc(4096); b != nullptr; b = nullptr) ts_current_free(b);
    EXPECT_EQ(vesk_grammars::kept_block_count(), kept);
  }).join();
}

// Blocks made on one thread and freed on another are kept by the one that
// freed them and given back when it ends.
TEST(KeptBlocks, BlocksFreedOnAnotherThreadAreKeptThere) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  auto parsed = vesk_grammars::parse_source(ts_statements(50), tree_sitter_typescript());
  ASSERT_TRUE(parsed);
  std::size_t kept_there = 0;
  std::thread([&] {
    parsed = std::unexpected(vesk_code_domain::ParseError::no_tree());
    kept_there = vesk_grammars::kept_block_count();
  }).join();
  EXPECT_GT(kept_there, 50u);
}

std::string tree_text(const vesk_grammars::TreePtr& tree) {
  char* s = ts_node_string(ts_tree_root_node(tree.get()));
  std::string out = s;
  ts_current_free(s);
  return out;
}

// Run in a process of its own, whose first parse this is; exits 0 when all
// holds, and any other code (or the C allocator's abort) names what did not.
void first_parse_of_a_process() {
  const std::string src = ts_statements(40);
  auto first = vesk_grammars::parse_source(src, tree_sitter_typescript());
  if (!first) std::exit(2);
  if (vesk_grammars::region_bytes_cut() == 0) std::exit(3);
  // The tree reads as one made of the C allocator's blocks (another thread's).
  std::string elsewhere;
  std::thread([&] {
    if (auto t = vesk_grammars::parse_source(src, tree_sitter_typescript())) elsewhere = tree_text(*t);
  }).join();
  if (tree_text(*first) != elsewhere) std::exit(4);
  // A block of the region grown past the kept sizes keeps its bytes.
  unsigned char* a = nullptr;
  for (int i = 0; i < 10000 && a == nullptr; ++i) {
    const std::size_t before = vesk_grammars::region_bytes_cut();
    auto* p = static_cast<unsigned char*>(ts_current_malloc(200));
    if (vesk_grammars::region_bytes_cut() != before) a = p;
  }
  if (a == nullptr) std::exit(5);
  std::memset(a, 9, 200);
  a = static_cast<unsigned char*>(ts_current_realloc(a, 5000));
  for (int i = 0; i < 200; ++i)
    if (a == nullptr || a[i] != 9) std::exit(6);
  ts_current_free(a);
  // The region's blocks freed on another thread are kept there, and its end
  // does not hand them to the C allocator.
  std::size_t kept_there = 0;
  std::thread([&] {
    first = std::unexpected(vesk_code_domain::ParseError::no_tree());
    kept_there = vesk_grammars::kept_block_count();
  }).join();
  if (kept_there == 0) std::exit(7);
  std::exit(0);
}

// A process's first parsing thread cuts its new blocks from one region, and
// they serve as the C allocator's own would.
TEST(KeptBlocks, AProcesssFirstParseCutsItsBlocksFromOneRegion) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_parse_of_a_process(), testing::ExitedWithCode(0), "");
}

// What a thread keeps after its kept blocks went back, read by an object of
// the thread made before its first kept block (so ending after them).
std::atomic<long> kept_after_end{-1};
struct EndProbe {
  ~EndProbe() {
    ts_current_free(ts_current_malloc(40));
    kept_after_end = static_cast<long>(vesk_grammars::kept_block_count());
  }
  void made() {}
};

// A thread's end gives its kept blocks back to the C allocator, and what
// the thread frees after that goes there too.
TEST(KeptBlocks, AThreadsEndGivesItsBlocksBack) {
  if (!KEEPS) GTEST_SKIP() << "the C allocator keeps the runtime's blocks here";
  ASSERT_TRUE(vesk_grammars::parse_source("let a = 1;\n", tree_sitter_typescript()));
  std::thread([] {
    thread_local EndProbe probe;
    probe.made();
    ts_current_free(ts_current_malloc(40));
    EXPECT_EQ(vesk_grammars::kept_block_count(), 1u);
  }).join();
  EXPECT_EQ(kept_after_end.load(), 0);
}

}  // namespace
