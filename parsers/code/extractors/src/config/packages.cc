/*
 * Reads dependency manifests and turns the packages they name into graph nodes, each with an edge
 * from the module. extract_for_path picks a reader by the last path component, the reader appends
 * (ecosystem, name) pairs to one shared list, and a final loop filters, deduplicates and builds
 * the nodes. TOML readers first cut the text into sections with parse_toml_sections, then pass a
 * section body to toml_table_keys or read_toml_array_field. JSON manifests are scanned as text for
 * known keys, without a full parse. Lines and values that are not recognised are skipped, so a
 * malformed file yields fewer packages and no error.
 */
#include "vesk/code_extractors/config/packages.h"

#include <array>
#include <span>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/core/lines.h"

namespace vesk_code_extractors::packages {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

// Longer names are not package names.
constexpr std::size_t kMaxName = 256;

using Named = std::vector<std::pair<std::string_view, std::string>>;  // (ecosystem, name)

using vesk_core::lines::for_each_line;

using vesk_core::ascii::is_html_space;

std::string_view first_word(std::string_view s) {
  s = uws::trim_start(s);
  std::size_t w = 0;
  while (w < s.size() && !uws::ws_len_at(s, w)) ++w;
  return s.substr(0, w);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// Index just past the string literal opened at `i` (to the end when unclosed).
std::size_t skip_string(std::string_view t, std::size_t i) {
  const char q = t[i];
  for (++i; i < t.size(); ++i) {
    // A backslash consumes the character after it, so an escaped quote does not close the literal.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == q) {
      return i + 1;
    }
  }
  return t.size();
}

// Tracks whether the current line is inside a "require (" block. Within the block the first word
// of a line is the module path, so "example.com/a/b v1.2.0 // indirect" gives "example.com/a/b".
void go_mod(std::string_view text, Named& out) {
  bool block = false;
  for_each_line(text, [&](std::string_view raw) {
    // The comment goes before trimming, so a line such as ") // end" still compares equal to ")".
    const std::string_view line = uws::trim(raw.substr(0, raw.find("//")));
    if (!block && line == "require (") {
      block = true;
    } else if (block && line == ")") {
      block = false;
    } else if (block) {
      if (!line.empty()) out.emplace_back("gomod", std::string(first_word(line)));
    } else if (line.starts_with("require ")) {
      out.emplace_back("gomod", std::string(first_word(line.substr(8))));
    }
  });
}

void gemfile(std::string_view text, Named& out) {
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = uws::trim(raw.substr(0, raw.find('#')));
    // The size test comes first because line[3] and line[4] are read below. Requiring a blank
    // after "gem" keeps out longer words such as "gemspec".
    if (line.size() < 5 || !line.starts_with("gem") || (line[3] != ' ' && line[3] != '\t')) return;
    std::size_t i = 4;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || (line[i] != '"' && line[i] != '\'')) return;
    // The closing quote must be the same character as the opening one. For `gem "rails"` the
    // quotes sit at 4 and 10, so the name is the 5 characters from index 5.
    const std::size_t close = line.find(line[i], i + 1);
    if (close == std::string_view::npos) return;
    out.emplace_back("rubygems", std::string(line.substr(i + 1, close - i - 1)));
  });
}

// "dependencies.serde" under one of the three dependency tables gives "serde".
std::optional<std::string_view> cargo_table_entry(std::string_view section) {
  for (std::string_view table : {"dependencies.", "dev-dependencies.", "build-dependencies."})
    if (section.starts_with(table)) {
      const std::string_view name = strip_quotes(section.substr(table.size()));
      if (!name.empty()) return name;
    }
  return std::nullopt;
}

void cargo(std::string_view text, Named& out) {
  // A dependency appears either as a key inside a dependency table or as a table of its own, such
  // as [dependencies.serde]; the two branches cover these forms.
  for (const TomlSection& s : parse_toml_sections(text)) {
    if (s.name == "dependencies" || s.name == "dev-dependencies" || s.name == "build-dependencies") {
      for (auto& k : toml_table_keys(s.body)) out.emplace_back("cargo", std::move(k));
    } else if (auto entry = cargo_table_entry(s.name)) {
      out.emplace_back("cargo", std::string(*entry));
    }
  }
}

