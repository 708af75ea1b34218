// Configuration keys in YAML files, read as plain text line by line:
// container environments and secret references, compose environments,
// Secret objects and flag lists.
#include <fmt/format.h>

#include <functional>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/config/secrets_flags.h"
#include "vesk/core/diag.h"

namespace vesk_code_extractors::config {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

// One line as views into the scanned text, which must outlive it.
struct YamlLine {
  std::string_view raw;      // without '\r'
  std::size_t indent = 0;    // bytes of white space at its start
  std::string_view trimmed;
};

std::vector<YamlLine> yaml_lines(std::string_view text) {
  std::vector<YamlLine> out;
  std::size_t start = 0;
  // A final newline adds no empty last line, because start then equals the size.
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = uws::trim(line);
    // For a blank line the indent is its whole length, so the passes check for empty text before
    // they trust the indent.
    const std::size_t indent = line.size() - uws::trim_start(line).size();
    out.push_back({line, indent, trimmed});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Removes every leading and trailing quote of either kind, without asking whether they match.
std::string_view unquote(std::string_view s) {
  s = uws::trim(s);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// The value of a "name:" text.
std::string_view name_of(std::string_view item) { return unquote(item.substr(5)); }

ConfigDef def_of(std::string_view name, std::optional<std::string> value, std::string_view source, Flavor f) {
  return ConfigDef{std::string(name), std::move(value), source, f};
}

// The entries that are not secret yield nothing themselves. They are listed so that a "name:"
// below them is not mistaken for an environment variable.
struct RefKey {
  std::string_view key;
  bool secret;
};
constexpr RefKey kRefKeys[] = {{"secretKeyRef:", true},    {"secretRef:", true},   {"configMapKeyRef:", false},
                               {"configMapRef:", false},   {"fieldRef:", false},   {"resourceFieldRef:", false}};

// Pass 1: container variables (definitions) and secret references (reads).
void container_env(const std::vector<YamlLine>& lines, std::vector<ConfigDef>& vars, std::vector<ConfigDef>& refs) {
  // The pass is a state machine over lines: an open env block, the variable still waiting for its
  // value, and a reference block whose nested lines belong to it. The order of the checks below
  // matters, since a "name:" line means different things in each state.
  enum class Ref { None, Secret, Other };
  bool env_open = false;
  std::size_t env_indent = 0;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current = kNone;  // index into vars
  std::size_t current_col = 0;
  Ref ref = Ref::None;
  std::size_t ref_col = 0;
  for (const YamlLine& l : lines) {
    std::string_view item = l.trimmed;
    std::size_t col = l.indent;
    if (item.starts_with("- ")) {
      item = uws::trim(item.substr(2));
      // Moves to the column of the item's content. For "- name: A" at indent 4 this is 6, which is
      // the indent of a "value:" line belonging to the same item.
      col += 2;
    }
    if (item == "env:" || (item.size() > 4 && item.starts_with("env:") && item.ends_with(':'))) {
      env_open = true;
      env_indent = l.indent;
      current = kNone;
      ref = Ref::None;
      continue;
    }
    // A line starting with a dash does not close the block, because YAML lets list items stand at
    // the same indent as their "env:" key.
    if (env_open && !l.trimmed.empty() && l.indent <= env_indent && !l.trimmed.starts_with('-')) {
      env_open = false;
      current = kNone;
    }
    if (ref != Ref::None) {
      if (l.trimmed.empty()) continue;
      // Lines deeper than the reference key are consumed here, and only a secret's "name:" is
      // kept. The first line that is not deeper ends the block and goes on through the checks
      // below.
      if (col > ref_col) {
        if (ref == Ref::Secret && item.starts_with("name:")) refs.push_back(def_of(name_of(item), {}, "k8s", Flavor::Secret));
        continue;
      }
      ref = Ref::None;
    }
    bool done = false;
    for (const RefKey& k : kRefKeys) {
      if (!item.starts_with(k.key)) continue;
      done = true;
      const std::string_view rest = uws::trim(item.substr(k.key.size()));
      // Nothing after the key means the block form, whose name follows on deeper lines. Otherwise
      // a secret may be given inline, as in {name: db, key: pw}, and the pieces between commas are
      // searched for its name.
      if (rest.empty()) {
        ref = k.secret ? Ref::Secret : Ref::Other;
        ref_col = col;
      } else if (k.secret && rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') {
        std::string_view inner = rest.substr(1, rest.size() - 2);
        for (;;) {
          const std::size_t comma = inner.find(',');
          const std::string_view piece = uws::trim(inner.substr(0, comma));
          if (piece.starts_with("name:")) {
            refs.push_back(def_of(name_of(piece), {}, "k8s", Flavor::Secret));
            break;
          }
          if (comma == std::string_view::npos) break;
          inner.remove_prefix(comma + 1);
        }
      }
      break;
    }
    // This test stands after the reference handling on purpose: secret references are collected
    // outside an env block too, for example below "envFrom:", while variables need an open block.
    if (done || !env_open) continue;
    if (item.starts_with("name:")) {
      const std::string_view name = name_of(item);
      if (name.empty()) continue;
      current = vars.size();
      current_col = col;
      vars.push_back(def_of(name, {}, "k8s", Flavor::Env));
    } else if (item.starts_with("value:") && current != kNone && l.indent == current_col && !vars[current].value) {
      // The value is attached only if it lines up with the variable's name and none was set
      // before, so a deeper "value:" is ignored.
      vars[current].value = clean_value(item.substr(6));
    }
  }
}

// Pass 2: the environment of compose services, list or map form.
void compose_env(const std::vector<YamlLine>& lines, std::vector<ConfigDef>& vars) {
  // listed records that the block uses list form. From then on lines without a dash are skipped,
  // so they are not read as map entries.
  bool open = false, listed = false;
  std::size_t indent = 0;
  for (const YamlLine& l : lines) {
    const std::string_view t = l.trimmed;
    if (t == "environment:") {
      open = true;
      listed = false;
      indent = l.indent;
      continue;
    }
    if (!open || t.empty()) continue;
    // Unlike in container_env, a list item at the same indent as its key closes the block as well.
    if (l.indent <= indent) {
      open = false;
      continue;
    }
    if (t.size() >= 2 && t.starts_with("- ")) {
      const std::string_view entry = t.substr(2);
      // Splits at the first '=', so "A=b=c" gives key A and the text "b=c". An entry without '='
      // still defines the key, with no value.
      const std::size_t eq = entry.find('=');
      const std::string_view key = uws::trim(entry.substr(0, eq));
      if (!key.empty())
        vars.push_back(def_of(key, eq == std::string_view::npos ? std::nullopt : clean_value(entry.substr(eq + 1)),
                              "compose", Flavor::Env));
      listed = true;
      continue;
    }
    if (listed) continue;
    // Map form splits at the first colon, so a value may contain colons of its own.
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = uws::trim(t.substr(0, colon));
    if (!key.empty()) vars.push_back(def_of(key, clean_value(t.substr(colon + 1)), "compose", Flavor::Env));
  }
}

// Pass 3: Secret (and SealedSecret) objects by their metadata name.
void secret_objects(std::string_view text, std::vector<ConfigDef>& out) {
  // Each document is judged as a whole, because "kind:" may come before or after "metadata:". A
  // secret is added only once both a matching kind and a name have been seen.
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find("\n---", start);
    const std::string_view doc = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    bool secret = false, metadata = false;
    std::optional<std::size_t> child_indent;
    std::optional<std::string_view> name;
    for (const YamlLine& l : yaml_lines(doc)) {
      if (l.trimmed.empty() || l.trimmed.starts_with('#')) continue;
      if (l.indent == 0) {
        metadata = l.trimmed == "metadata:";
        if (l.trimmed.starts_with("kind:")) {
          const std::string_view kind = unquote(l.trimmed.substr(5));
          secret = kind == "Secret" || kind == "SealedSecret";
        }
        continue;
      }
      if (!metadata || name) continue;
      // The first child of metadata fixes the indent of its direct children, so a "name:" nested
      // deeper, for example under labels, is not taken.
      if (!child_indent) child_indent = l.indent;
      if (l.indent == *child_indent && l.trimmed.starts_with("name:")) name = name_of(l.trimmed);
    }
    if (secret && name) out.push_back(def_of(*name, {}, "k8s", Flavor::Secret));
    if (sep == std::string_view::npos) return;
    // Skips the newline and the three dashes; the rest of the separator line opens the next
    // document.
    start = sep + 4;
  }
}

// Pass 4: the keys of a top-level `flags:` list.
void flag_list(const std::vector<YamlLine>& lines, std::vector<ConfigDef>& out) {
  bool open = false, taking = false;
  constexpr std::size_t kNoIndent = static_cast<std::size_t>(-1);
  std::size_t item_indent = kNoIndent;
  std::size_t content_col = 0;
  for (const YamlLine& l : lines) {
    if (l.trimmed.empty() || l.trimmed.starts_with('#')) continue;
    const bool dash = l.trimmed.starts_with('-');
    // Only an unindented line without a dash opens or closes the section, since the items of a
    // top-level list may themselves start at column 0.
    if (l.indent == 0 && !dash) {
      open = l.trimmed == "flags:";
      item_indent = kNoIndent;
      taking = false;
      continue;
    }
    if (!open) continue;
    if (dash) {
      if (item_indent == kNoIndent) item_indent = l.indent;
      // The first dash sets the level of the flags. Dashes at another indent belong to other
      // lists, such as one inside a flag, and their keys are not flags.
      if (l.indent != item_indent) continue;
      const std::string_view after = l.raw.substr(l.indent + 1);
      const std::string_view content = uws::trim_start(after);
      // The column where the item's content begins. For "- name: x" at indent 2 it is 2 + 1 + 1 =
      // 4, so a later "key:" at indent 4 belongs to the flag and a deeper one does not.
      content_col = l.indent + 1 + (after.size() - content.size());
      if (content.starts_with("key:")) out.push_back(def_of(unquote(content.substr(4)), {}, "flipt", Flavor::Flag));
      taking = true;
      continue;
    }
    if (taking && l.indent == content_col && l.trimmed.starts_with("key:"))
      out.push_back(def_of(unquote(l.trimmed.substr(4)), {}, "flipt", Flavor::Flag));
  }
}

}  // namespace

// Runs the four passes independently over the same text and merges their results. Secret
// references count as reads, everything else as definitions. The order of the lists is the
// priority in build_sided: when two pairs share a qname, the payload of the earlier one stays.
ConfigNodes extract_yaml_env_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  const std::vector<YamlLine> lines = yaml_lines(text);
  std::vector<ConfigDef> vars, compose, refs, secrets, flags;
  container_env(lines, vars, refs);
  compose_env(lines, compose);
  secret_objects(text, secrets);
  flag_list(lines, flags);
  std::vector<std::pair<ConfigDef, Side>> pairs;
  pairs.reserve(vars.size() + compose.size() + refs.size() + secrets.size() + flags.size());
  for (auto& d : vars) pairs.emplace_back(std::move(d), Side::Define);
  for (auto& d : compose) pairs.emplace_back(std::move(d), Side::Define);
  for (auto& d : refs) pairs.emplace_back(std::move(d), Side::Read);
  for (auto& d : secrets) pairs.emplace_back(std::move(d), Side::Define);
  for (auto& d : flags) pairs.emplace_back(std::move(d), Side::Define);
  ConfigNodes out = build_sided(std::move(pairs), module, repo);
  const std::reference_wrapper<const ConfigNodes> one[] = {std::cref(out)};
  if (auto line = secrets_flags::marker(one, "yaml")) vesk_core::diag::diag_line(*line);
  return out;
}

}  // namespace vesk_code_extractors::config
