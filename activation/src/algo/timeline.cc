/*
 * Turns a sequence of graph snapshots into the spans of revisions during which each node and edge
 * existed. The builder opens everything in the first snapshot, each push closes, renames and opens
 * entries from the difference between two snapshots, and finishing merges closed and still open
 * entries into sorted lists. Pushes must come in order, each starting from the snapshot the last
 * one ended with, because the open maps carry the state between them.
 */
#include "vesk/activation/algo/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"

namespace vesk_activation::algo::timeline {

using vesk_core::NodeId;

// Comparing with an empty side reports the whole first snapshot as added, so its edges open at
// revision 0. The end hint only speeds up insertion when keys arrive in ascending order.
TimelineBuilder::TimelineBuilder(const DeltaSide& first) {
  const delta::GraphDelta d = delta::graph_delta(DeltaSide{}, first, delta::DeltaOptions{});
  for (const EdgeKey& k : d.edges_added) open_edges.emplace_hint(open_edges.end(), k, 0);
  for (NodeId id : d.nodes_added) open_nodes.emplace_hint(open_nodes.end(), id, OpenNode{});
}

void TimelineBuilder::push(const DeltaSide& prev, const DeltaSide& next, std::span<const Move> moves) {
  // The revision number stops at its maximum instead of wrapping to 0, which would place later
  // spans before earlier ones.
  if (rev != UINT32_MAX) ++rev;
  delta::DeltaOptions options;
  options.moves.assign(moves.begin(), moves.end());
  const delta::GraphDelta d = delta::graph_delta(prev, next, options);
  moves_applied += d.nodes_moved.size();
  moves_ignored += d.moves_ignored;

  for (const EdgeKey& k : d.edges_removed) {
    const auto it = open_edges.find(k);
    if (it == open_edges.end()) continue;
    // The end is the first revision without the edge: one opened at 2 and removed at 5 gets since
    // 2 and until 5. Removals run before the renaming below, while the maps still hold the earlier
    // ids.
    closed_edges.push_back({k, it->second, rev});
    open_edges.erase(it);
  }
  for (NodeId id : d.nodes_removed) {
    const auto it = open_nodes.find(id);
    if (it == open_nodes.end()) continue;
    closed_nodes.push_back({id, it->second.since, rev, std::move(it->second.prior)});
    open_nodes.erase(it);
  }
  if (!d.nodes_moved.empty()) {
    const std::unordered_map<NodeId, NodeId> moved(d.nodes_moved.begin(), d.nodes_moved.end());
    auto map = [&](NodeId id) {
      const auto it = moved.find(id);
      return it == moved.end() ? id : it->second;
    };
    // Rebuilt as a new map because renaming in place could collide: if A becomes B while B becomes
    // A, one entry would overwrite or block the other. The start revision is carried over, so a
    // move does not end a span.
    std::map<EdgeKey, std::uint32_t> edges;
    for (const auto& [k, since] : open_edges) edges.emplace(EdgeKey{map(k.from), map(k.to), k.category}, since);
    open_edges = std::move(edges);
    std::map<NodeId, OpenNode> nodes;
    for (auto& [id, open] : open_nodes) {
      const NodeId to = map(id);
      // Records the id held until this revision, so a node moved several times keeps its earlier
      // ids in order.
      if (to != id) open.prior.emplace_back(rev, id);
      nodes.emplace(to, std::move(open));
    }
    open_nodes = std::move(nodes);
  }
  // Additions come after the renaming, so a new node that reuses the old id of a moved one starts
  // its own span and is not renamed with it.
  for (const EdgeKey& k : d.edges_added) open_edges.emplace(k, rev);
  for (NodeId id : d.nodes_added) open_nodes.emplace(id, OpenNode{rev, {}});
}

namespace {
// A closed interval sorts before an open one; two ends compare as numbers.
bool until_less(const std::optional<std::uint32_t>& a, const std::optional<std::uint32_t>& b) {
  if (a && b) return *a < *b;
  // Two open ends compare as equal, which the sort needs for a consistent order.
  return a.has_value() && !b.has_value();
}
}  // namespace

// Callable only on an rvalue, because the closed lists and the earlier ids are moved out and the
// builder is spent.
Timeline TimelineBuilder::finish() && {
  Timeline t;
  t.edge_spans = std::move(closed_edges);
  const std::size_t closed_edge_count = t.edge_spans.size();
  for (const auto& [k, since] : open_edges) t.edge_spans.push_back({k, since, std::nullopt});
  std::sort(t.edge_spans.begin(), t.edge_spans.end(), [](const EdgeSpan& a, const EdgeSpan& b) {
    if (a.since != b.since) return a.since < b.since;
    // A key removed and later added again has several spans, so the start revision is the first
    // sort key and the key itself only breaks ties.
    if (a.key != b.key) return a.key < b.key;
    return until_less(a.until, b.until);
  });
  t.node_spans = std::move(closed_nodes);
  const std::size_t closed_node_count = t.node_spans.size();
  for (auto& [id, open] : open_nodes) t.node_spans.push_back({id, open.since, std::nullopt, std::move(open.prior)});
  std::sort(t.node_spans.begin(), t.node_spans.end(), [](const NodeSpan& a, const NodeSpan& b) {
    if (a.since != b.since) return a.since < b.since;
    if (a.id != b.id) return a.id < b.id;
    return until_less(a.until, b.until);
  });
  // The first snapshot counts too, so a last revision of 3 means 4 revisions. At the maximum the
  // count is kept as it is rather than wrapped to 0.
  t.revs = rev == UINT32_MAX ? rev : rev + 1;
  t.moves_applied = moves_applied;
  t.moves_ignored = moves_ignored;
  if (algo_debug()) {
    vesk_core::diag::diag_line(fmt::format(
        "[algo] timeline revs={} edge_spans={} (closed {}) node_spans={} (closed {}) moves_applied={} moves_ignored={}",
        t.revs, t.edge_spans.size(), closed_edge_count, t.node_spans.size(), closed_node_count, t.moves_applied,
        t.moves_ignored));
  }
  return t;
}

}  // namespace vesk_activation::algo::timeline
