// Tests for names and diffs on hand-made graphs: hits and their witnesses,
// untested seeds, absences, ranking, the argument errors and the signals.
#include <gtest/gtest.h>

#include "change/fixture.h"
#include "change/tests_for_answer.h"
#include "change/tests_for_signals.h"
#include "vesk/engine/answers/unread.h"

namespace vesk_engine::tests_for {
namespace {

using namespace change_fixture;
using Path = std::vector<std::pair<std::string, std::string>>;

// src::orders holds lineTotal, orderTotal (calling lineTotal) and unused;
// src::orders_test, paired with it by name, holds test_total (calling
// orderTotal, with a TESTS edge into it) and test_line (calling lineTotal).
MergedGraph orders_graph() {
  // The seven nodes must keep their order: RankingPutsFailuresFirst picks test_line by its index,
  // 6. unused has no caller and no TESTS edge, so it is covered only through its module's pair.
  Repo r;
  r.fn(1, "src::orders", nk::MODULE, {position("src/orders.ts", 0, 30)});
  r.fn(2, "src::orders::lineTotal", nk::FUNCTION, {position("src/orders.ts", 1, 3)});
  r.fn(3, "src::orders::orderTotal", nk::FUNCTION, {position("src/orders.ts", 5, 9)});
  r.fn(4, "src::orders::unused", nk::FUNCTION, {position("src/orders.ts", 11, 12)});
  r.fn(10, "src::orders_test", nk::MODULE, {test_origin(), position("test/orders_test.ts", 0, 20)});
  r.fn(11, "src::orders_test::test_total", nk::FUNCTION, {test_origin(), position("test/orders_test.ts", 1, 4)});
  r.fn(12, "src::orders_test::test_line", nk::FUNCTION, {test_origin(), position("test/orders_test.ts", 6, 9)});
  for (std::uint64_t c : {2, 3, 4}) parent(r, c, 1);
  for (std::uint64_t c : {11, 12}) parent(r, c, 10);
  r.edge(3, 2, ec::CALLS).edge(11, 3, ec::CALLS).edge(11, 3, ec::TESTS).edge(12, 2, ec::CALLS).edge(10, 1, ec::TESTS);
  return merged({std::move(r)});
}

// A failed answer is recorded without stopping the test, and an empty one is returned so that
// later checks can still run. gtest evaluates the streamed error() only when the expectation
// fails, so a good answer is not asked for its error.
TestsFor ask(const MergedGraph& g, std::vector<std::string> names, TestsForArgs args = {}) {
  auto answer = tests_for(g, names, args);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer ? *answer : TestsFor{};
}

// The pointer leads into the answer's own list, so the answer has to outlive it: keep it in a
// variable rather than passing a temporary. Null means the test has no row.
const TestHit* row(const TestsFor& a, std::string_view qname) {
  for (const TestHit& h : a.tests) {
    if (h.qname == qname) return &h;
  }
  return nullptr;
}

TEST(TestsForAnswer, ChangedTestIsItsOwnRow) {
  const MergedGraph g = orders_graph();
  const TestsFor a = ask(g, {"src::orders_test::test_total"});
  ASSERT_EQ(a.tests.size(), 1u);
  const TestHit& h = a.tests[0];
  EXPECT_EQ(std::tie(h.reason, h.tier, h.depth), std::make_tuple("changed_test", "fact", 0u));
  EXPECT_TRUE(h.path.empty());
  EXPECT_EQ(h.covers, std::vector<std::string>{"src::orders_test::test_total"});
  EXPECT_TRUE(a.untested.empty());
}

TEST(TestsForAnswer, TestsEdgeBeatsTheWalkAndModulesPair) {
  const MergedGraph g = orders_graph();
  const TestsFor a = ask(g, {"orderTotal"});
  EXPECT_EQ(a.seeds, std::vector<std::string>{"src::orders::orderTotal"});
  const TestHit* total = row(a, "src::orders_test::test_total");
  ASSERT_NE(total, nullptr);
  // test_total both calls orderTotal and has a TESTS edge into it. The stated edge gives a fact
  // where the call would give derived, so it is the one the row shows.
  EXPECT_EQ(std::tie(total->reason, total->tier, total->depth), std::make_tuple("tests_edge", "fact", 1u));
  EXPECT_EQ(total->path, (Path{{"src::orders::orderTotal", "TESTS"}}));
  const TestHit* module = row(a, "src::orders_test");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(std::tie(module->reason, module->tier, module->depth), std::make_tuple("module_tests_edge", "heuristic", 2u));
  // A path lists the node each hop arrives at with the edge taken, from the test down to the seed.
  // The test itself is left out, so two hops make two entries.
  EXPECT_EQ(module->path, (Path{{"src::orders", "TESTS"}, {"src::orders::orderTotal", "DEFINES"}}));
  EXPECT_EQ(a.tests.size(), 2u);
  EXPECT_EQ(a.test_files, std::vector<std::string>{"test/orders_test.ts"});
  EXPECT_FALSE(a.absence);
}

TEST(TestsForAnswer, TwoSeedsOneRowStrongestWitness) {
  const MergedGraph g = orders_graph();
  TestsForArgs args;
  args.module_level = false;
  // Three names give two seeds: the short and the full lineTotal are one node. The seeds come back
  // sorted by name, not in the order asked.
  const TestsFor a = ask(g, {"src::orders::orderTotal", "src::orders::lineTotal", "lineTotal"}, args);
  EXPECT_EQ(a.seeds, (std::vector<std::string>{"src::orders::lineTotal", "src::orders::orderTotal"}));
  const TestHit* total = row(a, "src::orders_test::test_total");
  ASSERT_NE(total, nullptr);
  // Reached from lineTotal at depth 2 (derived), but its TESTS edge into orderTotal is a fact.
  EXPECT_EQ(total->reason, "tests_edge");
  EXPECT_EQ(total->covers, (std::vector<std::string>{"src::orders::lineTotal", "src::orders::orderTotal"}));
  const TestHit* line = row(a, "src::orders_test::test_line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::tie(line->reason, line->tier, line->depth), std::make_tuple("reaches", "derived", 1u));
  EXPECT_EQ(line->path, (Path{{"src::orders::lineTotal", "CALLS"}}));
  // Ranked: fact first.
  EXPECT_EQ(a.tests[0].qname, "src::orders_test::test_total");
}

TEST(TestsForAnswer, WitnessTiesGoToTheSmallerSeedName) {
  Rows rows;
  const Seed b{"b", NodeId{2}}, a{"a", NodeId{1}};
  // The first two hits are equal in tier and depth, so the smaller name, a, takes the witness
  // although b came first. The third is deeper and changes nothing. Each hit still adds its seed
  // to covers and seed_ids; the repeated b adds no second entry because both are sets.
  add_hit(rows, NodeId{9}, b, Hit{{{NodeId{2}, ec::CALLS}}, "reaches", 1, HitTier::Derived});
  add_hit(rows, NodeId{9}, a, Hit{{{NodeId{1}, ec::CALLS}}, "reaches", 1, HitTier::Derived});
  add_hit(rows, NodeId{9}, b, Hit{{}, "reaches", 3, HitTier::Derived});
  const Row& r = rows.at(9);
  EXPECT_EQ(r.witness_seed, "a");
  EXPECT_EQ(r.covers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(r.seed_ids, (std::set<std::uint64_t>{1, 2}));
  // A stronger tier displaces the witness whatever the seed names, so b wins over a here.
  add_hit(rows, NodeId{9}, b, Hit{{}, "tests_edge", 1, HitTier::Fact});
  EXPECT_EQ(rows.at(9).witness_seed, "b");
  EXPECT_EQ(rows.at(9).witness->reason, "tests_edge");
}

TEST(TestsForAnswer, PairedModuleAloneCoversTheSeed) {
  // A seed the answer lists a covering test for is never also untested.
  const MergedGraph g = orders_graph();
  const TestsFor a = ask(g, {"src::orders::unused"});
  ASSERT_EQ(a.tests.size(), 1u);
  EXPECT_EQ(a.tests[0].reason, "module_tests_edge");
  EXPECT_EQ(a.tests[0].covers, std::vector<std::string>{"src::orders::unused"});
  EXPECT_TRUE(a.untested.empty());
  // No test case reaches unused by any edge, so once the pairing is off the seed moves to
  // untested.
  TestsForArgs unpaired;
  unpaired.module_level = false;
  EXPECT_EQ(ask(g, {"src::orders::unused"}, unpaired).untested, std::vector<std::string>{"src::orders::unused"});
}

TEST(TestsForAnswer, NoEdgesNoteSaysWhatWasNotAsked) {
  const MergedGraph g = orders_graph();
  const struct {
    std::uint64_t depth;
    bool module_level;
    std::vector<std::string> names;
    std::string tail;
  } cases[] = {
      {6, false, {"src::orders::unused"}, "within 6 hops, and the module-level pairing was not asked for"},
      {1, false, {"src::orders::unused"}, "within 1 hop, and the module-level pairing was not asked for"},
  };
  for (const auto& c : cases) {
    TestsForArgs args;
    args.depth = c.depth;
    args.module_level = c.module_level;
    const TestsFor a = ask(g, c.names, args);
    ASSERT_TRUE(a.absence);
    EXPECT_EQ(a.absence->reason, "no_edges");
    // The last part is taken from unread::clause with the same file and mechanisms, so the test
    // follows that wording instead of fixing it here.
    EXPECT_EQ(a.absence->note,
              "no test case reaches `src::orders::unused` over TESTS / CALLS / HTTP_CALLS (and the other test-reach "
              "edges) " + c.tail + vesk_engine::unread::clause(
                  std::vector<std::optional<std::string>>{"src/orders.ts"},
                  std::vector<std::string>{"TESTS", "CALLS", "HTTP_CALLS"}));
    EXPECT_EQ(a.absence->mechanisms, (std::vector<std::string>{"TESTS", "CALLS", "HTTP_CALLS"}));
  }
}

TEST(TestsForAnswer, ScopeThatRemovesEveryRowGivesTheScopeAbsence) {
  const MergedGraph g = orders_graph();
  TestsForArgs args;
  // Both rows, test_total and the paired module, lie in test/orders_test.ts. The scope drops them
  // after they were found, so the absence says no_match with their number and not no_edges.
  args.scope = "lib";
  const TestsFor a = ask(g, {"orderTotal"}, args);
  EXPECT_TRUE(a.tests.empty());
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_match");
  EXPECT_EQ(a.absence->note, "2 results outside scope `lib`");
  args.scope = "test";
  EXPECT_EQ(ask(g, {"orderTotal"}, args).tests.size(), 2u);
}

TEST(TestsForAnswer, DepthZeroAndLimit) {
  const MergedGraph g = orders_graph();
  TestsForArgs args;
  // A depth of 0 stops the walk over calls but not direct TESTS edges or the module pairing.
  // test_line, which only calls lineTotal, therefore has no row.
  args.depth = 0;
  const TestsFor a = ask(g, {"lineTotal", "orderTotal"}, args);
  EXPECT_TRUE(a.untested.empty());  // the paired module covers lineTotal, which no walk reaches
  EXPECT_EQ(a.tests.size(), 2u);    // test_total by its TESTS edge, the paired module
  args.module_level = false;
  // orderTotal keeps its TESTS edge, so only lineTotal loses its cover.
  EXPECT_EQ(ask(g, {"lineTotal", "orderTotal"}, args).untested, std::vector<std::string>{"src::orders::lineTotal"});
  args.module_level = true;
  args.limit = 1;
  const TestsFor b = ask(g, {"lineTotal", "orderTotal"}, args);
  ASSERT_EQ(b.tests.size(), 1u);
  EXPECT_EQ(b.omitted, 1u);
  args.limit = 2;
  EXPECT_EQ(ask(g, {"lineTotal", "orderTotal"}, args).omitted, 0u);
}

// Depth and file are the same on both sides unless a test changes them, so a pair differs only in
// the keys it sets.
TestHit ranked(std::string qname, std::string tier = "derived") {
  TestHit h;
  h.qname = std::move(qname);
  h.tier = std::move(tier);
  h.depth = 3;
  h.file = "t.ts";
  return h;
}

TEST(TestsForAnswer, RowOrderKeysInTurn) {
  // Each pair: a ranks before b by the named key alone (b wins every later key).
  TestHit failed = ranked("z"), plain = ranked("a", "fact");
  // The signal from the latest run outranks nine recorded failures, the stronger tier and the
  // smaller name.
  failed.signals = {"failed_last_run"};
  plain.fails = 9;
  TestHit more = ranked("z"), fewer = ranked("a", "fact");
  more.fails = 3;
  fewer.fails = 2;
  TestHit counted = ranked("z"), uncounted = ranked("a", "fact");
  counted.fails = 1;
  TestHit trace = ranked("z", "heuristic"), no_trace = ranked("a", "fact");
  trace.signals = {"seed_on_failing_trace"};
  TestHit fact = ranked("z", "fact"), derived = ranked("a", "derived");
  // Tier comes before the co-change share, so 900 does not lift a derived row over a fact.
  derived.cochange_permille = 900;
  // Another tier text ranks with "heuristic", so the name decides.
  TestHit odd_tier = ranked("a", "guess"), heuristic = ranked("z", "heuristic");
  TestHit share = ranked("z"), no_share = ranked("a");
  share.cochange_permille = 10;
  // The share in turn comes before depth: 10 at depth 3 beats none at depth 1.
  no_share.depth = 1;
  TestHit larger = ranked("z"), smaller = ranked("a");
  larger.cochange_permille = 500;
  smaller.cochange_permille = 400;
  TestHit shallow = ranked("z"), deep = ranked("a");
  shallow.depth = 1;
  TestHit with_file = ranked("z"), no_file = ranked("a");
  no_file.file.reset();
  TestHit file_a = ranked("z"), file_b = ranked("a");
  file_a.file = "a.ts";
  TestHit name_a = ranked("a"), name_b = ranked("b");
  const std::pair<const TestHit*, const TestHit*> pairs[] = {
      {&failed, &plain},    {&more, &fewer},       {&counted, &uncounted}, {&trace, &no_trace},
      {&fact, &derived},    {&odd_tier, &heuristic}, {&share, &no_share},  {&larger, &smaller},
      {&shallow, &deep},    {&with_file, &no_file}, {&file_a, &file_b},   {&name_a, &name_b},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    // Both directions are checked because a sort needs a strict order: a comparison true both ways
    // would pass the first check alone.
    EXPECT_TRUE(row_order(*pairs[i].first, *pairs[i].second)) << i;
    EXPECT_FALSE(row_order(*pairs[i].second, *pairs[i].first)) << i;
  }
}

TEST(TestsForEntries, ArgumentErrors) {
  const MergedGraph g = orders_graph();
  // Names that are empty or hold only blanks count as not given, so they do not come back as
  // unresolved.
  const std::vector<std::string> blank[] = {{}, {"  "}, {"", "\t"}};
  for (const auto& names : blank) {
    EXPECT_EQ(tests_for(g, names, {}).error(), "tests_for: no seed qname given");
  }
  // The limit is rejected first: an unknown name and an empty diff both get the limit's message
  // rather than an absence.
  TestsForArgs zero;
  zero.limit = 0;
  EXPECT_EQ(tests_for(g, std::vector<std::string>{"nothing_here"}, zero).error(),
            "tests_for: a limit of 0 keeps no test; give 1 or more");
  EXPECT_EQ(tests_for_diff(g, "", zero).error(), "tests_for: a limit of 0 keeps no test; give 1 or more");
}

// A change of any size is answered, from one walk over all its seeds. Each
// node is walked from the 16 seeds nearest to it: a test reached through a
// node within reach of more names those in covers and the answer says so,
// while untested still names only the seeds no test case reaches.
TEST(TestsForEntries, AnyNumberOfSeedsIsAnswered) {
  struct Case {
    std::uint64_t seeds;  // functions a hub calls, every one a seed
    std::size_t covers;   // of the hub test's row
    bool cut;             // covers_cut set
  };
  // 16 is the largest count that fits and 17 the first that is cut; 300 shows that the row does
  // not grow with the change.
  for (const Case& c : {Case{2, 2, false}, Case{16, 16, false}, Case{17, 16, true}, Case{300, 16, true}}) {
    Repo r;
    std::vector<std::string> names;
    r.fn(1, "m::hub", nk::FUNCTION);
    r.fn(2, "t::test_hub", nk::FUNCTION, {test_origin()});
    r.fn(3, "m::lonely", nk::FUNCTION);
    r.edge(2, 1, ec::CALLS);
    for (std::uint64_t i = 0; i < c.seeds; ++i) {
      // The zero padding keeps name order equal to number order, which the comparison with the
      // first names below depends on: unpadded, m::f10 would sort before m::f2.
      names.push_back(fmt::format("m::f{:03}", i));
      r.fn(100 + i, names.back(), nk::FUNCTION);
      r.edge(1, 100 + i, ec::CALLS);
    }
    // Adds one seed, while the repeated m::f000 adds none, so the total is c.seeds + 1. lonely has
    // no caller and must be untested.
    names.push_back("m::lonely");
    names.push_back("m::f000");  // the same node twice is one seed
    const MergedGraph g = merged({std::move(r)});
    const auto a = tests_for(g, names, {});
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->seeds.size(), c.seeds + 1) << c.seeds;
    const TestHit* hub = row(*a, "t::test_hub");
    ASSERT_NE(hub, nullptr) << c.seeds;
    // The nearest seeds, in seed order: the first by name.
    std::vector<std::string> first(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(c.covers));
    EXPECT_EQ(hub->covers, first) << c.seeds;
    // All the functions lie two hops from the test, so the tie goes to the smallest name, m::f000.
    EXPECT_EQ(hub->path, (Path{{"m::hub", "CALLS"}, {"m::f000", "CALLS"}})) << c.seeds;
    // The seeds left out of covers are still reached through the hub, so they must not show up as
    // untested.
    EXPECT_EQ(a->untested, std::vector<std::string>{"m::lonely"}) << c.seeds;
    EXPECT_EQ(a->covers_cut.has_value(), c.cut) << c.seeds;
    if (c.cut)
      EXPECT_EQ(*a->covers_cut,
                fmt::format("covers names at most the 16 seeds nearest to each node the walk passes: 1 node lies "
                            "within 6 hops of more of the change's {} seeds, so a test reached through it may cover "
                            "seeds its row leaves out",
                            c.seeds + 1));
  }
}

TEST(TestsForEntries, LooseMatchesAreUnresolvedAndSuggested) {
  const MergedGraph g = orders_graph();
  // The first name is trimmed but matches only when case is ignored. Such a match is offered as a
  // suggestion and does not become a seed, so the caller is not answered about a symbol it did not
  // name.
  const TestsFor a = ask(g, {" SRC::ORDERS::LINETOTAL ", "nope"});
  EXPECT_TRUE(a.seeds.empty());
  EXPECT_EQ(a.unresolved, (std::vector<std::string>{"SRC::ORDERS::LINETOTAL", "nope"}));
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "unknown_symbol");
  EXPECT_EQ(a.absence->query, "SRC::ORDERS::LINETOTAL");
  EXPECT_EQ(a.absence->suggestions, std::vector<std::string>{"src::orders::lineTotal"});

  // Resolved names answer; the unresolved ones still come back.
  const TestsFor b = ask(g, {"lineTotal", "nope"});
  EXPECT_EQ(b.unresolved, std::vector<std::string>{"nope"});
  EXPECT_FALSE(b.tests.empty());
}

TEST(TestsForEntries, DiffQueries) {
  const MergedGraph g = orders_graph();
  // The query is built from the new side's paths. A deleted file has none, so that diff is
  // described like an empty one. The tab and what follows it, the b/ prefix and a carriage return
  // are dropped, and a path that occurs twice is kept twice.
  const struct {
    std::string diff;
    std::string query;
  } cases[] = {
      {"", "diff"},
      {"--- a/src/gone.py\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", "diff"},
      {"--- a/src/x.py\t2024-01-01\n+++ b/src/x.py\t2024-01-01\n@@ -1 +1 @@\n-a\n+b\n", "diff: src/x.py"},
      {"+++ b/a.py\r\n+++ b/a.py\n", "diff: a.py, a.py"},
  };
  for (const auto& c : cases) {
    const auto a = tests_for_diff(g, c.diff, {});
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->absence);
    EXPECT_EQ(a->absence->reason, "no_signal_match");
    EXPECT_EQ(a->absence->query, c.query);
    EXPECT_TRUE(a->unresolved.empty());
  }
  // An added line inside lineTotal (0-based lines 1..3 are the file's lines 2..4).
  const auto hit = tests_for_diff(g, "+++ b/src/orders.ts\n@@ -1,1 +3,1 @@\n+  return 1;\n", {});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->seeds, std::vector<std::string>{"src::orders::lineTotal"});
}

