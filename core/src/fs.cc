#include "vesk/core/cat.h"
#include "vesk/core/fs.h"
#include "vesk/core/fs_stat.h"

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>

namespace vesk_core::fs {
namespace stdfs = std::filesystem;
namespace {

FsError make_error(FsError::Kind kind, int err, std::string message) {
  return FsError{kind, err, std::move(message)};
}

FsError sys_error(int err, std::string_view what, std::string_view p) {
  FsError::Kind kind = FsError::Kind::Io;
  if (err == ENOENT || err == ENOTDIR) kind = FsError::Kind::NotFound;
  if (err == ELOOP) kind = FsError::Kind::Symlink;
  // The expected misses of a build (an absent overlay, go.mod or tsconfig)
  // come here: joined without the formatting library.
  return make_error(kind, err, cat(what, ' ', p, ": ", std::strerror(err)));
}

FsError sys_error(int err, std::string_view what, const stdfs::path& p) {
  return sys_error(err, what, std::string_view(p.native()));
}

// Whether a path's text holds a `..` component.
bool has_dot_dot(std::string_view t) {
  for (std::size_t at = 0; (at = t.find("..", at)) != std::string_view::npos; at += 2)
    if ((at == 0 || t[at - 1] == '/') && (at + 2 == t.size() || t[at + 2] == '/')) return true;
  return false;
}

// Resolves every existing prefix through its links and folds `.`/`..`; repeated
// until stable so that a `..` folded lexically cannot hide a later link.
bool resolve(const stdfs::path& p, stdfs::path& out) {
  std::error_code ec;
  stdfs::path cur = stdfs::weakly_canonical(p, ec);
  if (ec) return false;
  // Without a `..` nothing was folded lexically: the part that exists came
  // back resolved through its links and the rest, from the first missing
  // name on, is joined as written, so a second pass would answer the same
  // after as many system calls again (a stat and a readlink for nearly
  // every component: a build probes several absent files this way).
  if (!has_dot_dot(p.native())) {
    out = std::move(cur);
    return true;
  }
  for (int i = 0; i < 40; ++i) {
    stdfs::path next = stdfs::weakly_canonical(cur, ec);
    if (ec) return false;
    if (next == cur) {
      out = std::move(cur);
      return true;
    }
    cur = std::move(next);
  }
  return false;
}

// resolve(), once per path while a BuildPaths scope lives (defined with the
// scopes' memo below).
bool resolve_once(const stdfs::path& p, stdfs::path& out);

// Opens the regular file `name` in the resolved directory `dir`, neither
// through a final link; `st` gets its status. While a BuildPaths scope lives
// the directory is opened once per path (a build probes each project root
// for several manifests) and kept until the last scope ends; a kept
// descriptor is only used under the scopes' lock, so none closes in use.
std::expected<UniqueFd, FsError> open_in_dir_once(const stdfs::path& dir, const char* name, const stdfs::path& shown,
                                                  struct stat& st);

bool has_prefix(const stdfs::path& root, const stdfs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // trailing separator of the root
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

bool is_inside(const stdfs::path& root, const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path root_c = stdfs::canonical(root, ec);
  if (ec) return false;
  const stdfs::path full = path.is_absolute() ? path : root_c / path;
  stdfs::path resolved;
  if (!resolve(full, resolved)) return false;
  return has_prefix(root_c, resolved);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Opens without following a final link and without blocking on a FIFO; `st`
// gets the open file's status. O_NONBLOCK stays set: it changes nothing for a
// regular file's reads, and clearing it would cost two more system calls.
std::expected<UniqueFd, FsError> open_regular_at(int dirfd, const char* name, const stdfs::path& shown,
                                                 struct stat& st) {
  int fd;
  do {
    fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP)
      return std::unexpected(make_error(FsError::Kind::Symlink, err, fmt::format("{} is a symbolic link", shown.string())));
    return std::unexpected(sys_error(err, "cannot open", shown));
  }
  UniqueFd owned(fd);
  if (::fstat(fd, &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", shown));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", shown.string())));
  return owned;
}

std::expected<UniqueFd, FsError> open_regular_at(int dirfd, const char* name, const stdfs::path& shown) {
  struct stat st;
  return open_regular_at(dirfd, name, shown, st);
}

}  // namespace

bool nul_free(std::string_view path) { return path.find('\0') == std::string_view::npos; }

bool is_directory(const stdfs::path& path) {
  std::error_code ec;
  return nul_free(path.native()) && stdfs::is_directory(path, ec);
}

std::string cause_text(const FsError& e) {
  if (e.err != 0) return std::error_code(e.err, std::generic_category()).message();
  switch (e.kind) {
    case FsError::Kind::Symlink: return "is a symbolic link";
    case FsError::Kind::NotRegular: return "not a regular file";
    case FsError::Kind::Outside: return "outside the repository";
    case FsError::Kind::TooLarge: return fmt::format("larger than {} bytes", e.limit);
    default: return e.message;
  }
}

std::expected<UniqueFd, FsError> open_regular_nofollow(const stdfs::path& path) {
  return open_regular_at(AT_FDCWD, path.c_str(), path);
}

std::expected<UniqueFd, FsError> open_regular_nofollow(const stdfs::path& path, std::uint64_t& size) {
  struct stat st;
  auto fd = open_regular_at(AT_FDCWD, path.c_str(), path, st);
  if (fd) size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  return fd;
}

std::expected<UniqueFd, FsError> open_regular_nofollow(const stdfs::path& path, struct stat& st) {
  return open_regular_at(AT_FDCWD, path.c_str(), path, st);
}

std::expected<UniqueFd, FsError> open_directory_nofollow(const stdfs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(make_error(FsError::Kind::Symlink, err, fmt::format("{} is a symbolic link", path.string())));
    return std::unexpected(sys_error(err, "cannot open directory", path));
  }
  return UniqueFd(fd);
}

