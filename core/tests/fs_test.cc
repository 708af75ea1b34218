#include "vesk/core/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/temp_dir.h"

namespace vf = vesk_core::fs;
namespace stdfs = std::filesystem;

namespace {

using vesk_test::slurp;
using vesk_test::write_file;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = base / "root";
    outside = base / "outside";
    stdfs::create_directories(root / "sub");
    stdfs::create_directories(outside);
    write_file(root / "sub" / "in.txt", "inside");
    write_file(outside / "secret.txt", "secret");
  }
  // Links out of the root and within it, and a FIFO; the root opened as a base.
  vf::UniqueFd links_and_fifo() {
    stdfs::create_symlink(outside, root / "escape_dir");
    stdfs::create_symlink(outside / "secret.txt", root / "escape_file");
    stdfs::create_symlink(root / "sub" / "in.txt", root / "inner_link");
    stdfs::create_symlink("sub", root / "inner_dir");
    EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    auto dir = vf::open_directory_nofollow(root);
    EXPECT_TRUE(dir.has_value()) << dir.error().message;
    return dir ? std::move(*dir) : vf::UniqueFd();
  }
  int count_tmp(const stdfs::path& dir) {
    int n = 0;
    for (const auto& e : stdfs::directory_iterator(dir))
      if (e.path().extension() == ".tmp") ++n;
    return n;
  }
  vesk_test::TempDir tmp;
  const stdfs::path base = tmp.path;
  stdfs::path root, outside;
};

TEST_F(FsTest, Confinement) {
  stdfs::create_symlink(outside, root / "escape_dir");
  stdfs::create_symlink(outside / "secret.txt", root / "escape_file");
  stdfs::create_symlink(root / "sub" / "in.txt", root / "inner_link");
  stdfs::create_symlink("sub", root / "rel_inner_dir");
  stdfs::create_symlink("../outside", root / "rel_escape");
  struct Case {
    stdfs::path path;
    bool inside;
  };
  const Case cases[] = {
      {root, true},
      {"sub/in.txt", true},
      {root / "sub" / "in.txt", true},
      {"sub/../sub/in.txt", true},
      {"sub/missing/new.txt", true},   // not existing yet, still inside
      {"inner_link", true},
      {"rel_inner_dir/in.txt", true},
      {"escape_dir", false},
      {"escape_dir/secret.txt", false},
      {"escape_dir/missing", false},
      {"escape_file", false},
      {"rel_escape/secret.txt", false},
      {"..", false},
      {"../outside/secret.txt", false},
      {"sub/../../outside", false},
      {"sub/missing/../../../outside", false},
      // A `..` after a missing name folds back onto a link out of the root.
      {"sub/missing/../../escape_dir/secret.txt", false},
      {"missing/../escape_dir/missing", false},
      {"missing/../sub/in.txt", true},
      {outside / "secret.txt", false},
      {base / "root_sibling", false},    // shares the text prefix "root" only
  };
  stdfs::create_directories(base / "root_sibling");
  for (const auto& c : cases) EXPECT_EQ(vf::is_inside(root, c.path), c.inside) << c.path;
  // A relative root works too, and a missing root holds nothing.
  EXPECT_FALSE(vf::is_inside(base / "nope", base / "nope" / "x"));
}

