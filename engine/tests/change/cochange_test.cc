// Co-change rules and answers over hand-made graphs with CO_CHANGES edges and
// churn cells, and history snapshots written under a temporary root.
#include "vesk/engine/change/cochange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "change/fixture.h"
#include "fixtures/temp_dir.h"
#include "history/git_fixture.h"
#include "vesk/code_domain/snapshots/history.h"

namespace cochange_test {

using namespace change_fixture;
namespace cc = vesk_engine::cochange;
namespace snap = vesk_code_domain::snapshots;

// The graph, the rule keys and the roots map all use this one id, so a lookup such as {REPO,
// "s.py"} finds the rule built from the fixture.
constexpr vesk_core::RepoId REPO{1};

// q.py (MODULE 1, `commits` commits), s.py (MODULE 2), t.py (MODULE 3); a
// CO_CHANGES edge 1-2 of `together` commits; function 4 of q.py calls
// function 5 of t.py when `linked`.
MergedGraph pair_graph(std::uint32_t commits, std::uint32_t together, bool linked = false) {
  Repo r;
  // Rule keys pair this repo id with a file, so the tests' lookups depend on it being set before
  // the graph is merged.
  r.g.repo = REPO;
  r.fn(1, "q", nk::MODULE, {position("q.py", 0, 9), module_attn(commits)})
      .fn(2, "s", nk::MODULE, {position("s.py", 0, 9), module_attn(4)})
      .fn(3, "t", nk::MODULE, {position("t.py", 0, 9), module_attn(4)})
      .fn(4, "q::f", nk::FUNCTION, {position("q.py", 1, 2)})
      .fn(5, "t::g", nk::FUNCTION, {position("t.py", 1, 2)});
  r.g.edges.push_back(cochange(1, 2, together));
  // This edge has q.py as its second end while the edge above has it as its first, so rules for
  // q.py must come from edges in either direction. Both edges carry the same count, which gives
  // s.py and t.py equal rules.
  r.g.edges.push_back(cochange(3, 1, together));
  if (linked) r.edge(4, 5, ec::CALLS);
  return merged({std::move(r)});
}

std::vector<std::string> query(std::initializer_list<const char*> files) { return {files.begin(), files.end()}; }

// Writes one history snapshot under `root`, each inner list being the files of one commit. The
// function returns void because ASSERT_TRUE needs that.
void write_snapshot(const std::filesystem::path& root, const std::vector<std::vector<std::string>>& commits) {
  std::vector<snap::HistoryCommit> rows;
  std::int64_t t = 1000;
  for (const auto& files : commits) {
    // The time goes up by one per commit and also forms the id (c1000, c1001 and so on), so no two
    // commits in a snapshot share an id.
    snap::HistoryCommit c{"c" + std::to_string(t), t, {}};
    for (const std::string& f : files) c.files.push_back({f, 1, 1, std::nullopt});
    rows.push_back(std::move(c));
    ++t;
  }
  auto meta = snap::HistoryMeta::create("0123456789abcdef0123456789abcdef01234567", 2000, std::nullopt, ".");
  ASSERT_TRUE(snap::write_history(root, meta, rows, {}));
}

TEST(CochangeRules, PairwiseConfidenceAndFloors) {
  struct Case {
    const char* name;
    std::uint32_t commits, together, min_conf, min_support;
    std::optional<std::uint32_t> confidence;  // of the s.py rule; none for no rule
  };
  // Confidence is together * 1000 / commits of q.py in whole numbers: 7 over 3 gives 2333, capped
  // at 1000; 2 over 3 gives 666; 3 over 10 gives 300, which passes a floor of 300 but not 301.
  // With zero commits there is nothing to divide by, so no rule appears even with both floors at
  // 0.
  const std::vector<Case> cases = {
      {"7 over 3 is capped", 3, 7, 300, 3, 1000},
      {"2 over 3 rounds down", 3, 2, 0, 2, 666},
      {"support equal to the floor passes", 10, 3, 300, 3, 300},
      {"confidence equal to the floor passes", 10, 3, 300, 3, 300},
      {"confidence below the floor", 10, 3, 301, 3, std::nullopt},
      {"a module without commits makes no rule", 0, 3, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const cc::Rules rules = cc::pairwise_rules(pair_graph(c.commits, c.together), query({"q.py"}), c.min_conf,
                                               c.min_support);
    const auto it = rules.best.find({REPO, "s.py"});
    if (!c.confidence) {
      EXPECT_EQ(it, rules.best.end()) << c.name;
      continue;
    }
    // This has to be an ASSERT, since the checks below dereference the iterator.
    ASSERT_NE(it, rules.best.end()) << c.name;
    EXPECT_EQ(it->second.confidence_permille, *c.confidence) << c.name;
    EXPECT_EQ(it->second.antecedent, query({"q.py"})) << c.name;
    EXPECT_EQ(it->second.module, NodeId{2}) << c.name;
  }
}

// Both ends of edge 1-2 are in the query, so neither file is news to the caller. Edge 3-1 has only
// one end in the query and still yields t.py, with 5 over 3 capped at 1000.
TEST(CochangeRules, AnEdgeBetweenTwoQueryModulesMakesNoRule) {
  const cc::Rules rules = cc::pairwise_rules(pair_graph(3, 5), query({"q.py", "s.py"}), 300, 3);
  EXPECT_FALSE(rules.best.contains({REPO, "s.py"}));
  EXPECT_FALSE(rules.best.contains({REPO, "q.py"}));
  EXPECT_TRUE(rules.best.contains({REPO, "t.py"}));  // t.py is no query file
  EXPECT_EQ(rules.mapped, 2u);
  const cc::Rules unmapped = cc::pairwise_rules(pair_graph(3, 5), query({"nope.py"}), 300, 3);
  EXPECT_EQ(unmapped.unmapped, query({"nope.py"}));
  // This flag describes the graph and not the query, so it stays true although no query file maps
  // to a module.
  EXPECT_TRUE(unmapped.has_cochange_edges);
  EXPECT_FALSE(unmapped.link_index);
}

TEST(CochangeRules, MultiRulesScanSmallCommitsAndFormAntecedentSets) {
  vesk_test::TempDir root;
  for (const char* f : {"a.py", "b.py", "c.py", "d.py", "x.py"}) vesk_test::write_file(root.path / f, "x\n");
  std::vector<std::string> big;
  for (int i = 0; i < 28; ++i) big.push_back("big" + std::to_string(i) + ".py");
  const auto with_big = [&](std::vector<std::string> files) {
    files.insert(files.end(), big.begin(), big.end());
    return files;
  };
  // a, b and 28 more (30 files) is scanned; with one more (31) it is not.
  std::vector<std::vector<std::string>> commits{with_big({"a.py", "b.py"}), with_big({"a.py", "b.py", "extra.py"})};
  // These two loops give x.py and gone.py the same counts, three commits each beside a.py and
  // b.py. The only difference is that x.py is written to disk and gone.py never is.
  for (int i = 0; i < 3; ++i) commits.push_back({"a.py", "b.py", "x.py"});
  for (int i = 0; i < 3; ++i) commits.push_back({"a.py", "b.py", "gone.py"});
  write_snapshot(root.path, commits);
  const std::map<vesk_core::RepoId, std::string> roots{{REPO, root.path.string()}};
  const MergedGraph g = pair_graph(3, 5);

  struct Case {
    std::vector<std::string> files;
    std::uint64_t sets;
  };
  // One file cannot form a multi-file antecedent, two files form one and four form five, but nine
  // fall back to a single set, so the count does not simply grow with the query.
  for (const Case& c : std::vector<Case>{{query({"a.py"}), 0},
                                         {query({"a.py", "b.py"}), 1},
                                         {query({"a.py", "b.py", "c.py", "d.py"}), 5},
                                         {query({"a.py", "b.py", "c.py", "d.py", "e.py", "f.py", "g.py", "h.py",
                                                 "x.py"}),
                                          1}}) {
    // A query file matches when the history or the tree holds it.
    for (const std::string& f : c.files) vesk_test::write_file(root.path / f, "x\n");
    // Starts empty for each case, because multi_rules adds its results to the rules passed in.
    cc::Rules rules;
    const cc::MultiStats stats = cc::multi_rules(g, roots, c.files, 0, 1, rules);
    EXPECT_EQ(stats.antecedent_sets, c.sets) << c.files.size();
    EXPECT_EQ(stats.snapshots, 1u);
    EXPECT_EQ(stats.commits_scanned, 7u);  // the 31-file commit is left out
  }
  std::filesystem::remove(root.path / "x.py");
  // Removes what the loop above wrote, leaving a.py and b.py as the only source files in the tree.
  for (const char* f : {"c.py", "d.py", "e.py", "f.py", "g.py", "h.py"}) std::filesystem::remove(root.path / f);

  cc::Rules rules;
  // x.py would pass both floors, with support 3 and confidence 428, so only its absence from the
  // tree can keep the result empty. The 28 filler files have support 1 and fall below the floor.
  cc::multi_rules(g, roots, query({"a.py", "b.py"}), 300, 3, rules);
  // x.py went with a and b in 3 of 7 commits but is gone; gone.py too.
  EXPECT_TRUE(rules.best.empty());
  // Putting the file back is the only change between the two calls, which ties the new rule to the
  // file's existence.
  vesk_test::write_file(root.path / "x.py", "x\n");
  cc::multi_rules(g, roots, query({"a.py", "b.py"}), 300, 3, rules);
  ASSERT_TRUE(rules.best.contains({REPO, "x.py"}));
  const cc::Rule& x = rules.best.at({REPO, "x.py"});
  EXPECT_EQ(x.support, 3u);
  EXPECT_EQ(x.antecedent_commits, 7u);
  // All seven scanned commits hold both a.py and b.py, so this is 3 * 1000 / 7, rounded down.
  EXPECT_EQ(x.confidence_permille, 428u);
  // The graph has no MODULE for x.py; the rule comes from the history alone.
  EXPECT_FALSE(x.module);
}

TEST(CochangeRules, HostilePathsNeverProbeOutsideTheRoot) {
  vesk_test::TempDir outer;
  // The root is a subdirectory so that secret.py can exist just outside it. A lookup that followed
  // "../" or the absolute path would find a real file.
  const auto root = outer.path / "repo";
  std::filesystem::create_directories(root);
  vesk_test::write_file(outer.path / "secret.py", "x\n");
  vesk_test::write_file(root / "a.py", "x\n");
  write_snapshot(root, {{"a.py", "../secret.py"}, {"a.py", "../secret.py"}, {"a.py", "../secret.py"}});
  const std::map<vesk_core::RepoId, std::string> roots{{REPO, root.string()}};
  cc::Rules rules;
  const auto abs = (outer.path / "secret.py").string();
  // The floors of 0 and 1 are low enough that they cannot be the reason for an empty result.
  cc::multi_rules(pair_graph(3, 5), roots, std::vector<std::string>{"a.py", abs, "../secret.py"}, 0, 1, rules);
  EXPECT_TRUE(rules.best.empty());
}

// All three rules share one key, so each call competes for the same slot. The second has equal
// numbers and wins with its two-file antecedent; the third keeps confidence at 500 by hand, so its
// support of 4 against 3 decides.
TEST(CochangeRules, KeepBestPrefersTheMultiRuleOnATie) {
  cc::BestRules best;
  cc::keep_best(best, cc::Rule{NodeId{2}, "s.py", {"q.py"}, REPO, 3, 6, 500});
  cc::keep_best(best, cc::Rule{std::nullopt, "s.py", {"a.py", "q.py"}, REPO, 3, 6, 500});
  EXPECT_EQ(best.at({REPO, "s.py"}).antecedent.size(), 2u);
  cc::keep_best(best, cc::Rule{NodeId{2}, "s.py", {"q.py"}, REPO, 4, 6, 500});
  EXPECT_EQ(best.at({REPO, "s.py"}).support, 4u);
}

TEST(CochangeAnswer, NormalisesTheQuery) {
  // Covers trimming, repeated "./" prefixes, dropped empty entries, duplicates and sorting: five
  // inputs become three. Only "./" is stripped, so ".//b.py" keeps a leading slash and sorts
  // first.
  const std::vector<std::string> raw{"./svc/report.py", " svc/report.py ", "", "././a.py", ".//b.py"};
  EXPECT_EQ(cc::normalise(raw), (std::vector<std::string>{"/b.py", "a.py", "svc/report.py"}));
}

TEST(CochangeAnswer, RowsCarryLinksNotesAndCuts) {
  const MergedGraph g = pair_graph(5, 5, /*linked=*/true);
  const std::vector<std::string> q = query({"q.py"});
  cc::CochangeArgs args;
  // The roots map is empty, so no snapshot is read and both rows come from the graph's edges.
  const cc::Cochange all = cc::cochange_multi(g, {}, q, args);
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.rows[0].file, "s.py");  // equal rules order by file
  EXPECT_EQ(all.rows[0].link, "none");
  EXPECT_EQ(all.rows[0].note, "no static link joins them (a blind spot, or coupling outside code)");
  EXPECT_EQ(all.rows[0].source, "pairwise");
  EXPECT_EQ(all.rows[0].module_qname, "s");
  EXPECT_EQ(all.rows[1].file, "t.py");
  EXPECT_EQ(all.rows[1].link, "direct");
  EXPECT_FALSE(all.rows[1].note);
  EXPECT_FALSE(all.absence);

  args.unlinked_only = true;
  const cc::Cochange unlinked = cc::cochange_multi(g, {}, q, args);
  ASSERT_EQ(unlinked.rows.size(), 1u);
  EXPECT_EQ(unlinked.rows[0].file, "s.py");

  // Resets the arguments so that unlinked_only does not carry over and top alone empties the
  // answer.
  args = {};
  args.top = 0;
  const cc::Cochange none = cc::cochange_multi(g, {}, q, args);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_match");
  EXPECT_EQ(none.absence->query, "q.py");
  EXPECT_EQ(none.absence->mechanisms, std::vector<std::string>{"CO_CHANGES"});
  EXPECT_TRUE(none.absence->note.ends_with(" top=0")) << none.absence->note;
}

TEST(CochangeAnswer, BridgedRowsAndTheEmptyAnswers) {
  // t.py reaches q.py through one endpoint: bridged.
  Repo r;
  r.g.repo = REPO;
  // t.py has no churn record, yet the rule still forms, because confidence divides by the commits
  // of q.py: 4 over 4.
  r.fn(1, "q", nk::MODULE, {position("q.py", 0, 9), module_attn(4)})
      .fn(3, "t", nk::MODULE, {position("t.py", 0, 9)})
      .fn(4, "q::f", nk::FUNCTION, {position("q.py", 1, 2)})
      .fn(5, "t::g", nk::FUNCTION, {position("t.py", 1, 2)})
      .fn(9, "GET /x", nk::ENDPOINT)
      .edge(4, 9, ec::HTTP_CALLS)
      .edge(9, 5, ec::HANDLED_BY);
  r.g.edges.push_back(cochange(1, 3, 4));
  const MergedGraph g = merged({std::move(r)});
  cc::CochangeArgs args;
  const cc::Cochange bridged = cc::cochange_multi(g, {}, query({"q.py"}), args);
  ASSERT_EQ(bridged.rows.size(), 1u);
  EXPECT_EQ(bridged.rows[0].link, "bridged");
  // A bridged row counts as linked, so this filter drops it just as it drops a direct one.
  args.unlinked_only = true;
  const cc::Cochange dropped = cc::cochange_multi(g, {}, query({"q.py"}), args);
  EXPECT_TRUE(dropped.rows.empty());
  ASSERT_TRUE(dropped.absence);
  // The note reports the default floors, 3 and 300, and the active filter. The multi-file counts
  // are zero because the query has one file and no roots are given.
  EXPECT_EQ(dropped.absence->note,
            "no co-change rule from the 1 query file (1 a MODULE; 0 multi-file antecedents over 0 commits) passes "
            "min_support=3 min_confidence_permille=300 unlinked_only");

  // With neither a co-change edge nor churn the reason is no_history, which differs from the
  // no_match given when rules exist but are filtered out.
  Repo bare;
  bare.g.repo = REPO;
  bare.fn(1, "q", nk::MODULE, {position("q.py", 0, 9)});
  const cc::Cochange no_history = cc::cochange_multi(merged({std::move(bare)}), {}, query({"q.py"}), cc::CochangeArgs{});
  ASSERT_TRUE(no_history.absence);
  EXPECT_EQ(no_history.absence->reason, "no_history");
  // Position 0 pins the start of the JSON: the key order, and that empty lists are written out.
  // The contents of the absence object are left open.
  EXPECT_EQ(no_history.to_json().find(R"({"query_files":["q.py"],"unmapped":[],"rows":[],"absence":{)"), 0u);
}

TEST(CochangeVsRev, CleanTreeWithHistoryHasNoChange) {
  history_fixture::OwnTmp tmp;
  history_fixture::Repo repo;
  repo.write("package.json", R"({"name":"r","version":"1.0.0"})");
  repo.write("a.ts", "export function a() { return 1; }\n");
  // Git then ignores everything under .vesk/, so files written there after the commit do not count
  // as a change to the tree.
  repo.write(".gitignore", ".vesk/\n");
  repo.commit("one");
  write_snapshot(repo.dir, {{"a.ts"}});
  const auto answer = cc::cochange_vs_rev(repo.repo(), "HEAD", cc::CochangeArgs{});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->absence);
  EXPECT_EQ(answer->absence->reason, "no_match");
  EXPECT_EQ(answer->absence->query, "rev HEAD");
  EXPECT_EQ(answer->absence->note, "the working tree has no change against HEAD");

  // A missing directory comes back as an error, unlike a clean tree, which is a successful answer
  // holding an absence.
  const auto missing = cc::cochange_vs_rev((tmp.dir.path / "nope").string(), "HEAD", cc::CochangeArgs{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not a directory: " + (tmp.dir.path / "nope").string());
}

}  // namespace cochange_test
