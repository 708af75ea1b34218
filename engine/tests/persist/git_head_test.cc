#include "fixtures/temp_dir.h"
#include "vesk/engine/persist/git_head.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace stdfs = std::filesystem;
using namespace vesk_engine::git_rev;

namespace {

using vesk_test::TempDir;

void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const std::string A(40, 'a');
const std::string B = std::string(39, 'b') + "C";
const std::string S256(64, 'd');

TEST(GitHead, LooseDetachedAndPackedReferences) {
  TempDir d;
  const stdfs::path git = d.path / ".git";
  write(git / "HEAD", "ref: refs/heads/main\n");
  write(git / "refs/heads/main", A + "\n");
  write(d.path / "src/deep/file.txt", "x");
  EXPECT_EQ(head_commit(d.path / "src/deep/file.txt"), A);  // nearest .git above a file
  EXPECT_EQ(head_commit(d.path), A);

  write(git / "HEAD", B + "\r\n");  // detached, upper-case
  EXPECT_EQ(head_commit(d.path), std::string(39, 'b') + "c");
  write(git / "HEAD", S256);
  EXPECT_EQ(head_commit(d.path), S256);

  write(git / "HEAD", "ref: refs/heads/packed\n");
  write(git / "packed-refs", "# pack-refs with: peeled\n" + B + " refs/heads/packed2\n^" + A + "\nzz refs/heads/packed\n" +
                                 A + " refs/heads/packed\r\n");
  EXPECT_EQ(head_commit(d.path), A);
  write(git / "HEAD", "ref: refs/heads/nowhere\n");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
}

TEST(GitHead, RefusedReferencesAndChains) {
  TempDir d;
  const stdfs::path git = d.path / ".git";
  write(git / "refs/heads/main", A + "\n");
  for (const char* head : {"ref: refs/../../x", "ref: heads/main", "ref: refs/heads/", "ref: refs//main", "", "ref:"}) {
    write(git / "HEAD", head);
    EXPECT_EQ(head_commit(d.path), std::nullopt) << head;
  }
  // Five symbolic references resolve, six do not.
  write(git / "refs/s1", "ref: refs/s2");
  write(git / "refs/s2", "ref: refs/s3");
  write(git / "refs/s3", "ref: refs/s4");
  write(git / "refs/s4", "ref: refs/s5");
  write(git / "refs/s5", A);
  write(git / "HEAD", "ref: refs/s1");
  EXPECT_EQ(head_commit(d.path), A);
  write(git / "refs/s0", "ref: refs/s1");
  write(git / "HEAD", "ref: refs/s0");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
  // A HEAD that is a symbolic link is not read.
  stdfs::remove(git / "HEAD");
  write(d.path / "elsewhere", A);
  stdfs::create_symlink(d.path / "elsewhere", git / "HEAD");
  EXPECT_EQ(head_commit(d.path), std::nullopt);
}

TEST(GitHead, LinkedWorktreeThroughCommondir) {
  TempDir d;
  const stdfs::path main_git = d.path / "main" / ".git";
  write(main_git / "HEAD", "ref: refs/heads/main\n");
  write(main_git / "refs/heads/feature", A + "\n");
  const stdfs::path wt_git = main_git / "worktrees" / "wt";
  write(wt_git / "HEAD", "ref: refs/heads/feature\n");
  write(wt_git / "commondir", "../..\n");
  write(d.path / "wt" / ".git", "gitdir: ../main/.git/worktrees/wt\n");
  EXPECT_EQ(head_commit(d.path / "wt"), A);
  write(d.path / "wt" / ".git", "not a pointer\n");
  EXPECT_EQ(head_commit(d.path / "wt"), std::nullopt);
}

TEST(GitHead, NoRepositoryAndMissingHeadGoOnUpward) {
  TempDir d;
  write(d.path / "a" / "x.txt", "x");
  EXPECT_EQ(head_commit(d.path / "a"), std::nullopt);
  // A .git directory without HEAD makes the search go on to the parent.
  write(d.path / ".git" / "HEAD", A);
  stdfs::create_directories(d.path / "a" / ".git");
  EXPECT_EQ(head_commit(d.path / "a"), A);
  EXPECT_EQ(first_line(d.path / "missing"), std::nullopt);
  write(d.path / "line", "  hello  \r\nworld");
  EXPECT_EQ(first_line(d.path / "line"), "hello");
  write(d.path / "empty", "");
  EXPECT_EQ(first_line(d.path / "empty"), "");
}

}  // namespace
