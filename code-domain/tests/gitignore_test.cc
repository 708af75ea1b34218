/*
 * Tests the ignore-pattern matcher from single lines up to whole files. Patterns go through a
 * Builder, by line, text or file, and build() turns them into a Matcher that answers Ignore,
 * Whitelist or None. Some queries look at the given path alone, others also at its parent
 * directories, and the path is either already relative or has the base removed first. Rejected
 * input must report an error and leave the builder usable, and costly patterns must finish within
 * a time limit.
 */
#include "fixtures/cpu_clock.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/gitignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

namespace gi = vesk_code_domain::gitignore;
using gi::Verdict;

namespace {

gi::Matcher make(std::initializer_list<std::string_view> lines, std::string base = "/") {
  gi::Builder b(base);
  for (auto l : lines) {
    auto r = b.add_line(l);
    // ASSERT_TRUE would not compile here, as it returns without a value. The message is evaluated
    // on failure alone, so error() is not called for an accepted line.
    EXPECT_TRUE(r.has_value()) << l << ": " << r.error();
  }
  auto m = b.build();
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

struct Case {
  // An initializer_list does not own its elements. They live as long as the cases array because
  // the rows are brace-initialised in place; a Case assigned from a temporary would dangle.
  std::initializer_list<std::string_view> patterns;
  std::string_view path;
  bool is_dir;
  Verdict want;
};

TEST(Gitignore, MatchingTable) {
  const Verdict I = Verdict::Ignore, W = Verdict::Whitelist, N = Verdict::None;
  // In the row with the two-byte character the literal is split before the c, because \x would
  // otherwise swallow it as another hex digit.
  const Case cases[] = {
      // Unanchored names match at any depth, against the last component.
      {{"*.log"}, "a.log", false, I},
      {{"*.log"}, "deep/er/a.log", false, I},
      {{"*.log"}, "a.log/x.txt", false, I},  // through the parent directory
      {{"*.log"}, "a.logx", false, N},
      {{"build"}, "src/build/out.o", false, I},
      // Anchored patterns: leading slash or a slash in the middle.
      {{"/e2e"}, "e2e/login.ts", false, I},
      {{"/e2e"}, "web/e2e/x.ts", false, N},
      {{"doc/frotz"}, "doc/frotz", false, I},
      {{"doc/frotz"}, "a/doc/frotz", false, N},
      // '*' and '?' never cross '/'.
      {{"src/*.c"}, "src/a.c", false, I},
      {{"src/*.c"}, "src/x/a.c", false, N},
      {{"a?c"}, "abc", false, I},
      {{"a?c"}, "a/c", false, N},
      {{"a?c"}, "a\xC3\xA9" "c", false, I},  // '?' is one character, not one byte
      // Directory-only patterns.
      {{"tests/"}, "tests/unit/a.py", false, I},
      {{"tests/"}, "src/tests/b.py", false, I},
      {{"tests/"}, "tests", false, N},
      {{"tests/"}, "tests", true, I},
      // Negation: the last matching pattern decides.
      {{"*_test.go", "!keep_test.go"}, "pkg/a_test.go", false, I},
      {{"*_test.go", "!keep_test.go"}, "pkg/keep_test.go", false, W},
      {{"!keep_test.go", "*_test.go"}, "pkg/keep_test.go", false, I},
      {{"!only"}, "only", false, W},
      // Double stars.
      {{"**/foo"}, "foo", false, I},
      {{"**/foo"}, "a/b/foo", false, I},
      {{"**/foo/bar"}, "x/foo/bar", false, I},
      {{"abc/**"}, "abc/x/y", false, I},
      {{"abc/**"}, "abc", true, N},
      {{"a/**/b"}, "a/b", false, I},
      {{"a/**/b"}, "a/x/y/b", false, I},
      {{"a/**/b"}, "a/xb", false, N},
      {{"**"}, "any/thing", false, I},
      {{"a**b"}, "axxb", false, I},      // not a double star: acts as '*'
      {{"/a**b"}, "ax/b", false, N},
      // Character classes.
      {{"file[0-9].txt"}, "file7.txt", false, I},
      {{"file[0-9].txt"}, "filex.txt", false, N},
      {{"file[!0-9].txt"}, "filex.txt", false, I},
      {{"file[^0-9].txt"}, "file1.txt", false, N},
      {{"[]]x"}, "]x", false, I},
      {{"[[:digit:]]z"}, "5z", false, I},
      {{"[[:upper:]]z"}, "az", false, N},
      {{"a[/]b"}, "a/b", false, N},
      {{"[\xC3\xA9]"}, "\xC3\xA9", false, I},
      // An unclosed '[' is a literal.
      {{"a[b"}, "a[b", false, I},
      {{"a[b"}, "ab", false, N},
      // Escapes and trailing blanks.
      {{"\\#hash"}, "#hash", false, I},
      {{"\\!bang"}, "!bang", false, I},
      {{"\\*"}, "*", false, I},
      {{"\\*"}, "x", false, N},
      {{"name   "}, "name", false, I},
      {{"name\\ "}, "name ", false, I},
      {{"name\\ "}, "name", false, N},
      {{"x.txt\r"}, "x.txt", false, I},
      // Case-sensitive.
      {{"Tests/"}, "tests/a.py", false, N},
      // Comments and blanks hold nothing.
      {{"# *.log", ""}, "a.log", false, N},
  };
  for (const Case& c : cases) {
    const gi::Matcher m = make(c.patterns);
    std::string shown;
    for (auto p : c.patterns) shown += std::string(p) + " | ";
    // is_dir describes the last component only; parents count as directories. With tests/ and the
    // file tests/unit/a.py, neither the file nor tests/unit matches, but the parent tests does, so
    // the answer is Ignore.
    EXPECT_EQ(m.matched_rel_or_any_parents(c.path, c.is_dir), c.want) << shown << " vs " << c.path;
  }
}

TEST(Gitignore, PathOnlyQueryIgnoresParents) {
  const gi::Matcher m = make({"tests/"});
  // The parent-aware query would say Ignore here. A caller of matched_rel has to deal with ignored
  // parent directories itself.
  EXPECT_EQ(m.matched_rel("tests/a.py", false), Verdict::None);
  EXPECT_EQ(m.matched_rel("tests", true), Verdict::Ignore);
}

TEST(Gitignore, RejectedLines) {
  // The pattern with the NUL needs its explicit length: built from the literal alone, the view
  // would end at the NUL and hold just the valid pattern a.
  const std::string_view rejected[] = {
      "foo\\",          // trailing lone backslash
      "[z-a]",          // reversed range
      "x[[:nope:]]",    // unknown POSIX class
      "!",  "/", "!/",  // nothing but markers
      std::string_view("a\0b", 3),
      "a\nb",
  };
  for (auto line : rejected) {
    gi::Builder b("/");
    auto r = b.add_line(line);
    EXPECT_FALSE(r.has_value()) << line;
    if (!r) EXPECT_FALSE(r.error().empty());
    // A rejected line leaves no partial pattern behind, and build() still succeeds.
    EXPECT_TRUE(b.build()->empty()) << line;
  }
  // Not rejected: comments, blanks, escaped backslash, an unclosed class.
  for (std::string_view ok : {"#x", "", "   ", "foo\\\\", "a[b", "[a-a]", "**/**"}) {
    gi::Builder b("/");
    EXPECT_TRUE(b.add_line(ok).has_value()) << ok;
  }
}

TEST(Gitignore, AddTextCountsAndListsErrors) {
  gi::Builder b("/repo");
  auto r = b.add_text("\xEF\xBB\xBF*.log\r\n# c\n\n!keep.log\nbad\\\n[z-a]\nbuild/\n", "/repo/.gitignore");
  ASSERT_FALSE(r.has_value());
  // Errors are gathered into one string, joined by "; ". Numbers start at 1 and include comments
  // and blanks, so they match what an editor shows.
  EXPECT_NE(r.error().find("/repo/.gitignore: line 5:"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("; /repo/.gitignore: line 6:"), std::string::npos) << r.error();
  auto m = b.build();
  ASSERT_TRUE(m.has_value());
  // The error does not undo the good lines: *.log and build/ are the two ignores, !keep.log the
  // whitelist entry.
  EXPECT_EQ(m->num_ignores(), 2u);
  EXPECT_EQ(m->num_whitelists(), 1u);
  // The byte-order mark was dropped: the first pattern works.
  EXPECT_EQ(m->matched_path_or_any_parents("/repo/x/a.log", false), Verdict::Ignore);
  EXPECT_EQ(m->matched_path_or_any_parents("/repo/keep.log", false), Verdict::Whitelist);
  EXPECT_EQ(m->matched_path_or_any_parents("/repo/build/a/b.c", false), Verdict::Ignore);
  // A relative path that does not start with the base is taken as relative to it.
  EXPECT_EQ(m->matched_path_or_any_parents("x/a.log", false), Verdict::Ignore);
  EXPECT_EQ(m->matched_path_or_any_parents("./build", true), Verdict::Ignore);
}

TEST(Gitignore, AnchoredUnderRelativeAndAbsoluteBase) {
  const gi::Matcher m = make({"/top.txt"}, "./proj");
  EXPECT_EQ(m.base(), std::filesystem::path("proj"));
  EXPECT_EQ(m.matched_path_or_any_parents("top.txt", false), Verdict::Ignore);
  EXPECT_EQ(m.matched_path_or_any_parents("sub/top.txt", false), Verdict::None);
  EXPECT_EQ(m.matched_path_or_any_parents("proj/top.txt", false), Verdict::Ignore);  // base taken off
  EXPECT_EQ(m.matched_path_or_any_parents("./proj/top.txt", false), Verdict::Ignore);
  const gi::Matcher dot = make({"/top.txt"}, ".");
  EXPECT_EQ(dot.matched_path_or_any_parents("./top.txt", false), Verdict::Ignore);
  EXPECT_EQ(dot.matched_path_or_any_parents("top.txt", false), Verdict::Ignore);
  const gi::Matcher a = make({"/top.txt"}, "/r/p");
  EXPECT_EQ(a.matched_path_or_any_parents("/r/p/top.txt", false), Verdict::Ignore);
  EXPECT_EQ(a.matched_path_or_any_parents("/r/p/s/top.txt", false), Verdict::None);
}

TEST(Gitignore, HostilePatternsStayFast) {
  const gi::Matcher m = make({"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "**/**/**/**/**/**/**/**/z"});
  // There is no b in the path, so the first pattern can never match; naive backtracking would try
  // every way of sharing out the letters among the stars before giving up.
  const std::string path = std::string(4000, 'a');
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m.matched_rel(path, false), Verdict::None);
  // 500 nested directories ending in y do the same to the chain of double stars, which wants a z.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "d/";
    return s + "y";
  }();
  // The parent-aware query adds to the load, since each of the 500 directories may be matched as
  // well.
  EXPECT_EQ(m.matched_rel_or_any_parents(deep, false), Verdict::None);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Gitignore, AddFileRefusesLinksAndSpecialFiles) {
  const vesk_test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path;
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // add_file reads it.
  std::ofstream(dir / "real") << "*.o\n";
  std::filesystem::create_symlink(dir / "real", dir / "link");
  // No writer ever opens this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  {
    gi::Builder b(dir);
    EXPECT_TRUE(b.add_file(dir / "real").has_value());
    EXPECT_EQ(b.build()->num_ignores(), 1u);
  }
  // link points to the very file accepted above, so its refusal is due to being a link and not to
  // its content.
  for (const char* name : {"link", "fifo", "missing"}) {
    gi::Builder b(dir);
    auto r = b.add_file(dir / name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
    EXPECT_TRUE(b.build()->empty());
  }
}

}  // namespace
