// PHP console commands: Symfony's AsCommand attribute, $defaultName and
// setName, and Laravel's $signature and $name, in classes that extend a
// command base class.
#include <algorithm>
#include <unordered_map>

#include "cli_internal.h"

namespace vesk_code_extractors::cli {

namespace {

// The body is half open: body_start lies just past the '{' and body_end on the '}', or at the end
// of the text when no matching brace is known.
struct PhpClass {
  std::string_view name;
  std::size_t body_start = 0, body_end = 0;
  bool extends_command = false;
};

// Limits how far apart, in bytes, an opening brace and its closer may be. A class with a larger
// body is treated as running to the end of the text.
constexpr std::size_t kClassBodyWindow = 262144;

// The closer of every '{' in code, matched once for the whole file: an opener
// whose scan would meet a mismatched closer first, or that closes beyond the
// window, has none.
std::unordered_map<std::size_t, std::size_t> brace_matches(std::string_view text, const CodeMap& map) {
  std::unordered_map<std::size_t, std::size_t> out;
  std::vector<std::pair<char, std::size_t>> stack;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto* span = map.span_at(i)) {
      // Jumps over spans the map marks as not code, so braces in them do not count. The max
      // ensures that i always advances.
      i = std::max(span->second, i + 1);
      continue;
    }
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      // Stores the closer that is expected, so a mismatch shows in one comparison.
      stack.emplace_back(c == '(' ? ')' : c == '[' ? ']' : '}', i);
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty()) {
        // A closer with nothing open fails no opener.
      } else if (stack.back().first != c) {
        stack.clear();  // every opener still open would meet this closer first
      } else {
        const std::size_t open = stack.back().second;
        stack.pop_back();
        // All three bracket kinds are tracked to detect mismatches, but only curly pairs are
        // recorded, keyed by the opener's offset.
        if (text[open] == '{' && i - open < kClassBodyWindow) out.emplace(open, i);
      }
    }
    ++i;
  }
  return out;
}

std::string_view php_ident(std::string_view text, std::size_t p) {
  if (p >= text.size() || !cli_ident_start(text[p])) return {};
  std::size_t e = p;
  while (e < text.size() && cli_ident_byte(text[e])) ++e;
  return text.substr(p, e - p);
}

// Keeps the source offset beside the declaration, because the passes run one after another and are
// merged by offset at the end.
struct Found {
  std::size_t at;
  CliDecl decl;
};

// Adds one declaration, or with split one for each '|' piece: "app:run|run" gives app:run and run.
// Each piece is validated by itself, so a bad one does not discard the others. Line and handler
// are filled in only when a class is known.
void push_decl(std::vector<Found>& out, const LineIndex& lines, std::size_t at, CliFramework framework,
               std::string_view name, bool split, std::optional<std::string_view> cls) {
  auto piece = [&](std::string_view p) {
    if (!valid_cli_name(p)) return;
    CliDecl d{std::nullopt, 0, std::string(p), framework};
    if (cls) {
      d.handler = vesk_code_domain::call_qualifier::Bare{std::string(*cls)};
      d.line = lines.line(at);
    }
    out.push_back(Found{at, std::move(d)});
  };
  if (!split) return piece(name);
  while (true) {
    const auto bar = name.find('|');
    piece(name.substr(0, bar));
    if (bar == std::string_view::npos) break;
    name.remove_prefix(bar + 1);
  }
}

// Each position paired with the innermost collected class whose body holds it.
template <class F>
void by_innermost_class(const std::vector<PhpClass>& classes, std::vector<std::size_t> positions, F&& f) {
  // The sweep below moves forward only, so positions must ascend and the classes must already be
  // ordered by body_start.
  std::sort(positions.begin(), positions.end());
  std::vector<const PhpClass*> open;
  std::size_t c = 0;
  for (const auto p : positions) {
    // Opens every class that starts at or before this position. A nested class starts later than
    // its container, so it ends up nearer the top of the stack.
    while (c < classes.size() && classes[c].body_start <= p) {
      open.push_back(&classes[c]);
      ++c;
    }
    while (!open.empty() && open.back()->body_end <= p) open.pop_back();
    // An outer body that ended earlier than an inner unclosed one is skipped.
    std::size_t k = open.size();
    while (k > 0 && open[k - 1]->body_end <= p) --k;
    if (k > 0) f(*open[k - 1], p);
  }
}

}  // namespace

