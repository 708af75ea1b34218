// The command-line command extractor: dispatch by language, assembly of
// command nodes and handler references, the marker line and the one-line
// scanners of cobra, commander and clap attributes.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/unicode_ws.h"
#include "cli_internal.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

// The enumerator's integer value indexes the table, so the labels must keep the order of
// CliFramework. A value beyond the table gives "unknown" instead of reading past its end.
std::string_view framework_label(CliFramework f) {
  static constexpr std::string_view kLabels[] = {"click",   "typer",  "cobra",    "clap", "commander",
                                                 "picocli", "syscmd", "spectre",  "argparse", "thor",
                                                 "symfony", "laravel", "manifest"};
  const auto i = static_cast<std::size_t>(f);
  return i < std::size(kLabels) ? kLabels[i] : std::string_view("unknown");
}

// Accepts 1 to 64 bytes without white space. Quotes, backslashes, '$' and braces are refused, so a
// name such as "${name}" that is filled in at run time does not pass as a literal one.
bool valid_cli_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (ws::contains_ws(text)) return false;
  return text.find_first_of("\"$'\\{}") == std::string_view::npos;
}

// The text must begin with the quote itself, and the first equal quote closes it: for "serve" with
// its quotes, close is 6 and the length 5. Backslashes have no meaning here, unlike in
// quoted_literal, and an empty or over-long text counts as no name.
std::optional<std::string> extract_quoted(std::string_view text) {
  if (text.empty() || (text[0] != '\'' && text[0] != '"')) return std::nullopt;
  const auto close = text.find(text[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t len = close - 1;
  if (len == 0 || len > 64) return std::nullopt;
  return std::string(text.substr(1, len));
}

// Returns a view into the caller's text with escapes left as written, so the text must outlive it.
// An empty literal gives an empty view, not nullopt.
std::optional<std::string_view> quoted_literal(std::string_view text) {
  if (text.size() < 2 || (text[0] != '\'' && text[0] != '"')) return std::nullopt;
  // The limit of 4098 bytes covers both quotes, which leaves at most 4096 bytes of content. A
  // longer literal is treated as unterminated.
  const std::size_t stop = std::min<std::size_t>(text.size(), 4098);
  for (std::size_t i = 1; i < stop; ++i) {
    if (text[i] == '\\') {
      // Together with the loop's own step this passes over the escaped byte, so an escaped quote
      // does not close the literal.
      ++i;
      continue;
    }
    if (text[i] == text[0]) return text.substr(1, i - 1);
  }
  return std::nullopt;
}

namespace {

// Both frameworks take the first word of the quoted text as the command's
// name ("serve [flags]" declares serve).
std::optional<std::string> first_word(std::optional<std::string> quoted) {
  if (!quoted) return std::nullopt;
  auto words = ws::split_ws(*quoted);
  // A quoted text made only of white space has a length but no word, so it names no command.
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

// The views point into the given text and live only as long as it does. A final line feed adds no
// empty last line, and an empty text has no lines.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(ws::trim(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Equal qualifiers (same variant, equal strings) give equal keys.
std::string qualifier_key(const vesk_code_domain::CallQualifier& q) {
  namespace cq = vesk_code_domain::call_qualifier;
  // The variant's index comes first, so two alternatives that hold the same name, such as a bare
  // call and a call of another kind, get different keys.
  std::string key(1, static_cast<char>('0' + q.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cq::Attribute>) {
          // The zero byte keeps the two parts apart: base "ab" with name "c" and base "a" with
          // name "bc" would otherwise give the same key.
          key += v.base + '\0' + v.name;
        } else if constexpr (std::is_same_v<T, cq::ComplexReceiver>) {
          key += v.receiver + '\0' + v.name;
        } else {
          key += v.name;
        }
      },
      q);
  return key;
}

}  // namespace

// Each line scanner's first test: a line lacking its needle declares nothing.
constexpr std::string_view COBRA_NEEDLE = "cobra.Command";
constexpr std::string_view COMMANDER_NEEDLE = ".command(";
// The name must come directly after the parenthesis, so an attribute that lists another argument
// first does not match this needle.
constexpr std::string_view CLAP_NEEDLE = "#[command(name";

// Both "cobra.Command" and "Use:" must stand on the same line. The 64-byte limit of extract_quoted
// applies to the whole usage text, before the first word is taken from it.
std::optional<std::string> extract_cobra_command_name(std::string_view line) {
  if (line.find(COBRA_NEEDLE) == std::string_view::npos) return std::nullopt;
  const auto use = line.find("Use:");
  if (use == std::string_view::npos) return std::nullopt;
  return first_word(extract_quoted(ws::trim_start(line.substr(use + 4))));
}

// Looks at the first ".command(" of the line only; .command('build <dir>') gives build.
std::optional<std::string> extract_commander_command_name(std::string_view line) {
  const auto at = line.find(COMMANDER_NEEDLE);
  if (at == std::string_view::npos) return std::nullopt;
  return first_word(extract_quoted(ws::trim_start(line.substr(at + COMMANDER_NEEDLE.size()))));
}

// Keeps the whole quoted text, where the other two line scanners cut it to its first word.
std::optional<std::string> extract_clap_command_name(std::string_view line) {
  if (line.find(CLAP_NEEDLE) == std::string_view::npos) return std::nullopt;
  // The needle itself contains "name", so this search cannot fail once the test above has passed.
  const auto name = line.find("name");
  const auto eq = line.find('=', name);
  if (eq == std::string_view::npos) return std::nullopt;
  return extract_quoted(ws::trim_start(line.substr(eq + 1)));
}

// The id is made from the repository, the node kind and the name, not from the module, so the same
// command name in two modules of one repository is built from the same parts. The navigation
// record must carry the same id as the node.
vesk_core::NodeId add_cli_command(std::vector<vesk_core::Node>& nodes, vesk_code_domain::CodeNav& nav,
                                  std::string_view name, vesk_core::NodeId module, vesk_core::RepoId repo) {
  const std::string qname = fmt::format("cli:{}", name);
  const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::CLI_COMMAND, qname);
  nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Strong, {}});
  nav.record(id, name, qname, vesk_core::node_kind::CLI_COMMAND, module);
  return id;
}

