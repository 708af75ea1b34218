#pragma once
// The Clojure parser: one .clj, .cljs or .cljc file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and diagnostics, never opened), the qualified name of the file's
// module and the repository id. Calls are independent and thread-safe.
#include <expected>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_clojure {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

}  // namespace vesk_parser_clojure
