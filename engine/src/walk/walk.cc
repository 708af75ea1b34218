#include "vesk/engine/walk/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <chrono>
#include <optional>
#include <system_error>

#include "vesk/code_domain/ignore_stack.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/cat.h"
#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/path_below.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/parallel.h"
#include "walk/read_files.h"

namespace vesk_engine::walk {

namespace stdfs = std::filesystem;
namespace wg = vesk_code_domain::walk_gating;
namespace pr = vesk_code_domain::project_roots;
namespace pt = vesk_code_domain::path_text;
namespace wio = vesk_code_domain::walk_io;
namespace cfg = vesk_code_domain::vesk_config;

namespace {

// A walk asked to be quiet prints no marker line: set on the walking thread
// for the length of the walk (the lines are all printed there).
thread_local bool quiet_walk = false;

void diag_line(std::string_view line) {
  if (!quiet_walk) vesk_core::diag::diag_line(line);
}

constexpr std::uint64_t kMigrationCap = 4194304;
constexpr std::size_t kManifestCap = std::size_t{8} << 20;

struct DirId {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const DirId&) const = default;
};

struct DirIdHash {
  std::size_t operator()(const DirId& d) const noexcept {
    return std::hash<std::uint64_t>{}(d.ino * 0x9E3779B97F4A7C15ull ^ d.dev);
  }
};

// A link to a directory inside the repository, met during the walk and left
// for after it: the directory it names is walked under the link's path only
// when the walk did not reach it by its own path (or an earlier link).
struct DirLink {
  std::string parent;   // the native path of the directory holding the link
  std::string rel_dir;  // that directory relative to the root
  std::string raw;      // the link's own name, raw bytes
  wg::IgnoreStack::Frames frames;  // the `.gitignore` frames in force at the link
};

FileRecord walk_stat_record(const struct stat& st) {
  FileRecord r;
  r.dev = static_cast<std::uint64_t>(st.st_dev);
  r.ino = static_cast<std::uint64_t>(st.st_ino);
  r.size = static_cast<std::uint64_t>(st.st_size);
  r.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  r.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return r;
}

// The walk root held open, so that a path the walk reached below it is
// looked up from there: a no-change rebuild stats every directory and every
// chosen file, and the kernel's lookup of the root's own components was a
// good part of each stat.
class WalkRootDir {
 public:
  explicit WalkRootDir(const stdfs::path& root) {
    const std::string& r = root.native();
    if (r.empty()) return;
    fd_ = ::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    prefix_ = r.back() == '/' ? r : r + "/";
  }
  ~WalkRootDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  WalkRootDir(const WalkRootDir&) = delete;
  WalkRootDir& operator=(const WalkRootDir&) = delete;

