/*
 * Finds a project's label with small scanners over the manifest text instead of full TOML, XML,
 * YAML or JSON parsers. manifest_label picks the scanner from the file name, and whatever it finds
 * must still pass clean_label. project_name drives this for a directory: it tries a fixed list of
 * manifests in order, and falls back to the directory's own name when none gives a label. The
 * scanners keep no state between calls and answer nullopt when they find nothing.
 */
#include "vesk/code_domain/manifest_labels.h"

#include <array>
#include <cstdint>
#include <system_error>
#include <vector>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/lines.h"
#include "vesk/core/utf8.h"

namespace vesk_code_domain::project_roots {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kManifestCap = std::size_t{8} << 20;

// One code point at `pos` (lenient: a bad byte decodes as U+FFFD, length 1).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length: 0xE2 means 3. A stray continuation byte (0x80 to 0xBF) gets 0
  // and is refused, as is a sequence running past the end.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits of the lead byte, then each further byte adds six bits: E2 82
  // AC goes 0x02, 0x82, 0x20AC.
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    // Only one byte is given up here, so the caller resumes at the next byte, which may start a
    // good sequence.
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// The code point ending just before `end`.
char32_t decode_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0, or the subtraction wraps; mix_app checks that first. The loop then steps
  // back over at most three continuation bytes to reach the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  return decode_at(s, start).first;
}

// Letters and digits; outside ASCII, everything but white space, Latin-1 and
// general punctuation, and the Latin-1 symbols counts (identifiers in
// manifests are letters in practice).
bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xC0) {
    switch (c) {
      case 0xAA: case 0xB2: case 0xB3: case 0xB5: case 0xB9: case 0xBA: case 0xBC: case 0xBD: case 0xBE:
        return true;
      default:
        return false;
    }
  }
  // The multiplication and division signs sit among the Latin-1 letters.
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;
  if (c == 0x1680 || c == 0x3000 || c == 0xFEFF) return false;
  return true;
}

using vesk_core::lines::for_each_line;

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The first line that starts with "module" and white space decides. The callback returns true to
// go on and false once it has a value.
std::optional<std::string> go_mod_module(std::string_view text) {
  std::optional<std::string> out;
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    line = unicode_ws::trim(line);
    if (!line.starts_with("module") || unicode_ws::ws_len_at(line, 6) == 0) return true;
    found = true;
    std::string_view value = line.substr(6);
    // Without a comment, find gives npos and substr keeps the whole value. The line `module
    // "example.com/shop" // main` ends up as example.com/shop.
    value = value.substr(0, value.find("//"));
    value = trim_chars(unicode_ws::trim(value), "\"`");
    out = std::string(value);
    return false;
  });
  if (!found) return std::nullopt;
  return out;
}

// Looks for an atom after an "app:" key, so `app: :shop,` gives shop. A hit that fails any test is
// dropped and the search resumes one byte after its start.
std::optional<std::string> mix_app(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("app:", from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    // An identifier character before the hit means it is the tail of a longer key, such as
    // `myapp:`.
    if (at > 0) {
      const char32_t prev = decode_before(text, at);
      if (prev == '_' || is_alnum(prev)) continue;
    }
    std::size_t p = at + 4;
    while (p < text.size()) {
      const std::size_t w = unicode_ws::ws_len_at(text, p);
      if (w == 0) break;
      p += w;
    }
    if (p >= text.size() || text[p] != ':') continue;
    ++p;
    const std::size_t start = p;
    while (p < text.size()) {
      const auto [cp, len] = decode_at(text, p);
      if (cp != '_' && (!is_alnum(cp) || unicode_ws::ws_len_at(text, p) > 0)) break;
      p += len;
    }
    // An empty run, as in `app: :"shop"`, is no name, and the loop looks for the next hit.
    if (p > start) return std::string(text.substr(start, p - start));
  }
}

std::optional<std::string> pubspec_name(std::string_view text) {
  std::optional<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    // The line is not trimmed, so an indented `name:` under another key does not match.
    if (!line.starts_with("name:")) return true;
    std::string_view rest = line.substr(5);
    // A comment needs a space before its "#", so `a#b` stays whole while `shop # main` is cut to
    // shop.
    rest = rest.substr(0, rest.find(" #"));
    const auto words = unicode_ws::split_ws(rest);
    // A `name:` without a value does not end the scan; a later line may still supply one.
    if (words.empty()) return true;
    const std::string_view word = trim_chars(words.front(), "'\"");
    if (word.empty()) return true;
    out = std::string(word);
    return false;
  });
  return out;
}

// The extension and stem of a file name: text after / before its last ".",
// none when the name has no dot or only a leading one.
std::optional<std::pair<std::string_view, std::string_view>> stem_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::make_pair(name.substr(0, dot), name.substr(dot + 1));
}

