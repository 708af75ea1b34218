// The file gate and the unit finders: runs of decorators or attributes
// (TypeScript, Java, C#), swag comment blocks (Go) and rswag blocks (Ruby).
#include <fmt/format.h>

#include "vesk/code_extractors/contracts/openapi_annot.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::openapi_annot {

namespace {

using vesk_core::ascii::is_space;

using vesk_core::ascii::trim;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Lower case is required: swag_route() lowers its method before asking, while rswag_units()
// compares the word as written.
constexpr std::string_view kVerbs[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};
bool is_verb(std::string_view s) {
  for (auto v : kVerbs)
    if (v == s) return true;
  return false;
}

// Each line with its byte offset and index; a line keeps its '\n'.
struct TextLine {
  std::string_view text;  // without the '\n'
  std::size_t start = 0, end = 0;  // end is past the '\n'
  std::uint32_t index = 0;
};
// "a\nb\n" gives two lines, at offsets 0 to 2 and 2 to 4, and no empty third one. A '\r' before
// the newline stays in the text, so callers trim.
std::vector<TextLine> text_lines(std::string_view s) {
  std::vector<TextLine> out;
  std::size_t pos = 0;
  std::uint32_t index = 0;
  while (pos < s.size()) {
    const auto nl = s.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? s.size() : nl;
    const std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back({s.substr(pos, stop - pos), pos, end, index});
    // Stops at the maximum instead of wrapping back to 0.
    if (index != UINT32_MAX) ++index;
    pos = end;
  }
  return out;
}

// Bracket depth across one line: literals and comments are passed over on
// that line only; braces are not counted.
void scan_depth(std::string_view line, int& depth) {
  // Leaving braces out matters when a declaration shares the decorator's line: a class body opened
  // there would otherwise keep the depth above zero until its end. An unclosed literal or block
  // comment ends the scan of this line with the depth reached so far.
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t k = i + 1;
      while (k < line.size() && line[k] != c) k += line[k] == '\\' ? 2 : 1;
      if (k >= line.size()) return;
      i = k + 1;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      const auto end = line.find("*/", i + 2);
      if (end == std::string_view::npos) return;
      i = end + 2;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return;
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    ++i;
  }
}

// Gathers whole lines into runs and hands each run to annotations(). A run starts at a line led by
// the marker, goes on through lines inside an open bracket, and ends at the first other line that
// is neither blank nor a // comment. Depth is carried from line to line, so an argument list may
// span many.
std::vector<Unit> decorator_units(std::string_view source, Family family) {
  const char marker = family == Family::CSharp ? '[' : '@';
  std::vector<Unit> units;
  int depth = 0;
  bool open = false;
  std::size_t run_start = 0, run_end = 0;
  std::uint32_t first = 0;
  auto close = [&] {
    // run_end moves with marker and continuation lines, not with blank or comment lines, so those
    // belong to the block just when more of the run follows them.
    const std::string_view block = source.substr(run_start, run_end - run_start);
    // Routes stay unset for these families, unlike in swag_units(), which starts with an empty
    // list. Annotations nested in arguments are left there for the reader to expand.
    units.push_back(Unit{annotations(block, family == Family::CSharp, false), std::nullopt, first});
    open = false;
  };
  for (const auto& line : text_lines(source)) {
    if (depth > 0) {
      if (!open) {
        open = true;
        run_start = line.start;
        first = line.index;
      }
      // The line that closes the bracket still belongs to the run, so run_end moves even when the
      // depth falls back to zero here.
      scan_depth(line.text, depth);
      run_end = line.end;
      continue;
    }
    const std::string_view t = trim(line.text);
    if (open) {
      if (t.starts_with(marker)) {
        scan_depth(line.text, depth);
        run_end = line.end;
        continue;
      }
      if (t.empty() || t.starts_with("//")) continue;
      close();
    }
    if (t.starts_with(marker)) {
      open = true;
      run_start = line.start;
      first = line.index;
      scan_depth(line.text, depth);
      run_end = line.end;
    }
  }
  // A run that reaches the end of the source has no following line to close it.
  if (open) close();
  return units;
}

