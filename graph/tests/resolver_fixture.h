/*
 * Builds small repository graphs in memory, so a test can choose exactly which nodes exist. A test
 * starts with repo, fills the graph through add or its wrappers route, endpoint and project, and
 * passes the finished graphs to merged. A node's id comes from its repository, kind and qualified
 * name, and its nav entry is written in the same call. DefaultPrefixes stands apart: it changes
 * the process environment for as long as it lives.
 */
#pragma once
// Hand-built repository graphs for the cross-repository resolver tests:
// nodes named and kinded the way the parsers and the walk name them.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers::testing {

using types::MergedGraph;
using types::RepoGraph;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;

inline RepoGraph repo(std::uint64_t id) {
  RepoGraph g;
  g.repo = RepoId{id};
  return g;
}

// Adds a node (id from its kind and qualified name) with its nav entries.
inline NodeId add(RepoGraph& g, NodeKindId kind, const std::string& qname, Confidence conf = Confidence::Strong,
                  std::vector<Cell> cells = {}, std::optional<std::string> name = std::nullopt) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(vesk_core::Node{id, g.repo, conf, std::move(cells)});
  g.nav.record(id, name ? *name : qname, qname, kind);
  // An absent name falls back to the qualified name, while an empty one leaves the node without a
  // name entry, which project relies on.
  if (name && name->empty()) g.nav.names.erase(id);
  return id;
}

inline NodeId route(RepoGraph& g, const std::string& qname, Confidence conf = Confidence::Strong,
                    std::vector<Cell> cells = {}) {
  return add(g, nk::ROUTE, qname, conf, std::move(cells));
}

// The client form of an ENDPOINT_HIT payload.
inline Cell hit(const std::string& method, const std::string& path, std::optional<std::string> host = std::nullopt,
                std::optional<std::string> raw = std::nullopt, bool external = false) {
  vesk_core::json::Writer w;
  w.begin_object()
      .field("method", method)
      .field("path", path)
      .field("file", "src/client.ts")
      .field("line", 3)
      .field("col", 5)
      .field("confidence", "strong");
  // These keys appear only when asked for, so a test can tell a missing host from an empty one.
  if (raw) w.field("raw", *raw);
  if (host) w.field("host", *host);
  if (external) w.field("external", true);
  w.end_object();
  return Cell{ct::ENDPOINT_HIT, CellPayload::json(w.take())};
}

inline Cell hosts_cell(const std::string& json) { return Cell{ct::ENDPOINT_HIT, CellPayload::json(json)}; }

// "endpoint:{method}:{path}" with one client hit.
inline NodeId endpoint(RepoGraph& g, const std::string& method, const std::string& path,
                       std::optional<std::string> host = std::nullopt, Confidence conf = Confidence::Strong,
                       const std::string& owner = "") {
  // The owner keeps apart two nodes of one method and path: GET, /users and web give
  // "endpoint:GET:/users @web", while the hit cell still holds the plain path.
  std::string q = "endpoint:" + method + ":" + path;
  if (!owner.empty()) q += " @" + owner;
  return add(g, nk::ENDPOINT, q, conf, {hit(method, path, host)});
}

inline NodeId project(RepoGraph& g, const std::string& dir, std::optional<std::string> name = std::nullopt) {
  return add(g, nk::PROJECT, "project:" + dir, Confidence::Strong, {}, name ? name : std::optional<std::string>(""));
}

inline MergedGraph merged(std::vector<RepoGraph> repos) { return MergedGraph(std::move(repos), {}); }

// Clears VESK_API_PREFIXES for one scope (the defaults then apply).
class DefaultPrefixes {
 public:
  DefaultPrefixes() {
    // Copied before unsetenv, since the pointer from getenv may not outlive it. If the variable
    // was unset, old_ stays empty and the destructor restores nothing.
    if (const char* old = std::getenv("VESK_API_PREFIXES")) old_ = old;
    ::unsetenv("VESK_API_PREFIXES");
  }
  ~DefaultPrefixes() {
    if (old_) ::setenv("VESK_API_PREFIXES", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace vesk_graph::resolvers::testing
