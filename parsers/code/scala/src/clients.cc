// Outgoing HTTP calls written in Scala, as client endpoints: Akka and Pekko
// HTTP request values, Play WS requests and sttp verb methods given a "uri"
// literal.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_scala {

namespace {

namespace endpoint = vesk_code_domain::endpoint;
using vesk_core::Confidence;
using vesk_grammars::field;
using vesk_grammars::named_children;
using vesk_grammars::text;

// How far up a request chain the verb of a Play WS request is looked for.
constexpr int MAX_WS_CHAIN = 8;

using vesk_grammars::is;

// Accepts a verb in either spelling, so it serves both constants such as `HttpMethods.POST` and
// methods such as `.post`. The whole name must match after trimming and ASCII upper-casing:
// "getAll" gives nothing.
std::optional<std::string> http_verb(std::string_view t) {
  static constexpr std::array<std::string_view, 7> VERBS = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
  t = vesk_code_domain::unicode_ws::trim(t);
  std::string up(t);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view v : VERBS)
    if (up == v) return up;
  return std::nullopt;
}

struct UrlText {
  std::string text;
  // Set when at least one substitution was replaced by a placeholder; it later lowers the
  // endpoint's confidence to Medium.
  bool interpolated = false;
};

// Strips whole runs of quotes, so `"""/a"""` and `"/a"` both give `/a`.
std::string_view strip_quotes(std::string_view t) {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

// Gives the text of a string literal, with each substitution of an interpolated one turned into
// the same placeholder: `s"/users/$id/roles"` becomes "/users/${…}/roles". Anything that is not a
// string gives no value.
std::optional<UrlText> scala_string_path(TSNode n, std::string_view source) {
  if (is(n, "string")) return UrlText{std::string(strip_quotes(text(n, source))), false};
  if (!is(n, "interpolated_string_expression")) return std::nullopt;
  TSNode body{};
  bool found = false;
  for (TSNode c : named_children(n))
    if (is(c, "interpolated_string")) {
      body = c;
      found = true;
      break;
    }
  if (!found) return std::nullopt;
  const std::string_view whole = text(body, source);
  const std::uint32_t base = ts_node_start_byte(body);
  // The loop below cuts `whole` by byte offsets from the tree, which would not fit an empty text.
  if (whole.empty() && ts_node_end_byte(body) > base) return std::nullopt;  // not valid UTF-8
  std::string out;
  std::size_t pos = 0;
  bool interpolated = false;
  for (TSNode c : named_children(body)) {
    if (!is(c, "interpolation")) continue;
    // Tree offsets count from the start of the file, so they are made relative to the body.
    const std::size_t s = ts_node_start_byte(c) - base, e = ts_node_end_byte(c) - base;
    // Skipping a piece that starts before `pos` keeps the unsigned `s - pos` from wrapping, and
    // the bound on `e` keeps `pos` within the text for the final substr.
    if (s < pos || e > whole.size()) continue;
    out += whole.substr(pos, s - pos);
    out += "${\u2026}";
    pos = e;
    interpolated = true;
  }
  out += whole.substr(pos);
  return UrlText{std::string(strip_quotes(out)), interpolated};
}

// Arguments that are not string literals are passed over, so the URL need not come first.
std::optional<UrlText> first_string_arg(TSNode args, std::string_view source) {
  for (TSNode c : named_children(args))
    if (auto u = scala_string_path(c, source)) return u;
  return std::nullopt;
}

std::optional<std::string> verb_of(TSNode n, std::string_view source) {
  if (is(n, "field_expression")) return http_verb(text(field(n, "field"), source));
  if (is(n, "identifier")) return http_verb(text(n, source));
  return std::nullopt;
}

struct Found {
  std::string verb;
  UrlText url;
  // False when GET was merely assumed because the source names no verb.
  bool verb_written = false;
};

// Reads the arguments of a request value, by name or by position. Both `HttpRequest(POST, "/a")`
// and `HttpRequest(uri = "/a", method = HttpMethods.POST)` give POST and "/a". Without a URL there
// is no result; without a verb it is GET, marked as not written.
std::optional<Found> request_value(TSNode args, std::string_view source) {
  std::optional<std::string> verb;
  std::optional<UrlText> url;
  auto positional = [&](TSNode a) {
    if (!verb) {
      // An argument that is no verb leaves `verb` empty, so it can still be tried as the URL and a
      // later argument can still be the verb. Once found, neither is overwritten.
      if ((verb = verb_of(a, source))) return;
      if (!url) url = scala_string_path(a, source);
    } else if (!url) {
      url = scala_string_path(a, source);
    }
  };
  for (TSNode a : named_children(args)) {
    if (is(a, "assignment_expression")) {
      const std::string_view left = text(field(a, "left"), source);
      const TSNode right = field(a, "right");
      if (ts_node_is_null(right)) continue;
      if (left.empty()) {
        positional(right);
      } else if (left == "uri" && !url) {
        url = scala_string_path(right, source);
      } else if (left == "method" && !verb) {
        verb = verb_of(right, source);
      }
    } else {
      positional(a);
    }
  }
  if (!url) return std::nullopt;
  return Found{verb.value_or("GET"), std::move(*url), verb.has_value()};
}

// The walk's nodes with the index of the node they were reached from, so a
// request chain is climbed without asking the tree for parents (which costs
// the node's depth on every step).
struct Walked {
  TSNode node;
  std::size_t parent;  // NO_PARENT for the start node
};
constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);

