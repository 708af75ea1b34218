// Outgoing HTTP calls of function and method bodies: verb-named methods on
// client objects, the generic `request` method and curl's URL option.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "routes.h"
#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"

namespace vesk_parser_php {

namespace ep = vesk_code_domain::endpoint;

namespace {

// Stands for one interpolated part of a string, whatever its expression: "/users/$id" is written
// as "/users/${…}".
constexpr std::string_view PLACEHOLDER = "${\u2026}";

// Adds one outgoing call to the state, or nothing when php_path can't build a URL or
// client_template_url doesn't accept it. Callers therefore check only that the URL node is there.
void push_php_endpoint(TSNode call, TSNode url_expr, TSNode body, std::string_view verb, const FileCtx& fc,
                       NodeId caller, PhpParseState& st) {
  // The URL as its parts build it: literals, interpolations, `.`, a variable
  // the body assigns once, a constant of the file.
  auto url = php_path(url_expr, body, fc.source, st);
  if (!url) return;
  // Redaction comes before client_template_url, so the path and the extra data taken from the URL
  // derive from redacted text. Swapping the two would carry raw URL text into the nodes.
  url->text = vesk_code_domain::snapshots::redact_untrusted(url->text).text;
  auto read = ep::client_template_url(*url);
  if (!read) return;
  // A double-quoted string may interpolate: read as a template, never Strong.
  if (is(url_expr, "encapsed_string")) read->confidence = Confidence::Medium;
  const TSPoint at = ts_node_start_point(call);
  ep::ClientEndpoint ce{std::string(verb), std::move(read->path), std::string(fc.path), at.row + 1ull, at.column + 1ull,
                        read->confidence};
  ep::push_client_endpoint_with(fc.repo, ce, read->extra, caller, st.nodes, st.edges, st.nav, st.client_endpoint_ids);
  // The citation goes to the last edge in st.edges, so nothing may push another edge between these
  // two calls.
  ep::cite_call_site(st.edges.back(), "php", ce.line);
}

// The HTTP client classes whose verb methods send requests ($client->get(url)),
// by full name, lower case: Guzzle's client, Laravel's HTTP client (its
// facade for the chains that start from it), Buzz and HTTPlug's methods
// client. A verb method on any other class (a search, cache or database
// client, $request->get('/path')) sends nothing.
constexpr std::array<std::string_view, 9> HTTP_CLIENT_CLASSES = {
    "guzzlehttp\\client",
    "guzzlehttp\\clientinterface",
    "guzzle\\http\\client",
    "illuminate\\http\\client\\factory",
    "illuminate\\http\\client\\pendingrequest",
    "illuminate\\support\\facades\\http",
    "buzz\\browser",
    "http\\client\\common\\httpmethodsclient",
    "http\\client\\common\\httpmethodsclientinterface"};

// Searches from the back, so where scopes overlap the one recorded last wins. Ranges are half
// open: a byte equal to `end` is outside. The result points into st.scopes and holds only while
// that list is unchanged; null means no scope covers the byte.
const PhpScope* scope_at(const PhpParseState& st, std::size_t at) {
  for (auto it = st.scopes.rbegin(); it != st.scopes.rend(); ++it)
    if (it->start <= at && at < it->end) return &*it;
  return nullptr;
}

// Whether the type or class written (?Client, \GuzzleHttp\Client, Client|null)
// names one of those classes, through the use clauses of the scope.
bool http_client_class(std::string_view written, const PhpScope* scope) {
  written = trim(written);
  while (!written.empty() && written.front() == '?') written.remove_prefix(1);
  // Keeps the part before the first bar, so "Client|null" is tested as "Client". Without a bar,
  // find gives npos and the whole text stays.
  written = trim(written.substr(0, written.find('|')));
  if (written.empty()) return false;
  // PHP class names ignore case, so the name is lowered to match the list. Resolving comes first,
  // on the name as written.
  const std::string full = ascii_lower(scope ? scope->resolve(written) : std::string(written));
  return std::find(HTTP_CLIENT_CLASSES.begin(), HTTP_CLIENT_CLASSES.end(), full) != HTTP_CLIENT_CLASSES.end();
}

// Whether the receiver of a verb method is stated to be an HTTP client: a
// variable typed or made as one, $this->property declared or made as one, or
// a chain of calls on such a receiver or on the class itself
// (Http::withToken($t)->post(...)).
bool http_client_receiver(TSNode object, const DeclWalk& walked, const LocalTypes* properties, const FileCtx& fc,
                          const PhpParseState& st) {
  // The loop goes inwards from the last call of a chain. For
  // Http::withToken($t)->acceptJson()->post($u) the object is the acceptJson call, then the
  // withToken call, whose scope Http decides. A chain longer than the limit counts as no client.
  constexpr int MAX_LINKS = 64;
  const PhpScope* scope = scope_at(st, ts_node_start_byte(object));
  for (int link = 0; link < MAX_LINKS && present(object); ++link) {
    const std::string_view k = kind(object);
    if (k == "variable_name") {
      // Keys here carry the dollar sign, as the text of a variable does. The keys of `properties`
      // lack it, because property_types strips it to match the name in $this->name.
      const auto hit = walked.written.find(text(object, fc.source));
      return hit != walked.written.end() && http_client_class(hit->second, scope);
    }
    if (k == "member_access_expression" || k == "nullsafe_member_access_expression") {
      // Only a property directly on $this can be looked up. In $this->a->b the object is
      // "$this->a", so the answer is no.
      if (!properties || text(field(object, "object"), fc.source) != "$this") return false;
      const auto hit = properties->find(text(field(object, "name"), fc.source));
      return hit != properties->end() && http_client_class(hit->second, scope);
    }
    if (k == "scoped_call_expression") return http_client_class(text(field(object, "scope"), fc.source), scope);
    if (k == "member_call_expression" || k == "nullsafe_member_call_expression") {
      object = field(object, "object");
      continue;
    }
    return false;
  }
  return false;
}

}  // namespace

// Maps property names, without the dollar sign, to type text as written; http_client_class
// resolves it later. A declaration and a `new` assignment share one key, so whichever is visited
// last stands.
LocalTypes property_types(TSNode cls, std::string_view source) {
  LocalTypes out;
  auto name_of = [&](TSNode n) -> std::string {
    for (TSNode c : named_children(n))
      if (is(c, "variable_name")) {
        std::string_view v = text(c, source);
        if (v.starts_with('$')) v.remove_prefix(1);
        return std::string(v);
      }
    return {};
  };
  // An explicit stack keeps deep nesting off the call stack. A class without a body leaves only a
  // null node here, which the loop skips, and the map stays empty.
  std::vector<TSNode> stack{field(cls, "body")};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (!present(n)) continue;
    const std::string_view k = kind(n);
    // Inside a nested class $this is another object, so its properties must not mix with those of
    // the outer class.
    if (k == "class_declaration" || k == "anonymous_class") continue;
    if (k == "property_declaration" || k == "property_promotion_parameter") {
      const TSNode type = field(n, "type");
      if (present(type)) {
        const std::string type_text(trim(text(type, source)));
        if (k == "property_promotion_parameter") {
          // A promoted constructor parameter holds its own name, whereas one property declaration
          // can hold several: `private Client $a, $b;` enters both a and b as Client.
          if (std::string name = name_of(n); !name.empty()) out[name] = type_text;
        } else {
          for (TSNode el : named_children(n))
            if (is(el, "property_element"))
              if (std::string name = name_of(el); !name.empty()) out[name] = type_text;
        }
      }
      continue;
    }
    if (k == "assignment_expression") {
      const TSNode left = field(n, "left"), right = field(n, "right");
      if (is(left, "member_access_expression") && text(field(left, "object"), source) == "$this" &&
          is(right, "object_creation_expression") && ts_node_named_child_count(right) > 0) {
        // The first named child of a `new` expression is tested for being a plain class name. `new
        // $class` and anonymous classes fail the test and leave the map unchanged.
        const TSNode made = ts_node_named_child(right, 0);
        if (is(made, "name") || is(made, "qualified_name") || is(made, "relative_name"))
          out[std::string(text(field(left, "name"), source))] = std::string(trim(text(made, source)));
      }
    }
    append_named_children(n, stack);
  }
  return out;
}

