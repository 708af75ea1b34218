#include "passes/test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pass_graph.h"
#include "passes/qname_window.h"
#include "vesk/code_domain/test_paths.h"

namespace test_paths_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Confidence;
using vesk_engine::passes::TestPathRule;
using vesk_test::PassRepo;

TEST(TestPaths, PathRules) {
  struct Case {
    const char* path;
    std::optional<TestPathRule> rule;
  };
  const Case cases[] = {
      {"src/Foo_Test.GO", TestPathRule::FileName},
      {"Test_helpers.py", TestPathRule::PythonPrefix},
      {"test_helpers.pyc", std::nullopt},
      {"pkg/fixture/a.go", std::nullopt},
      {"pkg/Fixtures/a.go", TestPathRule::TestDirectory},
      {"tests", std::nullopt},
      {"tests/", TestPathRule::TestDirectory},
      {"a.cy.ts", TestPathRule::FileName},
      {"a.e2e-spec.js", TestPathRule::FileName},
      {"a.spec.cjs", TestPathRule::FileName},
      {"web\\__tests__\\cart.ts", TestPathRule::TestDirectory},
      {"e2e/deep/a/b/c.go", TestPathRule::TestDirectory},
      {"src/spec/mocks/a.ts", std::nullopt},
      {"src/testing/a.ts", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk_engine::passes::is_test_path(c.path), c.rule) << c.path;
    // The file name's rule alone: the same but where only a directory holds.
    EXPECT_EQ(vesk_code_domain::test_file_name_rule(c.path),
              c.rule == TestPathRule::TestDirectory ? std::nullopt : c.rule)
        << c.path;
  }
}

