/*
 * Checks how the include directories of a C or C++ repository are found from compile databases,
 * CMake files and conventional directory names. The first tests take the pieces one at a time:
 * splitting a command, reading its include options, streaming the JSON, joining paths and picking
 * arguments out of CMake text. The last two run IncludeRoots::read on temporary repositories,
 * where these sources are merged into one ordered list and files that lead outside are left out.
 */
#include "vesk/engine/assembly/include_roots.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/temp_dir.h"

namespace vesk_engine::assembly::c_includes {
namespace {

namespace stdfs = std::filesystem;
using vesk_code_domain::project_roots::ProjectRoot;

// A repository in a temporary directory that lists the files written to it.
class TempRepo {
 public:
  const stdfs::path& root() const { return tmp_.path; }
  // Puts the file on disk and in the list handed to read. Links and copies that a test makes
  // itself are on disk only.
  void write(const std::string& rel, const std::string& text) {
    vesk_test::write_file(tmp_.path / rel, text);
    sources_.emplace_back(rel, text);
  }
  const std::vector<std::pair<std::string, std::string>>& sources() const { return sources_; }

 private:
  vesk_test::TempDir tmp_;
  std::vector<std::pair<std::string, std::string>> sources_;
};

std::vector<std::string> words_of(const std::string& cmd) { return split_command(cmd); }

TEST(IncludeRoots, SplitsCommandsLikeAShell) {
  EXPECT_EQ(words_of(R"(cc -I"a b" '-I c d' -Ie\ f x.c)"),
            (std::vector<std::string>{"cc", "-Ia b", "-I c d", "-Ie f", "x.c"}));
  // Quotes make a word even with nothing between them.
  EXPECT_EQ(words_of(R"(cc "" '')"), (std::vector<std::string>{"cc", "", ""}));
  // Inside double quotes a backslash escapes a quote, a dollar sign or another backslash; before
  // "q" it stays as text. An unclosed quote runs to the end of the command and is no error.
  EXPECT_EQ(words_of(R"(a "x\"y\$z\\w\q" "unclosed b)"), (std::vector<std::string>{"a", "x\"y$z\\w\\q", "unclosed b"}));
  // A lone backslash at the end is dropped.
  EXPECT_EQ(words_of("  a\t\tb\\"), (std::vector<std::string>{"a", "b"}));
}

TEST(IncludeRoots, IncludeOptionsOfOneEntry) {
  const stdfs::path base = "/repo";
  auto dirs = [&](std::vector<std::string> args) {
    CompileEntry e;
    e.directory = "/repo";
    e.arguments = std::move(args);
    std::vector<std::string> out;
    for (const auto& d : entry_include_dirs(e, base)) out.push_back(d.string());
    return out;
  };
  // The directory is put in front but the path is not normalised, so the dot remains.
  EXPECT_EQ(dirs({"cc", "-I."}), (std::vector<std::string>{"/repo/."}));
  // The value may be joined to the option or be the next argument. A bare "-I" takes the next
  // argument whatever it looks like, hence "/repo/-Ifoo".
  EXPECT_EQ(dirs({"cc", "-isystem/opt/x", "-iquote", "q", "-I", "-Ifoo"}),
            (std::vector<std::string>{"/opt/x", "/repo/q", "/repo/-Ifoo"}));
  // None of these gives a directory: a value starting with "=", a value of "-", and a last "-I"
  // with nothing after it.
  EXPECT_EQ(dirs({"cc", "-I=sys", "-I", "-", "-I"}), std::vector<std::string>{});
  // "arguments" wins over "command"; without either nothing.
  CompileEntry both;
  both.arguments = std::vector<std::string>{"cc", "-Ia"};
  both.command = "cc -Ib";
  ASSERT_EQ(entry_include_dirs(both, base).size(), 1u);
  // This entry has no directory, so the relative path is resolved against base.
  EXPECT_EQ(entry_include_dirs(both, base)[0], stdfs::path("/repo/a"));
  EXPECT_TRUE(entry_include_dirs(CompileEntry{}, base).empty());
}

TEST(IncludeRoots, ReadsCompileDatabasesAsAStream) {
  std::vector<CompileEntry> seen;
  // Clears seen first, so each call shows only its own entries. The result is the error text, or
  // nullopt when the whole input was read.
  auto read = [&](const std::string& text) {
    seen.clear();
    std::istringstream in(text);
    return read_compile_commands(in, [&](const CompileEntry& e) { seen.push_back(e); });
  };
  // An entry may be an object or an array holding directory, command and arguments in that order.
  // The unknown "output" is skipped with all its nesting, and null counts as absent, so the third
  // entry equals a default one.
  EXPECT_EQ(read(R"([{"directory":"/r","command":"cc -Ia","file":"x.c","output":{"deep":[1,{"x":null}]}},
                     ["/s", null, ["cc","-Ib"]], {"arguments":null}] )"),
            std::nullopt);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].command, "cc -Ia");
  EXPECT_EQ(seen[1].directory, "/s");
  EXPECT_EQ(seen[1].arguments, (std::vector<std::string>{"cc", "-Ib"}));
  EXPECT_EQ(seen[2], CompileEntry{});

  const auto number = read(R"([{"command":"cc"},{"command":5}])");
  ASSERT_TRUE(number.has_value());
  EXPECT_NE(number->find("invalid type: integer `5`, expected a string at line 1"), std::string::npos) << *number;
  EXPECT_NE(read(R"({"a":1})")->find("expected a JSON array of compile commands"), std::string::npos);
  EXPECT_NE(read(R"([{"command":"a","command":"b"}])")->find("duplicate field `command`"), std::string::npos);
  // Text after the closing bracket and input that breaks off are errors too.
  EXPECT_TRUE(read("[] x").has_value());
  EXPECT_TRUE(read("[{").has_value());
}