// Climbs from the `url(...)` call through the methods chained on it until one is a verb. For
// `ws.url("/a").addHttpHeaders(h).post(b)` the first step meets `addHttpHeaders`, moves up to its
// call, and the second step finds `post`. It gives up after MAX_WS_CHAIN members or where the
// chain ends.
std::optional<std::string> play_ws_verb(const std::vector<Walked>& walked, std::size_t url_call,
                                        std::string_view source) {
  std::size_t cur = url_call;
  for (int i = 0; i < MAX_WS_CHAIN; ++i) {
    const std::size_t parent = walked[cur].parent;
    if (parent == NO_PARENT) return std::nullopt;
    const TSNode p = walked[parent].node;
    // The call must be the receiver of the member access; a mere enclosing node does not continue
    // the chain.
    if (!is(p, "field_expression") || !ts_node_eq(field(p, "value"), walked[cur].node)) return std::nullopt;
    if (auto v = http_verb(text(field(p, "field"), source))) return v;
    const std::size_t up = walked[parent].parent;
    if (up == NO_PARENT || !is(walked[up].node, "call_expression")) return std::nullopt;
    cur = up;
  }
  return std::nullopt;
}

// Recognises three shapes: `HttpRequest(...)`, a `.url(...)` call with a string, and a verb method
// given a `uri` literal.
std::optional<Found> client_call(const std::vector<Walked>& walked, std::size_t at, std::string_view source) {
  const TSNode call = walked[at].node;
  const TSNode fn = field(call, "function");
  const TSNode args = field(call, "arguments");
  if (ts_node_is_null(fn) || ts_node_is_null(args)) return std::nullopt;
  if (is(fn, "identifier")) {
    if (text(fn, source) != "HttpRequest") return std::nullopt;
    return request_value(args, source);
  }
  if (!is(fn, "field_expression")) return std::nullopt;
  const std::string_view member = text(field(fn, "field"), source);
  if (member == "url") {
    auto url = first_string_arg(args, source);
    if (!url) return std::nullopt;
    auto verb = play_ws_verb(walked, at, source);
    return Found{verb.value_or("GET"), std::move(*url), verb.has_value()};
  }
  auto verb = http_verb(member);
  if (!verb) return std::nullopt;
  const std::vector<TSNode> a = named_children(args);
  // Verb names such as `get` are also ordinary methods, so the first argument must be an
  // interpolated string marked `uri`; `map.get("k")` stops here.
  if (a.empty() || !is(a.front(), "interpolated_string_expression")) return std::nullopt;
  if (text(field(a.front(), "interpolator"), source) != "uri") return std::nullopt;
  auto url = scala_string_path(a.front(), source);
  if (!url) return std::nullopt;
  return Found{std::move(*verb), std::move(*url), true};
}

}  // namespace

// Walks a body and records an endpoint for each recognised call whose URL yields a path, returning
// how many it recorded. Nested classes, objects and functions are not entered, though the start
// node is walked whatever its kind.
std::uint64_t collect_client_endpoints_in(TSNode start, std::string_view source, vesk_core::NodeId caller,
                                          vesk_core::RepoId repo, std::string_view path, ScalaParseState& st) {
  std::uint64_t count = 0;
  std::vector<Walked> walked{{start, NO_PARENT}};
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    // Copied, not referenced: the push_back below may move the vector's storage. Parents are kept
    // as indexes for the same reason.
    const TSNode n = walked[at].node;
    if (is(n, "call_expression")) {
      if (auto f = client_call(walked, at, source)) {
        if (auto p = endpoint::url_to_path(f->url.text)) {
          const TSPoint pos = ts_node_start_point(n);
          // Strong needs both a verb written in the source and a URL without substitutions; an
          // assumed GET stays Medium.
          const bool strong = f->verb_written && !f->url.interpolated;
          const endpoint::ClientEndpoint ce{f->verb, vesk_code_domain::snapshots::redact_untrusted(*p).text,
                                            std::string(path), pos.row + 1ull, pos.column + 1ull,
                                            strong ? Confidence::Strong : Confidence::Medium};
          endpoint::push_client_endpoint(repo, ce, caller, st.nodes, st.edges, st.nav, st.emitted_endpoints);
          // Cites the edge at the back of the list, so this must directly follow the push above.
          endpoint::cite_call_site(st.edges.back(), "scala", ce.line);
          ++count;
        }
      }
    }
    for (TSNode c : named_children(n)) {
      const std::string_view k = ts_node_type(c);
      if (k == "class_definition" || k == "object_definition" || k == "function_definition") continue;
      // A child is appended after its parent, so the chain above a node is already in `walked`
      // when the node is examined.
      walked.push_back({c, at});
      stack.push_back(walked.size() - 1);
    }
  }
  return count;
}

}  // namespace vesk_parser_scala