bool plain_beneath(std::string_view rel) {
  return !rel.empty() && rel.front() != '/' && rel.find('\0') == std::string_view::npos && !has_dot_dot(rel);
}

namespace {

constexpr int kBeneathFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

FsError beneath_symlink(int err, std::string_view shown) {
  return make_error(FsError::Kind::Symlink, err, fmt::format("{} passes through a symbolic link", shown));
}

// One directory component beneath `at`, opened (O_PATH) without following a
// link: Symlink for a link.
std::expected<UniqueFd, FsError> open_dir_component(int at, const std::string& name, std::string_view shown) {
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return UniqueFd(fd);
  const int err = errno;
  struct stat st;
  // A link fails as a loop, or, opened as a directory, as "not a
  // directory" on some kernels; ask what the component is.
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return std::unexpected(beneath_symlink(err, shown));
  return std::unexpected(sys_error(err, "cannot open", shown));
}

// One component at a time from `dirfd`: every directory opened with
// O_NOFOLLOW, the file too. Returns the raw descriptor of the final open.
std::expected<UniqueFd, FsError> walk_beneath(int dirfd, std::string_view rel, std::string_view shown) {
  UniqueFd held;  // the directory reached so far, once below `dirfd`
  int at = dirfd;
  std::string name;
  for (std::size_t pos = 0;;) {
    const std::size_t slash = rel.find('/', pos);
    const bool last = slash == std::string_view::npos;
    name.assign(rel.substr(pos, last ? std::string_view::npos : slash - pos));
    if (last && name.empty())
      return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", shown)));
    if (!last) {
      pos = slash + 1;
      if (name.empty() || name == ".") continue;
    }
    if (!last) {
      auto dir = open_dir_component(at, name, shown);
      if (!dir) return dir;
      held = std::move(*dir);
      at = held.get();
      continue;
    }
    int fd;
    do {
      fd = ::openat(at, name.c_str(), kBeneathFileFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      struct stat st;
      if (err == ELOOP && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(beneath_symlink(err, shown));
      return std::unexpected(sys_error(err, "cannot open", shown));
    }
    return UniqueFd(fd);
  }
}

// The kernel's own confined lookup (Linux 5.6 and later): one call, refusing
// any symbolic link and any escape. Nothing when the kernel (or a sandbox
// filter) does not offer it, so the caller walks instead.
std::optional<std::expected<UniqueFd, FsError>> openat2_beneath(int dirfd, std::string_view rel,
                                                                std::string_view shown) {
#ifdef SYS_openat2
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = kBeneathFileFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(rel);
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  const int err = errno;
  switch (err) {
    case ENOSYS:
    case E2BIG:
    case EINVAL:
    case EPERM:
      unavailable.store(true, std::memory_order_relaxed);
      return std::nullopt;
    case EAGAIN:
      return std::nullopt;  // a race the kernel would not settle: walk instead
    case ELOOP:
      return std::unexpected(beneath_symlink(err, shown));
    case EXDEV:
      return std::unexpected(make_error(FsError::Kind::Outside, err, fmt::format("{} leaves its directory", shown)));
    default:
      return std::unexpected(sys_error(err, "cannot open", shown));
  }
#else
  (void)dirfd;
  (void)rel;
  (void)shown;
  return std::nullopt;
#endif
}

// The confined open shared by the public forms: a regular file, its status in `st`.
std::expected<UniqueFd, FsError> open_beneath(int dirfd, std::string_view rel, bool walk_only, struct stat& st) {
  const std::string_view shown = rel;
  if (!plain_beneath(rel))
    return std::unexpected(make_error(FsError::Kind::Outside, 0, fmt::format("{} is not a plain relative path", shown)));
  std::optional<std::expected<UniqueFd, FsError>> opened;
  if (!walk_only) opened = openat2_beneath(dirfd, rel, shown);
  if (!opened) opened = walk_beneath(dirfd, rel, shown);
  if (!*opened) return std::unexpected(std::move(opened->error()));
  UniqueFd fd = std::move(**opened);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", shown));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", shown)));
  return fd;
}

