#pragma once
// The history sync reads a repository only through the local `git`, one child
// per command, in a fixed configuration: "-C <repo>", quoted paths off,
// signatures off, no fsmonitor; LC_ALL=C, no system configuration, no pager,
// no prompt, no optional locks, and none of the variables that would point
// git at another repository (GIT_DIR and its kin). No program configured by
// the analysed repository runs.
#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vesk_snapshots {

// A git child silent this long is killed and reaped (the engine's git runner
// waits as long).
inline constexpr std::chrono::milliseconds kGitInactivity = std::chrono::seconds(300);

// The child's standard output, or one of "the git binary was not found on
// PATH ({}); history sync reads the repo with the local git", "could not run
// git: {}", "`git {}` failed ({}): {}" and "`git {}` failed ({})" (the
// subcommand, the exit status or "timed out after 300s", standard error
// trimmed). A child silent for `inactivity` is killed and reaped.
std::expected<std::string, std::string> run_git(const std::filesystem::path& repo, std::span<const std::string> args,
                                                std::chrono::milliseconds inactivity = kGitInactivity);

// 40 or 64 characters of 0-9 and a-f: a full commit id.
bool is_commit_sha(std::string_view s);

// The bytes before the first line feed (one carriage return before it
// dropped), decoded as UTF-8 with replacement.
std::string first_line(std::string_view bytes);

}  // namespace vesk_snapshots
