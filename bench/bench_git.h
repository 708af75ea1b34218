#pragma once
// git for benchmarks that build small histories: a fixed identity and neither
// the user's nor the system's configuration. A failure ends the benchmark.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vesk/core/process.h"

namespace vesk_bench {

inline void git(const std::filesystem::path& repo, std::vector<std::string> args) {
  vesk_core::process::Command c;
  c.program = "git";
  c.args = {"-C", repo.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "B"}, {"GIT_AUTHOR_EMAIL", "b@example.com"}, {"GIT_COMMITTER_NAME", "B"},
               {"GIT_COMMITTER_EMAIL", "b@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto out = vesk_core::process::run(c);
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "git %s failed\n", args.front().c_str());
    std::abort();
  }
}

}  // namespace vesk_bench