  // A path's identity, size and times, links followed (as stat(2) gives them).
  std::optional<FileRecord> stat(const std::string& s) const {
    struct stat st;
    const bool below = fd_ >= 0 && s.size() > prefix_.size() && s.compare(0, prefix_.size(), prefix_) == 0;
    const int rc = below ? ::fstatat(fd_, s.c_str() + prefix_.size(), &st, 0) : ::stat(s.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return walk_stat_record(st);
  }

 private:
  int fd_ = -1;
  std::string prefix_;
};

// Everything one walk owns.
struct WalkState {
  stdfs::path root;            // as passed
  stdfs::path canonical_root;  // for link confinement; empty when unresolvable
  wg::IgnoreStack stack;
  std::vector<Pending> pending;
  std::vector<std::string> not_read;  // paths too long to open, as WalkResult::not_read words them
  std::vector<RegionAnchor> regions;
  std::vector<ProjectRoot> roots;
  wg::GateCounts counts;
  DeclaredDirs declared;
  // Every directory the walk reached, by its own path or a link's, whatever
  // the gates made of it: each is walked once.
  std::unordered_set<DirId, DirIdHash> reached;
  std::vector<DirLink> links;       // in the order the walk met them
  std::uint64_t links_walked = 0;   // links to a directory reached already
  std::uint64_t links_outside = 0;  // links leading out of the repository
  std::uint64_t generated_scripts = 0;  // minified or hashed scripts passed over by their names
  const WalkOptions* options = nullptr;
  const WalkRootDir* root_dir = nullptr;
  std::vector<std::pair<std::string, DirRecord>> dir_records;
  // (index in `pending`, its stat) of the chosen files whose stat the walk
  // took already (a recorded root's manifests), in pending order: taken once.
  std::vector<std::pair<std::size_t, std::optional<FileRecord>>> walked_stats;
  // Where the next directory's record is looked for first (see find_near).
  std::size_t next_dir_record = 0;
};

// The record of `rel`, looked for first just past the last one found
// (`next`, moved past this one): a walk meets its paths nearly in the
// records' order (it differs only where a name holds a byte below '/'), so
// most lookups take one compare rather than a search.
template <class Records>
auto find_near(Records& records, std::string_view rel, std::size_t& next) {
  if (next < records.size()) {
    const auto at = records.begin() + static_cast<std::ptrdiff_t>(next);
    if (at->first == rel) {
      ++next;
      return at;
    }
  }
  const auto it = records.find(rel);
  if (it != records.end()) next = static_cast<std::size_t>(it - records.begin()) + 1;
  return it;
}

DirId dir_id_of(const FileRecord& r) { return DirId{r.dev, r.ino}; }

// A directory's entries as the last walk listed them, with what its
// manifests made of it, when its record still describes it (checked against
// `now`, taken before any listing of it); taken out of the record, which no
// one lists again.
struct Recorded {
  std::optional<std::vector<wio::DirEntry>> listing;
  std::optional<RootRecord> root;
};
Recorded recorded_listing(WalkState& st, std::string_view rel, const FileRecord& now) {
  KnownFiles* known = st.options->known;
  if (!known) return {};
  const auto it = find_near(known->dirs, rel, st.next_dir_record);
  if (it == known->dirs.end() || !still_describes(it->second.stat, now, known->taken_at_ns)) return {};
  return {std::move(it->second.entries), std::move(it->second.root)};
}

// Keeps a listing for the next walk, with the stat taken before it was made
// (the directory's path moved in: its walk is done with it).
void note_listing(WalkState& st, std::string&& rel, const FileRecord& stat, std::vector<wio::DirEntry>&& entries,
                  std::optional<RootRecord>&& root = std::nullopt) {
  if (st.options->records)
    st.dir_records.emplace_back(std::move(rel), DirRecord{stat, std::move(entries), std::move(root)});
}

// Components of a path for comparisons: empty ones dropped, "." dropped
// except at the start.
std::vector<std::string> comps(const stdfs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    if (c.empty()) continue;
    if (c == "." && !out.empty()) continue;
    out.push_back(c.native());
  }
  return out;
}

std::string child_rel(const std::string& rel_dir, std::string_view name) {
  if (rel_dir.empty()) return std::string(name);
  std::string out;
  out.reserve(rel_dir.size() + 1 + name.size());
  out.append(rel_dir);
  out.push_back('/');
  out.append(name);
  return out;
}

// The native bytes of `dir / name` for a plain name, as the path operator
// joins them, without making the path (which splits every component).
std::string joined_native(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (dir.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The size of joined_native(dir, name), without joining.
std::size_t joined_size(const std::string& dir, std::string_view name) {
  if (dir.empty()) return name.size();
  return dir.size() + (dir.back() == '/' ? 0 : 1) + name.size();
}

// A path known by its bytes, made a path object (which splits and keeps every
// component) only when something asks for one: a rebuild whose records give
// the listings asks for none in most directories.
class LazyPath {
 public:
  explicit LazyPath(std::string native) : native_(std::move(native)) {}
  explicit LazyPath(const stdfs::path& made) : native_(made.native()), made_(made) {}
  const std::string& native() const { return native_; }
  const stdfs::path& path() const {
    if (!made_) made_.emplace(native_);
    return *made_;
  }

 private:
  std::string native_;
  mutable std::optional<stdfs::path> made_;
};

// Whether the system can open a path of `bytes` bytes (PATH_MAX counts the
// terminating NUL).
bool openable_size(std::size_t bytes) { return bytes < PATH_MAX; }

std::string too_long_text(std::string_view rel, std::size_t bytes, bool dir) {
  return fmt::format("{}{}: path of {} bytes, over the system's {}-byte limit; {}", rel, dir ? "/" : "", bytes,
                     PATH_MAX, dir ? "nothing under it was read" : "not read");
}

// A chosen file joins the files to read, or, when its path is too long to
// open, the list of what was not read.
void choose(WalkState& st, const std::string& rel, std::string native, FileClass cls) {
  if (!openable_size(native.size())) {
    st.not_read.push_back(too_long_text(rel, native.size(), false));
    return;
  }
  st.pending.push_back({rel, std::move(native), cls});
}

// `full_path` gives the file's path: made only when something asks for it,
// since most entries of a large tree are not chosen and no ignore file or
// skip pattern may be there to ask; `native` gives its bytes, which is all a
// chosen file keeps.
template <class FullPath, class NativePath>
void file_rule(WalkState& st, const FullPath& full_path, const NativePath& native, const std::string& rel) {
  if (st.stack.depth() != 0 || st.stack.config()) {
    if (st.stack.exclude_file(full_path())) return;
    if (st.stack.skip_file(full_path())) return;
  }
  if (pt::ends_with_ascii_ci(rel, ".md")) {
    const bool routed = walk::detect_language(rel).has_value() || is_bypass_path(rel);
    choose(st, rel, native(), routed ? FileClass::DocOrSource : FileClass::Doc);
    return;
  }
  if (pt::ends_with_ascii_ci(rel, ".json") && !is_bypass_path(rel)) {
    choose(st, rel, native(), st.options->every_text ? FileClass::Text : FileClass::Json);
    return;
  }
  if (vesk_code_extractors::migrations::is_migration_path(rel)) {
    struct stat sb;
    if (::stat(native().c_str(), &sb) == 0 && static_cast<std::uint64_t>(sb.st_size) > kMigrationCap) {
      diag_line(fmt::format("[migrations] skipped file={} over_cap={}", rel, kMigrationCap));
      return;
    }
  }
  if (walk::detect_language(rel).has_value() || is_bypass_path(rel)) {
    // A minified or hashed script is what a build wrote: none of it is read.
    if (wg::is_generated_script_path(rel)) {
      ++st.generated_scripts;
      return;
    }
    choose(st, rel, native(), FileClass::Source);
    return;
  }
  if (st.options->every_text) choose(st, rel, native(), FileClass::Text);
}

// Whether a listing holds an entry of this name.
bool walk_listing_names(const std::vector<wio::DirEntry>& entries, std::string_view name) {
  return std::any_of(entries.begin(), entries.end(), [&](const wio::DirEntry& e) { return e.name == name; });
}

// Whether every manifest a directory's root record was read from still
// stats as it did before that read (the directory's listing, taken from its
// record, is the one the answer was made from).
// `taken` gets each manifest's stat (by name) as it is taken.
bool root_record_holds(const WalkState& st, const LazyPath& dir, const RootRecord& r,
                       std::vector<std::pair<std::string, std::optional<FileRecord>>>& taken) {
  const KnownFiles* known = st.options->known;
  if (!known || st.canonical_root.empty()) return false;
  for (const auto& [name, was] : r.read) {
    const auto now = st.root_dir->stat(joined_native(dir.native(), name));
    taken.emplace_back(name, now);
    if (!now || !still_describes(was, *now, known->taken_at_ns)) return false;
  }
  return true;
}

// The stat the walk took of the chosen file at `index`, if it took one.
const std::optional<FileRecord>* walked_stat(const WalkState& st, std::size_t index) {
  const auto it = std::lower_bound(st.walked_stats.begin(), st.walked_stats.end(), index,
                                   [](const auto& w, std::size_t i) { return w.first < i; });
  return it != st.walked_stats.end() && it->first == index ? &it->second : nullptr;
}

void walk_dir(WalkState& st, const LazyPath& dir, std::string rel_dir,
              std::optional<std::vector<wio::DirEntry>> listed, const std::optional<FileRecord>& self,
              std::optional<RootRecord> recorded_root = std::nullopt);

// A directory `name` of `dir` at `path` (its own, or a link's to it), as the
// gates at that path make it: walked, collapsed into a region or skipped. A
// directory the walk reached before, by any path, is left as it was then.
void enter_dir(WalkState& st, const LazyPath& dir, const std::string& rel_dir, std::string_view name,
               const LazyPath& path, std::size_t path_size) {
  const auto full_path = [&]() -> const stdfs::path& { return path.path(); };
  std::string rel = child_rel(rel_dir, name);
  if (name == "brakenwold" && is_self_output(dir.path(), st.root, ".ai")) {
    diag_line(fmt::format("[walk] skipped engine output {}", rel));
    return;
  }
  if (!openable_size(path_size)) {
    if ((st.stack.depth() == 0 || !st.stack.is_ignored(full_path(), true)) &&
        (!st.stack.config() || !st.stack.is_excluded(full_path(), true)))
      st.not_read.push_back(too_long_text(rel, path_size, true));
    return;
  }
  const auto child = st.root_dir->stat(path.native());
  if (!child || !st.reached.insert(dir_id_of(*child)).second) return;
  // Neither verdict can hold without an ignore file or skip patterns to ask.
  const bool ignored = st.stack.depth() != 0 && st.stack.is_ignored(full_path(), true);
  const bool excluded = st.stack.config() && st.stack.is_excluded(full_path(), true);
  Recorded recorded = recorded_listing(st, rel, *child);
  std::optional<std::vector<wio::DirEntry>>& listing = recorded.listing;
  const wg::GateVerdict v = wg::gate_dir_lazily(full_path, name, ignored, excluded, listing);
  if (v.kind == wg::GateKind::Descend) {
    // A directory whose listing holds no `.gitignore` has none to read.
    const bool pushed = (!listing || walk_listing_names(*listing, ".gitignore")) && st.stack.push_dir(full_path());
    walk_dir(st, path, std::move(rel), std::move(listing), child, std::move(recorded.root));
    if (pushed) st.stack.pop();
  } else if (v.is_region()) {
    // (What its manifests made of it was not checked here: not kept.)
    st.regions.push_back({rel, std::string(name), v.region_class});
    if (listing) note_listing(st, std::move(rel), *child, std::move(*listing));
    st.counts.add(v.kind);
  }
}

// The links to directories the walk met, in the order it met them (and
// those it meets walking them, after): a directory the walk reached by its
// own path, or through an earlier link, adds nothing; one it did not (below a
// collapsed or skipped directory) is walked under the link's path, with the
// `.gitignore` files in force where the link is. So each directory is walked
// once, under its own path whenever the walk reaches that, whatever the
// order of names; links that name each other are never followed around.
void walk_dir_links(WalkState& st) {
  const wg::IgnoreStack::Frames outer = st.stack.save();
  for (std::size_t i = 0; i < st.links.size(); ++i) {
    if (vesk_core::interrupt::check()) break;
    DirLink link = std::move(st.links[i]);
    const LazyPath parent(link.parent);
    const LazyPath path(joined_native(link.parent, link.raw));
    const auto target = st.root_dir->stat(path.native());
    if (!target) continue;  // gone since
    if (st.reached.contains(dir_id_of(*target))) {
      ++st.links_walked;
      continue;
    }
    // Where it leads is asked again at its use, as links are followed late.
    if (!wio::resolves_inside(st.canonical_root, path.path())) {
      ++st.links_outside;
      continue;
    }
    std::string lossy_buf;
    const std::string name(pt::lossy_utf8_in(link.raw, lossy_buf));
    st.stack.restore(std::move(link.frames));
    enter_dir(st, parent, link.rel_dir, name, path, path.native().size());
  }
  st.stack.restore(outer);
  st.links.clear();
}

// `listed`: the directory's listing when the gate already made it or its
// record gave it; `self`: the directory's stat, taken before that listing.
// `recorded_root`: what the directory's manifests made of it by its record,
// given with a listing taken from that record.
void walk_dir(WalkState& st, const LazyPath& dir, std::string rel_dir,
              std::optional<std::vector<wio::DirEntry>> listed, const std::optional<FileRecord>& self,
              std::optional<RootRecord> recorded_root) {
  // A stop request ends the walk here: the build then fails as interrupted.
  if (vesk_core::interrupt::check()) return;
  if (!listed) listed = wio::list_dir(dir.path());
  if (!listed) return;
  if (!st.declared.declared.empty() && st.declared.declared.contains(rel_dir)) st.declared.reached.insert(rel_dir);
  auto& entries = *listed;
  // A listing taken from its record was kept sorted.
  const auto by_name = [](const wio::DirEntry& a, const wio::DirEntry& b) { return a.name < b.name; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_name)) std::sort(entries.begin(), entries.end(), by_name);

  // Project root: offered the names of the entries that are not directories
  // by their own type (links included), before anything below is visited;
  // only those it would look at are made text.
  std::string lossy_buf;  // a name's text when its bytes are not ASCII
  std::optional<RootRecord> root_record;  // kept for the next walk
  std::vector<std::pair<std::string, std::optional<FileRecord>>> manifests_now;  // stats the record's check took
  {
    std::vector<std::string> names;
    for (const auto& e : entries) {
      if (e.type == wio::EntryType::Unknown || e.type == wio::EntryType::Dir) continue;
      const std::string_view text = pt::lossy_utf8_in(e.name, lossy_buf);
      if (pr::may_mark_root(text)) names.emplace_back(text);
    }
    if (!names.empty() && recorded_root && root_record_holds(st, dir, *recorded_root, manifests_now)) {
      if (recorded_root->found)
        st.roots.push_back(
            ProjectRoot::make(rel_dir, recorded_root->ecosystem, recorded_root->marker, recorded_root->label));
      root_record = std::move(recorded_root);
    } else if (!names.empty()) {
      // Recorded only when every manifest read is a regular file of the
      // listing whose stat was taken before its read: a link's answer also
      // rests on where it leads, which its target's stat does not tell.
      RootRecord fresh;
      bool vouched = st.options->records && !st.canonical_root.empty();
      const auto read = [&](std::string_view name) -> std::optional<std::string> {
        if (st.canonical_root.empty()) return std::nullopt;
        if (vouched) {
          const bool regular = std::any_of(entries.begin(), entries.end(), [&](const wio::DirEntry& e) {
            return e.type == wio::EntryType::Regular && e.name == name;
          });
          std::optional<FileRecord> now;
          if (regular) {
            now = st.root_dir->stat(joined_native(dir.native(), name));
            manifests_now.emplace_back(name, now);
          }
          if (now)
            fresh.read.emplace_back(std::string(name), *now);
          else
            vouched = false;
        }
        auto text =
            wio::read_regular_inside(st.canonical_root, dir.path() / stdfs::path(std::string(name)), kManifestCap);
        if (!text || !vesk_core::json::is_valid_utf8(*text)) return std::nullopt;
        return text;
      };
      if (auto found = pr::detect_root(names, read)) {
        fresh.found = true;
        fresh.marker = found->marker;
        fresh.ecosystem = std::string(found->ecosystem);
        fresh.label = found->label;
        st.roots.push_back(ProjectRoot::make(rel_dir, found->ecosystem, found->marker, std::move(found->label)));
      }
      if (vouched) root_record = std::move(fresh);
    }
  }

  std::string file_rel;  // a file's path relative to the root, its buffer reused from file to file
  for (const auto& e : entries) {
    const std::string_view name = pt::lossy_utf8_in(e.name, lossy_buf);
    if (wg::is_skip_name(name)) continue;
    std::optional<LazyPath> made;
    const auto entry = [&]() -> const LazyPath& {
      if (!made) made.emplace(joined_native(dir.native(), e.name));
      return *made;
    };
    const auto full_path = [&]() -> const stdfs::path& { return entry().path(); };

    // The entry's type with links followed; a link is followed only when it
    // resolves inside the walk root, and a link to a directory waits for the
    // end of the walk (walk_dir_links). A path too long to open cannot be
    // followed, listed or read: a directory is named for what it holds, any
    // other entry goes on as a file, to be named if the walk would read it.
    wio::EntryType type = e.type;
    const std::size_t path_size = joined_size(dir.native(), e.name);
    const bool openable = openable_size(path_size);
    if (!openable && type != wio::EntryType::Dir) {
      type = wio::EntryType::Regular;
    } else if (type == wio::EntryType::Symlink || type == wio::EntryType::Unknown) {
      if (type == wio::EntryType::Symlink &&
          (st.canonical_root.empty() || !wio::resolves_inside(st.canonical_root, full_path()))) {
        ++st.links_outside;
        continue;
      }
      struct stat sb;
      if (::stat(full_path().c_str(), &sb) != 0) continue;  // dangling
      type = S_ISDIR(sb.st_mode) ? wio::EntryType::Dir
             : S_ISREG(sb.st_mode) ? wio::EntryType::Regular
                                   : wio::EntryType::Other;
      if (type == wio::EntryType::Dir && e.type == wio::EntryType::Symlink) {
        st.links.push_back(DirLink{dir.native(), rel_dir, e.name, st.stack.save()});
        continue;
      }
    }

    if (type == wio::EntryType::Dir) {
      enter_dir(st, dir, rel_dir, name, entry(), path_size);
    } else if (type == wio::EntryType::Regular) {
      file_rel.assign(rel_dir);
      if (!rel_dir.empty()) file_rel.push_back('/');
      file_rel.append(name);
      const auto native = [&]() { return made ? made->native() : joined_native(dir.native(), e.name); };
      const std::size_t before = st.pending.size();
      file_rule(st, full_path, native, file_rel);
      // A manifest the root's check stated just now is not stated again.
      if (!manifests_now.empty() && e.type == wio::EntryType::Regular && st.pending.size() > before)
        for (auto& [at, now] : manifests_now)
          if (at == e.name) {
            st.walked_stats.emplace_back(before, std::move(now));
            break;
          }
    }
  }
  if (self) note_listing(st, std::move(rel_dir), *self, std::move(entries), std::move(root_record));
}

void reconcile_declared(WalkState& st, const std::vector<cfg::Spanned<cfg::ProjectDecl>>& stanzas) {
  std::uint64_t declared = 0, shadowed = 0, missing = 0;
  for (const auto& s : stanzas) {
    const cfg::ProjectDecl& decl = s.value;
    const std::string p(decl.rel_path());
    if (st.declared.reached.contains(p)) {
      const auto hit = std::find_if(st.roots.begin(), st.roots.end(), [&](const ProjectRoot& r) { return r.dir == p; });
      if (hit != st.roots.end()) {
        diag_line(fmt::format("[roots] declared root {} shadowed by {} manifest {}", p, hit->ecosystem, hit->manifest));
        ++shadowed;
        continue;
      }
      std::optional<std::string_view> label;
      if (decl.label) label = *decl.label;
      ProjectRoot root = ProjectRoot::declared(p, label);
      if (decl.label && root.label != vesk_code_domain::unicode_ws::trim(*decl.label)) {
        diag_line(fmt::format(
            "[roots] declared root {} label {} rejected (a label holds no `::`, `${{` or control chars, at most 200 "
            "chars): using {}",
            p, debug_quoted(*decl.label), debug_quoted(root.label)));
      }
      st.roots.push_back(std::move(root));
      ++declared;
      continue;
    }
    std::string reason = "not a directory the walk reads (absent, a file, or under a skipped directory)";
    for (const auto& a : st.regions) {
      if (vesk_core::path_at_or_below(p, a.rel)) {
        reason = fmt::format("inside region {} ({})", a.rel, wg::region_class_text(a.cls));
        break;
      }
    }
    diag_line(fmt::format("[roots] declared root {} skipped: {}", p, reason));
    ++missing;
  }
  if (!stanzas.empty())
    diag_line(fmt::format("[roots] declared={} shadowed={} missing={}", declared, shadowed, missing));
}

// ---- records of the files read ----

ReadOutcome read_outcome_of(const Read& r) {
  if (std::holds_alternative<read_result::Doc>(r)) return ReadOutcome::Doc;
  if (std::holds_alternative<read_result::Source>(r)) return ReadOutcome::Source;
  if (const auto* j = std::get_if<read_result::Json>(&r))
    return j->text ? ReadOutcome::JsonKept : j->over_cap ? ReadOutcome::JsonOverCap : ReadOutcome::JsonDropped;
  if (std::holds_alternative<read_result::NotUtf8>(r)) return ReadOutcome::NotUtf8;
  if (std::holds_alternative<read_result::OverCap>(r)) return ReadOutcome::OverCap;
  return ReadOutcome::Skipped;
}

// The text a read gave, if it joins a list.
std::string* read_text_in(Read& r) {
  if (auto* d = std::get_if<read_result::Doc>(&r)) return &d->text;
  if (auto* s = std::get_if<read_result::Source>(&r)) return &s->text;
  if (auto* j = std::get_if<read_result::Json>(&r); j && j->text) return &*j->text;
  return nullptr;
}

// One chosen file: read, or, when its record still describes it, left to the record.
struct RecordedRead {
  Read read;
  FileRecord record;  // with records asked for
  bool unread = false;
};

// The file left to its record, when the record still describes it (as it
// stands now); none when it must be read. `next`: where to look first (see
// find_near), for the files checked in walk order on one thread.
std::optional<RecordedRead> recalled(const Pending& p, const std::optional<FileRecord>& now, const KnownFiles* known,
                                     std::size_t* next = nullptr) {
  if (!now || !known) return std::nullopt;
  const auto it = next ? find_near(known->files, p.rel, *next) : known->files.find(p.rel);
  if (it == known->files.end() || !still_describes(it->second, *now, known->taken_at_ns)) return std::nullopt;
  RecordedRead out;
  out.record = it->second;
  out.unread = true;
  return out;
}

// `taken`: the file's stat when the caller took it already (just before).
RecordedRead read_or_recall(const Pending& p, const WalkOptions& options, const WalkRootDir& root_dir,
                            const std::optional<FileRecord>* taken = nullptr) {
  RecordedRead out;
  if (!options.records) {
    out.read = read_one(p);
    return out;
  }
  const std::optional<FileRecord> now = taken ? *taken : root_dir.stat(p.path);
  if (auto kept = recalled(p, now, options.known)) return std::move(*kept);
  out.read = read_one(p);
  out.record = now.value_or(FileRecord{});
  out.record.outcome = read_outcome_of(out.read);
  const std::string* text = read_text_in(out.read);
  out.record.hash = text ? cache::content_hash(*text) : 0;
  return out;
}

}  // namespace

bool still_describes(const FileRecord& was, const FileRecord& now, std::int64_t taken_at_ns) {
  return was.dev == now.dev && was.ino == now.ino && was.size == now.size && was.mtime_ns == now.mtime_ns &&
         was.ctime_ns == now.ctime_ns && now.mtime_ns < taken_at_ns && now.ctime_ns < taken_at_ns;
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// An unread text read now, as the walk would have read it.
Read read_unread_one(const WalkResult& walked, const UnreadText& u) {
  const std::string& rel = (u.doc ? walked.docs : walked.sources)[u.index].first;
  return read_one(Pending{rel, u.path, static_cast<FileClass>(u.file_class)});
}

// Whether a read of an unread text gave what its record promised: a text of
// the same list with the recorded content hash.
bool reads_as_recorded(const WalkResult& walked, const UnreadText& u, Read& r) {
  const std::string* text = read_text_in(r);
  const bool same_list = u.doc ? std::holds_alternative<read_result::Doc>(r) : !std::holds_alternative<read_result::Doc>(r);
  const std::uint64_t want = (u.doc ? walked.doc_hashes : walked.source_hashes)[u.index];
  return text && same_list && cache::content_hash(*text) == want;
}

}  // namespace

bool read_unread_where(WalkResult& walked, const std::function<bool(bool doc, std::string_view rel)>& wanted) {
  if (walked.unread.empty()) return true;
  std::vector<UnreadText> now, later;
  for (UnreadText& u : walked.unread) {
    const std::string& rel = (u.doc ? walked.docs : walked.sources)[u.index].first;
    (!wanted || wanted(u.doc, rel) ? now : later).push_back(std::move(u));
  }
  walked.unread = std::move(later);
  auto [reads, threads] =
      parallel::par_map_ordered(now, [&](const UnreadText& u) { return read_unread_one(walked, u); });
  (void)threads;
  for (std::size_t i = 0; i < reads.size(); ++i)
    if (!reads_as_recorded(walked, now[i], reads[i])) return false;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const UnreadText& u = now[i];
    (u.doc ? walked.docs : walked.sources)[u.index].second = std::move(*read_text_in(reads[i]));
  }
  return true;
}

