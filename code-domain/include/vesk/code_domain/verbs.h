#pragma once
// HTTP verbs from JVM annotation and client method names, and the routes a
// JVM method declares through its annotations under its class prefix.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_code_domain::endpoint {

// The substitutions of a path read from parts (path_template.h), in order:
// each one's expression as written and its declaration key.
struct PathHoleList {
  std::vector<std::string> exprs;
  std::vector<std::string> keys;
  bool empty() const { return exprs.empty(); }
  bool operator==(const PathHoleList&) const = default;
};

// One annotation as the parser read it: simple name without "@", the path
// argument when there is one, and the verbs of its `method` attribute (a
// RequestMapping's `method = RequestMethod.POST` or a list of them); the
// substitutions of a path built from constants (`Paths.ITEMS + "/{id}"`).
struct AnnotationPair {
  std::string name;
  std::optional<std::string> value;
  std::vector<std::string_view> methods = {};
  PathHoleList holes = {};
  bool operator==(const AnnotationPair&) const = default;
};

// One declared route: a static verb text ("GET" ... "OPTIONS", or "ANY"),
// with the substitutions its path holds (the prefix's, then its own).
struct RoutePair {
  std::string_view verb;
  std::string path;
  PathHoleList holes = {};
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
// The pair that value is taken from, or none.
const AnnotationPair* jvm_route_prefix_pair(std::span<const AnnotationPair> annotations);
// Mapping routes in source order (a RequestMapping with verbs gives one route
// per verb, without them one any-verb route), then at most one JAX-RS route.
// `prefix_holes` are the substitutions of the prefix.
std::vector<RoutePair> jvm_annotation_routes(std::span<const AnnotationPair> annotations, std::string_view prefix,
                                             const PathHoleList& prefix_holes = {});
// abs_path(prefix) for an empty path, else abs_path(join_path(prefix, path));
// a path led by a base substitution ("${…}/items") keeps its lead.
std::string compose_route_path(std::string_view prefix, std::string_view path);

// Whether the verb called after the "." at `dot` of the text is called on a
// receiver that builds file paths, not routes: the JDK's Paths class
// (`Paths.get("/tmp", name)`, also written java.nio.file.Paths), whose get
// reads like a chained route registration with a "/"-led literal.
bool file_path_receiver(std::string_view text, std::size_t dot);

}  // namespace vesk_code_domain::endpoint