// Collects class bodies first, then makes separate passes over AsCommand attributes, properties
// and setName calls. The attribute pass accepts any class; the other two count only inside classes
// whose base name ends in "Command".
std::vector<CliDecl> scan_symfony_laravel(std::string_view text) {
  const CodeMap map = CodeMap::script(text, ScriptStyle::Php);
  const LineIndex lines(text);
  const auto braces = brace_matches(text, map);
  std::vector<PhpClass> classes;
  for (const auto at : code_words(text, map, 0, text.size(), "class")) {
    // "Foo::class" is a constant, not a declaration.
    if (at >= 2 && text.substr(at - 2, 2) == "::") continue;
    const std::size_t n = skip_ascii_ws(text, at + 5);
    const auto name = php_ident(text, n);
    // "new class(...)" has no identifier after the keyword and is dropped here.
    if (name.empty()) continue;
    const std::size_t name_end = n + name.size();
    const std::size_t limit = std::min(text.size(), name_end + 2048);
    std::optional<std::size_t> brace;
    for (std::size_t i = name_end; i < limit; ++i) {
      if (const auto* span = map.span_at(i)) {
        // Lands on the span's last byte, and the loop's increment then moves past it.
        i = span->second - 1;
        continue;
      }
      if (text[i] == '{') {
        brace = i;
        break;
      }
    }
    if (!brace) continue;
    PhpClass cls{name, *brace + 1, text.size(), false};
    const auto ext = code_words(text, map, name_end, *brace, "extends");
    if (!ext.empty()) {
      std::size_t b = skip_ascii_ws(text, ext.front() + 7);
      std::size_t e = b;
      while (e < text.size() && (cli_ident_byte(text[e]) || text[e] == '\\')) ++e;
      std::string_view base = text.substr(b, e - b);
      // Drops the namespace, leaving "Command" from "\Symfony\Component\Console\Command\Command".
      // The base is judged by its ending alone, so "GeneratorCommand" qualifies too.
      if (const auto cut = base.rfind('\\'); cut != std::string_view::npos) base.remove_prefix(cut + 1);
      cls.extends_command = base.size() >= 7 && base.ends_with("Command");
    }
    if (auto m = braces.find(*brace); m != braces.end()) cls.body_end = m->second;
    classes.push_back(cls);
  }
  // by_innermost_class depends on this order, and the filtered copy below inherits it.
  std::sort(classes.begin(), classes.end(),
            [](const PhpClass& a, const PhpClass& b) { return a.body_start < b.body_start; });
  std::vector<PhpClass> commands;
  for (const auto& c : classes)
    if (c.extends_command) commands.push_back(c);

  std::vector<Found> found;
  // AsCommand attributes and the class each decorates.
  for (const auto at : code_words(text, map, 0, text.size(), "AsCommand")) {
    // Walks back over a namespace prefix to the start of the name. It must directly follow "#[",
    // so only the first attribute in a group is recognised.
    std::size_t s = at;
    while (s > 0 && (cli_ident_byte(text[s - 1]) || text[s - 1] == '\\')) --s;
    if (s < 2 || text.substr(s - 2, 2) != "#[") continue;
    const std::size_t p = skip_ascii_ws(text, at + 9);
    if (p >= text.size() || text[p] != '(') continue;
    auto args = balanced_code(text, map, p, 2048);
    if (!args) continue;
    // The first positional argument takes precedence over a "name:" argument.
    auto name = first_positional_str(text, args->first, args->second);
    if (!name) name = kwarg_str(text, map, args->first, args->second, "name", ':');
    if (!name) continue;
    std::optional<std::string_view> cls;
    // s - 1 is the '[' of this attribute group, so q starts just past its ']'. If the group cannot
    // be closed, the command is still added, without a class.
    if (auto own = balanced_code(text, map, s - 1, 2048)) {
      std::size_t q = own->second + 1;
      // Each step consumes one attribute group or modifier until "class" appears. For
      // "#[AsCommand('a:b')] final class Foo" the second step reaches the class and the handler is
      // Foo. Any other word ends the search with no handler.
      for (int steps = 0; steps <= 16; ++steps) {
        while (true) {
          const std::size_t w = skip_ascii_ws(text, q);
          // Comments between the attribute and the class are skipped along with the whitespace,
          // however many there are.
          if (const auto* span = map.span_at(w); span && w < text.size()) {
            q = span->second;
            continue;
          }
          q = w;
          break;
        }
        if (text.substr(q).starts_with("#[")) {
          auto attr = balanced_code(text, map, q + 1, 2048);
          if (!attr) break;
          q = attr->second + 1;
          continue;
        }
        const auto word = php_ident(text, q);
        if (word == "final" || word == "abstract" || word == "readonly") {
          q += word.size();
          continue;
        }
        if (word == "class") {
          const auto cname = php_ident(text, skip_ascii_ws(text, q + 5));
          if (!cname.empty()) cls = cname;
        }
        break;
      }
    }
    push_decl(found, lines, at, CliFramework::Symfony, *name, true, cls);
  }
  // Properties of command classes.
  struct Row {
    std::string_view property;
    CliFramework framework;
    // first_word cuts the value at whitespace or '{', so 'mail:send {user}' gives mail:send. split
    // turns '|' into separate names.
    bool first_word, split;
  };
  static constexpr Row kRows[] = {{"$defaultName", CliFramework::Symfony, false, true},
                                  {"$signature", CliFramework::Laravel, true, false},
                                  {"$name", CliFramework::Laravel, false, false}};
  if (!commands.empty()) {
    for (const auto& row : kRows) {
      // code_words refuses a '$' before the word, not the word's own '$'.
      by_innermost_class(commands, code_words(text, map, 0, text.size(), row.property), [&](const PhpClass& c, std::size_t at) {
        // Reads the word before the property. It must be a modifier or the string type, which
        // separates a declaration from an ordinary assignment to a local $name.
        std::size_t b = at;
        while (b > 0 && cli_ascii_ws(text[b - 1])) --b;
        std::size_t s = b;
        while (s > 0 && cli_ident_byte(text[s - 1])) --s;
        const std::string_view before = text.substr(s, b - s);
        if (before != "var" && before != "public" && before != "static" && before != "string" && before != "private" &&
            before != "protected")
          return;
        std::size_t p = skip_ascii_ws(text, at + row.property.size());
        // A single '=' is required; "==" and "=>" are a comparison and an array entry.
        if (p >= text.size() || text[p] != '=' || (p + 1 < text.size() && (text[p + 1] == '=' || text[p + 1] == '>')))
          return;
        p = skip_ascii_ws(text, p + 1);
        if (p >= text.size() || (text[p] != '\'' && text[p] != '"')) return;
        // The literal must close inside the class body and hold at most 4096 bytes.
        const std::size_t limit = std::min(c.body_end, p + 4098);
        std::size_t k = p + 1;
        while (k < limit && text[k] != text[p]) k += text[k] == '\\' ? 2 : 1;
        if (k >= limit) return;
        std::string_view value = text.substr(p + 1, k - p - 1);
        if (row.first_word) {
          while (!value.empty() && cli_ascii_ws(value.front())) value.remove_prefix(1);
          std::size_t w = 0;
          while (w < value.size() && !cli_ascii_ws(value[w]) && value[w] != '{') ++w;
          value = value.substr(0, w);
        }
        push_decl(found, lines, at, row.framework, value, row.split, c.name);
      });
    }
    by_innermost_class(commands, code_words(text, map, 0, text.size(), "setName"), [&](const PhpClass& c, std::size_t at) {
      // The call must be written directly as "$this->setName"; a setName further along a chain, or
      // on another object, is ignored.
      if (at < 7 || text.substr(at - 7, 7) != "$this->") return;
      const std::size_t p = skip_ascii_ws(text, at + 7);
      if (p >= text.size() || text[p] != '(') return;
      auto args = balanced_code(text, map, p, 2048);
      if (!args) return;
      const std::size_t q = skip_ascii_ws(text, args->first);
      auto name = extract_quoted(text.substr(q, args->second - q));
      if (!name) return;
      // Adding 2 covers the quotes: 'app:run' has 7 characters, so this looks from q + 9. Only a
      // comma or the end of the arguments may follow, which refuses a concatenation like 'app:' .
      // $x.
      const std::size_t after = skip_ascii_ws(text, q + name->size() + 2);
      if (after != args->second && (after >= text.size() || text[after] != ',')) return;
      push_decl(found, lines, at, CliFramework::Symfony, *name, true, c.name);
    });
  }
  // Restores source order across the passes. Pieces split from one literal share an offset, and
  // the stable sort keeps them as written.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::vector<CliDecl> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.decl));
  return out;
}

}  // namespace vesk_code_extractors::cli
