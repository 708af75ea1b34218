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

// Held while the value lives; the file is deleted at release only while it is
// still the one this writer created (same device, inode and change time: a
// lock deleted and re-created by another writer may reuse the inode).
class WriterLock {
 public:
  // How long a writer waits for another one by default.
  static constexpr std::chrono::milliseconds kPatience{10'000};

  // Retries a held lock for `patience` at short pauses of varying length (so
  // that two writers taking turns in a loop cannot keep missing each other),
  // or until a stop is requested (vesk/core/interrupt.h); a lock untouched for
  // more than 30 s is taken over. Refused (nothing
  // created): a root that is not an existing directory, and a `.vesk` that is
  // a symbolic link or not a directory. `.vesk` is created when missing.
  static std::expected<WriterLock, StoreError> take(const std::filesystem::path& root,
                                                    std::chrono::milliseconds patience = kPatience);
  WriterLock(WriterLock&& o) noexcept;
  WriterLock& operator=(WriterLock&&) = delete;
  WriterLock(const WriterLock&) = delete;
  ~WriterLock();
  // Touches the lock so that a long write is not taken for a crashed one.
  void refresh() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  WriterLock(std::filesystem::path p, std::uint64_t dev, std::uint64_t ino, std::int64_t ctime)
      : path_(std::move(p)), dev_(dev), ino_(ino), ctime_(ctime) {}
  bool still_mine() const;
  std::filesystem::path path_;
  std::uint64_t dev_ = 0, ino_ = 0;
  mutable std::int64_t ctime_ = 0;  // nanoseconds; follows our own refreshes
  bool owned_ = true;
};

// The lock's file name inside `.vesk`.
inline constexpr std::string_view WRITER_LOCK_FILE = "cells.lock";

}  // namespace vesk_store