// Uses the file name alone: App.Web.csproj gives App.Web, and the extension matches in either
// ASCII case.
std::optional<std::string> extension_label(std::string_view name) {
  const auto se = stem_ext(name);
  if (!se) return std::nullopt;
  for (std::string_view e : {"sln", "csproj", "fsproj", "vbproj"}) {
    if (path_text::equals_ascii_ci(se->second, e)) return std::string(se->first);
  }
  return std::nullopt;
}

// `v` is written only when the result is true.
bool hex_digit(char c, unsigned& v) {
  if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
  else return false;
  return true;
}

using vesk_core::ascii::is_json_space;

}  // namespace

// The last gate for manifest labels: the trimmed text is returned, or nullopt if any check fails.
// Nothing is repaired or cut short.
std::optional<std::string> clean_label(std::string_view text) {
  const std::string_view t = unicode_ws::trim(text);
  if (t.empty()) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size();) {
    const auto [cp, len] = decode_at(t, i);
    // Control characters, including a line break or tab inside the text, reject the whole label.
    if (cp < 32 || (cp >= 127 && cp <= 159)) return std::nullopt;
    ++chars;
    i += len;
  }
  // The limit counts code points, not bytes, so 200 three-byte characters (600 bytes) still pass.
  if (chars > 200) return std::nullopt;
  // An unresolved placeholder such as `${project.name}` is thus never returned as a label.
  if (t.find("::") != std::string_view::npos || t.find("${") != std::string_view::npos) return std::nullopt;
  return std::string(t);
}

// Returns the first `name` value found under one of the wanted section headers, reading line by
// line. With `quoted_only`, a bare value ends the scan without a result.
std::optional<std::string> section_value(std::string_view text, std::span<const std::string_view> sections,
                                         bool quoted_only) {
  std::optional<std::string> out;
  bool wanted = false;
  for_each_line(text, [&](std::string_view line) {
    line = unicode_ws::trim(line);
    if (line.starts_with("[")) {
      // All leading brackets go and the text is cut at the first "]", so `[package]`,
      // `[[package]]` and `[package] # note` each compare as "package".
      std::string_view h = line;
      while (!h.empty() && h.front() == '[') h.remove_prefix(1);
      h = unicode_ws::trim(h.substr(0, h.find(']')));
      wanted = false;
      for (auto s : sections)
        if (h == s) wanted = true;
      return true;
    }
    if (!wanted) return true;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    // The key must be exactly "name"; `name.workspace = true` is passed over.
    if (unicode_ws::trim(line.substr(0, eq)) != "name") return true;
    const std::string_view value = unicode_ws::trim(line.substr(eq + 1));
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const std::string_view rest = value.substr(1);
      // Only the quote that opened the value closes it, so `"it's"` keeps its apostrophe. Escapes
      // are not decoded, and an unclosed value runs to the end of the line.
      out = std::string(rest.substr(0, rest.find(value.front())));
      return false;
    }
    if (!quoted_only) out = std::string(value);
    return false;
  });
  return out;
}

// Decodes the string whose opening quote is at `pos` and returns it with the position just after
// its closing quote. An unknown escape or a missing closing quote gives nullopt, not a partial
// string.
std::optional<std::pair<std::string, std::size_t>> json_string(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  std::size_t i = pos + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') return std::make_pair(std::move(out), i + 1);
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // `i` already stands on the first hex digit; 00e9 builds up as 0, 0, 14, 233.
        if (i + 4 > s.size()) return std::nullopt;
        unsigned cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          unsigned v = 0;
          if (!hex_digit(s[i + k], v)) return std::nullopt;
          cp = cp * 16 + v;
        }
        // A surrogate is no code point by itself, so such an escape fails the whole string.
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
        vesk_core::utf8::append(out, cp);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Walks the text once, tracking bracket depth, and returns the string value of a "name" key at
