#pragma once
// Command-line entry points: commands declared with a known framework, and
// the code map, the lexer that tells the byte spans of comments and string
// literals of a text from its code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::cli {

// The lexical style of CodeMap::script.
enum class ScriptStyle : int { Python = 0, Ruby = 1, Php = 2 };

// The comment and literal spans of one text: half-open byte ranges, start
// ascending, never overlapping, each non-empty. A construct left open at the
// end of the text runs to the end; the lexers never fail.
struct CodeMap {
  std::vector<std::pair<std::size_t, std::size_t>> spans;

  // C-family rules (used for Rust text; also covers C# verbatim strings,
  // triple-quoted strings, char literals, nested block comments, raw strings).
  static CodeMap c_family(std::string_view text);
  // Script rules: Python (triple quotes), Ruby (heredocs, =begin/=end) or
  // PHP (// and /* */ comments, heredocs, #[ attributes as code).
  static CodeMap script(std::string_view text, ScriptStyle style);

  // False when the offset lies inside a span.
  bool is_code(std::size_t offset) const;
  // True exactly when the offset is the first byte of a span.
  bool opens_literal(std::size_t offset) const;
  // The span holding the offset, if any (index into `spans`).
  const std::pair<std::size_t, std::size_t>* span_at(std::size_t offset) const;
};

// Ordered by value; the order sorts the marker line's framework counts.
enum class CliFramework : std::uint8_t {
  Click = 0,
  Typer = 1,
  Cobra = 2,
  Clap = 3,
  Commander = 4,
  Picocli = 5,
  SystemCommandLine = 6,
  Spectre = 7,
  Argparse = 8,
  Thor = 9,
  Symfony = 10,
  Laravel = 11,
  Manifest = 12,
};
std::string_view framework_label(CliFramework f);

// One command declaration a scanner found.
struct CliDecl {
  std::optional<vesk_code_domain::CallQualifier> handler;
  std::uint32_t line = 0;  // the handler reference's line
  std::string name;
  CliFramework framework = CliFramework::Click;
};

struct CliNodes {
  std::vector<vesk_core::Node> nodes;  // CLI_COMMAND, creation order
  std::vector<vesk_code_domain::UnresolvedRef> handler_refs;
  std::vector<std::pair<CliFramework, std::size_t>> frameworks;  // distinct names introduced, by framework
  vesk_code_domain::CodeNav nav;
};

// The commands one source file declares ("kotlin" arrives as "java").
CliNodes extract_cli_command_nodes(std::string_view source, std::string_view language, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);
// The "[cli-decl]" line of one file, nothing when no framework declared a command.
std::optional<std::string> decl_marker(std::string_view language, const CliNodes& nodes, std::string_view path);
// Appends the CLI_COMMAND node "cli:{name}" (Strong, no cells) under the module.
vesk_core::NodeId add_cli_command(std::vector<vesk_core::Node>& nodes, vesk_code_domain::CodeNav& nav,
                                  std::string_view name, vesk_core::NodeId module, vesk_core::RepoId repo);
// Nodes and handler references of the declarations, in order (first declaration of a name counts).
void assemble_cli(CliNodes& out, const std::vector<CliDecl>& decls, vesk_core::NodeId module, vesk_core::RepoId repo);

// 1 to 64 bytes, no white space, none of " $ ' \ { }.
bool valid_cli_name(std::string_view text);
// The text between a leading quote and the next same quote (1 to 64 bytes).
std::optional<std::string> extract_quoted(std::string_view text);
// The content of a quoted literal at the text's start, escapes kept; closing quote before byte 4098.
std::optional<std::string_view> quoted_literal(std::string_view text);

// Offsets of the word in code (outside strings and comments of its own small
// lexer), not after '.', a letter, digit or '_' and not before a letter, digit or '_'.
std::vector<std::size_t> word_positions(std::string_view text, std::string_view word);
// The texts of the file's Rust `use` statements (keyword to ';', within 1024 bytes).
std::vector<std::string_view> use_statements(std::string_view text);

// Programs the file starts with literal command lines: one CLI_INVOCATION
// node per program (Medium) with its argv cell.
CliNodes extract_cli_invocation_nodes(std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo);
// The CODE cell {"bin":…,"argv":[[…],…]}.
vesk_core::Cell argv_cell(std::string_view bin, const std::vector<std::vector<std::string>>& argv);
// One stored argument list with secret-like values masked.
std::vector<std::string> mask_argv(std::vector<std::string> words);

// Executables a package manifest declares ("pyproject.toml" script tables,
// "package.json" bin, "Cargo.toml" [[bin]] targets) as command nodes.
CliNodes extract_manifest_binaries(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);
// The manifest form of the "[cli-decl]" line, nothing when no binary was declared.
std::optional<std::string> manifest_marker(std::string_view path, const CliNodes& nodes);
// One TOML "key = value" line (already trimmed).
std::optional<std::pair<std::string_view, std::string_view>> toml_key_value(std::string_view line);

// One-line declarations (the first word of the quoted name is the command).
std::optional<std::string> extract_cobra_command_name(std::string_view line);
std::optional<std::string> extract_commander_command_name(std::string_view line);
std::optional<std::string> extract_clap_command_name(std::string_view line);

}  // namespace vesk_code_extractors::cli
