#pragma once
// The Ruby parser: one file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and diagnostics, never opened; a path ending in "routes.rb" is read as
// a Rails routes file), the qualified name of the file's module and the
// repository id. Calls are independent and thread-safe.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_ruby {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// A Rails "controller#action" target: ("Admin::UserProfilesController", "new")
// for "admin/user_profiles#new"; nothing without both parts.
std::optional<std::pair<std::string, std::string>> parse_handler(std::string_view text);

// Each "_"-separated piece with its first character upper-cased (full
// Unicode mapping), joined without separator.
std::string camelize_segment(std::string_view text);

}  // namespace vesk_parser_ruby
