/*
 * Reads a repository's commit history through git and stores it as the history snapshot.
 * history_sync has capture check the options, pin HEAD, run and parse git log and, if asked, blame
 * the top files; all of this is held in memory before anything is written. It then counts the
 * result with summarize, takes the writer lock, writes the snapshot and logs one line. Errors
 * travel up as text, so a failure during the capture leaves the stored snapshot as it was.
 */
#include "vesk/snapshots/history_sync.h"

#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/json.h"
#include "numbers.h"
#include "vesk/snapshots/git_runner.h"
#include "vesk/snapshots/tests_ingest.h"
#include "vesk/store/writer_lock.h"

namespace vesk_snapshots {

namespace {

namespace cs = vesk_code_domain::snapshots;
namespace ws = vesk_code_domain::unicode_ws;
using vesk_code_domain::path_text::lossy;
using vesk_code_domain::path_text::lossy_utf8;
using vesk_code_domain::snapshots::HistoryFile;
using vesk_code_domain::vesk_config::quoted_form;

// All that one write needs, gathered in full beforehand. The blame list stays empty when no blame
// was asked for.
struct Captured {
  cs::HistoryMeta meta;
  std::vector<HistoryCommit> commits;
  std::vector<BlameFile> blame;
};

bool is_log_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A count of `git log --numstat`: "-" for none (binary), else decimal digits,
// saturating at the largest 32-bit value.
std::expected<std::optional<std::uint32_t>, std::string> numstat_count(std::string_view field, std::string_view sha,
                                                                      std::string_view what) {
  if (field == "-") return std::nullopt;
  auto bad = [&] {
    return std::unexpected(fmt::format("git log: commit {}: bad {} count {}", sha, what, quoted_form(lossy_utf8(field))));
  };
  if (field.empty()) return bad();
  std::uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return bad();
    const unsigned d = static_cast<unsigned>(c - '0');
    // The test comes before the multiplication, so the sum cannot wrap. Once at the maximum, n
    // stays there for every further digit, while the loop still checks that the rest are digits.
    n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max() : n * 10 + d;
  }
  // "4294967296" is one past the 32-bit range and comes out as 4294967295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Parses one commit without its leading \x1e: the sha, \x1f and the committer time, then the
// numstat entries, each ended by NUL. One bad entry fails the whole record, so no commit is
// returned with part of its files.
std::expected<HistoryCommit, std::string> parse_record(std::string_view rec) {
  // The header ends at whichever of the two comes first. npos is the largest size_t, so min picks
  // the one that was found, and npos remains when the record is a header alone.
  const std::size_t header_end = std::min(rec.find('\0'), rec.find('\n'));
  const std::string_view header = rec.substr(0, header_end);
  auto malformed = [&] {
    return std::unexpected(fmt::format("git log: malformed commit header {}", quoted_form(lossy_utf8(header))));
  };
  if (header.empty()) return malformed();
  const std::size_t sep = header.find('\x1f');
  const std::string_view sha = header.substr(0, sep);
  if (!is_commit_sha(sha) || (sep != std::string_view::npos && header.find('\x1f', sep + 1) != std::string_view::npos))
    return malformed();
  const std::string time_text = sep == std::string_view::npos ? std::string() : lossy_utf8(header.substr(sep + 1));
  auto time = parse_i64(ws::trim(time_text));
  if (!time)
    return std::unexpected(fmt::format("git log: commit {} has committer time {}", sha, quoted_form(time_text)));

  HistoryCommit commit{std::string(sha), *time, {}};
  // Starts on the header's terminator, not behind it: a NUL there yields an empty entry, which is
  // skipped, and a newline is stripped from the first entry.
  std::size_t pos = header_end == std::string_view::npos ? rec.size() : header_end;
  while (pos < rec.size()) {
    const std::size_t nul = rec.find('\0', pos);
    std::string_view entry = rec.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos);
    pos = nul == std::string_view::npos ? rec.size() : nul + 1;
    while (entry.starts_with('\n')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::size_t tab1 = entry.find('\t');
    // For "3<TAB>1<TAB>src/a.cc" the tabs are at 1 and 3, giving 3 added, 1 deleted and the path
    // from 4 on. Later tabs are not searched for, so a path may contain them.
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : entry.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
      return std::unexpected(
          fmt::format("git log: commit {}: unparseable numstat entry {}", sha, quoted_form(lossy_utf8(entry))));
    auto added = numstat_count(entry.substr(0, tab1), sha, "added");
    if (!added) return std::unexpected(added.error());
    auto deleted = numstat_count(entry.substr(tab1 + 1, tab2 - tab1 - 1), sha, "deleted");
    if (!deleted) return std::unexpected(deleted.error());
    const std::string_view path = entry.substr(tab2 + 1);
    if (!path.empty()) {
      commit.files.push_back({lossy_utf8(path), *added, *deleted, std::nullopt});
      continue;
    }
    // A rename: the old and the new path follow as NUL-terminated pieces.
    const std::size_t old_end = nul == std::string_view::npos ? nul : rec.find('\0', pos);
    if (old_end == std::string_view::npos)
      return std::unexpected(fmt::format("git log: commit {}: rename entry without both paths", sha));
    // The last piece may lack its NUL; the new path then runs to the end of the record.
    const std::size_t new_end = std::min(rec.find('\0', old_end + 1), rec.size());
    const std::string_view from = rec.substr(pos, old_end - pos);
    const std::string_view to = rec.substr(old_end + 1, new_end - old_end - 1);
    if (old_end + 1 == rec.size() || from.empty() || to.empty())
      return std::unexpected(fmt::format("git log: commit {}: rename entry with an empty path", sha));
    commit.files.push_back({lossy_utf8(to), *added, *deleted, lossy_utf8(from)});
    // Steps over both path pieces, or the loop would read them as numstat entries and fail for
    // want of tabs.
    pos = new_end == rec.size() ? rec.size() : new_end + 1;
  }
  return commit;
}

// Counts files under their latest name, which relies on the commits being newest first, as git log
// lists them. With b renamed to c, before that a to b, and before that a change to a, the map gets
// b -> c and then a -> c, so the three commits count as one file.
HistorySummary summarize(const Captured& c) {
  HistorySummary s;
  s.head = c.meta.head;
  s.commits = c.commits.size();
  std::map<std::string, std::string> current_name;  // old path -> the name it has now
  std::set<std::string> files;
  for (const HistoryCommit& commit : c.commits) {
    for (const HistoryFile& f : commit.files) {
      auto it = current_name.find(f.p);
      const std::string name = it == current_name.end() ? f.p : it->second;
      files.insert(name);
      if (f.from) {
        // Stores the resolved name, not f.p, so that one lookup is enough however long the chain
        // of renames is.
        current_name[*f.from] = name;
        ++s.renames;
      }
      // Counts file changes, not distinct files: a binary file changed in three commits adds 3.
      if (!f.a || !f.d) ++s.binary;
    }
  }
  s.files = files.size();
  s.blame_files = c.blame.size();
  for (const BlameFile& b : c.blame) s.runs += b.runs.size();
  return s;
}

std::expected<Captured, std::string> capture(const std::filesystem::path& repo, const HistorySyncOptions& options) {
  // With a limit of 0 git log would succeed and list nothing, and the snapshot would be replaced
  // by an empty one.
  if (options.max_commits == 0) return std::unexpected("max_commits must be at least 1");
  if (!vesk_core::fs::is_directory(repo)) return std::unexpected(fmt::format("{} is not a directory", lossy(repo)));

  const std::string prefix_args[] = {"rev-parse", "--show-prefix"};
  auto prefix_out = run_git(repo, prefix_args);
  if (!prefix_out)
    return std::unexpected(fmt::format("{} is not inside a git work tree: {}", lossy(repo), prefix_out.error()));
  // The directory's path below the top of the work tree, such as "sub/dir/", or empty at the top
  // itself.
  std::string prefix = first_line(*prefix_out);

  // git log takes any since text, reading what it cannot parse as "now" and
  // listing no commit, which would replace the snapshot by an empty one. Its
  // careful date reader (that of an expiry date) refuses such a text; it reads
  // no configuration but the empty file named. It also takes "all" and
  // "false" (expire everything, nothing), which git log reads as now.
  if (options.since) {
    // The key is not in the empty file, so git parses the default instead, and a text it cannot
    // read as a date makes the command fail.
    const std::string date_args[] = {"config", "--file=/dev/null", "--type=expiry-date",
                                     "--default=" + *options.since, "vesk.since"};
    if (*options.since == "all" || *options.since == "false" || !run_git(repo, date_args))
      return std::unexpected(fmt::format(
          "since {} is not a date git reads (such as 2024-01-31 or 2 weeks ago); the snapshot is left as it was",
          quoted_form(lossy_utf8(*options.since))));
  }

  // Fails on a branch without commits. The ^{commit} suffix makes git insist on an object that
  // leads to a commit.
  const std::string head_args[] = {"rev-parse", "--verify", "--quiet", "--end-of-options", "HEAD^{commit}"};
  auto head_out = run_git(repo, head_args);
  if (!head_out) return std::unexpected(fmt::format("{} has no commits: HEAD does not name a commit", lossy(repo)));
  // HEAD is resolved once, and this sha serves the log, the search for missing objects and the
  // blame, so a commit made in the meantime cannot make them disagree.
  std::string head = first_line(*head_out);
  if (!is_commit_sha(head))
    return std::unexpected(fmt::format("git rev-parse HEAD printed {}, not a commit sha", quoted_form(head)));

  // (The runner keeps text conversions and external diffs from running.)
  std::vector<std::string> log_args = {"log",        "-z",         "--numstat",
                                       "-M",         "--no-merges", "--relative",
                                       "--no-color", "--format=%x1e%H%x1f%ct",
                                       fmt::format("--max-count={}", options.max_commits)};
  if (options.since) log_args.push_back("--since=" + *options.since);
  log_args.push_back("--end-of-options");
  log_args.push_back(head);
  // In a subdirectory the log is limited to it: git runs there through -C, so "." names it, and
  // --relative gives the paths from there.
  if (!prefix.empty()) {
    log_args.push_back("--");
    log_args.push_back(".");
  }
  auto log_out = run_git(repo, log_args);
  if (!log_out) {
    // git log compares the files of each commit with its parent's: a
    // partial clone has not fetched most of them.
    std::vector<std::string> window = {fmt::format("--max-count={}", options.max_commits + 1)};
    if (options.since) window.push_back("--since=" + *options.since);
    window.push_back(head);
    // The window takes one commit more than the log did, because the oldest listed commit is
    // compared with its parent, whose files are needed too. When nothing turns out to be missing,
    // the error from git log is reported as it is.
    if (const auto missing = missing_objects(repo, window))
      return std::unexpected(missing_objects_text(fmt::format("history_sync over the last {} commits", options.max_commits),
                                                  "file version", repo, *missing, window));
    return std::unexpected(log_out.error());
  }
  auto commits = parse_log(*log_out);
  if (!commits) return std::unexpected(commits.error());

  std::vector<BlameFile> blame;
  if (options.blame) {
    // Works from the pinned head and the commits just parsed, so it has to come after the log.
    auto b = blame_top_files(repo, head, *commits, options.blame_max_files);
    if (!b) {
      // A blame reads every earlier version of its file.
      if (const std::string remote = promisor_remote(repo); !remote.empty())
        return std::unexpected(fmt::format(
            "history_sync with blame reads every earlier version of a file, which this partial clone has not "
            "fetched from its remote {}, and vesk never lets git fetch: sync without blame, or use a full clone "
            "(git clone without --filter); {}",
            remote, b.error()));
      return std::unexpected(b.error());
    }
    blame = std::move(*b);
  }
  return Captured{cs::HistoryMeta::create(head, options.max_commits, options.since, std::move(prefix)),
                  std::move(*commits), std::move(blame)};
}

// The since text with every white-space character turned into "_", so the
// stderr line keeps one token per key.
std::string sync_marker(std::string_view since) {
  // "2 weeks ago" becomes "2_weeks_ago". A white-space character of several bytes gives a single
  // "_", since i moves on by its whole length.
  std::string out;
  for (std::size_t i = 0; i < since.size();) {
    if (const std::size_t n = ws::ws_len_at(since, i); n != 0) {
      out += '_';
      i += n;
    } else {
      out += since[i++];
    }
  }
  return out;
}

}  // namespace

// Splits the log at the \x1e that its format puts before every commit, keeping git's order. The
// first record that does not parse fails the whole call, so a caller never gets a shortened
// history.
std::expected<std::vector<HistoryCommit>, std::string> parse_log(std::string_view out) {
  std::vector<HistoryCommit> commits;
  const std::size_t first = out.find('\x1e');
  const std::string_view before = out.substr(0, first);
  // White space before the first record is let through; anything else is an error that quotes at
  // most 80 bytes of it.
  for (char c : before)
    if (!is_log_space(c))
      return std::unexpected(fmt::format("git log: unexpected output before the first commit record: {}",
                                         quoted_form(lossy_utf8(before.substr(0, 80)))));
  // Output without a record is a valid empty history, as when no commit falls within the since
  // date.
  if (first == std::string_view::npos) return commits;
  std::string_view rest = out.substr(first + 1);
  // The last record has no separator behind it: next is npos, substr takes all that is left, and
  // the loop ends after adding it.
  while (true) {
    const std::size_t next = rest.find('\x1e');
    auto commit = parse_record(rest.substr(0, next));
    if (!commit) return std::unexpected(commit.error());
    commits.push_back(std::move(*commit));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return commits;
}

std::expected<HistorySummary, std::string> history_sync(const std::filesystem::path& repo,
                                                        const HistorySyncOptions& options) {
  auto captured = capture(repo, options);
  if (!captured) return std::unexpected(captured.error());
  // A stop request leaves the stored snapshot as it was.
  if (vesk_core::interrupt::requested()) return std::unexpected(std::string("interrupted"));
  // Needs nothing but the captured data, so it is done before the lock is taken.
  HistorySummary summary = summarize(*captured);
  // Its files are replaced one by one: a concurrent writer must not mix its own in.
  auto lock = vesk_store::WriterLock::take(repo);
  // The lock is held until the function returns, so it covers the .gitignore step as well as the
  // snapshot's files.
  if (!lock) return std::unexpected(lock.error().message());
  if (auto w = cs::write_history(repo, captured->meta, captured->commits, captured->blame); !w)
    return std::unexpected(w.error());
  // An error here is returned although the new snapshot has already been written.
  if (auto g = ensure_vesk_gitignore(repo); !g) return std::unexpected(g.error());
  // Gives "max:500,since:2_weeks_ago" for a limit of 500 and that since text.
  std::string window = fmt::format("max:{}", options.max_commits);
  if (options.since) window += ",since:" + sync_marker(*options.since);
  // Reached after a complete sync, so a failed one logs no such line. The head passed
  // is_commit_sha, so it has at least the 12 characters shown.
  vesk_core::diag::diag_line(fmt::format(
      "[history] sync repo={} head={} commits={} files={} renames={} binary={} blame_files={} runs={} window={} "
      "surface={}",
      repo_label(repo), summary.head.substr(0, 12), summary.commits, summary.files, summary.renames, summary.binary,
      summary.blame_files, summary.runs, window, options.surface));
  return summary;
}

// The numbers need not add up: files counts distinct names, while renames and binary count changes
// across all commits.
std::string summary_json(const HistorySummary& s) {
  vesk_core::json::Writer w;
  w.begin_object().field("head", s.head).field("commits", s.commits).field("files", s.files);
  w.field("renames", s.renames).field("binary", s.binary).field("blame_files", s.blame_files).field("runs", s.runs);
  return w.end_object().take();
}

}  // namespace vesk_snapshots
