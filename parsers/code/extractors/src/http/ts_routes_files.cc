// Route files whose location is the route: Next.js API routes (pages and app
// routers) and SvelteKit "+server" endpoints.
#include <algorithm>
#include <array>

#include "ts_routes_internal.h"

namespace vesk_code_extractors::ts_routes {

namespace {

using Imported = vesk_code_domain::js_clients::ImportedNames;

constexpr std::array<std::string_view, 7> HANDLER_EXPORT_METHODS = {"GET",   "POST",    "PUT", "DELETE",
                                                                    "PATCH", "OPTIONS", "HEAD"};
constexpr std::array<std::string_view, 2> SVELTEKIT_SERVER_FILES = {"+server.ts", "+server.js"};

std::string normalise_path(std::string_view path) {
  std::string n(path);
  std::replace(n.begin(), n.end(), '\\', '/');
  return n;
}

// The text after the first `marker`, up to its next occurrence if any.
std::optional<std::string_view> after_marker(std::string_view n, std::string_view marker) {
  const auto at = n.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = n.substr(at + marker.size());
  if (const auto next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
  return rest;
}

void add_exported_methods(std::string_view route, std::string_view source, JsCode& code, RouteTable& table) {
  for (const auto& [method, line] : nextjs_methods_from_source(source, code))
    add_method(table, route, method, "", line);
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  return t;
}

// The identifier a text starts with (none when it starts with a digit).
std::string_view ident_at(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && is_ident_char(t[n])) ++n;
  if (n == 0 || (t[0] >= '0' && t[0] <= '9')) return {};
  return t.substr(0, n);
}

// Whether the text starts with `word` followed by no identifier character.
bool starts_with_word(std::string_view t, std::string_view word) {
  return t.starts_with(word) && (t.size() == word.size() || !is_ident_char(t[word.size()]));
}

bool word_bounded(std::string_view source, std::size_t at, std::size_t length) {
  return (at == 0 || !is_ident_char(source[at - 1])) &&
         (at + length >= source.size() || !is_ident_char(source[at + length]));
}

// Longest stretch read after a name for its declaration's `=` (a type
// annotation between them) and for a wrapper's arguments.
constexpr std::size_t NEAR = 256;

// The text from the `=` that assigns a declared name, given the text right
// after the name: blanks or a type annotation on the same statement may stand
// between them; none when no plain `=` follows (`==`, `=>`, another use).
std::optional<std::string_view> assignment_after(std::string_view after) {
  if (const std::size_t colon = after.find_first_not_of(" \t"); colon != std::string_view::npos &&
                                                                   after[colon] == ':') {
    const std::size_t eq = after.find('=', colon);
    if (eq == std::string_view::npos || after.find_first_of(";\n", colon) < eq) return std::nullopt;
    after = after.substr(eq);
  } else {
    after = skip_blanks(after);
  }
  if (!after.starts_with('=') || after.starts_with("==") || after.starts_with("=>")) return std::nullopt;
  return after;
}

// Whether the file declares `name` in code as a function: `function name`, or
// `const name = (...) =>`, `= async (...)`, `= function`, `= x =>`, a type
// annotation allowed before the `=`.
bool declares_function(std::string_view source, JsCode& code, std::string_view name) {
  for (std::size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
    if (!word_bounded(source, at, name.size()) || !code.is_code(at)) continue;
    const std::size_t from = at > NEAR ? at - NEAR : 0;
    std::string_view before = source.substr(from, at - from);
    while (!before.empty() && (is_blank(before.back()) || before.back() == '*')) before.remove_suffix(1);
    if (before.ends_with("function") && word_bounded(source, from + before.size() - 8, 8)) return true;
    const std::optional<std::string_view> assigned = assignment_after(source.substr(at + name.size(), NEAR));
    if (!assigned) continue;
    std::string_view after = *assigned;
    after = skip_blanks(after.substr(1));
    if (starts_with_word(after, "async")) after = skip_blanks(after.substr(5));
    if (after.starts_with('(') || starts_with_word(after, "function")) return true;
    if (const auto id = ident_at(after); !id.empty() && skip_blanks(after.substr(id.size())).starts_with("=>"))
      return true;
  }
  return false;
}

// The handler an `export default` expression names: a function's own name,
// "default" for a function without one (the name the module's parse gives
// it), a name exported again (`export default handler`), or the function a
// wrapper is handed (`withAuth(handler)`, declared in the file as a function;
// "default" when the wrapper is handed a function literal).
std::optional<std::string> default_target(std::string_view t, std::string_view source, JsCode& code,
                                          const Imported& imported) {
  t = skip_blanks(t);
  if (starts_with_word(t, "async")) t = skip_blanks(t.substr(5));
  if (starts_with_word(t, "function")) {
    t = t.substr(8);
    while (!t.empty() && (is_blank(t.front()) || t.front() == '*')) t.remove_prefix(1);
    const auto id = ident_at(t);
    return id.empty() ? std::string("default") : std::string(id);
  }
  if (t.starts_with('(')) return std::string("default");
  const auto id = ident_at(t);
  if (id.empty() || id == "class" || id == "new") return std::nullopt;
  const std::string_view after_id = t.substr(id.size());
  const std::string_view rest = skip_blanks(after_id);
  if (rest.starts_with("=>")) return std::string("default");
  if (!rest.starts_with('(')) {
    // The name alone, up to the statement's end.
    const bool ends = rest.empty() || rest.front() == ';' || rest.front() == '}' ||
                      after_id.substr(0, after_id.size() - rest.size()).find('\n') != std::string_view::npos;
    if (ends && !rest.starts_with('.') && !rest.starts_with('[')) return std::string(id);
    return std::nullopt;
  }
  // A wrapper: what it is handed, one call deep at a time.
  std::string_view call = rest;
  for (int depth = 0; depth < 4 && call.starts_with('('); ++depth) {
    const auto close = matching_close(call.substr(0, NEAR), 1, '(', ')');
    if (!close) return std::nullopt;
    const std::string_view args = call.substr(1, *close - 1);
    if (args.find("=>") != std::string_view::npos || args.find("function") != std::string_view::npos)
      return std::string("default");
    const std::string_view arg = skip_blanks(args);
    const auto inner = ident_at(arg);
    if (inner.empty()) return std::nullopt;
    const std::string_view after = skip_blanks(arg.substr(inner.size()));
    if (after.empty() || after.starts_with(',')) {
      // A function of the file, or a name an import binds (the imported
      // declaration when the import resolves, nothing when it does not).
      if (declares_function(source, code, inner) || imported.spec_of(inner)) return std::string(inner);
      return std::nullopt;
    }
    call = after;
  }
  return std::nullopt;
}

// The handler of a pages/api file: what its first `export default` in code names.
std::optional<std::string> default_handler(std::string_view source, JsCode& code, const Imported& imported) {
  for (std::size_t at = source.find("export"); at != std::string_view::npos; at = source.find("export", at + 1)) {
    if (!word_bounded(source, at, 6) || !code.is_code(at)) continue;
    const std::string_view rest = skip_blanks(source.substr(at + 6));
    if (starts_with_word(rest, "default")) return default_target(rest.substr(7), source, code, imported);
  }
  return std::nullopt;
}

// The text after the `=` of the file's top declaration of `name` in code
// (`const name = ...`, `let`, `var`, a type annotation allowed before the
// `=`), or none.
std::optional<std::string_view> initializer_of(std::string_view source, JsCode& code, std::string_view name) {
  for (std::size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
    if (!word_bounded(source, at, name.size()) || !code.is_code(at)) continue;
    const std::size_t from = at > NEAR ? at - NEAR : 0;
    std::string_view before = source.substr(from, at - from);
    while (!before.empty() && is_blank(before.back())) before.remove_suffix(1);
    bool declared = false;
    for (std::string_view kw : {"const", "let", "var"})
      if (before.ends_with(kw) && word_bounded(source, from + before.size() - kw.size(), kw.size())) declared = true;
    if (!declared) continue;
    const std::optional<std::string_view> assigned = assignment_after(source.substr(at + name.size(), NEAR));
    if (!assigned) continue;
    std::string_view after = *assigned;
    const auto eq_at = static_cast<std::size_t>(after.data() - source.data());
    return source.substr(eq_at + 1, NEAR);
  }
  return std::nullopt;
}

// The handler a name exported through a list stands for: the name itself
// when the file declares it as a function or an import binds it; for a
// `const name = wrapper(...)`, the function the wrapper is handed when it is
// one of the file's or an imported one, and none when it is handed none
// (`const handler = NextAuth(options)`: what the library makes is no code of
// the repository), as for a default export.
std::optional<std::string> listed_handler(std::string_view source, JsCode& code, const Imported& imported,
                                          std::string_view local) {
  if (declares_function(source, code, local) || imported.spec_of(local)) return std::string(local);
  if (auto init = initializer_of(source, code, local)) {
    const std::string_view t = skip_blanks(*init);
    if (const auto id = ident_at(t); !id.empty() && skip_blanks(t.substr(id.size())).starts_with('(')) {
      auto named = default_target(t, source, code, imported);
      if (named && *named == "default") return std::nullopt;
      return named;
    }
  }
  return std::string(local);
}

// Longest export list read (`export { ... }`): a list not closed within it
// exports nothing here.
constexpr std::size_t LIST_LIMIT = 4096;

// A method exported through a list: `export { handler as GET }` (the
// file's `handler`) or `export { GET } from "./impl"`, `export { list as GET }
// from "./impl"` (the other module's declaration).
struct ListedMethod {
  std::string method;
  std::string local;  // the name in this file, or in the other module
  bool from_other = false;
  std::uint32_t line = 0;
};

// Each method once, as its first list names it.
std::vector<ListedMethod> listed_methods(std::string_view source, JsCode& code) {
  std::vector<ListedMethod> out;
  // The first "}" at or after the last place asked, found once: the texts
  // searched never overlap, so many unclosed lists cost one pass.
  std::size_t brace = 0;
  bool brace_known = false;
  for (std::size_t at = source.find("export"); at != std::string_view::npos; at = source.find("export", at + 1)) {
    if (!word_bounded(source, at, 6) || !code.is_code(at)) continue;
    const std::string_view rest = skip_blanks(source.substr(at + 6));
    if (!rest.starts_with('{')) continue;
    const auto open = static_cast<std::size_t>(rest.data() - source.data());
    if (!brace_known || (brace != std::string_view::npos && brace < open)) {
      brace = source.find('}', open);
      brace_known = true;
    }
    if (brace == std::string_view::npos || brace - open >= LIST_LIMIT) continue;
    const std::size_t close = brace - open;
    const bool from_other = starts_with_word(skip_blanks(rest.substr(close + 1)), "from");
    std::string_view list = rest.substr(1, close - 1);
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view spec = skip_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      if (starts_with_word(spec, "type")) continue;
      const auto name = ident_at(spec);
      if (name.empty()) continue;
      std::string_view exported = name;
      if (const std::string_view tail = skip_blanks(spec.substr(name.size())); starts_with_word(tail, "as")) {
        exported = ident_at(skip_blanks(tail.substr(2)));
        if (exported.empty()) continue;
      }
      if (name == "default") continue;
      if (std::find(HANDLER_EXPORT_METHODS.begin(), HANDLER_EXPORT_METHODS.end(), exported) ==
          HANDLER_EXPORT_METHODS.end())
        continue;
      if (std::any_of(out.begin(), out.end(), [&](const ListedMethod& m) { return m.method == exported; })) continue;
      out.push_back(ListedMethod{std::string(exported), std::string(name), from_other, line_at(source, at)});
    }
  }
  return out;
}

}  // namespace