bool read_unread(WalkResult& walked) { return read_unread_where(walked, nullptr); }

DeferredTexts::DeferredTexts(WalkResult& walked) : walked_(walked), slot_(walked.sources.size(), -1) {
  std::vector<UnreadText> docs;
  entries_.reserve(walked.unread.size());
  for (UnreadText& u : walked.unread) {
    if (u.doc || u.index >= slot_.size()) {
      docs.push_back(std::move(u));
      continue;
    }
    slot_[u.index] = static_cast<std::int64_t>(entries_.size());
    bytes_ += u.size;
    entries_.push_back(std::move(u));
  }
  walked.unread = std::move(docs);
  once_ = std::make_unique<std::once_flag[]>(entries_.size());
  present_ = std::make_unique<std::atomic<bool>[]>(entries_.size());
}

bool DeferredTexts::deferred(std::size_t i) const {
  if (i >= slot_.size() || slot_[i] < 0) return false;
  return !present_[static_cast<std::size_t>(slot_[i])].load(std::memory_order_acquire);
}

bool DeferredTexts::need(std::size_t i) {
  if (i >= slot_.size() || slot_[i] < 0) return true;
  const auto s = static_cast<std::size_t>(slot_[i]);
  bool ok = true;
  std::call_once(once_[s], [&] {
    const UnreadText& u = entries_[s];
    Read r = read_unread_one(walked_, u);
    ok = reads_as_recorded(walked_, u, r);
    if (std::string* text = read_text_in(r)) walked_.sources[u.index].second = std::move(*text);
    reads_.fetch_add(1, std::memory_order_relaxed);
    if (!ok) stale_.store(true, std::memory_order_release);
    present_[s].store(true, std::memory_order_release);
  });
  return ok && !stale();
}

