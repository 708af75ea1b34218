#pragma once
// Small git repositories made inside a test's temporary directory: every
// commit is made with a fixed identity and a committer time of the test's
// choosing, so logs and blames are predictable.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fixtures/temp_dir.h"

namespace vesk_snapshots_test {

// The text single-quoted for a POSIX shell (test paths only).
inline std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

struct GitRepo {
  vesk_test::TempDir tmp;
  std::filesystem::path root;

  explicit GitRepo(std::string_view sub = "repo") : root(tmp.path / sub) {
    std::filesystem::create_directories(root);
    git("init -q -b main");
  }

  // Runs "git <args>" in the repository; false when it fails.
  bool git(std::string_view args, std::string_view env = "") const {
    const std::string cmd = fmt::format(
        "cd {} && {} GIT_CONFIG_NOSYSTEM=1 HOME={} git -c user.name=t -c user.email=t@e -c commit.gpgsign=false {} "
        ">/dev/null 2>&1",
        sh_quote(root.string()), env, sh_quote(tmp.path.string()), args);
    return std::system(cmd.c_str()) == 0;
  }

  void write(std::string_view rel, std::string_view text) const { vesk_test::write_file(root / rel, text); }

  // Stages everything and commits at the given committer (and author) time.
  void commit(std::string_view message, long time) const {
    git("add -A");
    git(fmt::format("commit -q --allow-empty -m {}", sh_quote(message)),
        fmt::format("GIT_AUTHOR_DATE='@{} +0000' GIT_COMMITTER_DATE='@{} +0000'", time, time));
  }
};

}  // namespace vesk_snapshots_test