// depth 1. For `{"a":{"name":"x"},"name":"shop"}` the inner key is at depth 2 and the result is
// shop. Text after the value is not looked at.
std::optional<std::string> json_top_level_str(std::string_view text) {
  std::size_t i = 0;
  while (text.substr(i).starts_with("\xEF\xBB\xBF")) i += 3;
  while (i < text.size()) {
    const std::size_t w = unicode_ws::ws_len_at(text, i);
    if (w == 0) break;
    i += w;
  }
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  int depth = 0;
  bool key = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      // Only the outermost bracket opens with a key expected; a nested one clears the flag until
      // the next comma at depth 1.
      key = depth == 0;
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == ',') {
      if (depth == 1) key = true;
      ++i;
    } else if (c == '"') {
      auto str = json_string(text, i);
      if (!str) return std::nullopt;
      i = str->second;
      // Deeper strings are decoded only to step over them, so that brackets inside them do not
      // change the depth.
      if (depth != 1) continue;
      if (key && str->first == "name") {
        while (i < text.size() && is_json_space(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        while (i < text.size() && is_json_space(text[i])) ++i;
        // A "name" that holds a number, null or object ends the search with nullopt; no later key
        // is tried.
        auto value = json_string(text, i);
        if (!value) return std::nullopt;
        return std::move(value->first);
      }
      // The character right after a string decides the key flag; a further
      // string right after is decoded and decides again.
      while (true) {
        if (i < text.size() && text[i] == '"') {
          auto next = json_string(text, i);
          if (!next) return std::nullopt;
          i = next->second;
          continue;
        }
        // After a key comes ":", which clears the flag, so in `{"type":"name"}` the value is not
        // taken for a key.
        key = i < text.size() && text[i] == ',';
        break;
      }
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Keeps a stack of open element names and accepts an artifactId only at the root or directly under
// project. One inside `<parent>` is met with two names on the stack and is passed over.
std::optional<std::string> pom_artifact_id(std::string_view text) {
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) return std::nullopt;
    if (text.substr(lt).starts_with("<!--")) {
      // Comments are skipped whole, since a ">" or a tag inside one would otherwise be read as
      // markup.
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    i = gt + 1;
    const std::string_view inner = text.substr(lt + 1, gt - lt - 1);
    if (!inner.empty() && (inner.front() == '!' || inner.front() == '?')) continue;
    // A self-closing element has no closing tag to pop it, so it must not be pushed.
    if (!inner.empty() && inner.back() == '/') continue;
    if (inner.starts_with("/")) {
      const std::string_view name = unicode_ws::trim(inner.substr(1));
      // A closing tag that does not match the innermost open element leaves the stack alone.
      if (!stack.empty() && stack.back() == name) stack.pop_back();
      continue;
    }
    // Keeping only the first word drops attributes: `<project xmlns="x">` is pushed as project.
    const auto words = unicode_ws::split_ws(inner);
    const std::string_view name = words.empty() ? std::string_view{} : words.front();
    if (name == "artifactId" && (stack.empty() || (stack.size() == 1 && stack.front() == "project"))) {
      const std::string_view rest = text.substr(i);
      return std::string(unicode_ws::trim(rest.substr(0, rest.find('<'))));
    }
    stack.push_back(name);
  }
}

// File names are compared exactly, case included. Any other name goes to extension_label, which
// does not use `text`.
std::optional<std::string> manifest_label(std::string_view name, std::string_view text) {
  static constexpr std::array<std::string_view, 1> kMetadata = {"metadata"};
  static constexpr std::array<std::string_view, 1> kPackage = {"package"};
  // Both sections are wanted at once, so the name that comes first in the text wins, not the order
  // given here.
  static constexpr std::array<std::string_view, 2> kPyproject = {"project", "tool.poetry"};
  std::optional<std::string> raw;
  if (name == "go.mod") raw = go_mod_module(text);
  else if (name == "mix.exs") raw = mix_app(text);
  else if (name == "pom.xml") raw = pom_artifact_id(text);
  else if (name == "setup.cfg") raw = section_value(text, kMetadata, false);
  else if (name == "Cargo.toml") raw = section_value(text, kPackage, true);
  else if (name == "pyproject.toml") raw = section_value(text, kPyproject, true);
  else if (name == "package.json" || name == "composer.json") raw = json_top_level_str(text);
  else if (name == "pubspec.yaml") raw = pubspec_name(text);
  else raw = extension_label(name);
  if (!raw) return std::nullopt;
  return clean_label(*raw);
}

// The first manifest in the list with a usable label wins, so Cargo.toml goes before package.json.
// One that cannot be read, is not UTF-8 or has no clean label is passed over.
std::optional<std::string> project_name(const stdfs::path& dir) {
  std::error_code ec;
  const stdfs::path root = stdfs::canonical(dir, ec);
  if (!ec) {
    for (std::string_view file : {"Cargo.toml", "package.json", "pyproject.toml", "composer.json", "go.mod"}) {
      const auto text = walk_io::read_regular_inside(root, dir / file, kManifestCap);
      if (!text || !vesk_core::json::is_valid_utf8(*text)) continue;
      auto label = manifest_label(file, *text);
      if (!label) continue;
      // A module path is shortened to its last segment: example.com/team/shop gives shop. A path
      // ending in "/" leaves nothing and is passed over.
      if (file == "go.mod") {
        const std::size_t slash = label->rfind('/');
        std::string last = slash == std::string::npos ? *label : label->substr(slash + 1);
        if (last.empty()) continue;
        return last;
      }
      return label;
    }
  }
  // Taken from `dir` as given, not from the canonical path: "." or a path with a trailing slash
  // yields no name.
  const std::string own = dir.filename().native();
  if (own.empty() || own == "." || own == "..") return std::nullopt;
  if (path_text::lossy_utf8(own) != own) return std::nullopt;
  return own;
}

}  // namespace vesk_code_domain::project_roots
