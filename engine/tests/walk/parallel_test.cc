/*
 * Checks the worker pool behind the walk: how the thread count follows from an environment value,
 * and how maps spread items over the workers and bring the results back in input order. The maps
 * return their results together with a thread count, which has to equal par::threads() even for
 * empty input. A failing item reaches the caller in one of two ways: the map rethrows it after the
 * other items have run, or par::quiet inside the item turns it into an error value. The pool size
 * is read from par::threads() and par::has_pool() rather than assumed, so the tests hold in a
 * process with a single thread too.
 */
#include "vesk/engine/walk/parallel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace par = vesk_engine::parallel;

// A value from the environment wins when it is a whole positive number, with blanks around it and
// one leading plus allowed; otherwise the available count is used. Either way the result is kept
// between 1 and 256, so "1000" gives 256, and an unset value with 0 available gives 1.
TEST(PoolThreads, EnvironmentRule) {
  struct Case {
    std::optional<std::string_view> env;
    std::size_t available;
    std::size_t want;
  };
  // The last two rows sit on either side of the 64-bit limit: 18446744073709551615 still parses
  // and is capped to 256, while one more overflows and counts as no number, which gives the
  // available 4.
  const Case cases[] = {
      {"  8\t ", 4, 8},      {"+8", 4, 8},        {"1000", 4, 256},   {"1", 4, 1},
      {"256", 4, 256},       {"0", 4, 4},         {"", 4, 4},         {"-8", 4, 4},
      {"8x", 4, 4},          {"+", 4, 4},         {"++8", 4, 4},      {"0x10", 4, 4},
      {"1234567890123456789012345", 4, 4},        {std::nullopt, 6, 6},
      {"\xff", 3, 3},        {std::nullopt, 0, 1}, {std::nullopt, 999, 256},
      {"18446744073709551615", 4, 256},           {"18446744073709551616", 4, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(par::threads_from(c.env, c.available), c.want) << (c.env ? std::string(*c.env) : "<unset>");
}

// Item 0 sleeps 12.8 ms and item 63 only 0.2 ms, so with several workers the finishing order is
// far from the input order, and results appended as they finished would land in the wrong places.
TEST(PoolMap, ResultsInInputOrderWhenItemsFinishOutOfOrder) {
  std::vector<int> items(64);
  for (int i = 0; i < 64; ++i) items[i] = i;
  // Early items sleep longest, so they finish last.
  auto [out, n] = par::par_map_ordered(items, [](const int& v) {
    std::this_thread::sleep_for(std::chrono::microseconds((64 - v) * 200));
    return v * 10;
  });
  ASSERT_EQ(out.size(), items.size());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], i * 10);
  // The second result is the size of the pool, not the number of items or of workers that took
  // one.
  EXPECT_EQ(n, par::threads());
}

TEST(PoolMap, EmptyInputAndOwnedItems) {
  std::vector<std::string> none;
  auto [a, n1] = par::par_map_ordered(none, [](const std::string& s) { return s.size(); });
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(n1, par::threads());

  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 20; ++i) owned.push_back(std::make_unique<int>(i));
  // The callable takes its unique_ptr by value, so each item has to be moved into the call; a map
  // that handed out const references would not compile here.
  auto [b, n2] = par::par_map_owned(std::move(owned), [](std::unique_ptr<int> p) { return *p + 1; });
  ASSERT_EQ(b.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i], i + 1);
  EXPECT_EQ(n2, par::threads());

  // Results made in their own places: each index called exactly once, from a
  // callable passed as an lvalue (a const one too).
  std::vector<int> calls(200, 0);
  // The increments need no lock because different indexes touch different elements, and the map
  // returns only after its calls are done. An index handed out twice would show up as a count
  // above 2 after the two passes.
  auto mark = [&](std::size_t i) { ++calls[i]; };
  EXPECT_EQ(par::par_for_each_index(calls.size(), mark), par::threads());
  const auto mark_again = mark;
  par::par_for_each_index(calls.size(), mark_again);
  for (int c : calls) EXPECT_EQ(c, 2);
  EXPECT_EQ(par::par_for_each_index(0, mark), par::threads());
}

TEST(PoolMap, WorkersAreNamedAndNeverTheCallingThread) {
  if (!par::has_pool()) GTEST_SKIP() << "single-thread configuration: items run on the caller by design";
  const auto caller = std::this_thread::get_id();
  std::vector<int> items(200, 0);
  std::mutex mu;
  std::set<std::string> names;
  std::atomic<int> on_caller{0};
  // Starts at the largest value so that the first measured stack size replaces it.
  std::atomic<std::size_t> min_stack{SIZE_MAX};
  auto [out, n] = par::par_map_ordered(items, [&](const int&) {
    if (std::this_thread::get_id() == caller) on_caller++;
    char buf[32] = {};
    // Linux limits a thread name to 15 characters and a terminating zero, so the 11-character
    // prefix leaves room for four digits, enough for an index below 256.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    pthread_attr_t attr;
    // Stays 0 when the attributes can't be read, which then fails the minimum check below instead
    // of passing unnoticed.
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    std::size_t cur = min_stack.load();
    // Lock-free minimum: a failed exchange reloads cur with the value another worker stored, and
    // the loop ends once that value is no larger than this stack.
    while (stack < cur && !min_stack.compare_exchange_weak(cur, stack)) {
    }
    // Holds each worker for a moment, so that one fast worker can't drain all 200 items and leave
    // a single name in the set.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lk(mu);
    names.insert(buf);
    return 0;
  });
  EXPECT_EQ(on_caller.load(), 0);
  EXPECT_GT(names.size(), 1u);
  // 16 << 20 is 16777216 bytes, so the smallest stack seen on a worker must be at least 16 MiB.
  EXPECT_GE(min_stack.load(), std::size_t{16} << 20);
  for (const auto& name : names) {
    // The prefix is asserted first because the substr(11) below relies on the name being at least
    // that long.
    ASSERT_EQ(name.rfind("vesk-parse-", 0), 0u) << name;
    const int idx = std::stoi(name.substr(11));
    EXPECT_GE(idx, 0);
    EXPECT_LT(idx, static_cast<int>(n));
  }
}

