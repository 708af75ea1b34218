/*
 * Turns HTTP calls found in client code into endpoint nodes and the call edges that lead to them.
 * client_url_split and client_template_url take host and path out of a URL text, and
 * push_client_endpoint_with makes the node and the edge from such a path. Calls that share a node
 * list must share `seen` too, since it decides whether a node is added. cite_call_site then
 * attaches the place of the call to an edge.
 */
#include "vesk/code_domain/client_endpoint.h"

#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::endpoint {

namespace {

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

bool has_scheme(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view scheme = text.substr(0, sep);
  if (!is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Brackets and the colon allow IPv6 addresses and ports. Characters such as "{" or "$" are left
// out, so a host with a placeholder in it is not taken as a host.
bool is_host_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_' ||
         c == '~';
}

}  // namespace

vesk_core::NodeId push_client_endpoint_with(vesk_core::RepoId repo, const ClientEndpoint& ce,
                                            const ClientEndpointExtra& extra, vesk_core::NodeId caller,
                                            std::vector<vesk_core::Node>& nodes, std::vector<vesk_core::Edge>& edges,
                                            CodeNav& nav, std::unordered_set<vesk_core::NodeId>& seen) {
  // The id is built from the canonical path, so calls that write one path in different ways share
  // a node within a repository.
  const std::string path = canonical_http_path(ce.path);
  const std::string qname = endpoint_qname(ce.method, path);
  const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ENDPOINT, qname);
  // Only the first call writes the payload: its file, line, confidence and raw text stay, and
  // later calls add just an edge.
  if (seen.insert(id).second) {
    std::optional<std::string> raw = extra.raw;
    // The path as written is kept only when making it canonical changed it, unless the caller gave
    // a raw text.
    if (!raw && path != ce.path) raw = ce.path;
    std::string payload = "{\"method\":";
    vesk_core::json::quote_into(payload, ce.method);
    payload.append(",\"path\":");
    vesk_core::json::quote_into(payload, path);
    payload.append(",\"file\":");
    vesk_core::json::quote_into(payload, ce.file);
    payload.append(fmt::format(",\"line\":{},\"col\":{},\"confidence\":\"{}\"", ce.line, ce.col,
                               vesk_core::confidence_text(ce.confidence)));
    if (raw) {
      // Call texts come from analysed code: credentials in them are never stored.
      payload.append(",\"raw\":");
      vesk_core::json::quote_into(payload, snapshots::redact_untrusted(*raw).text);
    }
    // Holes are written only together with a template; without one, `extra.holes` is ignored.
    if (extra.tmpl) {
      payload.append(",\"template\":");
      vesk_core::json::quote_into(payload, snapshots::redact_untrusted(*extra.tmpl).text);
      payload.append(",\"holes\":[");
      for (std::size_t i = 0; i < extra.holes.size(); ++i) {
        if (i > 0) payload.push_back(',');
        vesk_core::json::quote_into(payload, extra.holes[i]);
      }
      payload.push_back(']');
    }
    if (extra.host) {
      payload.append(",\"host\":");
      vesk_core::json::quote_into(payload, *extra.host);
    }
    payload.push_back('}');
    vesk_core::Node node{id, repo, ce.confidence, {}};
    node.cells.push_back(vesk_core::Cell{vesk_core::cell_type::ENDPOINT_HIT, vesk_core::CellPayload::json(std::move(payload))});
    nodes.push_back(std::move(node));
    nav.record(id, route_qname(ce.method, path), qname, vesk_core::node_kind::ENDPOINT, std::nullopt);
  }
  // Outside the test on `seen`, so a call to an endpoint already known still gets its edge.
  edges.push_back(vesk_core::Edge{caller, id, vesk_core::edge_category::CALLS, ce.confidence, {}});
  return id;
}

vesk_core::NodeId push_client_endpoint(vesk_core::RepoId repo, const ClientEndpoint& ce, vesk_core::NodeId caller,
                                       std::vector<vesk_core::Node>& nodes, std::vector<vesk_core::Edge>& edges,
                                       CodeNav& nav, std::unordered_set<vesk_core::NodeId>& seen) {
  return push_client_endpoint_with(repo, ce, ClientEndpointExtra{}, caller, nodes, edges, nav, seen);
}

void cite_call_site(vesk_core::Edge& calls_edge, std::string_view language, std::uint64_t line) {
  evidence::Evidence e = evidence::Evidence::make(fmt::format("parser:{}", language)).with_rule("client_endpoint");
  e.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line > 0 ? line - 1 : 0, UINT32_MAX));
  e.basis = evidence::Basis::Site;
  evidence::attach(calls_edge, std::move(e));
}

// Host and path are views into `text`, which must outlive the result. The host is dropped when the
// text has no scheme or the host has an unexpected character; the path is kept either way.
ClientUrl client_url_split(std::string_view text) {
  const std::string_view trimmed = unicode_ws::trim(text);
  UrlParts parts = url_split(trimmed);
  ClientUrl out{parts.host, parts.path};
  if (out.host && !has_scheme(trimmed)) out.host.reset();
  if (out.host) {
    for (char c : *out.host) {
      if (!is_host_char(c)) {
        out.host.reset();
        break;
      }
    }
  }
  return out;
}

std::optional<TemplateUrl> client_template_url(const path_template::PathTemplate& url) {
  const std::string text = path_template::joined_text(url.text);
  TemplateUrl out;
  // A URL that starts with a substitution has an unknown base, so no host is looked for and the
  // hole stays at the head of the path.
  if (text.starts_with(path_template::HOLE)) {
    out.path = std::string(cut_query(text));
  } else {
    const ClientUrl split = client_url_split(text);
    if (!split.path) return std::nullopt;
    out.path = std::string(*split.path);
    if (split.host) out.extra.host = std::string(*split.host);
  }
  // A path with substitutions is known only in part, hence the lower confidence and the template
  // as written beside it.
  if (url.holes() > 0) {
    out.extra.tmpl = url.written;
    out.extra.holes = url.keys;
    out.confidence = vesk_core::Confidence::Medium;
  }
  return out;
}

// The flag tells whether the returned path differs from the given one. Empty and unresolved paths
// come back as they are, and so does a text that would have no path left.
NormalisedPath normalise_client_path(std::string_view path) {
  if (path.empty() || path == UNRESOLVED_PATH) return {std::string(path), false};
  std::string_view part = split_authority(cut_query(path)).path;
  if (part.empty()) return {std::string(path), false};
  return {std::string(part), part != path};
}

// Case and leading underscores do not count: "_apiClient" matches by its ending. "http" must be
// the whole name, so "httpService" does not match.
bool is_http_client_receiver(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view l = lower;
  auto ends = [&](std::string_view s) { return l.size() >= s.size() && l.substr(l.size() - s.size()) == s; };
  return l.find("dio") != std::string_view::npos || l == "http" || ends("client") || ends("api");
}

// An unknown host is left out of the payload rather than written as null.
vesk_core::Cell channel_hit_cell(std::string_view via, std::optional<std::string_view> host) {
  std::string payload = "{\"via\":";
  vesk_core::json::quote_into(payload, via);
  if (host) {
    payload.append(",\"host\":");
    vesk_core::json::quote_into(payload, *host);
  }
  payload.push_back('}');
  return vesk_core::Cell{vesk_core::cell_type::ENDPOINT_HIT, vesk_core::CellPayload::json(std::move(payload))};
}

}  // namespace vesk_code_domain::endpoint
