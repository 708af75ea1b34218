#pragma once
// Small pieces the effect and pattern walks share: a hash for edge keys, an
// edge cursor over a list the walk graph owns, walk-graph edge copies and a
// per-call memo of located qualified names.
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>

#include "vesk/activation/algo/delta.h"
#include "vesk/activation/graph_source.h"
#include "vesk/engine/answers/locate.h"

namespace vesk_engine::change {

struct EdgeKeyHash {
  std::size_t operator()(const vesk_activation::algo::delta::EdgeKey& k) const noexcept {
    std::size_t h = k.from.value * 0x9E3779B97F4A7C15ull;
    h ^= k.to.value + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= k.category.value + (h << 6) + (h >> 2);
    return h;
  }
};

class EdgeSpanCursor : public vesk_activation::EdgeCursor {
 public:
  explicit EdgeSpanCursor(std::span<const vesk_core::Edge> edges) : edges_(edges) {}
  const vesk_core::Edge* next() override { return i_ < edges_.size() ? &edges_[i_++] : nullptr; }

 private:
  std::span<const vesk_core::Edge> edges_;
  std::size_t i_ = 0;
};

// A walk graph's copy of a graph edge between other ends: category and
// confidence kept, no cells.
inline vesk_core::Edge walk_edge(vesk_core::NodeId from, vesk_core::NodeId to, const vesk_core::Edge& like) {
  vesk_core::Edge e;
  e.from = from;
  e.to = to;
  e.category = like.category;
  e.confidence = like.confidence;
  return e;
}

// Located qnames, each node located once per call.
class QnameMemo {
 public:
  explicit QnameMemo(const answers::Locator& locator) : locator_(&locator) {}
  const std::string& of(vesk_core::NodeId id) {
    auto it = memo_.find(id);
    if (it == memo_.end()) it = memo_.emplace(id, locator_->locate(id).qname).first;
    return it->second;
  }

 private:
  const answers::Locator* locator_;
  std::unordered_map<vesk_core::NodeId, std::string> memo_;
};

}  // namespace vesk_engine::change