TEST(IncludeRoots, JoinsRelativePaths) {
  EXPECT_EQ(join_rel("a/b", "../c"), "a/c");
  EXPECT_EQ(join_rel("", "."), "");
  // Backslashes separate parts as well. The first ".." uses up "a", the second would climb above
  // the root, and that gives nullopt, while an empty string means the root itself.
  EXPECT_EQ(join_rel("a", "..\\..\\x"), std::nullopt);
  EXPECT_EQ(join_rel("/a//b/", "./c//d"), "a/b/c/d");
}

TEST(IncludeRoots, CmakeTokensCommandsAndCandidates) {
  // Command names match in any case. Comments, the target name, keywords such as BEFORE and
  // PUBLIC, and nested parentheses give no directory, and neither does project().
  const std::string text = R"(# comment (include_directories(nope))
#[[ bracket comment include_directories(nope) ]]
INCLUDE_DIRECTORIES(BEFORE "q u o" [=[br]=] ${CMAKE_SOURCE_DIR})
target_include_directories(tgt PUBLIC inc PRIVATE ../sib (nested x) "$<BUILD_INTERFACE:gen>")
project(x)
)";
  // Variables and generator expressions come through as written; cmake_candidate decides later
  // whether they can be used.
  EXPECT_EQ(cmake_include_dirs(text),
            (std::vector<std::string>{"q u o", "br", "${CMAKE_SOURCE_DIR}", "inc", "../sib", "$<BUILD_INTERFACE:gen>"}));
  // A "[" that opens no bracket argument is an ordinary character of the word.
  EXPECT_EQ(cmake_tokens("a[b c"), (std::vector<CmakeTok>{{CmakeTok::Kind::Unquoted, "a[b"}, {CmakeTok::Kind::Unquoted, "c"}}));
  // The closing bracket needs as many "=" as the opening one, so the inner "]]" is content.
  EXPECT_EQ(cmake_tokens("[==[x]]y]==]"), (std::vector<CmakeTok>{{CmakeTok::Kind::Quoted, "x]]y"}}));

  const RootForms forms{{"/repo"}};
  // dir is the directory the argument is relative to. A want of "" is the repository root, nullopt
  // means that the argument gives no root.
  struct Case {
    std::string arg, dir;
    std::optional<std::string> want;
  };
  // A variable must be followed by a slash or the end, so "${CMAKE_SOURCE_DIR}inc" is refused.
  // "../sib" works from "sub" but leaves the repository from its root. Absolute paths are
  // normalised before the root is cut off: "/repo/../repo/x/./y" becomes "x/y".
  const std::vector<Case> cases = {
      {"${CMAKE_SOURCE_DIR}", "sub", ""},
      {"${CMAKE_CURRENT_SOURCE_DIR}/inc", "sub", "sub/inc"},
      {"${CMAKE_SOURCE_DIR}inc", "sub", std::nullopt},
      {"${OTHER}/inc", "sub", std::nullopt},
      {"$<TARGET:x>", "sub", std::nullopt},
      {"../sib", "sub", "sib"},
      {"../sib", "", std::nullopt},
      {"/repo/lib/include", "sub", "lib/include"},
      {"/elsewhere/include", "sub", std::nullopt},
      {"/repo/../repo/x/./y", "", "x/y"},
      {"  ", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cmake_candidate(c.arg, c.dir, forms), c.want) << c.arg << " in " << c.dir;
}