// Works in two passes: the first creates one node per distinct name and collects handlers, the
// second turns the handlers into references. Names are unique within one call only, since by_name
// starts empty each time.
void assemble_cli(CliNodes& out, const std::vector<CliDecl>& decls, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::unordered_map<std::string, vesk_core::NodeId> by_name;
  struct PendingRef {
    vesk_code_domain::CallQualifier handler;
    vesk_core::NodeId id;
    std::uint32_t line;
  };
  std::vector<PendingRef> pending;
  for (const auto& d : decls) {
    auto it = by_name.find(d.name);
    vesk_core::NodeId id;
    if (it == by_name.end()) {
      id = add_cli_command(out.nodes, out.nav, d.name, module, repo);
      by_name.emplace(d.name, id);
      // Counts distinct names, not declarations: a repeated name goes to the framework that
      // declared it first. Clap declarations of serve, serve and build therefore give two nodes
      // and a Clap count of 2.
      auto f = std::find_if(out.frameworks.begin(), out.frameworks.end(),
                            [&](const auto& p) { return p.first == d.framework; });
      if (f != out.frameworks.end())
        ++f->second;
      else
        out.frameworks.emplace_back(d.framework, 1);
    } else {
      id = it->second;
    }
    // A repeated declaration still adds its handler, so a later one can supply what the first
    // lacked.
    if (d.handler) pending.push_back(PendingRef{*d.handler, id, d.line});
  }
  std::set<std::pair<vesk_core::NodeId, std::string>> emitted;
  for (auto& p : pending) {
    // A bare handler that has the name of a command in this file is dropped. The test needs the
    // complete by_name, which is why it waits until all declarations are read: the command may be
    // declared after the handler.
    if (const auto* bare = std::get_if<vesk_code_domain::call_qualifier::Bare>(&p.handler);
        bare && by_name.contains(bare->name))
      continue;
    // One command keeps one reference per distinct handler. The line is not part of the key, so
    // the first occurrence decides which line is reported.
    if (!emitted.emplace(p.id, qualifier_key(p.handler)).second) continue;
    out.handler_refs.push_back(
        vesk_code_domain::UnresolvedRef{p.id, module, p.handler, vesk_core::edge_category::HANDLED_BY, p.line});
  }
  // Each framework occurs once, so this orders by enumerator value and makes the marker's text
  // independent of declaration order.
  std::stable_sort(out.frameworks.begin(), out.frameworks.end());
}