// Every directory name and file suffix in another case, each beside near
// misses of its own size (a different byte at either end) and of sizes no
// name has.
TEST(TestPaths, TestFileNamedAfterItsSource) {
  const struct {
    const char* test;
    const char* source;
    bool named;
  } cases[] = {
      {"tests/test_util.py", "src/util.py", true},     {"util_test.go", "pkg/util.go", true},
      {"src/util.test.ts", "src/util.ts", true},       {"src/util.spec.tsx", "lib/util.tsx", true},
      {"spec/util_spec.rb", "lib/util.rb", true},      {"src/test/UtilTest.java", "src/main/Util.java", true},
      {"UtilTests.cs", "Util.cs", true},               {"TestUtil.java", "Util.java", true},
      {"UtilSpec.scala", "Util.scala", true},          {"tests/test_aaa.py", "src/util.py", false},
      {"tests/test_utils.py", "src/util.py", false},   {"util.py", "util.py", false},
      {"tests/util_helpers_test.go", "util.go", false}, {"test_.py", ".py", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vesk_code_domain::test_file_named_after(c.test, c.source), c.named) << c.test << " " << c.source;
}

TEST(TestPaths, PathRuleWords) {
  struct Case {
    const char* path;
    std::optional<TestPathRule> rule;
  };
  const Case cases[] = {
      {"a/E2E/x.rb", TestPathRule::TestDirectory},          {"a/e2f/x.rb", std::nullopt},
      {"a/TEST/x.rb", TestPathRule::TestDirectory},         {"a/tesT/b/c/x.rb", TestPathRule::TestDirectory},
      {"a/Tests/x.rb", TestPathRule::TestDirectory},        {"a/uests/x.rb", std::nullopt},
      {"a/Cypress/x.ts", TestPathRule::TestDirectory},      {"a/cypresz/x.ts", std::nullopt},
      {"a/FIXTURES/x.go", TestPathRule::TestDirectory},     {"a/fixturez/x.go", std::nullopt},
      {"a/TestData/x.go", TestPathRule::TestDirectory},     {"a/testdatu/x.go", std::nullopt},
      {"a/__Mocks__/x.js", TestPathRule::TestDirectory},    {"a/__mocks_x/x.js", std::nullopt},
      {"a\\__TESTS__\\x.js", TestPathRule::TestDirectory}, {"a/x_tests__/x.js", std::nullopt},
      {"a/__Fixtures__/x.js", TestPathRule::TestDirectory}, {"a/__fixtures_/x.js", std::nullopt},
      {"a/Integration_Test/x.dart", TestPathRule::TestDirectory},
      {"a/integration_tesu/x.dart", std::nullopt},          {"a/integration_tests/x.dart", std::nullopt},
      {"a/testing/x.rb", std::nullopt},                     {"a/b/c/d/e/f/x.rb", std::nullopt},
      {"p/a_TEST.go", TestPathRule::FileName},              {"p/atest.go", std::nullopt},
      {"p/a_test.Dart", TestPathRule::FileName},            {"p/a_test.dars", std::nullopt},
      {"p/a_Test.py", TestPathRule::FileName},              {"p/a-test.py", std::nullopt},
      {"p/a_SPEC.rb", TestPathRule::FileName},              {"p/a_spec.rv", std::nullopt},
      {"p/a.Spec.ts", TestPathRule::FileName},              {"p/a_spec.ts", std::nullopt},
      {"p/a.TEST.ts", TestPathRule::FileName},              {"p/a.tests.ts", std::nullopt},
      {"p/a.spec.JS", TestPathRule::FileName},              {"p/a.test.JS", TestPathRule::FileName},
      {"p/a.spec.tsx", TestPathRule::FileName},             {"p/a.test.tsx", TestPathRule::FileName},
      {"p/a.spec.jsx", TestPathRule::FileName},             {"p/a.test.Jsx", TestPathRule::FileName},
      {"p/a.spec.mjs", TestPathRule::FileName},             {"p/a.test.mjs", TestPathRule::FileName},
      {"p/a.spec.CJS", TestPathRule::FileName},             {"p/a.test.cjs", TestPathRule::FileName},
      {"p/a.test.ccjs", std::nullopt},                      {"p/a_test.cjs", std::nullopt},
      {"p/a.test.njs", std::nullopt},                       {"p/a.CY.js", TestPathRule::FileName},
      {"p/a.cy.ts", TestPathRule::FileName},                {"p/acy.ts", std::nullopt},
      {"p/a.E2E-spec.ts", TestPathRule::FileName},          {"p/a.e2e-spec.js", TestPathRule::FileName},
      {"p/a_e2e-spec.js", std::nullopt},                    {"_test.go", TestPathRule::FileName},
      {"test.go", std::nullopt},                            {"p/TEST_x.PY", TestPathRule::PythonPrefix},
      // Names as long as the shortest suffix, or shorter.
      {"p/.cy.ts", TestPathRule::FileName},                 {".CY.JS", TestPathRule::FileName},
      {"p/cy.ts", std::nullopt},                            {"p/y.ts", std::nullopt},
      {"e2e/.ts", TestPathRule::TestDirectory},             {"_test.g", std::nullopt},
      {"p/test_x.pyi", std::nullopt},                       {"test/", TestPathRule::TestDirectory},
      // Paths longer than one sixteen-byte step: separators at a step's
      // first and last bytes, a piece across two steps, and in the tail.
      {"aaaaaaaaaaa/e2e/x.rb", TestPathRule::TestDirectory},
      {"aaaaaaaaaaaaaaaa/E2E/b.rb", TestPathRule::TestDirectory},
      {"aaaaaaaaaaaa/cypress/x.ts", TestPathRule::TestDirectory},
      {"aaaaaaaaaaaa/cypresz/x.ts", std::nullopt},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\__tests__\\bbbbbbbbbbbbbbbbbbbbbb\\x.js", TestPathRule::TestDirectory},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/c/d/e/tests/x.rb",
       TestPathRule::TestDirectory},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/c/d/e/testz/x.rb", std::nullopt},
      {"tests/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/x.rb", TestPathRule::TestDirectory},
      {"tests/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/x_test.go", TestPathRule::FileName},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/tests", std::nullopt},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/Test_x.py", TestPathRule::PythonPrefix},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk_engine::passes::is_test_path(c.path), c.rule) << c.path;
    // The file name's rule alone: the same but where only a directory holds.
    EXPECT_EQ(vesk_code_domain::test_file_name_rule(c.path),
              c.rule == TestPathRule::TestDirectory ? std::nullopt : c.rule)
        << c.path;
  }
}

