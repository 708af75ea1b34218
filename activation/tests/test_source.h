/*
 * Serves a fixed list of nodes and edges through the GraphSource interface and counts the cursors
 * it hands out. A call to edges() raises both counters and returns a cursor that walks the stored
 * vector from its start; destroying the cursor lowers the live count, so a test can check how
 * often a scan was opened and whether it was released. Cursors refer back into the source, edges
 * and counter alike, so the source must outlive them.
 */
#pragma once
// A GraphSource over plain vectors, for the component's tests (their edges
// come from fixtures/edges.h).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"

namespace vesk_activation::testing {

inline vesk_core::NodeId N(std::uint64_t v) { return vesk_core::NodeId{v}; }
inline vesk_core::EdgeCategoryId C(std::uint32_t v) { return vesk_core::EdgeCategoryId{v}; }

class VecSource : public GraphSource {
 public:
  VecSource(std::vector<vesk_core::NodeId> nodes, std::vector<vesk_core::Edge> edges)
      : nodes_(std::move(nodes)), edges_(std::move(edges)) {}

  NodeList node_ids() const override { return NodeList(nodes_.begin(), nodes_.end()); }
  std::unique_ptr<EdgeCursor> edges() const override {
    ++cursors_opened;
    return std::make_unique<Cursor>(edges_, cursors_live);
  }

  // Mutable because edges() is const yet has to count its calls; unlike the live count, this one
  // is not lowered on release.
  mutable int cursors_opened = 0;
  mutable int cursors_live = 0;  // cursors handed out and not yet released

 private:
  class Cursor : public EdgeCursor {
   public:
    Cursor(const std::vector<vesk_core::Edge>& edges, int& live) : edges_(edges), live_(live) { ++live_; }
    ~Cursor() override { --live_; }
    const vesk_core::Edge* next() override { return pos_ < edges_.size() ? &edges_[pos_++] : nullptr; }

   private:
    const std::vector<vesk_core::Edge>& edges_;
    int& live_;
    std::size_t pos_ = 0;
  };

  std::vector<vesk_core::NodeId> nodes_;
  std::vector<vesk_core::Edge> edges_;
};

}  // namespace vesk_activation::testing