// Parses a value such as "/users/{id} [get]"; further words are ignored. A missing leading slash,
// missing square brackets or an unknown verb gives no key.
std::optional<Key> swag_route(std::string_view value, std::string_view base, std::uint32_t line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    const std::size_t s = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    if (i > s) words.push_back(value.substr(s, i - s));
  }
  if (words.size() < 2 || !words[0].starts_with('/')) return std::nullopt;
  const std::string_view m = words[1];
  // The length test comes first because a lone "[" has no room for a method, and the substr below
  // subtracts 2. An empty [] passes here and fails as a verb.
  if (m.size() < 2 || m.front() != '[' || m.back() != ']') return std::nullopt;
  std::string method(m.substr(1, m.size() - 2));
  for (char& c : method)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!is_verb(method)) return std::nullopt;
  // The slashes at the joint are stripped from both sides so that exactly one remains: /api/v1/
  // and /users give /api/v1/users. A base of just "/" becomes empty, and the path is then used as
  // written.
  std::string_view b = base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  std::string path;
  if (!b.empty()) {
    std::string_view rest = words[0];
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    path = fmt::format("{}/{}", b, rest);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
  } else {
    path = std::string(words[0]);
  }
  // Carries both the joined path and the path as written in the comment.
  return Key{ascii_upper(method), std::move(path), std::string(words[0]), line};
}

std::vector<Unit> swag_units(std::string_view source) {
  const auto lines = text_lines(source);
  std::string base;
  // A separate first pass, because the base path may stand below the routes that need it. The
  // first such line wins.
  for (const auto& l : lines)
    if (auto s = swag_line(l.text); s && iequals(s->key, "basepath")) {
      base = contracts::fold_server_base(s->value);
      break;
    }
  std::vector<Unit> units;
  bool open = false;
  Unit cur;
  auto close = [&] {
    // A comment block without annotation lines is dropped here, so ordinary comments produce no
    // unit. The reset below must follow the move, before cur is used again.
    if (open && !cur.annots.empty()) units.push_back(std::move(cur));
    cur = Unit{};
    open = false;
  };
  for (const auto& l : lines) {
    std::string_view lead = l.text;
    while (!lead.empty() && is_space(lead.front())) lead.remove_prefix(1);
    // Blocks are unbroken runs of // lines, so a blank line ends one just as code does.
    if (!lead.starts_with("//")) {
      close();
      continue;
    }
    if (!open) {
      open = true;
      // The route list has to exist from the start, since the loop below appends through
      // cur.routes without checking it.
      cur = Unit{{}, std::vector<Key>{}, l.index};
    }
    auto s = swag_line(l.text);
    if (!s) continue;
    cur.annots.push_back(Annot{s->key, s->value, {}, trim(s->comment)});
    // Each readable router line adds a key, so one block can declare several routes. An unreadable
    // one remains among the annotations but adds none.
    if (iequals(s->key, "router"))
      if (auto key = swag_route(s->value, base, l.index)) cur.routes->push_back(std::move(*key));
  }
  close();
  return units;
}

