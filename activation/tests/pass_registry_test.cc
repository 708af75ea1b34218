/*
 * Checks that passes run in stable stage order and that the report agrees with what ran. Each pass
 * appends its own letter to a shared Log, so the log shows the true order of execution, while the
 * returned PassReport gives the recorded order, times and per-stage totals. The last test fills a
 * report by hand with record_pass, so its times are fixed.
 */
#include "vesk/activation/pass_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk_activation::passes {
namespace {

struct Log {
  std::vector<std::string> ran;
};
struct Ctx {
  int unused = 0;
};

void run_a(Log& g, const Ctx&) { g.ran.push_back("a"); }
void run_b(Log& g, const Ctx&) { g.ran.push_back("b"); }
void run_c(Log& g, const Ctx&) { g.ran.push_back("c"); }
void run_d(Log& g, const Ctx&) { g.ran.push_back("d"); }

constexpr std::string_view MISSING_DEP[] = {"no_such_pass", "d"};

// Listed in stage order 2, 0, 1, 0; "b" names a missing pass and a later one.
const PassSpec<Log, Ctx> MIXED[] = {
    {"a", {}, {}, run_a, Stage::Finalize},
    {"b", MISSING_DEP, {}, run_b, Stage::Resolve},
    {"c", {}, {}, run_c, Stage::Post},
    {"d", {}, {}, run_d, Stage::Resolve},
};

// Stages run as Resolve, Post, Finalize. "b" and "d" share Resolve and keep their table order, so
// "b" runs first although its spec names "d" and a pass that does not exist.
TEST(PassRegistry, RunsInStableStageOrder) {
  PassRegistry<Log, Ctx> reg{MIXED};
  const auto order = reg.order();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0]->name, "b");
  EXPECT_EQ(order[1]->name, "d");
  EXPECT_EQ(order[2]->name, "c");
  EXPECT_EQ(order[3]->name, "a");

  Log log;
  const PassReport r = reg.run(log, Ctx{});
  EXPECT_EQ(log.ran, (std::vector<std::string>{"b", "d", "c", "a"}));
  EXPECT_EQ(r.order, (std::vector<std::string_view>{"b", "d", "c", "a"}));
  ASSERT_EQ(r.times.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.times[i].first, r.order[i]);
  EXPECT_EQ(r.stage_counts, (std::array<std::size_t, 3>{2, 1, 1}));
  // Slot 0 sums both Resolve passes, "b" and "d".
  EXPECT_EQ(r.stage_times[0], r.times[0].second + r.times[1].second);
  EXPECT_EQ(r.stage_times[2], r.times[3].second);
}

TEST(PassRegistry, EmptyTableGivesEmptyReport) {
  PassRegistry<Log, Ctx> reg{};
  Log log;
  const PassReport r = reg.run(log, Ctx{});
  EXPECT_TRUE(r.order.empty());
  EXPECT_TRUE(r.times.empty());
  EXPECT_EQ(r.stage_counts, (std::array<std::size_t, 3>{0, 0, 0}));
  EXPECT_EQ(r.stage_times[0].count() + r.stage_times[1].count() + r.stage_times[2].count(), 0);
  EXPECT_FALSE(r.slowest().has_value());
}

TEST(PassRegistry, SlowestPrefersFirstOnTies) {
  PassReport r;
  record_pass(r, "x", Stage::Resolve, Duration(5));
  // "y" and "z" tie at 9, so the earlier record wins; both fall in slot 1, which totals 18.
  record_pass(r, "y", Stage::Post, Duration(9));
  record_pass(r, "z", Stage::Post, Duration(9));
  record_pass(r, "w", Stage::Finalize, Duration(1));
  const auto s = r.slowest();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->first, "y");
  EXPECT_EQ(s->second, Duration(9));
  EXPECT_EQ(r.stage_times[1], Duration(18));
}

}  // namespace
}  // namespace vesk_activation::passes
