/*
 * Exercises the pass that adds TESTS edges from a test to what it tests: between modules by name,
 * and between functions by following calls from a test module into the module it was paired with.
 * Each case builds small repositories with PassRepo and hands them to tests_run, which merges them
 * and runs the pass. The case then compares the resulting cross edges and often the summary that
 * the pass writes to stderr. Edges and log are compared as exact text in many places, so a change
 * in the wording or key order of either one fails here.
 */
#include "passes/test_edges.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "pass_graph.h"

namespace test_edges_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ev = vesk_code_domain::evidence;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_test::PassNodeSpec;
using vesk_test::PassRepo;

// Keeps the merged graph whole beside the captured log, so a test can compare readable tuples
// through edges() or look at the raw cross edges, as the check on spare room does.
struct TestsRun {
  vesk_graph::types::MergedGraph graph;
  std::string err;
  // The TESTS cross edges as (from qname, to qname, confidence, evidence).
  std::vector<std::tuple<std::string, std::string, Confidence, std::string>> edges() const {
    // Names carry their repository as a suffix, so money::money@1 and money::money@2 stay
    // distinct. If two repositories share an id, emplace keeps the name met first.
    std::map<NodeId, std::string> names;
    for (const auto& g : graph.repos)
      for (const auto& [id, q] : g.nav.qnames) names.emplace(id, q + "@" + std::to_string(g.repo.value));
    std::vector<std::tuple<std::string, std::string, Confidence, std::string>> out;
    // The filter matters because cross edges handed in by a test, such as a CALLS edge, are in the
    // same list. An end without a name comes out as an empty string and so shows up in the
    // comparison. The order of the graph's list is kept, and tests that do not depend on it sort
    // the result.
    for (const auto& e : graph.cross_edges)
      if (e.category == ec::TESTS) out.emplace_back(names[e.from], names[e.to], e.confidence, vesk_test::evidence_json(e));
    return out;
  }
};

