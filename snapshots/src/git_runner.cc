/*
 * Runs the git binary as a child process under fixed options and environment, and turns what it
 * prints into text, errors or advice. run_git builds the base command and hands it to
 * run_confined_git, which first lists the configured filter drivers when the subcommand reads
 * working-tree files; confined_git then puts together the final arguments and environment of each
 * child. promisor_remote and missing_objects ask their questions through run_git, and
 * missing_objects_text turns the answers into a message with a command to paste. The deadline is
 * the one piece of shared mutable state, read afresh for each command.
 */
#include "vesk/snapshots/git_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_snapshots {

namespace process = vesk_core::process;
using vesk_code_domain::path_text::lossy_utf8;

namespace {

// Relaxed ordering is enough, since no other data is published through this number. A new value
// reaches the commands assembled after the store, not a child already running.
std::atomic<std::int64_t> g_deadline_ms{kGitDeadline.count()};

// The confinement's global options, before any of the runner's.
constexpr std::array<std::string_view, 7> kGlobalOptions = {
    "--no-pager", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"};

// What each subcommand gets besides the global options.
constexpr std::string_view kDiffFlags[] = {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"};
constexpr std::string_view kLogFlags[] = {"--no-ext-diff", "--no-textconv"};
constexpr std::string_view kBlameFlags[] = {"--no-textconv"};
struct SubcommandRule {
  std::string_view name;
  std::span<const std::string_view> flags;
  // Whether it may read working-tree files (through the filters configured
  // for them): the filter drivers are then listed and switched off first.
  bool reads_work_tree;
};
// A subcommand without a row here, such as rev-parse or config, gets the global options alone and
// no driver listing. One that reads working-tree files needs a row with reads_work_tree set, or
// the repository's filter drivers stay on for it.
constexpr SubcommandRule kRules[] = {
    {"diff", kDiffFlags, true},
    {"log", kLogFlags, false},
    // Our blames always name a commit, so they read no working-tree file.
    {"blame", kBlameFlags, false},
    {"ls-files", {}, true},
    {"status", {}, true},
};

const SubcommandRule* rule_of(std::span<const std::string> operation) {
  // Just the first word is compared, so an operation has to start with its subcommand; an option
  // in front of it would make the lookup miss the rule.
  if (operation.empty()) return nullptr;
  for (const SubcommandRule& r : kRules)
    if (r.name == operation.front()) return &r;
  return nullptr;
}

// Environment variables the switch-offs read their values from (--config-env
// takes the key whole up to its last "=", so a driver name may hold any byte).
constexpr std::string_view kEmptyVar = "VESK_GIT_EMPTY";
constexpr std::string_view kFalseVar = "VESK_GIT_FALSE";

// Names end in NUL and values are left out, so no byte of a driver name or value can be taken for
// a separator. "config" has no rule of its own, so the listing never calls for another listing.
const std::string kListing[] = {"config", "--null", "--name-only", "--list"};

}  // namespace

std::chrono::milliseconds git_deadline() { return std::chrono::milliseconds(g_deadline_ms.load(std::memory_order_relaxed)); }

void set_git_deadline(std::chrono::milliseconds deadline) {
  g_deadline_ms.store(deadline.count(), std::memory_order_relaxed);
}

// Returns each driver once, in order of first appearance: "filter.lfs.clean" followed by
// "filter.lfs.smudge" gives just "lfs". The set holds views into the listing, which therefore has
// to outlive the call.
std::vector<std::string> filter_drivers(std::string_view listing) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  constexpr std::string_view kSection = "filter.";
  while (!listing.empty()) {
    const std::size_t nul = listing.find('\0');
    const std::string_view name = listing.substr(0, nul);
    listing.remove_prefix(nul == std::string_view::npos ? listing.size() : nul + 1);
    // "filter.<driver>.<key>": the driver runs from the first dot to the last.
    const std::size_t last = name.rfind('.');
    // "filter.x" has its last dot at 6, inside the 7-byte prefix, so it names no driver and is
    // skipped. In "filter.a.b.clean" the last dot is at 10, and the 3 bytes from 7 on give the
    // driver "a.b".
    if (!name.starts_with(kSection) || last == std::string_view::npos || last < kSection.size()) continue;
    const std::string_view driver = name.substr(kSection.size(), last - kSection.size());
    if (seen.insert(driver).second) out.emplace_back(driver);
  }
  return out;
}

// The argument order matters: git reads its own options before the subcommand, so the directory,
// the global options, the base's arguments and the driver switch-offs come first, then the
// subcommand with its rule's flags, then the rest of the operation.
process::Command confined_git(process::Command base, std::string_view repo, std::span<const std::string> operation,
                              std::span<const std::string> drivers) {
  process::Command cmd = std::move(base);
  cmd.program = "git";
  std::vector<std::string> args = {"-C", std::string(repo)};
  args.insert(args.end(), kGlobalOptions.begin(), kGlobalOptions.end());
  args.insert(args.end(), std::make_move_iterator(cmd.args.begin()), std::make_move_iterator(cmd.args.end()));
  for (const std::string& d : drivers) {
    for (std::string_view key : {"clean", "smudge", "process"})
      args.push_back(fmt::format("--config-env=filter.{}.{}={}", d, key, kEmptyVar));
    // A driver marked as required makes git fail when its filter is not there to run, so switching
    // off the commands also means lifting that mark.
    args.push_back(fmt::format("--config-env=filter.{}.required={}", d, kFalseVar));
  }
  if (!operation.empty()) {
    args.push_back(operation.front());
    // The flags go straight after the subcommand because the operation may hold "--" or
    // "--end-of-options", behind which git would read them as paths or revisions.
    if (const SubcommandRule* rule = rule_of(operation)) args.insert(args.end(), rule->flags.begin(), rule->flags.end());
    args.insert(args.end(), operation.begin() + 1, operation.end());
  }
  cmd.args = std::move(args);
  // With these, git fails instead of waiting for credentials at a terminal, and a command such as
  // status does not take the index lock just to refresh it.
  cmd.env_set.insert(cmd.env_set.end(), {{"GIT_ALLOW_PROTOCOL", ""}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}});
  // Needed whenever the --config-env options above are present: git refuses one that names an
  // unset variable.
  if (!drivers.empty()) cmd.env_set.insert(cmd.env_set.end(), {{std::string(kEmptyVar), ""}, {std::string(kFalseVar), "false"}});
  cmd.deadline = git_deadline();
  return cmd;
}

