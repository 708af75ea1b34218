// Routes found by two linear scans of the text (Compojure verb forms and
// route vectors) and HTTP client calls through clj-http and hato.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_clojure {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ep = vesk_code_domain::endpoint;
using vesk_core::CellPayload;

namespace {

constexpr std::size_t NPOS = std::string_view::npos;
// Stands in a URL for a part whose value is not known from the source text.
constexpr std::string_view PLACEHOLDER = "${\xE2\x80\xA6}";

using RouteKeys = std::set<std::pair<std::string, std::string>>;

// The comma belongs here because Clojure reads it as white space.
bool scan_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }

// The colon and slash count as symbol characters, so the scan for `:get` passes over `::get` and
// `:get/all`.
bool symbol_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_?!*+<>=.'/:#$%&|").find(c) != NPOS;
}
// A keyword's neighbour: absent, or an ASCII byte that is no symbol character.
bool keyword_edge(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  // A byte of 0x80 or above belongs to a non-ASCII character, which is treated as part of a longer
  // name and so is no edge.
  return static_cast<unsigned char>(c) < 0x80 && !symbol_byte(c);
}

// The next position of a byte or a whole keyword at or after `from`,
// remembered: the scans ask with growing offsets, so a far answer is found
// once and reused instead of being searched again for every candidate.
class NextFinder {
 public:
  // Nothing matches between from_ and at_, so a question from inside that range has the same
  // answer. After a search from 10 that found 50, asking from 30 returns 50 at once, while 51
  // searches again. A remembered NPOS holds for all later offsets. One object must be used with
  // one kind of search only, since the answer does not record what was looked for.
  template <class Find>
  std::size_t next(std::size_t from, Find&& find) {
    if (from_ != NPOS && from >= from_ && (at_ == NPOS || from <= at_)) return at_;
    from_ = from;
    at_ = find(from);
    return at_;
  }

 private:
  std::size_t from_ = NPOS, at_ = NPOS;
};

// Redacts and normalises the path before comparing, so two spellings with the same canonical path
// give one ROUTE node for a verb. The node gets Medium confidence, as it comes from a text match,
// and no edge is added.
void emit_clojure_route(std::string_view verb, std::string_view path, const FileCtx& fc, ClojureParseState& st,
                        RouteKeys& keys) {
  const std::string canonical =
      ep::canonical_http_path(vesk_code_domain::snapshots::redact_untrusted(path).text);
  if (!keys.emplace(std::string(verb), canonical).second) return;
  const std::string qname = ep::route_qname(verb, canonical);
  const NodeId id = NodeId::from_parts("code", fc.repo, nk::ROUTE, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Medium, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
}

// Searches the raw text for an opening bracket, the verb, one space and a quote, so `(GET "/users"
// ...)` gives GET and `/users`. Verbs are handled one after another, which makes the order of new
// nodes follow the verb list, not the file.
void verb_form_scan(const FileCtx& fc, ClojureParseState& st, RouteKeys& keys) {
  const std::string_view text = fc.source;
  for (std::string_view verb : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "ANY"}) {
    const std::string needle = fmt::format("({} \"", verb);
    // Declared inside the verb loop, since the offsets start again from zero for each verb.
    NextFinder quotes;
    std::size_t from = 0;
    while (true) {
      const std::size_t at = text.find(needle, from);
      if (at == NPOS) break;
      const std::size_t start = at + needle.size();
      const std::size_t close = quotes.next(start, [&](std::size_t f) { return text.find('"', f); });
      // An empty path, or a quote that is never closed, gives no route.
      if (close != NPOS && close > start) emit_clojure_route(verb, text.substr(start, close - start), fc, st, keys);
      from = start;
    }
  }
}

