// Outgoing HTTP requests written in method bodies: RestTemplate, WebClient and
// RestClient chains, the JDK and OkHttp request builders, Apache request
// objects and builders. Each recognised call becomes a client ENDPOINT with a
// CALLS edge from the calling method.
#include <algorithm>
#include <array>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/verbs.h"

namespace vesk_parser_java {

namespace ep = vesk_code_domain::endpoint;

namespace {

// Tells emit_java_client_endpoint which counter in acc to raise, and tells builder_chain which
// spelling of the builder calls to look for. Other raises no counter.
enum class Family { Jdk, OkHttp, Apache, Other };

// Receiver chains and argument texts are read at most this far, so a hostile
// chain of calls stays linear in the number of its links.
constexpr int MAX_HOPS = 64;
constexpr std::uint32_t MAX_ARG_TEXT = 4096;

// Expects upper-case input and compares it exactly. The view returned is the HTTP_VERBS entry and
// not the argument, so a caller can pass the temporary string from ascii_upper and keep the
// result.
std::optional<std::string_view> verb_word(std::string_view upper) {
  for (std::string_view v : HTTP_VERBS)
    if (upper == v) return v;
  return std::nullopt;
}

std::string ascii_upper(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// False for an empty text. client_method_call checks this before it upper-cases a name, because
// after ascii_upper a constant such as GET could no longer be told from the method get.
bool all_lower(std::string_view t) {
  for (char c : t)
    if (c < 'a' || c > 'z') return false;
  return !t.empty();
}

// Spring's blocking HTTP clients, whose put(url, body) and delete(url) send
// requests. The bare names put and delete are a Map's, a cache's or a
// repository's just as well (map.put("/login", "anon")), so such a call
// counts only on a receiver the code states to be one of these.
constexpr std::array<std::string_view, 6> REST_TEMPLATE_TYPES = {
    "RestTemplate", "RestOperations", "TestRestTemplate", "AsyncRestTemplate", "OAuth2RestTemplate",
    "OAuth2RestOperations"};

// Type arguments are cut off at the first '<' and the package is dropped before the comparison.
// The match is exact, so a subclass with a name of its own is not recognised.
bool rest_template_type(std::string_view written) {
  const std::string_view simple = last_dotted(trim(written.substr(0, written.find('<'))));
  return std::find(REST_TEMPLATE_TYPES.begin(), REST_TEMPLATE_TYPES.end(), simple) != REST_TEMPLATE_TYPES.end();
}

// Whether the receiver is stated to be such a client: a name declared with
// that type (a parameter, a local, a field), this.field of that type, or a
// new one made in place.
bool rest_template_receiver(TSNode object, std::string_view source, const DeclaredTypes& declared) {
  if (is(object, "identifier")) {
    const auto type = declared.of(text(object, source));
    return type && rest_template_type(*type);
  }
  // this.x can only mean the field, so the field table is asked directly instead of going through
  // declared.of, which also serves locals and parameters. Without a field table the answer is
  // false.
  if (is(object, "field_access") && is(field(object, "object"), "this") && declared.fields) {
    const auto at = declared.fields->find(std::string(text(field(object, "field"), source)));
    return at != declared.fields->end() && rest_template_type(at->second);
  }
  if (is(object, "object_creation_expression")) return rest_template_type(text(field(object, "type"), source));
  return false;
}

// An absent node or one longer than MAX_ARG_TEXT bytes gives an empty view. Callers compare the
// result with fixed names, so an over-long text simply fails to match; one of exactly 4096 bytes
// is still read.
std::string_view short_text(TSNode n, std::string_view source) {
  if (!present(n) || ts_node_end_byte(n) - ts_node_start_byte(n) > MAX_ARG_TEXT) return {};
  return text(n, source);
}

// The receiver has to be HttpRequest itself, since newBuilder is a common factory name;
// HttpClient.newBuilder() is turned down here.
bool is_jdk_new_builder(TSNode call, std::string_view source) {
  if (text(field(call, "name"), source) != "newBuilder") return false;
  const std::string_view o = short_text(field(call, "object"), source);
  return o == "HttpRequest" || o == "java.net.http.HttpRequest";
}

// Tries the arguments in order and takes the first that reads as an HTTP method reference, so the
// method may stand at any position in the call.
std::optional<std::string_view> http_method_arg_verb(TSNode arguments, std::string_view source) {
  for (TSNode a : named_children(arguments))
    if (auto v = ep::http_method_ref_verb(short_text(a, source))) return v;
  return std::nullopt;
}

// The common end of each recognised form. It peels wrappers off the URL argument, resolves it to a
// path, and adds node and edge. If the URL is missing or cannot be read, it returns before acc
// gets an endpoint or a count, so callers may pass an empty url_arg.
void emit_java_client_endpoint(TSNode call, std::string_view verb, std::optional<TSNode> url_arg, Family family,
                               const FileCtx& fc, NodeId caller, Acc& acc) {
  if (!url_arg) return;
  TSNode url = *url_arg;
  // Each round strips one wrapper: URI.create(HttpUrl.parse(s)) becomes HttpUrl.parse(s), then s.
  // Any other expression ends the loop and is the URL to resolve. A wrapper without arguments
  // stays as it is.
  for (int hops = 0; hops < MAX_HOPS; ++hops) {
    std::optional<TSNode> inner;
    if (is(url, "object_creation_expression")) {
      const std::string_view t = short_text(field(url, "type"), fc.source);
      if (t == "URI" || t == "java.net.URI") inner = first_arg(field(url, "arguments"));
      else break;
    } else if (is(url, "method_invocation")) {
      const std::string_view o = short_text(field(url, "object"), fc.source);
      const std::string_view n = text(field(url, "name"), fc.source);
      if (((o == "URI" || o == "java.net.URI") && n == "create") ||
          ((o == "HttpUrl" || o == "okhttp3.HttpUrl") && (n == "get" || n == "parse")))
        inner = first_arg(field(url, "arguments"));
      else break;
    } else {
      break;
    }
    if (!inner) break;
    url = *inner;
  }
  // The URL as its parts build it: a literal, a concatenation, a local or
  // field holding one, String.format, a UriComponentsBuilder chain.
  auto url_path = java_path(url, fc.source, acc);
  if (!url_path) return;
  // Redaction has to come before the split, because both the path and the extra data stored below
  // are derived from this text.
  url_path->text = redact(url_path->text);
  auto read = ep::client_template_url(*url_path);
  if (!read) return;
  const TSPoint at = ts_node_start_point(call);
  ep::ClientEndpoint ce{std::string(verb), std::move(read->path), std::string(fc.path), at.row + 1ull,
                        at.column + 1ull, read->confidence};
  ep::push_client_endpoint_with(fc.repo, ce, read->extra, caller, acc.nodes, acc.edges, acc.nav,
                                acc.client_endpoint_ids);
  // Has to follow the push directly: edges.back() is taken to be the CALLS edge just appended, and
  // another edge added in between would get the citation instead.
  ep::cite_call_site(acc.edges.back(), "java", ce.line);
  switch (family) {
    case Family::Jdk: ++acc.http_jdk; break;
    case Family::OkHttp: ++acc.http_okhttp; break;
    case Family::Apache: ++acc.http_apache; break;
    case Family::Other: break;
  }
}

// Walks from build() inwards, so calls are met in the reverse of their written order and the first
// one seen is the last one written. Keeping the first match therefore mirrors a builder, where a
// later call overrides an earlier one. In HttpRequest.newBuilder(a).uri(b).GET().build() the walk
// sees GET, then uri(b), and ignores a.
void builder_chain(TSNode build_call, Family family, const FileCtx& fc, NodeId caller, Acc& acc) {
  std::optional<TSNode> url;
  bool url_held = false;
  // Unset means no verb call was met yet. Invalid means the outermost verb call was a method(...)
  // whose verb cannot be read; it also stops calls further in from supplying a verb that this one
  // overrides.
  enum class V { Unset, Set, Invalid } state = V::Unset;
  std::string_view verb;
  TSNode cur = field(build_call, "object");
  for (int hops = 0; hops < MAX_HOPS && is(cur, "method_invocation"); ++hops) {
    const std::string_view n = text(field(cur, "name"), fc.source);
    TSNode args = field(cur, "arguments");
    if (family == Family::Jdk) {
      if (n == "uri" && !url_held) {
        url = first_arg(args);
        // Set only when there was an argument, so an empty uri() does not hide a URL given further
        // in.
        url_held = url.has_value();
      }
      if (state == V::Unset && (n == "GET" || n == "POST" || n == "PUT" || n == "DELETE" || n == "HEAD")) {
        // The dereference relies on HTTP_VERBS holding each of the names tested above; a name
        // added to the condition has to be in that table too.
        verb = *verb_word(n);
        state = V::Set;
      }
      // The start of the chain. Its argument is a URL too, but counts only when no uri() call
      // replaced it.
      if (is_jdk_new_builder(cur, fc.source)) {
        if (!url_held) {
          url = first_arg(args);
          url_held = url.has_value();
        }
        break;
      }
    } else {
      if (n == "url" && !url_held) {
        url = first_arg(args);
        url_held = url.has_value();
      }
      if (state == V::Unset &&
          (n == "get" || n == "post" || n == "put" || n == "patch" || n == "delete" || n == "head")) {
        verb = *verb_word(ascii_upper(n));
        state = V::Set;
      }
    }
    // Only a string literal is read, in either case: method("patch", body) gives PATCH. A
    // constant, a variable or an unknown word makes the verb Invalid.
    if (n == "method" && state == V::Unset) {
      auto a = first_arg(args);
      std::optional<std::string_view> v;
      if (a && is(*a, "string_literal")) v = verb_word(ascii_upper(strip_quotes(text(*a, fc.source))));
      if (v) {
        verb = *v;
        state = V::Set;
      } else {
        state = V::Invalid;
      }
    }
    cur = field(cur, "object");
  }
  // A request with an unreadable verb is dropped rather than reported under a guessed one.
  if (state == V::Invalid || !url_held) return;
  // Both the JDK and the OkHttp builder send GET when no method is chosen.
  if (state == V::Unset) verb = "GET";
  emit_java_client_endpoint(build_call, verb, url, family, fc, caller, acc);
}

}  // namespace

// Records the request where its object is created, not where a client executes it, so the creation
// alone is enough. A constructor call without arguments yields nothing, as the URL is read only
// from the first argument.
void client_object_creation(TSNode creation, const FileCtx& fc, NodeId caller, Acc& acc) {
  TSNode type = field(creation, "type");
  if (!present(type)) return;
  const std::string_view t = short_text(type, fc.source);
  // Simple names such as HttpGet count only with an Apache import in the file; a fully qualified
  // type name needs none.
  if (!acc.imports_apache_http && !t.starts_with("org.apache.http.") && !t.starts_with("org.apache.hc.")) return;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> CLASSES = {{
      {"HttpGet", "GET"},
      {"HttpPut", "PUT"},
      {"HttpPost", "POST"},
      {"HttpHead", "HEAD"},
      {"HttpPatch", "PATCH"},
      {"HttpDelete", "DELETE"},
      {"HttpOptions", "OPTIONS"},
  }};
  const std::string_view simple = last_dotted(t);
  for (auto [cls, verb] : CLASSES)
    if (simple == cls) {
      auto url = first_arg(field(creation, "arguments"));
      if (url) emit_java_client_endpoint(creation, verb, url, Family::Apache, fc, caller, acc);
      return;
    }
}

// The forms are tried in a fixed order, and a call that fits an earlier one is not offered to the
// later ones. This matters because they share method names: uri() belongs to the JDK builder as
// well as to WebClient, and put and delete to OkHttp as well as to RestTemplate.
void client_method_call(TSNode call, const FileCtx& fc, NodeId caller, const DeclaredTypes& declared, Acc& acc) {
  const std::string_view name = text(field(call, "name"), fc.source);
  TSNode object = field(call, "object");
  TSNode args = field(call, "arguments");
  if (present(object)) {
    // 1. Builder origin.
    std::optional<Family> origin;
    TSNode cur = object, innermost = object;
    // Follows the receivers inwards to where the chain starts. innermost keeps the last node
    // present, which for ClassicRequestBuilder.get(u).build() is the class name; the Apache step
    // below reads it.
    for (int hops = 0; hops < MAX_HOPS && present(cur); ++hops) {
      innermost = cur;
      if (is(cur, "method_invocation")) {
        if (is_jdk_new_builder(cur, fc.source)) {
          origin = Family::Jdk;
          break;
        }
        cur = field(cur, "object");
        continue;
      }
      if (is(cur, "object_creation_expression")) {
        const std::string_view t = short_text(field(cur, "type"), fc.source);
        if (t == "okhttp3.Request.Builder" || t == "Request.Builder") origin = Family::OkHttp;
      }
      break;
    }
    if (origin) {
      const bool flag = *origin == Family::Jdk ? acc.imports_jdk_http : acc.imports_okhttp;
      // Each link of the chain is a call of its own, so only the closing build() reports the
      // request. The others return here without an endpoint, and so does build() when the matching
      // import is absent.
      if (name == "build" && flag) builder_chain(call, *origin, fc, caller, acc);
      return;
    }
    // 2. Apache request builders.
    if (acc.imports_apache_http) {
      const std::string_view base = last_dotted(short_text(innermost, fc.source));
      // Only the link named after a verb counts, with its first argument as the URL. A later link
      // such as build() has the same innermost name but is no verb, so it falls through.
      if ((base == "ClassicRequestBuilder" || base == "SimpleRequestBuilder") && all_lower(name))
        if (auto v = verb_word(ascii_upper(name))) {
          emit_java_client_endpoint(call, *v, first_arg(args), Family::Apache, fc, caller, acc);
          return;
        }
    }
    // 3. WebClient / RestClient: the verb sits further in, the URL on uri().
    if (name == "uri") {
      std::optional<std::string_view> verb;
      TSNode in = object;
      for (int hops = 0; hops < MAX_HOPS && is(in, "method_invocation"); ++hops) {
        const std::string_view n = text(field(in, "name"), fc.source);
        if (auto v = verb_word(ascii_upper(n))) {
          verb = v;
          break;
        }
        if (n == "method")
          if (auto v = http_method_arg_verb(field(in, "arguments"), fc.source)) {
            verb = v;
            break;
          }
        in = field(in, "object");
      }
      if (verb) emit_java_client_endpoint(call, *verb, first_arg(args), Family::Other, fc, caller, acc);
      return;
    }
  }
  // 4. and 5. RestTemplate-style calls.
  std::optional<std::string_view> verb;
  // These two names carry no verb, so it has to come from an HTTP method among the arguments;
  // without one the call is ignored.
  if (name == "execute" || name == "exchange") verb = http_method_arg_verb(args, fc.source);
  else if (name == "put" || name == "delete") {
    if (rest_template_receiver(object, fc.source, declared)) verb = ep::rest_template_verb(name);
  } else {
    // Other names are looked up without checking the receiver's type; only put and delete need
    // that proof.
    verb = ep::rest_template_verb(name);
  }
  if (verb) emit_java_client_endpoint(call, *verb, first_arg(args), Family::Other, fc, caller, acc);
}

}  // namespace vesk_parser_java
