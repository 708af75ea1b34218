// History cells and co-change edges from hand-written history snapshots, and
// the signal readers that read them back.
#include "outside/history.h"

#include <gtest/gtest.h>

#include "outside/signals.h"
#include "outside_fixture.h"
#include "vesk/code_domain/snapshots/history.h"

namespace history_test {

namespace snap = vesk_code_domain::snapshots;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using answers_fixture::position;
using outside_fixture::has;
using outside_fixture::stderr_of;
using vesk_engine::outside::RepoInputs;

snap::HistoryCommit commit(std::int64_t t, std::vector<std::string> paths) {
  snap::HistoryCommit c{"c" + std::to_string(t), t, {}};
  for (auto& p : paths) c.files.push_back({std::move(p), 1, 2, std::nullopt});
  return c;
}

void write(const std::filesystem::path& root, std::vector<snap::HistoryCommit> commits,
           std::vector<snap::BlameFile> blame = {}) {
  auto meta = snap::HistoryMeta::create("0123456789abcdef0123456789abcdef01234567", 2000, std::nullopt, ".");
  ASSERT_TRUE(snap::write_history(root, meta, commits, blame));
}

// MODULE nodes 1 (a.ts), 2 (b.ts), 3 (c.ts) and a FUNCTION 4 in a.ts on lines 9-11.
vesk_graph::types::MergedGraph modules_graph() {
  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "a", nk::MODULE, {position("a.ts", 0, 40)})
      .fn(2, "b", nk::MODULE, {position("b.ts", 0, 40)})
      .fn(3, "c", nk::MODULE, {position("c.ts", 0, 40)})
      .fn(4, "a::run", nk::FUNCTION, {position("a.ts", 9, 11)});
  return answers_fixture::merged({std::move(r)});
}

// Files a and b each changed in `each` commits, together in 3 of them.
std::vector<snap::HistoryCommit> together_three(int each) {
  std::vector<snap::HistoryCommit> cs;
  std::int64_t t = 1000;
  for (int i = 0; i < 3; ++i) cs.push_back(commit(t--, {"a.ts", "b.ts"}));
  for (int i = 3; i < each; ++i) cs.push_back(commit(t--, {"a.ts"}));
  for (int i = 3; i < each; ++i) cs.push_back(commit(t--, {"b.ts"}));
  return cs;
}

TEST(HistoryFacts, CoChangeEdgeAtThreeInTenAndNoneAtThreeInEleven) {
  vesk_test::TempDir d;
  write(d.path, together_three(10));
  auto g = modules_graph();
  const RepoInputs in = outside_fixture::inputs(d.path);
  EXPECT_EQ(vesk_engine::outside::history_edges(g, in), 1u);
  ASSERT_EQ(g.cross_edges.size(), 1u);
  const vesk_core::Edge& e = g.cross_edges[0];
  EXPECT_EQ(e.from, vesk_core::NodeId{1});
  EXPECT_EQ(e.to, vesk_core::NodeId{2});
  EXPECT_EQ(e.category, vesk_core::edge_category::CO_CHANGES);
  EXPECT_EQ(e.confidence, vesk_core::Confidence::Weak);
  ASSERT_EQ(e.cells.size(), 2u);
  EXPECT_EQ(e.cells[0].payload.data, R"({"cochanges":3,"ratio_permille":300,"window_commits":17})");
  EXPECT_EQ(e.cells[1].payload.data,
            R"({"emitter":"history:cochange","file":".vesk/history-snapshot/meta.json","basis":"file"})");
  EXPECT_EQ(vesk_engine::outside::pair_counts(e.cells),
            (vesk_engine::outside::PairCounts{3, 300, 17}));

  vesk_test::TempDir d11;
  write(d11.path, together_three(11));
  auto g11 = modules_graph();
  EXPECT_EQ(vesk_engine::outside::history_edges(g11, outside_fixture::inputs(d11.path)), 0u);
}

TEST(HistoryFacts, WideCommitAddsNoPairButCounts) {
  vesk_test::TempDir d;
  std::vector<std::string> wide;
  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  for (int i = 0; i < 31; ++i) {
    wide.push_back("m" + std::to_string(i) + ".ts");
    r.fn(100 + i, "m" + std::to_string(i), nk::MODULE, {position(wide.back(), 0, 1)});
  }
  std::vector<snap::HistoryCommit> cs(3, commit(5, wide));
  write(d.path, cs);
  auto g = answers_fixture::merged({std::move(r)});
  auto ing = vesk_engine::outside::ingest(g, outside_fixture::inputs(d.path));
  ASSERT_TRUE(ing);
  EXPECT_TRUE(ing->pairs.empty());
  EXPECT_EQ(ing->churn.at("m0.ts").commits, 3u);
  EXPECT_EQ(ing->churn.at("m0.ts").lines_added, 3u);
}

