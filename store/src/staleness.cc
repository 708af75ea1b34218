// The staleness verdict of a stored graph and the outside-input fingerprint.
#include "vesk/store/staleness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "vesk/code_domain/gates.h"
#include "vesk/code_domain/ignore_stack.h"
#include "vesk/code_domain/input_caps.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/path_below.h"
#include "vesk/store/layout.h"

namespace vesk_store::layout {

namespace recorded_inputs {
const InputMap NONE{};
}

namespace {

namespace stdfs = std::filesystem;
using vesk_core::diag::diag_line;

constexpr std::size_t kChunk = 1u << 20;

bool excluded_input_name(std::string_view name) {
  if (name == "manifest.json" || name == "parse_cache.bin" || name == ".gitignore") return true;
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  return ends(".gmap") || ends(".lock") || ends(".tmp");
}

// XXH64 of a regular file read in 1 MiB chunks; none when it cannot be opened
// (a symbolic link included) or read. An input past its cap (its key `key`)
// is stamped OVER_CAP_STAMP by its size, unread: the build refuses it unread
// whatever it holds.
std::optional<std::string> hash_file(const stdfs::path& p, std::string_view key) {
  std::uint64_t size = 0;
  auto fd = vesk_core::fs::open_regular_nofollow(p, size);
  if (!fd) return std::nullopt;
  if (vesk_code_domain::external_inputs::over_input_cap(key, size)) return std::string(OVER_CAP_STAMP);
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> state(XXH64_createState(), &XXH64_freeState);
  if (!state || XXH64_reset(state.get(), 0) != XXH_OK) return std::nullopt;
  std::vector<char> buf(kChunk);
  while (true) {
    ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    XXH64_update(state.get(), buf.data(), static_cast<std::size_t>(n));
  }
  return fmt::format("{:016x}", XXH64_digest(state.get()));
}

// Canonical form, else absolute, else as given.
stdfs::path resolved(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  if (!ec) return c;
  stdfs::path a = stdfs::absolute(p, ec);
  if (!ec) return a;
  return p;
}

// The next component of a path's text from `at`: the root "/" first, then
// the names between separators (runs of them, and a trailing one, make no
// component). Empty at the end.
std::string_view next_component(std::string_view t, std::size_t& at) {
  if (at == 0 && !t.empty() && t[0] == '/') {
    while (at < t.size() && t[at] == '/') ++at;
    return "/";
  }
  while (at < t.size() && t[at] == '/') ++at;
  const std::size_t from = at;
  while (at < t.size() && t[at] != '/') ++at;
  return t.substr(from, at - from);
}

// Whether `p` equals `prefix` or lies below it, component by component.
// Compared as text: splitting a path object into components allocates, and
// the scan asks this of every directory it meets.
bool starts_with_path(std::string_view p, std::string_view prefix) {
  // Texts without repeated or trailing separators split exactly at each one.
  auto simple = [](std::string_view t) {
    return t.find("//") == std::string_view::npos && (t.size() <= 1 || t.back() != '/');
  };
  if (simple(p) && simple(prefix)) {
    if (prefix == "/") return p.starts_with('/');
    return vesk_core::path_at_or_below(p, prefix);
  }
  std::size_t a = 0, b = 0;
  for (;;) {
    const std::string_view want = next_component(prefix, b);
    if (want.empty()) return true;
    if (next_component(p, a) != want) return false;
  }
}

bool starts_with_path(const stdfs::path& p, const stdfs::path& prefix) {
  return starts_with_path(std::string_view(p.native()), std::string_view(prefix.native()));
}

// `dir / name` for a plain entry name, made from the text in one go.
stdfs::path child_path(const stdfs::path& dir, std::string_view name) {
  const std::string& d = dir.native();
  std::string t;
  t.reserve(d.size() + 1 + name.size());
  t += d;
  if (!d.empty() && d.back() != '/') t += '/';
  t += name;
  return stdfs::path(std::move(t));
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

namespace walk_io = vesk_code_domain::walk_io;

// At most this many directories wait in a scan with their descriptor kept
// open from their listing; past it a waiting one is opened again when its
// turn comes (a wide tree would otherwise hold a descriptor per directory).
constexpr std::size_t kOpenWaiting = 64;

bool same_path(const stdfs::path& a, const stdfs::path& b) {
  return starts_with_path(a, b) && starts_with_path(b, a);
}

}  // namespace

std::optional<FileTime> mtime_of(const stdfs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

InputMap external_inputs_fingerprint(const stdfs::path& root) {
  InputMap out;
  const stdfs::path vesk = root / ".vesk";
  const stdfs::path graph = vesk / "graph";
  std::error_code ec;
  auto top = stdfs::symlink_status(vesk, ec);
  if (ec || !stdfs::is_directory(top)) return out;
  // (directory, its path relative to root as "/"-joined text)
  std::vector<std::pair<stdfs::path, std::string>> stack{{vesk, ".vesk"}};
  while (!stack.empty()) {
    auto [dir, rel] = std::move(stack.back());
    stack.pop_back();
    // Each entry's type as the listing gives it (a link's own, never its
    // target's): every build takes this fingerprint, and a directory stream
    // plus a stat per entry cost it twice the system calls.
    const auto listing = walk_io::list_dir(dir);
    if (!listing) continue;
    for (const walk_io::DirEntry& e : *listing) {
      const stdfs::path p = child_path(dir, e.name);
      const std::string name = vesk_code_domain::path_text::lossy(stdfs::path(e.name));
      if (e.type == walk_io::EntryType::Dir) {
        if (same_path(p, graph)) continue;
        stack.emplace_back(p, rel + "/" + name);
      } else if (e.type == walk_io::EntryType::Regular) {
        if (excluded_input_name(name)) continue;
        std::string key = rel + "/" + name;
        if (auto h = hash_file(p, key)) out[std::move(key)] = std::move(*h);
      }
      // symbolic links and other types: absent
    }
  }
  return out;
}

const RepoMeta* repo_row_for(const Manifest& m, const stdfs::path& dir, const stdfs::path& root) {
  const stdfs::path want = resolved(root);
  for (const auto& row : m.repos) {
    if (row.root && same_path(resolved(dir / *row.root), want)) return &row;
  }
  return nullptr;
}

const InputMap& recorded_inputs_for(const Manifest& m, const stdfs::path& dir, const stdfs::path& root) {
  if (m.external_inputs_by_repo.empty()) return m.external_inputs;
  const RepoMeta* row = repo_row_for(m, dir, root);
  if (!row) return m.external_inputs;
  auto it = m.external_inputs_by_repo.find(row->id);
  return it == m.external_inputs_by_repo.end() ? recorded_inputs::NONE : it->second;
}

std::optional<std::string> first_changed_input(const InputMap& recorded, const InputMap& current) {
  std::optional<std::string> best;
  auto consider = [&](const std::string& k) {
    if (!best || k < *best) best = k;
  };
  for (const auto& [k, v] : recorded) {
    auto it = current.find(k);
    if (it == current.end() || it->second != v) consider(k);
  }
  for (const auto& [k, v] : current)
    if (!recorded.contains(k)) consider(k);
  return best;
}

bool scan_for_newer(const stdfs::path& root_in, const stdfs::path& dir_in, FileTime t) {
  return scan_for_newer(root_in, dir_in, t, t);
}

bool scan_for_newer(const stdfs::path& root_in, const stdfs::path& dir_in, FileTime t, FileTime written) {
  using vesk_code_domain::walk_gating::IgnoreStack;
  const stdfs::path root = resolved(root_in);
  const stdfs::path never[3] = {resolved(dir_in), root / ".vesk" / "graph", root / ".ai" / "brakenwold"};
  std::uint64_t gated = 0;
  std::uint64_t files = 0;
  bool stale = false;
  // A directory to scan, with the listing made when its parent judged it
  // (none for the root): each directory is listed once, as the build's walk
  // lists it. The scan lists a directory itself, from its parent's open
  // descriptor, when the gate would list it anyway; it keeps that
  // descriptor and the directory's status from the same opening for the
  // directory's turn (up to kOpenWaiting of them), which saves opening it
  // again, its status and a close: three system calls a directory, each a
  // good part of a microsecond or more on a virtual machine.
  struct Pending {
    stdfs::path dir;
    IgnoreStack stack;
    std::optional<std::vector<walk_io::DirEntry>> listing;
    vesk_core::fs::UniqueFd fd;
    std::optional<FileTime> own;  // its modification time, from the same opening
  };
  std::vector<Pending> pending;
  std::size_t open_waiting = 0;
  pending.push_back(Pending{root, IgnoreStack::for_repo(root), std::nullopt, {}, std::nullopt});
  while (!pending.empty() && !stale) {
    Pending cur = std::move(pending.back());
    pending.pop_back();
    if (cur.fd.get() >= 0) --open_waiting;
    const stdfs::path& dir = cur.dir;
    IgnoreStack& stack = cur.stack;
    // Entries are typed from the listing and timed relative to the open
    // directory, so each costs at most one short lookup. A directory listed
    // already is opened only for those lookups and its own time, when its
    // descriptor was not kept.
    std::unique_ptr<DIR, CloseDir> listing;
    vesk_core::fs::UniqueFd opened;
    int dfd = -1;
    if (cur.fd.get() >= 0) {
      opened = std::move(cur.fd);
      dfd = opened.get();
    } else if (cur.listing) {
      opened = vesk_core::fs::UniqueFd(::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
      dfd = opened.get();
    } else {
      listing.reset(::opendir(dir.c_str()));
      if (listing) dfd = ::dirfd(listing.get());
    }
    if (dfd < 0) continue;
    // A deletion, rename or creation in a walked directory shows only in the
    // directory's own time. The root and the directories holding the graph
    // directory also change when a layout is written into them (a `.vesk` or
    // the graph directory created), so they count only after the writing.
    // A time equal to the one compared with counts as newer: file times
    // move in coarse ticks, and a change made within the tick of a save
    // must not go unseen (the writer makes its own write time later than
    // every change it made itself).
    const bool holds_layout = dir.native() == root.native() || starts_with_path(never[0], dir);
    std::optional<FileTime> own = cur.own;
    if (struct stat st{}; !own && ::fstat(dfd, &st) == 0)
      own = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    if (own && *own >= (holds_layout ? std::max(t, written) : t)) {
      stale = true;
      break;
    }
    // A listing without a `.gitignore` has none to read.
    const bool may_ignore =
        !cur.listing || std::any_of(cur.listing->begin(), cur.listing->end(),
                                    [](const walk_io::DirEntry& e) { return e.name == ".gitignore"; });
    if (may_ignore) stack.push_dir(dir);
    // One entry: its name, and its type as the listing gave it (DT_UNKNOWN
    // when it could not tell). True when it is newer.
    auto visit = [&](const char* raw, unsigned char type) {
      const std::string_view name(raw);
      struct stat st{};
      bool stated = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        stated = true;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      if (type != DT_REG && type != DT_DIR) return false;  // symbolic links and other types
      auto newer = [&] {
        if (!stated && ::fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)} >= t;
      };
      if (type == DT_REG) {
        // A stack without `.gitignore` frames or `[walk] skip` rules ignores
        // and excludes nothing: its file's path is not even made.
        if (stack.depth() != 0 || stack.config()) {
          const stdfs::path p = child_path(dir, name);
          if (stack.is_ignored(p, false) || stack.is_excluded(p, false)) return false;
        }
        ++files;
        return newer();
      }
      stdfs::path p = child_path(dir, name);
      bool skip = false;
      for (const auto& n : never)
        if (starts_with_path(p, n)) skip = true;
      if (skip || vesk_code_domain::walk_gating::is_skip_name(name)) {
        ++gated;
        return false;
      }
      const bool ignored = stack.is_ignored(p, true);
      const bool excluded = stack.is_excluded(p, true);
      // Listed here when the gate would list it anyway (its own test): a
      // directory it judges by name or verdict alone is not opened at all.
      std::optional<std::vector<walk_io::DirEntry>> kept;
      vesk_core::fs::UniqueFd child;
      std::optional<FileTime> child_own;
      if (vesk_code_domain::walk_gating::listed_to_judge(name, ignored, excluded)) {
        child = vesk_core::fs::UniqueFd(::openat(dfd, raw, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat cst{};
        if (child.get() >= 0 && ::fstat(child.get(), &cst) == 0) {
          child_own = FileTime{static_cast<std::int64_t>(cst.st_mtim.tv_sec),
                               static_cast<std::int64_t>(cst.st_mtim.tv_nsec)};
          kept = walk_io::list_open_dir(child.get());
        } else {
          child = vesk_core::fs::UniqueFd{};
        }
      }
      const auto verdict = vesk_code_domain::walk_gating::gate_dir(p, name, ignored, excluded, kept);
      if (verdict.is_region()) {
        ++gated;
        return newer();
      }
      if (child.get() >= 0 && open_waiting < kOpenWaiting) {
        ++open_waiting;
      } else {
        child = vesk_core::fs::UniqueFd{};
        child_own.reset();
      }
      pending.push_back(Pending{std::move(p), stack, std::move(kept), std::move(child), child_own});
      return false;
    };
    if (cur.listing) {
      for (const walk_io::DirEntry& e : *cur.listing) {
        // A listing's Unknown is an entry it could not type: passed over, as
        // one whose lookup fails below.
        const unsigned char type = e.type == walk_io::EntryType::Regular ? DT_REG
                                   : e.type == walk_io::EntryType::Dir   ? DT_DIR
                                                                         : DT_LNK;
        if (visit(e.name.c_str(), type)) {
          stale = true;
          break;
        }
      }
    } else {
      for (;;) {
        const struct dirent* e = ::readdir(listing.get());
        if (e == nullptr) break;  // the end, or a listing error: both end this directory
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (visit(e->d_name, e->d_type)) {
          stale = true;
          break;
        }
      }
    }
  }
  if (store_verbose())
    diag_line(fmt::format("[gmap] stale-scan: gated={} files={} verdict={}", gated, files, stale ? "stale" : "fresh"));
  return stale;
}

std::optional<std::string> first_missing_shard(const stdfs::path& dir) {
  auto m = read_manifest(dir);
  if (!m) return std::nullopt;
  auto missing = [&](const ShardEntry& e) {
    struct stat st{};
    return ::lstat((dir / e.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  };
  for (const auto& e : m->shards)
    if (e.graph_type == code_graph_type() && missing(e)) return e.path;
  if (m->cross && missing(*m->cross)) return m->cross->path;
  return std::nullopt;
}

namespace {

// The verdict past the schema: build identity, outside inputs, sources.
bool stale_past_schema(const stdfs::path& dir, const stdfs::path& root, const Manifest& m,
                       const struct stat& manifest_stat) {
  const FileTime t{static_cast<std::int64_t>(manifest_stat.st_mtim.tv_sec),
                   static_cast<std::int64_t>(manifest_stat.st_mtim.tv_nsec)};
  // The manifest's modification time is when the graph's sources were read;
  // its status-change time is when the layout was written.
  const FileTime written{static_cast<std::int64_t>(manifest_stat.st_ctim.tv_sec),
                         static_cast<std::int64_t>(manifest_stat.st_ctim.tv_nsec)};
  if (m.engine_version != engine_version() || m.build_stamp != build_stamp()) {
    diag_line(fmt::format("[gmap] stale: build stamp mismatch (manifest={}+{} build={}) \u2014 regenerating",
                          m.engine_version, m.build_stamp, build_stamp()));
    return true;
  }
  const InputMap current = external_inputs_fingerprint(root);
  if (auto changed = first_changed_input(recorded_inputs_for(m, dir, root), current)) {
    diag_line(fmt::format("[gmap] stale: external input changed ({}) - regenerating", *changed));
    return true;
  }
  return scan_for_newer(root, dir, t, written);
}

}  // namespace

bool is_gmap_stale(const stdfs::path& dir, const stdfs::path& root) {
  // A repository's own layout reached through a symbolic link is not read.
  if (linked_graph_dir(dir)) return true;
  struct stat manifest_stat{};
  if (::lstat((dir / MANIFEST_FILE).c_str(), &manifest_stat) != 0) return true;
  auto bytes = read_manifest_bytes(dir);
  if (!bytes) return true;
  auto probe = parse_schema_probe(*bytes);
  if (!probe) return true;
  if (probe->schema_version != MANIFEST_SCHEMA) {
    diag_line(fmt::format("[gmap] stale: manifest schema {} != {} - regenerating", probe->schema_version,
                          MANIFEST_SCHEMA));
    return true;
  }
  auto m = parse_manifest(*bytes);
  if (!m) return true;
  return stale_past_schema(dir, root, *m, manifest_stat);
}

bool is_gmap_stale(const stdfs::path& dir, const stdfs::path& root, const Manifest& manifest,
                   const struct stat& manifest_stat) {
  if (linked_graph_dir(dir)) return true;
  return stale_past_schema(dir, root, manifest, manifest_stat);
}

}  // namespace vesk_store::layout
