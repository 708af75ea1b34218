#pragma once
// Plain reachability walks over an Adjacency: breadth-first from seeds, and
// which sources reach a sink. Results follow the adjacency's index and edge
// order only, never hashing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/ids.h"

namespace vesk_activation::algo::reach {

// One node found by bfs.
struct Reached {
  vesk_core::NodeId node;
  std::size_t depth = 0;               // hops from the nearest seed; 1 for a seed's neighbour
  vesk_core::NodeId parent;            // the node it was first found from
  vesk_core::EdgeCategoryId category;  // the edge it was first found through
  bool operator==(const Reached&) const = default;
};

struct BfsResult {
  vesk_core::BigVector<Reached> reached;  // discovery order; seeds never appear
  std::size_t scanned = 0;       // adjacency entries examined
};

// The kept edges of one adjacency that a backward walk also climbs, against
// its direction: a method's edge up to the interface method it implements. A
// call through the interface may run the method, so what calls the interface
// method is touched by a change to it. A node reached by a climb is not walked
// back down the other climbing edges into it: the interface's other
// implementations are not touched by the change.
struct Climbs {
  vesk_core::BigVector<std::uint8_t> by_edge;  // 1 for a climbing edge, by kept-edge ordinal
  std::size_t count = 0;
  bool climbs(std::uint32_t edge) const { return edge < by_edge.size() && by_edge[edge] != 0; }
};

// The out-entries of `category` for which `keep(from, to)` holds, as climbs.
Climbs climbs_of(const Adjacency& adjacency, vesk_core::EdgeCategoryId category,
                 const std::function<bool(vesk_core::NodeId, vesk_core::NodeId)>& keep);

// Depth-limited breadth-first walk from all seeds at once. Unknown and repeated
// seeds are skipped; nodes at depth >= max_depth are not expanded (pass
// SIZE_MAX for no limit). Under Both, a node's out- and in-lists are merged by
// edge ordinal and a self-loop is examined once. `closed` nodes are neither
// reached nor walked through (a seed among them is not walked from). A
// backward walk given `climbs` also takes them, after a node's in-list.
BfsResult bfs(const Adjacency& adjacency, std::span<const vesk_core::NodeId> seeds, Walk walk,
              std::size_t max_depth, std::span<const vesk_core::NodeId> closed = {}, const Climbs* climbs = nullptr);

// bfs over one adjacency, walk after walk, with one visited buffer that each
// walk clears from what it reached: a walk costs what it reaches, not the
// node count. The adjacency must outlive the walker.
class Walker {
 public:
  explicit Walker(const Adjacency& adjacency);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // The same result as the free bfs, valid until the next call; with `stop`,
  // the walk ends right after discovering a node for which it holds (that
  // node is the last one reported).
  const BfsResult& bfs(std::span<const vesk_core::NodeId> seeds, Walk walk, std::size_t max_depth,
                       const std::function<bool(vesk_core::NodeId)>& stop = {});

 private:
  struct Buffers;
  const Adjacency* adjacency_;
  std::unique_ptr<Buffers> buffers_;
  BfsResult result_;
};

// The members of `sources` (in their order, repeats kept) from which `sink` is
// reached within max_depth hops. Stops early once every distinct source is found.
std::vector<vesk_core::NodeId> reachable_by(const Adjacency& adjacency, vesk_core::NodeId sink,
                                            std::span<const vesk_core::NodeId> sources, std::size_t max_depth);

}  // namespace vesk_activation::algo::reach
