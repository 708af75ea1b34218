// Revision materialisation: the tree listing, its checks, the scratch
// directory, the blob writes and the copies of untracked `.vesk` inputs.
#include "vesk/engine/history/materialize.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "vesk/code_domain/input_caps.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/split.h"
#include "vesk/snapshots/git_runner.h"
#include "vesk/store/staleness.h"
#include "walk/read_files.h"

namespace vesk_engine::history {
namespace {

namespace stdfs = std::filesystem;
namespace vf = vesk_core::fs;
using vesk_code_domain::path_text::lossy_utf8;

constexpr int kNameAttempts = 16;

std::atomic<std::uint64_t> g_scratch_counter{0};

std::string fs_text(const vf::FsError& e) { return e.err != 0 ? std::strerror(e.err) : e.message; }

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view leaf_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

stdfs::path joined(const stdfs::path& dir, std::string_view rel) {
  return rel.empty() ? dir : dir / stdfs::path(std::string(rel));
}

// The scratch directory: created (not its parents) with mode 0700 under a
// fresh name; an existing name takes the next counter value.
std::expected<stdfs::path, std::string> create_scratch() {
  std::error_code ec;
  stdfs::path tmp = stdfs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0 ? 0
                                       : static_cast<std::uint32_t>(
                                             std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                             1'000'000'000);
  const long pid = static_cast<long>(::getpid());
  std::string last;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const stdfs::path dir = tmp / scratch_name(pid, g_scratch_counter.fetch_add(1), nanos);
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    const int err = errno;
    last = std::strerror(err);
    if (err != EEXIST) break;
  }
  return std::unexpected(fmt::format("cannot create a temp dir under {}: {}", tmp.string(), last));
}

// Copies what is left of `from` into `to` a piece at a time: an input of any
// size is copied without being held in memory (its reader caps it, not the
// copy).
std::expected<void, int> copy_stream(int from, int to) {
  std::string buf(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t got = ::read(from, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return {};
    if (auto ok = vf::write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(got))); !ok) return ok;
  }
}

// A stand-in for an outside input past its cap (input_caps.h): a sparse file
// of its size, with no byte read or written, which the build over the tree
// refuses by its size alone, as it refuses the original.
std::expected<void, int> write_size_only(int fd, std::uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(errno);
  return {};
}

// Writes blobs beneath the scratch root, never through a link; remembers the
// directory of the last write, since a listing comes directory by directory.
class TreeWriter {
 public:
  TreeWriter(Materialized& m, vf::UniqueFd root) : m_(m), root_(std::move(root)) {}

  // A blob past the cap it is read under: its stand-in, with no byte of it read.
  std::expected<void, std::string> write_size(const Entry& e, std::uint64_t size) {
    auto file = create(e);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto ok = write_size_only(file->get(), size); !ok) return failed(e, ok.error());
    ++m_.past_cap;
    return finish(e, std::move(*file));
  }

  std::expected<void, std::string> write(const Entry& e, std::string contents) {
    const std::string_view parent = parent_of(e.path);
    const std::string_view leaf = leaf_of(e.path);
    if (e.kind == EntryKind::Symlink) {
      // A target past the system's path limit is no link it can make.
      if (contents.size() >= PATH_MAX || !link_confined(e.path, contents)) {
        ++m_.skipped_symlinks;
        return {};
      }
      auto dir = directory(parent);
      if (!dir) {
        ++m_.skipped_symlinks;
        return {};
      }
      const std::string name(leaf);
      if (::symlinkat(contents.c_str(), dir.value(), name.c_str()) != 0) return failed(e, errno);
      ++m_.symlinks;
      return {};
    }
    auto file = create(e);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto ok = vf::write_all(file->get(), contents); !ok) return failed(e, ok.error());
    return finish(e, std::move(*file));
  }

  // A blob too large to hold, written as its pieces arrive (a link target of
  // that length is skipped, as in write). One past the cap it is read under
  // gets its stand-in, its pieces left unread.
  std::expected<void, std::string> write_pieces(const Entry& e, std::size_t size, const PieceReader& pieces) {
    if (e.kind == EntryKind::Symlink) {
      ++m_.skipped_symlinks;
      return {};
    }
    if (size > read_cap(e.path)) return write_size(e, size);
    auto file = create(e);
    if (!file) return std::unexpected(std::move(file.error()));
    std::string buf(std::size_t{1} << 16, '\0');
    for (;;) {
      auto got = pieces(buf.data(), buf.size());
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) return finish(e, std::move(*file));
      if (auto ok = vf::write_all(file->get(), std::string_view(buf.data(), *got)); !ok) return failed(e, ok.error());
    }
  }

 private:
  // A new file for `e` beneath the root: created exclusively, never through a link.
  std::expected<vf::UniqueFd, std::string> create(const Entry& e) {
    const std::string_view parent = parent_of(e.path);
    auto dir = directory(parent);
    if (!dir) return std::unexpected(fmt::format("materialise {}: {}", joined(m_.dir, parent).string(), dir.error()));
    auto file = vf::create_regular_beneath(dir.value(), leaf_of(e.path), 0666);
    if (!file)
      return std::unexpected(fmt::format("materialise {}: {}", joined(m_.dir, e.path).string(), fs_text(file.error())));
    return std::move(*file);
  }

  // A written file closed and counted.
  std::expected<void, std::string> finish(const Entry& e, vf::UniqueFd file) {
    if (::close(file.release()) != 0) return failed(e, errno);
    ++m_.files;
    return {};
  }

  // The system's error `err` on the file of `e`.
  std::unexpected<std::string> failed(const Entry& e, int err) const {
    return std::unexpected(fmt::format("materialise {}: {}", joined(m_.dir, e.path).string(), std::strerror(err)));
  }

  // The directory `rel` beneath the root, made with its missing parents.
  std::expected<int, std::string> directory(std::string_view rel) {
    if (rel.empty()) return root_.get();
    if (cached_ && cached_path_ == rel) return cached_.get();
    auto made = vf::make_directories_beneath(root_.get(), rel, 0777);
    if (!made) return std::unexpected(fs_text(made.error()));
    cached_ = std::move(*made);
    cached_path_.assign(rel);
    return cached_.get();
  }

  Materialized& m_;
  vf::UniqueFd root_;
  vf::UniqueFd cached_;
  std::string cached_path_;
};

