/*
 * Lists directories and reads size-limited regular files through Linux system calls, treating
 * symlinks as a case of their own. Listing reports a link as a link. Reading first tries the path
 * as given and resolves it only when that attempt fails because of a symlink; the variants that
 * take a root then also require the target to lie under it.
 */
#include "vesk/code_domain/walk_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "vesk/core/fs.h"

namespace vesk_code_domain::walk_io {

namespace stdfs = std::filesystem;

namespace {

EntryType from_mode(mode_t m) {
  if (S_ISDIR(m)) return EntryType::Dir;
  if (S_ISREG(m)) return EntryType::Regular;
  if (S_ISLNK(m)) return EntryType::Symlink;
  return EntryType::Other;
}

// Compares whole components, so /a/bc is not inside /a/b, while a path equal to the root is. Both
// paths must already be canonical, since ".." is not resolved here.
bool has_prefix(const stdfs::path& root, const stdfs::path& p) {
  auto q = p.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A trailing slash on the root yields an empty last component, which would match nothing in p.
    if (r->empty()) continue;
    if (q == p.end() || *r != *q) return false;
    ++q;
  }
  return true;
}

}  // namespace

std::optional<std::vector<DirEntry>> list_dir(const stdfs::path& dir) {
  if (!vesk_core::fs::nul_free(dir.native())) return std::nullopt;  // it would list another directory
  // O_DIRECTORY makes the open fail on anything but a directory.
  const vesk_core::fs::UniqueFd fd(::open(dir.empty() ? "" : dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return list_open_dir(fd.get());
}

// Reads on from the descriptor's current position and leaves it open for the caller. Entries keep
// the kernel's order, unsorted.
std::vector<DirEntry> list_open_dir(int dfd) {
  // Read through a buffer on the stack, as large as a small directory's whole
  // listing: a heap buffer would be fresh pages for a short-lived process to
  // fault in.
  alignas(alignof(struct dirent64)) char buf[8192];
  std::vector<DirEntry> out;
  for (;;) {
    const ssize_t got = ::getdents64(dfd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      // Records vary in length, so the step uses d_reclen, and it comes before the continue below,
      // which would otherwise loop on the same entry.
      at += e->d_reclen;
      const char* n = e->d_name;
      // Skips only "." and ".."; other dot names such as .git stay in.
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      DirEntry entry;
      entry.name = n;
      switch (e->d_type) {
        case DT_DIR: entry.type = EntryType::Dir; break;
        case DT_REG: entry.type = EntryType::Regular; break;
        case DT_LNK: entry.type = EntryType::Symlink; break;
        // Some file systems do not give the type, so it is looked up, without following a link. If
        // that fails, the entry keeps its default type.
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = from_mode(st.st_mode);
          break;
        }
        default: entry.type = EntryType::Other; break;
      }
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::optional<std::string> read_regular(const stdfs::path& path, std::size_t max_bytes) {
  auto r = vesk_core::fs::read_regular_file(path, max_bytes);
  if (r) return std::move(*r);
  if (r.error().kind != vesk_core::fs::FsError::Kind::Symlink) return std::nullopt;
  std::error_code ec;
  // canonical follows the whole chain of links, so the second read gets a path with none left.
  const stdfs::path target = stdfs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto again = vesk_core::fs::read_regular_file(target, max_bytes);
  if (!again) return std::nullopt;
  return std::move(*again);
}

// A path that cannot be resolved, such as a dangling link, counts as not inside.
bool resolves_inside(const stdfs::path& root_canonical, const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(path, ec);
  if (ec) return false;
  return has_prefix(root_canonical, target);
}

std::optional<std::string> read_regular_inside(const stdfs::path& root_canonical, const stdfs::path& path,
                                               std::size_t max_bytes) {
  auto r = read_regular_inside_or_error(root_canonical, path, max_bytes);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<std::string, vesk_core::fs::FsError> read_regular_inside_or_error(const stdfs::path& root_canonical,
                                                                                const stdfs::path& path,
                                                                                std::size_t max_bytes) {
  auto r = vesk_core::fs::read_regular_file(path, max_bytes);
  if (r || r.error().kind != vesk_core::fs::FsError::Kind::Symlink) return r;
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(path, ec);
  // A link that cannot be resolved gives the same Outside error as one that leads out of the root.
  if (ec || !has_prefix(root_canonical, target))
    return std::unexpected(vesk_core::fs::FsError{vesk_core::fs::FsError::Kind::Outside, 0, path.string()});
  // Opens the resolved target rather than the link, so the path read is the one just compared with
  // the root.
  return vesk_core::fs::read_regular_file(target, max_bytes);
}

}  // namespace vesk_code_domain::walk_io
