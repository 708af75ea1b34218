#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/proc_table.h"
#include "history/git_fixture.h"
#include "history/log.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/change/cochange.h"
#include "vesk/engine/change/tests_for.h"
#include "vesk/engine/contracts/contract_breaks.h"
#include "vesk/engine/history/changes.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/git.h"
#include "vesk/engine/history/snapshots.h"
#include "vesk/engine/history/timeline.h"

namespace {

namespace gr = vesk_engine::history;
using history_fixture::Repo;
using vesk_test::TempDir;
namespace stdfs = std::filesystem;

// A directory put first on PATH holding a `git` script, for the test's life;
// "{log}" in the script's body names a file beside it.
struct StandInGit {
  TempDir dir;
  std::string old_path;
  // Declared after dir because its initialiser reads dir.path, and members are initialised in
  // declaration order.
  stdfs::path log;
  explicit StandInGit(std::string body) : log(dir.path / "calls.log") {
    // Each pass searches from the front again until no placeholder is left, so the log's own path
    // must not contain "{log}". The 5 is the placeholder's length.
    for (auto at = body.find("{log}"); at != std::string::npos; at = body.find("{log}"))
      body.replace(at, 5, log.string());
    const stdfs::path script = dir.path / "git";
    vesk_test::write_file(script, "#!/bin/sh\n" + body + "\n");
    // The script needs its execute bit, or the PATH search would not run it as git.
    stdfs::permissions(script, stdfs::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // unset PATH is kept as empty text.
    old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  }
  // The body runs before dir is destroyed, so PATH stops naming the directory first.
  ~StandInGit() { ::setenv("PATH", old_path.c_str(), 1); }
  // Runs the real git after noting its arguments.
  static constexpr const char* RECORDING = "echo \"$*\" >> '{log}'\nPATH=\"${PATH#*:}\" exec git \"$@\"";
  // A missing log reads as empty text, so comparing with "" asserts that the script was never
  // started.
  std::string calls() const { return stdfs::exists(log) ? vesk_test::slurp(log) : ""; }
};

TEST(GitRev, ResolveRevRefusesOptionsAndResolvesPrefixes) {
  Repo r;
  r.write("a.txt", "a\n");
  const std::string sha = r.commit("one");
  // RECORDING strips the first PATH entry before its exec; otherwise the script would find itself
  // again instead of the real git.
  StandInGit git(StandInGit::RECORDING);
  for (const char* bad : {"", "--all", "--output=x", "-"}) {
    SCOPED_TRACE(bad);
    auto rev = gr::resolve_rev(r.repo(), bad);
    ASSERT_FALSE(rev);
    EXPECT_EQ(rev.error(), fmt::format("not a git work tree or unknown rev {}: {}", bad, r.repo()));
  }
  EXPECT_EQ(git.calls(), "");  // git never started
  // The file that "--output=x" could have made, had git taken the text as an option.
  EXPECT_FALSE(stdfs::exists(r.dir / "x"));

  // Seven digits are enough to name the commit: sha comes back in full, while rev keeps the text
  // as the caller gave it.
  auto prefix = gr::resolve_rev(r.repo(), sha.substr(0, 7));
  ASSERT_TRUE(prefix) << prefix.error();
  EXPECT_EQ(prefix->sha, sha);
  EXPECT_EQ(prefix->rev, sha.substr(0, 7));
  // "--end-of-options" stops git from reading the revision as an option, and "^{commit}" accepts
  // only a name that leads to a commit.
  EXPECT_NE(git.calls().find("rev-parse --verify --quiet --end-of-options " + sha.substr(0, 7) + "^{commit}"),
            std::string::npos)
      << git.calls();
  // A repository's own configuration can name a program as its fsmonitor; this override on the
  // command line keeps git from starting it.
  EXPECT_NE(git.calls().find("-c core.fsmonitor=false"), std::string::npos);

  // An unknown revision and a directory without a repository give the same text, so a caller
  // cannot tell them apart by it.
  EXPECT_EQ(gr::resolve_rev(r.repo(), "nope").error(), "not a git work tree or unknown rev nope: " + r.repo());
  TempDir plain;
  EXPECT_EQ(gr::resolve_rev(plain.path.string(), "HEAD").error(),
            "not a git work tree or unknown rev HEAD: " + plain.path.string());
}

TEST(GitRev, MissingOrStalledGitIsAFailureText) {
  Repo r;
  {
    const char* old = ::getenv("PATH");
    const std::string keep = old ? old : "";
    ::setenv("PATH", "/nonexistent-vesk-path", 1);
    auto rev = gr::resolve_rev(r.repo(), "HEAD");
    ::setenv("PATH", keep.c_str(), 1);
    // PATH is already restored here, because a failed ASSERT leaves the test at once and would
    // skip any later restore.
    ASSERT_FALSE(rev);
    EXPECT_EQ(rev.error(), "git not found on PATH: No such file or directory");
  }
  // "$$" is the shell's process id, and exec keeps it, so the log names the sleeping process
  // itself. The single ">" overwrites, so after two stalled calls the file holds the id of the
  // later one.
  StandInGit stalled("echo $$ > '{log}'\nexec sleep 30");
  const stdfs::path pid_file = stalled.log;
  gr::set_git_timeout(std::chrono::milliseconds(200));
  auto rev = gr::resolve_rev(r.repo(), "HEAD");
  auto files = gr::changed_files(r.repo(), gr::Rev{"HEAD", "HEAD"});
  // Reset before the assertions, so that a failure here does not leave later tests with a 200 ms
  // limit.
  gr::set_git_timeout(gr::kGitTimeout);
  ASSERT_FALSE(rev);
  EXPECT_EQ(rev.error(), "git rev-parse timed out after 0.2s in " + r.repo());
  EXPECT_EQ(files.error(), "git diff timed out after 0.2s in " + r.repo());
  // The stalled child is gone (a zombie of a non-reaping init counts as gone).
  const std::string pid = vesk_test::slurp(pid_file).substr(0, vesk_test::slurp(pid_file).find('\n'));
  EXPECT_EQ(vesk_test::running_after_kill([&](const vesk_test::ProcEntry& p) { return std::to_string(p.pid) == pid; }), 0u);
}

// Every file under `dir` with its bytes ("/" for a directory), links not followed.
std::map<std::string, std::string> tree_of(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = stdfs::relative(it->path(), dir).string();
    // Leaves out git's own directory and its contents, though the walk still passes through them.
    // ".gitignore" matches neither test, so a change to it shows in the comparison.
    if (rel.starts_with(".git/") || rel == ".git") continue;
    out[rel] = it->is_directory() ? "/" : vesk_test::slurp(it->path());
  }
  return out;
}

// A repository path cut by a NUL ("repo\0x") names the repository itself to
// the system; every entry refuses it as no directory and leaves the
// repository as it was (no .gitignore replaced, no cache or .vesk made), and
// no git runs in it.
TEST(NulInARepositoryPath, EveryEntryRefusesItUntouched) {
  Repo r;
  r.write(".gitignore", "build/\n");
  r.write("src/a.ts", "export function a() { return 1; }\n");
  r.commit("one");
  const auto before = tree_of(r.dir);
  // The explicit length 2 keeps the NUL and the "x"; built from the bare literal, the string would
  // end at the NUL and equal the real path.
  const std::string cut = r.repo() + std::string("\0x", 2);
  StandInGit git(StandInGit::RECORDING);
  const std::string not_a_dir = "not a directory: " + cut;
  struct Case {
    const char* name;
    // Held as a function so that the entry runs inside the loop, with the tree compared right
    // after it.
    std::function<std::string()> run;
    std::string want;
  };
  // Generic because the entries return different result types. A success becomes the text
  // "succeeded", which fails the comparison without asking a successful result for its error.
  auto error_of = [](const auto& result) { return result ? std::string("succeeded") : std::string(result.error()); };
  const Case cases[] = {
      {"graph delta", [&] { return error_of(vesk_engine::delta::graph_delta_vs_rev(cut, "HEAD")); }, not_a_dir},
      {"timeline", [&] { return error_of(vesk_engine::timeline::build_timeline(cut, vesk_engine::timeline::TimelineArgs::defaults())); }, not_a_dir},
      {"co-change", [&] { return error_of(vesk_engine::cochange::cochange_vs_rev(cut, "HEAD", {})); }, not_a_dir},
      {"contract breaks", [&] { return error_of(vesk_engine::contracts::contract_breaks_vs_rev(cut, "HEAD", {})); }, not_a_dir},
      {"tests for a revision", [&] { return error_of(vesk_engine::tests_for::tests_for_rev(cut, "HEAD", {})); }, not_a_dir},
      {"history sync", [&] { return error_of(vesk_engine::history::history_sync(cut, {})); }, cut + " is not a directory"},
      {"build", [&] { return error_of(vesk_engine::assembly::generate_one_opts(cut, true, {})); }, not_a_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
    EXPECT_EQ(tree_of(r.dir), before);
  }
  EXPECT_EQ(git.calls(), "");
}

TEST(GitChanges, ChangedFilesAndDeclaredRenames) {
  Repo r;
  r.write(".gitignore", "ignored.txt\n");
  r.write("keep.txt", "same\n");
  r.write("b.txt", "line one\nline two\nline three\nline four\n");
  r.write(".vesk/overlay.toml", "version = 1\n");
  const std::string base = r.commit("base");
  r.write("new.txt", "untracked\n");
  r.write("ignored.txt", "ignored\n");
  r.write(".vesk/overlay.toml", "version = 1\n# changed\n");
  r.write(".vesk-notes/a", "note\n");
  // The move is staged but not committed, so comparing the base commit with the working tree must
  // find it.
  r.git({"mv", "b.txt", "c.txt"});
  const gr::Rev rev{"HEAD", base};
  auto files = gr::changed_files(r.repo(), rev);
  ASSERT_TRUE(files) << files.error();
  // The rename counts under both names, and the untracked new.txt is listed. The ignored file and
  // the changed .vesk/overlay.toml are left out, while .vesk-notes stays because only the exact
  // directory name is excluded.
  EXPECT_EQ(*files, (std::vector<std::string>{".vesk-notes/a", "b.txt", "c.txt", "new.txt"}));
  EXPECT_EQ(gr::declared_renames(r.repo(), rev), (std::vector<gr::RenamePair>{{"b.txt", "c.txt"}}));
  // No object has this id, so the diff fails; the message shows the revision text "gone", not the
  // id.
  EXPECT_EQ(gr::changed_files(r.repo(), gr::Rev{"gone", std::string(40, 'f')}).error(),
            "git diff gone failed in " + r.repo());

  // Between two commits; a text that could be an option never reaches git.
  const std::string moved = r.commit("moved");
  EXPECT_EQ(gr::renames_between(r.repo(), base, moved), (std::vector<gr::RenamePair>{{"b.txt", "c.txt"}}));
  EXPECT_TRUE(gr::renames_between(r.repo(), base, "--output=" + (r.dir / "out").string()).empty());
  EXPECT_TRUE(gr::renames_between(r.repo(), "-p", moved).empty());
  EXPECT_FALSE(stdfs::exists(r.dir / "out"));
  // The two NUL-separated lists are merged, sorted and freed of duplicates: "a" is in both but
  // comes out once. ".vesk" and ".vesk/x" are dropped, ".veskx" is not.
  EXPECT_EQ(gr::changed_paths(std::string("z\0.vesk\0.vesk/x\0a\0", 18), std::string("a\0.veskx\0", 9)),
            (std::vector<std::string>{".veskx", "a", "z"}));
}

TEST(GitChanges, NameStatusRecords) {
  using P = std::vector<gr::RenamePair>;
  struct Case {
    const char* name;
    std::string bytes;
    P pairs;
  };
  // The byte 0xff never occurs in valid UTF-8; the expected path holds U+FFFD in its place.
  const std::string bad = "\xff";
  // A copy carries two paths, as a rename does, but yields no pair. Both must still be consumed,
  // or "b" would be read as the next status. A rename missing a path yields nothing, yet a last
  // path without a closing NUL is accepted.
  const Case cases[] = {
      {"copy then rename", std::string("C075\0a\0b\0R100\0c\0d\0", 20), P{{"c", "d"}}},
      {"other statuses carry one path", std::string("M\0x\0A\0y\0R090\0o\0n\0D\0z\0", 25), P{{"o", "n"}}},
      {"empty statuses skipped", std::string("\0\0R1\0a\0b", 9), P{{"a", "b"}}},
      {"rename cut short", std::string("R100\0o\0", 7), P{}},
      {"status without path", std::string("R100\0", 5), P{}},
      {"invalid bytes replaced", "R100" + std::string(1, '\0') + "a" + bad + std::string(1, '\0') + "b", P{{"a\xEF\xBF\xBD", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gr::parse_name_status(c.bytes), c.pairs);
  }
}

TEST(GitLog, FirstParentWindowOldestFirst) {
  Repo r;
  r.write("f", "a\n");
  const std::string a = r.commit("A", "1700000001 +0000");
  r.write("f", "b\n");
  const std::string b = r.commit("B", "1700000002 +0000");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("s", "side\n");
  const std::string s = r.commit("S", "1700000003 +0000");
  r.git({"checkout", "-q", "main"});
  // Main has not moved since the branch began, so without "--no-ff" git would fast-forward and
  // make no merge commit. The verbatim cleanup keeps the subject's leading blanks.
  history_fixture::git_in(r.dir, {"merge", "-q", "--no-ff", "--cleanup=verbatim", "-m", "  C merge", "side"}, {}, "1700000004 +0000");
  const std::string c = r.git({"rev-parse", "HEAD"});
  r.write("f", "d\n");
  const std::string d = r.commit("D", "1700000005 +0000");

  // The limit counts back from the tip: D, C and B are taken, A falls outside, and the result is
  // then given oldest first.
  auto log = gr::first_parent_log(r.repo(), gr::Rev{"main", d}, 3);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0], (gr::RevInfo{b, 1700000002, "B"}));  // committer time, not the author's
  EXPECT_EQ((*log)[1], (gr::RevInfo{c, 1700000004, "  C merge"}));  // leading blanks kept
  EXPECT_EQ((*log)[2], (gr::RevInfo{d, 1700000005, "D"}));
  auto all = gr::first_parent_log(r.repo(), gr::Rev{"main", d}, 200);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);  // A, B, C, D: the side commit never appears
  EXPECT_EQ(all->front().sha, a);
  for (const auto& info : *all) EXPECT_NE(info.sha, s);

  StandInGit git(StandInGit::RECORDING);
  // A limit of zero is a success with an empty list, not an error, and starts no "git log".
  auto none = gr::first_parent_log(r.repo(), gr::Rev{"main", d}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(git.calls().find(" log "), std::string::npos) << git.calls();
  // The error names rev-list, so the failure comes from that command and not from "git log".
  EXPECT_EQ(gr::first_parent_log(r.repo(), gr::Rev{"nope", std::string(40, 'e')}, 3).error(),
            "git rev-list nope failed in " + r.repo());
}

TEST(GitLog, LogRecords) {
  const std::string id(40, 'a');
  const std::string upper(40, 'B');
  // Ends every field with a NUL, the last one too.
  auto nul = [](std::initializer_list<std::string> fields) {
    std::string out;
    for (const auto& f : fields) out += f + std::string(1, '\0');
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<gr::RevInfo> records;
  };
  // Fields are read in threes: id, time, subject. A bad id or time drops its whole triple and
  // reading goes on at the next, so "xyz", "1", "s" vanishes and the record with time 2 survives.
  // Twenty nines exceed a signed 64-bit number, whose maximum is about 9.2e18.
  const Case cases[] = {
      {"plain", nul({id, "12", "subject"}), {{id, 12, "subject"}}},
      {"upper-case id lowered, signed time", nul({upper, "+7", " s "}), {{std::string(40, 'b'), 7, " s "}}},
      {"negative time", nul({id, "-5", ""}), {{id, -5, ""}}},
      {"bad id dropped", nul({"xyz", "1", "s", id, "2", "t"}), {{id, 2, "t"}}},
      {"sign alone dropped", nul({id, "-", "s"}), {}},
      {"time out of range dropped", nul({id, "99999999999999999999", "s"}), {}},
      {"trailing fields ignored", nul({id, "1", "s", id}), {{id, 1, "s"}}},
      {"invalid bytes replaced", nul({id, "1", "a\xff"}), {{id, 1, "a\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gr::parse_log_records(c.bytes), c.records);
  }
  // A one-line subject of 1 MiB is kept whole here; storing cuts it.
  const std::string long_subject(1 << 20, 's');
  auto records = gr::parse_log_records(nul({id, "1", long_subject}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subject.size(), long_subject.size());
}

}  // namespace
