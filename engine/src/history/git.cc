// git children for revisions: the prepared command, the runner that collects
// standard output, and the revision lookup.
#include "vesk/engine/history/git.h"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/snapshots/git_runner.h"

namespace vesk_engine::history {
namespace {

namespace vp = vesk_core::process;

// Runs git for the history code with a shared inactivity timeout and turns its failures into text.
// git prepares a command for callers that stream, git_output collects the whole output, and
// resolve_rev uses the latter to pin a revision to a commit id. The timeout is the only shared
// state; it is read when a command is prepared and again when a timeout is reported.
std::atomic<std::int64_t> g_timeout_ms{kGitTimeout.count()};

std::string unknown_rev(std::string_view rev, std::string_view repo) {
  return fmt::format("not a git work tree or unknown rev {}: {}", rev, repo);
}

}  // namespace

// Relaxed order is enough, because the number stands alone and guards no other data.
std::chrono::milliseconds git_timeout() { return std::chrono::milliseconds(g_timeout_ms.load(std::memory_order_relaxed)); }

void set_git_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count(), std::memory_order_relaxed); }

namespace {

// The engine's own part of every child: standard input null, output a pipe,
// standard error dropped, the inactivity deadline of git_timeout().
vp::Command base_command() {
  vp::Command c;
  c.stdin_mode = vp::Stdio::Null;
  c.stdout_mode = vp::Stdio::Pipe;
  c.stderr_mode = vp::Stdio::Null;
  c.inactivity = git_timeout();
  return c;
}

}  // namespace

// The result still has to be spawned; stream_blobs first changes its standard input from null to a
// pipe.
vp::Command git(std::string_view repo, std::span<const std::string> operation) {
  return vesk_snapshots::confined_git(base_command(), repo, operation);
}

// Tells a child that was cut off from one that failed otherwise. Callers ask this before
// failure_text, whose default branch would report another error as a missing git.
bool stopped(const vp::ProcessError& error) {
  using Kind = vp::ProcessError::Kind;
  return error.kind == Kind::Timeout || error.kind == Kind::Deadline || error.kind == Kind::Interrupted;
}

std::string failure_text(const vp::ProcessError& error, std::string_view subcommand, std::string_view repo) {
  switch (error.kind) {
    case vp::ProcessError::Kind::Timeout:
      return fmt::format("git {} timed out after {}s in {}", subcommand, vp::seconds_text(git_timeout()), repo);
    case vp::ProcessError::Kind::Deadline:
    case vp::ProcessError::Kind::Interrupted:
      return fmt::format("git {} {} in {}", subcommand, error.message, repo);
    default:
      return fmt::format("git not found on PATH: {}", error.message);
  }
}

// Three outcomes: an error when git could not be run to its end, an empty optional when it exited
// with a failure, and the output otherwise. Empty output from a successful run is therefore still
// a value.
GitOutput git_output(std::string_view repo, std::span<const std::string> args) {
  auto out = vesk_snapshots::run_confined_git(base_command(), repo, args);
  if (!out) return std::unexpected(failure_text(out.error(), args.empty() ? std::string_view{} : args.front(), repo));
  if (!out->status.success()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(out->out)};
}

GitOutput git_output(std::string_view repo, std::initializer_list<std::string_view> args) {
  // Owns copies of the arguments, since the other overload needs strings and not views; they live
  // until the call returns.
  std::vector<std::string> owned(args.begin(), args.end());
  return git_output(repo, std::span<const std::string>(owned));
}

std::expected<Rev, std::string> resolve_rev(std::string_view repo, std::string_view rev) {
  // A leading "-" could be read as an option; such a text is no revision.
  if (rev.empty() || rev.front() == '-') return std::unexpected(unknown_rev(rev, repo));
  // The suffix makes git follow an annotated tag to its commit and reject a name that leads to a
  // tree or blob.
  const std::string spec = std::string(rev) + "^{commit}";
  auto out = git_output(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", spec});
  if (!out) return std::unexpected(std::move(out.error()));
  // A failing exit covers both an unknown name and a directory outside a repository, hence the
  // wording of unknown_rev.
  if (!*out) return std::unexpected(unknown_rev(rev, repo));
  const std::string text = vesk_code_domain::path_text::lossy_utf8(**out);
  // Removes the line feed that git prints after the id.
  const std::string_view sha = vesk_code_domain::unicode_ws::trim(text);
  if (sha.empty()) return std::unexpected(unknown_rev(rev, repo));
  return Rev{std::string(rev), std::string(sha)};
}

bool is_commit_id(std::string_view text) {
  // 40 hex digits make a SHA-1 id and 64 a SHA-256 id; abbreviated ids are refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::vector<std::string> nul_fields_lossy(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, nul);
    // Empty fields are dropped, so "a\0\0b\0" gives a and b. parse_name_status cannot use this,
    // since it depends on the position of each field.
    if (!piece.empty()) out.push_back(vesk_code_domain::path_text::lossy_utf8(piece));
    // A last field without a closing NUL is kept.
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace vesk_engine::history
