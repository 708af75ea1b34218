/*
 * Checks how a commit id is derived from .git files written by hand as plain text. Each test
 * builds a tree in its own temporary directory and compares head_commit with an expected id or
 * with nullopt. Files are overwritten step by step within a test, so an expectation depends on the
 * writes above it and the steps can't be reordered.
 */
#include "fixtures/temp_dir.h"
#include "persist/git_head.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace stdfs = std::filesystem;
using namespace vesk_engine::persist;

namespace {

using vesk_test::TempDir;

const std::string A(40, 'a');
// One upper-case digit at the end shows whether an id is lower-cased on the way out.
const std::string B = std::string(39, 'b') + "C";
const std::string S256(64, 'd');

TEST(GitHead, LooseDetachedAndPackedReferences) {
  TempDir d;
  const stdfs::path git = d.path / ".git";
  vesk_test::write_file(git / "HEAD", "ref: refs/heads/main\n");
  vesk_test::write_file(git / "refs/heads/main", A + "\n");
  vesk_test::write_file(d.path / "src/deep/file.txt", "x");
  EXPECT_EQ(head_commit(d.path / "src/deep/file.txt"), A);  // nearest .git above a file
  EXPECT_EQ(head_commit(d.path), A);

  vesk_test::write_file(git / "HEAD", B + "\r\n");  // detached, upper-case
  EXPECT_EQ(head_commit(d.path), std::string(39, 'b') + "c");
  // 64 digits without a line end: the longer id form and a missing newline are both accepted.
  vesk_test::write_file(git / "HEAD", S256);
  EXPECT_EQ(head_commit(d.path), S256);

  vesk_test::write_file(git / "HEAD", "ref: refs/heads/packed\n");
  // Only the last entry may match. A prefix comparison would stop at packed2 and give B, the ^
  // line carries no name, and the zz entry has the right name but no valid id.
  vesk_test::write_file(git / "packed-refs", "# pack-refs with: peeled\n" + B + " refs/heads/packed2\n^" + A + "\nzz refs/heads/packed\n" +
                                 A + " refs/heads/packed\r\n");
  EXPECT_EQ(head_commit(d.path), A);
  vesk_test::write_file(git / "HEAD", "ref: refs/heads/nowhere\n");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
}

TEST(GitHead, RefusedReferencesAndChains) {
  TempDir d;
  const stdfs::path git = d.path / ".git";
  vesk_test::write_file(git / "refs/heads/main", A + "\n");
  for (const char* head : {"ref: refs/../../x", "ref: heads/main", "ref: refs/heads/", "ref: refs//main", "", "ref:"}) {
    vesk_test::write_file(git / "HEAD", head);
    EXPECT_EQ(head_commit(d.path), std::nullopt) << head;
  }
  // Five symbolic references resolve, six do not.
  vesk_test::write_file(git / "refs/s1", "ref: refs/s2");
  vesk_test::write_file(git / "refs/s2", "ref: refs/s3");
  vesk_test::write_file(git / "refs/s3", "ref: refs/s4");
  vesk_test::write_file(git / "refs/s4", "ref: refs/s5");
  vesk_test::write_file(git / "refs/s5", A);
  // HEAD counts towards the limit: HEAD, s1, s2, s3 and s4 are the five references, and s5 holds
  // the id. Putting s0 in between makes six.
  vesk_test::write_file(git / "HEAD", "ref: refs/s1");
  EXPECT_EQ(head_commit(d.path), A);
  vesk_test::write_file(git / "refs/s0", "ref: refs/s1");
  vesk_test::write_file(git / "HEAD", "ref: refs/s0");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
  // A HEAD that is a symbolic link is not read.
  stdfs::remove(git / "HEAD");
  vesk_test::write_file(d.path / "elsewhere", A);
  // The link's target holds a valid id, so nullopt can only come from refusing the link itself.
  stdfs::create_symlink(d.path / "elsewhere", git / "HEAD");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
}

TEST(GitHead, LinkedWorktreeThroughCommondir) {
  TempDir d;
  const stdfs::path main_git = d.path / "main" / ".git";
  vesk_test::write_file(main_git / "HEAD", "ref: refs/heads/main\n");
  vesk_test::write_file(main_git / "refs/heads/feature", A + "\n");
  const stdfs::path wt_git = main_git / "worktrees" / "wt";
  vesk_test::write_file(wt_git / "HEAD", "ref: refs/heads/feature\n");
  // Resolved from wt_git, ../.. is main/.git, the only place where refs/heads/feature exists. The
  // main HEAD names a branch without a file, so reading it by mistake would not give A.
  vesk_test::write_file(wt_git / "commondir", "../..\n");
  vesk_test::write_file(d.path / "wt" / ".git", "gitdir: ../main/.git/worktrees/wt\n");
  EXPECT_EQ(head_commit(d.path / "wt"), A);
  vesk_test::write_file(d.path / "wt" / ".git", "not a pointer\n");
  EXPECT_EQ(head_commit(d.path / "wt"), std::nullopt);
}

TEST(GitHead, NoRepositoryAndMissingHeadGoOnUpward) {
  TempDir d;
  vesk_test::write_file(d.path / "a" / "x.txt", "x");
  EXPECT_EQ(head_commit(d.path / "a"), std::nullopt);
  // A .git directory without HEAD makes the search go on to the parent.
  vesk_test::write_file(d.path / ".git" / "HEAD", A);
  stdfs::create_directories(d.path / "a" / ".git");
  EXPECT_EQ(head_commit(d.path / "a"), A);
  EXPECT_EQ(first_line(d.path / "missing"), std::nullopt);
  vesk_test::write_file(d.path / "line", "  hello  \r\nworld");
  EXPECT_EQ(first_line(d.path / "line"), "hello");
  // An empty file still has a first line, whereas a missing file yields nullopt.
  vesk_test::write_file(d.path / "empty", "");
  EXPECT_EQ(first_line(d.path / "empty"), "");
}

}  // namespace