// A link resolved during a build answers the same until the build ends, even
// when it is pointed elsewhere meanwhile; a relative path is resolved again
// from another working directory; with no build alive every call resolves.
TEST_F(FsTest, PathsResolveOncePerBuild) {
  stdfs::create_directories(outside / "sub");
  const stdfs::path link = base / "repo";
  stdfs::create_directory_symlink(root, link);
  auto retarget = [&](const stdfs::path& to) {
    stdfs::remove(link);
    stdfs::create_directory_symlink(to, link);
  };
  std::error_code ec;
  {
    const vf::BuildPaths build;
    EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(root));
    retarget(outside);
    EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(root));
    {
      const vf::BuildPaths nested;  // a nested scope keeps what the outer one resolved
      EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(root));
    }
    EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(root));
    // "sub" from two working directories: two directories.
    const stdfs::path cwd = stdfs::current_path();
    stdfs::current_path(root);
    EXPECT_EQ(vf::canonical_once("sub", ec), stdfs::canonical(root / "sub"));
    stdfs::current_path(outside);
    EXPECT_EQ(vf::canonical_once("sub", ec), stdfs::canonical(outside / "sub"));
    stdfs::current_path(cwd);
    // A path that does not resolve fails the same way each time.
    EXPECT_TRUE(vf::canonical_once(base / "missing", ec).empty());
    EXPECT_TRUE(ec);
  }
  EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(outside));
  EXPECT_FALSE(ec);
  retarget(root);
  EXPECT_EQ(vf::canonical_once(link, ec), stdfs::canonical(root));
}

TEST_F(FsTest, ConfinedReadsResolveEachDirectoryOncePerBuild) {
  // A directory probed for several files within one build is resolved once:
  // an in-tree link retargeted outside meanwhile is still read where it first
  // led, and confined again once the build ends.
  stdfs::create_directories(root / "pkg");
  write_file(root / "pkg" / "go.mod", "in tree");
  write_file(outside / "go.mod", "outside");
  const stdfs::path link = root / "lib";
  stdfs::create_directory_symlink(root / "pkg", link);
  auto open_fds = [] {
    return std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator());
  };
  const auto fds_before = open_fds();
  {
    const vf::BuildPaths build;
    auto first = vf::read_file_under(root, "lib/go.mod", 100);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, "in tree");
    stdfs::remove(link);
    stdfs::create_directory_symlink(outside, link);
    auto again = vf::read_file_under(root, "lib/go.mod", 100);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, "in tree");
    // A refusal is remembered alike; a sibling directory is resolved afresh.
    stdfs::create_directory_symlink(outside, root / "away");
    for (int i = 0; i < 2; ++i) {
      auto away = vf::read_file_under(root, "away/go.mod", 100);
      ASSERT_FALSE(away.has_value());
      EXPECT_EQ(away.error().kind, vf::FsError::Kind::Outside);
    }
    // Several probes of one directory, from several threads: the directory
    // is opened once, and closed once the build ends.
    write_file(root / "pkg" / "tsconfig.json", "{}");
    std::vector<std::thread> probes;
    for (int t = 0; t < 4; ++t)
      probes.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          auto r = vf::read_file_under(root, i % 2 ? "pkg/tsconfig.json" : "tsconfig.json", 100);
          EXPECT_EQ(r.has_value(), i % 2 == 1);
        }
      });
    for (auto& p : probes) p.join();
    EXPECT_LE(open_fds(), fds_before + 2);  // the root and pkg, each once
    // Many project roots: the kept descriptors stay bounded, and every read
    // past the bound is still answered.
    for (int d = 0; d < 300; ++d) {
      const std::string dir = "many/d" + std::to_string(d);
      stdfs::create_directories(root / dir);
      write_file(root / dir / "go.mod", dir);
      auto r = vf::read_file_under(root, dir + "/go.mod", 100);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, dir);
    }
    EXPECT_LE(open_fds(), fds_before + 2 + 64);
  }
  EXPECT_EQ(open_fds(), fds_before);
  auto after = vf::read_file_under(root, "lib/go.mod", 100);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, vf::FsError::Kind::Outside);
}

