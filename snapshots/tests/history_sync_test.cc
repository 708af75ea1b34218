/*
 * Tests the way from git's output to stored history: parsing log and blame text, running the git
 * program with its limits and error messages, and whole syncs read back with read_history. The
 * parser tests feed handwritten bytes and compare results as text, while the others run the real
 * git in a GitRepo or put a scripted one on PATH through FakeGit. PATH and GIT_DIR belong to the
 * whole process, and a deadline given to set_git_deadline outlasts the call, so a test that
 * changes one of them has to undo it before it can end.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/snapshots/git_runner.h"
#include "vesk/snapshots/history_sync.h"

namespace {

using namespace vesk_snapshots;
using vesk_snapshots_test::GitRepo;
namespace stdfs = std::filesystem;

// Parentheses matter: with braces this would be a two-character string, not 40 times the letter,
// and 40 is the length parse_log asks of a sha.
const std::string kSha(40, 'a');
const std::string kShaB(40, 'b');

// Writes a commit as the first character of its sha, its time and its files, as in "a@100:
// new/a(3,1<old/a)": 3 lines added, 1 deleted, renamed from old/a. One character is enough to tell
// kSha from kShaB. A count that is absent, as for a binary file, prints as "-".
std::string files_text(const std::vector<HistoryCommit>& commits) {
  std::string out;
  for (const auto& c : commits) {
    out += c.c.substr(0, 1) + "@" + std::to_string(c.t) + ":";
    for (const auto& f : c.files)
      out += fmt::format(" {}({},{}{})", f.p, f.a ? std::to_string(*f.a) : "-", f.d ? std::to_string(*f.d) : "-",
                         f.from ? "<" + *f.from : "");
    out += "\n";
  }
  return out;
}

using namespace std::literals;

TEST(ParseLog, RecordsAndMessages) {
  struct Row {
    std::string what, out, want;
  };
  // The 100 is a literal of its own because a hex escape swallows all hex digits that follow, so
  // "\x1f100" would be one oversized escape. For a like reason "\0" is kept apart from a following
  // "1" below, which would otherwise make the octal escape \01.
  const std::string head = "\x1e" + kSha + "\x1f" + "100";
  // The s suffix keeps the NUL bytes, at which a plain char pointer would end. An entry is added,
  // deleted and path, closed by NUL; when the path is empty, the old and new paths follow as two
  // more pieces. The NUL after a record's final path may be missing, as in new(3,1<old). A count
  // too large for 32 bits stops at 4294967295, as 99999999999 does.
  const Row rows[] = {
      {"empty output", "", ""},
      {"blank output", " \n\t", ""},
      {"entries, binary, saturated count",
       head + "\0\n1\t2\ta.txt\0-\t-\timg.png\0" "99999999999\t0\tbig\0"s + "\x1e" + kShaB + "\x1f-5",
       "a@100: a.txt(1,2) img.png(-,-) big(4294967295,0)\nb@-5:\n"},
      {"a rename", head + "\0\n3\t1\t\0old/a\0new/a\0" "1\t1\tz\0"s, "a@100: new/a(3,1<old/a) z(1,1)\n"},
      {"rename ending the record", head + "\0\n3\t1\t\0old\0new"s, "a@100: new(3,1<old)\n"},
      {"text before the first record", "warning: x\n" + head,
       "git log: unexpected output before the first commit record: \"warning: x\\n\""},
      {"no record at all", std::string(100, 'y'),
       "git log: unexpected output before the first commit record: \"" + std::string(80, 'y') + "\""},
      {"39-character sha", "\x1e" + std::string(39, 'a') + "\x1f" + "1",
       "git log: malformed commit header \"" + std::string(39, 'a') + "\\u{1f}1\""},
      {"two unit separators", head + "\x1f", "git log: malformed commit header \"" + kSha + "\\u{1f}100\\u{1f}\""},
      {"empty record", "\x1e\x1e", "git log: malformed commit header \"\""},
      {"bad time", "\x1e" + kSha + "\x1f" + " 1x", "git log: commit " + kSha + " has committer time \" 1x\""},
      {"no tabs", head + "\0abc"s, "git log: commit " + kSha + ": unparseable numstat entry \"abc\""},
      {"bad added", head + "\0+1\t2\tp"s, "git log: commit " + kSha + ": bad added count \"+1\""},
      {"bad deleted", head + "\0" "1\t\tp"s, "git log: commit " + kSha + ": bad deleted count \"\""},
      {"rename as the last piece", head + "\0" "1\t1\t"s,
       "git log: commit " + kSha + ": rename entry without both paths"},
      {"rename without the old path's end", head + "\0" "1\t1\t\0old"s,
       "git log: commit " + kSha + ": rename entry without both paths"},
      {"rename whose old path ends the record", head + "\0" "1\t1\t\0old\0"s,
       "git log: commit " + kSha + ": rename entry with an empty path"},
      {"rename with an empty old path", head + "\0" "1\t1\t\0\0new"s,
       "git log: commit " + kSha + ": rename entry with an empty path"},
  };
  for (const Row& row : rows) {
    // Success and failure go through one comparison, so a row expecting rows fails with the error
    // text shown, and the reverse.
    auto r = parse_log(row.out);
    EXPECT_EQ(r ? files_text(*r) : r.error(), row.want) << row.what;
  }
}

TEST(ParseBlame, RunsAndMessages) {
  auto header = [](const std::string& sha, int orig, int final_line) {
    return fmt::format("{} {} {}\n", sha, orig, final_line);
  };
  struct Row {
    std::string what, out, want;
  };
  const Row rows[] = {
      {"lines 1-3 and 4 of one committer time form one run",
       "committer-time 99\n" + header(kSha, 1, 1) + "committer-time 50\nauthor x\n\tline\n" + header(kSha, 2, 2) +
           "\tline\n" + header(kSha, 3, 3) + "\tl\n" + header(kShaB, 1, 4) + "committer-time 50\n\tl\n",
       "[1,4,50]"},
      {"another time between splits into three runs",
       header(kSha, 1, 1) + "committer-time 5\n" + header(kShaB, 1, 2) + "committer-time 6\n" + header(kSha, 3, 3) +
           "committer-time 7\n",
       "[1,1,5][2,2,6][3,3,5]"},
      {"final lines sorted", header(kSha, 1, 3) + "committer-time 5\n" + header(kSha, 1, 1), "[1,1,5][3,3,5]"},
      {"empty output", "", ""},
      {"header ending after one number", kSha + " 1\n", "blame: malformed line header \"" + kSha + " 1\""},
      {"bad final line", kSha + " 1 x\n",
       "blame: malformed line header \"" + kSha + " 1 x\""},
      {"bad time", header(kSha, 1, 1) + "committer-time soon\n", "blame: bad committer-time \"soon\""},
      {"no time", header(kSha, 1, 1), "blame: no committer-time for commit " + kSha},
  };
  for (const Row& row : rows) {
    auto r = parse_blame(row.out);
    std::string got;
    if (r)
      for (const auto& run : *r) got += fmt::format("[{},{},{}]", run[0], run[1], run[2]);
    EXPECT_EQ(r ? got : r.error(), row.want) << row.what;
  }
}

TEST(GitRunner, FirstLine) {
  EXPECT_EQ(first_line("a\r\nb\n"), "a");
  EXPECT_EQ(first_line("whole"), "whole");
  EXPECT_EQ(first_line("\n"), "");
  EXPECT_EQ(first_line(""), "");
  // A byte that is not valid UTF-8 comes back as U+FFFD, three bytes long.
  EXPECT_EQ(first_line("x\xFF\n"), "x\xEF\xBF\xBD");
}

// A stand-in `git` first on PATH for one test.
struct FakeGit {
  // PATH is replaced by this directory, not extended, so an empty script leaves no git to be found
  // at all. Scripts must therefore name outside programs by full path, as /bin/sleep.
  vesk_test::TempDir dir;
  // Filled by its initialiser before the constructor body overwrites PATH, so the destructor has
  // the former value to put back.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit FakeGit(std::string_view script) {
    if (!script.empty()) {
      vesk_test::write_file(dir.path / "git", "#!/bin/sh\n" + std::string(script));
      ::chmod((dir.path / "git").c_str(), 0755);
    }
    ::setenv("PATH", dir.path.c_str(), 1);
  }
  ~FakeGit() { ::setenv("PATH", saved_path.c_str(), 1); }
};

TEST(GitRunner, Failures) {
  // Must come before any FakeGit, since the GitRepo constructor runs "git init" and needs the real
  // program. The blocks below end one FakeGit before the next begins.
  GitRepo repo;
  const std::string log[] = {"log"};
  {
    FakeGit none("");
    auto r = run_git(repo.root, log);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the git binary was not found on PATH (")) << r.error();
    EXPECT_TRUE(r.error().ends_with("); history sync reads the repo with the local git")) << r.error();
  }
  {
    FakeGit quiet("exit 1\n");
    auto r = run_git(repo.root, log);
    ASSERT_FALSE(r);
    // With nothing on standard error the message stops at the status; the next block shows text
    // from there added after a colon, trimmed.
    EXPECT_EQ(r.error(), "`git log` failed (exit status: 1)");
  }
  {
    FakeGit talky("printf '  bad things\\n' >&2; exit 3\n");
    auto r = run_git(repo.root, log);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "`git log` failed (exit status: 3): bad things");
  }
  {
    // A silent child is killed at the deadline (lowered here from 300 s).
    FakeGit stalled("exec /bin/sleep 30\n");
    // The exec in the script turns the shell itself into sleep, so there is one process to kill
    // and no sleeping child is left behind.
    auto r = run_git(repo.root, log, std::chrono::milliseconds(200));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "`git log` failed (timed out after 0.2s)");
  }
  {
    // A child flooding standard error is drained while it runs and ends normally.
    FakeGit flood("/usr/bin/head -c 4000000 /dev/zero | /usr/bin/tr '\\0' x >&2; echo out; exit 0\n");
    // 4,000,000 bytes are far more than a pipe holds. If standard error were read only after the
    // child ended, the child would block while writing and never reach "echo out". On success that
    // text is not part of the result.
    auto r = run_git(repo.root, log);
    ASSERT_TRUE(r) << r.error().substr(0, 200);
    EXPECT_EQ(*r, "out\n");
  }
}

TEST(GitRunner, ShellWordsAndMissingObjectTexts) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {"/srv/repo-1.2", "/srv/repo-1.2"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"", "''"}, {"$HOME", "'$HOME'"},
      {"a;rm", "'a;rm'"}};
  for (const auto& [text, word] : words) EXPECT_EQ(shell_word(text), word) << text;
  const std::string revs[] = {"--no-walk", "abc"};
  // With a remote the text offers a command to fetch the objects, with the path quoted for the
  // shell; the empty remote further down gets the fsck hint instead.
  EXPECT_EQ(missing_objects_text("revision v1", "file", "/r r", MissingObjects{{"1", "2"}, "up"}, revs, "a.ts"),
            "revision v1 needs 2 files (a.ts) that this partial clone has not fetched from its remote up, and vesk "
            "never lets git fetch: fetch them with `git -C '/r r' rev-list --objects --missing=print --no-walk abc | "
            "sed -n 's/^?//p' | git -C '/r r' fetch up --stdin`, or use a full clone (git clone without --filter)");
  EXPECT_EQ(missing_objects_text("revision v1", "file", "/r", MissingObjects{{"1"}, ""}, revs),
            "revision v1 needs 1 file that this repository lacks; `git -C /r fsck` tells more");
}

TEST(GitConfinement, FilterDriversOfAListing) {
  struct Row {
    const char* what;
    std::string listing;
    std::vector<std::string> want;
  };
  // Keys end in NUL, and the driver is what lies between "filter." and the last dot:
  // "filter.a.b=c.clean" gives "a.b=c". So "filter.clean" has no driver, while "filter..clean" has
  // one with an empty name.
  const Row rows[] = {
      {"none", "core.bare\0user.name\0"s, {}},
      {"each driver once, in order", "filter.b.clean\0filter.a.smudge\0filter.b.required\0"s, {"b", "a"}},
      {"a name with dots, an equals sign and case kept", "filter.a.b=c.clean\0filter.Up.process\0"s,
       {"a.b=c", "Up"}},
      {"a key without a driver, or of another section", "filter.clean\0filters.x.clean\0diff.x.textconv\0"s, {}},
      {"an empty driver name; no final NUL", "filter..clean\0filter.z.clean"s, {"", "z"}},
  };
  for (const Row& row : rows) EXPECT_EQ(filter_drivers(row.listing), row.want) << row.what;
}

TEST(GitRunner, ATricklingChildIsStoppedAtItsDeadline) {
  GitRepo repo;
  // Sixty rounds of 0.05 s take at least 3 s, with a byte of output in each, so the child is never
  // silent for long and has to be stopped by its total running time.
  FakeGit trickle("i=0; while [ $i -lt 60 ]; do printf x; /bin/sleep 0.05; i=$((i+1)); done\n");
  set_git_deadline(std::chrono::milliseconds(300));
  const std::string log[] = {"log"};
  const auto started = std::chrono::steady_clock::now();
  auto r = run_git(repo.root, log);
  // Put back before the first assertion, because a failing ASSERT returns at once and would leave
  // the short deadline to later tests.
  set_git_deadline(kGitDeadline);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`git log` failed (still running after 0.3s)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(GitRunner, IgnoresTheCallersGitDir) {
  GitRepo repo;
  // Committed before GIT_DIR is set: the fixture's git inherits the environment and would look for
  // the nonexistent directory.
  repo.commit("first", 1000);
  ::setenv("GIT_DIR", "/nonexistent/.git", 1);
  const std::string args[] = {"rev-parse", "--show-toplevel"};
  auto r = run_git(repo.root, args);
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(first_line(*r), repo.root.string());
}

TEST(HistorySync, RefusalsNameTheirCause) {
  GitRepo repo;
  const HistorySyncOptions defaults;
  HistorySyncOptions zero;
  zero.max_commits = 0;
  vesk_test::TempDir plain;
  vesk_test::write_file(plain.path / "file", "");
  struct Row {
    std::string what;
    stdfs::path path;
    const HistorySyncOptions* options;
    std::string want_start;
  };
  // The zero limit is paired with a path that does not exist, which shows that options are checked
  // before the path.
  const Row rows[] = {
      {"max_commits 0", "/nonexistent", &zero, "max_commits must be at least 1"},
      {"a plain file", plain.path / "file", &defaults, (plain.path / "file").string() + " is not a directory"},
      {"outside any work tree", plain.path, &defaults,
       plain.path.string() + " is not inside a git work tree: `git rev-parse` failed (exit status: 128): fatal:"},
      {"a fresh repository", repo.root, &defaults,
       repo.root.string() + " has no commits: HEAD does not name a commit"},
  };
  for (const Row& row : rows) {
    auto r = history_sync(row.path, *row.options);
    ASSERT_FALSE(r) << row.what;
    EXPECT_TRUE(r.error().starts_with(row.want_start)) << row.what << ": " << r.error();
  }
  // A refused sync must leave nothing behind in the repository.
  EXPECT_FALSE(stdfs::exists(repo.root / ".vesk"));
}

// A repository below the top of its work tree sees only its own commits,
// with paths relative to itself.
TEST(HistorySync, SubdirectoryRepository) {
  GitRepo top("top");
  top.write("outside.txt", "x\n");
  top.commit("outside", 1000);
  top.write("sub/a.txt", "a\n");
  top.commit("inside", 2000);
  top.write("outside.txt", "y\n");
  top.commit("outside again", 3000);
  HistorySyncOptions options;
  options.blame = true;
  // One second after the epoch, so the commits at 1000, 2000 and 3000 all lie inside the window.
  // Its spaces appear as underscores in the printed line, which keeps the fields separable.
  options.since = "1970-01-01 00:00:01 +0000";
  options.surface = "test";
  testing::internal::CaptureStderr();
  auto r = history_sync(top.root / "sub", options);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // Of the three commits, the one at 2000 alone touches sub.
  EXPECT_EQ(r->commits, 1u);
  EXPECT_EQ(printed, fmt::format("[history] sync repo=sub head={} commits=1 files=1 renames=0 binary=0 blame_files=1 "
                                 "runs=1 window=max:2000,since:1970-01-01_00:00:01_+0000 surface=test\n",
                                 r->head.substr(0, 12)));
  auto snapshot = vesk_code_domain::snapshots::read_history(top.root / "sub");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->meta.relative_to, "sub/");
  // The first character of the sha is dropped because the test does not fix it.
  EXPECT_EQ(files_text(snapshot->commits).substr(1), "@2000: a.txt(1,0)\n");
  ASSERT_EQ(snapshot->blame.size(), 1u);
  EXPECT_EQ(snapshot->blame[0].p, "a.txt");
  EXPECT_EQ(snapshot->blame[0].runs, (std::vector<BlameRun>{{1, 1, 2000}}));
}

// Deleted, symlinked and newest-binary files are not blamed; the most changed
// come first and ties go by path.
TEST(HistorySync, BlameChoosesRegularTextFiles) {
  // By number of changes gone.txt leads with three, then a.txt and img.bin with two, then b.txt
  // and link with one. Leaving out the deleted file, the symbolic link and the file whose newest
  // change is binary gives a.txt before b.txt.
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.write("gone.txt", "1\n");
  repo.write("img.bin", "text\n");
  repo.commit("one", 1000);
  repo.write("a.txt", "1\n2\n");
  repo.write("gone.txt", "1\n2\n");
  // The explicit length keeps the leading NUL, which makes git count the file as binary.
  repo.write("img.bin", std::string("\0\1\2", 3));
  stdfs::create_symlink("a.txt", repo.root / "link");
  repo.write("b.txt", "b\n");
  repo.commit("two", 2000);
  repo.git("rm -q gone.txt");
  repo.commit("three", 3000);
  const std::vector<HistoryCommit> none;
  auto log_commits = [&] {
    const std::string args[] = {"log", "-z", "--numstat", "--format=%x1e%H%x1f%ct"};
    return *parse_log(*run_git(repo.root, args));
  };
  const auto commits = log_commits();
  // git log lists the newest commit first, so the front one is HEAD.
  const std::string head = commits.front().c;
  auto blamed = blame_top_files(repo.root, head, commits, 300);
  ASSERT_TRUE(blamed) << blamed.error();
  std::string got;
  for (const auto& b : *blamed) got += b.p + " ";
  EXPECT_EQ(got, "a.txt b.txt ");
  EXPECT_EQ((*blamed)[0].runs, (std::vector<BlameRun>{{1, 1, 1000}, {2, 2, 2000}}));
  auto one = blame_top_files(repo.root, head, commits, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].p, "a.txt");  // changed twice
  auto zero = blame_top_files(repo.root, head, none, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
}

}  // namespace