// Finds vectors such as `["/users" {:get list :post add}]`, which gives GET and POST for `/users`.
// It starts from a quote, looks back for `[` and then forward for the map, without using the
// syntax tree.
void vector_route_scan(const FileCtx& fc, ClojureParseState& st, RouteKeys& keys) {
  static constexpr std::array<std::string_view, 7> KEYWORDS = {"get", "post", "put", "patch",
                                                               "delete", "head", "options"};
  const std::string_view text = fc.source;
  NextFinder quotes, braces;
  std::array<NextFinder, KEYWORDS.size()> keyword_at;
  std::array<std::string, KEYWORDS.size()> needles;
  for (std::size_t k = 0; k < KEYWORDS.size(); ++k) needles[k] = fmt::format(":{}", KEYWORDS[k]);
  // Starts at 1 because a quote at offset 0 can have no `[` before it.
  std::size_t p = 1;
  while (p < text.size()) {
    if (text[p] != '"') {
      ++p;
      continue;
    }
    std::size_t j = p;
    while (j > 0 && scan_ws(text[j - 1])) --j;
    if (j == 0 || text[j - 1] != '[') {
      ++p;
      continue;
    }
    const std::size_t q = quotes.next(p + 1, [&](std::size_t f) { return text.find('"', f); });
    if (q == NPOS) {
      ++p;
      continue;
    }
    const std::string_view path = text.substr(p + 1, q - p - 1);
    // The leading slash separates route paths from other strings that happen to open a vector.
    if (!path.empty() && path.front() == '/' && q + 1 < text.size()) {
      std::size_t k = q + 1;
      while (k < text.size() && scan_ws(text[k])) ++k;
      if (k < text.size() && text[k] == '{') {
        const std::size_t body = k + 1;
        // Keywords count up to the first closing brace after the map opens; without one there is
        // no route.
        const std::size_t end = braces.next(body, [&](std::size_t f) { return text.find('}', f); });
        if (end != NPOS)
          for (std::size_t w = 0; w < KEYWORDS.size(); ++w) {
            const std::string& needle = needles[w];
            // Both neighbours must be edges, so `:getter` is refused and the search goes on one
            // byte later. The test for at == 0 keeps at - 1 from wrapping round.
            const std::size_t hit = keyword_at[w].next(body, [&](std::size_t f) {
              std::size_t at = text.find(needle, f);
              while (at != NPOS && !((at == 0 || keyword_edge(text, at - 1)) && keyword_edge(text, at + needle.size())))
                at = text.find(needle, at + 1);
              return at;
            });
            // The hit is the next one anywhere in the text, perhaps in a later vector, so it must
            // be checked against the end of this map.
            if (hit != NPOS && hit + needle.size() <= end) {
              std::string verb(KEYWORDS[w]);
              // Plain ASCII arithmetic is enough because KEYWORDS holds only the letters a to z:
              // `get` becomes `GET`.
              for (char& c : verb) c = static_cast<char>(c - 'a' + 'A');
              emit_clojure_route(verb, path, fc, st, keys);
            }
          }
      }
    }
    // Resumes after the closing quote, so that quote is not tried as the start of another string.
    p = q + 1;
  }
}

// The match is exact and in lower case. Names outside the table give nullopt, which makes
// client_call ignore the call.
std::optional<std::string> clj_http_verb(std::string_view t) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> VERBS = {
      {{"get", "GET"}, {"post", "POST"}, {"put", "PUT"}, {"patch", "PATCH"},
       {"delete", "DELETE"}, {"head", "HEAD"}, {"options", "OPTIONS"}}};
  for (const auto& [w, m] : VERBS)
    if (w == t) return std::string(m);
  return std::nullopt;
}

struct HeadSym {
  std::string_view name;
  std::optional<std::string_view> ns;
};