TEST_F(FsTest, ReadRegularOnly) {
  auto ok = vf::read_file_under(root, "sub/in.txt", 100);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(*ok, "inside");

  stdfs::create_symlink(outside / "secret.txt", root / "escape_file");
  stdfs::create_symlink(root / "sub" / "in.txt", root / "inner_link");
  stdfs::create_symlink(outside, root / "escape_dir");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);

  struct Case {
    stdfs::path path;
    vf::FsError::Kind kind;
  };
  const Case cases[] = {
      {"escape_file", vf::FsError::Kind::Symlink},
      {"inner_link", vf::FsError::Kind::Symlink},  // a final link is never followed
      {"escape_dir/secret.txt", vf::FsError::Kind::Outside},
      {"../outside/secret.txt", vf::FsError::Kind::Outside},
      {"fifo", vf::FsError::Kind::NotRegular},     // opens without blocking
      {"sub", vf::FsError::Kind::NotRegular},
      {"missing.txt", vf::FsError::Kind::NotFound},
      {"missing_dir/in.txt", vf::FsError::Kind::NotFound},
      {"escape_dir/missing/in.txt", vf::FsError::Kind::Outside},
      // A `..` after a missing name folds back onto a link out of the root.
      {"sub/missing/../../escape_dir/secret.txt", vf::FsError::Kind::Outside},
      {"missing/../escape_dir/secret.txt", vf::FsError::Kind::Outside},
  };
  for (const auto& c : cases) {
    auto r = vf::read_file_under(root, c.path, 100);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().message;
  }
  auto dev = vf::read_regular_file("/dev/zero", 100);
  ASSERT_FALSE(dev.has_value());
  EXPECT_EQ(dev.error().kind, vf::FsError::Kind::NotRegular);

  auto big = vf::read_file_under(root, "sub/in.txt", 5);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, vf::FsError::Kind::TooLarge);
  auto exact = vf::read_regular_file(root / "sub" / "in.txt", 6);
  ASSERT_TRUE(exact.has_value());
}

TEST_F(FsTest, ReadsWholeFilesOfEverySize) {
  // Around the page and read-buffer sizes, through each reading road.
  for (std::size_t size : {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, 300001}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    const stdfs::path file = root / "sized.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    auto plain = vf::read_regular_file(file, size);
    ASSERT_TRUE(plain.has_value()) << size << ": " << plain.error().message;
    EXPECT_EQ(*plain, bytes) << size;
    auto under = vf::read_file_under(root, "sized.bin", size + 10);
    ASSERT_TRUE(under.has_value()) << size;
    EXPECT_EQ(*under, bytes) << size;
    auto dir = vf::open_directory_nofollow(root);
    ASSERT_TRUE(dir.has_value());
    auto beneath = vf::read_regular_beneath(dir->get(), "sized.bin", size);
    ASSERT_TRUE(beneath.has_value()) << size;
    EXPECT_EQ(*beneath, bytes) << size;
    auto fd = vf::open_regular_nofollow(file);
    ASSERT_TRUE(fd.has_value());
    auto bounded = vf::read_fd_bounded(fd->get(), size, file);
    ASSERT_TRUE(bounded.has_value()) << size;
    EXPECT_EQ(*bounded, bytes) << size;
    std::uint64_t known = ~std::uint64_t{0};
    auto sized_fd = vf::open_regular_nofollow(file, known);
    ASSERT_TRUE(sized_fd.has_value());
    EXPECT_EQ(known, size);
    auto sized = vf::read_fd_of_size(sized_fd->get(), known, size, file);
    ASSERT_TRUE(sized.has_value()) << size;
    EXPECT_EQ(*sized, bytes) << size;
    if (size > 0) {
      auto small = vf::read_regular_file(file, size - 1);
      ASSERT_FALSE(small.has_value()) << size;
      EXPECT_EQ(small.error().kind, vf::FsError::Kind::TooLarge);
    }
  }
}