// Eight outer items each wait for 16 inner ones. If waiting workers took on no other work, a small
// pool could have all its workers blocked and never finish, so this test would hang rather than
// fail.
TEST(PoolMap, NestedMapsRunOnTheSamePool) {
  std::vector<int> outer(8);
  for (int i = 0; i < 8; ++i) outer[i] = i;
  auto [res, n] = par::par_map_ordered(outer, [](const int& o) {
    // Without a pool the items run on the calling thread, which isn't a worker, so the expected
    // value follows has_pool().
    EXPECT_EQ(par::on_pool_worker(), par::has_pool());
    std::vector<int> inner(16);
    for (int j = 0; j < 16; ++j) inner[j] = o * 100 + j;
    auto [r, m] = par::par_map_ordered(inner, [](const int& v) { return v + 1; });
    EXPECT_EQ(m, par::threads());
    int sum = 0;
    for (std::size_t j = 0; j < r.size(); ++j) {
      EXPECT_EQ(r[j], inner[j] + 1);
      sum += r[j];
    }
    return sum;
  });
  // The inner results are o * 100 + j + 1 for j from 0 to 15: 16 times o * 100, plus 120 for the
  // sum of j, plus 16 for the ones. For o = 3 that is 4800 + 136 = 4936.
  for (int o = 0; o < 8; ++o) EXPECT_EQ(res[o], o * 1600 + 120 + 16);
  EXPECT_FALSE(par::on_pool_worker());
}

// Items 5 and 20 both throw, and whichever happens first in time, the failure of the lower index
// is the one rethrown. The count of 32 shows that a failure doesn't cancel the items still
// waiting.
TEST(PoolMap, UnwrappedFailureRethrownAfterAllItemsRan) {
  std::vector<int> items(32);
  for (int i = 0; i < 32; ++i) items[i] = i;
  std::atomic<int> ran{0};
  try {
    par::par_map_ordered(items, [&](const int& v) {
      ran++;
      if (v == 5 || v == 20) throw std::runtime_error("item " + std::to_string(v));
      return v;
    });
    FAIL() << "expected the item's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 5");
  }
  EXPECT_EQ(ran.load(), 32);
}

TEST(Quiet, FailureBecomesValueAndFlagIsRestored) {
  EXPECT_FALSE(par::quiet_flag());
  auto ok = par::quiet([] { return 7; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);

  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // void.
  auto bad = par::quiet([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(par::panic_text(bad.error()), "boom");
  EXPECT_FALSE(par::quiet_flag());

  auto str = par::quiet([]() -> int { throw std::string("text payload"); });
  EXPECT_EQ(par::panic_text(str.error()), "text payload");
  // A thrown int carries no text, so the error holds no message and panic_text falls back to its
  // fixed placeholder.
  auto other = par::quiet([]() -> int { throw 42; });
  EXPECT_FALSE(other.error().message.has_value());
  EXPECT_EQ(par::panic_text(other.error()), "<non-string panic>");

  // Nested: true inside both, false after the outer one, also when the inner failed.
  auto outer = par::quiet([] {
    EXPECT_TRUE(par::quiet_flag());
    auto inner = par::quiet([]() -> int {
      EXPECT_TRUE(par::quiet_flag());
      throw std::logic_error("inner");
    });
    EXPECT_FALSE(inner.has_value());
    // The failed inner call must put back the value it found, which is true here; simply clearing
    // the flag would leave the rest of the outer call unquiet.
    EXPECT_TRUE(par::quiet_flag());
  });
  EXPECT_TRUE(outer.has_value());
  EXPECT_FALSE(par::quiet_flag());
}

// Because quiet sits inside the item, the map sees no exception and has nothing to rethrow. Seven
// of the 50 items fail (3, 10, 17 and so on up to 45), and each leaves its error in its own slot
// without shifting the neighbours.
TEST(Quiet, IsolatesItemsInsideAMap) {
  std::vector<int> items(50);
  for (int i = 0; i < 50; ++i) items[i] = i;
  auto [out, n] = par::par_map_ordered(items, [](const int& v) {
    return par::quiet([&]() -> int {
      if (v % 7 == 3) throw std::runtime_error("bad " + std::to_string(v));
      return v;
    });
  });
  for (int i = 0; i < 50; ++i) {
    if (i % 7 == 3) {
      ASSERT_FALSE(out[i].has_value());
      EXPECT_EQ(par::panic_text(out[i].error()), "bad " + std::to_string(i));
    } else {
      EXPECT_EQ(out[i].value(), i);
    }
  }
}
