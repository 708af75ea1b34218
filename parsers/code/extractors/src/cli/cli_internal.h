#pragma once
// Text functions shared by the command scanners of the CLI extractor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::cli {

inline constexpr auto& cli_ascii_ws = vesk_core::ascii::is_html_space;
inline constexpr auto& cli_ident_start = vesk_core::ascii::is_word_start;
inline constexpr auto& cli_ident_byte = vesk_core::ascii::is_word;
std::size_t skip_ascii_ws(std::string_view text, std::size_t p);

// 0-based line of an offset, by binary search over the text's line feeds.
struct LineIndex {
  std::vector<std::size_t> newlines;
  explicit LineIndex(std::string_view text);
  std::uint32_t line(std::size_t offset) const;
};

// Offsets of `word` in text[from, to) that are code and stand alone
// (no letter, digit, '_' or '$' before; no letter, digit or '_' after).
std::vector<std::size_t> code_words(std::string_view text, const CodeMap& map, std::size_t from, std::size_t to,
                                    std::string_view word);
// (offset after the opener, offset of its closer), skipping spans, within a window.
std::optional<std::pair<std::size_t, std::size_t>> balanced_code(std::string_view text, const CodeMap& map,
                                                                 std::size_t open, std::size_t window);
// (end, last segment) of a dotted identifier at the offset.
std::pair<std::size_t, std::string_view> read_dotted(std::string_view text, std::size_t at);
// The argument range of the call whose '(' follows the offset after white space.
std::optional<std::pair<std::size_t, std::size_t>> call_args(std::string_view text, const CodeMap& map,
                                                             std::size_t at);
std::optional<std::string> first_positional_str(std::string_view text, std::size_t from, std::size_t to);
std::optional<std::string> kwarg_str(std::string_view text, const CodeMap& map, std::size_t from, std::size_t to,
                                     std::string_view key, char separator);
// The variable a plain assignment ending right before the offset assigns.
std::optional<std::string_view> assigned_variable(std::string_view text, std::size_t offset);
std::optional<vesk_code_domain::CallQualifier> callable_qualifier(const std::vector<std::string>& segments);

// ---- Python ----
bool py_imports(std::string_view text, std::string_view module);
std::unordered_set<std::string> py_module_defs(std::string_view text, const CodeMap& map);
bool py_cli_framework(std::string_view text, std::string_view receiver, bool typer, bool click);
struct ExplicitName {
  std::string name;
  bool keyword = false;
};
std::optional<ExplicitName> py_explicit_name(std::string_view text, const CodeMap& map, std::size_t from,
                                             std::size_t to);
std::optional<std::string> py_command_name(const std::optional<ExplicitName>& explicit_name,
                                           const std::optional<std::string>& function, bool is_typer,
                                           bool imports_known, const std::unordered_set<std::string>& defs);
std::vector<CliDecl> scan_typer_click(std::string_view text, const CodeMap& map, bool typer, bool click,
                                      const std::unordered_set<std::string>& defs);

}  // namespace vesk_code_extractors::cli

namespace vesk_code_extractors::cli {
std::vector<CliDecl> scan_argparse(std::string_view text, const CodeMap& map);
std::vector<CliDecl> scan_setup_py_console_scripts(std::string_view text);
std::optional<vesk_code_domain::CallQualifier> py_set_defaults_handler(std::string_view text, const CodeMap& map,
                                                                       std::size_t from, std::size_t to);
std::optional<std::string> entry_point_name(std::string_view line);
}  // namespace vesk_code_extractors::cli

namespace vesk_code_extractors::cli {
// Bracket matching in Rust text with its own lexical rules, within a window.
std::optional<std::pair<std::size_t, std::size_t>> balanced(std::string_view text, std::size_t open,
                                                            std::size_t window);
// Skips ASCII white space, line comments and block comments.
std::size_t skip_ws_comments(std::string_view text, std::size_t p);
struct RustAttr {
  std::string_view name;
  std::optional<std::string_view> args;
  std::size_t end = 0;
};
std::pair<std::vector<RustAttr>, std::size_t> read_attr_run(std::string_view text, std::size_t at);
std::optional<std::string> attr_kv(std::string_view args, std::string_view key);
bool attr_flag(std::string_view args, std::string_view word);
std::string capitalise(std::string_view text);
std::string clap_rename(std::string_view variant, std::string_view style);
std::vector<CliDecl> scan_clap(std::string_view text);
}  // namespace vesk_code_extractors::cli

namespace vesk_code_extractors::cli {
std::vector<CliDecl> scan_symfony_laravel(std::string_view text);
}  // namespace vesk_code_extractors::cli

namespace vesk_code_extractors::cli {
std::vector<CliDecl> scan_thor(std::string_view text, const CodeMap& map);
std::vector<CliDecl> scan_picocli(std::string_view text, const CodeMap& map);
std::vector<CliDecl> scan_system_commandline(std::string_view text, const CodeMap& map);
std::vector<CliDecl> scan_spectre_cli(std::string_view text, const CodeMap& map);
std::optional<std::pair<std::string_view, std::string_view>> ruby_first_string(std::string_view text);
}  // namespace vesk_code_extractors::cli
