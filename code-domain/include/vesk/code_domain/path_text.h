#pragma once
// Rendering raw file-system names and paths as text for the repository walk,
// and the ASCII case helpers every component uses on names and keywords.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk_code_domain::path_text {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);
// The same text without a copy when the bytes are ASCII (their own text: a
// view of them); otherwise written into `buf`, which the view then reads.
std::string_view lossy_utf8_in(std::string_view bytes, std::string& buf);

// A path's native bytes as lossy text.
std::string lossy(const std::filesystem::path& p);

// The path of `path` relative to `root` as "/"-joined lossy text: the
// components of `path` after the components of `root` (compared as raw
// bytes). Empty for the root itself, or when `root` is no prefix of `path`.
std::string rel_text(const std::filesystem::path& root, const std::filesystem::path& path);

// ASCII A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// ASCII a-z raised; every other byte unchanged.
std::string ascii_upper(std::string_view s);
// Equal when ASCII letters are compared without case; other bytes exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

}  // namespace vesk_code_domain::path_text
