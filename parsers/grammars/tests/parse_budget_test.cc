// The parse budget and interrupts: bounds on the work a parse may do.
#include <gtest/gtest.h>

#include <string>

#include "vesk/core/interrupt.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"

namespace {

using vesk_code_domain::ParseError;

std::string many_statements(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "let v" + std::to_string(i) + " = f(" + std::to_string(i) + ", [1, 2, 3]);\n";
  return s;
}

struct BudgetOverride {
  explicit BudgetOverride(std::int64_t ns) { vesk_grammars::override_parse_budget(ns); }
  ~BudgetOverride() { vesk_grammars::override_parse_budget(std::nullopt); }
};

TEST(ParseBudget, GrowsWithTheSource) {
  EXPECT_EQ(vesk_grammars::parse_budget_ns(0), vesk_grammars::kBudgetBaseNs);
  EXPECT_EQ(vesk_grammars::parse_budget_ns(1'000'000),
            vesk_grammars::kBudgetBaseNs + 1'000'000 * vesk_grammars::kBudgetPerByteNs);
  EXPECT_GT(vesk_grammars::parse_budget_ns(SIZE_MAX), 0);  // no overflow
}

TEST(ParseBudget, AnOrdinaryFileStaysFarInside) {
  const std::string src = many_statements(2000);
  ASSERT_TRUE(vesk_grammars::parse_source(src, tree_sitter_typescript()));
  const auto spend = vesk_grammars::last_parse_spend();
  EXPECT_GT(spend.callbacks, 10u);
  EXPECT_EQ(spend.budget_ns, vesk_grammars::parse_budget_ns(src.size()));
  EXPECT_LT(spend.cpu_ns * 5, spend.budget_ns) << spend.cpu_ns;
}

// Past its budget a parse ends at the next check: with no budget at all,
// at the first progress callback, whatever the file's size.
TEST(ParseBudget, AParsePastItsBudgetEndsAtOnceAsAParseFailure) {
  const BudgetOverride none(0);
  const std::string src = many_statements(20000);
  auto parsed = vesk_grammars::parse_source(src, tree_sitter_typescript());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ParseError::Kind::OverBudget);
  EXPECT_EQ(parsed.error().message(),
            "tree-sitter parse stopped: over its budget of 0 ms of CPU time for " + std::to_string(src.size()) +
                " bytes");
  EXPECT_EQ(vesk_grammars::last_parse_spend().callbacks, 1u);
}

// A budget above nothing is looked at every fourth callback: the time elapsed
// no longer shows a parse inside a budget of a nanosecond by then, so the
// CPU clock is read and ends it there.
TEST(ParseBudget, APastBudgetAboveNothingEndsTheParseAtTheFourthCallback) {
  const BudgetOverride tiny(1);
  const std::string src = many_statements(20000);
  auto parsed = vesk_grammars::parse_source(src, tree_sitter_typescript());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ParseError::Kind::OverBudget);
  EXPECT_EQ(vesk_grammars::last_parse_spend().callbacks, 4u);
  EXPECT_GT(vesk_grammars::last_parse_spend().cpu_ns, 1);
}

TEST(ParseBudget, APendingInterruptEndsTheParseAtItsFirstCallback) {
  struct Quiet {
    static bool poll(void*) { return false; }
  };
  const std::string src = many_statements(20000);
  {
    const vesk_core::interrupt::Watch watch(&Quiet::poll, nullptr);
    vesk_core::interrupt::request();
    auto parsed = vesk_grammars::parse_source(src, tree_sitter_typescript());
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ParseError::Kind::Interrupted);
    EXPECT_EQ(parsed.error().message(), "tree-sitter parse stopped: interrupted");
    EXPECT_EQ(vesk_grammars::last_parse_spend().callbacks, 1u);
  }
  // The watch's end clears the request.
  EXPECT_TRUE(vesk_grammars::parse_source(src, tree_sitter_typescript()));
}

// A thread's parser is kept from file to file: a parse stopped halfway must
// leave nothing behind for the next one, in the same grammar or another.
TEST(ParseBudget, AStoppedParseLeavesNothingForTheNextParseOnTheThread) {
  const std::string big = many_statements(20000);
  {
    const BudgetOverride none(0);
    ASSERT_FALSE(vesk_grammars::parse_source(big, tree_sitter_typescript()));
  }
  const std::string small = "let a = 1;\n";
  const std::string python = "def f():\n    return 1\n";
  for (const auto& [text, grammar] : {std::pair{small, tree_sitter_typescript()}, std::pair{python, tree_sitter_python()},
                                       std::pair{small, tree_sitter_typescript()}}) {
    auto parsed = vesk_grammars::parse_source(text, grammar);
    ASSERT_TRUE(parsed);
    const TSNode root = ts_tree_root_node(parsed->get());
    EXPECT_FALSE(ts_node_has_error(root)) << text;
    EXPECT_EQ(ts_node_end_byte(root), text.size()) << text;
  }
}

// The watching thread's poll is what raises the request.
TEST(Interrupt, ThePollOfTheWatchingThreadRaisesTheRequest) {
  struct Count {
    int polls = 0;
    static bool poll(void* ctx) { return ++static_cast<Count*>(ctx)->polls >= 2; }
  } count;
  const vesk_core::interrupt::Watch watch(&Count::poll, &count);
  EXPECT_FALSE(vesk_core::interrupt::requested());
  while (!vesk_core::interrupt::check()) {
  }
  EXPECT_EQ(count.polls, 2);
  EXPECT_TRUE(vesk_core::interrupt::requested());
}

}  // namespace
