/*
 * Exercises write_self_ignore on real temporary directories, checking both its result and what is
 * on disk afterwards. A missing .gitignore is created, an equal one keeps its modification time
 * and a different one is replaced. A symlink in its place or a missing directory makes the call
 * return false.
 */
#include "fixtures/temp_dir.h"
#include "vesk/store/self_ignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace stdfs = std::filesystem;
using vesk_store::persist::SELF_IGNORE_TEXT;
using vesk_store::persist::write_self_ignore;

namespace {

timespec ignore_file_mtime(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

TEST(SelfIgnore, TextIsTheFixed52Bytes) { EXPECT_EQ(SELF_IGNORE_TEXT.size(), 52u); }

TEST(SelfIgnore, WritesMissingReplacesDifferentKeepsEqual) {
  vesk_test::TempDir d;
  const stdfs::path gi = d.path / ".gitignore";
  ASSERT_TRUE(write_self_ignore(d.path));
  EXPECT_EQ(vesk_test::slurp(gi), SELF_IGNORE_TEXT);

  // Equal content: not rewritten, the modification time stays.
  const timespec before = ignore_file_mtime(gi);
  ::usleep(20000);
  // The 20 ms pause gives a rewrite a later timestamp; without it, one within the same tick of the
  // file clock could pass as untouched.
  ASSERT_TRUE(write_self_ignore(d.path));
  const timespec after = ignore_file_mtime(gi);
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);

  // Different (also a longer file starting with the text): replaced.
  for (std::string other : {std::string("node_modules\n"), std::string(SELF_IGNORE_TEXT) + "extra\n"}) {
    std::ofstream(gi, std::ios::binary) << other;
    ASSERT_TRUE(write_self_ignore(d.path));
    EXPECT_EQ(vesk_test::slurp(gi), SELF_IGNORE_TEXT);
  }
  // No temporary left behind.
  std::size_t files = 0;
  for (const auto& e : stdfs::directory_iterator(d.path)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(SelfIgnore, NeverWritesThroughASymlink) {
  vesk_test::TempDir d;
  const stdfs::path outside = d.path / "outside.txt";
  std::ofstream(outside) << "keep me\n";
  stdfs::create_directory(d.path / "gen");
  stdfs::create_symlink(outside, d.path / "gen" / ".gitignore");
  // The link's target is an existing file, so a plain open for writing would follow the link and
  // overwrite "keep me".
  EXPECT_FALSE(write_self_ignore(d.path / "gen"));
  EXPECT_EQ(vesk_test::slurp(outside), "keep me\n");
}

TEST(SelfIgnore, MissingDirectoryIsAnError) {
  vesk_test::TempDir d;
  EXPECT_FALSE(write_self_ignore(d.path / "nope"));
}
