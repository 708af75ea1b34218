#pragma once
// Client HTTP calls as graph facts: one ENDPOINT node per distinct verb and
// canonical path in a file (with an ENDPOINT_HIT cell saying where the call
// was first seen) and one CALLS edge per call from the calling node.
//
// ENDPOINT_HIT payloads, compact, keys in this order:
//   client form  {"method":..,"path":..,"file":..,"line":N,"col":N,"confidence":..[,"raw":..][,"host":..]}
//   channel form {"via":..[,"host":..]}
// Readers must ignore keys they do not know (later passes may add some).
//
// A parser may end a client-form payload with RECEIVER_PACKAGE_KEY naming the
// outside package whose import binds the call's receiver, when the call only
// looks like a request on a package that is no HTTP client (config.get('a.b')).
// The repository build alone knows whether that text names one of its own
// modules: it drops the call, or takes the key away, before anything else
// reads the payload. A call with a path on a name an import binds to anything
// but an HTTP client library ends with RECEIVER_MODULE_KEY and the import's
// text instead: the build drops it when that names a module of the
// repository that makes a server router and sends no request
// (router.get('/health', h) over './router' registers a route). A call on a
// member of an imported name or of a global (helper.agent.get('/x'),
// global.request.get('/x')) ends with AGENT_MEMBER_KEY, the member, and
// RECEIVER_AGENT_KEY, the import's text ("" for a global): the build keeps it
// only when that module keeps a test agent under the member (for a global:
// when some module of the repository makes the global one). A call on a name
// imported from one of the repository's modules may follow RECEIVER_MODULE_KEY
// with RECEIVER_EXPORT_KEY, the name the module exports it under ("default"
// for a default import): when that module makes the name an HTTP client
// instance with a base URL (`export default axios.create({ baseURL })`), the
// build takes both keys away and leaves RECEIVER_BASE_KEY, the base, which
// prefixes the call's path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/core/ids.h"

namespace vesk_code_domain::endpoint {

inline constexpr std::string_view RECEIVER_PACKAGE_KEY = "receiver_package";
inline constexpr std::string_view RECEIVER_MODULE_KEY = "receiver_module";
inline constexpr std::string_view AGENT_MEMBER_KEY = "agent_member";
inline constexpr std::string_view RECEIVER_AGENT_KEY = "receiver_agent";
inline constexpr std::string_view RECEIVER_EXPORT_KEY = "receiver_export";
inline constexpr std::string_view RECEIVER_BASE_KEY = "receiver_base";
// What a module's HTTP client instance exported under `name` is known by to
// the build: the name of a ValueLiteral fact on the module whose value is the
// instance's base URL ("ts-base:default" for `export default axios.create({
// baseURL: '/api' })`).
inline constexpr std::string_view CLIENT_BASE_FACT = "ts-base:";

// One client call as a parser found it.
struct ClientEndpoint {
  std::string method;  // upper-case verb
  std::string path;    // as found, before canonicalisation
  std::string file;    // repository-relative
  std::uint64_t line = 0;  // 1-based
  std::uint64_t col = 0;   // 1-based byte column
  vesk_core::Confidence confidence = vesk_core::Confidence::Strong;
};

struct ClientEndpointExtra {
  std::optional<std::string> raw;   // the URL or path text as found
  std::optional<std::string> host;  // host (with port) the call aims at
  // A URL read as a template with substitutions (path_template.h): its
  // written form ("${base}/users", payload key "template") and each
  // substitution's declaration key ("holes"), by which the repository build
  // folds in the constants the code fixes elsewhere and those the overlay pins.
  std::optional<std::string> tmpl;
  std::vector<std::string> holes;
};

// Makes (once per file, tracked in `seen`) the ENDPOINT node with its
// ENDPOINT_HIT cell and navigation record, and always appends a CALLS edge
// from `caller` (no evidence: the parse router stamps it). Returns the
// endpoint's id. The "raw" text is redacted before it is stored.
vesk_core::NodeId push_client_endpoint_with(vesk_core::RepoId repo, const ClientEndpoint& ce,
                                            const ClientEndpointExtra& extra, vesk_core::NodeId caller,
                                            std::vector<vesk_core::Node>& nodes, std::vector<vesk_core::Edge>& edges,
                                            CodeNav& nav, std::unordered_set<vesk_core::NodeId>& seen);
vesk_core::NodeId push_client_endpoint(vesk_core::RepoId repo, const ClientEndpoint& ce, vesk_core::NodeId caller,
                                       std::vector<vesk_core::Node>& nodes, std::vector<vesk_core::Edge>& edges,
                                       CodeNav& nav, std::unordered_set<vesk_core::NodeId>& seen);

// Calls of one verb and path share one ENDPOINT node, which holds only the
// first call's site (and endpoint folding later joins the nodes of every file
// of a repository): each CALLS edge to it cites its own call instead, with
// evidence {emitter "parser:<language>", rule "client_endpoint", the call's
// 0-based line, basis site}. `line` is the 1-based line of ClientEndpoint.
void cite_call_site(vesk_core::Edge& calls_edge, std::string_view language, std::uint64_t line);

struct ClientUrl {
  std::optional<std::string_view> host;  // only with a well-formed scheme and host
  std::optional<std::string_view> path;
  bool operator==(const ClientUrl&) const = default;
};
ClientUrl client_url_split(std::string_view text);

// A client call's URL read as a template: the path it names (one led by a
// base substitution kept as "${…}/rest", query and fragment cut), the host of
// a literal scheme and authority, the template parts for the payload, and the
// confidence (Strong without substitutions, Medium with). None when the text
// names no path.
struct TemplateUrl {
  std::string path;
  ClientEndpointExtra extra;
  vesk_core::Confidence confidence = vesk_core::Confidence::Strong;
};
std::optional<TemplateUrl> client_template_url(const path_template::PathTemplate& url);

struct NormalisedPath {
  std::string path;
  bool changed = false;
  bool operator==(const NormalisedPath&) const = default;
};
// Drops query, fragment, scheme and host; not made absolute.
NormalisedPath normalise_client_path(std::string_view path);

// Whether a receiver name looks like an HTTP client ("_dio", "httpClient",
// "UserApi", "HTTP", ...).
bool is_http_client_receiver(std::string_view name);

// ENDPOINT_HIT cell {"via":..} or {"via":..,"host":..}.
vesk_core::Cell channel_hit_cell(std::string_view via, std::optional<std::string_view> host);

}  // namespace vesk_code_domain::endpoint
