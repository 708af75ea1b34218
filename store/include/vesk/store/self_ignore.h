#pragma once
// The `.gitignore` a generated directory writes into itself, so that nothing
// the engine puts there reaches version control.
#include <expected>
#include <filesystem>
#include <string_view>

#include "vesk/core/fs.h"

namespace vesk_store::persist {

// The whole content of `<dir>/.gitignore`: 52 bytes.
inline constexpr std::string_view SELF_IGNORE_TEXT = "# written by vesk - this directory is regenerated\n*\n";

// Leaves `<dir>/.gitignore` alone when it already holds exactly the
// self-ignore text (its modification time stays); otherwise replaces it
// atomically with that text. Never writes through a symlinked `.gitignore` or
// directory. Returns the I/O error of the write or the rename.
std::expected<void, vesk_core::fs::FsError> write_self_ignore(const std::filesystem::path& dir);

}  // namespace vesk_store::persist