// O_NONBLOCK stays set, as for open_regular_nofollow.
std::expected<UniqueFd, FsError> open_regular_beneath_with(int dirfd, std::string_view rel, bool walk_only) {
  struct stat st;
  return open_beneath(dirfd, rel, walk_only, st);
}

}  // namespace

std::expected<UniqueFd, FsError> open_regular_beneath(int dirfd, std::string_view rel) {
  return open_regular_beneath_with(dirfd, rel, false);
}

namespace {

// Walks the directory path `rel` beneath `dirfd` one component at a time,
// creating missing components when `mode` is given.
std::expected<UniqueFd, FsError> walk_directories(int dirfd, std::string_view rel, std::optional<unsigned> mode) {
  const std::string_view shown = rel;
  if (!rel.empty() && !plain_beneath(rel))
    return std::unexpected(make_error(FsError::Kind::Outside, 0, fmt::format("{} is not a plain relative path", shown)));
  auto here = open_dir_component(dirfd, ".", shown);
  if (!here) return here;
  UniqueFd held = std::move(*here);
  std::string name;
  for (std::size_t pos = 0; pos < rel.size();) {
    const std::size_t slash = rel.find('/', pos);
    name.assign(rel.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    pos = slash == std::string_view::npos ? rel.size() : slash + 1;
    if (name.empty() || name == ".") continue;
    if (mode && ::mkdirat(held.get(), name.c_str(), static_cast<mode_t>(*mode)) != 0 && errno != EEXIST)
      return std::unexpected(sys_error(errno, "cannot create directory", shown));
    auto next = open_dir_component(held.get(), name, shown);
    if (!next) return next;
    held = std::move(*next);
  }
  return held;
}

}  // namespace

std::expected<UniqueFd, FsError> make_directories_beneath(int dirfd, std::string_view rel, unsigned mode) {
  return walk_directories(dirfd, rel, mode);
}

std::expected<UniqueFd, FsError> create_regular_beneath(int dirfd, std::string_view rel, unsigned mode) {
  const stdfs::path shown{std::string(rel)};
  if (!plain_beneath(rel))
    return std::unexpected(make_error(FsError::Kind::Outside, 0, fmt::format("{} is not a plain relative path", shown.string())));
  const std::size_t slash = rel.rfind('/');
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == ".")
    return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", shown.string())));
  auto dir = walk_directories(dirfd, slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash), std::nullopt);
  if (!dir) return dir;
  int fd;
  do {
    fd = ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP)
      return std::unexpected(make_error(FsError::Kind::Symlink, err, fmt::format("{} is a symbolic link", shown.string())));
    if (err == ENXIO || err == EISDIR)
      return std::unexpected(make_error(FsError::Kind::NotRegular, err, fmt::format("{} is not a regular file", shown.string())));
    return std::unexpected(sys_error(err, "cannot create", shown));
  }
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", shown));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", shown.string())));
  return owned;
}

