// Router method calls: `.get('/path', ..., handler)` on one line.
#include <algorithm>
#include <array>

#include "ts_routes_internal.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::ts_routes {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

struct RouterMethod {
  std::string_view name;
  std::string_view needle;  // "." + name + "("
};
constexpr std::array<RouterMethod, 8> ROUTER_METHODS = {{{"get", ".get("},
                                                         {"post", ".post("},
                                                         {"put", ".put("},
                                                         {"delete", ".delete("},
                                                         {"patch", ".patch("},
                                                         {"options", ".options("},
                                                         {"head", ".head("},
                                                         {"all", ".all("}}};

constexpr std::array<std::string_view, 11> CLIENT_CALL_MARKERS = {
    "fetch(", "axios.", "axios(", ".request(", "got(", "got.", "ky.", ".ajax(", "expect(", ".resolves", ".rejects"};

using vesk_core::ascii::is_quote;

bool has_client_marker(std::string_view t) {
  for (auto m : CLIENT_CALL_MARKERS)
    if (t.find(m) != std::string_view::npos) return true;
  return false;
}

// The last argument that is not empty after trimming, trimmed.
std::optional<std::string_view> last_nonempty(const TrailingArgs& list) {
  for (auto it = list.args.rbegin(); it != list.args.rend(); ++it) {
    const auto t = ws::trim(*it);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

// Whether the text continues with white space, "(" or "*" at `pos`.
bool keyword_boundary(std::string_view h, std::size_t pos) {
  if (pos >= h.size()) return false;
  return h[pos] == '(' || h[pos] == '*' || ws::ws_len_at(h, pos) > 0;
}

// A call on an HTTP-client-looking receiver counts as a route only when its
// last argument is an inline function.
bool client_call_accepted(std::string_view after) {
  auto list = trailing_args(after);
  if (!list) return false;
  auto last = last_nonempty(*list);
  if (!last) return false;
  std::string_view h = *last;
  if (h.starts_with("async") && (h.size() == 5 || keyword_boundary(h, 5))) {
    if (h.size() > 5) h = ws::trim_start(h.substr(5));
  }
  if (h.starts_with("function") && keyword_boundary(h, 8)) return true;
  const auto arrow = h.find("=>");
  if (arrow == std::string_view::npos) return false;
  const std::string_view p = ws::trim(h.substr(0, arrow));
  return p.starts_with("(") || (is_handler_ident(p) && p.find('.') == std::string_view::npos);
}

}  // namespace

bool is_handler_ident(std::string_view t) {
  if (t.empty()) return false;
  auto ok_first = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!ok_first(static_cast<unsigned char>(t[0]))) return false;
  for (unsigned char c : t.substr(1))
    if (!ok_first(c) && !(c >= '0' && c <= '9')) return false;
  static constexpr std::array<std::string_view, 8> RESERVED = {"new",   "this",  "null",     "true",
                                                               "false", "async", "function", "undefined"};
  for (auto r : RESERVED)
    if (t == r) return false;
  return true;
}

bool is_handler_reference(std::string_view t) {
  const auto dot = t.find('.');
  if (dot == std::string_view::npos) return is_handler_ident(t);
  return is_handler_ident(t.substr(0, dot)) && is_handler_ident(t.substr(dot + 1));
}

std::optional<TrailingArgs> trailing_args(std::string_view text) {
  const std::string_view t = ws::trim_start(text);
  if (t.empty() || t[0] != ',') return std::nullopt;
  TrailingArgs out;
  std::size_t depth = 0;
  std::size_t start = 1;
  std::size_t j = 1;
  while (j < t.size()) {
    const char c = t[j];
    if (is_quote(c)) {
      std::size_t k = j + 1;
      while (k < t.size() && t[k] != c) k += t[k] == '\\' ? 2 : 1;
      j = k + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) {
        --depth;
      } else if (c == ')') {
        out.args.push_back(t.substr(start, j - start));
        out.closed = true;
        return out;
      } else {
        return std::nullopt;
      }
    } else if (c == ',' && depth == 0) {
      out.args.push_back(t.substr(start, j - start));
      start = j + 1;
    }
    ++j;
  }
  out.args.push_back(t.substr(std::min(start, t.size())));
  return out;
}

