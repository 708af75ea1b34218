// The overlay file of a repository, read beneath the repository's directory.
#include "overlay_file.h"

#include <system_error>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/core/json.h"

namespace vesk_engine::overlay {

namespace {

using vesk_core::fs::FsError;

// The repository's directory, as a base for confined lookups. The repository
// path is the caller's, so the links along it are resolved as any build of
// it resolves them; the directory reached is then opened without following a
// link, so only what lies below it is ever looked up.
std::expected<vesk_core::fs::UniqueFd, FsError> open_repo(const std::filesystem::path& repo) {
  std::error_code ec;
  const std::filesystem::path canon = std::filesystem::canonical(repo, ec);
  if (ec)
    return std::unexpected(FsError{ec == std::errc::no_such_file_or_directory ? FsError::Kind::NotFound
                                                                               : FsError::Kind::Io,
                                   ec.value(), repo.string() + ": " + ec.message()});
  return vesk_core::fs::open_directory_nofollow(canon);
}

}  // namespace

std::expected<std::optional<std::string>, FsError> read_overlay_file(const std::filesystem::path& repo) {
  auto dir = open_repo(repo);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto bytes = vesk_core::fs::read_regular_beneath(dir->get(), vesk_code_domain::vesk_config::OVERLAY_FILE,
                                                   kMaxOverlayFileBytes);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind == FsError::Kind::NotFound) return std::optional<std::string>();
  return std::unexpected(std::move(bytes.error()));
}

std::expected<BaseOverlay, BaseOverlayError> read_base_overlay(const std::filesystem::path& repo) {
  auto read = read_overlay_file(repo);
  if (!read) return std::unexpected(BaseOverlayError(std::move(read.error())));
  if (!*read) return BaseOverlay{false, "version = 1\n"};
  if (!vesk_core::json::is_valid_utf8(**read)) return std::unexpected(BaseOverlayError());
  return BaseOverlay{true, std::move(**read)};
}

std::expected<void, std::string> write_overlay_file(const std::filesystem::path& repo, std::string_view text) {
  const std::filesystem::path target = repo / vesk_code_domain::vesk_config::OVERLAY_FILE;
  const std::filesystem::path parent = target.parent_path();
  auto dir = open_repo(repo);
  if (!dir)
    return std::unexpected(fmt::format("overlay accept: cannot create {}: {}", parent.string(),
                                       vesk_core::fs::cause_text(dir.error())));
  if (auto made = vesk_core::fs::make_directories_beneath(dir->get(), ".vesk", 0777); !made)
    return std::unexpected(fmt::format("overlay accept: cannot create {}: {}", parent.string(),
                                       vesk_core::fs::cause_text(made.error())));
  auto written = vesk_core::fs::write_atomic(target, text);
  if (written) return {};
  // A refused target and a failed rename leave the old file; both are a
  // replacement that did not happen.
  const FsError& e = written.error();
  const bool replacing = e.kind == FsError::Kind::Symlink || e.kind == FsError::Kind::NotRegular ||
                         e.step == FsError::Step::Rename;
  return std::unexpected(fmt::format("overlay accept: cannot {} {}: {}", replacing ? "replace" : "write",
                                     target.string(), vesk_core::fs::cause_text(e)));
}

}  // namespace vesk_engine::overlay
