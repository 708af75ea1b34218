#include "vesk/activation/reach.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

namespace vesk_activation::algo::reach {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;

namespace {

struct QueueItem {
  std::uint32_t node;
  std::size_t depth;
};

// A FIFO over a vector: every node is queued at most once per walk, so the
// vector never holds more than the node count.
struct Fifo {
  vesk_core::BigVector<QueueItem> items;
  std::size_t head = 0;
  bool empty() const { return head == items.size(); }
  QueueItem pop() { return items[head++]; }
  void push(QueueItem q) { items.push_back(q); }
};

}  // namespace

namespace {

// The walk itself over caller-owned buffers: `visited` is all zero on entry
// and every node it marks is pushed onto `queue` (seeds included), so a
// caller can clear the marks from the queue alone; `closed` nodes are marked
// without being queued, so only a fresh buffer may be given any. A `stop`
// that holds for a node just discovered ends the walk there.
// A node's mark in `visited`: reached, or reached by a climb.
constexpr std::uint8_t SEEN = 1, CLIMBED = 2;

void run(const Adjacency& adjacency, std::span<const NodeId> seeds, Walk walk, std::size_t max_depth,
         vesk_core::BigVector<std::uint8_t>& visited, Fifo& queue, BfsResult& result,
         const std::function<bool(NodeId)>& stop, std::span<const NodeId> closed = {},
         const Climbs* climbs = nullptr) {
  for (NodeId c : closed) {
    if (const auto i = adjacency.index_of(c)) visited[*i] = SEEN;
  }
  for (NodeId seed : seeds) {
    const auto i = adjacency.index_of(seed);
    if (!i || visited[*i]) continue;
    visited[*i] = SEEN;
    queue.push({*i, 0});
  }

  bool stopped = false;
  while (!queue.empty() && !stopped) {
    const QueueItem item = queue.pop();
    if (item.depth >= max_depth) continue;
    auto examine = [&](const AdjacencyEntry& e, std::uint8_t mark = SEEN) {
      ++result.scanned;
      if (visited[e.node]) return;
      visited[e.node] = mark;
      result.reached.push_back(Reached{adjacency.ids[e.node], item.depth + 1, adjacency.ids[item.node],
                                       EdgeCategoryId{e.category}});
      queue.push({e.node, item.depth + 1});
      if (stop && stop(adjacency.ids[e.node])) stopped = true;
    };
    switch (walk) {
      case Walk::Forward:
        for (const AdjacencyEntry& e : adjacency.outgoing(item.node)) {
          examine(e);
          if (stopped) break;
        }
        break;
      case Walk::Backward: {
        const bool climbed = visited[item.node] == CLIMBED;
        for (const AdjacencyEntry& e : adjacency.incoming(item.node)) {
          if (climbed && climbs->climbs(e.edge)) continue;
          examine(e);
          if (stopped) break;
        }
        if (climbs == nullptr || climbs->count == 0) break;
        for (const AdjacencyEntry& e : adjacency.outgoing(item.node)) {
          if (stopped) break;
          if (climbs->climbs(e.edge)) examine(e, CLIMBED);
        }
        break;
      }
      case Walk::Both: {
        // Merge both lists by edge ordinal; a self-loop sits in both with one
        // ordinal and is examined once, through its out-entry.
        const auto out = adjacency.outgoing(item.node);
        const auto in = adjacency.incoming(item.node);
        std::size_t a = 0;
        std::size_t b = 0;
        while (!stopped && (a < out.size() || b < in.size())) {
          if (b == in.size() || (a < out.size() && out[a].edge <= in[b].edge)) {
            if (b < in.size() && out[a].edge == in[b].edge) ++b;
            examine(out[a++]);
          } else {
            examine(in[b++]);
          }
        }
        break;
      }
    }
  }
}

}  // namespace

BfsResult bfs(const Adjacency& adjacency, std::span<const NodeId> seeds, Walk walk, std::size_t max_depth,
              std::span<const NodeId> closed, const Climbs* climbs) {
  BfsResult result;
  const std::size_t n = adjacency.node_count();
  if (seeds.empty() || n == 0) return result;
  vesk_core::BigVector<std::uint8_t> visited(n, 0);
  Fifo queue;
  run(adjacency, seeds, walk, max_depth, visited, queue, result, {}, closed, climbs);
  return result;
}

Climbs climbs_of(const Adjacency& adjacency, vesk_core::EdgeCategoryId category,
                 const std::function<bool(NodeId, NodeId)>& keep) {
  Climbs out;
  for (std::uint32_t i = 0; i < adjacency.node_count(); ++i) {
    for (const AdjacencyEntry& e : adjacency.outgoing(i)) {
      if (e.category != category.value || !keep(adjacency.ids[i], adjacency.ids[e.node])) continue;
      if (out.by_edge.empty()) out.by_edge.assign(adjacency.edge_count, 0);
      if (e.edge < out.by_edge.size() && out.by_edge[e.edge] == 0) {
        out.by_edge[e.edge] = 1;
        ++out.count;
      }
    }
  }
  return out;
}

struct Walker::Buffers {
  vesk_core::BigVector<std::uint8_t> visited;
  Fifo queue;
};

Walker::Walker(const Adjacency& adjacency)
    : adjacency_(&adjacency), buffers_(std::make_unique<Buffers>()) {
  buffers_->visited.assign(adjacency.node_count(), 0);
}
Walker::~Walker() = default;

const BfsResult& Walker::bfs(std::span<const NodeId> seeds, Walk walk, std::size_t max_depth,
                             const std::function<bool(NodeId)>& stop) {
  result_.reached.clear();
  result_.scanned = 0;
  if (seeds.empty() || adjacency_->node_count() == 0) return result_;
  Buffers& b = *buffers_;
  b.queue.items.clear();
  b.queue.head = 0;
  run(*adjacency_, seeds, walk, max_depth, b.visited, b.queue, result_, stop);
  // Every marked node passed through the queue: clear exactly those.
  for (const QueueItem& item : b.queue.items) b.visited[item.node] = 0;
  return result_;
}

std::vector<NodeId> reachable_by(const Adjacency& adjacency, NodeId sink, std::span<const NodeId> sources,
                                 std::size_t max_depth) {
  std::vector<NodeId> result;
  if (sources.empty()) return result;

  const std::size_t target = std::unordered_set<NodeId>(sources.begin(), sources.end()).size();
  const std::size_t n = adjacency.node_count();
  std::vector<std::uint8_t> is_source(n, 0);
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint8_t> found(n, 0);
  for (NodeId s : sources) {
    if (const auto i = adjacency.index_of(s)) is_source[*i] = 1;
  }

  std::size_t found_count = 0;
  Fifo queue;
  if (const auto i = adjacency.index_of(sink)) {
    visited[*i] = 1;
    queue.push({*i, 0});
  }
  while (!queue.empty()) {
    const QueueItem item = queue.pop();
    if (item.depth >= max_depth) continue;
    for (const AdjacencyEntry& e : adjacency.incoming(item.node)) {
      if (visited[e.node]) continue;
      visited[e.node] = 1;
      queue.push({e.node, item.depth + 1});
      if (is_source[e.node]) {
        found[e.node] = 1;
        ++found_count;
      }
    }
    if (found_count == target) break;
  }

  for (NodeId s : sources) {
    const auto i = adjacency.index_of(s);
    if (i && found[*i]) result.push_back(s);
  }
  return result;
}

}  // namespace vesk_activation::algo::reach