TestsRun tests_run(std::vector<PassRepo> repos, std::vector<vesk_core::Edge> cross = {}) {
  auto g = vesk_test::pass_merged(std::move(repos), std::move(cross));
  // Capture starts after the merge, so that err holds what the pass writes and nothing from
  // building the graph. GoogleTest allows one stderr capture at a time, so it must be ended by the
  // matching get before another run starts.
  testing::internal::CaptureStderr();
  vesk_engine::passes::emit_tests_edges(g);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

// The full evidence text of a module edge. A name match has no call site, hence no file or line
// and the basis "none".
constexpr const char* NAME_MATCH = R"({"emitter":"pass:tests","rule":"name_match","basis":"none"})";

TEST(TestEdges, StripAffixes) {
  // Near misses come back unchanged: "orderTest" starts in lower case, "Testing" goes on in lower
  // case after the affix, and "Test" has nothing else. "test_" does become empty. The accented
  // cases split their literals because a following "c" would otherwise be read as another digit of
  // the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"OrderServiceTest", "OrderService"}, {"TestOrders", "Orders"}, {"orderTest", "orderTest"},
      {"Testing", "Testing"},               {"Test", "Test"},         {"test_", ""},
      {"FooTestCase", "Foo"},               {"FooTests", "Foo"},      {"FooSpecs", "Foo"},
      {"Orders_TEST", "Orders"},            {"cart.spec", "cart"},    {"\xC3\x89" "coleTest", "\xC3\x89" "cole"},
      {"Test\xC3\x89" "cole", "\xC3\x89" "cole"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vesk_engine::passes::strip_test_affixes(in), want) << in;
  // The snake form must leave a camel-case name alone, since the pass counts the two kinds of
  // match separately.
  EXPECT_EQ(vesk_engine::passes::strip_snake_test_affixes("OrdersTest"), "OrdersTest");
}

TEST(TestEdges, ModuleTierPairsByName) {
  {
    PassRepo r(1);
    r.add({nk::MODULE, "web::orders_test"});
    r.add({nk::MODULE, "web::orders"});
    // Its stem is empty once the prefix is gone. It must add no edge, so the counts below stay at
    // one.
    r.add({nk::MODULE, "test_"});
    auto run = tests_run({std::move(r)});
    using T = std::tuple<std::string, std::string, Confidence, std::string>;
    EXPECT_EQ(run.edges(), (std::vector<T>{{"web::orders_test@1", "web::orders@1", Confidence::Strong, NAME_MATCH}}));
    EXPECT_EQ(run.err, "[tests] module TESTS edges: 1 (snake=1 camel=0)\n");
  }
  {
    PassRepo r(1);
    r.add({nk::MODULE, "app::OrdersTest"});
    r.add({nk::MODULE, "app::Orders"});
    auto run = tests_run({std::move(r)});
    EXPECT_EQ(run.edges().size(), 1u);
    // The edge looks the same as for a snake name, and the log is what shows that the camel rule
    // made it.
    EXPECT_EQ(run.err, "[tests] module TESTS edges: 1 (snake=0 camel=1)\n");
  }
}

// A test pairs with the modules whose leaf is its stem, the leaf of a module
// with a bare name being its short name: bare and plain names, with and
// without a leading path, beside names that only look alike (an extension
// with a dot, a short name that is not the file's stem).
TEST(TestEdges, StemsMeetBareAndPlainLeaves) {
  struct Case {
    PassNodeSpec test, target;
    std::size_t want;
  };
  // The fields of a node are kind, qname, short name and file. In the last case the stem of the
  // test is "orders", which must not match the shorter leaf "order", so no edge is wanted.
  const Case cases[] = {
      {{nk::MODULE, "web::orders_test.go", "orders_test", "web/orders_test.go"},
       {nk::MODULE, "web::orders.go", "orders", "web/orders.go"}, 1},
      {{nk::MODULE, "orders_test.py", "orders_test", "orders_test.py"},
       {nk::MODULE, "orders.py", "orders", "orders.py"}, 1},
      {{nk::MODULE, "web::orders_test"}, {nk::MODULE, "web::orders.go", "orders", "web/orders.go"}, 1},
      {{nk::MODULE, "web::orders_test"}, {nk::MODULE, "web::orders.min.js", "orders", "web/orders.min.js"}, 0},
      {{nk::MODULE, "web::orders_test"}, {nk::MODULE, "web::orders.go", "other", "web/orders.go"}, 0},
      {{nk::MODULE, "web::OrdersTest"}, {nk::MODULE, "lib::Orders"}, 1},
      {{nk::MODULE, "web::OrdersTest"}, {nk::MODULE, "lib::Orders.rb", "Orders", "lib/Orders.rb"}, 1},
      {{nk::MODULE, "web::orders_test.go", "orders_test", "web/orders_test.go"}, {nk::MODULE, "web::order"}, 0},
  };
  for (const Case& c : cases) {
    // A fresh repository for each case keeps the modules of one case from becoming targets in
    // another.
    PassRepo r(1);
    r.add(c.test);
    r.add(c.target);
    const auto run = tests_run({std::move(r)});
    EXPECT_EQ(run.edges().size(), c.want) << c.test.qname << " -> " << c.target.qname;
    // The pass is expected to stay silent when it makes no edge, rather than log a count of zero.
    EXPECT_EQ(run.err.empty(), c.want == 0) << c.test.qname << " -> " << c.target.qname;
  }
}

TEST(TestEdges, TargetsAreCappedAndScoredByParentPath) {
  // Five same-named modules under the test's parent path: the first three only.
  PassRepo r(1);
  r.add({nk::MODULE, "app::widget_test"});
  for (const char* ext : {"ts", "tsx", "js", "jsx", "vue"})
    r.add({nk::MODULE, std::string("app::widget.") + ext, "widget", std::string("app/widget.") + ext});
  // A deeper match elsewhere scores lower and is dropped.
  r.add({nk::MODULE, "other::widget"});
  auto run = tests_run({std::move(r)});
  const auto edges = run.edges();
  // An assertion that stops the test, because the next lines index up to edges[2]. The three kept
  // targets are expected in the order in which they were added: ts, tsx, js.
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(std::get<1>(edges[0]), "app::widget.ts@1");
  EXPECT_EQ(std::get<1>(edges[1]), "app::widget.tsx@1");
  EXPECT_EQ(std::get<1>(edges[2]), "app::widget.js@1");
}

TEST(TestEdges, TestsJoinOnlyTheirOwnRepository) {
  // Two services that each carry money/money.go and its test, built together.
  std::vector<PassRepo> repos;
  std::vector<NodeId> tests, money, format, test_fns;
  // The loop counts repositories from 1 while the vectors count from 0, so test_fns[0] and
  // format[0] belong to repository 1 and format[1] to repository 2.
  for (std::uint64_t i = 1; i <= 2; ++i) {
    PassRepo r(i);
    tests.push_back(r.add({nk::MODULE, "money::money_test", "", "money/money_test.go"}));
    money.push_back(r.add({nk::MODULE, "money::money", "", "money/money.go"}));
    test_fns.push_back(r.add({nk::FUNCTION, "money::TestFormat"}));
    // The qname money::TestFormat does not contain money::money_test, so the parent link is what
    // ties the function to its test module.
    r.graph.nav.parents[test_fns.back()] = tests.back();
    format.push_back(r.add({nk::FUNCTION, "money::Format"}));
    r.graph.nav.parents[format.back()] = money.back();
    repos.push_back(std::move(r));
  }
  // A call the joint build bound across the two: no test edge follows it.
  std::vector<vesk_core::Edge> cross = {vesk_test::edge(test_fns[0], format[1], ec::CALLS)};
  // Repository 1 alone gets a call inside itself, so one function edge is expected and repository
  // 2 contributes just its module pair. This has to be set before the repositories are moved into
  // the run.
  repos[0].graph.edges = {vesk_test::edge(test_fns[0], format[0], ec::CALLS)};
  auto run = tests_run(std::move(repos), std::move(cross));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : run.edges()) got.emplace_back(std::get<0>(e), std::get<1>(e));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"money::money_test@1", "money::money@1"},
                     {"money::money_test@2", "money::money@2"},
                     {"money::TestFormat@1", "money::Format@1"},
                 }));
}

