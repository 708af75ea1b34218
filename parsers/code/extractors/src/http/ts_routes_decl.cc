// Declared routes: NestJS controller decorators, route objects passed to
// `.route(` and the `routes` table of `Bun.serve(`.
#include <algorithm>
#include <array>

#include "ts_routes_internal.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::ts_routes {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Reads routes that are declared as data or decorators and adds them to the shared route table.
// Each of the three scans first asks a text finder whether its calls occur at all, then gathers
// its finds as Declared values and passes them to add_all at the end. Bracket matching and string
// skipping cut out the argument text, while JsCode tells whether a match lies in code. Most pieces
// are views into the source, which is what lets offsets, and from them line numbers, be worked out
// by pointer difference.
struct Declared {
  std::string path;
  std::string method;
  std::uint32_t line;
};

// Passes an empty handler, which leaves the entry open for a scan that knows the name. Paths or
// methods that add_method refuses are dropped silently.
void add_all(RouteTable& table, const std::vector<Declared>& found) {
  for (const auto& d : found) add_method(table, d.path, d.method, "", d.line);
}

// The prefix includes the opening parenthesis, so @GetUser( is not taken for @Get(.
struct NestDecorator {
  std::string_view prefix;
  std::string_view method;
};
constexpr std::array<NestDecorator, 8> NEST_METHOD_DECORATORS = {{{"@Get(", "get"},
                                                                  {"@Post(", "post"},
                                                                  {"@Put(", "put"},
                                                                  {"@Patch(", "patch"},
                                                                  {"@Delete(", "delete"},
                                                                  {"@Head(", "head"},
                                                                  {"@Options(", "options"},
                                                                  {"@All(", "all"}}};

using vesk_core::ascii::is_quote;
using vesk_core::ascii::is_js_word;

// Position just after the quoted string opened at `pos` (backslash escapes),
// or none when it is not closed.
std::optional<std::size_t> skip_string(std::string_view t, std::size_t pos) {
  // The caller must pass the position of a quote. Line feeds do not end the string here.
  const char q = t[pos];
  std::size_t k = pos + 1;
  while (k < t.size()) {
    if (t[k] == '\\') {
      // A backslash as the last byte moves k past the end, which ends the loop and reports an
      // unclosed string.
      k += 2;
    } else if (t[k] == q) {
      return k + 1;
    } else {
      ++k;
    }
  }
  return std::nullopt;
}

