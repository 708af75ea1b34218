#pragma once
// The Rust parser: one file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and diagnostics, never opened), the qualified name of the file's
// module ("::"-joined) and the repository id. Calls are independent and
// thread-safe; the only process-wide state is the VESK_RUST_DEBUG switch.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_rust {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// VESK_RUST_DEBUG, read once: on when set, valid UTF-8, not empty and not "0".
bool rust_debug_enabled();
// The same rule applied to one value (nullptr = unset).
bool rust_debug_value_on(const char* value);

// The last "::" segment of a type or path text with generic arguments
// removed: "std::collections::HashMap<K, V>" -> "HashMap".
std::string last_path_segment(std::string_view text);
// A user type name out of a segment: "Self" is the self type; lower-case
// starts and the standard containers give none.
std::optional<std::string> type_named(std::string_view name, const std::optional<std::string>& self_type);

}  // namespace vesk_parser_rust
