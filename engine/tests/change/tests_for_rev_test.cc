// Tests for a revision delta: seeds from hand-made deltas between two small
// graphs, and the whole call on TypeScript repositories made in the test.
#include <gtest/gtest.h>

#include <functional>

#include "change/fixture.h"
#include "history/git_fixture.h"
#include "vesk/engine/change/tests_for.h"
#include "vesk/engine/history/delta.h"

namespace vesk_engine::tests_for::rev_tests {
namespace {

using namespace change_fixture;
using vesk_activation::algo::delta::EdgeKey;
using vesk_activation::algo::delta::GraphDelta;
using Names = std::vector<std::string>;

constexpr std::string_view NO_CHANGE_NOTE =
    "the working tree's change against HEAD changes no node, and no edge the walk follows, in this graph";

Cell code(std::string text) { return Cell{ct::CODE, CellPayload::text(std::move(text))}; }

// Both sides share src::a (f, and the classes K and L with one method each)
// and the test module src::a.test with its test t, which calls f (and holds
// the derived pairing edge into it). The base also has src::a::g and the
// test gone calling it; the working tree moved g to src::b::g (id 4) and
// deleted gone. K's method body changed; L's own code changed.
MergedGraph side(bool work) {
  Repo r;
  r.fn(1, "src::a", nk::MODULE);
  r.fn(2, "src::a::f", nk::FUNCTION, {code("function f() {}")});
  r.fn(10, "src::a.test", nk::MODULE, {test_origin()});
  r.fn(11, "src::a.test::t", nk::FUNCTION, {test_origin()});
  r.fn(20, "src::a::K", nk::CLASS, {code(work ? "class K { m() { 2 } }" : "class K { m() { 1 } }")});
  r.fn(21, "src::a::K::m", nk::METHOD, {code(work ? "m() { 2 }" : "m() { 1 }")});
  r.fn(22, "src::a::L", nk::CLASS, {code(work ? "class L extends X { n() {} }" : "class L { n() {} }")});
  r.fn(23, "src::a::L::n", nk::METHOD, {code("n() {}")});
  parent(r, 21, 20);
  parent(r, 23, 22);
  r.edge(11, 2, ec::CALLS).edge(10, 1, ec::TESTS);
  r.g.edges.push_back(derived_tests(11, 2));
  if (work) {
    r.fn(4, "src::b::g", nk::FUNCTION, {code("function g() {}")});
    r.fn(5, "src::b", nk::MODULE);
  } else {
    r.fn(3, "src::a::g", nk::FUNCTION, {code("function g() {}")});
    r.fn(12, "src::a.test::gone", nk::FUNCTION, {test_origin()});
    r.edge(12, 3, ec::CALLS);
  }
  return merged({std::move(r)});
}

EdgeKey key(std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId category) {
  return EdgeKey{NodeId{from}, NodeId{to}, category};
}

delta::RevDelta rev_delta(GraphDelta d) {
  delta::RevDelta out;
  out.answer.base = "HEAD";
  out.base_build.graph = side(false);
  out.work_build.graph = side(true);
  out.work_build.parse_errors = {"x.ts: boom", "y.ts: bang"};
  out.delta = std::move(d);
  return out;
}

TestsFor answer(const delta::RevDelta& d, TestsForArgs args = {}) {
  auto a = tests_for_delta(d, args);
  EXPECT_TRUE(a.has_value()) << a.error();
  return a ? *a : TestsFor{};
}

TEST(TestsForDelta, SeedsOfHandMadeDeltas) {
  const std::pair<NodeId, NodeId> g_moved{NodeId{3}, NodeId{4}};
  const struct {
    const char* what;
    std::function<void(GraphDelta&)> fill;
    Names seeds;
  } cases[] = {
      {"gained import and co-change", [](GraphDelta& d) { d.edges_added = {key(2, 1, ec::IMPORTS), key(2, 5, ec::CO_CHANGES)}; }, {}},
      {"test module's TESTS edge", [](GraphDelta& d) { d.edges_added = {key(10, 1, ec::TESTS)}; }, {}},
      {"derived pairing gained", [](GraphDelta& d) { d.edges_added = {key(11, 2, ec::TESTS)}; }, {}},
      {"derived pairing lost", [](GraphDelta& d) { d.edges_removed = {key(11, 2, ec::TESTS)}; }, {}},
      // What a test gains or loses seeds nothing: its change breaks nothing it calls.
      {"a test function's own TESTS edge", [](GraphDelta& d) { d.edges_added = {key(11, 4, ec::TESTS)}; }, {}},
      {"a call a test lost", [](GraphDelta& d) { d.edges_removed = {key(11, 2, ec::CALLS)}; }, {}},
      // The callee's other tests do not run the call its caller gained.
      {"a call a non-test function gained", [](GraphDelta& d) { d.edges_added = {key(2, 4, ec::CALLS)}; },
       {"src::a::f"}},
      {"a call a non-test function lost", [](GraphDelta& d) { d.edges_removed = {key(2, 4, ec::CALLS)}; },
       {"src::a::f"}},
      {"removed call from a deleted test to a moved callee",
       [&](GraphDelta& d) {
         d.nodes_removed = {NodeId{12}};
         d.nodes_moved = {g_moved};
         d.edges_removed = {key(12, 3, ec::CALLS)};
       },
       {"src::b::g"}},
      {"added and moved nodes",
       [&](GraphDelta& d) {
         d.nodes_added = {NodeId{5}};
         d.nodes_moved = {g_moved};
       },
       {"src::b", "src::b::g"}},
      {"a method body inside its class", [](GraphDelta& d) { d.nodes_modified = {NodeId{20}, NodeId{21}}; },
       {"src::a::K::m"}},
      {"a class's own code", [](GraphDelta& d) { d.nodes_modified = {NodeId{22}}; }, {"src::a::L"}},
      {"a childless function", [](GraphDelta& d) { d.nodes_modified = {NodeId{2}, NodeId{2}}; }, {"src::a::f"}},
      {"a removed node alone", [](GraphDelta& d) { d.nodes_removed = {NodeId{12}}; }, {}},
  };
  for (const auto& c : cases) {
    GraphDelta d;
    c.fill(d);
    const TestsFor a = answer(rev_delta(std::move(d)));
    EXPECT_EQ(a.seeds, c.seeds) << c.what;
  }
}

TEST(TestsForDelta, AnswerOverTheWorkingTree) {
  GraphDelta d;
  d.nodes_modified = {NodeId{2}};
  const TestsFor a = answer(rev_delta(std::move(d)));
  ASSERT_EQ(a.tests.size(), 1u);
  EXPECT_EQ(std::tie(a.tests[0].qname, a.tests[0].reason), std::make_tuple("src::a.test::t", "reaches"));
  EXPECT_FALSE(a.absence);
}

TEST(TestsForDelta, NoChangeIsAnAbsenceCountingTheWorkingTreesParseErrors) {
  const TestsFor a = answer(rev_delta(GraphDelta{}));
  EXPECT_TRUE(a.seeds.empty());
  EXPECT_TRUE(a.tests.empty());
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_match");
  EXPECT_EQ(a.absence->query, "rev HEAD");
  EXPECT_EQ(a.absence->note, NO_CHANGE_NOTE);
  EXPECT_EQ(a.absence->unparsed_files, 2u);
}

TEST(TestsForDelta, ArgumentErrorsComeAfterTheSeeds) {
  TestsForArgs zero;
  zero.limit = 0;
  EXPECT_EQ(tests_for_delta(rev_delta(GraphDelta{}), zero).error(),
            "tests_for: a limit of 0 keeps no test; give 1 or more");
  // 257 added functions, each seeding itself.
  delta::RevDelta many = rev_delta(GraphDelta{});
  Repo extra;
  for (std::uint64_t i = 0; i < 257; ++i) {
    extra.fn(1000 + i, fmt::format("src::c::f{}", i), nk::FUNCTION);
    many.delta.nodes_added.push_back(NodeId{1000 + i});
  }
  many.work_build.graph = merged({std::move(extra)});
  // However many seeds the change makes, it is answered.
  EXPECT_EQ(answer(many).seeds.size(), 257u);
}

// --- The whole call on repositories made in the test.

namespace hf = history_fixture;

constexpr std::string_view SHAPES = R"(export class Shape {
  area(): number {
    return 1;
  }
}

export function scale(x: number): number { return x * 2; }
)";

