/*
 * Exercises a stack of .gitignore rules as a directory walk would use it: the tests write small
 * trees, push directories, and ask which paths the rules cover. Asking is_ignored or is_excluded
 * leaves the counters alone, while skip_file and exclude_file also count what they turn away, so
 * the calls made decide the totals checked at the end. Configured skip patterns are a second set
 * of rules with their own counters.
 */
#include "vesk/code_domain/ignore_stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "walk_tree.h"

namespace wg = vesk_code_domain::walk_gating;

TEST(IgnoreStack, InnermostOpinionDecides) {
  WalkTree t;
  t.file(".gitignore", "*.log\nbuild/\n");
  t.file("sub/.gitignore", "!keep.log\nunrelated\n");
  wg::IgnoreStack s;
  ASSERT_TRUE(s.push_dir(t.root()));
  EXPECT_TRUE(s.is_ignored(t / "keep.log", false));
  ASSERT_TRUE(s.push_dir(t / "sub"));
  // The inner !keep.log outranks the root's *.log, while other.log matches nothing in
  // sub/.gitignore and falls back to the root's rule.
  EXPECT_FALSE(s.is_ignored(t / "sub/keep.log", false));
  EXPECT_TRUE(s.is_ignored(t / "sub/other.log", false));
  // The pattern build/ matches directories only, so the flag saying whether the path is a
  // directory flips the answer.
  EXPECT_TRUE(s.is_ignored(t / "sub/build", true));
  EXPECT_FALSE(s.is_ignored(t / "sub/build", false));
  EXPECT_FALSE(s.is_ignored("/elsewhere/x.log", false));
  EXPECT_TRUE(s.skip_file(t / "sub/other.log"));
  EXPECT_FALSE(s.skip_file(t / "sub/keep.log"));
  s.pop();
  s.pop();
  EXPECT_EQ(s.depth(), 0u);
  // The totals outlive the pops: two files with two patterns each, and one skip, because skip_file
  // answered true once.
  EXPECT_EQ(s.gitignore_files, 2u);
  EXPECT_EQ(s.gitignore_patterns, 4u);
  EXPECT_EQ(s.skipped_files, 1u);
  EXPECT_EQ(s.marker(), "gitignore 2 files, 4 patterns, skipped 1 files");
}

TEST(IgnoreStack, CommentsOnlyBomAndRejectedLines) {
  WalkTree t;
  t.file("c/.gitignore", "# only comments\n\n");
  t.file("b/.gitignore", "\xEF\xBB\xBF*.tmp\n");
  t.file("r/.gitignore", "[z-a]\n*.o\n");
  wg::IgnoreStack s;
  // A file without patterns makes push_dir return false, yet it still counts as a file read.
  EXPECT_FALSE(s.push_dir(t / "c"));
  EXPECT_EQ(s.gitignore_files, 1u);
  EXPECT_EQ(s.gitignore_patterns, 0u);
  ASSERT_TRUE(s.push_dir(t / "b"));
  // Left on the pattern, the three byte-order-mark bytes would keep it from matching x.tmp.
  EXPECT_TRUE(s.is_ignored(t / "b/x.tmp", false));
  s.pop();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(s.push_dir(t / "r"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[walk] warning: ", 0), 0u) << err;
  EXPECT_NE(err.find("r/.gitignore: line 1"), std::string::npos) << err;
  EXPECT_TRUE(s.is_ignored(t / "r/a.o", false));
  EXPECT_FALSE(s.push_dir(t / "nothing-here"));
}

TEST(IgnoreStack, SkipPatterns) {
  WalkTree t;
  t.file(".gitignore", "*.gen\n");
  const std::vector<std::string> only_negated = {"!*.gen"};
  auto neg = wg::IgnoreStack::with_skip_patterns(t.root(), only_negated);
  EXPECT_EQ(neg.config_patterns, 1u);
  ASSERT_TRUE(neg.push_dir(t.root()));
  // A negated config pattern excludes nothing by itself, nor does it rescue the file from
  // .gitignore.
  EXPECT_FALSE(neg.exclude_file(t / "a.gen"));
  EXPECT_TRUE(neg.skip_file(t / "a.gen"));

  const std::vector<std::string> skip = {"generated/", "*.gen"};
  auto s = wg::IgnoreStack::with_skip_patterns(t.root(), skip);
  ASSERT_TRUE(s.push_dir(t.root()));
  EXPECT_TRUE(s.is_excluded(t / "generated", true));
  EXPECT_FALSE(s.is_excluded(t / "generated", false));
  // The walk asks exclude_file first: a file both rules exclude counts once.
  EXPECT_TRUE(s.exclude_file(t / "x.gen"));
  EXPECT_EQ(s.excluded_files, 1u);
  EXPECT_EQ(s.skipped_files, 0u);
  EXPECT_EQ(s.config_marker(), "config skip 2 patterns, excluded 1 files");
}

TEST(IgnoreStack, HostileIgnoreFiles) {
  WalkTree t;
  WalkTree outside;
  // If the link were followed, this pattern would ignore everything under out.
  outside.file("ignore-all", "*\n");
  t.link("out/.gitignore", outside / "ignore-all");
  t.fifo("fifo/.gitignore");
  t.file("in/real", "*.x\n");
  t.link("in/.gitignore", t / "in/real");
  auto s = wg::IgnoreStack::with_skip_patterns(t.root(), {});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.push_dir(t / "out"));   // resolves outside the repository: not read
  EXPECT_FALSE(s.push_dir(t / "fifo"));  // not a regular file: never opened
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
  EXPECT_TRUE(s.push_dir(t / "in"));     // a link inside the repository is followed
  EXPECT_TRUE(s.is_ignored(t / "in/a.x", false));
}