// The base is taken by reference and copied, as it may serve two children: the driver listing and
// the command itself.
std::expected<process::Output, process::ProcessError> run_confined_git(const process::Command& base, std::string_view repo,
                                                                       std::span<const std::string> operation) {
  std::vector<std::string> drivers;
  if (const SubcommandRule* rule = rule_of(operation); rule != nullptr && rule->reads_work_tree) {
    process::Command listing = base;
    // The listing is parsed from the captured output, so it needs a pipe whatever mode the base
    // asks for.
    listing.stdout_mode = process::Stdio::Pipe;
    auto listed = process::run(confined_git(std::move(listing), repo, kListing));
    // Without the list the drivers cannot be switched off, so the command itself is not started.
    // The caller gets the listing's own result and sees its error or exit status.
    if (!listed || !listed->status.success()) return listed;
    drivers = filter_drivers(listed->out);
  }
  return process::run(confined_git(base, repo, operation, drivers));
}

// Returns the raw bytes of standard output when git exits with success. Any other exit status
// becomes an error, even where git uses it for a plain "no", as config does when no key matches.
std::expected<std::string, std::string> run_git(const std::filesystem::path& repo, std::span<const std::string> args,
                                                std::chrono::milliseconds inactivity) {
  process::Command cmd;
  // Keeps git from writing non-ASCII path bytes as octal escapes.
  cmd.args = {"-c", "core.quotepath=off"};
  cmd.env_set = {{"LC_ALL", "C"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_PAGER", "cat"}};
  // Inherited from a surrounding git process, such as a hook, these would point git at another
  // repository or index than the one given with -C.
  cmd.env_unset = {"GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE",
                   "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY",  "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                   "GIT_NAMESPACE",    "GIT_PREFIX"};
  cmd.stdout_mode = process::Stdio::Pipe;
  cmd.stderr_mode = process::Stdio::Pipe;
  cmd.inactivity = inactivity;

  const std::string subcommand = args.empty() ? std::string() : args.front();
  auto out = run_confined_git(cmd, repo.native(), args);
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

// An empty result stands for no such remote and for a failed git run alike.
std::string promisor_remote(const std::filesystem::path& repo) {
  const std::string args[] = {"config", "--null", "--get-regexp", "^remote\\..*\\.promisor$"};
  auto out = run_git(repo, args);
  if (!out) return {};
  // "remote.<name>.promisor\n<value>\0" per entry; the first one set true.
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view entry = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    const std::size_t nl = entry.find('\n');
    if (nl == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, nl), value = entry.substr(nl + 1);
    constexpr std::string_view kHead = "remote.", kTail = ".promisor";
    // A key has to be longer than 7 + 9 = 16 bytes to hold a name: "remote.origin.promisor" has
    // 22, and the 6 bytes from 7 on are "origin".
    if (value != "true" || key.size() <= kHead.size() + kTail.size()) continue;
    return lossy_utf8(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size()));
  }
  return {};
}

// Asks rev-list to print absent objects with a leading "?" instead of failing on them. No value
// means that nothing is missing or that the run failed, so a returned value holds at least one id.
std::optional<MissingObjects> missing_objects(const std::filesystem::path& repo, std::span<const std::string> rev_args) {
  std::vector<std::string> args = {"rev-list", "--objects", "--missing=print"};
  args.insert(args.end(), rev_args.begin(), rev_args.end());
  auto out = run_git(repo, args);
  if (!out) return std::nullopt;
  MissingObjects m;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.starts_with('?')) m.oids.push_back(lossy_utf8(line.substr(1)));
  }
  if (m.oids.empty()) return std::nullopt;
  m.remote = promisor_remote(repo);
  return m;
}

