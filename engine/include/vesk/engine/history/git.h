#pragma once
// The engine's git children for revisions and history, and the revision
// lookup every revision-based analysis starts from.
//
// Every child is confined by the shared git confinement
// (vesk/snapshots/git_runner.h: no program named by the analysed repository
// runs, an overall deadline) and run from an argument vector, with standard
// input from the null device and standard error dropped, under the
// inactivity deadline of git_timeout(): a child that neither writes nor exits
// for that long is killed and reaped, as is one running when the caller's
// stop is requested. Revision texts reach git only after "--end-of-options"
// and are refused before git runs when empty or starting with "-".
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/core/process.h"

namespace vesk_engine::history {

// A revision resolved against one repository: the text the caller wrote (used
// in messages only) and the full commit id every later git command receives.
struct Rev {
  std::string rev;
  std::string sha;
  bool operator==(const Rev&) const = default;
};

// The complete standard output; nullopt when git ran and exited
// unsuccessfully (the caller words that); the error is a failure text
// (failure_text).
using GitOutput = std::expected<std::optional<std::string>, std::string>;

// The inactivity deadline of every git child: 300 s unless lowered.
inline constexpr std::chrono::milliseconds kGitTimeout = std::chrono::seconds(300);
std::chrono::milliseconds git_timeout();
// Process-wide; for tests that need a stalled git to give up quickly.
void set_git_timeout(std::chrono::milliseconds timeout);

// A prepared, unstarted child for `operation` (its subcommand first), confined,
// standard input null, standard output a pipe, standard error null, the
// deadline of git_timeout(). For a subcommand that reads no working-tree file
// (cat-file, ls-tree, rev-list...): one that may is run by git_output, which
// switches the repository's filters off first.
vesk_core::process::Command git(std::string_view repo, std::span<const std::string> operation);

// Whether a child was stopped (silent too long, past its deadline, or
// interrupted) rather than unable to run.
bool stopped(const vesk_core::process::ProcessError& error);

// The failure text of a child that could not run or was stopped; `subcommand`
// is the operation's first argument: "git {} timed out after {}s in {}",
// "git {} still running after {}s in {}", "git {} interrupted in {}", else
// "git not found on PATH: {}".
std::string failure_text(const vesk_core::process::ProcessError& error, std::string_view subcommand,
                         std::string_view repo);

// Runs git(repo) with `args` appended and collects its standard output.
GitOutput git_output(std::string_view repo, std::span<const std::string> args);
GitOutput git_output(std::string_view repo, std::initializer_list<std::string_view> args);

// "rev-parse --verify --quiet --end-of-options <rev>^{commit}". Fails with
// "not a git work tree or unknown rev {}: {}" (rev, repo) for an empty
// revision or one starting with "-" (git is not started), an unsuccessful
// exit or empty output; a runner failure text is passed on unchanged.
std::expected<Rev, std::string> resolve_rev(std::string_view repo, std::string_view rev);

// 40 or 64 hexadecimal characters, either case.
bool is_commit_id(std::string_view text);

// The NUL-separated, non-empty pieces of `bytes`, each decoded as UTF-8 with
// invalid sequences replaced.
std::vector<std::string> nul_fields_lossy(std::string_view bytes);

}  // namespace vesk_engine::history