TEST(TestPaths, QnameRules) {
  const std::pair<const char*, bool> cases[] = {
      {"App::Tests::run", true},   {"pkg::test", false},      {"pkg::test_x", true},  {"pkg::my.spec", true},
      {"spec::helpers", true},     {"pkg::contest::x", false}, {"a::b_SPEC", true},   {"_test", true},
      {"pkg::latest", false},      {"pkg::__TESTS__::x", true},
      // The needle in any case, at either end of the name.
      {"TeSt_x", true},            {"pkg::x_tESt", true},     {"SpEc::a", true},      {"pkg::x_tes", false},
      {"pkg::x_spe", false},       {"", false},
      // Long names, the needle at each place of a sixteen-byte block and in the tail.
      {"aaaaaaaaaaaa::tEsTs::x", true},                 {"pkg_name_fifteen::test_x", true},
      {"a::b::c::d::e::f::g::h::tests::x", true},       {"aaaaaaaaaaaaaaaa::x::my_SPEC", true},
      {"django::contrib::admin::filters::SimpleListFilter::lookups", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::tes", false},
      // The needle in the last bytes of a name longer than one step.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaa::x_TEST", true},    {"aaaaaaaaaaaaaaaaa::tests::x", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::test", false},  {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa::x.spec", true},
      // Each middle and head rule beside its near misses, in names with many
      // separators and more than one "test".
      {"testing::internal::Test::x", true},            {"testing::internal::TestInfo::x", false},
      {"a::__tests__::b", true},                       {"a::_tests__::b", false},
      {"a::__tests_::b", false},                       {"a:__tests__::b", false},
      {"a::tests:b::c", false},                        {"a::tests::", true},
      {"a:test::b", false},                            {"a::test:", false},
      {"Spec::x", true},                               {"specs::x", false},
      {"tests:x", false},                              {"a::spec:::b", true},
      {"x::attest::y::contest::spec", false},          {"testtest::x", false},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(vesk_engine::passes::is_test_qname(q), want) << q;
}

// The rules read plainly: a search for each one in the lower-cased name.
bool plain_test_qname(std::string_view qname) {
  std::string q(qname);
  for (char& c : q)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view mid : {"::tests::", "::test::", "::__tests__::", "::spec::"})
    if (q.find(mid) != std::string::npos) return true;
  for (std::string_view head : {"tests::", "test::", "spec::"})
    if (q.starts_with(head)) return true;
  const std::size_t cut = q.rfind("::");
  const std::string_view last = cut == std::string::npos ? std::string_view(q) : std::string_view(q).substr(cut + 2);
  return last.size() >= 5 && (last.starts_with("test_") || last.ends_with("_test") || last.ends_with("_spec") ||
                              last.ends_with(".test") || last.ends_with(".spec"));
}

TEST(TestPaths, QnameRulesAgreeWithTheirPlainReading) {
  // Names made of the rules' own bytes (and their upper-case forms), so that
  // separators, underscores and near misses meet in every arrangement.
  const std::string_view pieces[] = {"::", ":", "_", "__", "test", "Test", "tests", "spec", "SPEC", "s", "x", ".", "t"};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::size_t matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string q;
    const int parts = 1 + n % 7;
    for (int k = 0; k < parts; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      q += pieces[(state >> 33) % std::size(pieces)];
    }
    const bool want = plain_test_qname(q);
    matched += want;
    ASSERT_EQ(vesk_engine::passes::is_test_qname(q), want) << q;
  }
  EXPECT_GT(matched, 1000u);
}

