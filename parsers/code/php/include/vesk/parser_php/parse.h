#pragma once
// The PHP parser: one file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and diagnostics, never opened), the qualified name of the file's
// module and the repository id. Calls are independent and thread-safe.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_php {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// A written type reduced to a class short name: nullable marks and namespace
// dropped; nothing for builtins, unions, intersections and generics.
std::optional<std::string> class_type_name(std::string_view type_text);

}  // namespace vesk_parser_php