constexpr std::string_view UTIL = "export function helper(x: number): number {\n  return x + 1;\n}\n";

constexpr std::string_view UTIL_TEST = R"(import { helper } from "./util";

test("adds one", () => {
  expect(helper(1)).toBe(2);
});
)";

struct RevRepo {
  hf::Repo repo;
  hf::OwnTmp tmp;  // made after the repository, so it holds only scratch trees
  RevRepo() {
    repo.write("package.json", R"({"name": "t"})");
    repo.write("src/shapes.ts", SHAPES);
    repo.write("src/util.ts", UTIL);
    repo.write("src/util.test.ts", UTIL_TEST);
    repo.commit("one");
  }
  TestsFor ask(std::string_view base = "HEAD") {
    auto a = tests_for_rev(repo.repo(), base, TestsForArgs{});
    EXPECT_TRUE(a.has_value()) << a.error();
    return a ? *a : TestsFor{};
  }
};

TEST(TestsForRev, CleanTreeSeedsNothing) {
  RevRepo r;
  const TestsFor a = r.ask();
  EXPECT_TRUE(a.seeds.empty());
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(std::tie(a.absence->reason, a.absence->query, a.absence->note),
            std::make_tuple("no_match", "rev HEAD", NO_CHANGE_NOTE));
  EXPECT_EQ(r.tmp.entries(), 0u);  // the scratch tree is gone
}

