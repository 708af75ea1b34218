// Spreading activation over the whole merged graph.
#include "vesk/graph/types.h"

namespace vesk_graph::types {

// Reads the node list and the edges in place (all_edges order) rather than
// copying the edge list: the scores depend only on that order.
vesk_activation::ActivateResult MergedGraph::activate(std::span<const NodeId> seeds,
                                                      const vesk_activation::ActivationConfig& config) const {
  return vesk_activation::activate(static_cast<const vesk_activation::GraphSource&>(*this), seeds, config);
}

vesk_activation::ActivateResult MergedGraph::activate(std::span<const NodeId> seeds,
                                                      const vesk_activation::ActivationConfig& config,
                                                      const vesk_activation::EdgeTable& table) const {
  return vesk_activation::activate(static_cast<const vesk_activation::GraphSource&>(*this), table, seeds, config);
}

}  // namespace vesk_graph::types
