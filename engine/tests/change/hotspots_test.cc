// Hotspots over hand-made graphs with churn and blame cells.
#include "vesk/engine/change/hotspots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "change/fixture.h"

namespace hotspots_test {

using namespace change_fixture;
namespace hs = vesk_engine::hotspots;

// Checks how hs::hotspots ranks modules by git commits and symbols by blame span changes, and how
// it combines that churn with centrality. The cell helpers attach history to nodes of a hand-made
// repository, which is then merged and passed to hs::hotspots; the first test calls the ranking
// helpers directly. History comes from ATTN cells told apart by their source, "git" for modules
// and "git-blame" for symbols. A repository is moved into merged(), so its nodes and parents have
// to be complete before that call.
Cell churn(std::uint32_t commits, std::uint64_t lines = 2, std::int64_t last = 100) {
  return json_cell(ct::ATTN, fmt::format(R"({{"source":"git","commits":{},"lines_added":{},"lines_deleted":0,)"
                                         R"("window_commits":50,"first":1,"last":{}}})",
                                         commits, lines, last));
}
// span_changes is to a symbol what commits is to a module: the number held against min_churn. last
// breaks ties between symbols.
Cell blame(std::uint64_t changes, std::int64_t last) {
  return json_cell(ct::ATTN, fmt::format(R"({{"source":"git-blame","last":{},"span_changes":{}}})", last, changes));
}

// Keeps the report's order, so a comparison checks the sorting as well.
std::vector<std::string> qnames(const std::vector<hs::Hotspot>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.qname);
  return out;
}

TEST(Hotspots, CompetitionRanksAndRowOrder) {
  const std::vector<int> value{9, 5, 5, 1};
  // The first argument lists the members best first and the callback tells which are tied. The two
  // fives share rank 2 and use up rank 3, so the next member gets 4.
  const auto ranks = hs::competition_ranks({0, 1, 2, 3}, [&](std::size_t a, std::size_t b) { return value[a] == value[b]; });
  EXPECT_EQ(ranks, (std::vector<std::uint64_t>{1, 2, 2, 4}));
  // Members without centrality share one rank, after the positive ones.
  const std::vector<double> central{0.5, 0.0, 0.25, 0.0};
  // Ranks come back by member index, not by place in the order: member 2 is listed second and gets
  // rank 2 at index 2, while members 1 and 3 tie at 3.
  const auto c = hs::competition_ranks({0, 2, 1, 3}, [&](std::size_t a, std::size_t b) { return central[a] == central[b]; });
  EXPECT_EQ(c, (std::vector<std::uint64_t>{1, 3, 2, 3}));
  EXPECT_TRUE(hs::ranks_before(1, 3, 2, 2));   // product 3 before 4
  EXPECT_TRUE(hs::ranks_before(2, 2, 1, 4));   // equal products, larger rank 2 before 4
  // Equal pairs do not precede each other, as a sort comparator requires.
  EXPECT_FALSE(hs::ranks_before(2, 2, 2, 2));
  // In 64 bits 2 * UINT64_MAX would wrap to UINT64_MAX - 1, below the left product, and turn the
  // answer round.
  EXPECT_TRUE(hs::ranks_before(1, UINT64_MAX, 2, UINT64_MAX));  // exact, no overflow
}

TEST(Hotspots, ChurnTieBreaksAndFilters) {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  // Equal commits are split by changed lines: 30 lines give rank 1, the two modules with 10 share
  // rank 2, and the two with one commit share rank 4. m.proto has the most commits but is left out
  // as generated. m.protocol stays because its provenance merely starts with the same text, and
  // m.bytes because a bytes payload is not read as provenance.
  r.fn(1, "m.more_lines", nk::MODULE, {position("m1.py", 0, 9), churn(5, 30)})
      .fn(2, "m.fewer_lines", nk::MODULE, {position("m2.py", 0, 9), churn(5, 10)})
      .fn(3, "m.same_as_fewer", nk::MODULE, {position("m3.py", 0, 9), churn(5, 10)})
      .fn(4, "m.proto", nk::MODULE,
          {position("m4.py", 0, 9), churn(9), json_cell(ct::ORIGIN, R"({"provenance":"generated_proto"})")})
      .fn(5, "m.protocol", nk::MODULE,
          {position("m5.py", 0, 9), churn(1), json_cell(ct::ORIGIN, R"({"provenance":"generated_protocol"})")})
      .fn(6, "m.bytes", nk::MODULE,
          {position("m6.py", 0, 9), churn(1), Cell{ct::ORIGIN, CellPayload::bytes(R"("provenance":"generated")")}})
      .fn(7, "f.old", nk::FUNCTION, {position("m1.py", 1, 2), blame(3, 50)})
      .fn(8, "f.new", nk::FUNCTION, {position("m1.py", 3, 4), blame(3, 70)});
  const MergedGraph g = merged({std::move(r)});
  hs::HotspotArgs args;
  // The default of 2 would drop the two modules with a single commit.
  args.min_churn = 1;
  testing::internal::CaptureStderr();
  const hs::Hotspots h = hs::hotspots(g, args);
  const std::string err = testing::internal::GetCapturedStderr();
  std::map<std::string, std::uint64_t> churn_rank;
  for (const auto& row : h.modules) churn_rank[row.qname] = row.churn_rank;
  EXPECT_EQ(churn_rank, (std::map<std::string, std::uint64_t>{
                            {"m.more_lines", 1}, {"m.fewer_lines", 2}, {"m.same_as_fewer", 2}, {"m.protocol", 4},
                            {"m.bytes", 4}}));
  std::map<std::string, std::uint64_t> symbol_rank;
  for (const auto& row : h.symbols) symbol_rank[row.qname] = row.churn_rank;
  // Both have three span changes, so the later change, 70 against 50, ranks first.
  EXPECT_EQ(symbol_rank, (std::map<std::string, std::uint64_t>{{"f.new", 1}, {"f.old", 2}}));
  // Blame cells carry no line counts.
  EXPECT_EQ(h.symbols[0].lines_changed, std::nullopt);
  // The newest time in the graph comes from the modules, 100 against 70 for the symbols.
  EXPECT_EQ(h.history_head, 100);
  EXPECT_NE(err.find("[hotspots] modules=5/5 symbols=2/2 pagerank_iterations="), std::string::npos) << err;

  args.include_tests = true;
  // The flag lets generated code in as well, which brings m.proto back.
  EXPECT_EQ(hs::hotspots(g, args).modules.size(), 6u);
}

