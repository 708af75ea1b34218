#pragma once
// The interface through which every graph algorithm reads a graph.
#include <memory>
#include <vector>

#include "vesk/core/big_alloc.h"
#include "vesk/core/ids.h"

namespace vesk_activation {

// A graph's node list: a big-array allocation, built afresh per call.
using NodeList = vesk_core::BigVector<vesk_core::NodeId>;

// Edges of a graph, one at a time, by reference; null after the last one.
class EdgeCursor {
 public:
  virtual ~EdgeCursor() = default;
  virtual const vesk_core::Edge* next() = 0;
};

class GraphSource {
 public:
  virtual ~GraphSource() = default;
  // Every node id; this order is the index order of an adjacency built from the source.
  virtual NodeList node_ids() const = 0;
  // Every edge, in the source's own order.
  virtual std::unique_ptr<EdgeCursor> edges() const = 0;
};

}  // namespace vesk_activation