TEST_F(FsTest, ReadBySizeKnownAtOpenFollowsTheFileAsItIsRead) {
  // The size an opener saw is only a hint: a file that grew or shrank since
  // is read to its real end, and the bound still holds.
  const stdfs::path file = root / "moving.txt";
  struct Case {
    std::string before, after;
    std::size_t max_bytes;
    bool too_large;
  };
  const Case cases[] = {
      {"abc", "abcdefgh", 100, false},
      {"abcdefgh", "ab", 100, false},
      {"", "grown from empty", 100, false},
      {"abc", std::string(5000, 'x'), 4096, true},
      {std::string(200, 'y'), std::string(200, 'y'), 100, true},
  };
  for (const Case& c : cases) {
    write_file(file, c.before);
    std::uint64_t size = 0;
    auto fd = vf::open_regular_nofollow(file, size);
    ASSERT_TRUE(fd.has_value());
    EXPECT_EQ(size, c.before.size());
    write_file(file, c.after);  // same inode, truncated and rewritten
    auto read = vf::read_fd_of_size(fd->get(), size, c.max_bytes, file);
    if (c.too_large) {
      ASSERT_FALSE(read.has_value()) << c.after.size();
      EXPECT_EQ(read.error().kind, vf::FsError::Kind::TooLarge);
    } else {
      ASSERT_TRUE(read.has_value()) << c.after.size() << ": " << read.error().message;
      EXPECT_EQ(*read, c.after);
    }
  }
  std::uint64_t untouched = 7;
  EXPECT_FALSE(vf::open_regular_nofollow(root / "absent.txt", untouched).has_value());
  EXPECT_EQ(untouched, 7u);
}

TEST_F(FsTest, OpenBeneathFollowsNoLink) {
  stdfs::create_directories(root / "sub" / "deep");
  write_file(root / "sub" / "deep" / "d.txt", "deep");
  const vf::UniqueFd beneath = links_and_fifo();
  ASSERT_TRUE(beneath);

  struct Case {
    std::string rel;
    std::optional<vf::FsError::Kind> kind;  // none: opens, and reads `text`
    std::string text;
  };
  const Case cases[] = {
      {"sub/in.txt", std::nullopt, "inside"},
      {"./sub//in.txt", std::nullopt, "inside"},
      {"sub/deep/d.txt", std::nullopt, "deep"},
      {"../outside/secret.txt", vf::FsError::Kind::Outside, ""},
      {"sub/../sub/in.txt", vf::FsError::Kind::Outside, ""},   // refused before anything opens
      {"missing/../sub/in.txt", vf::FsError::Kind::Outside, ""},
      {"sub/..", vf::FsError::Kind::Outside, ""},
      {(outside / "secret.txt").string(), vf::FsError::Kind::Outside, ""},
      {std::string("sub/in.txt\0x", 12), vf::FsError::Kind::Outside, ""},
      {"", vf::FsError::Kind::Outside, ""},
      {"escape_file", vf::FsError::Kind::Symlink, ""},
      {"escape_dir/secret.txt", vf::FsError::Kind::Symlink, ""},
      {"inner_link", vf::FsError::Kind::Symlink, ""},          // even a link that stays inside
      {"inner_dir/in.txt", vf::FsError::Kind::Symlink, ""},
      {"missing.txt", vf::FsError::Kind::NotFound, ""},
      {"missing/in.txt", vf::FsError::Kind::NotFound, ""},
      {"sub/in.txt/x", vf::FsError::Kind::NotFound, ""},       // a file used as a directory
      {"sub", vf::FsError::Kind::NotRegular, ""},
      {"sub/", vf::FsError::Kind::NotRegular, ""},
      {"sub/in.txt/", vf::FsError::Kind::NotFound, ""},
      {".", vf::FsError::Kind::NotRegular, ""},
      {"fifo", vf::FsError::Kind::NotRegular, ""},             // opens without blocking
  };
  // Every case through the kernel's confined lookup, through the portable walk
  // and through the whole-file read.
  for (const auto& c : cases) {
    auto whole = vf::read_regular_beneath(beneath.get(), c.rel, 100);
    for (bool walking : {false, true}) {
      const std::string shown = c.rel + (walking ? " (walking)" : "");
      auto fd = walking ? vf::detail::open_regular_beneath_walking(beneath.get(), c.rel)
                        : vf::open_regular_beneath(beneath.get(), c.rel);
      if (!c.kind) {
        ASSERT_TRUE(fd.has_value()) << shown << ": " << fd.error().message;
        auto bytes = vf::read_fd_bounded(fd->get(), 100, c.rel);
        ASSERT_TRUE(bytes.has_value()) << shown;
        EXPECT_EQ(*bytes, c.text) << shown;
        continue;
      }
      ASSERT_FALSE(fd.has_value()) << shown;
      EXPECT_EQ(fd.error().kind, *c.kind) << shown << ": " << fd.error().message;
      // The message names the path as it was asked for (an empty one has no text to look for).
      if (!c.rel.empty())
        EXPECT_NE(fd.error().message.find(c.rel), std::string::npos) << shown << ": " << fd.error().message;
    }
    if (!c.kind) {
      ASSERT_TRUE(whole.has_value()) << c.rel << ": " << whole.error().message;
      EXPECT_EQ(*whole, c.text) << c.rel;
    } else {
      ASSERT_FALSE(whole.has_value()) << c.rel;
      EXPECT_EQ(whole.error().kind, *c.kind) << c.rel << ": " << whole.error().message;
      if (!c.rel.empty())
        EXPECT_NE(whole.error().message.find(c.rel), std::string::npos) << c.rel << ": " << whole.error().message;
    }
  }

  // The bound: a file of exactly the bound reads, one byte more does not.
  auto exact = vf::read_regular_beneath(beneath.get(), "sub/in.txt", 6);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, "inside");
  auto big = vf::read_regular_beneath(beneath.get(), "sub/in.txt", 5);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, vf::FsError::Kind::TooLarge);
  EXPECT_EQ(big.error().message, "sub/in.txt is larger than 5 bytes");

  // The base directory itself: a link to it is refused, a missing one is not found.
  auto linked = vf::open_directory_nofollow(root / "inner_dir");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, vf::FsError::Kind::Symlink);
  auto missing = vf::open_directory_nofollow(base / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, vf::FsError::Kind::NotFound);
}