TEST(IncludeRoots, ReadGivesRootsInSourceOrder) {
  TempRepo repo;
  repo.write("include/app.h", "");
  repo.write("src/main.c", "");
  repo.write("lib/inc/lib.h", "");
  repo.write("docs/include/readme.md", "");
  repo.write("compile_commands.json",
             R"([{"directory":")" + repo.root().string() + R"(","arguments":["cc","-Iinclude","-Imissing","-I."]}])");
  repo.write("CMakeLists.txt", "project(p)\ntarget_include_directories(app PUBLIC include lib/inc)\n");
  // A broken database in a build directory: one warning, nothing from it.
  repo.write("build/compile_commands.json", R"([{"command":"cc -Isrc"},{"command":5}])");

  const std::vector<ProjectRoot> roots = {ProjectRoot::make("docs", "npm", "package.json", std::nullopt)};
  testing::internal::CaptureStderr();
  const IncludeRoots r = IncludeRoots::read(repo.root(), repo.sources(), roots, "myrepo");
  const std::string err = testing::internal::GetCapturedStderr();

  // Each directory appears once, at its first mention, while the counters below count per source:
  // include is found by all three, so 2 + 2 + 1 finds make three roots. The missing directory is
  // not counted.
  EXPECT_EQ(r.roots, (std::vector<std::string>{"include", "", "lib/inc"}));
  EXPECT_EQ(r.from_compile_commands, 2u);
  EXPECT_EQ(r.from_cmake, 2u);
  EXPECT_EQ(r.from_conventional, 1u);  // include; docs/include holds no C or C++ file
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with("[c-includes] warning: skipped malformed compile_commands.json file=" +
                                        (repo.root() / "build" / "compile_commands.json").string() + " repo=myrepo: "))
      << r.warnings[0];
  EXPECT_NE(err.find(r.warnings[0]), std::string::npos);

  // No C or C++ file: nothing is read.
  TempRepo plain;
  // With a C file present, the broken database below would leave a warning and the result would
  // differ from a default one.
  plain.write("a.ts", "");
  plain.write("compile_commands.json", "not json");
  EXPECT_EQ(IncludeRoots::read(plain.root(), plain.sources(), {}, "x"), IncludeRoots{});
}

TEST(IncludeRoots, DatabaseOutsideTheRepositoryIsNotRead) {
  TempRepo repo;
  repo.write("inc/a.h", "");
  TempRepo outside;
  // Read, it would make the repository's "inc" a root.
  outside.write("compile_commands.json",
                R"([{"directory":"/","arguments":["cc","-I)" + (repo.root() / "inc").string() + R"("]}])");
  std::error_code ec;
  // The link has the name and place read looks for, but its target lies in the other directory.
  stdfs::create_symlink(outside.root() / "compile_commands.json", repo.root() / "compile_commands.json", ec);
  ASSERT_FALSE(ec);
  const IncludeRoots r = IncludeRoots::read(repo.root(), repo.sources(), {}, "x");
  EXPECT_TRUE(r.roots.empty());
  EXPECT_EQ(r.from_compile_commands, 0u);
  // A database left out for its location gives no warning, unlike a malformed one.
  EXPECT_TRUE(r.warnings.empty());

  // The same database inside the repository is read.
  stdfs::remove(repo.root() / "compile_commands.json");
  // The same content as a regular file does give "inc", so the empty result above came from the
  // location and not from the text. The link is removed first because copy_file fails when the
  // target exists.
  stdfs::copy_file(outside.root() / "compile_commands.json", repo.root() / "compile_commands.json");
  EXPECT_EQ(IncludeRoots::read(repo.root(), repo.sources(), {}, "x").roots, (std::vector<std::string>{"inc"}));

  // A CMakeLists.txt that leads out of the repository is not read either.
  TempRepo cm;
  // lib is no root by name alone, so it can come only from the CMake file.
  cm.write("lib/x.h", "");
  TempRepo cm_outside;
  cm_outside.write("CMakeLists.txt", "target_include_directories(t PUBLIC lib)\n");
  stdfs::create_symlink(cm_outside.root() / "CMakeLists.txt", cm.root() / "CMakeLists.txt", ec);
  ASSERT_FALSE(ec);
  const IncludeRoots linked = IncludeRoots::read(cm.root(), cm.sources(), {}, "x");
  EXPECT_EQ(linked.from_cmake, 0u);
  EXPECT_TRUE(linked.roots.empty());
  stdfs::remove(cm.root() / "CMakeLists.txt");
  stdfs::copy_file(cm_outside.root() / "CMakeLists.txt", cm.root() / "CMakeLists.txt");
  EXPECT_EQ(IncludeRoots::read(cm.root(), cm.sources(), {}, "x").roots, (std::vector<std::string>{"lib"}));
}

}  // namespace
}  // namespace vesk_engine::assembly::c_includes
