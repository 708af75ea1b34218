// Interfaces that declare an HTTP client (OpenFeign, Spring HTTP interfaces,
// MicroProfile REST clients, Retrofit, Micronaut): their base path and host,
// and one client ENDPOINT per annotated method, with the METHOD node as caller.
#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/verbs.h"

namespace vesk_parser_java {

namespace ep = vesk_code_domain::endpoint;

namespace {

// An unset host means the text named none. A default HostPath, with no host and an empty path,
// stands for a text that gives neither.
struct HostPath {
  std::optional<std::string> host;
  std::string path;
};

HostPath base_url_parts(std::string_view t) {
  t = trim(t);
  std::string url(t);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  const ep::ClientUrl split = ep::client_url_split(url);
  HostPath out;
  if (split.host) out.host = std::string(*split.host);
  if (split.path) out.path = std::string(*split.path);
  return out;
}

// Unlike base_url_parts, a text without a scheme is taken whole as a path.
HostPath prefix_parts(std::string_view t) {
  t = trim(t);
  if (t.find("://") != std::string_view::npos) return base_url_parts(t);
  // A placeholder is filled in outside the source text, so the prefix is unknown and left empty.
  // The scheme test comes first, so a full URL with a placeholder inside still goes to
  // base_url_parts.
  if (t.find("${") != std::string_view::npos || t.find("#{") != std::string_view::npos) return {};
  return {std::nullopt, std::string(t)};
}

// A Micronaut @Client value: a URL gives host and path, a "/"-led text a base
// path on the calling service's own server; anything else is a service id,
// which names neither.
HostPath micronaut_target(std::string_view t) {
  t = trim(t);
  if (t.find("://") != std::string_view::npos) return base_url_parts(t);
  // Goes through prefix_parts so that a path holding a placeholder, such as "/${base}", is left
  // empty here too.
  if (t.starts_with("/")) return prefix_parts(t);
  return {};
}

// Micronaut's own @Client: imported from its client annotation package or
// written with that package's full name.
bool is_micronaut_client(const OwnAnnotation& a, const Acc& acc, std::string_view source) {
  if (a.name != "Client") return false;
  return acc.imports_micronaut_client || trim(text(a.node, source)).starts_with("@io.micronaut.http.client.annotation.");
}

// The pointer leads into the caller's vector, so it must not outlive that vector. Null when no
// annotation has the name.
const OwnAnnotation* first_named(const std::vector<OwnAnnotation>& anns, std::string_view name) {
  for (const OwnAnnotation& a : anns)
    if (a.name == name) return &a;
  return nullptr;
}

// An unset path means that none could be read from the annotation, which differs from an empty
// one; client_method_endpoints decides what to do with it. The annotation node gives the endpoint
// its line and column.
struct Entry {
  std::string verb;
  std::optional<std::string> path;
  TSNode annotation;
};

// Turns a method's annotations into verb and path pairs under the rules of one client kind. Paths
// are returned as written, without the interface's base path. A method with several verb
// annotations can give several entries, except under MicroProfile.
std::vector<Entry> method_entries(const std::vector<OwnAnnotation>& anns, ClientKind kind, std::string_view source) {
  std::vector<Entry> out;
  // Empty both when the annotation has no method attribute and when no verb is found in its text.
  // The callers differ on this: @RequestMapping falls back to GET, the others skip the annotation.
  auto pair_verb = [&](TSNode a) -> std::optional<std::string_view> {
    auto m = ann_pair_value(a, "method", source);
    return m ? verb_in_text(text(*m, source)) : std::nullopt;
  };
  switch (kind) {
    case ClientKind::Feign:
      for (const OwnAnnotation& a : anns) {
        if (a.name.ends_with("Mapping") && a.name != "RequestMapping") {
          if (auto v = ep::mapping_verb(a.name)) out.push_back({std::string(*v), ann_path(a.node, {"value", "path"}, source), a.node});
        } else if (a.name == "RequestMapping") {
          out.push_back({std::string(pair_verb(a.node).value_or("GET")), ann_path(a.node, {"value", "path"}, source), a.node});
        } else if (a.name == "RequestLine") {
          // The line holds verb and path in one string: "GET /items/{id}" gives GET and
          // /items/{id}. With fewer than two words there is no path and the annotation is skipped;
          // words after the second are ignored.
          const auto line = ann_path(a.node, {"value"}, source);
          if (!line) continue;
          const auto words = vesk_code_domain::unicode_ws::split_ws(*line);
          if (words.size() < 2) continue;
          if (auto v = verb_in_text(words[0])) out.push_back({std::string(*v), std::string(words[1]), a.node});
        }
      }
      break;
    case ClientKind::Exchange:
      for (const OwnAnnotation& a : anns) {
        if (auto v = exchange_verb(a.name)) {
          out.push_back({std::string(*v), ann_path(a.node, {"value", "url"}, source), a.node});
        } else if (a.name == "HttpExchange") {
          if (auto v = pair_verb(a.node)) out.push_back({std::string(*v), ann_path(a.node, {"value", "url"}, source), a.node});
        }
      }
      break;
    case ClientKind::MicroProfile:
      for (const OwnAnnotation& a : anns)
        if (auto v = upper_verb_annotation(a.name)) {
          std::optional<std::string> path;
          if (const OwnAnnotation* p = first_named(anns, "Path")) path = ann_path(p->node, {"value"}, source);
          out.push_back({std::string(*v), std::move(path), a.node});
          break;
        }
      break;
    case ClientKind::Retrofit:
      for (const OwnAnnotation& a : anns) {
        if (auto v = upper_verb_annotation(a.name)) {
          // The verb annotation has to carry a path of its own; one without it gives no entry.
          if (auto p = ann_path(a.node, {"value"}, source)) out.push_back({std::string(*v), std::move(p), a.node});
        } else if (a.name == "HTTP") {
          auto v = pair_verb(a.node);
          auto pv = ann_pair_value(a.node, "path", source);
          auto p = pv ? element_string(*pv, source) : std::nullopt;
          // @HTTP names verb and path as attributes, and both must be readable.
          if (v && p) out.push_back({std::string(*v), std::move(p), a.node});
        }
      }
      break;
    case ClientKind::Micronaut:
      // The short verb annotations; Spring's *Mapping forms are no Micronaut client's.
      for (const OwnAnnotation& a : anns)
        if (!a.name.ends_with("Mapping"))
          if (auto v = ep::mapping_verb(a.name)) out.push_back({std::string(*v), ann_path(a.node, {"value", "uri"}, source), a.node});
      break;
  }
  return out;
}

}  // namespace

// Decides whether an interface is an HTTP client and of which kind; the first test that matches
// wins. The kind matters beyond this function, as method_entries reads the methods by it. Anything
// but an interface gives nullopt.
std::optional<ClientIface> client_iface_of(TSNode type_node, const std::vector<OwnAnnotation>& annotations,
                                           const std::vector<TSNode>& body_methods, const Acc& acc,
                                           std::string_view source) {
  if (!is(type_node, "interface_declaration")) return std::nullopt;
  if (const OwnAnnotation* f = first_named(annotations, "FeignClient")) {
    HostPath url;
    if (auto v = ann_pair_value(f->node, "url", source))
      if (auto s = element_string(*v, source)) url = base_url_parts(*s);
    std::string path_attr;
    // Only the path is kept, so a host written in this attribute is dropped.
    if (auto v = ann_pair_value(f->node, "path", source))
      if (auto s = element_string(*v, source)) path_attr = prefix_parts(*s).path;
    std::string mapping;
    if (const OwnAnnotation* m = first_named(annotations, "RequestMapping"))
      if (auto s = ann_path(m->node, {"value", "path"}, source)) mapping = prefix_parts(*s).path;
    return ClientIface{ep::join_path(ep::join_path(url.path, path_attr), mapping), url.host, ClientKind::Feign};
  }
  if (const OwnAnnotation* x = first_named(annotations, "HttpExchange")) {
    HostPath hp;
    if (auto s = ann_path(x->node, {"value", "url"}, source)) hp = prefix_parts(*s);
    return ClientIface{hp.path, hp.host, ClientKind::Exchange};
  }
  // Read once and kept, since the Exchange, Retrofit and Feign tests below each scan the
  // annotations of all methods.
  std::vector<std::vector<OwnAnnotation>> method_anns;
  method_anns.reserve(body_methods.size());
  for (TSNode m : body_methods) method_anns.push_back(own_annotation_nodes(m, source));
  // One exchange annotation on a method is enough, even with none on the interface. There is then
  // no base path or host to take.
  for (const auto& anns : method_anns)
    for (const OwnAnnotation& a : anns)
      if (a.name == "HttpExchange" || exchange_verb(a.name)) return ClientIface{"", std::nullopt, ClientKind::Exchange};
  // The base text may name a host without a scheme, hence base_url_parts, while @Path is a plain
  // prefix. The two paths are joined, base first.
  if (const OwnAnnotation* r = first_named(annotations, "RegisterRestClient")) {
    HostPath base;
    if (auto s = ann_pair(r->node, source)) base = base_url_parts(*s);
    std::string path;
    if (const OwnAnnotation* p = first_named(annotations, "Path"))
      if (auto s = ann_path(p->node, {"value", "path"}, source)) path = prefix_parts(*s).path;
    return ClientIface{ep::join_path(base.path, path), base.host, ClientKind::MicroProfile};
  }
  // Needs the import because annotations named after verbs are shared with JAX-RS, so on their own
  // they do not show that the interface is a Retrofit client.
  if (acc.imports_retrofit)
    for (const auto& anns : method_anns)
      for (const OwnAnnotation& a : anns) {
        // The annotation must hold a path itself, as in @GET("items"). A bare @GET with the path
        // in a separate @Path is the JAX-RS form and does not count.
        const bool verb = upper_verb_annotation(a.name) && ann_path(a.node, {"value"}, source);
        bool http = false;
        if (a.name == "HTTP")
          if (auto m = ann_pair_value(a.node, "method", source)) http = element_string(*m, source).has_value();
        if (verb || http) return ClientIface{"", std::nullopt, ClientKind::Retrofit};
      }
  if (acc.imports_feign)
    for (const auto& anns : method_anns)
      for (const OwnAnnotation& a : anns)
        if (a.name == "RequestLine") return ClientIface{"", std::nullopt, ClientKind::Feign};
  for (const OwnAnnotation& a : annotations) {
    if (!is_micronaut_client(a, acc, source)) continue;
    HostPath target;
    if (auto s = ann_path(a.node, {"value", "id"}, source)) target = micronaut_target(*s);
    // The path attribute extends what the target gave. If the target was a service id, which
    // yields neither host nor path, this attribute alone forms the base path.
    if (auto v = ann_pair_value(a.node, "path", source))
      if (auto s = element_string(*v, source))
        if (std::string p = prefix_parts(*s).path; !p.empty()) target.path = ep::join_path(target.path, p);
    return ClientIface{std::move(target.path), std::move(target.host), ClientKind::Micronaut};
  }
  return std::nullopt;
}

// Combines the interface's base path and host with each entry from method_entries. It expects the
// ClientIface that client_iface_of returned for the enclosing interface, because its kind selects
// the annotations that are read.
void client_method_endpoints(TSNode method, NodeId method_id, const FileCtx& fc, const ClientIface& client, Acc& acc) {
  std::uint64_t emitted = 0;
  for (Entry& e : method_entries(own_annotation_nodes(method, fc.source), client.kind, fc.source)) {
    std::string path;
    std::optional<std::string> host;
    // Without a path of its own, the method stands for the base path itself; if that is empty too,
    // there is nothing to report.
    if (!e.path) {
      if (client.base_path.empty()) continue;
      e.path = std::string();
    }
    // A full URL on the method replaces the interface's host and base path instead of being
    // appended to them.
    if (e.path->find("://") != std::string::npos) {
      HostPath hp = base_url_parts(*e.path);
      path = std::move(hp.path);
      host = std::move(hp.host);
    } else {
      host = client.host;
      path = ep::compose_route_path(client.base_path, *e.path);
    }
    const auto clean = ep::url_to_path(path);
    // Only a path led by "/" becomes an endpoint; an entry that does not reduce to one is left out
    // and not counted.
    if (!clean || !clean->starts_with("/")) continue;
    const TSPoint at = ts_node_start_point(e.annotation);
    ep::ClientEndpoint ce{e.verb, redact(*clean), std::string(fc.path), at.row + 1ull, at.column + 1ull,
                          Confidence::Strong};
    ep::ClientEndpointExtra extra;
    extra.host = host;
    ep::push_client_endpoint_with(fc.repo, ce, extra, method_id, acc.nodes, acc.edges, acc.nav, acc.client_endpoint_ids);
    ep::cite_call_site(acc.edges.back(), "java", ce.line);
    ++emitted;
  }
  // Adds the number of endpoints pushed for this method, so skipped entries do not show up in the
  // totals.
  switch (client.kind) {
    case ClientKind::Feign: acc.declarative_feign += emitted; break;
    case ClientKind::Exchange: acc.declarative_exchange += emitted; break;
    case ClientKind::MicroProfile: acc.declarative_microprofile += emitted; break;
    case ClientKind::Retrofit: acc.declarative_retrofit += emitted; break;
    case ClientKind::Micronaut: acc.declarative_micronaut += emitted; break;
  }
}

}  // namespace vesk_parser_java