TEST_F(FsTest, CreateBeneathFollowsNoLink) {
  const vf::UniqueFd beneath = links_and_fifo();
  ASSERT_TRUE(beneath);

  struct Case {
    std::string rel;
    std::optional<vf::FsError::Kind> kind;  // none: created (or truncated) and written
  };
  const Case files[] = {
      {"sub/new.txt", std::nullopt},
      {"sub/in.txt", std::nullopt},  // an existing file is truncated
      {"escape_file", vf::FsError::Kind::Symlink},  // never written through
      {"escape_dir/secret.txt", vf::FsError::Kind::Symlink},
      {"inner_dir/in.txt", vf::FsError::Kind::Symlink},
      {"missing/x.txt", vf::FsError::Kind::NotFound},  // directories are not made here
      {"sub/in.txt/x", vf::FsError::Kind::NotFound},
      {"../outside/secret.txt", vf::FsError::Kind::Outside},
      {"sub", vf::FsError::Kind::NotRegular},
      {"fifo", vf::FsError::Kind::NotRegular},  // no reader: fails at once instead of blocking
  };
  for (const auto& c : files) {
    auto fd = vf::create_regular_beneath(beneath.get(), c.rel, 0644);
    if (!c.kind) {
      ASSERT_TRUE(fd.has_value()) << c.rel << ": " << fd.error().message;
      ASSERT_EQ(::write(fd->get(), "new", 3), 3);
      ::close(fd->release());
      EXPECT_EQ(slurp(root / c.rel), "new") << c.rel;
      continue;
    }
    ASSERT_FALSE(fd.has_value()) << c.rel;
    EXPECT_EQ(fd.error().kind, *c.kind) << c.rel << ": " << fd.error().message;
  }
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");

  const Case dirs[] = {
      {"a/b/c", std::nullopt},
      {"a/b/c", std::nullopt},  // existing ones are fine
      {"", std::nullopt},
      {"escape_dir/x", vf::FsError::Kind::Symlink},
      {"inner_dir/x", vf::FsError::Kind::Symlink},
      {"sub/in.txt/x", vf::FsError::Kind::NotFound},
      {"a/../../x", vf::FsError::Kind::Outside},
  };
  for (const auto& c : dirs) {
    auto made = vf::make_directories_beneath(beneath.get(), c.rel, 0755);
    if (!c.kind) {
      ASSERT_TRUE(made.has_value()) << c.rel << ": " << made.error().message;
      EXPECT_TRUE(stdfs::is_directory(root / c.rel)) << c.rel;
      // The returned directory is a base for the next confined call.
      auto fd = vf::create_regular_beneath(made->get(), "leaf", 0600);
      ASSERT_TRUE(fd.has_value()) << c.rel;
      EXPECT_TRUE(stdfs::is_regular_file(root / c.rel / "leaf"));
      continue;
    }
    ASSERT_FALSE(made.has_value()) << c.rel;
    EXPECT_EQ(made.error().kind, *c.kind) << c.rel << ": " << made.error().message;
  }
  EXPECT_FALSE(stdfs::exists(outside / "x"));
}