DeclaredDirs DeclaredDirs::from(std::span<const cfg::Spanned<cfg::ProjectDecl>> stanzas) {
  DeclaredDirs d;
  for (const auto& s : stanzas) d.declared.insert(std::string(s.value.rel_path()));
  return d;
}

bool is_bypass_path(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && dot != 0) {
    const std::string_view ext = last.substr(dot + 1);
    if (ext == "yaml" || ext == "yml") return true;
  }
  if (is_dockerfile_path(rel)) return true;
  if (last == ".env" || (last.size() > 4 && last.starts_with(".env."))) return true;
  if (last.size() >= 16 && last.ends_with(".component.html")) return true;
  if (vesk_code_extractors::packages::is_manifest_path(rel)) return true;
  if (vesk_code_extractors::migrations::is_migration_path(rel)) return true;
  if (vesk_code_extractors::prisma::is_prisma_schema(rel)) return true;
  return false;
}

bool is_self_output(const stdfs::path& dir, const stdfs::path& root, std::string_view expected) {
  auto d = comps(dir);
  if (d.empty() || d.back() != expected) return false;
  d.pop_back();
  if (d.empty()) return false;
  return d == comps(root);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));  // C1 controls
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

WalkResult walk_source_files(const stdfs::path& root) { return walk_source_files(root, WalkOptions{}); }