// Quotes a word for a POSIX shell: "it's" becomes 'it'\''s', and an empty text becomes '' so that
// it still counts as an argument.
std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+=:,@%^").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string missing_objects_text(std::string_view what, std::string_view objects, const std::filesystem::path& repo,
                                 const MissingObjects& missing, std::span<const std::string> rev_args,
                                 std::string_view named) {
  const std::string n = fmt::format("{} {}{}", missing.oids.size(), objects, missing.oids.size() == 1 ? "" : "s");
  const std::string listed = named.empty() ? std::string() : fmt::format(" ({})", named);
  // Without a promisor remote there is nowhere known to fetch from, so the advice is to run fsck.
  if (missing.remote.empty())
    return fmt::format("{} needs {}{} that this repository lacks; `git -C {} fsck` tells more", what, n, listed,
                       shell_word(lossy_utf8(repo.native())));
  const std::string at = shell_word(lossy_utf8(repo.native()));
  std::string revs;
  // These have to be the arguments missing_objects was given, so that the pasted rev-list walks
  // the same history and lists the same objects.
  for (const std::string& a : rev_args) revs += " " + shell_word(a);
  return fmt::format(
      "{} needs {}{} that this partial clone has not fetched from its remote {}, and vesk never lets git fetch: "
      "fetch them with `git -C {} rev-list --objects --missing=print{} | sed -n 's/^?//p' | git -C {} fetch {} "
      "--stdin`, or use a full clone (git clone without --filter)",
      what, n, listed, missing.remote, at, revs, at, shell_word(missing.remote));
}

bool is_commit_sha(std::string_view s) {
  // The lengths of a SHA-1 and a SHA-256 id in hex. Abbreviated and upper-case ids are refused.
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Output without a newline is taken whole, and empty output or a lone newline gives an empty
// string.
std::string first_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return lossy_utf8(line);
}

}  // namespace vesk_snapshots