TEST(Hotspots, TopCutsRowsButNotTheRankedCount) {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  for (std::uint64_t i = 1; i <= 35; ++i) {
    // 2 + i % 7 runs from 2 to 8, so all 35 modules reach the default min_churn of 2.
    r.fn(i, fmt::format("m{:02}", i), nk::MODULE, {position(fmt::format("m{}.py", i), 0, 9), churn(2 + i % 7)});
  }
  const hs::Hotspots h = hs::hotspots(merged({std::move(r)}), hs::HotspotArgs{});
  ASSERT_EQ(h.modules.size(), 20u);
  // ranked tells how many modules competed, not how many of the 20 rows are shown.
  for (const auto& row : h.modules) EXPECT_EQ(row.ranked, 35u);
}

TEST(Hotspots, NestedModuleAddsToTheEnclosingOne) {
  // "z" and "a" are alike but a module without history nests in "z".
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "z", nk::MODULE, {position("z.py", 0, 9), churn(3)})
      .fn(2, "a", nk::MODULE, {position("a.py", 0, 9), churn(3)})
      .fn(3, "z.inner", nk::MODULE, {position("z.py", 2, 4)});
  // Has to come before r is moved into merged().
  parent(r, 3, 1);
  const hs::Hotspots h = hs::hotspots(merged({std::move(r)}), hs::HotspotArgs{});
  ASSERT_EQ(h.modules.size(), 2u);
  // Churn is tied and "a" would come first by name, so only the centrality added by z.inner puts
  // "z" on top.
  EXPECT_EQ(qnames(h.modules), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(h.modules[0].centrality_rank, 1u);
  EXPECT_EQ(h.modules[0].churn_rank, 1u);
  EXPECT_EQ(h.modules[1].churn_rank, 1u);
}

TEST(Hotspots, EmptyAnswersAndLevels) {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "m", nk::MODULE, {position("m.py", 0, 9)});
  testing::internal::CaptureStderr();
  const hs::Hotspots none = hs::hotspots(merged({std::move(r)}), hs::HotspotArgs{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_history");
  EXPECT_EQ(none.absence->query, "level=both min_churn=2 include_tests=false");
  EXPECT_NE(err.find("[hotspots] modules=0/0 symbols=0/0 pagerank_iterations=0 head=-\n"), std::string::npos) << err;
  // Position 0 pins the start of the JSON: empty lists and a null head come before the absence.
  EXPECT_EQ(none.to_json().find(R"({"modules":[],"symbols":[],"history_head":null,"absence":{)"), 0u);

  // One commit is history, but less than the default minimum of 2, so the reason changes from
  // no_history to no_match.
  Repo low;
  low.g.repo = vesk_core::RepoId{1};
  low.fn(1, "m", nk::MODULE, {position("m.py", 0, 9), churn(1)});
  hs::HotspotArgs args;
  args.scope = "src";
  const hs::Hotspots below = hs::hotspots(merged({std::move(low)}), args);
  ASSERT_TRUE(below.absence);
  EXPECT_EQ(below.absence->reason, "no_match");
  EXPECT_EQ(below.absence->query, "level=both min_churn=2 include_tests=false scope=src");
  // m.py is also outside src, yet the note counts no out-of-scope node: one below min_churn is not
  // counted there.
  EXPECT_EQ(below.absence->note,
            "no MODULE has >= 2 commits; no FUNCTION / METHOD / CLASS has >= 2 blame span changes (no blame ATTN: "
            "call vesk_py.history_sync(repo_path, blame=True) for symbol rows) in the history window (0 test / "
            "generated and 0 out-of-scope nodes left out)");

  EXPECT_EQ(hs::parse_level("module"), "module");
  // Only exact level names parse; the plural is refused.
  EXPECT_EQ(hs::parse_level("modules"), std::nullopt);
  EXPECT_EQ(hs::level_message("modules"), "unknown level 'modules'; valid levels: module, symbol, both");
}

}  // namespace hotspots_test
