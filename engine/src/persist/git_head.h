#pragma once
// The commit at HEAD of a work tree, read straight from the repository's
// metadata files (HEAD, loose references, packed-refs, linked work trees)
// without starting git. Only regular files are read, never through a final
// symbolic link; packed-refs is read up to 64 MiB. Anything missing,
// unreadable, malformed or of the wrong kind gives none, silently.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk_engine::persist {

// The trimmed first line (at most the first 4096 bytes, valid UTF-8, a
// carriage return before the line feed dropped) of a regular file.
std::optional<std::string> first_line(const std::filesystem::path& path);

// The lower-case commit id at HEAD of the work tree holding `path`.
std::optional<std::string> head_commit(const std::filesystem::path& path);

// The lower-case commit id at HEAD of a git directory (a `.git` directory or
// the directory a `.git` file names); follows `commondir` for linked work
// trees and at most five symbolic references.
std::optional<std::string> commit_of_gitdir(const std::filesystem::path& gitdir);

}  // namespace vesk_engine::persist
