// Saving a graph layout with its metadata and housekeeping.
#include "vesk/engine/persist/persist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "persist/git_head.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/engine/assembly/timing.h"
#include "vesk/store/layout_dir.h"
#include "vesk/store/self_ignore.h"
#include "vesk/store/write_graph.h"

namespace vesk_engine::persist {
namespace {

namespace stdfs = std::filesystem;
using vesk_core::diag::diag_line;
using Keep = std::set<std::string, std::less<>>;

// Saves a graph with its repository metadata into a layout directory and tidies shard files left
// by earlier layouts. persist_graph is the full route: it refuses unsuitable targets, creates the
// directory, removes orphans, builds the metadata with layout_meta and writes through
// write_layout. persist_layout and persist_layout_for_repo take ready metadata and do less around
// the write. Paths are compared after lenient_absolute has resolved them, so that two spellings of
// one directory match. The time helpers at the end adjust a written manifest, so they must run
// after the save.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// lstat looks at the entry itself, not at what it points to, so a dangling link still counts as a
// link. A missing entry gives false.
bool is_link_entry(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string lossy(const stdfs::path& p) { return vesk_code_domain::path_text::lossy(p); }

}  // namespace

stdfs::path default_layout_dir(const stdfs::path& root) { return vesk_store::layout::default_gmap_dir(root); }

// Resolves links even when the end of the path does not exist yet. Trailing names are taken off
// until the rest can be made canonical, then put back. If /data/link points to /srv, then
// /data/link/new/x becomes /srv/new/x although "new" is missing.
stdfs::path lenient_absolute(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(path, ec);
  if (!ec) return c;
  stdfs::path abs = stdfs::absolute(path, ec);
  // If even the absolute form cannot be had, the search goes on with the path as given.
  if (ec) abs = path;
  std::vector<stdfs::path> tail;  // innermost first
  stdfs::path cur = abs;
  while (true) {
    std::error_code cec;
    stdfs::path canon = stdfs::canonical(cur, cec);
    if (!cec) {
      // The names were collected from the end of the path, so they are put back in reverse.
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        const stdfs::path& comp = *it;
        if (comp.empty() || comp == ".") continue;
        // canonical could not resolve this part, so ".." is worked out on the text. With only /srv
        // existing, /srv/gone/../x grows to /srv/gone, falls back to /srv and ends as /srv/x.
        if (comp == "..") {
          canon = canon.parent_path();
        } else if (comp == "/") {
          canon /= "/";
        } else {
          canon /= comp;
        }
      }
      return canon;
    }
    stdfs::path parent = cur.parent_path();
    // The top was reached and nothing could be resolved, so the unresolved absolute path is
    // returned rather than an error.
    if (parent == cur || parent.empty()) return abs;
    tail.push_back(cur.filename());
    cur = std::move(parent);
  }
}

// Gives the path that leads from dir to root, so a stored root can stay valid when both are moved
// together. From /w/out to /w/app it is "../app", from /w/app/.vesk/graph to /w/app it is "../..",
// and for equal paths ".". Without a usable relative form the result is nullopt, and layout_meta
// stores an absolute path.
std::optional<std::string> relative_root(const stdfs::path& dir, const stdfs::path& root) {
  auto split = [](const stdfs::path& p) {
    std::vector<stdfs::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  const auto a = split(lenient_absolute(dir));
  const auto b = split(lenient_absolute(root));
  if (a.empty() != b.empty()) return std::nullopt;
  // Paths that differ in their first component share no starting point, so no chain of ".." can
  // join them.
  if (!a.empty() && a[0] != b[0]) return std::nullopt;
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  std::vector<std::string> parts;
  // Beyond the common part only ordinary names may remain: a leftover "..", for instance, could
  // not be reversed by adding one more "..".
  auto normal = [](const stdfs::path& c) { return c != "." && c != ".." && c != "/" && !c.has_root_name(); };
  for (std::size_t i = k; i < a.size(); ++i) {
    if (!normal(a[i])) return std::nullopt;
    parts.emplace_back("..");
  }
  for (std::size_t i = k; i < b.size(); ++i) {
    // A name that is not valid UTF-8 cannot go into the result unchanged, so the caller falls back
    // to the lossy absolute text.
    if (!normal(b[i]) || !vesk_core::json::is_valid_utf8(b[i].native())) return std::nullopt;
    parts.push_back(b[i].native());
  }
  if (parts.empty()) return std::string(".");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Makes one row for an id found in either map. A repository with a label but no root gets a row
// without root or revision, and one with a root but no label keeps an empty label.
LayoutMeta layout_meta(const LabelMap& labels, const LabelMap& roots, const std::vector<std::string>& parse_errors,
                       const stdfs::path& dir) {
  std::vector<vesk_core::RepoId> ids;
  for (const auto& [id, _] : labels) ids.push_back(id);
  for (const auto& [id, _] : roots) ids.push_back(id);
  // unique removes only neighbouring repeats, so the sort must come first. It also makes the row
  // order independent of the maps.
  std::sort(ids.begin(), ids.end(), [](auto a, auto b) { return a.value < b.value; });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  LayoutMeta meta;
  for (auto id : ids) {
    vesk_store::layout::RepoMeta row;
    row.id = id;
    if (auto it = labels.find(id); it != labels.end()) row.label = it->second;
    if (auto it = roots.find(id); it != roots.end()) {
      const stdfs::path root(it->second);
      if (auto rel = relative_root(dir, root)) {
        row.root = std::move(*rel);
      } else {
        row.root = lossy(lenient_absolute(root));
      }
      row.rev = persist::head_commit(root);
    }
    meta.repos.push_back(std::move(row));
  }
  meta.parse_errors = parse_errors;
  meta.unresolved_spans = 0;
  return meta;
}

// Prints the counts and writes, but makes no link check of its own; persist_layout and
// persist_graph call refuse_linked_dir first, and a new caller has to do the same.
std::expected<Manifest, std::string> write_layout(const vesk_graph::types::MergedGraph& graph, const LayoutMeta& meta,
                                                  const stdfs::path& dir, std::string_view writer) {
  std::size_t labeled = 0, rooted = 0, revs = 0, properties = 0;
  for (const auto& r : meta.repos) {
    labeled += r.label.empty() ? 0 : 1;
    rooted += r.root ? 1 : 0;
    revs += r.rev ? 1 : 0;
  }
  for (const auto& g : graph.repos) properties += g.properties.size();
  diag_line(fmt::format(
      "[gmap] meta: repos={} labeled={} rooted={} rev_recorded={} parse_errors={} properties={} pass_undo={} writer={}",
      meta.repos.size(), labeled, rooted, revs, meta.parse_errors.size(), properties, graph.pass_undo.size(), writer));
  auto m = vesk_store::layout::write_merged_sharded_meta(graph, meta, dir);
  if (!m) return std::unexpected(fmt::format("{}: persist to {}: {}", writer, dir.string(), m.error().message()));
  return std::move(*m);
}

// The short route for callers that already hold the metadata: a link check, the write and a timing
// line. Creating the directory, the ignore file and the orphan cleanup belong to persist_graph.
std::expected<void, std::string> persist_layout(const vesk_graph::types::MergedGraph& graph, const LayoutMeta& meta,
                                                const stdfs::path& dir, std::string_view writer) {
  const auto start = assembly::timing::Clock::now();
  if (auto why = refuse_linked_dir(dir)) return std::unexpected(fmt::format("{}: persist to {}: {}", writer, dir.string(), *why));
  auto m = write_layout(graph, meta, dir, writer);
  if (!m) return std::unexpected(m.error());
  diag_line(assembly::timing::persist_marker(writer, assembly::timing::since(start), dir));
  return {};
}

std::expected<void, std::string> persist_layout_for_repo(const vesk_graph::types::MergedGraph& graph,
                                                         const LayoutMeta& meta, const stdfs::path& dir,
                                                         const stdfs::path& repo, std::string_view writer) {
  auto fail = [&](std::string_view detail) {
    return std::unexpected(fmt::format("{}: persist to {}: {}", writer, dir.string(), detail));
  };
  if (auto why = refuse_linked_dir(dir)) return fail(*why);
  auto written = vesk_store::layout::write_merged_sharded_for_repo(graph, meta, dir, repo);
  if (!written) return fail(written.error().message());
  return {};
}

// Returns the reason for refusing, or nullopt when writing may go on. The entry dir itself is
// tested separately when linked_graph_dir reports nothing.
std::optional<std::string> refuse_linked_dir(const stdfs::path& dir) {
  std::optional<stdfs::path> linked = vesk_store::layout::linked_graph_dir(dir);
  if (!linked && is_link_entry(dir)) linked = dir;
  if (linked) return fmt::format("{} is a symbolic link; a graph is never written through a link", linked->string());
  return std::nullopt;
}

std::expected<void, std::string> persist_graph(const vesk_graph::types::MergedGraph& graph, const LabelMap& labels,
                                               const LabelMap& roots, const std::vector<std::string>& parse_errors,
                                               const stdfs::path& dir, std::string_view writer) {
  const auto start = assembly::timing::Clock::now();
  auto fail = [&](std::string_view detail) {
    return std::unexpected(fmt::format("{}: persist to {}: {}", writer, dir.string(), detail));
  };
  // The refusals come before anything is created or removed, so a refused directory stays
  // unchanged.
  if (auto why = refuse_linked_dir(dir)) return fail(*why);
  if (auto why = vesk_store::layout::foreign_dir_refusal(dir)) return fail(*why);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (auto w = vesk_store::persist::write_self_ignore(dir); !w) return fail(w.error().message);

  // Taken after the directory has been created, so the whole path can be resolved before it is
  // compared with the repositories' own paths.
  const stdfs::path D = lenient_absolute(dir);
  std::set<stdfs::path> reported;
  for (const auto& [id, root_text] : roots) {
    const stdfs::path root(root_text);
    const stdfs::path legacy = root / ".ai" / "brakenwold";
    std::error_code xec;
    const stdfs::path legacy_abs = lenient_absolute(legacy);
    // The insert stands last so that a path is remembered only when it is about to be reported.
    // Two roots that lead to the same legacy directory therefore give one line, and a legacy
    // directory that is itself the target gives none.
    if (stdfs::exists(legacy / "manifest.json", xec) && legacy_abs != D && reported.insert(legacy_abs).second)
      diag_line(fmt::format(
          "[gmap] legacy layout ignored: {} (0.5.0 reads and writes .vesk/graph; safe to delete)", legacy.string()));
    // Cleanup happens only when the target is this repository's default layout directory. Saving
    // to some other place leaves the repository's files alone.
    if (lenient_absolute(default_layout_dir(root)) != D) continue;
    // The keep set is empty, so a regular file with a shard name directly in the parent directory
    // goes. The layout itself lies one level deeper and is not reached.
    if (dir.has_parent_path()) remove_orphan_shards(dir.parent_path(), {});
    // The legacy directory is tidied only when it is a real directory inside the repository.
    if (is_link_entry(root / ".ai") || is_link_entry(legacy) || !vesk_core::fs::is_inside(root, legacy)) continue;
    // Shards that the legacy manifest still lists are kept. If no list can be had, nothing is
    // removed there.
    if (auto keep = vesk_store::layout::manifest_listed_paths(legacy / "manifest.json")) remove_orphan_shards(legacy, *keep);
  }

  const LayoutMeta meta = layout_meta(labels, roots, parse_errors, dir);
  auto m = write_layout(graph, meta, dir, writer);
  if (!m) return std::unexpected(m.error());
  Keep keep;
  for (const auto& e : m->shards) keep.insert(e.path);
  if (m->cross) keep.insert(m->cross->path);
  std::uint64_t bytes = 0;
  // Only adds up the sizes for the report. A file whose size cannot be read is left out of the sum
  // and does not fail the save, which is already done.
  for (const auto& name : keep) {
    std::error_code sec;
    auto size = stdfs::file_size(dir / name, sec);
    if (!sec) bytes += size;
  }
  diag_line(fmt::format("[gmap] wrote {} writer={} shards={} cross={} bytes={}", dir.string(), writer,
                        m->shards.size(), graph.cross_edges.size(), bytes));
  diag_line(assembly::timing::persist_marker(writer, assembly::timing::since(start), dir));
  return {};
}

// Decides which files may be deleted, so the pattern is strict: "repo-12.gmap" and
// "repo-12-3.gmap" match, while "repo-12-.gmap", "repo-12-3-4.gmap" and "repo-x.gmap" do not.
bool is_orphan_shard_name(std::string_view name) {
  if (name == "cross_stack.gmap") return true;
  constexpr std::string_view kPrefix = "repo-";
  constexpr std::string_view kSuffix = ".gmap";
  // Demands at least one character between prefix and suffix, which also keeps the length computed
  // for mid below from wrapping round.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  std::string_view mid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  std::size_t dash = mid.find('-');
  if (dash == std::string_view::npos) return all_digits(mid);
  return all_digits(mid.substr(0, dash)) && all_digits(mid.substr(dash + 1));
}

// Looks at one directory without going into subdirectories. Files are gathered first and deleted
// afterwards, because deleting while iterating leaves it unspecified what the iterator still sees.
// A directory that cannot be opened is passed over silently.
void remove_orphan_shards(const stdfs::path& dir, const Keep& keep) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<stdfs::path> doomed;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // symlink_status does not follow links, so a link with a shard name is not a regular file here
    // and stays.
    auto st = it->symlink_status(tec);
    if (tec || !stdfs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().native();
    if (!vesk_core::json::is_valid_utf8(name) || !is_orphan_shard_name(name) || keep.contains(name)) continue;
    doomed.push_back(it->path());
  }
  std::sort(doomed.begin(), doomed.end());
  std::size_t removed = 0;
  for (const auto& p : doomed) {
    std::error_code rec;
    // remove returns false without an error when the file is already gone; that is neither counted
    // nor warned about.
    if (stdfs::remove(p, rec) && !rec) {
      ++removed;
    } else if (rec) {
      diag_line(fmt::format("[gmap] warning: could not remove orphan shard {}: {}", p.string(), rec.message()));
    }
  }
  if (removed > 0) diag_line(fmt::format("[gmap] removed {} orphan shard(s) from {}", removed, dir.string()));
}

namespace {

// The kernel sets this time whenever the file's data or attributes change. Unlike the modification
// time, it cannot be set to a chosen value through futimens.
FileTime status_time(const struct stat& st) {
  return FileTime{static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

FileTime modified_time(const struct stat& st) {
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The layout's write time (its manifest's status-change time) made later than
// every change the writing made to the directories holding the layout: the
// staleness check counts a directory time equal to it as a change, and file
// times move in coarse ticks. The wait is bounded by a deadline on the
// monotonic clock, and skipped on a file system whose times carry no fraction
// of a second: its tick is a second or more, too long to hold a save for. A
// layout left unsettled reads as stale until its next save, which is the safe
// side.
void settle_write_time(const stdfs::path& dir, int fd) {
  constexpr auto kMaxWait = std::chrono::milliseconds(50);
  // For /w/app/.vesk/graph these are /w/app/.vesk and /w/app, whose times move when the
  // directories below them are created.
  const stdfs::path holders[] = {dir.parent_path(), dir.parent_path().parent_path()};
  const auto deadline = std::chrono::steady_clock::now() + kMaxWait;
  for (;;) {
    struct stat own{};
    if (::fstat(fd, &own) != 0) return;
    FileTime latest{};
    // A holder that is empty or cannot be read is skipped; if both are, latest stays at zero and
    // the first comparison normally succeeds.
    for (const auto& h : holders) {
      struct stat st{};
      if (!h.empty() && ::lstat(h.c_str(), &st) == 0) latest = std::max(latest, modified_time(st));
    }
    // The comparison is strict: with equal times the loop goes on and touches the manifest again.
    if (status_time(own) > latest) return;
    if (own.st_ctim.tv_nsec == 0 && latest.nsec == 0) return;
    // Checked after the comparison, so the effect of the last touch is still looked at before
    // giving up.
    if (std::chrono::steady_clock::now() >= deadline) return;
    ::usleep(1000);
    // Setting the modification time to itself moves the status-change time to now.
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is, so that only the modification time is rewritten, with its
    // own value.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = own.st_mtim;
    if (::futimens(fd, ts) != 0) return;
  }
}

}  // namespace

// Gives the manifest the stated modification time, then lets settle_write_time push its
// status-change time forward. A missing manifest ends the call quietly, and later failures are
// only reported, since the layout is already written.
void settle_manifest_mtime(const stdfs::path& dir, FileTime time) {
  const stdfs::path manifest = dir / vesk_store::layout::MANIFEST_FILE;
  auto current = vesk_store::layout::mtime_of(manifest);
  if (!current) return;
  // O_NOFOLLOW makes the open fail if the manifest is a link, and O_NONBLOCK keeps it from hanging
  // should the path be a pipe without a reader.
  int fd = ::open(manifest.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    diag_line(fmt::format("[gmap] warning: could not refresh the mtime of {}: {}", manifest.string(),
                          std::strerror(errno)));
    return;
  }
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(time.sec);
  ts[1].tv_nsec = static_cast<long>(time.nsec);
  // Nothing is set when the time already matches. Otherwise even an old modification time moves
  // the status-change time to now, which is why the settling comes after this step.
  if (*current != time && ::futimens(fd, ts) != 0)
    diag_line(fmt::format("[gmap] warning: could not refresh the mtime of {}: {}", manifest.string(),
                          std::strerror(errno)));
  settle_write_time(dir, fd);
  ::close(fd);
}

// Reads the real-time clock, which counts from the same epoch as file times; the steady clock used
// for the deadline above could not be compared with them.
FileTime wall_clock_now() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FileTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

}  // namespace vesk_engine::persist