TEST(TestEdges, BareModulesPreferTheTestsLanguage) {
  struct Case {
    const char* test_qname;
    const char* test_name;
    const char* test_file;
    // Listed in sorted order, because the names found are sorted before the comparison.
    std::vector<std::string> want;
  };
  // A test ending in mjs or cjs settles on the js module, as a js test does. The Python test
  // shares a language with neither candidate, so both remain.
  const Case cases[] = {
      {"web::cart.test.ts", "cart.test", "web/cart.test.ts", {"web::cart.ts@1"}},
      {"web::cart.test.js", "cart.test", "web/cart.test.js", {"web::cart.js@1"}},
      {"web::cart.test.mjs", "cart.test", "web/cart.test.mjs", {"web::cart.js@1"}},
      {"web::cart.test.cjs", "cart.test", "web/cart.test.cjs", {"web::cart.js@1"}},
      {"web::cart_test", "cart_test", "web/cart_test.py", {"web::cart.js@1", "web::cart.ts@1"}},
  };
  for (const auto& c : cases) {
    // Both insertion orders are run, so a choice that merely took the first candidate would fail
    // in one of them.
    for (bool js_first : {false, true}) {
      PassRepo r(1);
      r.add({nk::MODULE, c.test_qname, c.test_name, c.test_file});
      if (js_first) r.add({nk::MODULE, "web::cart.js", "cart", "web/cart.js"});
      r.add({nk::MODULE, "web::cart.ts", "cart", "web/cart.ts"});
      if (!js_first) r.add({nk::MODULE, "web::cart.js", "cart", "web/cart.js"});
      auto run = tests_run({std::move(r)});
      std::vector<std::string> got;
      for (const auto& e : run.edges()) got.push_back(std::get<1>(e));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.want) << c.test_qname << " js_first=" << js_first;
    }
  }
  // A module of another repository is never a target, bare or plain.
  PassRepo a(1), b(2);
  a.add({nk::MODULE, "web::cart.test.ts", "cart.test", "web/cart.test.ts"});
  b.add({nk::MODULE, "web::cart.ts", "cart", "web/cart.ts"});
  b.add({nk::MODULE, "web::cart"});
  auto run = tests_run({std::move(a), std::move(b)});
  EXPECT_TRUE(run.edges().empty());
}

