#include "vesk/store/writer_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"

namespace vesk_store {

namespace {

namespace fs = std::filesystem;

constexpr auto kStaleLock = std::chrono::seconds(30);
// The pause between two attempts: 1 ms up to this, drawn afresh each time.
constexpr int kMaxPauseMs = 25;

struct FileId {
  std::uint64_t dev = 0, ino = 0;
  std::chrono::nanoseconds mtime{0};
  std::int64_t ctime = 0;
};

std::optional<FileId> lstat_id(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec),
                std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The root must already be a directory (a mistyped path is never created);
// its `.vesk` is made when missing and refused when it is a symbolic link or
// not a directory.
std::expected<void, StoreError> vesk_dir(const fs::path& root) {
  if (!vesk_core::fs::is_directory(root))
    return std::unexpected(StoreError::io(IoKind::NotFound, fmt::format("{} is not an existing directory", root.string())));
  struct stat st{};
  const fs::path dir = root / ".vesk";
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(StoreError::io_errno(errno, dir.string()));
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(StoreError::io_errno(errno, dir.string()));
  if (S_ISLNK(st.st_mode)) return std::unexpected(StoreError::io(IoKind::Other, fmt::format("{} is a symbolic link", dir.string())));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(StoreError::io(IoKind::Other, fmt::format("{} is not a directory", dir.string())));
  return {};
}

}  // namespace

std::expected<WriterLock, StoreError> WriterLock::take(const fs::path& root, std::chrono::milliseconds patience) {
  if (auto d = vesk_dir(root); !d) return std::unexpected(d.error());
  const fs::path p = root / ".vesk" / WRITER_LOCK_FILE;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::minstd_rand pauses(static_cast<std::uint32_t>(::getpid()) ^
                          static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pause_ms(1, kMaxPauseMs);
  for (;;) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st{};
      const std::string pid = fmt::format("{}\n", ::getpid());
      [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
      ::fstat(fd, &st);
      ::close(fd);
      return WriterLock(p, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec);
    }
    if (errno != EEXIST) return std::unexpected(StoreError::io_errno(errno, p.string()));
    const auto seen = lstat_id(p);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (seen && now - seen->mtime > kStaleLock) {
      // Delete the stale lock only while it is still the file looked at; one
      // that cannot be deleted (a directory of that name, say) is waited for
      // like a held one.
      if (auto again = lstat_id(p); again && again->dev == seen->dev && again->ino == seen->ino &&
                                    ::unlink(p.c_str()) == 0)
        continue;
    }
    // A stop request (Ctrl-C) ends the wait as running out of patience does.
    const auto pause = std::chrono::milliseconds(pause_ms(pauses));
    if (std::chrono::steady_clock::now() + pause > deadline || vesk_core::interrupt::check()) break;
    std::this_thread::sleep_for(pause);
  }
  return std::unexpected(StoreError::io(
      IoKind::WouldBlock,
      fmt::format("{} is held by another writer (retry, or remove it if no writer is running)", p.string())));
}

WriterLock::WriterLock(WriterLock&& o) noexcept
    : path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_), ctime_(o.ctime_), owned_(o.owned_) {
  o.owned_ = false;
}

bool WriterLock::still_mine() const {
  auto id = lstat_id(path_);
  return id && id->dev == dev_ && id->ino == ino_ && id->ctime == ctime_;
}

WriterLock::~WriterLock() {
  if (owned_ && still_mine()) ::unlink(path_.c_str());
}

void WriterLock::refresh() const {
  if (!still_mine()) return;
  ::utimensat(AT_FDCWD, path_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  if (auto id = lstat_id(path_); id && id->dev == dev_ && id->ino == ino_) ctime_ = id->ctime;
}

}  // namespace vesk_store