// ---- signals ---------------------------------------------------------------

TEST(TestsForSignals, FailuresFillRunsAndTheLatestRun) {
  Repo r;
  // The last two numbers are the failed runs and the window, as the expected pairs show. With 7
  // against 5 in the first two, t1 did not fail in the latest run; equal numbers, as in t3, or -1,
  // as in t2, do count as latest.
  r.fn(1, "t1", nk::FUNCTION, {fail_cell(fail_entry(7, 5, 2, 10))});
  r.fn(2, "t2", nk::FUNCTION, {fail_cell(fail_entry(-1, 5, 1, 1))});
  // Two records on one node: the one with more failures wins, 4 of 5 over 3 of 12. Where the
  // failures tie, as in t5, the longer window wins.
  r.fn(3, "t3", nk::FUNCTION, {fail_cell(fail_entry(4, 4, 4, 5) + "," + fail_entry(9, 1, 3, 12))});
  // The unreadable first cell leaves t4 without runs and without a latest failure, though the cell
  // after it is well formed.
  r.fn(4, "t4", nk::FUNCTION, {json_cell(ct::FAIL, "[{] "), fail_cell(fail_entry(1, 1, 1, 1))});
  r.fn(5, "t5", nk::FUNCTION, {fail_cell(fail_entry(1, 1, 3, 10) + "," + fail_entry(1, 1, 3, 12))});
  // An implicated function is on a failing trace but is no failing test, so it gets no runs.
  r.fn(6, "f", nk::FUNCTION, {fail_cell(fail_entry(1, 1, 1, 1, "implicated"))});
  r.fn(7, "mod", nk::MODULE);
  // A record without run numbers counts as one failure in a window of one, in the latest run.
  r.fn(8, "mod::t8", nk::FUNCTION, {fail_cell(R"({"id":"t","role":"test","test":"t","source":"s","status":"f"})")});
  parent(r, 8, 7);
  const MergedGraph g = merged({std::move(r)});
  const TestIndex x = TestIndex::build(g);
  const Signals s = Signals::build(g, x);
  EXPECT_EQ(s.failed_last, (std::unordered_set<NodeId>{NodeId{2}, NodeId{3}, NodeId{5}, NodeId{8}}));
  using Runs = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(s.fail_runs.at(NodeId{1}), (Runs{2, 10}));
  EXPECT_EQ(s.fail_runs.at(NodeId{3}), (Runs{4, 5}));
  EXPECT_EQ(s.fail_runs.at(NodeId{5}), (Runs{3, 12}));
  EXPECT_EQ(s.fail_runs.at(NodeId{8}), (Runs{1, 1}));
  EXPECT_FALSE(s.fail_runs.contains(NodeId{4}));
  EXPECT_FALSE(s.fail_runs.contains(NodeId{6}));
  EXPECT_EQ(s.on_failing_trace, (std::unordered_set<NodeId>{NodeId{6}}));
  EXPECT_EQ(s.failing_modules, (std::unordered_set<NodeId>{NodeId{7}}));
  EXPECT_EQ(s.of_row(x, NodeId{1}, {}).names, std::vector<std::string>{});
  // The first signal comes from the failing test inside mod, the second from seed 6, which lies on
  // the failing trace.
  EXPECT_EQ(s.of_row(x, NodeId{7}, {6}).names, (std::vector<std::string>{"failed_last_run", "seed_on_failing_trace"}));
}

