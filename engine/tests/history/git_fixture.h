#pragma once
// Small git repositories made in a test, and a temporary directory of the
// test's own (TMPDIR points into it) so that scratch trees can be counted.
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/core/process.h"

namespace history_fixture {

namespace stdfs = std::filesystem;

// Runs git in `dir` with a fixed identity and dates and no user or system
// configuration; the trimmed-of-one-newline standard output. `input` feeds
// standard input (mktree).
// Author dates are fixed; `date` is the committer date.
inline vesk_core::process::Command git_command(const stdfs::path& dir, std::vector<std::string> args,
                                               std::string input = {}, std::string date = "1700000000 +0000") {
  vesk_core::process::Command c;
  c.program = "git";
  c.args = {"-C", dir.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "T"},          {"GIT_AUTHOR_EMAIL", "t@example.com"},
               {"GIT_COMMITTER_NAME", "T"},       {"GIT_COMMITTER_EMAIL", "t@example.com"},
               {"GIT_AUTHOR_DATE", "1600000000 +0000"},         {"GIT_COMMITTER_DATE", date},
               {"GIT_CONFIG_NOSYSTEM", "1"},      {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  c.stderr_mode = vesk_core::process::Stdio::Pipe;
  if (!input.empty()) {
    c.stdin_mode = vesk_core::process::Stdio::Pipe;
    c.input = std::move(input);
  }
  return c;
}

inline std::string git_in(const stdfs::path& dir, std::vector<std::string> args, std::string input = {},
                          std::string date = "1700000000 +0000") {
  auto out = vesk_core::process::run(git_command(dir, args, std::move(input), std::move(date)));
  EXPECT_TRUE(out && out->status.success()) << "git " << (args.empty() ? "" : args.front()) << ": "
                                            << (out ? out->err : out.error().message);
  if (!out) return {};
  std::string text = std::move(out->out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// TMPDIR set to a fresh directory for the test's life (restored after).
struct OwnTmp {
  vesk_test::TempDir dir;
  std::optional<std::string> old;
  OwnTmp() {
    if (const char* t = ::getenv("TMPDIR")) old = t;
    ::setenv("TMPDIR", dir.path.c_str(), 1);
  }
  ~OwnTmp() {
    if (old)
      ::setenv("TMPDIR", old->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Entries left in the temporary directory.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir.path)) ++n;
    return n;
  }
};

struct Repo {
  vesk_test::TempDir root;
  stdfs::path dir;
  explicit Repo(std::string_view name = "repo") : dir(root.path / std::string(name)) {
    stdfs::create_directories(dir);
    git({"init", "-q", "-b", "main"});
  }
  std::string git(std::vector<std::string> args, std::string input = {}) { return git_in(dir, std::move(args), std::move(input)); }
  void write(const std::string& rel, std::string_view text) const { vesk_test::write_file(dir / rel, text); }
  // Stages everything and commits; the new commit's id.
  std::string commit(const std::string& message, std::string date = "1700000000 +0000") {
    git_in(dir, {"add", "-A"});
    git_in(dir, {"commit", "-q", "--allow-empty", "-m", message}, {}, std::move(date));
    return git({"rev-parse", "HEAD"});
  }
  std::string repo() const { return dir.string(); }
};

// A blob of `text` in the repository's object store; its id.
inline std::string blob(Repo& r, std::string text) { return r.git({"hash-object", "-w", "--stdin"}, std::move(text)); }

// A commit of a crafted tree: (mode, type, oid, path) rows given to `git mktree`
// (nested paths as subtrees), committed without touching the index.
struct TreeRow {
  std::string mode, type, oid, path;
};
inline std::string crafted_tree(Repo& r, const std::vector<TreeRow>& rows) {
  std::map<std::string, std::vector<TreeRow>> below;
  std::string listing;
  for (const TreeRow& row : rows) {
    const auto slash = row.path.find('/');
    if (slash == std::string::npos) {
      listing += row.mode + " " + row.type + " " + row.oid + "\t" + row.path + std::string(1, '\0');
    } else {
      below[row.path.substr(0, slash)].push_back({row.mode, row.type, row.oid, row.path.substr(slash + 1)});
    }
  }
  for (const auto& [name, sub] : below)
    listing += "040000 tree " + crafted_tree(r, sub) + "\t" + name + std::string(1, '\0');
  return r.git({"mktree", "-z", "--missing"}, listing);
}

// Commits the crafted tree on top of HEAD (when there is one) and moves the
// branch to it; the commit's id. The index and the working tree stay as they were.
inline std::string crafted_commit(Repo& r, const std::vector<TreeRow>& rows, const std::string& message = "crafted") {
  const std::string tree = crafted_tree(r, rows);
  std::vector<std::string> args = {"commit-tree", tree, "-m", message};
  auto head = vesk_core::process::run(git_command(r.dir, {"rev-parse", "--verify", "--quiet", "HEAD"}));
  if (head && head->status.success() && head->out.size() > 1) args.insert(args.end(), {"-p", head->out.substr(0, head->out.size() - 1)});
  const std::string sha = r.git(args);
  r.git({"update-ref", "refs/heads/main", sha});
  return sha;
}

}  // namespace history_fixture
