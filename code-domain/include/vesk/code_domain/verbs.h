#pragma once
// HTTP verbs from JVM annotation and client method names, and the routes a
// JVM method declares through its annotations under its class prefix.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::endpoint {

// One annotation as the parser read it: simple name without "@", the path
// argument when there is one, and the verbs of its `method` attribute (a
// RequestMapping's `method = RequestMethod.POST` or a list of them).
struct AnnotationPair {
  std::string name;
  std::optional<std::string> value;
  std::vector<std::string_view> methods = {};
  bool operator==(const AnnotationPair&) const = default;
};

// One declared route: a static verb text ("GET" ... "OPTIONS", or "ANY").
struct RoutePair {
  std::string_view verb;
  std::string path;
  bool operator==(const RoutePair&) const = default;
};

// "GetMapping"/"Get" -> GET, ... ; "Head" and "Options" only in short form.
std::optional<std::string_view> mapping_verb(std::string_view annotation);
// "GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS" -> itself.
std::optional<std::string_view> jaxrs_verb(std::string_view annotation);
// getFor*, postFor*, headFor*, patchFor*, optionsFor*, exactly delete / put.
std::optional<std::string_view> rest_template_verb(std::string_view method);
// The verb of the first "HttpMethod.<letters>" in the text (any case).
std::optional<std::string_view> http_method_ref_verb(std::string_view text);

// The verbs a `method` attribute's value names, in order and once each: every
// word of the text that is an upper-case verb ("RequestMethod.POST",
// "{RequestMethod.GET, RequestMethod.HEAD}", "[POST]").
std::vector<std::string_view> request_method_verbs(std::string_view value_text);

// The first non-empty value of a Path, Controller or RequestMapping pair, as
// written; empty when there is none.
std::string jvm_route_prefix(std::span<const AnnotationPair> annotations);
// Mapping routes in source order (a RequestMapping with verbs gives one route
// per verb, without them one any-verb route), then at most one JAX-RS route.
std::vector<RoutePair> jvm_annotation_routes(std::span<const AnnotationPair> annotations, std::string_view prefix);
// abs_path(prefix) for an empty path, else abs_path(join_path(prefix, path)).
std::string compose_route_path(std::string_view prefix, std::string_view path);

// Whether the verb called after the "." at `dot` of the text is called on a
// receiver that builds file paths, not routes: the JDK's Paths class
// (`Paths.get("/tmp", name)`, also written java.nio.file.Paths), whose get
// reads like a chained route registration with a "/"-led literal.
bool file_path_receiver(std::string_view text, std::size_t dot);

}  // namespace vesk_code_domain::endpoint
