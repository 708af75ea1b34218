#include "vesk/core/node_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// This thread's allocations and frees through operator new and delete,
// counted while a test sets them to zero (-1: not counting). The test binary
// replaces the global operators for this.
namespace {
thread_local long node_map_test_news = -1;
thread_local long node_map_test_frees = -1;
}  // namespace

void* operator new(std::size_t n) {
  if (node_map_test_news >= 0) ++node_map_test_news;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p != nullptr && node_map_test_frees >= 0) ++node_map_test_frees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using vesk_core::NodeId;
using vesk_core::NodeMap;

NodeId nid(std::uint64_t v) { return NodeId{v}; }

// The map's contents as a sorted list, to compare with a model.
std::map<std::uint64_t, std::string> node_map_contents(const NodeMap<std::string>& m) {
  std::map<std::uint64_t, std::string> out;
  std::size_t visited = 0;
  for (const auto& [id, v] : m) {
    EXPECT_TRUE(out.emplace(id.value, v).second) << "visited twice: " << id.value;
    ++visited;
  }
  EXPECT_EQ(visited, m.size());
  return out;
}

// Random inserts, overwrites, erases and lookups against std::unordered_map,
// over key sets that stress different things: small ids (tests), ids that
// differ only in high bits, and real-looking hashes.
TEST(NodeMap, AgreesWithUnorderedMapUnderRandomOperations) {
  struct Case {
    const char* name;
    std::uint64_t (*key)(std::uint64_t);
    std::uint64_t universe;
  };
  const Case cases[] = {
      {"small", [](std::uint64_t r) { return r; }, 300},
      {"high bits", [](std::uint64_t r) { return r << 40; }, 300},
      {"hashes", [](std::uint64_t r) -> std::uint64_t { return (r + 1) * 0xD6E8FEB86659FD93ull; }, 5000},
      {"dense zero", [](std::uint64_t r) { return r; }, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    NodeMap<std::string> m;
    std::unordered_map<std::uint64_t, std::string> model;
    // Asking ahead touches nothing, on an empty map too.
    m.prefetch(nid(c.key(1)));
    m.prefetch_entry(nid(c.key(1)));
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t k = c.key(rng() % c.universe);
      const std::string v = std::to_string(step);
      switch (rng() % 6) {
        case 0: {
          const bool added = m.try_emplace(nid(k), v).second;
          ASSERT_EQ(added, model.try_emplace(k, v).second);
          break;
        }
        case 1:
          m[nid(k)] = v;
          model[k] = v;
          break;
        case 2:
          ASSERT_EQ(m.erase(nid(k)), model.erase(k));
          break;
        case 3:
          m.insert_or_assign(nid(k), v);
          model.insert_or_assign(k, v);
          break;
        default: {
          m.prefetch(nid(k));
          m.prefetch_entry(nid(k));
          auto it = m.find(nid(k));
          auto mt = model.find(k);
          ASSERT_EQ(it == m.end(), mt == model.end());
          if (mt != model.end()) {
            ASSERT_EQ(it->first, nid(k));
            ASSERT_EQ(it->second, mt->second);
          }
          ASSERT_EQ(m.contains(nid(k)), model.contains(k));
        }
      }
      ASSERT_EQ(m.size(), model.size());
    }
    const std::map<std::uint64_t, std::string> want(model.begin(), model.end());
    EXPECT_EQ(node_map_contents(m), want);
  }
}

// References into the map must survive any number of later inserts and of
// erases of other keys (callers hold `auto& x = map[id]` across inserts).
TEST(NodeMap, ReferencesStayValidAcrossGrowthAndErases) {
  NodeMap<std::string> m;
  std::vector<std::pair<NodeId, std::string*>> held;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    std::string& v = m[nid(i)];
    v = "value " + std::to_string(i);
    if (i % 7 == 0) held.emplace_back(nid(i), &v);
  }
  for (std::uint64_t i = 3; i < 5000; i += 7) m.erase(nid(i));  // never a held one
  for (std::uint64_t i = 5000; i < 20000; ++i) m[nid(i)] = "later";
  for (const auto& [id, p] : held) {
    auto it = m.find(id);
    ASSERT_NE(it, m.end());
    EXPECT_EQ(&it->second, p) << id.value;
    EXPECT_EQ(*p, "value " + std::to_string(id.value));
  }
  // A reserved map grows its table only: entries do not move either.
  NodeMap<int> r;
  int& first = r[nid(1)];
  first = 41;
  r.reserve(100000);
  for (std::uint64_t i = 2; i < 1000; ++i) r[nid(i)] = 0;
  ++first;
  EXPECT_EQ(r.at(nid(1)), 42);
}