std::string nextjs_params_to_colon(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out += text[i++];
      continue;
    }
    const auto close = text.find(']', i + 1);
    std::string_view name = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    while (name.starts_with("...")) name.remove_prefix(3);
    while (name.starts_with("..")) name.remove_prefix(2);
    out += ':';
    out += name;
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  return out;
}

// Export forms are matched as plain text: an export written in a comment or a
// string counts like code here.
std::vector<std::pair<std::string, std::uint32_t>> nextjs_methods_from_source(std::string_view source, JsCode&) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (auto m : HANDLER_EXPORT_METHODS) {
    std::size_t best = std::string_view::npos;
    for (std::string_view form : {"export async function ", "export function ", "export const "}) {
      std::string needle(form);
      needle += m;
      best = std::min(best, source.find(needle));
    }
    if (best != std::string_view::npos) out.emplace_back(std::string(m), line_at(source, best));
  }
  if (out.empty()) {
    if (const auto at = source.find("export default"); at != std::string_view::npos)
      out.emplace_back("any", line_at(source, at));
  }
  return out;
}

void scan_nextjs_api_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table,
                          HandlerRefs& refs, const Imported& imported) {
  const std::string n = normalise_path(path);
  std::string route;
  if (auto rest = after_marker(n, "pages/api/")) {
    std::string_view r = *rest;
    bool matched = false;
    for (std::string_view ext : {".tsx", ".ts", ".jsx", ".js"}) {
      if (r.ends_with(ext)) {
        r.remove_suffix(ext.size());
        matched = true;
        break;
      }
    }
    if (!matched) return;
    if (r.ends_with("/index")) r.remove_suffix(6);
    route = "/api/" + nextjs_params_to_colon(r);
  } else if (auto rest = after_marker(n, "app/api/")) {
    std::string_view r = *rest;
    bool matched = false;
    for (std::string_view ending : {"/route.ts", "/route.tsx", "/route.js", "/route.jsx"}) {
      if (r.ends_with(ending)) {
        r.remove_suffix(ending.size());
        matched = true;
        break;
      }
    }
    if (!matched) return;
    route = "/api/" + nextjs_params_to_colon(r);
  } else {
    return;
  }
  // The route's handler: the function a method's export names (GET for
  // `export async function GET`), or the file's default export.
  // A method exported through a list (`export { handler as GET }`, `export
  // { GET } from "./impl"`) is the handler the list names: the file's own
  // (listed_handler), or the other module's declaration, found through the
  // name this module exports it under.
  std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::string>>> methods;
  for (auto& [method, line] : nextjs_methods_from_source(source, code)) methods.emplace_back(method, line, std::nullopt);
  bool listed = false;
  for (auto& l : listed_methods(source, code)) {
    if (std::any_of(methods.begin(), methods.end(), [&](const auto& m) { return std::get<0>(m) == l.method; }))
      continue;
    listed = true;
    std::optional<std::string> handler =
        l.from_other ? std::optional(l.method) : listed_handler(source, code, imported, l.local);
    methods.emplace_back(std::move(l.method), l.line, handler ? std::move(handler) : std::optional<std::string>(""));
  }
  if (listed)
    std::erase_if(methods, [](const auto& m) { return std::get<0>(m) == "any"; });
  for (auto& [method, line, named] : methods) {
    // A listed method's handler is set, empty when the list names none.
    std::optional<std::string> handler = std::move(named);
    if (!handler) handler = method == "any" ? default_handler(source, code, imported) : std::optional(method);
    if (handler && handler->empty()) handler.reset();
    const auto key = add_method(table, route, method, handler.value_or(""), line);
    if (key && handler) refs.emplace(std::tuple{key->first, key->second, std::move(*handler)}, line);
  }
}

void scan_sveltekit_server_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table) {
  const std::string n = normalise_path(path);
  const std::string_view nv = n;
  std::size_t ending_at = std::string_view::npos;
  for (auto ending : SVELTEKIT_SERVER_FILES)
    if (nv.ends_with(ending)) ending_at = nv.size() - ending.size();
  if (ending_at == std::string_view::npos) return;
  std::size_t start;
  if (const auto a = nv.find("src/routes/"); a != std::string_view::npos) {
    start = a + 11;
  } else if (const auto b = nv.find("routes/"); b != std::string_view::npos) {
    start = b + 7;
  } else {
    return;
  }
  if (start > ending_at) return;
  std::string_view dir = nv.substr(start, ending_at - start);
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::string p = nextjs_params_to_colon(dir);
  const std::string route = p.empty() ? std::string("/") : "/" + p;
  add_exported_methods(route, source, code, table);
}

}  // namespace vesk_code_extractors::ts_routes