// A path text holding a NUL names its prefix to the system: "root\0x/.vesk"
// would be "root" itself. Such a path is no directory and is never written.
TEST_F(FsTest, APathHoldingANulNamesNothing) {
  write_file(root / ".gitignore", "build/\n");
  const stdfs::path cut(root.string() + std::string("\0x", 2));
  EXPECT_TRUE(vf::is_directory(root));
  EXPECT_FALSE(vf::is_directory(cut));
  EXPECT_FALSE(vf::is_directory(cut / ".vesk"));
  auto r = vf::write_atomic(cut / ".vesk" / ".gitignore", "*\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().err, EINVAL);
  EXPECT_EQ(slurp(root / ".gitignore"), "build/\n");
  EXPECT_EQ(count_tmp(root), 0);
}

TEST_F(FsTest, WriteAtomicReplaces) {
  const stdfs::path target = root / "out.bin";
  std::string payload(200000, 'x');
  payload[7] = '\0';
  ASSERT_TRUE(vf::write_atomic(target, "first").has_value());
  EXPECT_EQ(slurp(target), "first");
  auto r = vf::write_atomic(target, payload);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(slurp(target), payload);
  EXPECT_EQ(count_tmp(root), 0);
  struct stat st;
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Empty payloads are fine.
  ASSERT_TRUE(vf::write_atomic(target, "").has_value());
  EXPECT_EQ(slurp(target), "");
}

TEST_F(FsTest, WriteAtomicFromPiecesWritesThemInOrder) {
  // More pieces than one gathered write takes, and a large one among them.
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back(std::to_string(i) + (i % 7 == 0 ? "" : ","));
  many[1500] = std::string(300000, 'y');
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"", "", ""},
      {"only"},
      {"", "ab", "", std::string("c\0d", 3), ""},
      many,
  };
  const stdfs::path target = root / "pieces.bin";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string_view> parts(cases[i].begin(), cases[i].end());
    std::string whole;
    for (const auto& p : cases[i]) whole += p;
    auto r = vf::write_atomic(target, parts);
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().message;
    EXPECT_EQ(slurp(target), whole) << i;
  }
  EXPECT_EQ(count_tmp(root), 0);
}

// A rebuildable file (written without syncing) is replaced as a synced one
// is: the same bytes, no temporary left, links refused.
TEST_F(FsTest, WriteAtomicWithoutSyncReplacesAlike) {
  const std::string big(300000, 'z');
  const std::vector<std::vector<std::string_view>> cases = {{}, {"first"}, {"a", "", "bc"}, {big, "tail"}};
  for (const vf::Durability d : {vf::Durability::Synced, vf::Durability::Rebuildable}) {
    const stdfs::path target = root / (d == vf::Durability::Synced ? "synced.bin" : "rebuildable.bin");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::string whole;
      for (const std::string_view p : cases[i]) whole += p;
      auto r = vf::write_atomic(target, cases[i], d);
      ASSERT_TRUE(r.has_value()) << i << ": " << r.error().message;
      EXPECT_EQ(slurp(target), whole) << i;
    }
    stdfs::create_symlink(outside / "secret.txt", root / "linked.bin");
    const std::string_view pwned = "pwned";
    auto linked = vf::write_atomic(root / "linked.bin", std::span<const std::string_view>(&pwned, 1), d);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind, vf::FsError::Kind::Symlink);
    EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
    stdfs::remove(root / "linked.bin");
  }
  EXPECT_EQ(count_tmp(root), 0);
}