// Erased places are reused and iteration skips the holes, including through
// erase(iterator) walks.
TEST(NodeMap, IterationSkipsErasedEntriesAndReusesThem) {
  NodeMap<int> m;
  for (int i = 0; i < 100; ++i) m.emplace(nid(i), i);
  for (auto it = m.begin(); it != m.end();) it = (it->second % 2 == 0) ? m.erase(it) : std::next(it);
  EXPECT_EQ(m.size(), 50u);
  for (const auto& [id, v] : m) EXPECT_EQ(v % 2, 1);
  for (int i = 100; i < 130; ++i) m.emplace(nid(i), i);
  std::vector<int> seen;
  for (const auto& kv : m) seen.push_back(kv.second);
  std::sort(seen.begin(), seen.end());
  std::vector<int> want;
  for (int i = 1; i < 100; i += 2) want.push_back(i);
  for (int i = 100; i < 130; ++i) want.push_back(i);
  EXPECT_EQ(seen, want);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
}

// merge moves the keys the target lacks and leaves the shared ones in the
// source, as std::unordered_map::merge does; an empty reserved target keeps
// its room.
TEST(NodeMap, MergeLeavesSharedKeysInTheSource) {
  struct Case {
    const char* name;
    std::vector<int> into, from, left_in_from;
    std::size_t reserve;
  };
  const Case cases[] = {
      {"disjoint", {1, 2}, {3, 4}, {}, 0},
      {"overlap", {1, 2, 3}, {3, 4, 1}, {1, 3}, 0},
      {"empty target", {}, {5, 6}, {}, 0},
      {"empty reserved target", {}, {5, 6}, {}, 1000},
      {"empty source", {1}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeMap<std::string> into, from;
    into.reserve(c.reserve);
    for (int k : c.into) into[nid(k)] = "into";
    for (int k : c.from) from[nid(k)] = "from";
    into.merge(from);
    std::vector<int> left;
    for (const auto& [id, v] : from) {
      left.push_back(static_cast<int>(id.value));
      EXPECT_EQ(v, "from");
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left_in_from);
    for (int k : c.into) EXPECT_EQ(into.at(nid(k)), "into");
    for (int k : c.from) {
      if (std::find(c.into.begin(), c.into.end(), k) == c.into.end()) {
        EXPECT_EQ(into.at(nid(k)), "from");
      }
    }
    // A reserved target still takes its reserved count without moving entries.
    const std::string* held = into.empty() ? nullptr : &into.begin()->second;
    for (std::size_t i = 0; i < c.reserve; ++i) into.try_emplace(nid(1000 + i), "more");
    if (held != nullptr) {
      EXPECT_EQ(held, &into.begin()->second);
    }
  }
}

TEST(NodeMap, EqualityIgnoresOrderAndCopiesAreDeep) {
  NodeMap<int> a{{nid(1), 10}, {nid(2), 20}, {nid(3), 30}};
  NodeMap<int> b;
  b[nid(3)] = 30;
  b[nid(9)] = 0;
  b[nid(1)] = 10;
  b.erase(nid(9));
  b[nid(2)] = 20;
  EXPECT_EQ(a, b);
  b[nid(2)] = 21;
  EXPECT_NE(a, b);
  NodeMap<int> c = a;
  c[nid(1)] = 11;
  EXPECT_EQ(a.at(nid(1)), 10);
  NodeMap<int> d = std::move(c);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.find(nid(1)), c.end());
  EXPECT_EQ(d.at(nid(1)), 11);
  EXPECT_THROW((void)a.at(nid(4)), std::out_of_range);
  const NodeMap<int>& ca = a;
  EXPECT_THROW((void)ca.at(nid(4)), std::out_of_range);
  EXPECT_EQ(ca.count(nid(2)), 1u);
}