WalkResult walk_source_files(const stdfs::path& root, const WalkOptions& options) {
  struct Quiet {
    bool was = quiet_walk;
    ~Quiet() { quiet_walk = was; }
  } quiet;
  quiet_walk = quiet.was || options.quiet;
  std::optional<cfg::LoadedConfig> loaded = cfg::load(root);
  static const std::vector<cfg::Spanned<cfg::ProjectDecl>> kNoStanzas;
  const auto& stanzas = loaded ? loaded->config.project : kNoStanzas;

  WalkState st;
  st.root = root;
  {
    std::error_code ec;
    st.canonical_root = vesk_core::fs::canonical_once(root, ec);
    if (ec) st.canonical_root.clear();
  }
  st.stack = loaded ? wg::IgnoreStack::with_config(root, *loaded) : wg::IgnoreStack::with_skip_patterns(root, {});
  st.declared = DeclaredDirs::from(stanzas);
  st.options = &options;
  const WalkRootDir root_dir(root);
  st.root_dir = &root_dir;

  // Sized by the last walk's records, when there are any: most of a rebuild's
  // walk finds what the last one found.
  if (const KnownFiles* known = options.known) {
    st.pending.reserve(known->files.size());
    if (options.records) st.dir_records.reserve(known->dirs.size());
  }
  const auto self = root_dir.stat(root.native());
  Recorded recorded;
  if (self) {
    st.reached.insert(dir_id_of(*self));
    recorded = recorded_listing(st, "", *self);
  }
  // As below the root: a listing that holds no `.gitignore` has none to read.
  const bool pushed =
      (!recorded.listing || walk_listing_names(*recorded.listing, ".gitignore")) && st.stack.push_dir(root);
  walk_dir(st, LazyPath(root), "", std::move(recorded.listing), self, std::move(recorded.root));
  walk_dir_links(st);
  if (pushed) st.stack.pop();

  // With records, the files are first checked against them here, in walk
  // order, up to the first one that must be read: a rebuild that changed
  // nothing then reads nothing and starts no thread (the pool's start, its
  // threads and their heaps, cost a fresh process several times what such a
  // rebuild does). That file and the rest go to the pool, read or recalled.
  // The line below names the pool's size either way.
  std::vector<RecordedRead> reads;
  reads.reserve(st.pending.size());
  std::size_t threads = parallel::threads();
  // The stat of the first file its record did not describe, which the pool
  // takes from here rather than asking again.
  std::optional<FileRecord> first_now;
  const Pending* first = nullptr;
  std::size_t next_file_record = 0;
  if (options.records && options.known)
    while (reads.size() < st.pending.size()) {
      const Pending& p = st.pending[reads.size()];
      const std::optional<FileRecord>* walked = walked_stat(st, reads.size());
      std::optional<FileRecord> now = walked ? *walked : root_dir.stat(p.path);
      auto kept = recalled(p, now, options.known, &next_file_record);
      if (!kept) {
        first_now = std::move(now);
        first = &p;
        break;
      }
      reads.push_back(std::move(*kept));
    }
  if (reads.size() < st.pending.size()) {
    auto [rest, used] = parallel::par_map_ordered(
        std::span<const Pending>(st.pending).subspan(reads.size()), [&](const Pending& p) {
          return read_or_recall(p, options, root_dir, &p == first ? &first_now : walked_stat(st, static_cast<std::size_t>(&p - st.pending.data())));
        });
    threads = used;
    for (RecordedRead& r : rest) reads.push_back(std::move(r));
  }

  WalkResult out;
  out.not_read = std::move(st.not_read);
  if (options.records) {
    out.records.reserve(st.pending.size());
    out.unread.reserve(reads.size());
  }
  std::uint64_t md = 0, json = 0, source = 0;
  std::uint64_t json_seen = 0, json_admitted = 0, json_over_cap = 0;
  // A text joins its list; with records asked for, its hash joins the list's
  // hashes, and a text left to its record is listed as unread.
  // (The pending file is spent: its path moves to the unread list.)
  auto add_text = [&](bool doc, std::string rel, std::string text, const RecordedRead& rd, Pending& p) {
    auto& list = doc ? out.docs : out.sources;
    list.emplace_back(std::move(rel), std::move(text));
    if (!options.records) return;
    (doc ? out.doc_hashes : out.source_hashes).push_back(rd.record.hash);
    if (rd.unread)
      out.unread.push_back({doc, list.size() - 1, std::move(p.path), static_cast<std::uint8_t>(p.cls), rd.record.size});
  };
  for (std::size_t i = 0; i < st.pending.size(); ++i) {
    Pending& p = st.pending[i];
    switch (p.cls) {
      case FileClass::Doc:
      case FileClass::DocOrSource: ++md; break;
      case FileClass::Json: ++json; break;
      case FileClass::Source:
      case FileClass::Text: ++source; break;
    }
    RecordedRead& rd = reads[i];
    if (options.records) out.records.emplace_back(p.rel, rd.record);
    // A text left to its record takes the outcome the record kept, and its
    // text is read later only if the build needs it.
    const ReadOutcome outcome = rd.unread ? rd.record.outcome : read_outcome_of(rd.read);
    std::string text;
    if (!rd.unread)
      if (std::string* read = read_text_in(rd.read)) text = std::move(*read);
    switch (outcome) {
      case ReadOutcome::Doc: add_text(true, std::move(p.rel), std::move(text), rd, p); break;
      case ReadOutcome::JsonKept:
        ++json_seen;
        ++json_admitted;
        add_text(false, std::move(p.rel), std::move(text), rd, p);
        break;
      case ReadOutcome::Source: add_text(false, std::move(p.rel), std::move(text), rd, p); break;
      case ReadOutcome::JsonDropped: ++json_seen; break;
      case ReadOutcome::JsonOverCap:
        ++json_seen;
        ++json_over_cap;
        break;
      case ReadOutcome::NotUtf8: out.not_utf8.push_back(std::move(p.rel)); break;
      case ReadOutcome::OverCap: {
        const auto* over = std::get_if<read_result::OverCap>(&rd.read);
        out.not_read.push_back(fmt::format("{}: {} bytes, over the {} MiB cap on a source file; not parsed", p.rel,
                                           over ? over->size : rd.record.size, SOURCE_CAP >> 20));
        break;
      }
      case ReadOutcome::Skipped: break;
    }
  }
  // Joined without the formatting library (as the lines below): every build
  // prints them, a rebuild served from its memo included.
  diag_line(vesk_core::cat("[parallel] walk ", pt::lossy(root), ": read ", md + json + source, " files on ", threads,
                           " threads (md ", md, ", json ", json, ", source ", source, ')'));

  reconcile_declared(st, stanzas);

  if (json_seen != 0)
    diag_line(vesk_core::cat("[contract] json sniffed=", json_seen, " admitted=", json_admitted));
  if (json_over_cap != 0) diag_line(fmt::format("[contract] json over_cap={} cap_bytes={}", json_over_cap, JSON_CAP));

  std::stable_sort(st.roots.begin(), st.roots.end(),
                   [](const ProjectRoot& a, const ProjectRoot& b) { return a.dir < b.dir; });
  if (!st.roots.empty()) diag_line("[roots] " + pr::marker(st.roots));
  if (st.counts.total() != 0) diag_line("[walk] " + st.counts.marker());
  if (st.stack.gitignore_files != 0) diag_line(fmt::format("[walk] {}", st.stack.marker()));
  if (st.stack.config_patterns != 0) diag_line(fmt::format("[walk] {}", st.stack.config_marker()));
  if (st.generated_scripts != 0)
    diag_line(fmt::format("[walk] passed over {} generated scripts (minified or hashed bundles)", st.generated_scripts));
  if (st.links_walked + st.links_outside != 0)
    diag_line(fmt::format("[walk] passed over {} links: walked_already={} outside_repo={}",
                          st.links_walked + st.links_outside, st.links_walked, st.links_outside));
  out.regions = std::move(st.regions);
  out.roots = std::move(st.roots);
  out.dir_records = std::move(st.dir_records);
  out.overlay = std::move(loaded);
  return out;
}

}  // namespace vesk_engine::walk
