#pragma once
// The repository's one writer lock, `.vesk/cells.lock`: every writer that
// reads a `.vesk` file, changes it and writes it back (sidecar cells, the
// overlay, the test and history snapshots, the timeline, feature flows) holds
// it across the read and the write, so that two processes never both read
// the old state and each write back only their own change.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "vesk/store/error.h"

namespace vesk_store {

// Held while the value lives, as an exclusive lock the kernel holds on the
// open file (flock): a writer that dies, however it dies, releases it with
// its descriptor, so a lock left by a killed writer never blocks the next
// one, and a live writer's lock is never taken over however long it writes.
// The file is deleted at release while it is still the one this writer
// locked (same device and inode, which cannot be reused while it is open); a
// writer that locked a file since deleted or replaced tries again.
class WriterLock {
 public:
  // How long a writer waits for another one by default.
  static constexpr std::chrono::milliseconds kPatience{10'000};

  // Retries a held lock for `patience` at short pauses of varying length (so
  // that two writers taking turns in a loop cannot keep missing each other),
  // or until a stop is requested (vesk/core/interrupt.h). A lock path that is
  // no regular file (a directory or link a repository committed) is waited
  // for like a held lock. Refused (nothing created): a root that is not an
  // existing directory, and a `.vesk` that is a symbolic link or not a
  // directory. `.vesk` is created when missing.
  static std::expected<WriterLock, StoreError> take(const std::filesystem::path& root,
                                                    std::chrono::milliseconds patience = kPatience);
  WriterLock(WriterLock&& o) noexcept;
  WriterLock& operator=(WriterLock&&) = delete;
  WriterLock(const WriterLock&) = delete;
  ~WriterLock();
  const std::filesystem::path& path() const { return path_; }

 private:
  WriterLock(std::filesystem::path p, int fd, std::uint64_t dev, std::uint64_t ino)
      : path_(std::move(p)), fd_(fd), dev_(dev), ino_(ino) {}
  bool still_mine() const;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t dev_ = 0, ino_ = 0;
};

// The lock's file name inside `.vesk`.
inline constexpr std::string_view WRITER_LOCK_FILE = "cells.lock";

}  // namespace vesk_store
