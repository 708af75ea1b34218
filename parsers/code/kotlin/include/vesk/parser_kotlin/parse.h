#pragma once
// The Kotlin parser: one file's text to its FileParse, and the per-repository
// summary of what the parses found.
//
// parse_file takes the file's text, its repository-relative path (written into
// POSITION cells, never opened), the qualified name of the file's module and
// the repository id. Calls are independent and thread-safe; each adds its
// framework counters to process-wide totals when it ends.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_kotlin {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// Writes the seven per-repository "[kotlin]" lines to standard error and
// resets the process-wide counters.
void trace(std::span<const vesk_code_domain::FileParse> parses, std::string_view repo);

namespace calls {
// The "[kotlin] refs:" line (no line end).
std::string marker(std::span<const vesk_code_domain::FileParse> parses, std::string_view repo);
// The "[kotlin] local types:" line (no line end).
std::string local_types_marker(std::span<const vesk_code_domain::FileParse> parses, std::string_view repo);
}  // namespace calls

}  // namespace vesk_parser_kotlin