// A seed module M (commits n) co-changing c times with a test module.
MergedGraph cochange_graph(std::uint32_t c, std::uint32_t n) {
  Repo r;
  r.fn(1, "m", nk::MODULE, {module_attn(n)});
  r.fn(2, "m::f", nk::FUNCTION, {position("m.py", 0, 1)});
  r.fn(3, "m_spec", nk::MODULE, {test_origin(), position("m_spec.py", 0, 1)});
  parent(r, 2, 1);
  // The edge is added from the test to the module; there is no call or TESTS edge, so co-change is
  // the only thing that can give a row.
  r.g.edges.push_back(change_fixture::cochange(3, 1, c));
  return merged({std::move(r)});
}

TEST(TestsForSignals, CochangeSharesAndRows) {
  // The share is c * 1000 / n, rounded down and held at 1000: 1 of 3 gives 333, and 5 of 4 would
  // give 1250. With no commits there is nothing to divide by, so the share stays unset while the
  // row remains.
  const struct {
    std::uint32_t c, n;
    std::optional<std::uint32_t> share;
  } cases[] = {{3, 4, 750}, {1, 3, 333}, {5, 4, 1000}, {2, 0, std::nullopt}};
  for (const auto& k : cases) {
    const MergedGraph g = cochange_graph(k.c, k.n);
    const TestsFor a = ask(g, {"m::f"});
    ASSERT_EQ(a.tests.size(), 1u);
    const TestHit& h = a.tests[0];
    EXPECT_EQ(h.qname, "m_spec");
    EXPECT_EQ(std::tie(h.reason, h.tier, h.depth), std::make_tuple("cochange", "heuristic", 2u));
    EXPECT_EQ(h.path, (Path{{"m", "CO_CHANGES"}, {"m::f", "DEFINES"}}));
    EXPECT_EQ(h.signals, std::vector<std::string>{"cochange"});
    EXPECT_EQ(h.cochange_permille, k.share) << k.c << "/" << k.n;
    EXPECT_TRUE(a.untested.empty());  // the co-changing test module's row covers it
  }
  // The larger share of two seeds wins.
  Repo r;
  r.fn(1, "a", nk::MODULE, {module_attn(10)}).fn(2, "b", nk::MODULE, {module_attn(20)});
  r.fn(3, "t", nk::MODULE, {test_origin()});
  // One edge runs to the test and the other from it, and both count. The shares are 2 of 10, 200,
  // and 13 of 20, 650.
  r.g.edges.push_back(change_fixture::cochange(1, 3, 2));
  r.g.edges.push_back(change_fixture::cochange(3, 2, 13));
  const MergedGraph g = merged({std::move(r)});
  const TestIndex x = TestIndex::build(g);
  EXPECT_EQ(Signals::build(g, x).of_row(x, NodeId{3}, {1, 2}).cochange_permille, 650u);
}

