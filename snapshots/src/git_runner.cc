#include "vesk/snapshots/git_runner.h"

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/process.h"

namespace vesk_snapshots {

namespace process = vesk_core::process;
using vesk_code_domain::path_text::lossy_utf8;

std::expected<std::string, std::string> run_git(const std::filesystem::path& repo, std::span<const std::string> args,
                                                std::chrono::milliseconds inactivity) {
  process::Command cmd;
  cmd.program = "git";
  // core.fsmonitor=false: no hook program named by the repository runs.
  cmd.args = {"-C", repo.string(), "-c", "core.quotepath=off", "-c", "log.showSignature=false", "-c",
              "core.fsmonitor=false"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env_set = {{"LC_ALL", "C"},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_PAGER", "cat"},
                 {"GIT_TERMINAL_PROMPT", "0"},
                 {"GIT_OPTIONAL_LOCKS", "0"}};
  cmd.env_unset = {"GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE",
                   "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY",  "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                   "GIT_NAMESPACE",    "GIT_PREFIX"};
  cmd.stdout_mode = process::Stdio::Pipe;
  cmd.stderr_mode = process::Stdio::Pipe;
  cmd.inactivity = inactivity;

  const std::string subcommand = args.empty() ? std::string() : args.front();
  auto out = process::run(cmd);
  if (!out) {
    const process::ProcessError& e = out.error();
    switch (e.kind) {
      case process::ProcessError::Kind::NotFound:
        return std::unexpected(fmt::format(
            "the git binary was not found on PATH ({}); history sync reads the repo with the local git", e.message));
      case process::ProcessError::Kind::Spawn:
        return std::unexpected(fmt::format("could not run git: {}", e.message));
      default:
        return std::unexpected(fmt::format("`git {}` failed ({})", subcommand, e.message));
    }
  }
  if (out->status.success()) return std::move(out->out);
  const std::string err = lossy_utf8(out->err);
  const std::string_view trimmed = vesk_code_domain::unicode_ws::trim(err);
  if (trimmed.empty()) return std::unexpected(fmt::format("`git {}` failed ({})", subcommand, out->status.describe()));
  return std::unexpected(fmt::format("`git {}` failed ({}): {}", subcommand, out->status.describe(), trimmed));
}

bool is_commit_sha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string first_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return lossy_utf8(line);
}

}  // namespace vesk_snapshots
