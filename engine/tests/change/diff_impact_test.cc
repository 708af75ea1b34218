// Diff impact of diff texts over hand-made graphs: reading the text, placing
// nodes, choosing seeds, and the empty answers.
#include "vesk/engine/change/diff_impact.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "change/fixture.h"
#include "fixtures/cpu_clock.h"

namespace diff_impact_test {

using namespace change_fixture;
using vesk_engine::diff_impact::diff_impact_from_diff;
using vesk_engine::diff_impact::diff_items;
using vesk_engine::diff_impact::DiffItem;
using vesk_engine::diff_impact::RadiusArgs;

// svc/a.py: MODULE 1 (lines 0-40) holding FUNCTION 2 (lines 2-5); svc/b.py:
// FUNCTION 3 calling 2; svc/m.py: MODULE 4 alone.
MergedGraph graph() {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "svc.a", nk::MODULE, {position("svc/a.py", 0, 40)})
      .fn(2, "svc.a::handle", nk::FUNCTION, {position("svc/a.py", 2, 5)})
      .fn(3, "svc.b::call", nk::FUNCTION, {position("svc/b.py", 0, 3)})
      .fn(4, "svc.m", nk::MODULE, {position("svc/m.py", 0, 9)})
      .edge(3, 2, ec::CALLS);
  // The child comes first and the parent second, so this puts handle (2) inside module 1. Nodes 3
  // and 4 get no parent.
  parent(r, 2, 1);
  return merged({std::move(r)});
}

// Flattens each item to one string, so a whole case compares in a single assertion. An item whose
// text is unset gets "!" appended to its path, which keeps "listed but nothing added" apart from
// "listed with a body".
std::vector<std::string> paths(const std::vector<DiffItem>& items) {
  std::vector<std::string> out;
  for (const DiffItem& i : items) out.push_back(i.path + (i.text ? "" : "!"));
  return out;
}

TEST(DiffItems, ReadsHeadersAndFileLists) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;  // "!" marks an item without text
  };
  // Each row pins one reading rule. In the second row no header starts in column one, so the text
  // is read as a plain file list: lines are trimmed, and "+++ b/x.py" stays whole, prefix
  // included, because there it is only a name with a dot.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"indented headers are a file list; a name without a dot is skipped",
       "  +++ b/x.py\nMakefile\n src/y.py \n",
       {"+++ b/x.py", "src/y.py"}},
      {"deleted file takes the pending old path", "--- a/old.py\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", {"old.py!"}},
      {"a /dev/null header alone names nothing", "+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", {}},
      {"a tab-stamped header names the path", "--- a/s.py\t2024-01-01\n+++ b/s.py\t2024-01-02 10:00\n@@ -1,0 +2,1 @@\n+y\n",
       {"s.py"}},
      {"CRLF reads as LF", "--- a/s.py\r\n+++ b/s.py\r\n@@ -1,0 +2,1 @@\r\n+y\r\n", {"s.py"}},
      {"a deletion-only hunk has no text", "--- a/s.py\n+++ b/s.py\n@@ -2,1 +1,0 @@\n-y\n", {"s.py!"}},
      {"a quoted path keeps its quotes and prefix", "+++ \"b/a b.py\"\n@@ -0,0 +1 @@\n+x\n", {"\"b/a b.py\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(diff_items(c.text)), c.paths) << c.name;
  // The body handed on is the header and what follows it, with LF endings.
  const auto items = diff_items("+++ b/s.py\r\n@@ -1,0 +2,1 @@\r\n+y\r\n");
  // A fatal check, because indexing items[0] in an empty vector would be undefined behaviour.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(*items[0].text, "+++ b/s.py\n@@ -1,0 +2,1 @@\n+y\n");
}

// Stderr capture has to start before the call and end right after it, since the summary line is
// written while the answer is built.
TEST(DiffImpact, EmptyTextAnswersWithTheNoNodeAbsence) {
  testing::internal::CaptureStderr();
  const auto d = diff_impact_from_diff(graph(), "", RadiusArgs{});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.changed.empty());
  EXPECT_FALSE(d.base);
  ASSERT_TRUE(d.impact.absence);
  EXPECT_EQ(d.impact.absence->query, "diff");
  EXPECT_EQ(d.impact.absence->reason, "no_match");
  EXPECT_EQ(d.impact.absence->note, "the diff resolved to no node");
  // Searched as a substring, so other log output around it does not matter. The unset base that
  // was checked above prints as "-".
  EXPECT_NE(err.find("[diff-impact] mode=diff base=- changed=0 seeds=0 impact=0 edges +0 -0 unresolved_files=0\n"),
            std::string::npos)
      << err;
}

// The hunk's "+4" counts from 1, so the added line is index 3. That lies in both handle (2-5) and
// the module (0-40), yet only handle, the narrower span, is reported as changed.
TEST(DiffImpact, AddedLineSeedsTheNarrowestNodeAndWalks) {
  const std::string diff = "--- a/svc/a.py\n+++ b/svc/a.py\n@@ -3,0 +4,1 @@\n+    x = 1\n";
  RadiusArgs args;
  // The CALLS edge runs from caller 3 to callee 2, so the walk has to go against it to get from
  // the seed, handle, to svc.b::call.
  args.direction = vesk_engine::answers::Reach::Backward;
  const auto d = diff_impact_from_diff(graph(), diff, args);
  ASSERT_EQ(d.changed.size(), 1u);
  EXPECT_EQ(d.changed[0].qname, "svc.a::handle");
  EXPECT_EQ(d.changed[0].change, "diff_hit");
  EXPECT_TRUE(d.changed[0].seed);
  ASSERT_EQ(d.impact.results.size(), 1u);
  EXPECT_EQ(d.impact.results[0].qname, "svc.b::call");
  EXPECT_TRUE(d.unresolved_diff_files.empty());
  // Comparing the position with 0 requires the JSON to begin with this text, which fixes the key
  // order and shows that a missing base is written as null.
  EXPECT_EQ(d.to_json().find(R"({"base":null,"changed":[{"id":2,)"), 0u);
}

