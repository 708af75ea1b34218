#include "walk/read_files.h"

#include <sys/stat.h>

#include "vesk/code_domain/gates.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/core/json.h"

namespace vesk_engine::walk {

namespace {

bool is_script(std::string_view rel) {
  namespace pt = vesk_code_domain::path_text;
  return pt::ends_with_ascii_ci(rel, ".js") || pt::ends_with_ascii_ci(rel, ".mjs") || pt::ends_with_ascii_ci(rel, ".cjs");
}

// Size of the file (links followed), or none.
std::optional<std::uint64_t> size_of(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The whole file as UTF-8 text; none when it cannot be read, is not a
// regular file, or is not valid UTF-8 (never converted with replacements).
std::optional<std::string> read_text(const std::filesystem::path& p, std::size_t cap) {
  auto text = vesk_code_domain::walk_io::read_regular(p, cap);
  if (!text || !vesk_core::json::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// A source file: its text, NotUtf8 when it reads but is not UTF-8, OverCap
// when it is larger than SOURCE_CAP (the read refuses it by its size before
// reading anything), else Skipped. A minified JavaScript bundle is the
// build's code, not the repository's: Skipped.
Read read_source(const std::filesystem::path& p, std::string_view rel) {
  auto text = vesk_code_domain::walk_io::read_regular(p, SOURCE_CAP);
  if (!text) {
    if (const auto size = size_of(p); size && *size > SOURCE_CAP) return read_result::OverCap{*size};
    return read_result::Skipped{};
  }
  if (!vesk_core::json::is_valid_utf8(*text)) return read_result::NotUtf8{};
  if (text->size() >= vesk_code_domain::walk_gating::MINIFIED_SIZE && is_script(rel) &&
      vesk_code_domain::walk_gating::is_minified_script(*text))
    return read_result::Skipped{};
  return read_result::Source{std::move(*text)};
}

}  // namespace

Read read_one(const Pending& pending) {
  const std::filesystem::path path(pending.path);
  switch (pending.cls) {
    case FileClass::Doc:
    case FileClass::DocOrSource: {
      if (const auto size = size_of(path); size && *size <= DOC_CAP) {
        if (auto text = read_text(path, DOC_CAP)) return read_result::Doc{std::move(*text)};
      }
      if (pending.cls == FileClass::Doc) return read_result::Skipped{};
      if (auto text = read_text(path, SOURCE_CAP)) return read_result::Source{std::move(*text)};
      if (const auto size = size_of(path); size && *size > SOURCE_CAP) return read_result::OverCap{*size};
      return read_result::Skipped{};
    }
    case FileClass::Json: {
      const auto size = size_of(path);
      if (!size) return read_result::Json{std::nullopt, false};
      if (*size > JSON_CAP) return read_result::Json{std::nullopt, true};
      auto text = read_text(path, JSON_CAP);
      if (!text) return read_result::Json{std::nullopt, false};
      if (vesk_code_extractors::config::is_dotnet_settings_path(pending.rel) ||
          vesk_code_extractors::contracts::sniff_json_contract(*text) ||
          vesk_code_extractors::schemas::sniff_json_schema(*text))
        return read_result::Json{std::move(*text), false};
      return read_result::Json{std::nullopt, false};
    }
    case FileClass::Source: return read_source(path, pending.rel);
    case FileClass::Text: {
      const auto size = size_of(path);
      if (!size || *size > TEXT_CAP) return read_result::Skipped{};
      auto text = read_text(path, TEXT_CAP);
      if (!text || text->find('\0') != std::string::npos) return read_result::Skipped{};
      return read_result::Source{std::move(*text)};
    }
  }
  return read_result::Skipped{};
}

bool is_dockerfile_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view piece = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Compared in any ASCII case without a lowered copy: every path of a build
  // is asked this, most of them more than once.
  namespace pt = vesk_code_domain::path_text;
  if (piece.size() == 10) return pt::equals_ascii_ci(piece, "dockerfile");
  if (piece.size() < 10) return false;
  return pt::ends_with_ascii_ci(piece, ".dockerfile") || pt::equals_ascii_ci(piece.substr(0, 11), "dockerfile.");
}

}  // namespace vesk_engine::walk