// The list's first value must itself be a symbol, unlike first_symbol, which takes the first
// symbol found among the children. `(http/get url)` gives name `get` and ns `http`; an unqualified
// head leaves ns empty.
std::optional<HeadSym> head_sym(TSNode n, std::string_view source) {
  const std::vector<TSNode> v = values(n);
  if (v.empty() || !is(v[0], "sym_lit")) return std::nullopt;
  const TSNode name = field(v[0], "name");
  if (!present(name)) return std::nullopt;
  HeadSym h{text_of(name, source), std::nullopt};
  if (const TSNode ns = field(v[0], "namespace"); present(ns)) h.ns = text_of(ns, source);
  return h;
}

struct UrlTemplate {
  std::string text;
  bool dynamic = false;
};

UrlTemplate str_concat(TSNode list, std::string_view source) {
  UrlTemplate t;
  const std::vector<TSNode> v = values(list);
  // Starts at 1 to pass over the `str` symbol itself.
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (is(v[i], "str_lit")) {
      if (auto s = str_content(v[i], source)) t.text += *s;
    } else if (is(v[i], "num_lit")) {
      t.text += text_of(v[i], source);
    } else {
      t.dynamic = true;
      // Unknown parts in a row share one placeholder, so `(str base id "/posts")` has a single
      // placeholder before `/posts`.
      if (!t.text.ends_with(PLACEHOLDER)) t.text += PLACEHOLDER;
    }
  }
  return t;
}

// Turns a format string into a URL text: `/users/%05d` becomes `/users/` and a placeholder, and
// `%%` becomes a plain percent sign without making the text dynamic. Unlike str_concat, it does
// not merge neighbouring placeholders.
UrlTemplate format_template(std::string_view fmt_text) {
  static constexpr std::string_view FLAGS = "0123456789 #$(+,-.";
  UrlTemplate t;
  std::size_t i = 0;
  while (i < fmt_text.size()) {
    if (fmt_text[i] != '%') {
      t.text += fmt_text[i++];
      continue;
    }
    if (i + 1 < fmt_text.size() && fmt_text[i + 1] == '%') {
      t.text += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < fmt_text.size() && FLAGS.find(fmt_text[j]) != NPOS) ++j;
    // A directive cut off by the end of the string is dropped, and the text before it is kept.
    if (j >= fmt_text.size()) break;
    // The conversion is one character, a whole UTF-8 sequence.
    ++j;
    while (j < fmt_text.size() && (static_cast<unsigned char>(fmt_text[j]) & 0xC0) == 0x80) ++j;
    t.text += PLACEHOLDER;
    t.dynamic = true;
    i = j;
  }
  return t;
}

// Accepts a string literal, or a `str` or `format` call that is unqualified or in clojure.core.
// For other nodes, such as a bare symbol, it returns nullopt and no endpoint is recorded.
std::optional<UrlTemplate> url_template(TSNode url, std::string_view source) {
  if (is(url, "str_lit")) {
    if (auto s = str_content(url, source)) return UrlTemplate{std::string(*s), false};
    return std::nullopt;
  }
  if (!is(url, "list_lit")) return std::nullopt;
  const auto h = head_sym(url, source);
  if (!h || (h->ns && *h->ns != "clojure.core")) return std::nullopt;
  if (h->name == "str") return str_concat(url, source);
  if (h->name == "format") {
    const std::vector<TSNode> v = values(url);
    if (v.size() < 2 || !is(v[1], "str_lit")) return std::nullopt;
    if (auto s = str_content(v[1], source)) return format_template(*s);
  }
  return std::nullopt;
}

std::string_view trim_colons(std::string_view t) {
  while (!t.empty() && t.front() == ':') t.remove_prefix(1);
  return t;
}

