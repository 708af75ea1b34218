#pragma once
// A graph view over a node list and edges that the caller holds, by value or
// by pointer into the graph; the structure analyses build their adjacencies
// and weighted graphs from it. Holds spans only: the lists must outlive it.
#include <memory>
#include <type_traits>
#include <span>

#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"

namespace vesk_engine::structure {

template <class EdgeRef>
class EdgeView final : public vesk_activation::GraphSource {
 public:
  EdgeView(std::span<const vesk_core::NodeId> nodes, std::span<const EdgeRef> edges) : nodes_(nodes), edges_(edges) {}

  vesk_activation::NodeList node_ids() const override { return {nodes_.begin(), nodes_.end()}; }
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override { return std::make_unique<Cursor>(edges_); }

 private:
  struct Cursor final : vesk_activation::EdgeCursor {
    explicit Cursor(std::span<const EdgeRef> edges) : edges(edges) {}
    const vesk_core::Edge* next() override {
      if (pos == edges.size()) return nullptr;
      const EdgeRef& e = edges[pos++];
      if constexpr (std::is_pointer_v<EdgeRef>) {
        return e;
      } else {
        return &e;
      }
    }
    std::span<const EdgeRef> edges;
    std::size_t pos = 0;
  };

  std::span<const vesk_core::NodeId> nodes_;
  std::span<const EdgeRef> edges_;
};

}  // namespace vesk_engine::structure