TEST(TestsForRev, EditsSeedWhatTheyChanged) {
  RevRepo r;
  std::string shapes(SHAPES);
  // A method body edited: the method, not its class (nor the module).
  shapes.replace(shapes.find("return 1;"), 9, "return 2;");
  // White space only in a childless function: still a seed.
  shapes.replace(shapes.find("{ return x * 2; }"), 17, "{  return x * 2;  }");
  r.repo.write("src/shapes.ts", shapes);
  EXPECT_EQ(r.ask().seeds, (Names{"src::shapes::Shape::area", "src::shapes::scale"}));
}

TEST(TestsForRev, DeletedTestSeedsNothing) {
  RevRepo r;
  r.repo.git({"rm", "-q", "src/util.test.ts"});
  const TestsFor a = r.ask();
  EXPECT_TRUE(a.seeds.empty());
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_match");
}

TEST(TestsForRev, MovedFunctionSeedsItsNewId) {
  RevRepo r;
  std::filesystem::create_directories(r.repo.dir / "src/lib");
  r.repo.git({"mv", "src/shapes.ts", "src/lib/shapes.ts"});
  const TestsFor a = r.ask();
  for (const char* moved : {"src::lib::shapes::scale", "src::lib::shapes::Shape::area"}) {
    EXPECT_NE(std::find(a.seeds.begin(), a.seeds.end(), moved), a.seeds.end()) << moved;
  }
  for (const std::string& s : a.seeds) EXPECT_FALSE(s.starts_with("src::shapes")) << s;
}

TEST(TestsForRev, BadRevisionsAreTheDeltasErrors) {
  RevRepo r;
  for (std::string_view base : {"no-such-rev", "--output=x"}) {
    auto a = tests_for_rev(r.repo.repo(), base, TestsForArgs{});
    ASSERT_FALSE(a.has_value()) << base;
    EXPECT_TRUE(a.error().starts_with(fmt::format("not a git work tree or unknown rev {}: ", base))) << a.error();
  }
  EXPECT_FALSE(std::filesystem::exists(r.repo.dir / "x"));
}

}  // namespace
}  // namespace vesk_engine::tests_for::rev_tests