TEST(TestPaths, QnameWordsAreFoundAtEveryPlace) {
  // Each rule's word at every place of names of every length up to 80 bytes
  // (the scan reads sixteen places a step, and a last step over the bytes
  // that end the name): the answer is the plain reading's.
  std::size_t matched = 0;
  for (const std::string_view word : {"::test::", "::spec::", "::a_test", "::test_b", "::tesT::", "::tesx::"})
    for (std::size_t before = 0; before <= 40; ++before)
      for (std::size_t after = 0; after <= 40; ++after) {
        const std::string q = std::string(before, 'x') + std::string(word) + std::string(after, 'y');
        const bool want = plain_test_qname(q);
        matched += want;
        ASSERT_EQ(vesk_engine::passes::is_test_qname(q), want) << q;
      }
  EXPECT_GT(matched, 4000u);
}

TEST(TestPaths, DowngradeBySegment) {
  PassRepo r(1);
  const auto demo = r.add({nk::FUNCTION, "app::examples::demo"});
  const auto testing = r.add({nk::FUNCTION, "app::testing::x"});
  const auto route = r.add({nk::ROUTE, "route:GET /tests/x::tests::y"});
  const auto mocks = r.add({nk::CLASS, "app::__MOCKS__::Api"});
  const auto empty_seg = r.add({nk::FUNCTION, "app::::e2e"});
  const auto fixture = r.add({nk::FUNCTION, "app::FIXTURE::x"});
  const auto near = r.add({nk::FUNCTION, "app::tested::x"});
  auto m = vesk_test::pass_merged({std::move(r)});
  vesk_engine::passes::downgrade_test_paths(m);
  auto conf = [&](vesk_core::NodeId id) {
    for (const auto& n : m.repos[0].nodes)
      if (n.id == id) return n.confidence;
    return Confidence::Strong;
  };
  EXPECT_EQ(conf(demo), Confidence::Weak);
  EXPECT_EQ(conf(testing), Confidence::Strong);
  EXPECT_EQ(conf(route), Confidence::Strong);
  EXPECT_EQ(conf(mocks), Confidence::Weak);
  EXPECT_EQ(conf(empty_seg), Confidence::Weak);
  EXPECT_EQ(conf(fixture), Confidence::Weak);
  EXPECT_EQ(conf(near), Confidence::Strong);
  EXPECT_TRUE(m.pass_undo.empty());
}

TEST(TestPaths, DowngradeFindsEachWordWhereverItSits) {
  // Each word as a whole segment, in mixed case, at every offset of a
  // sixteen-byte step and at either end of the name; and near misses, which
  // hold part of a word or a word inside a longer segment.
  const char* words[] = {"TeSt",    "sPEC",     "tests",     "Specs",     "MOCKS", "fixture", "Fixtures",
                         "exAmple", "examples", "testdata",  "__tests__", "__Mocks__", "E2E"};
  const char* misses[] = {"tes", "e2", "mock", "exampled", "fixt", "e2e_x", "contest", "spe", "E2"};
  PassRepo r(1);
  std::vector<std::pair<vesk_core::NodeId, Confidence>> want;
  int n = 0;
  for (std::size_t pad = 0; pad <= 20; ++pad) {
    const std::string head(pad, 'a');
    for (const char* w : words) {
      for (const std::string& q : {head + "::" + w, std::string(w) + "::" + head + "x", head + "::" + w + "::z"})
        want.emplace_back(r.add({nk::FUNCTION, q + "::n" + std::to_string(n++)}), Confidence::Weak);
      if (pad == 0) want.emplace_back(r.add({nk::FUNCTION, w}), Confidence::Weak);
    }
    for (const char* w : misses)
      for (const std::string& q : {head + "::" + w, std::string(w) + "::" + head + "x"})
        want.emplace_back(r.add({nk::FUNCTION, q + "::n" + std::to_string(n++)}), Confidence::Strong);
  }
  // Runs of colons split as repeated finds of "::" split them, at either
  // side of a sixteen-byte step.
  const std::pair<std::string, Confidence> colons[] = {
      {std::string(14, 'a') + ":::test", Confidence::Strong},  // segments "a..a" and ":test"
      {std::string(15, 'a') + "::::test", Confidence::Weak},   // "a..a", "" and "test"
      {std::string(13, 'a') + "::test:", Confidence::Strong},  // "test:"
      {std::string(16, 'a') + ":test::x", Confidence::Strong},
      {"::spec", Confidence::Weak},
      {"spec::", Confidence::Weak},
      {":::spec", Confidence::Strong},
  };
  for (const auto& [q, c] : colons) want.emplace_back(r.add({nk::FUNCTION, q}), c);
  auto m = vesk_test::pass_merged({std::move(r)});
  vesk_engine::passes::downgrade_test_paths(m);
  ASSERT_EQ(m.repos[0].nodes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(m.repos[0].nodes[i].id, want[i].first);
    EXPECT_EQ(m.repos[0].nodes[i].confidence, want[i].second) << i << " " << m.repos[0].nav.qnames.at(want[i].first);
  }
}