// The keys of every `"key": {...}` object of a JSON manifest.
void json_objects(std::string_view text, std::span<const std::string_view> keys, std::string_view eco, Named& out) {
  for (std::string_view key : keys) {
    // The quotes are part of the needle, so "require" does not match inside "require-dev".
    const std::string quoted = "\"" + std::string(key) + "\"";
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = text.find(quoted, from);
      if (at == std::string_view::npos) break;
      const std::size_t open = text.find('{', at + quoted.size());
      // No brace after this occurrence means none after any later one.
      if (open == std::string_view::npos) break;
      // The walk starts on the opening brace itself, so depth is 1 before a closing brace can be
      // met and the unsigned count cannot wrap.
      std::size_t depth = 0, i = open, close = std::string_view::npos;
      while (i < text.size()) {
        const char c = text[i];
        // Strings are jumped over whole, since a brace inside one would upset the depth count.
        if (c == '"' || c == '\'' || c == '`') {
          i = skip_string(text, i);
          continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) {
          close = i;
          break;
        }
        ++i;
      }
      if (close == std::string_view::npos) break;
      for (auto& k : extract_top_level_string_keys(text.substr(open + 1, close - open - 1))) out.emplace_back(eco, std::move(k));
      // Resuming after the closing brace means the same object is not read twice, even if it
      // contains the quoted key again.
      from = close + 1;
    }
  }
}

void pyproject(std::string_view text, Named& out) {
  // An absent or unreadable array arrives as nullopt and adds nothing.
  auto add_requirements = [&](const std::optional<std::vector<std::string>>& reqs) {
    if (!reqs) return;
    for (const auto& r : *reqs)
      if (auto name = pep508_package_name(r)) out.emplace_back("pypi", std::move(*name));
  };
  for (const TomlSection& s : parse_toml_sections(text)) {
    if (s.name == "project") {
      add_requirements(read_toml_array_field(s.body, "dependencies"));
    } else if (s.name == "project.optional-dependencies") {
      // Each key of this table is a group name whose value is an array of requirement strings, so
      // the keys themselves are not packages.
      for (const auto& group : toml_table_keys(s.body)) add_requirements(read_toml_array_field(s.body, group));
    } else if (s.name == "tool.poetry.dependencies" || s.name == "tool.poetry.dev-dependencies" ||
               s.name == "tool.poetry.group.dev.dependencies") {
      // In the Poetry tables the keys are the package names. "python" is left out because it
      // constrains the interpreter.
      for (auto& k : toml_table_keys(s.body))
        if (k != "python") out.emplace_back("pypi", std::move(k));
    }
  }
}

void requirements(std::string_view text, Named& out) {
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = uws::trim(raw.substr(0, raw.find('#')));
    // Lines starting with '-' are pip options such as "-r other.txt", not requirements.
    if (line.empty() || line.front() == '-') return;
    if (auto name = pep508_package_name(line)) out.emplace_back("pypi", std::move(*name));
  });
}

}  // namespace

// Compares the last path component exactly, case included. The list mirrors the branches in
// extract_for_path: a name added here without a branch there produces an empty result.
bool is_manifest_path(std::string_view path) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "go.mod", "Gemfile", "Cargo.toml", "package.json", "composer.json", "pyproject.toml", "requirements.txt"};
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto n : kNames)
    if (last == n) return true;
  return false;
}

