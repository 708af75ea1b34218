// Client endpoint nodes: one ENDPOINT node with an ENDPOINT_HIT cell per
// kept client call, and a CALLS edge from the caller that cites the call's
// line. Every call keeps its own hit cell; calls of one verb and path share
// the node id (the repository build folds the cells of one id into its first
// node), so the edge, not the node, says where each call is.
#include <fmt/format.h>

#include "internal.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ev = vesk_code_domain::evidence;

namespace {

// Text read from analysed code may carry credentials: never store them.
std::string redacted(std::string_view text) { return vesk_code_domain::snapshots::redact_untrusted(text).text; }

}  // namespace

std::string endpoint_hit_payload(const EndpointCandidate& c, const std::optional<std::string>& wrapper_of) {
  vesk_core::json::Writer w;
  w.begin_object()
      .field("method", c.method)
      .field("path", c.path)
      .field("file", c.file)
      .field("line", c.line)
      .field("col", c.col)
      .field("confidence", vesk_core::confidence_text(c.confidence));
  if (c.raw) w.field("raw", redacted(*c.raw));
  if (c.tmpl) w.field("template", redacted(*c.tmpl));
  if (c.wrapper) w.field("wrapper", *c.wrapper);
  if (wrapper_of) w.field("wrapper_of", *wrapper_of);
  // The template was read by the file's scope: the build folds in only what
  // an open substitution's declaration or a pinned constant fixes.
  if (c.tmpl) w.list("holes", c.holes);
  if (c.receiver_package) {
    w.field(vesk_code_domain::endpoint::RECEIVER_PACKAGE_KEY, *c.receiver_package);
  } else if (c.receiver_module) {
    w.field(vesk_code_domain::endpoint::RECEIVER_MODULE_KEY, *c.receiver_module);
    if (c.receiver_export) w.field(vesk_code_domain::endpoint::RECEIVER_EXPORT_KEY, *c.receiver_export);
  } else if (c.agent_member && c.agent_of) {
    w.field(vesk_code_domain::endpoint::AGENT_MEMBER_KEY, *c.agent_member);
    w.field(vesk_code_domain::endpoint::RECEIVER_AGENT_KEY, *c.agent_of);
  }
  w.end_object();
  // JSON text must be UTF-8; a file path that is not cannot be written.
  if (!vesk_core::json::is_valid_utf8(w.str())) return "{}";
  return w.take();
}

void emit_endpoint_nodes(const std::vector<EndpointCandidate>& candidates, const NameSet& imported, RepoId repo,
                         std::string_view word, vesk_code_domain::FileParse& out) {
  std::unordered_set<NodeId> recorded;
  const std::string emitter = fmt::format("parser:{}", word);
  for (const EndpointCandidate& c : candidates) {
    // A verb call on a plain identifier counts only when an import binds it (axios).
    if (c.ident_receiver && !imported.contains(*c.ident_receiver)) continue;
    const std::string qname = vesk_code_domain::endpoint::endpoint_qname(c.method, c.path);
    const NodeId id = NodeId::from_parts("code", repo, nk::ENDPOINT, qname);

    std::optional<std::string> wrapper_of;
    if (c.wrapper_field && c.cls) {
      if (auto owner = out.nav.field_types.find(*c.cls); owner != out.nav.field_types.end()) {
        if (auto t = owner->second.find(*c.wrapper_field); t != owner->second.end()) wrapper_of = t->second;
      }
    }
    vesk_core::Node node{id, repo, c.confidence, {}};
    node.cells.push_back(vesk_core::Cell{vesk_core::cell_type::ENDPOINT_HIT,
                                         vesk_core::CellPayload::json(endpoint_hit_payload(c, wrapper_of))});
    out.nodes.push_back(std::move(node));
    if (recorded.insert(id).second)
      out.nav.record(id, fmt::format("{} {}", c.method, c.path), qname, nk::ENDPOINT);
    ev::Evidence evidence = ev::Evidence::make(emitter).with_rule("client_endpoint");
    evidence.line = static_cast<std::uint32_t>(c.line > 0 ? c.line - 1 : 0);  // evidence lines are 0-based
    evidence.basis = ev::Basis::Site;
    out.edges.push_back(vesk_core::Edge{c.from, id, ec::CALLS, c.confidence, {evidence.to_cell()}});
  }
}

}  // namespace vesk_parser_typescript