// Names in build order share their module's path, which the pass reads once
// per run of such names: each name must still be judged as it would be alone,
// whatever came before it (a clean path or not, one that the name only starts
// with as text, runs of colons).
TEST(TestPaths, DowngradeOfARunOfNamesMatchesEachNameAlone) {
  const char* pieces[] = {"app", "test", "Tests", "a", "", ":", "x:", ":y", "e2e", "lib", "mocks", "n"};
  std::uint64_t state = 7;
  const auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    // A name, often a child or a sibling of the one before.
    std::string q;
    if (!names.empty() && next(4) != 0) {
      q = names.back();
      if (next(2) == 0)
        if (const auto cut = q.rfind("::"); cut != std::string::npos) q.resize(cut);
    } else {
      q = pieces[next(std::size(pieces))];
    }
    // Most pieces join as segments; some run on into the last segment.
    for (std::uint64_t k = next(3); k > 0; --k) q += (next(5) == 0 ? "" : "::") + std::string(pieces[next(std::size(pieces))]);
    names.push_back(q);
  }
  PassRepo run(1);
  std::vector<Confidence> alone;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PassRepo one(2);
    one.add({nk::FUNCTION, names[i]});
    auto m = vesk_test::pass_merged({std::move(one)});
    vesk_engine::passes::downgrade_test_paths(m);
    alone.push_back(m.repos[0].nodes[0].confidence);
    run.graph.nodes.push_back(vesk_core::Node{vesk_core::NodeId{i + 1}, run.graph.repo, Confidence::Strong, {}});
    run.graph.nav.record(vesk_core::NodeId{i + 1}, "n", names[i], nk::FUNCTION);
  }
  auto m = vesk_test::pass_merged({std::move(run)});
  vesk_engine::passes::downgrade_test_paths(m);
  std::size_t weak = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(m.repos[0].nodes[i].confidence, alone[i]) << names[i];
    weak += alone[i] == Confidence::Weak;
  }
  EXPECT_GT(weak, 300u);
  EXPECT_LT(weak, names.size() - 300);
}

struct DemoteRun {
  vesk_graph::types::MergedGraph graph;
  std::string err;
};

DemoteRun demote_run(vesk_graph::types::MergedGraph g) {
  testing::internal::CaptureStderr();
  vesk_engine::passes::demote_unmatched_http_nodes(g);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

TEST(TestPaths, DemotionRecordsUndoAndRestores) {
  PassRepo r(1);
  const auto inner = r.add({nk::ROUTE, "route:GET /inner"});
  const auto crossed = r.add({nk::ROUTE, "route:GET /crossed"});
  r.add({nk::ROUTE, "route:GET /weak", "", "", Confidence::Weak});
  const auto client = r.add({nk::ENDPOINT, "endpoint:GET /crossed"});
  r.add({nk::FUNCTION, "app::f"});
  r.graph.edges.push_back(vesk_test::edge(client, inner, ec::HTTP_CALLS));
  auto g = vesk_test::pass_merged({std::move(r)}, {vesk_test::edge(client, crossed, ec::HTTP_CALLS)});

  auto first = demote_run(std::move(g));
  EXPECT_EQ(first.err, "[passes] http demotions: 1 (undo recorded)\n");
  const auto& nodes = first.graph.repos[0].nodes;
  EXPECT_EQ(nodes[0].confidence, Confidence::Medium);  // inner: only an in-repository HTTP_CALLS edge
  EXPECT_EQ(nodes[1].id, crossed);
  EXPECT_EQ(nodes[1].confidence, Confidence::Strong);  // reached by a cross edge
  EXPECT_EQ(nodes[2].confidence, Confidence::Weak);
  EXPECT_EQ(nodes[3].confidence, Confidence::Strong);
  EXPECT_EQ(nodes[4].confidence, Confidence::Strong);
  EXPECT_EQ(first.graph.pass_undo, (vesk_graph::types::PassUndo{{inner, Confidence::Strong}}));

  // A second run finds the node already lower and records nothing new.
  auto second = demote_run(first.graph);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.graph.pass_undo, first.graph.pass_undo);

  testing::internal::CaptureStderr();
  second.graph.undo_pass_mutations();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.graph.repos[0].nodes[0].confidence, Confidence::Strong);
  EXPECT_TRUE(second.graph.pass_undo.empty());
}