// Lines before the first header belong to no section and are dropped. Body lines keep their
// indentation, and each gets a newline, which read_toml_array_field relies on to see a closing
// bracket at the end of a body.
std::vector<TomlSection> parse_toml_sections(std::string_view text) {
  std::vector<TomlSection> out;
  std::optional<TomlSection> current;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view lead = uws::trim_start(line);
    if (lead.empty() || lead.front() != '[' || lead.starts_with("[[")) {
      if (current) {
        current->body.append(line);
        current->body += '\n';
      }
      return;
    }
    // Any header line ends the running section, even one that turns out to be unusable. The reset
    // is needed because a moved-from optional still holds a value.
    if (current) out.push_back(std::move(*current));
    current.reset();
    const std::size_t close = lead.find(']');
    // With no closing bracket, or a blank name, no section is open and the following lines are
    // discarded until the next header.
    if (close == std::string_view::npos) return;
    const std::string_view name = uws::trim(lead.substr(1, close - 1));
    if (!name.empty()) current = TomlSection{std::string(name), {}};
  });
  if (current) out.push_back(std::move(*current));
  return out;
}

// Collects the keys of one table body, skipping lines that continue a multi-line value. For `a =
// [` followed by `"x = 1",` and `]`, depth stays 1 over the second line, so only "a" is returned.
// Duplicates are kept.
std::vector<std::string> toml_table_keys(std::string_view body) {
  std::vector<std::string> out;
  std::size_t depth = 0;  // open '{' / '[' of a value still running on later lines
  auto track = [&](std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
      const char c = value[i];
      if (c == '"' || c == '\'') {
        i = skip_string(value, i);
        continue;
      }
      if (c == '#') break;
      if (c == '{' || c == '[') ++depth;
      // The depth guard stops a stray closer from wrapping the unsigned count.
      if ((c == '}' || c == ']') && depth > 0) --depth;
      ++i;
    }
  };
  for_each_line(body, [&](std::string_view raw) {
    if (depth > 0) {
      track(raw);
      return;
    }
    const std::string_view line = uws::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == '[') return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // The value is tracked before the key is checked, so a multi-line value under a rejected key
    // is still skipped correctly.
    track(line.substr(eq + 1));
    std::string_view key = strip_quotes(uws::trim(line.substr(0, eq)));
    if (key.empty()) return;
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_'))
        return;
    // A dotted key names a field of the package, so `serde.version = "1"` gives "serde".
    key = key.substr(0, key.find('.'));
    if (!key.empty()) out.emplace_back(key);
  });
  return out;
}

std::optional<std::vector<std::string>> read_toml_array_field(std::string_view body, std::string_view key) {
  // The first line that assigns the key, at the start of the line.
  std::size_t value_at = std::string_view::npos;
  for (std::size_t start = 0; start < body.size() && value_at == std::string_view::npos;) {
    const std::size_t nl = body.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    const std::string_view line = body.substr(start, end - start);
    const std::string_view lead = uws::trim_start(line);
    if (lead.starts_with(key)) {
      // After the key only blanks and then '=' may follow, so "dependencies-extra" is not taken
      // for "dependencies".
      std::size_t i = key.size();
      while (i < lead.size() && (lead[i] == ' ' || lead[i] == '\t')) ++i;
      // The offset is counted in body, so the trimmed indentation is added back. For "  deps = ["
      // at start 0 that is 2 + 5 + 1 = 8, just past the '='.
      if (i < lead.size() && lead[i] == '=') value_at = start + (line.size() - lead.size()) + i + 1;
    }
    start = end + 1;
  }
  if (value_at == std::string_view::npos) return std::nullopt;
  std::size_t i = value_at;
  while (i < body.size() && is_html_space(body[i])) ++i;
  const std::string_view rest = body.substr(i);
  if (rest.size() < 2 || rest.front() != '[') return std::nullopt;
  std::vector<std::string> strings;
  std::size_t depth = 1;
  // The last character of rest is not examined, so a closing bracket counts only when something
  // follows it.
  for (std::size_t j = 1; j + 1 < rest.size();) {
    const char c = rest[j];
    if (c == '"' || c == '\'' || c == '`') {
      const std::size_t after = skip_string(rest, j);
      // Backtick strings are skipped but not collected. The after >= j + 2 test keeps the length
      // from going negative when a quote opens on the last character.
      if (c != '`' && after <= rest.size() && after >= j + 2) strings.emplace_back(rest.substr(j + 1, after - j - 2));
      j = after;
      continue;
    }
    if (c == '#') {  // a comment runs to the end of its line
      const std::size_t nl = rest.find('\n', j);
      j = nl == std::string_view::npos ? rest.size() : nl;
      continue;
    }
    if (c == '[') ++depth;
    if (c == ']') {
      // Only the bracket that closes the outer array ends the read; strings in nested arrays are
      // collected too. An array that never closes gives nullopt.
      if (depth == 1) return strings;
      --depth;
    }
    ++j;
  }
  return std::nullopt;
}