TEST(DiffImpact, ModuleBesideAFinerNodeDoesNotSeed) {
  // A file list marks every positioned node of the file.
  const auto both = diff_impact_from_diff(graph(), "svc/a.py\n", RadiusArgs{});
  // A file list carries no line numbers to narrow by, so both the module and handle count as
  // changed.
  ASSERT_EQ(both.changed.size(), 2u);
  // Both nodes are reported, but only the function starts the walk.
  for (const auto& c : both.changed) EXPECT_EQ(c.seed, c.kind != "MODULE") << c.qname;
  // svc/m.py holds nothing but its module, so there is no finer node to prefer and the module
  // itself becomes the seed.
  const auto alone = diff_impact_from_diff(graph(), "svc/m.py\n", RadiusArgs{});
  ASSERT_EQ(alone.changed.size(), 1u);
  EXPECT_TRUE(alone.changed[0].seed);
}

TEST(DiffImpact, UnresolvedFilesAreListedOnceAndNamedInTheNote) {
  // Three sections name two files: gone.py only through its old path, because its new side is
  // /dev/null, and other.py twice with different hunks.
  const std::string diff =
      "--- a/gone.py\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n"
      "--- a/other.py\n+++ b/other.py\n@@ -0,0 +1 @@\n+x\n"
      "--- a/other.py\n+++ b/other.py\n@@ -0,0 +9 @@\n+y\n";
  // The last argument, 2, is expected back unchanged as absence->unparsed_files below.
  const auto d = diff_impact_from_diff(graph(), diff, RadiusArgs{}, 2);
  // The second section for other.py adds no second entry. Order of appearance and alphabetical
  // order coincide here, so this check does not tell them apart.
  EXPECT_EQ(d.unresolved_diff_files, (std::vector<std::string>{"gone.py", "other.py"}));
  ASSERT_TRUE(d.impact.absence);
  EXPECT_EQ(d.impact.absence->query, "diff: gone.py, other.py");
  EXPECT_EQ(d.impact.absence->note,
            "the diff resolved to no node: no added line of gone.py, other.py sits in a node of this graph (a "
            "deletion-only hunk, a deleted file, or a file vesk does not parse)");
  EXPECT_EQ(d.impact.absence->unparsed_files, 2u);
}

// Hostile: a diff naming many files keeps its file list a set (no quadratic
// membership test) and places nothing outside the graph.
TEST(DiffImpact, ManyFilesStayLinearInWork) {
  std::string list;
  // The ".py" ending matters: a listed name without a dot is skipped, and the count below would
  // then be 0. The names are distinct, so removing duplicates must not lower the count either.
  for (int i = 0; i < 50000; ++i) list += "f" + std::to_string(i) + ".py\n";
  const auto d = diff_impact_from_diff(graph(), list, RadiusArgs{});
  EXPECT_EQ(d.unresolved_diff_files.size(), 50000u);
  EXPECT_TRUE(d.changed.empty());
}

// Hostile: a unified diff of 200,000 files, and one of a single file with
// 1,000,000 added lines, are each read in one pass: a tenth of either costs
// about a tenth of the CPU (the bound leaves room for cache effects, not for a
// quadratic step).
TEST(DiffImpact, HugeUnifiedDiffsAreReadInLinearWork) {
  // Builds n complete five-line sections with distinct paths, so the number of items equals n.
  const auto many_files = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) {
      const std::string f = "d/f" + std::to_string(i) + ".py";
      t += "--- a/" + f + "\n+++ b/" + f + "\n@@ -1 +1 @@\n-x\n+y\n";
    }
    return t;
  };
  // Builds one section whose hunk header announces exactly the n added lines that follow. It
  // yields one item whatever n is, so only the line count grows.
  const auto many_lines = [](int n) {
    std::string t = "--- a/big.py\n+++ b/big.py\n@@ -0,0 +1," + std::to_string(n) + " @@\n";
    for (int i = 0; i < n; ++i) t += "+line\n";
    return t;
  };
  // Measures the CPU time of this thread, so waiting for a busy machine is not counted. The items
  // outlive the second clock reading, which keeps their destruction out of the measurement, and
  // checking their number confirms that the whole text was read.
  const auto cpu_of = [](const std::string& text, std::size_t files) {
    const auto start = vesk_testing::thread_cpu_clock::now();
    const auto items = diff_items(text);
    const auto spent = vesk_testing::thread_cpu_clock::now() - start;
    EXPECT_EQ(items.size(), files);
    return std::chrono::duration<double>(spent).count();
  };
  // The texts are built outside the measured lambdas, so the cost of making them does not enter
  // the comparison. The large input is ten times the small one.
  const std::string small_files = many_files(20000), big_files = many_files(200000);
  const auto by_files = vesk_testing::within_linear_bound([&] { return cpu_of(small_files, 20000); },
                                                          [&] { return cpu_of(big_files, 200000); }, 40, 0.05);
  EXPECT_TRUE(by_files.holds) << by_files.large << " s against " << by_files.small << " s";
  const std::string small_lines = many_lines(100000), big_lines = many_lines(1000000);
  const auto by_lines = vesk_testing::within_linear_bound([&] { return cpu_of(small_lines, 1); },
                                                          [&] { return cpu_of(big_lines, 1); }, 40, 0.05);
  EXPECT_TRUE(by_lines.holds) << by_lines.large << " s against " << by_lines.small << " s";
}

}  // namespace diff_impact_test