TEST(TestPaths, DemotionOfDisagreeingInstancesIsNotUndoable) {
  PassRepo a(1), b(2);
  const auto id = a.add({nk::ENDPOINT, "endpoint:GET /x"});
  b.graph.nodes.push_back(vesk_core::Node{id, b.graph.repo, Confidence::Medium, {}});
  b.graph.nav.record(id, "x", "endpoint:GET /x", nk::ENDPOINT);
  auto run = demote_run(vesk_test::pass_merged({std::move(a), std::move(b)}));
  EXPECT_EQ(run.err, "[passes] http demotions: 1 not undoable (instances disagree)\n");
  EXPECT_EQ(run.graph.repos[0].nodes[0].confidence, Confidence::Medium);
  EXPECT_TRUE(run.graph.pass_undo.empty());
}

TEST(TestPaths, EarlierUndoEntryWinsAndListStaysSorted) {
  PassRepo r(1);
  const auto x = r.add({nk::ROUTE, "route:GET /x"});
  const auto y = r.add({nk::ROUTE, "route:GET /y"});
  auto g = vesk_test::pass_merged({std::move(r)});
  // An earlier run recorded x as Weak-before (as a stored layout might).
  g.pass_undo = {{x, Confidence::Weak}};
  auto run = demote_run(std::move(g));
  vesk_graph::types::PassUndo want{{x, Confidence::Weak}, {y, Confidence::Strong}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(run.graph.pass_undo, want);
}

// The block-ahead qname reader answers exactly what the table's own lookup
// answers, the very entry, for graphs around a block's size, nodes without a
// name and repeated ids, whether every position is asked, some are skipped,
// or an earlier one is asked again.
TEST(TestPaths, QnameWindowAnswersAsTheTable) {
  for (const std::size_t count : {0, 1, 15, 16, 17, 40}) {
    vesk_graph::types::RepoGraph g;
    for (std::size_t i = 0; i < count; ++i) {
      // Every fifth node has no name; every seventh repeats the id before it.
      const vesk_core::NodeId id{i % 7 == 6 ? i : i + 1};
      g.nodes.push_back(vesk_core::Node{id, g.repo, Confidence::Strong, {}});
      if (i % 5 != 4) g.nav.record(id, "n", "app::m" + std::to_string(i) + std::string(i % 3 * 9, 'x'), nk::FUNCTION);
    }
    const auto want = [&g](std::size_t p) -> const std::string* {
      const auto q = g.nav.qnames.find(g.nodes[p].id);
      return q == g.nav.qnames.end() ? nullptr : &q->second;
    };
    for (const std::size_t step : {1, 3, 16}) {
      vesk_engine::passes::QnameWindow window(g);
      for (std::size_t p = 0; p < count; p += step) EXPECT_EQ(window.at(p), want(p)) << count << " " << step << " " << p;
      for (std::size_t p : {count / 2, std::size_t{0}, count - 1})
        if (p < count) EXPECT_EQ(window.at(p), want(p)) << count << " back to " << p;
    }
  }
}

}  // namespace test_paths_test