TEST_F(FsTest, WriteAtomicRefusesLinks) {
  // A symlinked target: refused, and the file it points to is unchanged.
  stdfs::create_symlink(outside / "secret.txt", root / "link.txt");
  auto a = vf::write_atomic(root / "link.txt", "pwned");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, vf::FsError::Kind::Symlink);
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_TRUE(stdfs::is_symlink(root / "link.txt"));

  // A symlinked parent directory: refused, nothing lands outside.
  stdfs::create_symlink(outside, root / "linkdir");
  auto b = vf::write_atomic(root / "linkdir" / "new.txt", "pwned");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, vf::FsError::Kind::Symlink);
  EXPECT_FALSE(stdfs::exists(outside / "new.txt"));
  EXPECT_EQ(count_tmp(outside), 0);
  EXPECT_EQ(count_tmp(root), 0);
}

TEST_F(FsTest, WriteAtomicFailureLeavesNoTemp) {
  // The rename fails because the target is a non-empty directory... refused
  // before any temporary exists.
  stdfs::create_directories(root / "adir" / "x");
  auto a = vf::write_atomic(root / "adir", "data");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().step, vf::FsError::Step::None);
  EXPECT_EQ(count_tmp(root), 0);

  // A missing parent directory fails cleanly.
  auto b = vf::write_atomic(root / "nope" / "f.txt", "data");
  ASSERT_FALSE(b.has_value());

  // A write that fails after the temporary exists: a file-size limit makes
  // write() fail with EFBIG; the temporary is removed, the target kept.
  {
    write_file(root / "keep.bin", "old");
    struct sigaction ign {}, prev {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &prev);
    struct rlimit old_lim {};
    ::getrlimit(RLIMIT_FSIZE, &old_lim);
    struct rlimit lim = old_lim;
    lim.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    auto big = vf::write_atomic(root / "keep.bin", std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_lim);
    ::sigaction(SIGXFSZ, &prev, nullptr);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().step, vf::FsError::Step::Temporary);
    EXPECT_EQ(slurp(root / "keep.bin"), "old");
    EXPECT_EQ(count_tmp(root), 0);
  }

  // A read-only directory (when not running as root): nothing is created.
  if (::geteuid() != 0) {
    stdfs::create_directories(root / "ro");
    write_file(root / "ro" / "keep.txt", "old");
    ::chmod((root / "ro").c_str(), 0555);
    auto c = vf::write_atomic(root / "ro" / "keep.txt", "new");
    ::chmod((root / "ro").c_str(), 0755);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(slurp(root / "ro" / "keep.txt"), "old");
    EXPECT_EQ(count_tmp(root / "ro"), 0);
  }
}

// The temporary is "<target>.<pid>.<n>.tmp", created exclusively: names that
// someone planted beforehand (here links pointing outside) are never opened
// through, and when every attempt collides the write is refused.
TEST_F(FsTest, WriteAtomicTemporaryIsExclusive) {
  const stdfs::path target = root / "out.bin";
  const std::string pid = std::to_string(::getpid());
  constexpr int kPlanted = 1000;  // far more than this process's writes so far
  for (int n = 0; n < kPlanted; ++n)
    stdfs::create_symlink(outside / "secret.txt", root / ("out.bin." + pid + "." + std::to_string(n) + ".tmp"));

  auto r = vf::write_atomic(target, "data");
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target)));
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  int links = 0;
  for (const auto& e : stdfs::directory_iterator(root)) links += e.is_symlink();
  EXPECT_EQ(links, kPlanted);

  for (int n = 0; n < kPlanted; ++n) stdfs::remove(root / ("out.bin." + pid + "." + std::to_string(n) + ".tmp"));
  ASSERT_TRUE(vf::write_atomic(target, "data").has_value());
  EXPECT_EQ(slurp(target), "data");
  EXPECT_EQ(count_tmp(root), 0);
}

}  // namespace
