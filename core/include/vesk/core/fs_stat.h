#pragma once
// Opening a regular file together with its whole status, for a caller that
// tells one file, and one content of it, from another by that status (a
// mapping kept from an earlier read is taken again only for the same file).
// Apart from fs.h so that the system's status type reaches only the few
// files that ask for it.
#include <sys/stat.h>

#include <expected>
#include <filesystem>

#include "vesk/core/fs.h"

namespace vesk_core::fs {

// open_regular_nofollow, with the open file's status from that same fstat.
std::expected<UniqueFd, FsError> open_regular_nofollow(const std::filesystem::path& path, struct stat& st);

}  // namespace vesk_core::fs
