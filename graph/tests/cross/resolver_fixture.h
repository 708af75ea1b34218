#pragma once
// Hand-built repository graphs for the cross-repository resolver tests:
// nodes named and kinded the way the parsers and the walk name them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers::fixture {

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
    if (const char* old = std::getenv("VESK_API_PREFIXES")) old_ = old;
    ::unsetenv("VESK_API_PREFIXES");
  }
  ~DefaultPrefixes() {
    if (old_) ::setenv("VESK_API_PREFIXES", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace vesk_graph::resolvers::fixture

namespace vesk_graph::resolvers::fixture {

// The standard-error lines one resolver run printed.
template <class Resolver>
std::vector<std::string> run_lines(Resolver&& resolver, MergedGraph& g) {
  ::testing::internal::CaptureStderr();
  resolver.resolve(g);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < err.size(); ++i) {
    if (err[i] != '\n') continue;
    out.push_back(err.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// The "rule" of an edge's evidence cell, "" without one, "-" for a cell
// without a rule.
inline std::string evidence_rule(const vesk_core::Edge& e) {
  for (const Cell& c : e.cells) {
    if (c.kind != ct::EVIDENCE) continue;
    const std::string& p = c.payload.data;
    const std::size_t at = p.find("\"rule\":\"");
    if (at == std::string::npos) return "-";
    const std::size_t from = at + 8;
    return p.substr(from, p.find('"', from) - from);
  }
  return "";
}

inline Cell json_cell(vesk_core::CellTypeId kind, const std::string& json) {
  return Cell{kind, CellPayload::json(json)};
}

}  // namespace vesk_graph::resolvers::fixture

namespace vesk_graph::resolvers::fixture {

// "repo:qname" of a node, for readable expectations.
inline std::string label_of(const MergedGraph& g, NodeId id) {
  for (const RepoGraph& r : g.repos) {
    if (auto q = r.nav.qnames.find(id); q != r.nav.qnames.end()) return std::to_string(r.repo.value) + ":" + q->second;
  }
  return "?";
}

// Every cross edge as "from -> to rule", rule "" when the edge has no cell.
inline std::vector<std::string> edge_view(const MergedGraph& g, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < g.cross_edges.size(); ++i) {
    const auto& e = g.cross_edges[i];
    std::string s = label_of(g, e.from) + " -> " + label_of(g, e.to);
    const std::string r = evidence_rule(e);
    if (!r.empty()) s += " " + r;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vesk_graph::resolvers::fixture