TEST(HistoryFacts, RenameChainCountsForTheCurrentPath) {
  std::vector<snap::HistoryCommit> cs = {commit(3, {"c.ts"}), commit(2, {"b.ts"}), commit(1, {"a.ts"})};
  cs[0].files[0].from = "b.ts";
  cs[1].files[0].from = "a.ts";
  const auto paths = vesk_engine::outside::current_paths(cs);
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"c.ts"}, {"c.ts"}, {"c.ts"}}));
  EXPECT_EQ(vesk_engine::outside::commit_file_sets(cs)[2], (std::set<std::string>{"c.ts"}));

  vesk_test::TempDir d;
  write(d.path, cs);
  auto g = modules_graph();
  auto ing = vesk_engine::outside::ingest(g, outside_fixture::inputs(d.path));
  ASSERT_TRUE(ing);
  EXPECT_EQ(ing->churn.at("c.ts").commits, 3u);
  EXPECT_FALSE(ing->churn.contains("a.ts"));
}

TEST(HistoryFacts, CellsReadBackAndExistingAttnIsSkipped) {
  vesk_test::TempDir d;
  write(d.path, together_three(10), {{"a.ts", {{{1, 5, 50}}, {{10, 12, 70}}, {{13, 20, 70}}}}});
  auto g = modules_graph();
  g.repos[0].nodes[1].cells.push_back({ct::ATTN, vesk_core::CellPayload::json(R"({"source":"api"})")});
  bool changed = false;
  const std::string err = stderr_of([&] { changed = vesk_engine::outside::history_cells(g, outside_fixture::inputs(d.path)); });
  EXPECT_TRUE(changed);
  EXPECT_TRUE(has(err, "[history] ingest repo=r head=0123456789ab commits=17 modules=2 unmapped=0 attn=1 "
                       "blame_symbols=1 cochange_pairs=1 (support>=3 ratio>=300 max_files=30)\n"))
      << err;
  EXPECT_TRUE(has(err, "[history] skipped 1 node(s) already carrying ATTN repo=r\n")) << err;

  const auto& a = g.repos[0].nodes[0].cells;
  const auto churn = vesk_engine::outside::module_churn(a);
  ASSERT_TRUE(churn);
  EXPECT_EQ(churn->commits, 10u);
  EXPECT_EQ(churn->lines_added, 10u);
  EXPECT_EQ(churn->lines_deleted, 20u);
  EXPECT_EQ(churn->window_commits, 17u);
  EXPECT_FALSE(vesk_engine::outside::symbol_blame(a));

  // The function on 0-based lines 9-11 is blamed on lines 10-12: one run, one time.
  const auto& run = g.repos[0].nodes[3].cells;
  EXPECT_EQ(vesk_engine::outside::symbol_blame(run), (vesk_engine::outside::SymbolBlame{70, 1}));
  EXPECT_FALSE(vesk_engine::outside::module_churn(run));
  EXPECT_EQ(vesk_engine::outside::history_now(g), std::optional<std::int64_t>(1000));
}

TEST(SignalReaders, ForeignPayloadsReadAsAbsent) {
  auto attn = [](std::string text) { return std::vector<vesk_core::Cell>{{ct::ATTN, vesk_core::CellPayload::json(std::move(text))}}; };
  const std::string ok = R"({"source":"git","commits":C,"lines_added":1,"lines_deleted":2,"first":-5,"last":9,"window_commits":4,"head":"x"})";
  auto with = [&](std::string_view commits) {
    std::string s = ok;
    s.replace(s.find('C'), 1, commits);
    return s;
  };
  EXPECT_EQ(vesk_engine::outside::module_churn(attn(with("3"))),
            (vesk_engine::outside::ModuleChurn{3, 1, 2, -5, 9, 4}));
  for (std::string_view bad : {"4294967296", "-1", "1.5", "\"3\""})
    EXPECT_FALSE(vesk_engine::outside::module_churn(attn(with(bad)))) << bad;
  EXPECT_FALSE(vesk_engine::outside::module_churn(attn(R"({"source":"git-blame","last":1,"span_changes":1})")));
  EXPECT_FALSE(vesk_engine::outside::module_churn(std::vector<vesk_core::Cell>{{ct::ATTN, vesk_core::CellPayload::bytes(with("3"))}}));

  const std::vector<vesk_core::Cell> fail = {
      {ct::FAIL, vesk_core::CellPayload::json(
                     R"([{"id":"t","role":"test","test":"t","source":"junit","status":"failed","frame":null},)"
                     R"({"id":"u","role":"test","test":"u","source":"junit"},)"
                     R"({"id":"v","role":"owner","test":"v","source":"junit","status":"failed"},)"
                     R"({"id":"w#2","role":"implicated","test":"w","source":"log","status":"error","frame":2,"fails":3,"window":5}])")}};
  const auto entries = vesk_engine::outside::fail_entries(fail);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "t");
  EXPECT_EQ(entries[0].fails, 1u);
  EXPECT_EQ(entries[0].window, 1u);
  EXPECT_FALSE(entries[0].frame);
  EXPECT_TRUE(entries[1].implicated);
  EXPECT_EQ(entries[1].frame, std::optional<std::uint32_t>(2));
  EXPECT_EQ(entries[1].fails, 3u);
  EXPECT_TRUE(vesk_engine::outside::fail_entries(std::vector<vesk_core::Cell>{{ct::FAIL, vesk_core::CellPayload::json("{}")}}).empty());
}

}  // namespace history_test