// Accepts 1 to 256 bytes starting with a slash and refuses blanks, control characters, quotes and
// the listed punctuation. Bytes above 0x7F pass.
bool route_path_ok(std::string_view p) {
  if (p.empty() || p.size() > 256 || p[0] != '/') return false;
  for (unsigned char c : p) {
    if (c < 0x20 || c == ' ' || c == 0x7F) return false;
    switch (c) {
      case '"': case '\'': case '(': case ')': case ',': case ';': case '`':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Removes repeated slashes at both ends: "//users/" gives "users", and "/" gives an empty view.
std::string_view strip_slashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The first "routes:" of the options at nesting depth 0, not glued to a name.
std::optional<std::size_t> find_top_level_routes(std::string_view options) {
  // Counts all bracket kinds together. In "dev: {routes: 1}, routes: {}" the first match sits at
  // depth 1 and is passed over, so the second is returned.
  std::size_t depth = 0;
  std::size_t j = 0;
  while (j < options.size()) {
    const char c = options[j];
    if (is_quote(c)) {
      auto end = skip_string(options, j);
      if (!end) return std::nullopt;
      j = *end;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (depth == 0 && options.substr(j).starts_with("routes:") &&
               (j == 0 || !is_js_word(static_cast<unsigned char>(options[j - 1])))) {
      return j;
    }
    ++j;
  }
  return std::nullopt;
}

// A call whose argument list never closes costs a scan to the end of the
// text; a hostile file of many such calls would cost time quadratic in its
// size. Past this many unclosed calls a pass stops (real code has none).
constexpr int MAX_UNCLOSED_CALLS = 64;

constexpr std::array<std::string_view, 7> BUN_TABLE_METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

using vesk_code_domain::path_text::ascii_lower;

// Route keys of a Bun.serve routes body that starts at `base` in the source.
void scan_route_keys(std::string_view source, JsCode& code, std::size_t base, std::string_view body,
                     std::vector<Declared>& found) {
  // Looks for quoted strings followed by a colon. One that starts with a slash and opens its own
  // literal is a route; its value decides the methods.
  std::size_t p = 0;
  while (p < body.size()) {
    if (!is_quote(body[p])) {
      ++p;
      continue;
    }
    const std::size_t key_open = p;
    auto key_end = skip_string(body, p);
    if (!key_end) return;
    // The end is one past the closing quote, so two bytes come off: for "/a" opened at 0 the end
    // is 4 and the key has 2 bytes.
    const std::string_view key = body.substr(key_open + 1, *key_end - key_open - 2);
    std::size_t q = *key_end;
    while (q < body.size() && (body[q] == ' ' || body[q] == '\t')) ++q;
    if (q >= body.size() || body[q] != ':') {
      // A string without a colon after it is a value, so the search goes on behind it.
      p = *key_end;
      continue;
    }
    ++q;
    while (q < body.size() && (body[q] == '\t' || body[q] == '\n' || body[q] == ' ')) ++q;
    const std::size_t value = q;
    // A key must open a literal of its own, not sit in a comment.
    if (key.empty() || key[0] != '/' || !code.opens_literal(base + key_open)) {
      // Resumes at the value rather than behind it, so keys inside a nested object are still seen.
      p = value;
      continue;
    }
    const std::uint32_t line = line_at(source, base + key_open);
    if (value < body.size() && body[value] == '{') {
      // A brace opens a table of methods: {GET: f, POST: g} gives two routes, both on the line of
      // the key.
      auto close = matching_close(body, value + 1, '{', '}');
      if (!close) return;
      const std::string_view table = body.substr(value + 1, *close - value - 1);
      for (std::size_t j = 0; j < table.size(); ++j) {
        // A method name must start a word, so TARGET: does not count as GET.
        if (j > 0 && is_js_word(static_cast<unsigned char>(table[j - 1]))) continue;
        for (auto m : BUN_TABLE_METHODS) {
          if (table.substr(j).starts_with(m) && j + m.size() < table.size() && table[j + m.size()] == ':') {
            found.push_back(Declared{std::string(key), ascii_lower(m), line});
            break;
          }
        }
      }
      // Jumps over the whole table, so strings inside the handlers are not tried as route keys.
      p = *close + 1;
      continue;
    }
    // A value that is not an object answers whatever the method is.
    found.push_back(Declared{std::string(key), "any", line});
    p = value;
  }
}

}  // namespace

// Expects pos just after the opening bracket, hence the starting depth of 1. For "(a(b)c)" with
// pos 1 the depth goes to 2 and back, and the result is 6. Brackets of other kinds are ignored,
// and an unclosed string or bracket gives none.
std::optional<std::size_t> matching_close(std::string_view text, std::size_t pos, char open, char close) {
  std::size_t depth = 1;
  std::size_t j = pos;
  while (j < text.size()) {
    const char c = text[j];
    if (is_quote(c)) {
      auto end = skip_string(text, j);
      if (!end) return std::nullopt;
      j = *end;
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) return j;
    }
    ++j;
  }
  return std::nullopt;
}

// Returns the first string after the parenthesis without its quotes and with escapes left as
// written. Other text before it is passed over, so ({path: 'cats'}) gives cats.
std::optional<std::string_view> extract_decorator_string(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  for (std::size_t j = open + 1; j < text.size(); ++j) {
    const char c = text[j];
    // A parenthesis closed before any quote means there is no string argument, as in @Get().
    if (c == ')') return std::nullopt;
    if (!is_quote(c)) continue;
    auto end = skip_string(text, j);
    if (!end) return std::nullopt;
    return text.substr(j + 1, *end - j - 2);
  }
  return std::nullopt;
}

// Joins with exactly one slash: "cats" and "/:id/" give "/cats/:id", and two empty parts give "/".
std::string combine_nest_paths(std::string_view prefix, std::string_view path) {
  const std::string_view pre = strip_slashes(prefix);
  const std::string_view sub = strip_slashes(path);
  std::string out = "/";
  out += pre;
  if (!sub.empty()) {
    // With an empty prefix the text is already "/", and a second slash would make "//id".
    if (!out.ends_with('/')) out += '/';
    out += sub;
  }
  return out;
}

namespace {

// A line read by `scan_nest_decorators` starts with one of these: a file
// holding none has no decorated route (most files).
const vesk_core::MultiFind& nest_decorator_finder() {
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles{"@Controller("};
    // Taken from the decorator table, so a decorator added there is also known to this early test.
    for (const NestDecorator& d : NEST_METHOD_DECORATORS) needles.push_back(d.prefix);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early nest_decorator_finder_early([] { nest_decorator_finder(); });

}  // namespace

// Depends on the order of lines: a controller's prefix applies to the method decorators below it
// until the next controller line in code.
void scan_nest_decorators(std::string_view source, JsCode& code, RouteTable& table) {
  if (!nest_decorator_finder().any_present(source)) return;
  std::vector<Declared> found;
  std::optional<std::string> prefix;
  for_each_line(source, [&](std::string_view line, std::uint32_t i) {
    // The trimmed view must still point into the source, because the check below gets its offset
    // by subtracting pointers.
    const std::string_view t = ws::trim(line);
    // A decorator line inside a block comment or a template literal is text.
    auto in_code = [&] { return code.is_code(static_cast<std::size_t>(t.data() - source.data())); };
    if (t.starts_with("@Controller(")) {
      // A controller without a string stores an empty prefix, which also ends the reach of the
      // previous one. A controller line in a comment changes nothing.
      if (in_code()) prefix = std::string(extract_decorator_string(t).value_or(""));
      return;
    }
    for (const auto& d : NEST_METHOD_DECORATORS) {
      if (!t.starts_with(d.prefix)) continue;
      if (!in_code()) return;
      const std::string_view sub = extract_decorator_string(t).value_or("");
      found.push_back(Declared{combine_nest_paths(prefix.value_or(""), sub), std::string(d.method), i});
      return;
    }
  });
  add_all(table, found);
}

// Tries the bare, single-quoted and double-quoted key in turn. The bare form cannot match a quoted
// key, since a quote stands between the name and the colon.
std::optional<std::string_view> obj_string_field(std::string_view body, std::string_view key) {
  const std::string needles[3] = {std::string(key) + ":", "'" + std::string(key) + "':",
                                  "\"" + std::string(key) + "\":"};
  for (const auto& needle : needles) {
    const auto at = body.find(needle);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = ws::trim_start(body.substr(at + needle.size()));
    // A value that is not a string does not end the search; the next spelling is tried.
    if (rest.size() < 2 || !is_quote(rest[0])) continue;
    if (auto end = skip_string(rest, 0)) return rest.substr(1, *end - 2);
  }
  return std::nullopt;
}

// Gives canonical lower-case methods from a single string or an array. Unknown methods are
// dropped, so the result may be empty.
std::vector<std::string> obj_method_field(std::string_view body) {
  static constexpr std::string_view NEEDLES[3] = {"method:", "'method':", "\"method\":"};
  for (auto needle : NEEDLES) {
    const auto at = body.find(needle);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = ws::trim_start(body.substr(at + needle.size()));
    if (rest.empty()) continue;
    if (rest[0] == '[') {
      std::vector<std::string> out;
      if (rest.size() == 1) return out;
      auto close = matching_close(rest, 1, '[', ']');
      if (!close) return out;
      // The closing index counts the opening bracket at 0, so one is taken off to get the length
      // between them.
      std::string_view items = rest.substr(1, *close - 1);
      while (true) {
        const auto comma = items.find(',');
        // At the last item comma is npos, and substr then takes the rest of the text.
        std::string_view piece = ws::trim(items.substr(0, comma));
        while (!piece.empty() && is_quote(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_quote(piece.back())) piece.remove_suffix(1);
        if (auto m = canonical_http_method(piece)) out.emplace_back(*m);
        if (comma == std::string_view::npos) break;
        items = items.substr(comma + 1);
      }
      return out;
    }
    if (is_quote(rest[0])) {
      if (rest.size() < 2) continue;
      const auto close = rest.find(rest[0], 1);
      if (close == std::string_view::npos) continue;
      if (auto m = canonical_http_method(rest.substr(1, close - 1))) return {std::string(*m)};
      continue;
    }
  }
  return {};
}

namespace {

// Runs `each(args_start, close)` for every `call` text that lies in code and
// whose argument list closes; gives up after MAX_UNCLOSED_CALLS that do not.
template <class Each>
void for_each_call_in_code(std::string_view source, JsCode& code, std::string_view call, Each&& each) {
  std::size_t o = 0;
  int unclosed = 0;
  while (true) {
    const auto at = source.find(call, o);
    if (at == std::string_view::npos) break;
    const std::size_t args_start = at + call.size();
    if (!code.is_code(at)) {
      // Moves past the call text alone, so a real call further along is still found.
      o = args_start;
      continue;
    }
    auto close = matching_close(source, args_start, '(', ')');
    if (!close) {
      // The count covers the whole pass and is not reset by a call that closes.
      if (++unclosed >= MAX_UNCLOSED_CALLS) break;
      o = args_start;
      continue;
    }
    // Resumes behind the argument list, so a call nested in the arguments is not visited on its
    // own.
    o = *close + 1;
    each(args_start, *close);
  }
}

}  // namespace

namespace {

// The calls the two scans below start from, found in the scanners' shared
// pass: a text without one has no such call (most files).
const vesk_core::MultiFind& route_call_finder() {
  // The order matters: the scans below read the result by index, 0 for .route( and 1 for
  // Bun.serve(.
  static const vesk_core::MultiFind finder({".route(", "Bun.serve("}, false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early route_call_finder_early([] { route_call_finder(); });

}  // namespace

// Reads each object in the arguments in turn, so an array of routes works like a single one. A
// .route("/x") call with no object adds nothing.
void scan_route_objects(std::string_view source, JsCode& code, RouteTable& table) {
  if (!route_call_finder().present(source)[0]) return;
  std::vector<Declared> found;
  for_each_call_in_code(source, code, ".route(", [&](std::size_t args_start, std::size_t close) {
    const std::string_view args = source.substr(args_start, close - args_start);
    std::size_t w = 0;
    while (!args.empty()) {
      const auto brace = args.find('{', w);
      if (brace == std::string_view::npos) break;
      auto end = matching_close(args, brace + 1, '{', '}');
      if (!end) break;
      const std::string_view body = args.substr(brace + 1, *end - brace - 1);
      auto path = obj_string_field(body, "path");
      if (path && route_path_ok(*path) && code.is_code(args_start + brace)) {
        const std::uint32_t line = line_at(source, args_start + brace);
        // An object gives one route for each method it lists, all on the line of its brace;
        // without a readable method it gives none.
        for (auto& m : obj_method_field(body)) found.push_back(Declared{std::string(*path), std::move(m), line});
      }
      // Continues behind the closing brace, so objects nested in a route are not read as routes
      // themselves.
      w = *end + 1;
    }
  });
  add_all(table, found);
}

// Narrows the text step by step: the arguments, the options object, then the body of its routes
// table. A step that fails ends that call and leaves the others to be read.
void scan_bun_serve_routes(std::string_view source, JsCode& code, RouteTable& table) {
  if (!route_call_finder().present(source)[1]) return;
  std::vector<Declared> found;
  auto offset_of = [&](std::string_view piece) { return static_cast<std::size_t>(piece.data() - source.data()); };
  for_each_call_in_code(source, code, "Bun.serve(", [&](std::size_t args_start, std::size_t close) {
    const std::string_view args = ws::trim_start(source.substr(args_start, close - args_start));
    if (args.size() <= 1 || args[0] != '{') return;
    auto opts_end = matching_close(args, 1, '{', '}');
    if (!opts_end) return;
    const std::string_view options = args.substr(1, *opts_end - 1);
    auto routes = find_top_level_routes(options);
    if (!routes) return;
    // Seven is the length of "routes:", so this starts at the value. A value that is a variable
    // rather than an object literal is not followed.
    const std::string_view after = ws::trim_start(options.substr(*routes + 7));
    if (after.size() <= 1 || after[0] != '{') return;
    auto body_end = matching_close(after, 1, '{', '}');
    if (!body_end) return;
    const std::string_view body = after.substr(1, *body_end - 1);
    // The body's offset in the source goes along so that keys can be checked against the code map
    // and given their line.
    scan_route_keys(source, code, offset_of(body), body, found);
  });
  add_all(table, found);
}

}  // namespace vesk_code_extractors::ts_routes
