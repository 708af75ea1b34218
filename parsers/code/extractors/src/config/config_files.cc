// Configuration defined in files: dotenv lines, Dockerfile ENV instructions
// and .NET settings JSON.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/lines.h"

namespace vesk_code_extractors::config {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using vesk_core::json_dom::Value;

// The most settings one file defines.
constexpr std::size_t kSettingsCap = 2000;

using vesk_core::lines::for_each_line;

using vesk_core::ascii::is_html_space;
using vesk_core::ascii::is_word;

ConfigDef env_def(std::string_view key, std::optional<std::string> value, std::string_view source) {
  return ConfigDef{std::string(key), std::move(value), source, Flavor::Env};
}

// The text with comments outside string literals removed ("//" to the end
// of the line, "/* */" as one space), then trailing commas removed.
std::string strip_json_extras(std::string_view in) {
  // The order of the passes matters. With comments gone first, "[1, // last" followed by "]" on
  // the next line leaves only white space between comma and bracket, and the second pass can then
  // see the comma as trailing.
  std::string a;
  a.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      // Takes in the closing quote. An escape at the very end, or a missing quote, can carry j
      // beyond the text; the clamp keeps the index in range.
      j = std::min(j + 1, in.size());
      a.append(in.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      const std::size_t nl = in.find('\n', i);
      // Stops at the line feed rather than after it, so the line break survives. A comment on the
      // last line consumes the rest.
      i = nl == std::string_view::npos ? in.size() : nl;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const std::size_t close = in.find("*/", i + 2);
      // An unclosed block comment swallows everything up to the end.
      i = close == std::string_view::npos ? in.size() : close + 2;
      a += ' ';
    } else {
      a += c;
      ++i;
    }
  }
  std::string b;
  b.reserve(a.size());
  for (std::size_t i = 0; i < a.size();) {
    const char c = a[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < a.size() && a[j] != '"') j += a[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, a.size());
      b.append(a, i, j - i);
      i = j;
      continue;
    }
    if (c == ',') {
      std::size_t j = i + 1;
      while (j < a.size() && is_html_space(a[j])) ++j;
      // Drops just the comma; the white space after it is copied by the following rounds. A comma
      // followed by anything but a closing bracket is kept.
      if (j < a.size() && (a[j] == '}' || a[j] == ']')) {
        ++i;
        continue;
      }
    }
    b += c;
    ++i;
  }
  return b;
}

}  // namespace

// No prefix and an empty prefix differ: without one, "Level" stays "Level"; with "Logging" it
// becomes "Logging:Level"; with an empty string it would become ":Level".
std::string join_setting(const std::optional<std::string>& prefix, std::string_view key) {
  return prefix ? fmt::format("{}:{}", *prefix, key) : std::string(key);
}

// Appends one entry for each scalar leaf, named by its path. {"A":{"B":["x",null]}} gives "A:B:0"
// with "x" and "A:B:1" without a value. Empty objects and arrays add nothing. Existing entries in
// out are left in place.
void flatten_settings(const Value& value, const std::optional<std::string>& prefix,
                      std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
  // An explicit stack: settings files come from analysed repositories.
  struct Frame {
    // Points into the caller's tree, which must stay alive and unchanged during the walk.
    const Value* v;
    std::optional<std::string> path;
  };
  std::vector<Frame> stack{{&value, prefix}};
  while (!stack.empty()) {
    // The frame is moved out before the pop, and pushes below may reallocate the stack, so no
    // reference into it is held.
    Frame f = std::move(stack.back());
    stack.pop_back();
    const Value& v = *f.v;
    const std::string path = f.path.value_or(std::string());
    switch (v.kind) {
      case Value::Kind::Null:
        out.emplace_back(path, std::nullopt);
        break;
      case Value::Kind::Bool:
        out.emplace_back(path, v.boolean ? "true" : "false");
        break;
      case Value::Kind::Unsigned:
      case Value::Kind::Negative:
      case Value::Kind::Float:
        out.emplace_back(path, vesk_core::json_dom::compact(v));
        break;
      case Value::Kind::String:
        // An empty string is treated like null: the key is defined but has no value.
        out.emplace_back(path, v.text.empty() ? std::nullopt : std::optional<std::string>(v.text));
        break;
      case Value::Kind::Array:
        // Pushed in reverse so that index 0 comes out first.
        for (std::size_t i = v.items.size(); i-- > 0;)
          stack.push_back({&v.items[i], join_setting(f.path, std::to_string(i))});
        break;
      case Value::Kind::Object: {
        std::vector<const std::pair<std::string, Value>*> members;
        members.reserve(v.members.size());
        for (const auto& m : v.members) members.push_back(&m);
        // Members come out in key order whatever the file's order. The sort is stable, so
        // duplicate keys, if the parser keeps them, stay in their given order. Pushing in reverse
        // then makes the smallest key pop first.
        std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (auto it = members.rbegin(); it != members.rend(); ++it)
          stack.push_back({&(*it)->second, join_setting(f.path, (*it)->first)});
        break;
      }
    }
  }
}