// Every entry made is ended exactly once, whatever became of its map: moved
// from, erased into, cleared, reserved and left empty, or destroyed full.
TEST(NodeMap, EveryEntryIsEndedOnceWhateverBecameOfItsMap) {
  static int live = 0;
  struct Counted {
    Counted() { ++live; }
    Counted(const Counted&) { ++live; }
    Counted(Counted&&) noexcept { ++live; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --live; }
  };
  const auto fill = [](NodeMap<Counted>& m, std::uint64_t n) {
    for (std::uint64_t i = 1; i <= n; ++i) m[nid(i)];
  };
  struct Case {
    const char* name;
    void (*run)(NodeMap<Counted>& m, NodeMap<Counted>& other);
  };
  const Case cases[] = {
      {"destroyed full", [](NodeMap<Counted>&, NodeMap<Counted>&) {}},
      {"moved from", [](NodeMap<Counted>& m, NodeMap<Counted>& other) { other = std::move(m); }},
      {"moved into a new map", [](NodeMap<Counted>& m, NodeMap<Counted>&) { NodeMap<Counted> t(std::move(m)); }},
      {"erased into", [](NodeMap<Counted>& m, NodeMap<Counted>&) {
         for (std::uint64_t i = 1; i <= 100; i += 3) m.erase(nid(i));
       }},
      {"cleared and refilled", [](NodeMap<Counted>& m, NodeMap<Counted>&) {
         m.clear();
         m[nid(7)];
       }},
      {"merged into", [](NodeMap<Counted>& m, NodeMap<Counted>& other) {
         other[nid(1)];
         other[nid(1000)];
         other.merge(m);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      NodeMap<Counted> m, other, reserved;
      reserved.reserve(50);
      fill(m, 100);
      c.run(m, other);
      EXPECT_EQ(live, static_cast<int>(m.size() + other.size())) << "entries alive before the maps end";
    }
    EXPECT_EQ(live, 0);
  }
}

// A map takes its first memory in one piece, enough for what was reserved
// (or for its first 8 entries): a file's parse, decoded into ten reserved
// maps, allocates once per map. Growing past that piece allocates only the
// new table or segment, and every piece goes back when the map ends.
TEST(NodeMap, FillsItsReservedRoomWithOneAllocation) {
  struct Case {
    const char* name;
    std::size_t reserve, fill;
    long allocations;  // for the fill, and again for a copy of the map
  };
  const Case cases[] = {
      {"one entry", 0, 1, 1},
      {"a first segment's worth", 0, 8, 1},
      {"reserved, one segment", 8, 8, 1},
      {"reserved, two segments", 9, 9, 1},
      {"reserved, four segments", 100, 100, 1},
      {"past the first piece: a segment of its own", 0, 9, 2},
      {"past the first piece: a segment and a table of their own", 0, 13, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_map_test_news = 0;
    node_map_test_frees = 0;
    long fill_news = 0, copy_news = 0;
    {
      NodeMap<int> m;
      m.reserve(c.reserve);
      for (std::size_t i = 0; i < c.fill; ++i) m[nid(i * 7919)] = static_cast<int>(i);
      fill_news = node_map_test_news;
      {
        const NodeMap<int> copy(m);
        copy_news = node_map_test_news - fill_news;
        EXPECT_EQ(copy, m);
      }
      for (std::size_t i = 0; i < c.fill; ++i) EXPECT_EQ(m.at(nid(i * 7919)), static_cast<int>(i));
    }
    const long news = node_map_test_news, frees = node_map_test_frees;
    node_map_test_news = -1;
    node_map_test_frees = -1;
    EXPECT_EQ(fill_news, c.allocations);
    // A copy reserves its source's size: one piece whatever the source took.
    EXPECT_EQ(copy_news, 1);
    EXPECT_EQ(frees, news) << "every piece given back";
  }
}

}  // namespace