// A recognised client call: its verb and URL node.
std::optional<std::pair<std::string, TSNode>> client_call(TSNode n, std::string_view name, std::string_view source) {
  // The head symbol is removed, so args[0] is the call's first argument: the option map for
  // `request`, the URL for the verb functions.
  std::vector<TSNode> args = values(n);
  if (!args.empty()) args.erase(args.begin());
  if (name == "request") {
    if (args.empty() || !is(args[0], "map_lit")) return std::nullopt;
    const std::vector<TSNode> kv = values(args[0]);
    TSNode url{};
    std::optional<std::string> verb;
    for (std::size_t i = 0; i + 1 < kv.size(); i += 2) {
      const std::string_view key = text_of(kv[i], source);
      if (key == ":url") url = kv[i + 1];
      else if ((key == ":request-method" || key == ":method") && is(kv[i + 1], "kwd_lit"))
        verb = clj_http_verb(trim_colons(text_of(kv[i + 1], source)));
    }
    // The keys may come in either order, but both the URL and a verb from the table are needed; a
    // method given by a variable leaves verb empty.
    if (!present(url) || !verb) return std::nullopt;
    return std::pair{std::move(*verb), url};
  }
  auto verb = clj_http_verb(name);
  if (!verb || args.empty()) return std::nullopt;
  return std::pair{std::move(*verb), args[0]};
}

}  // namespace

void scan_routes(const FileCtx& fc, ClojureParseState& st) {
  // Shared by the two scans, so a route written as `(GET "/a" ...)` and as `["/a" {:get h}]` is
  // emitted once.
  RouteKeys keys;
  verb_form_scan(fc, st, keys);
  vector_route_scan(fc, st, keys);
}

// Walks the form with its own stack instead of recursion, so deep nesting does not use up the call
// stack. Quoted forms and `(comment ...)` are skipped with everything below them, as they are not
// run.
void walk_client_calls(TSNode form, NodeId caller, const FileCtx& fc, ClojureParseState& st) {
  std::vector<TSNode> stack{form};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "quoting_lit")) continue;
    if (is(n, "list_lit") || is(n, "anon_fn_lit")) {
      if (const auto h = head_sym(n, fc.source)) {
        if (!h->ns && h->name == "comment") continue;
        if (h->ns) {
          std::string ns(*h->ns);
          // An alias is replaced by its full namespace, read from st.aliases as it stands when
          // this form is visited. A namespace that is no alias is compared as written, so a fully
          // qualified call matches too.
          if (auto a = st.aliases.find(ns); a != st.aliases.end()) ns = a->second;
          const bool clj_http = ns == "clj-http.client" || ns == "clj-http.lite.client";
          const bool hato = ns == "hato.client";
          if (clj_http || hato)
            if (auto call = client_call(n, h->name, fc.source))
              if (auto tmpl = url_template(call->second, fc.source)) {
                const ep::ClientUrl split = ep::client_url_split(tmpl->text);
                if (split.path) {
                  const TSPoint p = ts_node_start_point(n);
                  // Tree-sitter counts rows and columns from zero, while the endpoint stores them
                  // from one.
                  const ep::ClientEndpoint ce{call->first,
                                              std::string(*split.path),
                                              std::string(fc.path),
                                              std::uint64_t{p.row} + 1,
                                              std::uint64_t{p.column} + 1,
                                              tmpl->dynamic ? Confidence::Medium : Confidence::Strong};
                  ep::ClientEndpointExtra extra;
                  if (split.host) extra.host = vesk_code_domain::snapshots::redact_untrusted(*split.host).text;
                  ep::push_client_endpoint_with(fc.repo, ce, extra, caller, st.nodes, st.edges, st.nav,
                                                st.endpoint_ids);
                  // Works on the last edge, so it must directly follow the push, with no other
                  // edge added in between.
                  ep::cite_call_site(st.edges.back(), "clojure", ce.line);
                  ++(clj_http ? st.clj_http_calls : st.hato_calls);
                }
              }
        }
      }
    }
    const std::vector<TSNode> v = values(n);
    // Pushed in reverse so that children are popped in source order. This also runs after a
    // recorded call, so client calls nested in its arguments are found.
    for (auto c = v.rbegin(); c != v.rend(); ++c) stack.push_back(*c);
  }
}

}  // namespace vesk_parser_clojure