// Reads one definition a line and carries a single piece of state, the open quote, from line to
// line. Lines without "=" or with an empty key are passed over.
ConfigNodes extract_dotenv_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<ConfigDef> defs;
  char open_quote = 0;  // a value's quote still open from an earlier line
  for_each_line(text, [&](std::string_view raw) {
    if (open_quote != 0) {
      // The line holding the closing quote still belongs to the value, so it is discarded too.
      if (raw.find(open_quote) != std::string_view::npos) open_quote = 0;
      return;
    }
    std::string_view line = uws::trim(raw);
    if (line.empty() || line.front() == '#') return;
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    // Splits at the first "=", so "A=b=c" has key "A" and value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = uws::trim(line.substr(0, eq));
    if (key.empty()) return;
    const std::string_view value = uws::trim(line.substr(eq + 1));
    // The search starts at index 1 to skip the opening quote itself. No second quote on this line
    // means the value continues below.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'') &&
        value.find(value.front(), 1) == std::string_view::npos) {
      // A multi-line value (a PEM key, say): its lines are no definitions.
      open_quote = value.front();
      return;
    }
    // clean_value returns nothing for "A=", so the key is recorded as defined without a value.
    defs.push_back(env_def(key, clean_value(value), "dotenv"));
  });
  return build_nodes(std::move(defs), Side::Define, module, repo);
}

// Handles both spellings of the instruction: "ENV KEY some value", which defines one key, and "ENV
// A=1 B=2", which can define several.
ConfigNodes extract_dockerfile_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<ConfigDef> defs;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = uws::trim_start(raw);
    line = uws::trim(line.substr(0, line.find('#')));
    if (line.size() < 4) return;
    // Upper-cases the first four bytes, so "env " and "Env " match as well. The trailing space is
    // part of the comparison and keeps longer words out.
    std::string head(line.substr(0, 4));
    for (char& c : head)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (head != "ENV ") return;
    const std::string_view rest = uws::trim(line.substr(4));
    // Without any "=" the first word is the key and all the rest its value, blanks included.
    if (rest.find('=') == std::string_view::npos) {
      std::size_t w = 0;
      while (w < rest.size() && !uws::ws_len_at(rest, w)) ++w;
      if (w == 0) return;
      defs.push_back(env_def(rest.substr(0, w), clean_value(rest.substr(w)), "dockerfile"));
      return;
    }
    std::size_t i = 0;
    // Each round reads one pair. For A=1 B="two words" the first round takes key "A" and value
    // "1", the second key "B" and the quoted text. A round either returns or moves past an "=", so
    // the loop ends.
    for (;;) {
      while (i < rest.size() && is_html_space(rest[i])) ++i;
      if (i >= rest.size()) return;
      const std::size_t key_start = i;
      while (i < rest.size() && is_word(rest[i])) ++i;
      const std::string_view key = rest.substr(key_start, i - key_start);
      // A word not followed by "=" ends the instruction; it is recorded without a value.
      if (i >= rest.size() || rest[i] != '=') {
        if (!key.empty()) defs.push_back(env_def(key, std::nullopt, "dockerfile"));
        return;
      }
      // Points at the opening quote, if there is one, so that clean_value receives the quoted text
      // whole and can strip the pair.
      const std::size_t value_start = ++i;
      if (i < rest.size() && (rest[i] == '"' || rest[i] == '\'')) {
        const char q = rest[i++];
        while (i < rest.size() && rest[i] != q) i += rest[i] == '\\' ? 2 : 1;
        i = std::min(i + 1, rest.size());
      } else {
        while (i < rest.size() && !is_html_space(rest[i])) ++i;
      }
      if (!key.empty()) defs.push_back(env_def(key, clean_value(rest.substr(value_start, i - value_start)), "dockerfile"));
    }
  });
  return build_nodes(std::move(defs), Side::Define, module, repo);
}

// Parses, flattens, caps and builds in that order, and writes one diagnostic line even when
// parsing fails, in which case no entries are passed on.
ConfigNodes extract_settings_json_defs(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                       vesk_core::RepoId repo) {
  // These three bytes are the UTF-8 byte order mark, removed before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  bool parse_error = false;
  auto parsed = vesk_core::json_dom::parse(strip_json_extras(text));
  // A root that is not an object, such as a bare array, is reported as a parse error too, because
  // settings need named keys.
  if (!parsed || parsed->kind != Value::Kind::Object) {
    parse_error = true;
  } else {
    flatten_settings(*parsed, std::nullopt, entries);
  }
  // Counts what the cap drops, for the diagnostic line: 2300 entries keep the first 2000 in
  // flattened order and report 300.
  const std::size_t capped = entries.size() > kSettingsCap ? entries.size() - kSettingsCap : 0;
  if (capped != 0) entries.resize(kSettingsCap);
  std::vector<ConfigDef> defs;
  defs.reserve(entries.size());
  for (auto& [key, value] : entries)
    defs.push_back(ConfigDef{std::move(key), std::move(value), "appsettings", Flavor::Setting});
  ConfigNodes out = build_nodes(std::move(defs), Side::Define, module, repo);
  std::size_t valued = 0, redacted = 0;
  for (const auto& n : out.nodes) {
    if (n.cells.empty()) continue;
    ++valued;
    // A plain text match on the payload, spelled as withheld and masked_value write it; changing
    // the spacing there would break this count. Quotes inside a value are escaped, so a value
    // cannot imitate the field.
    if (n.cells.front().payload.data.find("\"redacted\":true") != std::string::npos) ++redacted;
  }
  vesk_core::diag::diag_line(fmt::format("[config] settings file={} keys={} valued={} redacted={} capped={} parse_error={}",
                                         path, out.nodes.size(), valued, redacted, capped, parse_error ? 1 : 0));
  return out;
}

}  // namespace vesk_code_extractors::config