// Matches lower case only, so callers lower words taken from strings first. The result views a
// literal and outlives the argument.
std::optional<std::string_view> php_http_verb(std::string_view word) {
  if (word == "get") return "GET";
  if (word == "put") return "PUT";
  if (word == "post") return "POST";
  if (word == "head") return "HEAD";
  if (word == "patch") return "PATCH";
  if (word == "delete") return "DELETE";
  if (word == "options") return "OPTIONS";
  return std::nullopt;
}

// Joins the child texts as written, leaving escape sequences undecoded. Only when they give
// nothing are the quotes stripped from the whole text, so '' ends as an empty string.
std::string php_string_inner(TSNode str, std::string_view source) {
  std::string out;
  for (TSNode c : named_children(str)) out += text(c, source);
  if (!out.empty()) return out;
  std::string_view t = text(str, source);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string php_encapsed_template(TSNode str, std::string_view source) {
  std::string out;
  for (TSNode c : named_children(str))
    if (is(c, "string_content") || is(c, "escape_sequence")) out += text(c, source);
    else out += PLACEHOLDER;
  return out;
}

// Gives a value only when the whole text is known: one interpolated part in a double-quoted string
// yields nullopt. The template built at the end thus never contains a placeholder.
std::optional<std::string> php_literal_string(TSNode expr, std::string_view source) {
  if (is(expr, "string")) return php_string_inner(expr, source);
  if (!is(expr, "encapsed_string")) return std::nullopt;
  for (TSNode c : named_children(expr))
    if (!is(c, "string_content") && !is(c, "escape_sequence")) return std::nullopt;
  return php_encapsed_template(expr, source);
}

// Counts from zero and gives a null node when the argument is missing, which arg_expr passes on.
// Callers can nest the two and test the result once.
TSNode nth_arg(TSNode arguments, std::size_t n) {
  if (!present(arguments)) return arguments;
  const std::vector<TSNode> kids = named_children(arguments);
  return n < kids.size() ? kids[n] : TSNode{};
}

// In a named argument such as `url: $u` the name is a child as well, so it is passed over by node
// identity and the expression after it is returned.
TSNode arg_expr(TSNode arg) {
  if (!present(arg) || !is(arg, "argument")) return arg;
  const TSNode name = field(arg, "name");
  for (TSNode c : named_children(arg))
    if (!present(name) || !ts_node_eq(c, name)) return c;
  return TSNode{};
}

void collect_client_endpoints_in(TSNode body, const DeclWalk& walked, const FileCtx& fc, NodeId caller,
                                 PhpParseState& st, const LocalTypes* properties) {
  // Worked out at the first URL option and reused for the rest of the body, because the option
  // that sets the verb is a separate call that may come before or after the URL.
  std::optional<std::string> curl_verb;
  for (const TSNode n : walked.calls) {
    const std::string_view k = kind(n);
    if (k == "function_call_expression" && text(field(n, "function"), fc.source) == "curl_setopt") {
      const TSNode args = field(n, "arguments");
      const TSNode url = arg_expr(nth_arg(args, 2));
      // Comparing only the ending also accepts the fully qualified form \CURLOPT_URL.
      if (trim(text(arg_expr(nth_arg(args, 1)), fc.source)).ends_with("CURLOPT_URL") && present(url)) {
        if (!curl_verb) {
          const std::string_view whole = text(body, fc.source);
          // Reads the first string after the option name, so `CURLOPT_CUSTOMREQUEST, 'DELETE'`
          // gives DELETE. If that is no known verb, the next test decides.
          const std::size_t custom = whole.find("CURLOPT_CUSTOMREQUEST");
          if (custom != std::string_view::npos)
            if (auto s = extract_first_string(whole.substr(custom)))
              if (auto v = php_http_verb(ascii_lower(trim(*s)))) curl_verb = std::string(*v);
          // CURLOPT_POST is also the start of CURLOPT_POSTFIELDS, so setting a request body alone
          // already means POST.
          if (!curl_verb) curl_verb = whole.find("CURLOPT_POST") != std::string_view::npos ? "POST" : "GET";
        }
        push_php_endpoint(n, url, body, *curl_verb, fc, caller, st);
      }
    } else if (k == "member_call_expression" || k == "nullsafe_member_call_expression") {
      const TSNode name_node = field(n, "name");
      std::string_view name = text(name_node, fc.source);
      // getAsync and requestAsync are read as get and request. A method called just Async becomes
      // empty and matches neither.
      if (name.size() > 4 && name.ends_with("Async")) name.remove_suffix(5);
      const TSNode args = field(n, "arguments");
      if (!present(name_node)) {
      } else if (name == "request") {
        const TSNode verb_node = arg_expr(nth_arg(args, 0));
        // The receiver is not checked here: a literal first argument that names a verb, with a URL
        // after it, is taken as evidence enough. A verb held in a variable gives no endpoint.
        if (is(verb_node, "string")) {
          const std::string word = ascii_lower(trim(php_string_inner(verb_node, fc.source)));
          const TSNode url = arg_expr(nth_arg(args, 1));
          if (auto v = php_http_verb(word); v && present(url)) push_php_endpoint(n, url, body, *v, fc, caller, st);
        }
      } else if (auto v = php_http_verb(name)) {
        // Names like get and delete are common on other objects, so here the receiver has to be a
        // stated HTTP client.
        const TSNode object = field(n, "object");
        const bool ok = present(object) && http_client_receiver(object, walked, properties, fc, st);
        const TSNode url = arg_expr(nth_arg(args, 0));
        if (ok && present(url)) push_php_endpoint(n, url, body, *v, fc, caller, st);
      }
    }
  }
}

}  // namespace vesk_parser_php