namespace {

// Most files call no router method, and a needle the file lacks is in none
// of its lines: only the needles the file holds are looked for, line by line.
const vesk_core::MultiFind& router_method_finder() {
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles;
    for (const RouterMethod& r : ROUTER_METHODS) needles.push_back(r.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early router_method_finder_early([] { router_method_finder(); });

// Whether some held method call is written with a quoted path right after
// it: the quote, then '/', past nothing but what a line's trim could skip
// (any control or space byte and any byte past ASCII, never a line feed).
// Map and cache reads (".get(key)", ".delete(key)") hold the needles in most
// files, and such files are passed over before their lines are read.
bool quoted_path_call_held(std::string_view source, const std::vector<bool>& held) {
  for (std::size_t k = 0; k < ROUTER_METHODS.size(); ++k) {
    if (!held[k]) continue;
    const std::string_view needle = ROUTER_METHODS[k].needle;
    for (std::size_t at = source.find(needle); at != std::string_view::npos; at = source.find(needle, at + 1)) {
      std::size_t i = at + needle.size();
      while (i < source.size() && source[i] != '\n' &&
             (static_cast<unsigned char>(source[i]) <= 0x20 || static_cast<unsigned char>(source[i]) >= 0x80))
        ++i;
      if (i + 1 < source.size() && is_quote(source[i]) && source[i + 1] == '/') return true;
    }
  }
  return false;
}

// Steps back from `at` over white space and what is no code (comments):
// the offset just after the last code byte before `at`, at most `budget`
// bytes back.
std::size_t back_over_blank(std::string_view source, JsCode& code, std::size_t at, std::size_t& budget) {
  while (at > 0 && budget > 0) {
    const std::size_t i = at - 1;
    if (!code.is_code(i)) {
      const std::size_t start = code.literal_start(i).value_or(i);
      // A string or template ends the chain: only comments are passed over.
      if (is_quote(source[start])) return at;
      budget -= std::min(budget, at - start);
      at = start;
    } else if (ws::ws_len_before(source, at) > 0) {
      const std::size_t w = ws::ws_len_before(source, at);
      budget -= std::min(budget, w);
      at -= w;
    } else {
      return at;
    }
  }
  return at;
}

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}  // namespace

std::optional<std::string_view> chain_head(std::string_view source, JsCode& code, std::size_t dot) {
  constexpr int MAX_LINKS = 64;
  std::size_t budget = 4096;  // bytes of white space and comments passed over, in all
  std::size_t at = dot;       // a "." of the chain
  for (int link = 0; link < MAX_LINKS; ++link) {
    if (at > 0 && source[at - 1] == '?') --at;  // ?.
    at = back_over_blank(source, code, at, budget);
    if (at == 0) return std::nullopt;
    // A call: its arguments are passed over to the name called.
    if (source[at - 1] == ')') {
      const auto open = code.open_of(at - 1);
      if (!open) return std::nullopt;
      at = back_over_blank(source, code, *open, budget);
      if (at > 0 && source[at - 1] == '.' && at > 1 && source[at - 2] == '?') at -= 2;  // f?.()
    }
    const std::size_t end = at;
    while (at > 0 && ident_byte(source[at - 1])) --at;
    if (at == end || (source[at] >= '0' && source[at] <= '9')) return std::nullopt;
    const std::string_view name = source.substr(at, end - at);
    const std::size_t before = back_over_blank(source, code, at, budget);
    if (before == 0 || source[before - 1] != '.' || (before > 1 && source[before - 2] == '.')) return name;
    at = before - 1;
  }
  return std::nullopt;
}

void scan_router_calls(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs,
                       std::uint64_t& client_calls_skipped, std::string_view path,
                       const vesk_code_domain::js_clients::ImportedNames& imported) {
  const std::vector<bool> held = router_method_finder().present(source);
  if (std::find(held.begin(), held.end(), true) == held.end()) return;
  if (!quoted_path_call_held(source, held)) return;
  const bool test_file = vesk_code_domain::is_test_path(path).has_value();
  for_each_line(source, [&](std::string_view line, std::uint32_t i) {
    const std::string_view t = ws::trim(line);
    const auto line_offset = static_cast<std::size_t>(t.data() - source.data());
    for (std::size_t k = 0; k < ROUTER_METHODS.size(); ++k) {
      if (!held[k]) continue;
      const auto& [m, needle] = ROUTER_METHODS[k];
      // The first call of the method that is code: one in a comment or a
      // string (a usage example in a doc comment) declares nothing.
      auto at = t.find(needle);
      while (at != std::string_view::npos && !code.is_code(line_offset + at)) at = t.find(needle, at + 1);
      if (at == std::string_view::npos) continue;
      const std::string_view rest = ws::trim_start(t.substr(at + needle.size()));
      if (rest.empty() || !is_quote(rest[0])) continue;
      const auto close = rest.find(rest[0], 1);
      if (close == std::string_view::npos) continue;
      const std::string_view path = rest.substr(1, close - 1);
      if (path.empty() || path.size() > 256 || path[0] != '/') continue;
      const std::string_view after = rest.substr(close + 1);
      // The router is the chain's first name: the receiver before the call
      // on its line, or for a call continuing a chain from an earlier line
      // (a line starting ".get("), the name that chain starts with. A chain
      // that starts with no name, or with a name an import binds to an HTTP
      // client library (superagent's request.get('/api/x')) or to a
      // Playwright test's request fixture, page or request context
      // (request.post('/api/login', { data })), registers no route: such a
      // call sends a request.
      const auto head = chain_head(source, code, line_offset + at);
      const bool continued = at == 0;
      if ((continued && !head) ||
          (head && (imported.http_client(*head) || imported.spec_of(*head) == "@playwright/test"))) {
        ++client_calls_skipped;
        continue;
      }
      const std::string_view receiver =
          continued ? *head : vesk_code_domain::endpoint::ident_before(t, at);
      if (vesk_code_domain::endpoint::is_http_client_receiver(receiver) && !client_call_accepted(after)) {
        ++client_calls_skipped;
        continue;
      }
      if (has_client_marker(t)) continue;
      // In a test a call that passes the path alone, or a path it builds on
      // (request(app).get('/e/five/' + id)), sends a request to the system
      // (supertest's request(app).post('/x'), an agent's get('/x')): only a
      // call that hands over a handler, a mock server's, declares one.
      if (test_file && !ws::trim_start(after).starts_with(',')) {
        ++client_calls_skipped;
        continue;
      }
      std::string_view handler;
      if (auto list = trailing_args(after); list && list->closed) {
        if (auto h = last_nonempty(*list); h && is_handler_reference(*h)) handler = *h;
      }
      auto key = add_method(table, path, m, handler, i);
      if (key && !handler.empty()) refs.try_emplace({key->first, key->second, std::string(handler)}, i);
    }
  });
}

}  // namespace vesk_code_extractors::ts_routes
