#pragma once
// File-system access of the repository walk: directory listings with raw
// names, and reads of regular files that never block.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk/core/fs.h"

namespace vesk_code_domain::walk_io {

// An entry's own type, symbolic links not followed. Unknown when it could not
// be determined.
enum class EntryType : std::uint8_t { Unknown, Dir, Regular, Symlink, Other };

struct DirEntry {
  std::string name;  // raw bytes
  EntryType type = EntryType::Unknown;
  bool operator==(const DirEntry&) const = default;
};

// The entries of a directory other than "." and "..", in the order the system
// lists them; nullopt when the directory cannot be listed (a path holding a
// NUL byte is never listed: the system would list its prefix).
std::optional<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);
// The same entries of the open directory `dfd`, which is left open (its
// position at the end); a read error ends the listing.
std::vector<DirEntry> list_open_dir(int dfd);

// Reads a regular file whole, following symbolic links, without blocking:
// FIFOs, devices, sockets and directories are refused, and so is a file
// larger than `max_bytes`. nullopt on any failure.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t max_bytes);

// As read_regular, but a path that is (or passes through) a symbolic link is
// read only when it resolves inside `root_canonical` (an already canonical
// directory).
std::optional<std::string> read_regular_inside(const std::filesystem::path& root_canonical,
                                               const std::filesystem::path& path, std::size_t max_bytes);
// The same, the failure kept: TooLarge for a file past `max_bytes`, Outside
// for a link that leaves the root.
std::expected<std::string, vesk_core::fs::FsError> read_regular_inside_or_error(
    const std::filesystem::path& root_canonical, const std::filesystem::path& path, std::size_t max_bytes);

// Whether `path` resolves (all links followed) to `root_canonical` or below it.
bool resolves_inside(const std::filesystem::path& root_canonical, const std::filesystem::path& path);

}  // namespace vesk_code_domain::walk_io