namespace {

// A Commander declaration line holds ".command(": a file without one (as the
// scanners' shared pass tells) is not split into lines.
const vesk_core::MultiFind& commander_call_finder() {
  static const vesk_core::MultiFind finder({".command("}, false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early commander_call_finder_early([] { commander_call_finder(); });

}  // namespace

// Runs the line scanner first and then the scanners of the language, each behind a cheap substring
// test, and hands all declarations to assemble_cli. The order matters, because the first
// declaration of a name decides its framework. A language without a branch gives an empty result.
CliNodes extract_cli_command_nodes(std::string_view source, std::string_view language, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  std::vector<CliDecl> decls;
  std::optional<std::string> (*line_scanner)(std::string_view) = nullptr;
  std::string_view line_needle;
  // Serves the go branch, which does not set a framework of its own.
  CliFramework line_framework = CliFramework::Cobra;
  if (language == "go") {
    line_scanner = &extract_cobra_command_name;
    line_needle = COBRA_NEEDLE;
  } else if (language == "rust") {
    line_scanner = &extract_clap_command_name;
    line_needle = CLAP_NEEDLE;
    line_framework = CliFramework::Clap;
  } else if (language == "typescript" || language == "vue" || language == "react" || language == "angular") {
    line_scanner = &extract_commander_command_name;
    line_needle = COMMANDER_NEEDLE;
    line_framework = CliFramework::Commander;
    if (!commander_call_finder().present(source)[0]) line_scanner = nullptr;
  }
  // A text without the scanner's needle has no line holding it: most files
  // are not split into lines at all.
  if (line_scanner && source.find(line_needle) != std::string_view::npos) {
    std::unordered_set<std::string> seen;
    for (const auto line : trimmed_lines(source))
      if (auto name = line_scanner(line); name && seen.insert(*name).second)
        decls.push_back(CliDecl{std::nullopt, 0, std::move(*name), line_framework});
  }
  if (language == "python") {
    // The code map and the import checks are worth building only when one of these texts occurs.
    if (source.find(".command") != std::string_view::npos || source.find("add_typer") != std::string_view::npos ||
        source.find("argparse") != std::string_view::npos) {
      const CodeMap map = CodeMap::script(source, ScriptStyle::Python);
      const bool typer = py_imports(source, "typer");
      const bool click = py_imports(source, "click");
      const auto defs = py_module_defs(source, map);
      for (auto& d : scan_typer_click(source, map, typer, click, defs)) decls.push_back(std::move(d));
      if (py_imports(source, "argparse"))
        for (auto& d : scan_argparse(source, map)) decls.push_back(std::move(d));
    }
    // Stands outside the test above, because a setup script can declare console_scripts without
    // any of those texts.
    if (source.find("console_scripts") != std::string_view::npos)
      for (auto& d : scan_setup_py_console_scripts(source)) decls.push_back(std::move(d));
  }
  // Rust files go through this scanner as well as the line scanner; assemble_cli merges a name
  // that both find.
  if (language == "rust" && source.find("clap") != std::string_view::npos)
    for (auto& d : scan_clap(source)) decls.push_back(std::move(d));
  if (language == "php" && source.find("Command") != std::string_view::npos)
    for (auto& d : scan_symfony_laravel(source)) decls.push_back(std::move(d));
  if ((language == "java" || language == "kotlin") && source.find("picocli") != std::string_view::npos)
    for (auto& d : scan_picocli(source, CodeMap::c_family(source))) decls.push_back(std::move(d));
  if (language == "ruby" && source.find("Thor") != std::string_view::npos)
    for (auto& d : scan_thor(source, CodeMap::script(source, ScriptStyle::Ruby))) decls.push_back(std::move(d));
  if (language == "csharp") {
    const bool syscmd = source.find("System.CommandLine") != std::string_view::npos;
    const bool spectre = source.find("Spectre.Console.Cli") != std::string_view::npos;
    if (syscmd || spectre) {
      // One map serves both scanners, since a file may use both libraries.
      const CodeMap map = CodeMap::c_family(source);
      if (syscmd)
        for (auto& d : scan_system_commandline(source, map)) decls.push_back(std::move(d));
      if (spectre)
        for (auto& d : scan_spectre_cli(source, map)) decls.push_back(std::move(d));
    }
  }
  CliNodes out;
  assemble_cli(out, decls, module, repo);
  return out;
}

// Gives nullopt when no command was counted. Two click names and one typer name with three
// references read "[cli-decl] python=click:2,typer:1 handler_refs=3 path=app.py".
std::optional<std::string> decl_marker(std::string_view language, const CliNodes& nodes, std::string_view path) {
  if (nodes.frameworks.empty()) return std::nullopt;
  // Applies only when Manifest is the sole framework; a Python file that also declares other
  // commands gets the general form. With two entries, both bins and setup read 2.
  if (language == "python" && nodes.frameworks.size() == 1 && nodes.frameworks[0].first == CliFramework::Manifest) {
    const auto n = nodes.frameworks[0].second;
    return fmt::format("[cli-decl] manifest bins={} (pyproject={} setup={} npm={} cargo={}) path={}", n, 0, n, 0, 0,
                       path);
  }
  std::string counts;
  for (const auto& [f, n] : nodes.frameworks)
    counts += fmt::format("{}{}:{}", counts.empty() ? "" : ",", framework_label(f), n);
  return fmt::format("[cli-decl] {}={} handler_refs={} path={}", language, counts, nodes.handler_refs.size(), path);
}

}  // namespace vesk_code_extractors::cli
