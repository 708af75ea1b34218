#pragma once
// Every git child of the engine, whoever runs it, is confined so that no
// program named by the analysed repository runs: not its filters (clean,
// smudge, process), text conversions or external diff drivers, its fsmonitor,
// hooks or pager, nor a transport (ssh command, remote helper) a lazy fetch
// would start. Its configuration is hostile input like its files. A confined
// child gets "--no-pager", "-c core.fsmonitor=false", "-c
// core.hooksPath=/dev/null" and "-c log.showSignature=false" before the
// operation, GIT_ALLOW_PROTOCOL empty (no transport at all),
// GIT_TERMINAL_PROMPT=0 and GIT_OPTIONAL_LOCKS=0, and an overall deadline
// (git_deadline()) besides its inactivity deadline. Per subcommand:
// "--no-ext-diff --no-textconv --ignore-submodules=dirty" for diff (a dirty
// submodule is otherwise inspected by a git child under the submodule's own
// configuration), "--no-ext-diff --no-textconv" for log, "--no-textconv" for
// blame. Before a subcommand that may read working-tree files (diff,
// ls-files, status), the configured filter drivers are listed by a confined
// child that reads none, and each is switched off for the operation (its
// clean, smudge and process commands emptied, required false, given through
// --config-env so that any driver name survives).
//
// The history sync reads a repository only through the local `git`, one child
// per command, confined as above and in a fixed configuration of its own:
// "-C <repo>", quoted paths off; LC_ALL=C, no system configuration, GIT_PAGER
// cat, and none of the variables that would point git at another repository
// (GIT_DIR and its kin).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/process.h"

namespace vesk_snapshots {

// How long a git child may run in all: 30 minutes unless lowered.
inline constexpr std::chrono::milliseconds kGitDeadline = std::chrono::minutes(30);
std::chrono::milliseconds git_deadline();
// Process-wide; for tests that need a trickling git to be stopped quickly.
void set_git_deadline(std::chrono::milliseconds deadline);

// The confined child for `operation` (its subcommand first, then the
// subcommand's arguments) in `repo`: program "git", arguments "-C", `repo`,
// the confinement's global options, the global options the runner put in
// `base.args`, one switch-off per name of `filter_drivers`, the subcommand, its
// confinement flags and the rest of `operation`. The environment is `base`'s
// plus the confinement's; the streams and the inactivity deadline are
// `base`'s (its program is ignored); the deadline is git_deadline().
vesk_core::process::Command confined_git(vesk_core::process::Command base, std::string_view repo,
                                         std::span<const std::string> operation,
                                         std::span<const std::string> filter_drivers = {});

// Runs confined_git(base, repo, operation, drivers) and collects its output,
// the drivers read first (by a confined "config --null --name-only --list" of
// the same base) when the subcommand may read working-tree files. That
// listing's failure, or its unsuccessful Output, is returned as the
// operation's.
std::expected<vesk_core::process::Output, vesk_core::process::ProcessError> run_confined_git(
    const vesk_core::process::Command& base, std::string_view repo, std::span<const std::string> operation);

// The filter driver names (the subsection of every "filter.<name>.<key>") of
// a NUL-terminated configuration name listing, each once, in first-seen order.
std::vector<std::string> filter_drivers(std::string_view listing);

// A git child silent this long is killed and reaped (the engine's git runner
// waits as long).
inline constexpr std::chrono::milliseconds kGitInactivity = std::chrono::seconds(300);

// The child's standard output, or one of "the git binary was not found on
// PATH ({}); history sync reads the repo with the local git", "could not run
// git: {}", "`git {}` failed ({}): {}" and "`git {}` failed ({})" (the
// subcommand, the exit status or "timed out after 300s", standard error
// trimmed). A child silent for `inactivity`, or running past git_deadline(),
// is killed and reaped ("still running after {}s"), as is one running when a
// stop is requested ("interrupted").
std::expected<std::string, std::string> run_git(const std::filesystem::path& repo, std::span<const std::string> args,
                                                std::chrono::milliseconds inactivity = kGitInactivity);

// What a partial clone (`git clone --filter=...`) has not fetched of what a
// git read needed. No confined child may fetch (a lazy fetch is a
// transport), so such a read fails; these say what is missing and how to
// get it.
struct MissingObjects {
  std::vector<std::string> oids;  // in listing order
  std::string remote;             // the promisor remote that has them, "" when none is configured
};

// The objects `git rev-list --objects --missing=print <rev_args>` finds
// missing (that listing fetches nothing), with the promisor remote; none
// when nothing is missing or git cannot tell.
std::optional<MissingObjects> missing_objects(const std::filesystem::path& repo, std::span<const std::string> rev_args);

// The promisor remote of a partial clone ("" when the repository is none).
std::string promisor_remote(const std::filesystem::path& repo);

// "{what} needs {n} {objects} that this partial clone has not fetched from its
// remote {remote}[ ({named})], and vesk never lets git fetch: fetch them with
// `git -C {repo} rev-list --objects --missing=print {rev_args} | sed -n
// 's/^?//p' | git -C {repo} fetch {remote} --stdin`, or use a full clone (git
// clone without --filter)"; for a repository that is no partial clone, that
// it lacks them (`git fsck` tells more). `objects` names what they are;
// `named` the first few of them, when the caller knows their paths.
std::string missing_objects_text(std::string_view what, std::string_view objects, const std::filesystem::path& repo,
                                 const MissingObjects& missing, std::span<const std::string> rev_args,
                                 std::string_view named = {});

// A text as one word of a POSIX shell command: bare when it holds only
// characters no shell reads specially, else single-quoted.
std::string shell_word(std::string_view text);

// 40 or 64 characters of 0-9 and a-f: a full commit id.
bool is_commit_sha(std::string_view s);

// The bytes before the first line feed (one carriage return before it
// dropped), decoded as UTF-8 with replacement.
std::string first_line(std::string_view bytes);

}  // namespace vesk_snapshots