// Nesting is judged by indentation, not by matching do with end. With path at indent 2, get at 4
// and response at 6, the end at 4 finishes the unit and the end at 2 drops the path. Indentation
// is counted in bytes, so a tab counts as one.
std::vector<Unit> rswag_units(std::string_view source) {
  std::vector<Unit> units;
  std::optional<Unit> unit;
  std::size_t unit_indent = 0;
  std::optional<std::pair<std::string, std::size_t>> path;  // text, indent
  for (const auto& l : text_lines(source)) {
    const std::string_view t = trim(l.text);
    // Skipped before the indentation tests, so a blank line or a comment at the left margin does
    // not end a block.
    if (t.empty() || t.starts_with('#')) continue;
    std::size_t indent = 0;
    while (indent < l.text.size() && is_space(l.text[indent])) ++indent;
    // Runs before the line's own word is looked at, so a second verb at the same indent closes the
    // first unit and can then open its own.
    if (unit && unit_indent >= indent) {
      units.push_back(std::move(*unit));
      unit.reset();
    }
    if (path && path->second >= indent) path.reset();
    std::size_t w = 0;
    while (w < t.size() && ((t[w] >= 'a' && t[w] <= 'z') || (t[w] >= 'A' && t[w] <= 'Z') ||
                            (t[w] >= '0' && t[w] <= '9') || t[w] == '_'))
      ++w;
    if (w == 0 || (t[0] >= '0' && t[0] <= '9')) continue;
    // The word must end the line or be followed by a blank or '('. This leaves out assignments
    // without spaces and method calls such as get.foo.
    if (w < t.size() && t[w] != ' ' && t[w] != '\t' && t[w] != '(') continue;
    const std::string_view word = t.substr(0, w);
    const std::string_view rest = trim(t.substr(w));
    if (!unit) {
      // A path or verb line counts just when it opens a block: do must be a word outside brackets,
      // and one inside a string does not qualify.
      const auto toks = tokens(rest);
      bool has_do = false;
      for (const auto& tok : toks)
        if (tok.depth == 0 && tok.is_ident("do")) has_do = true;
      if (!has_do) continue;
      if (word == "path") {
        // Steps over opening parentheses, so path('/users') do is read like path '/users' do.
        std::size_t k = 0;
        while (k < toks.size() && toks[k].is_punct('(')) ++k;
        if (k < toks.size() && toks[k].kind == AnnotTok::Kind::Str && toks[k].text.starts_with('/'))
          path = std::pair{toks[k].text, indent};
      } else if (path && is_verb(word)) {
        // The verb line becomes the unit's first annotation, and read_rswag() takes the summary
        // from it. No base path is applied, so both path fields of the key are the same.
        unit = Unit{{Annot{word, rest, {}, t}}, std::vector<Key>{Key{ascii_upper(word), path->first, path->first,
                                                                      l.index}},
                    l.index};
        unit_indent = indent;
      }
    } else if (word == "response" || word == "operationId") {
      unit->annots.push_back(Annot{word, rest, {}, t});
    }
  }
  if (unit) units.push_back(std::move(*unit));
  return units;
}

}  // namespace

// Plain substring tests, made before any parsing; a match inside a comment or string counts too.
// Language names must match exactly, and an unlisted one gives no gate.
std::optional<Gate> file_gate(std::string_view source, std::string_view language) {
  auto has = [&](std::string_view s) { return source.find(s) != std::string_view::npos; };
  if (language == "typescript" || language == "js" || language == "react" || language == "angular") {
    if (has("@nestjs/swagger")) return Gate{Family::TypeScript};
    return std::nullopt;
  }
  if (language == "java") {
    Gate g{Family::Java};
    // Both flags may be set, since one file can mention both packages; one is enough to pass.
    g.oas3 = has("io.swagger.v3.oas.annotations");
    g.swagger2 = has("io.swagger.annotations");
    if (g.oas3 || g.swagger2) return g;
    return std::nullopt;
  }
  if (language == "csharp") {
    Gate g{Family::CSharp};
    g.swashbuckle = has("Swashbuckle.AspNetCore.Annotations");
    g.mvc = has("Microsoft.AspNetCore.Mvc");
    if (g.swashbuckle || g.mvc) return g;
    return std::nullopt;
  }
  if (language == "go") {
    if (has("@Router") || has("@router")) return Gate{Family::Go};
    return std::nullopt;
  }
  if (language == "ruby") {
    // The path call alone is too common a word, so a mention of a helper or of rswag is required
    // as well.
    if ((has("path '") || has("path \"")) && (has("swagger_helper") || has("openapi_helper") || has("rswag")))
      return Gate{Family::Ruby};
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<Unit> find_units(std::string_view source, Family family) {
  switch (family) {
    case Family::TypeScript:
    case Family::Java:
    case Family::CSharp: return decorator_units(source, family);
    case Family::Go: return swag_units(source);
    case Family::Ruby: return rswag_units(source);
  }
  // Reached just for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new family is not handled.
  return {};
}

}  // namespace vesk_code_extractors::openapi_annot