TEST(TestsForSignals, SignalsOffLeavesRowsBare) {
  const MergedGraph g = cochange_graph(3, 4);
  TestsForArgs args;
  // Turning signals off also removes rows that rest on co-change alone and the signals log line;
  // the summary line is still written.
  args.signals = false;
  testing::internal::CaptureStderr();
  const TestsFor a = ask(g, {"m::f"}, args);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.tests.empty());  // no co-change rows either
  EXPECT_EQ(err.find("[tests-for] signals"), std::string::npos);
  EXPECT_NE(err.find("[tests-for] seeds=1 tests=0"), std::string::npos);

  const MergedGraph h = orders_graph();
  const TestsFor b = ask(h, {"orderTotal"}, args);
  ASSERT_FALSE(b.tests.empty());
  for (const TestHit& t : b.tests) {
    EXPECT_TRUE(t.signals.empty());
    EXPECT_FALSE(t.cochange_permille || t.fails || t.window);
  }
}

TEST(TestsForSignals, RankingPutsFailuresFirst) {
  // Not const, since the failure is put in after the merge. Index 6 is test_line, the seventh node
  // orders_graph adds.
  MergedGraph g = orders_graph();
  // test_line (a derived hit) failed in the latest run; test_total did not.
  g.repos[0].nodes[6].cells.push_back(fail_cell(fail_entry(3, 3, 1, 4)));
  const TestsFor a = ask(g, {"lineTotal", "orderTotal"});
  ASSERT_GE(a.tests.size(), 2u);
  // Without the failure test_total would lead with its fact tier.
  EXPECT_EQ(a.tests[0].qname, "src::orders_test::test_line");
  EXPECT_EQ(a.tests[0].signals, std::vector<std::string>{"failed_last_run"});
  EXPECT_EQ(a.tests[0].fails, 1u);
  EXPECT_EQ(a.tests[0].window, 4u);
  // The paired module holds it, so it failed in the last run too, without counts.
  const TestHit* module = row(a, "src::orders_test");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->signals, std::vector<std::string>{"failed_last_run"});
  EXPECT_FALSE(module->fails);
}

TEST(TestsForAnswer, JsonKeysInOrder) {
  const MergedGraph g = orders_graph();
  const std::string json = ask(g, {"orderTotal"}).to_json();
  std::size_t at = 0;
  // Each search starts at the previous match, so a key found out of turn fails. The signal keys
  // are expected although this graph has no failures or co-changes: unset values are still
  // written.
  for (std::string_view key : {"\"seeds\"", "\"tests\"", "\"qname\"", "\"name\"", "\"kind\"", "\"file\"", "\"line\"",
                               "\"tier\"", "\"reason\"", "\"depth\"", "\"covers\"", "\"path\"", "\"signals\"",
                               "\"cochange_permille\"", "\"fails\"", "\"window\"", "\"omitted\"", "\"test_files\"",
                               "\"untested\"", "\"unresolved\"", "\"absence\":null"}) {
    const std::size_t next = json.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << json;
    at = next;
  }
}

}  // namespace
}  // namespace vesk_engine::tests_for
