// Executables declared in package manifests: pyproject.toml script tables,
// package.json "bin" and Cargo.toml [[bin]] targets.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "cli_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/json_words.h"
#include "vesk/core/json_dom.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

enum class ManifestForm { Pyproject, Npm, Cargo };

// Matches the exact file name after the last slash, so "tools/package.json" is accepted and
// "package.json.bak" is not. With no match the callers produce nothing.
std::optional<ManifestForm> form_of(std::string_view path) {
  const auto cut = path.rfind('/');
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name == "pyproject.toml") return ManifestForm::Pyproject;
  if (name == "package.json") return ManifestForm::Npm;
  if (name == "Cargo.toml") return ManifestForm::Cargo;
  return std::nullopt;
}

// Passes every line, blank ones included, with surrounding whitespace removed, so the callbacks
// can test the first characters directly.
template <class F>
void each_trimmed_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(ws::trim(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// Brace depth after one TOML value, carried across lines.
int toml_brace_depth(std::string_view text, int depth) {
  // Quote state starts afresh on each call; only the depth carries over to the next line.
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      // Backslash escapes apply in double quotes only; TOML's single-quoted strings are literal.
      if (quote == '"' && c == '\\') {
        ++i;
        continue;
      }
      if (c == quote) quote = 0;
      continue;
    }
    // Braces inside quotes are not counted, and a '#' outside them ends the line. A '}' at depth
    // zero is ignored, so the depth cannot go negative.
    if (c == '"' || c == '\'') quote = c;
    else if (c == '#') break;
    else if (c == '{') ++depth;
    else if (c == '}' && depth > 0) --depth;
  }
  return depth;
}

std::vector<std::string> pyproject_names(std::string_view text) {
  std::vector<std::string> names;
  bool in_scripts = false;
  int depth = 0;
  each_trimmed_line(text, [&](std::string_view line) {
    // While an inline table is still open, the line belongs to its value. Its keys must not be
    // taken for script names, so only the depth is updated.
    if (depth > 0) {
      depth = toml_brace_depth(line, depth);
      return;
    }
    if (line.starts_with('[')) {
      // A [[...]] header starts another table and ends the scripts section. It is tested before
      // the single bracket, which it would also match.
      if (line.starts_with("[[")) {
        in_scripts = false;
        return;
      }
      const auto close = line.find(']');
      if (close == std::string_view::npos) {
        in_scripts = false;
        return;
      }
      // Rebuilds the header without spaces or quotes around its parts, so [ project . "scripts" ]
      // compares equal to "project.scripts".
      std::string header;
      std::string_view rest = line.substr(1, close - 1);
      while (true) {
        const auto dot = rest.find('.');
        std::string_view part = ws::trim(rest.substr(0, dot));
        while (!part.empty() && (part.front() == '"' || part.front() == '\'')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == '"' || part.back() == '\'')) part.remove_suffix(1);
        header += std::string(part);
        if (dot == std::string_view::npos) break;
        header += '.';
        rest.remove_prefix(dot + 1);
      }
      in_scripts = header == "project.scripts" || header == "project.gui-scripts" || header == "tool.poetry.scripts";
      return;
    }
    if (!in_scripts) return;
    if (auto kv = toml_key_value(line)) {
      names.emplace_back(kv->first);
      // A value such as { reference = "x", leaves the depth at 1, and the lines after it are
      // skipped until the brace closes.
      depth = toml_brace_depth(kv->second, 0);
    }
  });
  return names;
}

std::vector<std::string> npm_names(std::string_view text) {
  std::vector<std::string> names;
  // Most manifests declare no executables: those are not parsed whole.
  if (!json_words::may_hold(text, "bin")) return names;
  auto root = vesk_core::json_dom::parse(text);
  using K = vesk_core::json_dom::Value::Kind;
  if (!root || root->kind != K::Object) return names;
  // Returns the first member with that key, as a pointer into root, so it must not outlive the
  // parsed document.
  auto member = [&](std::string_view key) -> const vesk_core::json_dom::Value* {
    for (const auto& [k, v] : root->members)
      if (k == key) return &v;
    return nullptr;
  };
  const auto* bin = member("bin");
  if (!bin) return names;
  // With a plain string the command takes the package's own name, minus any scope: "@scope/tool"
  // gives "tool".
  if (bin->kind == K::String) {
    const auto* name = member("name");
    if (!name || name->kind != K::String) return names;
    std::string_view n = name->text;
    if (n.starts_with('@')) {
      if (const auto slash = n.find('/'); slash != std::string_view::npos) n.remove_prefix(slash + 1);
    }
    names.emplace_back(n);
  } else if (bin->kind == K::Object) {
    for (const auto& [k, v] : bin->members) names.push_back(k);
    // Sorted so the result does not depend on the order of keys in the manifest.
    std::sort(names.begin(), names.end());
  }
  return names;
}