TEST(TestEdges, FunctionTierFollowsCallsIntoTheTestedModule) {
  PassRepo r(1);
  const auto test_mod = r.add({nk::MODULE, "web::orders_test", "", "web/orders_test.py"});
  const auto mod = r.add({nk::MODULE, "web::orders", "", "web/orders.py"});
  // Owners found three ways: parent chain, home module, POSITION file.
  const auto t1 = r.add({nk::FUNCTION, "web::orders_test::test_create"});
  r.graph.nav.parents[t1] = test_mod;
  const auto helper = r.add({nk::FUNCTION, "web::orders_test::make_order"});
  r.graph.symbols.home_modules[helper] = test_mod;
  // Has neither a parent nor a home module. Its file, web/orders.py, is the same as that of the
  // tested module, and this is how its owner is found.
  const auto create = r.add({nk::FUNCTION, "web::orders::create", "", "web/orders.py"});
  const auto cancel = r.add({nk::FUNCTION, "web::orders::cancel"});
  r.graph.nav.parents[cancel] = mod;
  const auto at = [](std::uint32_t line) { return ev::Evidence::make("graph:calls").at("web/orders_test.py", line); };
  r.graph.edges = {
      vesk_test::edge(t1, create, ec::CALLS, at(40)),
      vesk_test::edge(t1, create, ec::CALLS, at(12)),
      vesk_test::edge(t1, helper, ec::CALLS, at(5)),
      vesk_test::edge(helper, cancel, ec::CALLS, at(7)),
      vesk_test::edge(t1, cancel, ec::CALLS, at(9)),
      vesk_test::edge(t1, cancel, ec::TESTS),  // already joined
  };
  auto run = tests_run({std::move(r)});
  using T = std::tuple<std::string, std::string, Confidence, std::string>;
  // The TESTS edge that was there beforehand lies in the repository's own list, which edges() does
  // not read, so it is absent here and shows up as "already joined=1" in the log.
  EXPECT_EQ(run.edges(),
            (std::vector<T>{
                {"web::orders_test@1", "web::orders@1", Confidence::Strong, NAME_MATCH},
                {"web::orders_test::test_create@1", "web::orders::create@1", Confidence::Medium,
                 R"({"emitter":"pass:tests","rule":"calls_into_tested_module","file":"web/orders_test.py","line":12,"basis":"site"})"},
            }));
  EXPECT_EQ(run.err,
            "[tests] module TESTS edges: 1 (snake=1 camel=0)\n"
            "[tests] fn TESTS edges: 1 (test fns=1, helpers skipped=1, module pairs=1, already joined=1)\n");
}

