#pragma once
// The TypeScript/JavaScript parser: one file's text to its FileParse.
//
// Every entry takes the file's text, its repository-relative path (written
// into POSITION cells and diagnostics, never opened), the qualified name of the
// file's module and the repository id. Calls are independent and thread-safe.
//
// Grammar: files whose path ends in ".tsx", ".jsx", ".js", ".mjs" or ".cjs"
// (any case) are read with the TSX grammar (TypeScript plus JSX); everything
// else with the plain TypeScript grammar, and a Vue script block with the one
// its `lang` names (TSX for "tsx" and "jsx").
#include <expected>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_typescript {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// Whether parse_file reads the file at `path` with the TSX grammar.
bool reads_jsx(std::string_view path);

// parse_file with the grammar chosen by the caller: TSX when `jsx`.
std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file_as(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo, bool jsx);

// The parse of a file that holds no code: its MODULE node alone, spanning
// the text from its first byte that is no blank, as a parse's root does.
vesk_code_domain::FileParse parse_without_code(std::string_view source, std::string_view path,
                                               std::string_view module_qname, vesk_core::RepoId repo);

}  // namespace vesk_parser_typescript

namespace vesk_parser_vue {

// Parses the first script block (from after the ">" of the first "<script"
// up to the next "</script>"); a file that opens none is its template alone
// and is read as holding no code (parse_without_code), one whose block is
// never closed is parsed whole. Rows, columns and bytes are those of the
// file (script_text).
std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);

// The first script block of a Vue file, or the whole text without one.
std::string_view script_block(std::string_view source);

// Whether the first script block's tag names a language written with JSX
// (`<script setup lang="tsx">`, `lang='jsx'`).
bool script_reads_jsx(std::string_view source);

// Whether the text opens a script block: a "<script" with a ">" after it.
bool opens_script(std::string_view source);

// The text parse_file reads: the script block where it stands in the file,
// the text before it blanked to spaces but its line breaks.
std::string script_text(std::string_view source);

}  // namespace vesk_parser_vue

namespace vesk_parser_angular {
// The TypeScript entry, unchanged.
std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);
}  // namespace vesk_parser_angular

namespace vesk_parser_react {
// The TypeScript entry, unchanged.
std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo);
}  // namespace vesk_parser_react