// Expects the text between an object's braces. For `"a": "^1", "b": {"c": 1}` it returns "a" and
// "b": "^1" has no colon after it and "c" sits at depth 1. Keys are returned raw, with escapes
// left as written.
std::vector<std::string> extract_top_level_string_keys(std::string_view inside) {
  std::vector<std::string> out;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < inside.size();) {
    const char c = inside[i];
    if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '"' && depth == 0) {
      std::size_t j = i + 1;
      while (j < inside.size() && inside[j] != '"') j += inside[j] == '\\' ? 2 : 1;
      // Stepping over an escape can carry j past the end, hence >= and not ==.
      if (j >= inside.size()) break;
      std::size_t k = j + 1;
      while (k < inside.size() && (inside[k] == ' ' || inside[k] == '\t' || inside[k] == '\n' || inside[k] == '\r')) ++k;
      if (k < inside.size() && inside[k] == ':') out.emplace_back(inside.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    } else if (c == '"') {
      // A string below the top level: skipped whole so its braces do not count.
      std::size_t j = i + 1;
      while (j < inside.size() && inside[j] != '"') j += inside[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    ++i;
  }
  return out;
}

// Cuts at the first character that can follow a name: "requests[socks]>=2.0" gives "requests".
// When none is found the whole trimmed text is the name.
std::optional<std::string> pep508_package_name(std::string_view requirement) {
  const std::string_view t = uws::trim(requirement);
  const std::size_t cut = t.find_first_of("\t !,;<=>@[~");
  const std::string_view name = uws::trim(t.substr(0, cut));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

PackageNodes extract_for_path(std::string_view text, std::string_view path, vesk_core::NodeId module,
                              vesk_core::RepoId repo) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  Named named;
  static constexpr std::string_view kNpm[] = {"dependencies", "devDependencies", "peerDependencies",
                                              "optionalDependencies"};
  static constexpr std::string_view kComposer[] = {"require", "require-dev"};
  if (file == "go.mod") {
    go_mod(text, named);
  } else if (file == "Gemfile") {
    gemfile(text, named);
  } else if (file == "Cargo.toml") {
    cargo(text, named);
  } else if (file == "package.json") {
    json_objects(text, kNpm, "npm", named);
  } else if (file == "composer.json") {
    json_objects(text, kComposer, "composer", named);
    // In Composer "php" is the language version the project requires, not a package.
    std::erase_if(named, [](const auto& n) { return n.second == "php"; });
  } else if (file == "pyproject.toml") {
    pyproject(text, named);
  } else if (file == "requirements.txt") {
    requirements(text, named);
  }
  PackageNodes out;
  std::unordered_set<std::string> seen;
  // The ecosystem views refer to string literals in the readers, so they outlive the list.
  for (auto& [eco, name] : named) {
    if (name.empty() || name.size() > kMaxName) continue;
    std::string qname = "package:" + std::string(eco) + ":" + name;
    // A package listed in several tables, such as both "dependencies" and "devDependencies", gets
    // one node and one edge; the first mention wins.
    if (!seen.insert(qname).second) continue;
    const vesk_core::NodeId id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::PACKAGE_DEP, qname);
    out.nodes.push_back({id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, vesk_core::node_kind::PACKAGE_DEP, module);
    out.edges.push_back({module, id, vesk_core::edge_category::DEPENDS_ON, vesk_core::Confidence::Medium, {}});
  }
  return out;
}

}  // namespace vesk_code_extractors::packages
