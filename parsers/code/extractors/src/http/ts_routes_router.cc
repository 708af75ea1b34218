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
      while (i < source.size() &&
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

  // What the expression at `pos` makes: a require of a server package, or
  // the chain of a router name.
  bool makes_router(std::size_t pos, int depth = 0) {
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

  // Whether `module.exports =` or `export default` stands just before `at`.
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

 private:
  bool read_bindings(std::string_view name, int depth) {
    for (std::size_t at = source_.find(name); at != std::string_view::npos; at = source_.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if (end < source_.size() && ident_byte(source_[end])) continue;
      if (at > 0 && ident_byte(source_[at - 1])) continue;
      if (at > 0 && source_[at - 1] == '.' && !source_.substr(0, at - 1).ends_with("this")) continue;
      if (!code_.is_code(at)) continue;
      std::size_t p = end;
      while (p < source_.size() && ws::ws_len_at(source_, p) > 0) p += ws::ws_len_at(source_, p);
      // module.exports = app => {...} exports the function, not its parameter.
      if (exported_before(at) && !source_.substr(p).starts_with("=>")) return true;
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


// Parameters of exported functions: a route declared on one is kept with the
// function's export name and the parameter's index, and a call handing a
// router to such a function of another module is recorded for the build.
class ExportedParams {
 public:
  ExportedParams(std::string_view source, JsCode& code, ServerReceivers& receivers)
      : s_(source), code_(code), receivers_(receivers) {}

  // The exported function that declares `name` as a parameter, nearest
  // before `before`: (export name, 0-based index).
  std::optional<std::pair<std::string, std::uint32_t>> param_of(std::string_view name, std::size_t before) {
    std::optional<std::pair<std::string, std::uint32_t>> found;
    int seen = 0;
    for (std::size_t at = s_.find(name); at != std::string_view::npos && at < before && seen < 64;
         at = s_.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((end < s_.size() && ident_byte(s_[end])) || (at > 0 && ident_byte(s_[at - 1]))) continue;
      if (!code_.is_code(at)) continue;
      ++seen;
      // The nearest parameter of that name decides: one of a function of
      // no export (a nearer scope) hides an exported one's.
      declared_ = false;
      if (auto p = declared_at(at, end)) found = std::move(p);
      else if (declared_) found.reset();
    }
    return found;
  }

 private:
  std::size_t skip_ws(std::size_t p) const {
    while (p < s_.size() && ws::ws_len_at(s_, p) > 0) p += ws::ws_len_at(s_, p);
    return p;
  }
  std::size_t back_ws(std::size_t p) const {
    while (p > 0 && ws::ws_len_before(s_, p) > 0) p -= ws::ws_len_before(s_, p);
    return p;
  }
  bool word_before(std::size_t p, std::string_view w) const {
    return s_.substr(0, p).ends_with(w) && (p == w.size() || !ident_byte(s_[p - w.size() - 1]));
  }
  // The identifier ending at `p`, if one does.
  std::string_view ident_before(std::size_t p) const {
    std::size_t b = p;
    while (b > 0 && ident_byte(s_[b - 1])) --b;
    if (b == p || (s_[b] >= '0' && s_[b] <= '9')) return {};
    return s_.substr(b, p - b);
  }

  // The parameter written at [at, end): the enclosing list is a function's.
  std::optional<std::pair<std::string, std::uint32_t>> declared_at(std::size_t at, std::size_t end) {
    const std::size_t before = back_ws(at);
    const std::size_t after = skip_ws(end);
    if (after >= s_.size()) return std::nullopt;
    // A lone arrow parameter: app => { ... }.
    if (s_.substr(after).starts_with("=>")) {
      if (before > 0 && (s_[before - 1] == '(' || s_[before - 1] == ',')) {
        // falls through to the list below only when enclosed
      } else {
        return exported_as(before, {}, 0);
      }
    }
    if (before == 0 || (s_[before - 1] != '(' && s_[before - 1] != ',')) return std::nullopt;
    const char c = s_[after];
    if (c != ',' && c != ')' && c != ':' && c != '=' && c != '?') return std::nullopt;
    // Back to the list's "(", counting the commas of its level.
    std::uint32_t index = 0;
    std::size_t open = before - 1;
    int depth = 0;
    for (std::size_t budget = 512;; --budget) {
      if (budget == 0) return std::nullopt;
      const char b = s_[open];
      if (code_.is_code(open)) {
        if (b == ')' || b == ']' || b == '}') ++depth;
        else if (b == '(' || b == '[' || b == '{') {
          if (depth == 0) {
            if (b != '(') return std::nullopt;
            break;
          }
          --depth;
        } else if (b == ',' && depth == 0) {
          ++index;
        } else if (b == ';' && depth == 0) {
          return std::nullopt;
        }
      }
      if (open == 0) return std::nullopt;
      --open;
    }
    // Forward to its ")", then a body: "{" or "=>" (past a stated type).
    std::size_t close = end;
    depth = 0;
    for (std::size_t budget = 512;; ++close, --budget) {
      if (budget == 0 || close >= s_.size()) return std::nullopt;
      if (!code_.is_code(close)) continue;
      const char b = s_[close];
      if (b == '(' || b == '[' || b == '{') ++depth;
      else if (b == ')' || b == ']' || b == '}') {
        if (depth == 0) {
          if (b != ')') return std::nullopt;
          break;
        }
        --depth;
      }
    }
    std::size_t body = skip_ws(close + 1);
    bool arrow = false;
    if (body < s_.size() && s_[body] == ':') {
      std::size_t q = body;
      for (std::size_t budget = 256; q < s_.size() && budget > 0 && s_[q] != '{' && !s_.substr(q).starts_with("=>");
           ++q, --budget) {
      }
      body = q;
    }
    if (body >= s_.size()) return std::nullopt;
    if (s_.substr(body).starts_with("=>")) arrow = true;
    else if (s_[body] != '{') return std::nullopt;
    // What stands before the "(": function [name], or an arrow's start.
    std::size_t head = back_ws(open);
    std::string_view fn_name;
    if (!arrow) {
      fn_name = ident_before(head);
      if (fn_name == "function") {
        fn_name = {};
      } else if (!fn_name.empty()) {
        head = back_ws(head - fn_name.size());
        if (head > 0 && s_[head - 1] == '*') head = back_ws(head - 1);
      } else {
        return std::nullopt;
      }
      if (!word_before(head, "function")) return std::nullopt;
      head = back_ws(head - 8);
    }
    if (word_before(head, "async")) head = back_ws(head - 5);
    return exported_as(head, fn_name, index);
  }

  // The export name of a function whose text starts just after `head`:
  // module.exports = / export default -> "default"; export function f -> f;
  // exports.f = -> f; const f = ... or function f, exported by a later
  // module.exports = f or export default f -> "default", export const f -> f.
  std::optional<std::pair<std::string, std::uint32_t>> exported_as(std::size_t head, std::string_view fn_name,
                                                                    std::uint32_t index) {
    declared_ = true;
    if (receivers_.exported_before(head)) return std::pair{std::string("default"), index};
    if (!fn_name.empty() && word_before(head, "export")) return std::pair{std::string(fn_name), index};
    if (head > 0 && s_[head - 1] == '=' && (head < 2 || (s_[head - 2] != '=' && s_[head - 2] != '!'))) {
      const std::size_t lhs_end = back_ws(head - 1);
      const std::string_view lhs = ident_before(lhs_end);
      if (lhs.empty()) return std::nullopt;
      const std::size_t lhs_start = lhs_end - lhs.size();
      if (lhs_start > 0 && s_[lhs_start - 1] == '.') {
        const std::size_t obj = lhs_start - 1;
        if (word_before(obj, "exports") || s_.substr(0, obj).ends_with("module.exports"))
          return std::pair{std::string(lhs), index};
        return std::nullopt;
      }
      std::size_t decl = back_ws(lhs_start);
      bool declared = false;
      for (std::string_view kw : {"const", "let", "var"})
        if (word_before(decl, kw)) {
          declared = true;
          decl = back_ws(decl - kw.size());
          break;
        }
      if (!declared) return std::nullopt;
      if (word_before(decl, "export")) return std::pair{std::string(lhs), index};
      fn_name = lhs;
    }
    if (fn_name.empty()) return std::nullopt;
    return exported_later(fn_name, index);
  }

  std::optional<std::pair<std::string, std::uint32_t>> exported_later(std::string_view name, std::uint32_t index) {
    for (std::size_t at = s_.find(name); at != std::string_view::npos; at = s_.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((end < s_.size() && ident_byte(s_[end])) || (at > 0 && ident_byte(s_[at - 1]))) continue;
      if (at > 0 && s_[at - 1] == '.') continue;
      if (!code_.is_code(at)) continue;
      const std::size_t after = skip_ws(end);
      if (after < s_.size() && (s_[after] == '(' || s_[after] == '.' || s_[after] == '=')) continue;
      if (receivers_.exported_before(at)) return std::pair{std::string("default"), index};
      const std::size_t b = back_ws(at);
      if (b > 0 && s_[b - 1] == '=' && (b < 2 || s_[b - 2] != '=')) {
        const std::size_t lhs_end = back_ws(b - 1);
        const std::string_view lhs = ident_before(lhs_end);
        const std::size_t lhs_start = lhs_end - lhs.size();
        if (!lhs.empty() && lhs_start > 0 && s_[lhs_start - 1] == '.' &&
            (word_before(lhs_start - 1, "exports") || s_.substr(0, lhs_start - 1).ends_with("module.exports")))
          return std::pair{std::string(lhs), index};
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  JsCode& code_;
  ServerReceivers& receivers_;
  bool declared_ = false;  // the last occurrence read was a function's parameter
};

// The arguments of the call whose "(" is at `open`, each as (offset, text
// trimmed); none past a bound or when the list does not close.
std::optional<std::vector<std::pair<std::size_t, std::string_view>>> call_args(std::string_view s, JsCode& code,
                                                                               std::size_t open) {
  std::vector<std::pair<std::size_t, std::string_view>> out;
  int depth = 0;
  std::size_t start = open + 1;
  auto push = [&](std::size_t e) {
    std::size_t b = start;
    while (b < e && ws::ws_len_at(s, b) > 0) b += ws::ws_len_at(s, b);
    std::size_t f = e;
    while (f > b && ws::ws_len_before(s, f) > 0) f -= ws::ws_len_before(s, f);
    out.emplace_back(b, s.substr(b, f - b));
  };
  for (std::size_t j = open + 1; j < s.size() && j < open + 1024; ++j) {
    if (!code.is_code(j)) continue;
    const char c = s[j];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (c != ')') return std::nullopt;
        push(j);
        if (out.size() == 1 && out.front().second.empty()) out.clear();
        return out;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      push(j);
      start = j + 1;
    }
  }
  return std::nullopt;
}

// The calls of a function of another module of the repository that hand it
// a router: require('./routes')(app), or routes(app) / mount(app) where an
// import binds the name to a module of the repository. Each argument that is
// a router (or a parameter of an exported function of this file) is kept.
void scan_router_passes(std::string_view s, JsCode& code, std::span<const vesk_code_domain::ImportStmt> imports,
                        ServerReceivers& receivers, ExportedParams& params,
                        std::vector<vesk_code_domain::nav_fact::PassesRouter>& passes) {
  namespace it = vesk_code_domain::import_target;
  auto relative = [](std::string_view spec) { return spec.starts_with("./") || spec.starts_with("../"); };
  auto take = [&](std::string_view spec, std::string_view name, std::size_t open) {
    const auto args = call_args(s, code, open);
    if (!args) return;
    for (std::size_t k = 0; k < args->size() && k < 8; ++k) {
      const auto& [at, text] = (*args)[k];
      if (text.empty()) continue;
      vesk_code_domain::nav_fact::PassesRouter fact{std::string(spec), std::string(name),
                                                    static_cast<std::uint32_t>(k), {}, 0};
      const bool ident = std::all_of(text.begin(), text.end(), ident_byte) && !(text[0] >= '0' && text[0] <= '9');
      if (ident) {
        if (receivers.is_router(text)) {
          passes.push_back(std::move(fact));
        } else if (auto via = params.param_of(text, at)) {
          fact.via = std::move(via->first);
          fact.via_arg = via->second;
          passes.push_back(std::move(fact));
        }
      } else if (receivers.makes_router(at)) {
        passes.push_back(std::move(fact));
      }
    }
  };
  // require('./routes')(app)
  for (std::size_t at = s.find("require("); at != std::string_view::npos; at = s.find("require(", at + 1)) {
    if ((at > 0 && (ident_byte(s[at - 1]) || s[at - 1] == '.')) || !code.is_code(at)) continue;
    std::size_t p = at + 8;
    while (p < s.size() && ws::ws_len_at(s, p) > 0) p += ws::ws_len_at(s, p);
    if (p >= s.size() || !is_quote(s[p])) continue;
    const auto close = s.find(s[p], p + 1);
    if (close == std::string_view::npos || close - p > 256) continue;
    const std::string_view spec = s.substr(p + 1, close - p - 1);
    if (!relative(spec)) continue;
    p = close + 1;
    while (p < s.size() && ws::ws_len_at(s, p) > 0) p += ws::ws_len_at(s, p);
    if (p >= s.size() || s[p] != ')') continue;
    ++p;
    while (p < s.size() && ws::ws_len_at(s, p) > 0) p += ws::ws_len_at(s, p);
    if (p >= s.size() || s[p] != '(') continue;
    take(spec, "default", p);
  }
  // routes(app) over import routes from './routes' (or a named import).
  for (const auto& stmt : imports) {
    const auto* sym = std::get_if<it::Symbol>(&stmt.target);
    if (!sym || !relative(sym->module)) continue;
    const std::string_view local = sym->alias ? *sym->alias : sym->name;
    if (local.empty() || local == "*") continue;
    for (std::size_t at = s.find(local); at != std::string_view::npos; at = s.find(local, at + 1)) {
      const std::size_t end = at + local.size();
      if ((end < s.size() && ident_byte(s[end])) || (at > 0 && (ident_byte(s[at - 1]) || s[at - 1] == '.'))) continue;
      if (!code.is_code(at)) continue;
      std::size_t p = end;
      while (p < s.size() && ws::ws_len_at(s, p) > 0) p += ws::ws_len_at(s, p);
      if (p >= s.size() || s[p] != '(') continue;
      take(sym->module, sym->name, p);
    }
  }
}

// The ")" in code closing the call whose "(" is at `open`, within a bound.
std::optional<std::size_t> call_close(std::string_view s, JsCode& code, std::size_t open) {
  int depth = 0;
  for (std::size_t j = open + 1; j < s.size() && j < open + 4096; ++j) {
    if (!code.is_code(j)) continue;
    const char c = s[j];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return c == ')' ? std::optional(j) : std::nullopt;
      --depth;
    }
  }
  return std::nullopt;
}

// The offset of the first code byte from `at` on past white space and
// comments (a string or template literal is code's end: returned as is).
std::size_t skip_blank(std::string_view s, JsCode& code, std::size_t at) {
  for (std::size_t budget = 4096; at < s.size() && budget > 0; --budget) {
    if (const std::size_t w = ws::ws_len_at(s, at); w > 0) {
      at += w;
    } else if (!code.is_code(at) && !is_quote(s[code.literal_start(at).value_or(at)])) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

// `router.route('/items').get(list).post(create)`: every method called along
// the chain of a `.route()` of one quoted path on a server router or app is
// a route at that path, handled by the method call's last argument.
void scan_route_chains(std::string_view s, JsCode& code, ServerReceivers& receivers, RouteTable& table,
                       HandlerRefs& refs) {
  static constexpr std::string_view NEEDLE = ".route(";
  for (std::size_t at = s.find(NEEDLE); at != std::string_view::npos; at = s.find(NEEDLE, at + 1)) {
    if (!code.is_code(at)) continue;
    const auto head = chain_head(s, code, at);
    std::optional<std::string_view> router = head;
    if (router && *router == "this") router = member_after_this(s, *router);
    if (!router || !receivers.is_router(*router)) continue;
    const std::size_t open = at + NEEDLE.size() - 1;
    const auto args = call_args(s, code, open);
    if (!args || args->size() != 1) continue;  // app.route('/api', sub) mounts a router
    const std::string_view lit = args->front().second;
    if (lit.size() < 3 || (lit.front() != '\'' && lit.front() != '"') || lit.back() != lit.front()) continue;
    const std::string_view path = lit.substr(1, lit.size() - 2);
    if (path.size() > 256 || path.front() != '/' || path.find(lit.front()) != std::string_view::npos) continue;
    auto close = call_close(s, code, open);
    for (int link = 0; close && link < 16; ++link) {
      std::size_t p = skip_blank(s, code, *close + 1);
      if (p + 1 < s.size() && s[p] == '?' && s[p + 1] == '.') ++p;
      if (p >= s.size() || s[p] != '.') break;
      p = skip_blank(s, code, p + 1);
      const std::size_t name_at = p;
      while (p < s.size() && ident_byte(s[p])) ++p;
      const std::string_view method = s.substr(name_at, p - name_at);
      p = skip_blank(s, code, p);
      if (method.empty() || p >= s.size() || s[p] != '(') break;
      const bool verb = std::any_of(ROUTER_METHODS.begin(), ROUTER_METHODS.end(),
                                    [&](const RouterMethod& r) { return r.name == method; });
      if (!verb) break;
      const auto margs = call_args(s, code, p);
      close = call_close(s, code, p);
      // A method handed a path of its own (`.get('/x', h)`) is read on its line.
      if (!margs || margs->empty()) continue;
      if (const std::string_view first = margs->front().second; !first.empty() && is_quote(first[0])) continue;
      std::string_view handler = margs->back().second;
      if (!is_handler_reference(handler)) handler = {};
      const std::uint32_t line = line_at(s, name_at);
      const auto key = add_method(table, path, method, handler, line, nullptr);
      if (!key) continue;
      table[*key].routers.emplace_back(line, std::string(*head));
      if (!handler.empty()) refs.try_emplace({key->first, key->second, std::string(handler)}, line);
    }
  }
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

namespace {

// Bytes of a route call's arguments read after its path, over lines.
constexpr std::size_t MAX_ARGS_BYTES = 4096;

// The line from `at` on past white space (a few hundred bytes at most), from
// its first byte on; empty when none is met.
std::string_view path_line_after(std::string_view source, std::size_t at) {
  const std::size_t limit = std::min(source.size(), at + 512);
  while (at < limit && ws::ws_len_at(source, at) > 0) at += ws::ws_len_at(source, at);
  if (at >= limit) return {};
  const std::size_t nl = source.find('\n', at);
  return ws::trim_end(source.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
}

}  // namespace

void scan_router_calls(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs,
                       std::uint64_t& client_calls_skipped, std::uint64_t& no_router_skipped, std::string_view path,
                       const vesk_code_domain::js_clients::ImportedNames& imported,
                       std::span<const vesk_code_domain::ImportStmt> imports,
                       std::vector<vesk_code_domain::nav_fact::PassesRouter>* passes) {
  ServerReceivers receivers(source, code, imported);
  ExportedParams params(source, code, receivers);
  if (passes) scan_router_passes(source, code, imports, receivers, params, *passes);
  scan_route_chains(source, code, receivers, table, refs);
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
      std::string_view rest = ws::trim_start(t.substr(at + needle.size()));
      // A call written over lines (app.get(\n  '/login',\n  login\n)): the
      // path opens the next line that is not blank.
      if (rest.empty()) rest = path_line_after(source, line_offset + at + needle.size());
      if (rest.empty() || !is_quote(rest[0])) continue;
      const auto close = rest.find(rest[0], 1);
      if (close == std::string_view::npos) continue;
      const std::string_view path = rest.substr(1, close - 1);
      if (path.empty() || path.size() > 256 || path[0] != '/') continue;
      // The arguments after the path, read on over lines up to a bound.
      const std::size_t args_at = static_cast<std::size_t>(rest.data() - source.data()) + close + 1;
      const std::string_view after = source.substr(args_at, MAX_ARGS_BYTES);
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
      std::optional<std::pair<std::string, std::uint32_t>> param;
      {
        std::optional<std::string_view> router = head;
        if (router && *router == "this") router = member_after_this(source, *router);
        if (!router || !receivers.is_router(*router)) {
          // A parameter of an exported function: a route when a caller
          // hands it a router (kept for the build to judge).
          if (router && head && *head != "this") param = params.param_of(*router, line_offset + at);
          if (!param) {
            ++no_router_skipped;
            continue;
          }
        }
      }
      std::string_view handler;
      if (auto list = trailing_args(after); list && list->closed) {
        if (auto h = last_nonempty(*list); h && is_handler_reference(*h)) handler = *h;
      }
      auto key = add_method(table, path, m, handler, i, param ? &*param : nullptr);
      if (key) {
        RouteEntry& entry = table[*key];
        entry.routers.emplace_back(i, std::string(head.value_or(receiver)));
        // Files are read up to 16 MiB: an offset fits.
        entry.path_at.emplace_back(i, static_cast<std::uint32_t>(rest.data() - source.data()));
      }
      if (key && !handler.empty()) refs.try_emplace({key->first, key->second, std::string(handler)}, i);
    }
  });
}

}  // namespace vesk_code_extractors::ts_routes
