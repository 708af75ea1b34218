/*
 * Turns JVM annotations and HTTP client calls into verbs and route paths. The lookups map
 * annotation names, method names or source text to a verb, while jvm_annotation_routes joins a
 * prefix with each annotation's value and carries the substitutions of both along. Verbs from the
 * lookups are views of constants with static storage, so they stay valid after the input text is
 * gone.
 */
#include "vesk/code_domain/verbs.h"

#include <algorithm>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/core/ascii.h"

namespace vesk_code_domain::endpoint {

namespace {

constexpr std::string_view GET = "GET";
constexpr std::string_view PUT = "PUT";
constexpr std::string_view POST = "POST";
constexpr std::string_view HEAD = "HEAD";
constexpr std::string_view PATCH = "PATCH";
constexpr std::string_view DELETE = "DELETE";
constexpr std::string_view OPTIONS = "OPTIONS";
constexpr std::string_view ANY = "ANY";

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

using vesk_core::ascii::is_alpha;

// abs_path, except that a path led by a base substitution keeps its lead.
std::string route_abs(std::string_view text) {
  if (text.starts_with(path_template::HOLE)) return std::string(text);
  return abs_path(text);
}

// The route path of one pair under the prefix; none when the pair yields no route.
std::optional<std::string> pair_path(const AnnotationPair& pair, std::string_view prefix) {
  // An absent value and an empty one differ. Without a value the route is the prefix, or none if
  // that is empty too; an empty string gives a route even under an empty prefix.
  if (!pair.value) {
    if (prefix.empty()) return std::nullopt;
    return route_abs(prefix);
  }
  if (pair.value->empty()) return route_abs(prefix);
  return route_abs(join_path(prefix, *pair.value));
}

// The prefix's substitutions, then the pair's own when its value is read.
PathHoleList route_holes(const AnnotationPair& pair, const PathHoleList& prefix) {
  // Prefix substitutions come first to match their place in the joined path.
  PathHoleList out = prefix;
  if (pair.value && !pair.value->empty()) {
    out.exprs.insert(out.exprs.end(), pair.holes.exprs.begin(), pair.holes.exprs.end());
    out.keys.insert(out.keys.end(), pair.holes.keys.begin(), pair.holes.keys.end());
  }
  return out;
}

}  // namespace

// RequestMapping is left out because its verbs come from its methods list, which
// jvm_annotation_routes handles.
std::optional<std::string_view> mapping_verb(std::string_view a) {
  if (a == "Get" || a == "GetMapping") return GET;
  if (a == "Put" || a == "PutMapping") return PUT;
  if (a == "Post" || a == "PostMapping") return POST;
  if (a == "Patch" || a == "PatchMapping") return PATCH;
  if (a == "Delete" || a == "DeleteMapping") return DELETE;
  if (a == "Head") return HEAD;
  if (a == "Options") return OPTIONS;
  return std::nullopt;
}

// Matches upper-case names exactly and returns the constant, not the argument, so callers may pass
// a temporary string.
std::optional<std::string_view> jaxrs_verb(std::string_view a) {
  for (std::string_view v : {GET, PUT, POST, HEAD, PATCH, DELETE, OPTIONS}) {
    if (a == v) return v;
  }
  return std::nullopt;
}

// The prefixes cover families such as getForObject and getForEntity, while delete and put must
// match the whole name.
std::optional<std::string_view> rest_template_verb(std::string_view m) {
  if (starts_with(m, "getFor")) return GET;
  if (m == "delete") return DELETE;
  if (starts_with(m, "postFor")) return POST;
  if (starts_with(m, "headFor")) return HEAD;
  if (starts_with(m, "patchFor")) return PATCH;
  if (starts_with(m, "optionsFor")) return OPTIONS;
  if (m == "put") return PUT;
  return std::nullopt;
}

// Looks only at the first "HttpMethod." and the letters right after it, in either case:
// "HttpMethod.Post, x" gives POST. An unknown name gives none.
std::optional<std::string_view> http_method_ref_verb(std::string_view text) {
  constexpr std::string_view kNeedle = "HttpMethod.";
  const auto at = text.find(kNeedle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string upper;
  for (std::size_t i = at + kNeedle.size(); i < text.size() && is_alpha(text[i]); ++i) {
    char c = text[i];
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return jaxrs_verb(upper);
}

// Splits the text into words of letters and underscores and keeps those that are verbs, once each
// in order of appearance. "{RequestMethod.GET, RequestMethod.POST}" gives GET and POST, as
// RequestMethod itself is no verb. Counting the underscore as part of a word keeps GET_ALL from
// being read as GET.
std::vector<std::string_view> request_method_verbs(std::string_view value_text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < value_text.size();) {
    if (!is_alpha(value_text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < value_text.size() && (is_alpha(value_text[j]) || value_text[j] == '_')) ++j;
    if (auto verb = jaxrs_verb(value_text.substr(i, j - i)); verb && std::find(out.begin(), out.end(), *verb) == out.end())
      out.push_back(*verb);
    i = j;
  }
  return out;
}

// The first match with a non-empty value wins. The pointer refers into the caller's annotations
// and is valid only as long as they are.
const AnnotationPair* jvm_route_prefix_pair(std::span<const AnnotationPair> annotations) {
  for (const auto& a : annotations) {
    if (a.name != "Path" && a.name != "Controller" && a.name != "RequestMapping") continue;
    if (a.value && !a.value->empty()) return &a;
  }
  return nullptr;
}

std::string jvm_route_prefix(std::span<const AnnotationPair> annotations) {
  const AnnotationPair* a = jvm_route_prefix_pair(annotations);
  // The dereference relies on jvm_route_prefix_pair returning only pairs that have a value.
  return a ? *a->value : std::string();
}

// Works in two passes. The first takes annotations that carry verb and path together and can add
// several routes; the second pairs a separate verb annotation with Path and adds at most one.
std::vector<RoutePair> jvm_annotation_routes(std::span<const AnnotationPair> annotations, std::string_view prefix,
                                             const PathHoleList& prefix_holes) {
  std::vector<RoutePair> routes;
  if (annotations.empty()) return routes;
  for (const auto& a : annotations) {
    if (auto verb = mapping_verb(a.name)) {
      if (auto path = pair_path(a, prefix)) routes.push_back({*verb, std::move(*path), route_holes(a, prefix_holes)});
    }
    if (a.name == "Controller" || a.name == "RequestMapping") {
      if (auto path = pair_path(a, prefix)) {
        if (a.name == "RequestMapping" && !a.methods.empty()) {
          // Each verb gets its own copy of the path; only the single-route branch below can move
          // it.
          for (std::string_view verb : a.methods) routes.push_back({verb, *path, route_holes(a, prefix_holes)});
        } else {
          routes.push_back({ANY, std::move(*path), route_holes(a, prefix_holes)});
        }
      }
    }
  }
  std::optional<std::string_view> jaxrs;
  for (const auto& a : annotations) {
    // The assignment also resets jaxrs on each miss, so it ends empty when no annotation is a
    // verb.
    if ((jaxrs = jaxrs_verb(a.name))) break;
  }
  const AnnotationPair* path_pair = nullptr;
  for (const auto& a : annotations) {
    if (a.name == "Path") {
      path_pair = &a;
      break;
    }
  }
  // Path without a verb becomes an ANY route. A verb without Path maps to the prefix itself, and
  // to nothing when the prefix is empty.
  if (path_pair) {
    if (auto path = pair_path(*path_pair, prefix))
      routes.push_back({jaxrs.value_or(ANY), std::move(*path), route_holes(*path_pair, prefix_holes)});
  } else if (!prefix.empty() && jaxrs) {
    routes.push_back({*jaxrs, route_abs(prefix), prefix_holes});
  }
  return routes;
}

std::string compose_route_path(std::string_view prefix, std::string_view path) {
  // An empty path skips join_path, so the prefix is not joined with an empty piece.
  if (path.empty()) return route_abs(prefix);
  return route_abs(join_path(prefix, path));
}

bool file_path_receiver(std::string_view text, std::size_t dot) {
  return ident_before(text, dot) == "Paths";
}

}  // namespace vesk_code_domain::endpoint