// Reads the name key of each [[bin]] table. Any other header ends the table, so the name under
// [package] is not picked up.
std::vector<std::string> cargo_names(std::string_view text) {
  std::vector<std::string> names;
  bool in_bin = false;
  each_trimmed_line(text, [&](std::string_view line) {
    if (line.size() >= 2 && line.starts_with("[[")) {
      // The search starts past the opening brackets, and the trim lets "[[ bin ]]" match too.
      const auto close = line.find("]]", 2);
      in_bin = close != std::string_view::npos && ws::trim(line.substr(2, close - 2)) == "bin";
      return;
    }
    if (line.starts_with('[')) {
      in_bin = false;
      return;
    }
    if (!in_bin) return;
    if (auto kv = toml_key_value(line); kv && kv->first == "name")
      if (auto n = extract_quoted(kv->second)) names.push_back(std::move(*n));
  });
  return names;
}

// Allows 1 to 64 bytes of identifier characters, dashes and dots, with no leading dash or dot. A
// name containing a slash is refused.
bool manifest_name_ok(std::string_view n) {
  if (n.empty() || n.size() > 64 || n[0] == '-' || n[0] == '.') return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return cli_ident_byte(c) || c == '-' || c == '.'; });
}

}  // namespace

// Splits one trimmed line into key and raw value. Bare keys may contain dots and come back whole;
// a quoted key loses its quotes. The value runs to the end of the line, trailing comment included.
std::optional<std::pair<std::string_view, std::string_view>> toml_key_value(std::string_view line) {
  std::string_view key;
  std::size_t p = 0;
  if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
    // The opening quote is at index 0, so a quoted key holds at most 4096 bytes.
    const std::size_t limit = std::min<std::size_t>(line.size(), 4098);
    std::size_t k = 1;
    while (k < limit && line[k] != line[0]) k += line[k] == '\\' ? 2 : 1;
    if (k >= limit) return std::nullopt;
    key = line.substr(1, k - 1);
    p = k + 1;
  } else {
    while (p < line.size() && (cli_ident_byte(line[p]) || line[p] == '-' || line[p] == '.')) ++p;
    key = line.substr(0, p);
  }
  // Comment lines end here, since '#' cannot be part of a bare key.
  if (key.empty()) return std::nullopt;
  while (p < line.size() && ws::ws_len_at(line, p)) p += ws::ws_len_at(line, p);
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  const std::string_view value = ws::trim_start(line.substr(p + 1));
  // Refuses "a == b" as well as a key with nothing after the equals sign.
  if (value.empty() || value[0] == '=') return std::nullopt;
  return std::pair{key, value};
}

// Picks the reader by file name, then adds one command per acceptable, distinct name. An
// unrecognised path gives an empty result.
CliNodes extract_manifest_binaries(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  CliNodes out;
  const auto form = form_of(path);
  if (!form) return out;
  const auto names = *form == ManifestForm::Pyproject ? pyproject_names(text)
                     : *form == ManifestForm::Npm     ? npm_names(text)
                                                      : cargo_names(text);
  std::unordered_set<std::string> seen;
  for (const auto& n : names) {
    // The name test runs first, so refused names never enter the set. Of duplicates, the first is
    // kept.
    if (!manifest_name_ok(n) || !seen.insert(n).second) continue;
    add_cli_command(out.nodes, out.nav, n, module, repo);
  }
  // Recorded only when something was added; manifest_marker takes its count from this entry.
  if (!out.nodes.empty()) out.frameworks.emplace_back(CliFramework::Manifest, out.nodes.size());
  return out;
}

// Expects the path that the nodes were extracted from, because the path decides which slot the
// count goes in.
std::optional<std::string> manifest_marker(std::string_view path, const CliNodes& nodes) {
  const auto form = form_of(path);
  if (!form) return std::nullopt;
  std::size_t n = 0;
  for (const auto& [f, count] : nodes.frameworks)
    if (f == CliFramework::Manifest) n = count;
  if (n == 0) return std::nullopt;
  // The total is repeated in the slot of the matching form: two npm commands give bins=2 with
  // npm=2 and zeros elsewhere.
  return fmt::format("[cli-decl] manifest bins={} (pyproject={} setup=0 npm={} cargo={}) path={}", n,
                     *form == ManifestForm::Pyproject ? n : 0, *form == ManifestForm::Npm ? n : 0,
                     *form == ManifestForm::Cargo ? n : 0, path);
}

}  // namespace vesk_code_extractors::cli
