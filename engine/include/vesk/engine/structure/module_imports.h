#pragma once
// The module import graph: every IMPORTS edge lifted to the MODULE nodes that
// contain its two ends, each ordered pair of distinct modules once, with the
// evidence of the first import edge that made it. A small graph view for the
// component algorithms and a lookup from a module pair to the site that
// justifies it; cycles, the architecture checks and the change review read it.
// Pure: reads the graph, prints nothing, cannot fail.
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/activation/graph_source.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::structure {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// A module is found within this many examined nodes: the node and 63 ancestors.
inline constexpr std::size_t MODULE_WALK_LIMIT = 64;

struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<NodeId>{}(p.first) ^ (std::hash<NodeId>{}(p.second) * 0x9E3779B97F4A7C15ull);
  }
};

struct ModuleImports {
  std::vector<NodeId> modules;         // ends of kept pairs, first met: source then target
  std::vector<vesk_core::Edge> edges;  // one IMPORTS edge per pair, first import's confidence, no cells
  std::vector<std::optional<vesk_code_domain::evidence::Evidence>> evidence;  // parallel to edges
  std::unordered_map<std::pair<NodeId, NodeId>, std::size_t, PairHash> index;  // pair -> position
};

// The record as a graph view: `modules` and `edges` in list order. The record
// must outlive the view.
class ModuleImportsView final : public vesk_activation::GraphSource {
 public:
  explicit ModuleImportsView(const ModuleImports& imports) : imports_(&imports) {}
  vesk_activation::NodeList node_ids() const override;
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

 private:
  const ModuleImports* imports_;
};

ModuleImports module_import_graph(const MergedGraph& graph);

}  // namespace vesk_engine::structure