// Each pair keeps the least site of its calls (an absent file first, then
// the file, then the line) whatever order the calls come in; a record the
// compact reader does not take is read whole, and its file is kept as its
// own, not as the next such record's.
TEST(TestEdges, FunctionTierKeepsEachPairsLeastSite) {
  PassRepo r(1);
  const auto test_mod = r.add({nk::MODULE, "web::orders_test", "", "web/orders_test.py"});
  const auto mod = r.add({nk::MODULE, "web::orders", "", "web/orders.py"});
  const auto t1 = r.add({nk::FUNCTION, "web::orders_test::test_a"});
  const auto t2 = r.add({nk::FUNCTION, "web::orders_test::test_b"});
  const auto create = r.add({nk::FUNCTION, "web::orders::create"});
  const auto cancel = r.add({nk::FUNCTION, "web::orders::cancel"});
  for (const auto t : {t1, t2}) r.graph.nav.parents[t] = test_mod;
  for (const auto f : {create, cancel}) r.graph.nav.parents[f] = mod;
  // A record with spaces: not the compact shape.
  const auto loose = [](NodeId from, NodeId to, std::string_view file, int line) {
    // Built by hand because the evidence text itself must have spaces after its colons and commas.
    // The doubled braces in the format string come out as single ones.
    vesk_core::Edge e{from, to, ec::CALLS, Confidence::Strong, {}};
    e.cells.push_back({vesk_core::cell_type::EVIDENCE,
                       vesk_core::CellPayload::json(fmt::format(
                           R"({{"emitter": "graph:calls", "file": "{}", "line": {}, "basis": "site"}})", file, line))});
    return e;
  };
  auto no_file = ev::Evidence::make("graph:calls");
  // Line and basis are set directly, as at() would also set a file and this record must have none.
  no_file.line = 9;
  no_file.basis = ev::Basis::Site;
  r.graph.edges = {
      loose(t1, create, "a_test.py", 7),
      loose(t2, create, "b_test.py", 4),
      vesk_test::edge(t1, cancel, ec::CALLS, ev::Evidence::make("graph:calls")),
      vesk_test::edge(t1, cancel, ec::CALLS, ev::Evidence::make("graph:calls").at("z.py", 3)),
      vesk_test::edge(t1, cancel, ec::CALLS, no_file),
      vesk_test::edge(t1, cancel, ec::CALLS, ev::Evidence::make("graph:calls").at("a.py", 1)),
  };
  auto run = tests_run({std::move(r)});
  using T = std::tuple<std::string, std::string, Confidence, std::string>;
  auto edges = run.edges();
  // Sorting makes the check independent of the order in which edges are emitted. The module edge
  // ends up last because ":" sorts before "@", which puts web::orders_test::test_a@1 ahead of
  // web::orders_test@1.
  std::sort(edges.begin(), edges.end());
  const auto fn = [](std::string_view site) {
    return fmt::format(R"({{"emitter":"pass:tests","rule":"calls_into_tested_module",{},"basis":"site"}})", site);
  };
  EXPECT_EQ(edges, (std::vector<T>{
                       {"web::orders_test::test_a@1", "web::orders::cancel@1", Confidence::Medium, fn(R"("line":9)")},
                       {"web::orders_test::test_a@1", "web::orders::create@1", Confidence::Medium,
                        fn(R"("file":"a_test.py","line":7)")},
                       {"web::orders_test::test_b@1", "web::orders::create@1", Confidence::Medium,
                        fn(R"("file":"b_test.py","line":4)")},
                       {"web::orders_test@1", "web::orders@1", Confidence::Strong, NAME_MATCH},
                   }));
  EXPECT_EQ(run.err,
            "[tests] module TESTS edges: 1 (snake=1 camel=0)\n"
            "[tests] fn TESTS edges: 3 (test fns=2, helpers skipped=0, module pairs=1, already joined=0)\n");
}

// A test module and its tested module, a test function of the one calling a
// function of the other through a CALLS edge recorded as `call`.
PassRepo orders_test_calling(const ev::Evidence& call) {
  PassRepo r(1);
  const auto test_mod = r.add({nk::MODULE, "OrdersTest"});
  const auto mod = r.add({nk::MODULE, "Orders"});
  // Both functions are METHOD nodes, so the cases built on this also show that methods take part
  // in the function tier.
  const auto t = r.add({nk::METHOD, "OrdersTest::testCreate"});
  r.graph.nav.parents[t] = test_mod;
  const auto f = r.add({nk::METHOD, "Orders::create"});
  r.graph.nav.parents[f] = mod;
  r.graph.edges = {vesk_test::edge(t, f, ec::CALLS, call)};
  return r;
}

TEST(TestEdges, CallWithoutEvidenceLineGivesNoLocation) {
  auto run = tests_run({orders_test_calling(ev::Evidence::make("graph:calls"))});
  // The module edge comes first and the function edge second, and the next line relies on that
  // order.
  ASSERT_EQ(run.edges().size(), 2u);
  EXPECT_EQ(std::get<3>(run.edges()[1]),
            R"({"emitter":"pass:tests","rule":"calls_into_tested_module","basis":"none"})");
}

// The records of both tiers name no file here: each is made with the room to
// be completed where it is (the evidence pass then writes no second text).
TEST(TestEdges, RecordsWithoutAFileKeepRoomToBeCompleted) {
  // With a line but no file, the function edge gets a record that still lacks its file, like that
  // of the module edge.
  auto lined = ev::Evidence::make("graph:calls");
  lined.line = 4;
  lined.basis = ev::Basis::Site;
  auto run = tests_run({orders_test_calling(lined)});
  ASSERT_EQ(run.graph.cross_edges.size(), 2u);
  for (const auto& e : run.graph.cross_edges) {
    ASSERT_EQ(e.cells.size(), 1u);
    // Must stay a reference to the stored string, because a copy need not keep the spare capacity
    // that is measured below.
    const std::string& text = e.cells[0].payload.data;
    EXPECT_EQ(text.find("\"file\""), std::string::npos) << text;
    EXPECT_GE(text.capacity(), text.size() + ev::COMPLETION_ROOM) << text;
  }
}

}  // namespace test_edges_test
