#include "vesk/store/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"

namespace vesk_store {

namespace {

namespace fs = std::filesystem;

// The pause between two attempts: 1 ms up to this, drawn afresh each time.
constexpr int kMaxPauseMs = 25;

struct FileId {
  std::uint64_t dev = 0, ino = 0;
};

std::optional<FileId> lstat_id(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// One attempt: the locked descriptor and its file, or nothing while another
// writer holds the lock, the path is no regular file, or the file locked was
// deleted or replaced before the lock was had (its holder released it).
std::optional<std::pair<int, FileId>> try_lock(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  const auto now = lstat_id(p);
  if (!now || now->dev != id.dev || now->ino != id.ino) {
    ::close(fd);
    return std::nullopt;
  }
  return std::pair{fd, id};
}

}  // namespace

namespace {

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
    if (const auto locked = try_lock(p)) {
      // The holder's process id, for a person looking at a lock that blocks.
      const std::string pid = fmt::format("{}\n", ::getpid());
      if (::ftruncate(locked->first, 0) == 0) {
        [[maybe_unused]] const auto n = ::pwrite(locked->first, pid.data(), pid.size(), 0);
      }
      return WriterLock(p, locked->first, locked->second.dev, locked->second.ino);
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

WriterLock::WriterLock(WriterLock&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), dev_(o.dev_), ino_(o.ino_) {
  o.fd_ = -1;
}

bool WriterLock::still_mine() const {
  auto id = lstat_id(path_);
  return id && id->dev == dev_ && id->ino == ino_;
}

// Deleted before the descriptor closes: a writer waiting on this file then
// finds it gone once it has the lock, and takes a fresh one.
WriterLock::~WriterLock() {
  if (fd_ < 0) return;
  if (still_mine()) ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace vesk_store
