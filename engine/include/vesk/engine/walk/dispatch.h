#pragma once
// Parse dispatch: one file's text to its FileParse, by language name through
// a fixed table (no registry). Never runs the extractors, never consults the
// parse cache. A language without a parser entry answers
// "unsupported language: {name}".
#include <expected>
#include <string>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_go {
class GoModules;
}

namespace vesk_engine::walk {

using ParseResult = std::expected<vesk_code_domain::FileParse, std::string>;

// Parses with the module name exactly as given. A parser's ParseError comes
// back as its display text.
ParseResult parse_one_as(std::string_view source, std::string_view path, std::string_view language,
                         vesk_core::RepoId repo, const vesk_parser_go::GoModules& go_modules,
                         std::string_view module_qname);

// Names the module itself (synthetic_module_qname for "c_cpp", else
// path_to_qname) and parses.
ParseResult parse_one_with_go_modules(std::string_view source, std::string_view path, std::string_view language,
                                      vesk_core::RepoId repo, const vesk_parser_go::GoModules& go_modules);

// As parse_one_with_go_modules with a Go module set holding one module at the
// repository root whose path is `root_module_path`.
ParseResult parse_one_with(std::string_view source, std::string_view path, std::string_view language,
                           vesk_core::RepoId repo, std::string_view root_module_path);

// The host-facing parse of one file: parse_one_with with an empty root module path.
ParseResult parse_one(std::string_view source, std::string_view path, std::string_view language,
                      vesk_core::RepoId repo);

}  // namespace vesk_engine::walk
