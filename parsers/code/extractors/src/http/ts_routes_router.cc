// Router method calls: `.get('/path', ..., handler)` on one line.
#include <algorithm>
#include <array>
#include <unordered_map>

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

// Whether a name of the file is a server router or app, as the code makes
// or states it: bound by an import to a server package (import express from
// 'express', import { Hono } from 'hono'), or to a module of the repository;
// assigned from what such a name makes (const app = express(), const r =
// express.Router(), const app = new Hono(), const api = app.route('/api'),
// const r = require('express').Router()); stated to be of such a type
// (router: Router, app: FastifyInstance); or exported as the file's router
// (module.exports = router, export default router). A parameter or a value of
// no stated type (state, agent, a Map, this.store) is no router: its
// .get('/api/x') reads a value or sends a request. Read a few names deep.
class ServerReceivers {
 public:
  ServerReceivers(std::string_view source, JsCode& code, const vesk_code_domain::js_clients::ImportedNames& imported)
      : source_(source), code_(code), imported_(imported) {}

  bool is_router(std::string_view name, int depth = 0) {
    if (const auto at = memo_.find(name); at != memo_.end()) return at->second;
    if (const auto spec = imported_.spec_of(name)) {
      const bool yes = vesk_code_domain::js_clients::is_http_server_package(*spec) ||
                       !vesk_code_domain::js_clients::package_shaped(*spec);
      memo_.emplace(name, yes);
      return yes;
    }
    if (depth > 4) return false;
    memo_.emplace(name, false);  // a cycle (a = b; b = a) proves nothing
    const bool yes = read_bindings(name, depth);
    memo_[name] = yes;
    return yes;
  }

 private:
  // What the expression at `pos` makes: a require of a server package, or
  // the chain of a router name.
  bool makes_router(std::size_t pos, int depth) {
    auto skip_ws = [&] {
      while (pos < source_.size() && ws::ws_len_at(source_, pos) > 0) pos += ws::ws_len_at(source_, pos);
    };
    skip_ws();
    for (std::string_view kw : {std::string_view("await"), std::string_view("new")}) {
      if (source_.substr(pos).starts_with(kw) && pos + kw.size() < source_.size() &&
          !ident_byte(source_[pos + kw.size()])) {
        pos += kw.size();
        skip_ws();
      }
    }
    const std::size_t start = pos;
    while (pos < source_.size() && ident_byte(source_[pos])) ++pos;
    if (pos == start || (source_[start] >= '0' && source_[start] <= '9')) return false;
    const std::string_view name = source_.substr(start, pos - start);
    if (name == "require") {
      skip_ws();
      if (pos >= source_.size() || source_[pos] != '(') return false;
      ++pos;
      skip_ws();
      if (pos >= source_.size() || !is_quote(source_[pos])) return false;
      const auto close = source_.find(source_[pos], pos + 1);
      if (close == std::string_view::npos || close - pos > 256) return false;
      return vesk_code_domain::js_clients::is_http_server_package(source_.substr(pos + 1, close - pos - 1));
    }
    return is_router(name, depth + 1);
  }

  bool exported_before(std::size_t at) {
    std::size_t b = at;
    while (b > 0 && ws::ws_len_before(source_, b) > 0) b -= ws::ws_len_before(source_, b);
    const std::string_view before = source_.substr(0, b);
    if (before.ends_with("export default")) return true;
    if (!before.ends_with('=') || before.ends_with("==")) return false;
    std::size_t e = b - 1;
    while (e > 0 && ws::ws_len_before(source_, e) > 0) e -= ws::ws_len_before(source_, e);
    return source_.substr(0, e).ends_with("module.exports");
  }

  bool read_bindings(std::string_view name, int depth) {
    for (std::size_t at = source_.find(name); at != std::string_view::npos; at = source_.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if (end < source_.size() && ident_byte(source_[end])) continue;
      if (at > 0 && ident_byte(source_[at - 1])) continue;
      if (at > 0 && source_[at - 1] == '.' && !source_.substr(0, at - 1).ends_with("this")) continue;
      if (!code_.is_code(at)) continue;
      if (exported_before(at)) return true;
      std::size_t p = end;
      while (p < source_.size() && ws::ws_len_at(source_, p) > 0) p += ws::ws_len_at(source_, p);
      if (p >= source_.size()) continue;
      if (source_[p] == '?' && p + 1 < source_.size() && source_[p + 1] == ':') ++p;  // app?: Express
      const char c = source_[p];
      const char next = p + 1 < source_.size() ? source_[p + 1] : '\0';
      const bool assigned = c == '=' && next != '=' && next != '>';
      const bool typed = c == ':' && next != ':';
      if ((assigned || typed) && makes_router(p + 1, depth)) return true;
    }
    return false;
  }

  std::string_view source_;
  JsCode& code_;
  const vesk_code_domain::js_clients::ImportedNames& imported_;
  std::unordered_map<std::string_view, bool> memo_;
};

// The name after `this.` when the head is `this` (this.app.get(...)).
std::optional<std::string_view> member_after_this(std::string_view source, std::string_view head) {
  std::size_t p = static_cast<std::size_t>(head.data() - source.data()) + head.size();
  while (p < source.size() && ws::ws_len_at(source, p) > 0) p += ws::ws_len_at(source, p);
  if (p >= source.size() || source[p] != '.') return std::nullopt;
  ++p;
  while (p < source.size() && ws::ws_len_at(source, p) > 0) p += ws::ws_len_at(source, p);
  const std::size_t start = p;
  while (p < source.size() && ident_byte(source[p])) ++p;
  if (p == start) return std::nullopt;
  return source.substr(start, p - start);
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
                       std::uint64_t& client_calls_skipped, std::uint64_t& no_router_skipped, std::string_view path,
                       const vesk_code_domain::js_clients::ImportedNames& imported) {
  const std::vector<bool> held = router_method_finder().present(source);
  if (std::find(held.begin(), held.end(), true) == held.end()) return;
  if (!quoted_path_call_held(source, held)) return;
  const bool test_file = vesk_code_domain::is_test_path(path).has_value();
  ServerReceivers receivers(source, code, imported);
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
      // A route is registered on a server router or app the code ties the
      // receiver to; any other value's .get('/x') reads or sends.
      {
        std::optional<std::string_view> router = head;
        if (router && *router == "this") router = member_after_this(source, *router);
        if (!router || !receivers.is_router(*router)) {
          ++no_router_skipped;
          continue;
        }
      }
      std::string_view handler;
      if (auto list = trailing_args(after); list && list->closed) {
        if (auto h = last_nonempty(*list); h && is_handler_reference(*h)) handler = *h;
      }
      auto key = add_method(table, path, m, handler, i);
      if (key) table[*key].routers.emplace_back(i, std::string(head.value_or(receiver)));
      if (key && !handler.empty()) refs.try_emplace({key->first, key->second, std::string(handler)}, i);
    }
  });
}

}  // namespace vesk_code_extractors::ts_routes