// Why the blobs of a revision could not all be read when the repository
// lacks some (a partial clone fetches them only when git reads them, and no
// git child here may fetch): which files, and how to get them. None when it
// lacks none, so the stream failed otherwise.
std::optional<std::string> missing_blobs_text(std::string_view repo, const Rev& rev, std::span<const Entry> blobs) {
  const std::string rev_args[] = {"--no-walk", rev.sha};
  const stdfs::path at{std::string(repo)};
  const auto missing = vesk_snapshots::missing_objects(at, rev_args);
  if (!missing) return std::nullopt;
  const std::set<std::string_view> oids(missing->oids.begin(), missing->oids.end());
  std::vector<std::string_view> paths;
  std::size_t named = 0;
  for (const Entry& e : blobs)
    if (oids.contains(e.oid) && named++ < 3) paths.push_back(e.path);
  std::string listed;
  for (std::string_view p : paths) listed += (listed.empty() ? "" : ", ") + lossy_utf8(p);
  if (named > paths.size()) listed += fmt::format(" and {} more", named - paths.size());
  return vesk_snapshots::missing_objects_text(fmt::format("revision {}", rev.rev), "file", at, *missing, rev_args,
                                              listed);
}

}  // namespace

Materialized::Materialized(Materialized&& o) noexcept
    : dir(std::exchange(o.dir, {})),
      files(o.files),
      gitlinks_skipped(o.gitlinks_skipped),
      symlinks(o.symlinks),
      skipped_symlinks(o.skipped_symlinks),
      snapshots(o.snapshots),
      past_cap(o.past_cap) {}

Materialized& Materialized::operator=(Materialized&& o) noexcept {
  if (this != &o) {
    Materialized gone(std::move(*this));
    dir = std::exchange(o.dir, {});
    files = o.files;
    gitlinks_skipped = o.gitlinks_skipped;
    symlinks = o.symlinks;
    skipped_symlinks = o.skipped_symlinks;
    snapshots = o.snapshots;
    past_cap = o.past_cap;
  }
  return *this;
}

Materialized::~Materialized() {
  if (dir.empty()) return;
  std::error_code ec;
  stdfs::remove_all(dir, ec);  // removes links themselves, never what they name
}

std::uint64_t read_cap(std::string_view path) {
  namespace ei = vesk_code_domain::external_inputs;
  if (const auto cap = ei::input_cap(path)) return *cap;
  if (path.starts_with(".vesk/")) return ei::MAX_SNAPSHOT_FILE_BYTES;
  return walk::SOURCE_CAP;
}

std::string scratch_name(long pid, std::uint64_t counter, std::uint32_t nanos) {
  return fmt::format("vesk-delta-{}-{}-{:08x}", pid, counter, nanos);
}

bool safe_tree_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool link_confined(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  const auto depth = static_cast<std::size_t>(std::count(entry_path.begin(), entry_path.end(), '/'));
  std::size_t climbs = 0;
  bool named = false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = target.find('/', start);
    const std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (named) return false;  // a/../b: ".." after a name
      ++climbs;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return climbs <= depth;
}