namespace detail {
std::expected<UniqueFd, FsError> open_regular_beneath_walking(int dirfd, std::string_view rel) {
  return open_regular_beneath_with(dirfd, rel, true);
}
}  // namespace detail

namespace {

FsError too_large(std::string_view shown, std::size_t max_bytes) {
  FsError e = make_error(FsError::Kind::TooLarge, 0, fmt::format("{} is larger than {} bytes", shown, max_bytes));
  e.limit = max_bytes;
  return e;
}

// Appends what is left of `fd` to `out`, which may grow to `max_bytes`.
std::expected<void, FsError> read_rest(int fd, std::size_t max_bytes, std::string_view shown, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno, "cannot read", shown));
    }
    if (n == 0) return {};
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large(shown, max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads a regular file whose size its status `st` gave straight into `out` (its
// old capacity reused, nothing zero-filled first). One byte more than that size
// is asked for: when the reads reach the recorded size without that byte, the
// file ends where its status said and no further end-of-file read is needed;
// a read that comes back short before that point only means more reads, and a
// file that grew meanwhile is read on to its end.
std::expected<void, FsError> read_sized_into(int fd, const struct stat& st, std::size_t max_bytes,
                                             std::string_view shown, std::string& out) {
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (size > max_bytes) return std::unexpected(too_large(shown, max_bytes));
  int err = 0;
  bool ended = false;
  out.resize_and_overwrite(static_cast<std::size_t>(size) + 1, [&](char* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd, p + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      got += static_cast<std::size_t>(r);
      if (r == 0 || got == size) {  // at its end, or shrunk meanwhile
        ended = true;
        break;
      }
    }
    return got;
  });
  if (err != 0) return std::unexpected(sys_error(err, "cannot read", shown));
  if (ended) return {};
  if (out.size() > max_bytes) return std::unexpected(too_large(shown, max_bytes));
  return read_rest(fd, max_bytes, shown, out);
}

std::expected<void, FsError> read_beneath_into(int dirfd, std::string_view rel, std::size_t max_bytes,
                                               std::string& out) {
  struct stat st;
  auto fd = open_beneath(dirfd, rel, false, st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_sized_into(fd->get(), st, max_bytes, rel, out);
}

}  // namespace

std::expected<void, FsError> read_regular_beneath_into(int dirfd, std::string_view rel, std::size_t max_bytes,
                                                       std::string& out) {
  out.clear();
  auto ok = read_beneath_into(dirfd, rel, max_bytes, out);
  if (!ok) out.clear();
  return ok;
}

std::expected<std::string, FsError> read_regular_beneath(int dirfd, std::string_view rel, std::size_t max_bytes) {
  std::string out;
  if (auto ok = read_regular_beneath_into(dirfd, rel, max_bytes, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::expected<std::string, FsError> read_fd_bounded(int fd, std::size_t max_bytes, const stdfs::path& shown) {
  std::string out;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  auto read = regular ? read_sized_into(fd, st, max_bytes, shown.native(), out) : read_rest(fd, max_bytes, shown.native(), out);
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<std::string, FsError> read_fd_of_size(int fd, std::uint64_t size, std::size_t max_bytes,
                                                    const stdfs::path& shown) {
  struct stat st{};
  st.st_size = static_cast<off_t>(size);
  std::string out;
  if (auto read = read_sized_into(fd, st, max_bytes, shown.native(), out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<std::string, FsError> read_regular_file(const stdfs::path& path, std::size_t max_bytes) {
  struct stat st;
  auto fd = open_regular_at(AT_FDCWD, path.c_str(), path, st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string out;
  if (auto read = read_sized_into(fd->get(), st, max_bytes, path.native(), out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<std::string, FsError> read_file_under(const stdfs::path& root, const stdfs::path& path,
                                                    std::size_t max_bytes) {
  std::error_code ec;
  const stdfs::path root_c = canonical_once(root, ec);
  if (ec) return std::unexpected(sys_error(ec.value(), "cannot resolve", root));
  const stdfs::path full = path.is_absolute() ? path : root_c / path;
  const stdfs::path name = full.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(make_error(FsError::Kind::NotRegular, 0, fmt::format("{} is not a regular file", full.string())));
  // A file right under the root needs no second resolution: its directory is
  // the root just resolved.
  stdfs::path parent_c;
  if (full.parent_path() == root_c)
    parent_c = root_c;
  else if (!resolve_once(full.parent_path(), parent_c) || !has_prefix(root_c, parent_c))
    return std::unexpected(make_error(FsError::Kind::Outside, 0, fmt::format("{} is outside {}", full.string(), root_c.string())));
  struct stat st;
  auto fd = open_in_dir_once(parent_c, name.c_str(), full, st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string out;
  if (auto read = read_sized_into(fd->get(), st, max_bytes, full.native(), out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<void, int> write_all(int fd, std::span<const std::string_view> parts) {
  // Up to IOV_MAX pieces a call; a short write resumes inside the piece it
  // stopped in.
  constexpr std::size_t BATCH = IOV_MAX < 1024 ? IOV_MAX : 1024;
  std::size_t at = 0;      // first piece not wholly written
  std::size_t offset = 0;  // bytes of it already written
  while (at < parts.size()) {
    if (parts[at].size() == offset) {
      ++at;
      offset = 0;
      continue;
    }
    struct iovec iov[BATCH];
    std::size_t n = 0;
    for (std::size_t i = at; i < parts.size() && n < BATCH; ++i) {
      const std::string_view p = i == at ? parts[i].substr(offset) : parts[i];
      if (p.empty()) continue;
      iov[n++] = {const_cast<char*>(p.data()), p.size()};
    }
    const ssize_t got = ::writev(fd, iov, static_cast<int>(n));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return std::unexpected(EIO);
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      const std::size_t rest = parts[at].size() - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      ++at;
      offset = 0;
    }
  }
  return {};
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span<const std::string_view>(&bytes, 1));
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes, in the directory `dir`, the temporaries that writers no longer
// running left beside `name` (never a link or anything but a regular file).
// Best effort: what cannot be listed or removed stays.
void remove_dead_temporaries(int dir, std::string_view name) {
  const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> dead;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry.size() <= name.size() + 1 || !entry.starts_with(name) || entry[name.size()] != '.') continue;
    const std::string_view rest = entry.substr(name.size());  // ".<pid>.<counter>.tmp"
    if (std::count(rest.begin(), rest.end(), '.') != 3) continue;
    if (const auto pid = temporary_writer(entry); pid && writer_gone(*pid)) dead.emplace_back(entry);
  }
  ::closedir(d);
  for (const std::string& entry : dead) {
    struct stat st;
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir, entry.c_str(), 0);
  }
}

}  // namespace

std::optional<long> temporary_writer(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - 4);
  const std::size_t c = rest.rfind('.');
  if (c == std::string_view::npos || !all_digits(rest.substr(c + 1))) return std::nullopt;
  rest = rest.substr(0, c);
  const std::size_t p = rest.rfind('.');
  if (p == std::string_view::npos || p == 0 || !all_digits(rest.substr(p + 1)) || rest.size() - p - 1 > 9)
    return std::nullopt;
  return std::stol(std::string(rest.substr(p + 1)));
}

bool writer_gone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::expected<void, FsError> write_atomic(const stdfs::path& target, std::string_view bytes, Durability durability) {
  return write_atomic(target, std::span<const std::string_view>(&bytes, 1), durability);
}

std::expected<void, FsError> write_atomic(const stdfs::path& target, std::span<const std::string_view> parts,
                                          Durability durability) {
  static std::atomic<std::uint64_t> counter{0};
  if (!nul_free(target.native()))
    return std::unexpected(make_error(FsError::Kind::Io, EINVAL, "cannot write a path holding a NUL byte"));
  const stdfs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(make_error(FsError::Kind::Io, 0, fmt::format("cannot write {}: not a file name", target.string())));
  stdfs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) return std::unexpected(sys_error(errno, "cannot write into", parent));
  if (S_ISLNK(st.st_mode))
    return std::unexpected(make_error(FsError::Kind::Symlink, 0,
                                      fmt::format("refusing to write {}: directory {} is a symbolic link", target.string(), parent.string())));
  int dfd;
  do {
    dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return std::unexpected(sys_error(errno, "cannot open directory", parent));
  UniqueFd dir(dfd);

  bool target_exists = false;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    target_exists = true;
    if (S_ISLNK(st.st_mode))
      return std::unexpected(make_error(FsError::Kind::Symlink, 0,
                                        fmt::format("refusing to write {}: it is a symbolic link", target.string())));
    if (S_ISDIR(st.st_mode))
      return std::unexpected(make_error(FsError::Kind::NotRegular, 0,
                                        fmt::format("refusing to write {}: it is a directory", target.string())));
  } else if (errno != ENOENT) {
    return std::unexpected(sys_error(errno, "cannot stat", target));
  }

  // What writers killed before their rename left beside the target goes
  // first: nothing else would ever remove it.
  remove_dead_temporaries(dir.get(), name.native());

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.{}.{}.tmp", name.string(), static_cast<long>(::getpid()), counter.fetch_add(1));
    do {
      fd = ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return std::unexpected(sys_error(errno, "cannot create", parent / tmp));
  }
  if (fd < 0) return std::unexpected(sys_error(EEXIST, "cannot create a temporary beside", target));

  auto fail = [&](int err, std::string_view what, FsError::Step step) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    FsError e = sys_error(err, what, target);
    e.step = step;
    return std::unexpected(std::move(e));
  };

  using Step = FsError::Step;
  if (auto written = write_all(fd, parts); !written) return fail(written.error(), "cannot write", Step::Temporary);
  const bool synced = durability == Durability::Synced;
  if (synced && ::fsync(fd) != 0) return fail(errno, "cannot sync", Step::Temporary);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno, "cannot close", Step::Temporary);
  // A rebuildable file's previous version is removed before the new one
  // takes its name. Renamed over an existing file, the new one would be
  // written out to the disk at once (ext4 does so for a file that replaces
  // another by a rename, so that it survives a crash), which cost a small
  // rebuild's few cache files a good part of a millisecond of CPU and a wait
  // on the disk: the very cost that not syncing them is meant to save.
  if (!synced && target_exists && ::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(errno, "cannot replace", Step::Rename);
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
    return fail(errno, "cannot rename over", Step::Rename);
  if (synced) ::fsync(dir.get());  // best effort: makes the rename itself durable
  return {};
}

namespace {

// The paths resolved while some BuildPaths scope lives; emptied when the last
// one ends. Never freed: scopes may end during the process's exit.
struct BuildPathMemo {
  std::mutex mu;
  std::size_t scopes = 0;
  std::unordered_map<std::string, std::pair<stdfs::path, std::error_code>> resolved;
  // Resolved directories opened as bases for confined reads.
  std::unordered_map<std::string, UniqueFd> dirs;
};

BuildPathMemo& build_path_memo() {
  static auto* memo = new BuildPathMemo;
  return *memo;
}

}  // namespace

namespace {

// A build probes each project root's directory for several manifests
// (go.mod, tsconfig.json, tsconfig.base.json): each probe resolved the same
// directory again, two readlink chains a time. Absolute paths only; keyed
// apart from canonical_once's entries by a leading byte no path starts with.
std::expected<UniqueFd, FsError> open_in_dir_once(const stdfs::path& dir, const char* name, const stdfs::path& shown,
                                                  struct stat& st) {
  // A repository with thousands of project roots must not hold a descriptor
  // for each through the build (the process's limit is often 1,024, and the
  // build still opens every source): past this bound, as outside a build, a
  // directory is opened for its one read.
  constexpr std::size_t kMaxKeptDirs = 64;
  auto open_dir = [&] {
    int dfd;
    do {
      dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (dfd < 0 && errno == EINTR);
    return dfd;
  };
  BuildPathMemo& memo = build_path_memo();
  std::unique_lock lock(memo.mu);
  auto it = memo.dirs.find(dir.native());
  if (it == memo.dirs.end() && (memo.scopes == 0 || memo.dirs.size() >= kMaxKeptDirs)) {
    lock.unlock();
    const int dfd = open_dir();
    if (dfd < 0) return std::unexpected(sys_error(errno, "cannot open directory", dir));
    const UniqueFd owned(dfd);
    return open_regular_at(dfd, name, shown, st);
  }
  if (it == memo.dirs.end()) {
    const int dfd = open_dir();
    if (dfd < 0) return std::unexpected(sys_error(errno, "cannot open directory", dir));
    it = memo.dirs.emplace(dir.native(), UniqueFd(dfd)).first;
  }
  // Still under the lock: a kept descriptor is never closed while in use.
  return open_regular_at(it->second.get(), name, shown, st);
}

// The answer kept for `key` while a scope lives, else compute()'s (kept when
// a scope still lives once it is made).
template <class F>
std::pair<stdfs::path, std::error_code> memoised(BuildPathMemo& memo, std::string key, F&& compute) {
  {
    const std::lock_guard lock(memo.mu);
    if (const auto it = memo.resolved.find(key); it != memo.resolved.end()) return it->second;
  }
  std::pair<stdfs::path, std::error_code> got = compute();
  const std::lock_guard lock(memo.mu);
  if (memo.scopes != 0) memo.resolved.try_emplace(std::move(key), got);
  return got;
}

bool resolve_once(const stdfs::path& p, stdfs::path& out) {
  BuildPathMemo& memo = build_path_memo();
  {
    const std::lock_guard lock(memo.mu);
    if (memo.scopes == 0 || p.is_relative()) return resolve(p, out);
  }
  std::string key(1, '\x01');
  key += p.native();
  auto [got, ec] = memoised(memo, std::move(key), [&] {
    stdfs::path resolved;
    const bool ok = resolve(p, resolved);
    return std::pair{resolved, ok ? std::error_code() : std::make_error_code(std::errc::invalid_argument)};
  });
  if (ec) return false;
  out = std::move(got);
  return true;
}

}  // namespace

BuildPaths::BuildPaths() {
  BuildPathMemo& memo = build_path_memo();
  const std::lock_guard lock(memo.mu);
  ++memo.scopes;
}

BuildPaths::~BuildPaths() {
  BuildPathMemo& memo = build_path_memo();
  std::unordered_map<std::string, UniqueFd> dirs;  // closed once the lock is let go
  {
    const std::lock_guard lock(memo.mu);
    if (--memo.scopes != 0) return;
    memo.resolved.clear();
    dirs.swap(memo.dirs);
  }
}

stdfs::path canonical_once(const stdfs::path& path, std::error_code& ec) {
  BuildPathMemo& memo = build_path_memo();
  std::string key;
  {
    const std::lock_guard lock(memo.mu);
    if (memo.scopes == 0) return stdfs::canonical(path, ec);
  }
  if (path.is_relative()) {
    // Keyed by where it was resolved from: a relative path names another
    // directory after the working directory changed.
    std::error_code cwd_ec;
    const stdfs::path cwd = stdfs::current_path(cwd_ec);
    if (cwd_ec) return stdfs::canonical(path, ec);
    key = cwd.native();
    key.push_back('\0');
  }
  key += path.native();
  auto [out, got_ec] = memoised(memo, std::move(key), [&] {
    std::error_code e;
    stdfs::path canon = stdfs::canonical(path, e);
    return std::pair{std::move(canon), e};
  });
  ec = got_ec;
  return out;
}

}  // namespace vesk_core::fs
