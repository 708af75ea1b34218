#pragma once
// The Go parser: one file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and the summary lines, never opened), the qualified name of the file's
// module (the `package` clause is not read), the repository's Go modules (to
// tell repository packages from outside ones) and the repository id. Calls
// are independent and thread-safe; deep nesting in the file never deepens the
// parser's own stack.
#include <expected>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/parser_go/go_modules.h"

namespace vesk_parser_go {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file_with_modules(
    std::string_view source, std::string_view path, std::string_view module_qname, const GoModules& modules,
    vesk_core::RepoId repo);

}  // namespace vesk_parser_go