std::expected<std::vector<Entry>, std::string> parse_tree_listing(std::string_view listing) {
  std::vector<Entry> entries;
  while (!listing.empty()) {
    const std::size_t nul = listing.find('\0');
    const std::string_view record = listing.substr(0, nul);
    listing.remove_prefix(nul == std::string_view::npos ? listing.size() : nul + 1);
    if (record.empty()) continue;
    const std::size_t tab = record.find('\t');
    auto malformed = [&] { return fmt::format("unexpected ls-tree record: {}", lossy_utf8(record)); };
    if (tab == std::string_view::npos) return std::unexpected(malformed());
    std::string_view head = record.substr(0, tab);
    if (lossy_utf8(head) != head) return std::unexpected(malformed());
    // A long listing adds a size field, padded with spaces before it.
    std::vector<std::string_view> fields = vesk_core::split_fields(head, ' ');
    std::optional<std::uint64_t> size;
    if (fields.size() > 3) {
      const std::string_view field = fields.back();
      const bool padding =
          std::all_of(fields.begin() + 3, fields.end() - 1, [](std::string_view f) { return f.empty(); });
      if (!padding || field.empty() || fields[2].empty()) return std::unexpected(malformed());
      if (field != "-") {
        size = parse_size(field);
        if (!size) return std::unexpected(malformed());
      }
      fields.resize(3);
    }
    if (fields.size() != 3) return std::unexpected(malformed());
    EntryKind kind;
    if (fields[1] == "commit") {
      kind = EntryKind::Gitlink;
    } else if (fields[1] == "blob") {
      kind = fields[0] == "120000" ? EntryKind::Symlink : EntryKind::File;
    } else {
      continue;
    }
    const std::string_view path = record.substr(tab + 1);
    if (!safe_tree_path(path))
      return std::unexpected(fmt::format("refusing unsafe path in the rev tree: {}", lossy_utf8(path)));
    entries.push_back(Entry{std::string(fields[2]), std::string(path), kind, size});
  }
  // No entry may lie below another: every listed entry is a file, a link or a
  // submodule, and a path through a link would be written outside the tree.
  std::set<std::string_view> listed;
  for (const Entry& e : entries) listed.insert(e.path);
  for (const Entry& e : entries)
    for (std::size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      if (listed.contains(std::string_view(e.path).substr(0, slash)))
        return std::unexpected(fmt::format("refusing unsafe path in the rev tree: {}", lossy_utf8(e.path)));
  return entries;
}

std::expected<std::set<std::string>, std::string> tracked_paths(std::string_view repo) {
  auto out = git_output(repo, {"ls-files", "-z", "--", ".vesk"});
  if (!out) return std::unexpected(std::move(out.error()));
  std::set<std::string> paths;
  if (!*out) return paths;
  for (std::string& p : nul_fields_lossy(**out)) paths.insert(std::move(p));
  return paths;
}

std::expected<std::uint64_t, std::string> copy_untracked_inputs(std::string_view repo, const stdfs::path& scratch,
                                                                const std::set<std::string>& rev_paths) {
  const auto inputs = vesk_store::layout::external_inputs_fingerprint(stdfs::path(std::string(repo)));
  if (inputs.empty()) return 0;
  auto tracked = tracked_paths(repo);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  const int repo_fd = ::open(std::string(repo).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (repo_fd < 0) return std::unexpected(fmt::format("copy {}: {}", repo, std::strerror(errno)));
  const vf::UniqueFd repo_dir(repo_fd);
  auto root = vf::open_directory_nofollow(scratch);
  if (!root) return std::unexpected(fmt::format("materialise {}: {}", scratch.string(), fs_text(root.error())));
  std::uint64_t copied = 0;
  for (const auto& [key, stamp] : inputs) {
    if (rev_paths.contains(key) || tracked->contains(key) || !safe_tree_path(key)) continue;
    // Only a regular file reached without any link is copied.
    auto source = vf::open_regular_beneath(repo_dir.get(), key);
    if (!source) {
      const auto kind = source.error().kind;
      if (kind == vf::FsError::Kind::Symlink || kind == vf::FsError::Kind::NotRegular ||
          kind == vf::FsError::Kind::NotFound)
        continue;
      return std::unexpected(fmt::format("copy {}: {}", key, fs_text(source.error())));
    }
    struct stat st;
    if (::fstat(source->get(), &st) != 0) return std::unexpected(fmt::format("copy {}: {}", key, std::strerror(errno)));
    const std::string_view parent = parent_of(key);
    vf::UniqueFd parent_dir;
    if (!parent.empty()) {
      auto made = vf::make_directories_beneath(root->get(), parent, 0777);
      if (!made)
        return std::unexpected(fmt::format("materialise {}: {}", joined(scratch, parent).string(), fs_text(made.error())));
      parent_dir = std::move(*made);
    }
    const int at = parent.empty() ? root->get() : parent_dir.get();
    auto target = vf::create_regular_beneath(at, leaf_of(key), st.st_mode & 07777);
    if (!target) return std::unexpected(fmt::format("copy {}: {}", key, fs_text(target.error())));
    // An input past its cap is never read: its stand-in has its size alone.
    const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    if (auto ok = size > read_cap(key) ? write_size_only(target->get(), size)
                                       : copy_stream(source->get(), target->get());
        !ok)
      return std::unexpected(fmt::format("copy {}: {}", key, std::strerror(ok.error())));
    if (::fchmod(target->get(), st.st_mode & 07777) != 0)
      return std::unexpected(fmt::format("copy {}: {}", key, std::strerror(errno)));
    ++copied;
  }
  return copied;
}

std::expected<Materialized, std::string> materialize_rev(std::string_view repo, const Rev& rev) {
  // 1-2. The whole listing with each blob's size, checked before anything
  //      exists on disk.
  auto listing = git_output(repo, {"ls-tree", "-r", "-l", "-z", "--end-of-options", rev.sha});
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The sizes are read from the blobs, which a partial clone lacks where it
  // has not fetched them: the plain listing then, its blobs judged as they
  // stream (and the stream names what is missing).
  if (!*listing) listing = git_output(repo, {"ls-tree", "-r", "-z", "--end-of-options", rev.sha});
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (!*listing) return std::unexpected(fmt::format("git ls-tree {} failed in {}", rev.rev, repo));
  auto entries = parse_tree_listing(**listing);
  if (!entries) return std::unexpected(std::move(entries.error()));

  // 3-4. The scratch directory; from here on a failure removes it.
  auto dir = create_scratch();
  if (!dir) return std::unexpected(std::move(dir.error()));
  Materialized m(std::move(*dir));

  // 5-6. Gitlinks are counted. A blob the listing shows to be past what the
  //      build reads of it is never asked of git: a link target no link can
  //      hold is skipped, a file past its cap gets its stand-in. The other
  //      files and links stream in listing order.
  std::vector<Entry> blobs;
  std::vector<const Entry*> past;
  blobs.reserve(entries->size());
  for (const Entry& e : *entries) {
    if (e.kind == EntryKind::Gitlink)
      ++m.gitlinks_skipped;
    else if (e.size && e.kind == EntryKind::Symlink && *e.size >= PATH_MAX)
      ++m.skipped_symlinks;
    else if (e.size && e.kind == EntryKind::File && *e.size > read_cap(e.path))
      past.push_back(&e);
    else
      blobs.push_back(e);
  }
  if (!blobs.empty() || !past.empty()) {
    auto root = vf::open_directory_nofollow(m.dir);
    if (!root) return std::unexpected(fmt::format("materialise {}: {}", m.dir.string(), fs_text(root.error())));
    TreeWriter writer(m, std::move(*root));
    for (const Entry* e : past)
      if (auto ok = writer.write_size(*e, *e->size); !ok) return std::unexpected(std::move(ok.error()));
    const BlobSink sink{
        [&writer](const Entry& e, std::string contents) { return writer.write(e, std::move(contents)); },
        [&writer](const Entry& e, std::size_t size, const PieceReader& pieces) {
          return writer.write_pieces(e, size, pieces);
        }};
    if (!blobs.empty())
      if (auto streamed = stream_blobs(repo, blobs, sink); !streamed) {
        if (auto gap = missing_blobs_text(repo, rev, blobs)) return std::unexpected(std::move(*gap));
        return std::unexpected(std::move(streamed.error()));
      }
  }

  // 7. The untracked local inputs the revision lacks.
  std::set<std::string> rev_paths;
  for (const Entry& e : *entries) rev_paths.insert(lossy_utf8(e.path));
  auto copied = copy_untracked_inputs(repo, m.dir, rev_paths);
  if (!copied) return std::unexpected(std::move(copied.error()));
  m.snapshots = *copied;

  // 8. The summary line.
  vesk_core::diag::diag_line(fmt::format(
      "[delta] materialized {} files from {} (gitlinks_skipped={} symlinks={} skipped_symlinks={} snapshots={}{})",
      m.files, rev.rev, m.gitlinks_skipped, m.symlinks, m.skipped_symlinks, m.snapshots,
      m.past_cap == 0 ? std::string() : fmt::format(" past_cap={}", m.past_cap)));
  return m;
}

}  // namespace vesk_engine::history
