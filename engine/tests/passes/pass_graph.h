#pragma once
// Small hand-made graphs for the code-pass tests: nodes with a kind, a
// qualified name, an optional short name and POSITION file (their edges come
// from fixtures/evidence_edges.h).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/evidence_edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_test {

struct PassNodeSpec {
  vesk_core::NodeKindId kind;
  std::string qname;
  std::string name;  // empty: the last "::" segment
  std::string file;  // empty: no POSITION cell
  vesk_core::Confidence confidence = vesk_core::Confidence::Strong;
};

// One repository graph being built.
struct PassRepo {
  vesk_graph::types::RepoGraph graph;

  explicit PassRepo(std::uint64_t repo) { graph.repo = vesk_core::RepoId{repo}; }

  vesk_core::NodeId add(const PassNodeSpec& s) {
    const vesk_core::NodeId id = vesk_core::NodeId::from_parts("code", graph.repo, s.kind, s.qname);
    vesk_core::Node n{id, graph.repo, s.confidence, {}};
    if (!s.file.empty())
      n.cells.push_back({vesk_core::cell_type::POSITION,
                         vesk_core::CellPayload::json("{\"file\":\"" + s.file + "\",\"start_line\":0}")});
    graph.nodes.push_back(std::move(n));
    std::string name = s.name;
    if (name.empty()) {
      const auto cut = s.qname.rfind("::");
      name = cut == std::string::npos ? s.qname : s.qname.substr(cut + 2);
    }
    graph.nav.record(id, name, s.qname, s.kind);
    return id;
  }
  vesk_core::Node& node(vesk_core::NodeId id) {
    for (auto& n : graph.nodes)
      if (n.id == id) return n;
    throw std::out_of_range("no such node");
  }
};

inline vesk_graph::types::MergedGraph pass_merged(std::vector<PassRepo> repos,
                                                  std::vector<vesk_core::Edge> cross = {}) {
  std::vector<vesk_graph::types::RepoGraph> graphs;
  for (auto& r : repos) graphs.push_back(std::move(r.graph));
  return vesk_graph::types::MergedGraph(std::move(graphs), std::move(cross));
}

// The JSON text of a node's cells of one type, in order.
inline std::vector<std::string> cell_texts(const vesk_core::Node& n, vesk_core::CellTypeId type) {
  std::vector<std::string> out;
  for (const auto& c : n.cells)
    if (c.kind == type) out.push_back(c.payload.data);
  return out;
}

// The evidence text of an edge ("" without one).
inline std::string evidence_json(const vesk_core::Edge& e) {
  auto ev = vesk_code_domain::evidence::Evidence::of(e);
  return ev ? ev->to_json() : std::string();
}

}  // namespace vesk_test
