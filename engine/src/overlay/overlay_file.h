#pragma once
// Reading a repository's `.vesk/overlay.toml` for the overlay loop: the same
// file the configuration reader loads, reached without following a symbolic
// link below the repository and never blocking on a FIFO.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_domain/input_caps.h"
#include "vesk/core/fs.h"

namespace vesk_engine::overlay {

// The largest overlay file read, as the configuration reader bounds it.
inline constexpr std::size_t kMaxOverlayFileBytes = vesk_code_domain::external_inputs::MAX_OVERLAY_FILE_BYTES;

// The file's bytes; none when it does not exist. A `.vesk` or file that is a
// symbolic link, a file that is not regular or too large, and any system
// error are failures.
std::expected<std::optional<std::string>, vesk_core::fs::FsError> read_overlay_file(const std::filesystem::path& repo);

// The text a trial or an acceptance starts from: the file's text, or the
// version line alone when there is no file.
struct BaseOverlay {
  bool existed = false;
  std::string text;

  // The file's text for a merge; none when there was no file.
  std::optional<std::string_view> file() const {
    return existed ? std::optional<std::string_view>(text) : std::nullopt;
  }
};

// Why there is no base: the read failed (its error), or the file is not
// valid UTF-8 (none).
using BaseOverlayError = std::optional<vesk_core::fs::FsError>;

// read_overlay_file, and the file's text checked to be UTF-8.
std::expected<BaseOverlay, BaseOverlayError> read_base_overlay(const std::filesystem::path& repo);

// Replaces the file by `text`: `.vesk` made beneath the repository without
// following a link, then the shared atomic writer (an exclusive temporary
// beside the file, renamed over it; a linked file or `.vesk` refused). The
// error is the acceptance's "cannot create / write / replace" message.
std::expected<void, std::string> write_overlay_file(const std::filesystem::path& repo, std::string_view text);

}  // namespace vesk_engine::overlay
