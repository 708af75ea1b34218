/*
 * Computes minimum cuts of a weighted undirected graph in two ways. stoer_wagner looks for the
 * lightest split of the whole graph: it orders the nodes in phases, records one candidate cut per
 * phase and merges two nodes before the next. min_st_cut separates given sources from given sinks:
 * it builds a residual network, raises the flow in rounds until the sink is out of reach, then
 * reads the cut from the last search. Both copy what they need from the graph and leave it
 * unchanged.
 */
#include "vesk/activation/algo/cut.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <queue>

#include "saturate.h"
#include "vesk/activation/adjacency.h"
#include "vesk/core/diag.h"

namespace vesk_activation::algo::cut {

using community::Neighbour;
using community::WeightedGraph;

namespace {
// Stands for "no node chosen yet" in a phase.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t INF = std::numeric_limits<std::uint64_t>::max();

// Ordering for lower_bound, so each list must stay ascending by node.
bool by_node(const Neighbour& e, std::uint32_t v) { return e.node < v; }

// Adds w to list's entry for `to`, or inserts it in order.
void add_entry(std::vector<Neighbour>& list, std::uint32_t to, std::uint64_t w) {
  const auto at = std::lower_bound(list.begin(), list.end(), to, by_node);
  if (at != list.end() && at->node == to) {
    at->weight = sat_add(at->weight, w);
  } else {
    list.insert(at, Neighbour{to, w});
  }
}

// Does nothing when the list has no entry for `to`.
void remove_entry(std::vector<Neighbour>& list, std::uint32_t to) {
  const auto at = std::lower_bound(list.begin(), list.end(), to, by_node);
  if (at != list.end() && at->node == to) list.erase(at);
}
}  // namespace

// Each phase places nodes by strongest attachment to those already placed; the last node's key is
// the weight of cutting its group off. With pairs 0-1 of 3, 0-2 of 2 and 1-2 of 1, phase one
// places 0, 1, 2 and records {2} at 2+1=3. Merging 2 into 1 leaves 0-1 at 5, so the second phase
// records 5 and the result is 3. Fewer than two nodes give nullopt.
std::optional<MinCut> stoer_wagner(const WeightedGraph& graph) {
  const std::size_t n = graph.node_count();
  if (n < 2) return std::nullopt;
  std::vector<std::vector<Neighbour>> lists(n);
  std::vector<std::vector<std::uint32_t>> members(n);
  std::vector<std::uint32_t> active(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // A private copy, because merging rewrites the lists.
    const auto nb = graph.neighbours(i);
    lists[i].assign(nb.begin(), nb.end());
    // The original nodes merged into i so far; a phase cut is reported in these terms.
    members[i] = {i};
    active[i] = i;
  }
  std::vector<std::uint64_t> key(n, 0);
  std::vector<std::uint8_t> in_phase(n, 0);
  struct Item {
    std::uint64_t key;
    std::uint32_t node;
  };
  // Largest key first, then smallest node index.
  auto lower = [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.node > b.node; };
  std::priority_queue<Item, std::vector<Item>, decltype(lower)> queue(lower);

  MinCut result;
  std::size_t best = 0;
  while (active.size() >= 2) {
    for (std::uint32_t v : active) {
      key[v] = 0;
      in_phase[v] = 0;
    }
    // Drops entries left over from the previous phase. The comparator captures nothing, which is
    // what lets the queue be assigned.
    queue = decltype(queue)(lower);
    std::size_t scan = 0;
    std::size_t added = 0;
    std::uint32_t prev = NONE;
    std::uint32_t s = NONE;
    std::uint32_t t = NONE;
    std::uint64_t phase_cut = 0;
    while (added < active.size()) {
      std::uint32_t x = NONE;
      while (!queue.empty()) {
        const Item top = queue.top();
        queue.pop();
        // A raised key pushes a new item and leaves the old one behind. If a key goes from 2 to 3,
        // the item with 2 surfaces later and is skipped here.
        if (in_phase[top.node] || key[top.node] != top.key) continue;
        x = top.node;
        break;
      }
      // The queue is empty at the start of a phase and when the remaining nodes have no link to
      // the placed ones. The node taken then has key 0, so a disconnected graph can yield a cut of
      // weight 0.
      if (x == NONE) {
        while (in_phase[active[scan]]) ++scan;
        x = active[scan];
      }
      in_phase[x] = 1;
      ++added;
      phase_cut = key[x];
      if (added == active.size()) {
        // At least two nodes are active, so prev has been set by the time the last one is placed.
        s = prev;
        t = x;
        break;
      }
      for (const Neighbour& e : lists[x]) {
        if (in_phase[e.node]) continue;
        key[e.node] = sat_add(key[e.node], e.weight);
        queue.push({key[e.node], e.node});
      }
      prev = x;
    }

    // Copies the group, because the merge below changes members.
    PhaseCut phase{members[t], phase_cut};
    std::sort(phase.members.begin(), phase.members.end());
    // The strict comparison keeps the earliest phase on a tie.
    if (result.phases.empty() || phase.weight < result.phases[best].weight) best = result.phases.size();
    result.phases.push_back(std::move(phase));

    // Keeping the smaller index means that a merged group goes by its smallest original node.
    const std::uint32_t keep = std::min(s, t);
    const std::uint32_t gone = std::max(s, t);
    // Points gone's neighbours at keep, adding up parallel weights: in the example node 0's
    // entries 1:3 and 2:2 become 1:5. The entry for keep is skipped because keep's own list is
    // rebuilt below.
    for (const Neighbour& e : lists[gone]) {
      if (e.node == keep) continue;
      remove_entry(lists[e.node], gone);
      add_entry(lists[e.node], keep, e.weight);
    }
    std::vector<Neighbour> merged;
    merged.reserve(lists[keep].size() + lists[gone].size());
    const auto& a = lists[keep];
    const auto& b = lists[gone];
    std::size_t i = 0, j = 0;
    // Merges two ascending lists into one, which add_entry and remove_entry rely on.
    while (i < a.size() || j < b.size()) {
      Neighbour next;
      if (j == b.size() || (i < a.size() && a[i].node < b[j].node)) {
        next = a[i++];
      } else if (i == a.size() || b[j].node < a[i].node) {
        next = b[j++];
      } else {
        next = {a[i].node, sat_add(a[i].weight, b[j].weight)};
        ++i;
        ++j;
      }
      // The link between the two merged nodes would become a loop, so it is dropped.
      if (next.node != keep && next.node != gone) merged.push_back(next);
    }
    lists[keep] = std::move(merged);
    lists[gone].clear();
    members[keep].insert(members[keep].end(), members[gone].begin(), members[gone].end());
    members[gone].clear();
    // erase preserves the ascending order, so scan still finds the smallest unplaced index.
    active.erase(std::find(active.begin(), active.end(), gone));
  }

  result.weight = result.phases[best].weight;
  result.side.assign(n, false);
  for (std::uint32_t m : result.phases[best].members) result.side[m] = true;
  if (algo_debug()) {
    vesk_core::diag::diag_line(fmt::format(
        "[algo] cut stoer_wagner nodes={} pairs={} phases={} min={} phase={} side={}", n, graph.entry_count() / 2,
        result.phases.size(), result.weight, best, result.phases[best].members.size()));
  }
  return result;
}

namespace {

// Arc positions are machine words: a graph at the u32 entry limit has more
// arcs than that once the source and sink arcs are added.
struct Arc {
  std::uint32_t head = 0;
  // Position in Network::arcs of the paired arc in the opposite direction.
  std::size_t rev = 0;
  // Capacity still unused; it shrinks and grows as flow is pushed.
  std::uint64_t cap = 0;
};

// The flow network: graph nodes, then the super-source and the super-sink.
struct Network {
  // Arcs of node u occupy offsets[u] up to, but not including, offsets[u + 1].
  std::vector<std::size_t> offsets;
  std::vector<Arc> arcs;
  std::vector<std::size_t> fill;  // next free slot per node while building

  // Takes one slot at each end, so offsets must have counted every link for both nodes beforehand.
  void link(std::uint32_t from, std::uint32_t to, std::uint64_t cap, std::uint64_t back) {
    const std::size_t a = fill[from]++;
    const std::size_t b = fill[to]++;
    arcs[a] = {to, b, cap};
    arcs[b] = {from, a, back};
  }
};

}  // namespace

// Dinic's algorithm. For a path with 0-1 of 3 and 1-2 of 1, source 0 and sink 2, one unit flows;
// then 0 and 1 remain reachable, 2 does not, and the cut pair is (1, 2). An empty set, an index
// out of range or a node in both sets gives nullopt; repeats within a set are harmless.
std::optional<StCut> min_st_cut(const WeightedGraph& graph, std::span<const std::uint32_t> sources,
                                std::span<const std::uint32_t> sinks) {
  const std::size_t n = graph.node_count();
  if (sources.empty() || sinks.empty()) return std::nullopt;
  enum : std::uint8_t { FREE = 0, SOURCE = 1, SINK = 2 };
  std::vector<std::uint8_t> mark(n, FREE);
  std::size_t source_count = 0, sink_count = 0;
  for (std::uint32_t s : sources) {
    if (s >= n) return std::nullopt;
    // Counts distinct nodes, as these counts size the arc ranges of S and T.
    if (mark[s] == FREE) ++source_count;
    mark[s] = SOURCE;
  }
  for (std::uint32_t t : sinks) {
    if (t >= n || mark[t] == SOURCE) return std::nullopt;
    if (mark[t] == FREE) ++sink_count;
    mark[t] = SINK;
  }

  const auto S = static_cast<std::uint32_t>(n);
  const auto T = static_cast<std::uint32_t>(n + 1);
  Network net;
  // Counts go in one place up and are then summed. In the path example the counts 2, 2, 2, 1, 1
  // become offsets 0, 2, 4, 6, 7, 8: eight arcs for four links.
  net.offsets.assign(n + 3, 0);
  for (std::uint32_t u = 0; u < n; ++u) net.offsets[u + 1] = graph.neighbours(u).size() + (mark[u] != FREE ? 1 : 0);
  net.offsets[S + 1] = source_count;
  net.offsets[T + 1] = sink_count;
  for (std::size_t i = 1; i < net.offsets.size(); ++i) net.offsets[i] += net.offsets[i - 1];
  net.arcs.resize(net.offsets.back());
  net.fill.assign(net.offsets.begin(), net.offsets.end() - 1);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (mark[u] == SOURCE) net.link(S, u, INF, 0);
    if (mark[u] == SINK) net.link(u, T, INF, 0);
  }
  for (std::uint32_t u = 0; u < n; ++u) {
    for (const Neighbour& e : graph.neighbours(u)) {
      // A pair is listed at both ends but linked once, from its smaller end, with the full weight
      // in both directions.
      if (e.node > u) net.link(u, e.node, e.weight, e.weight);
    }
  }

  const std::size_t nodes = n + 2;
  std::vector<std::int32_t> level(nodes, -1);
  std::vector<std::size_t> current(nodes, 0);
  std::vector<std::uint32_t> queue;
  std::vector<std::size_t> path;  // arcs from the super-source on
  std::uint64_t flow = 0;
  std::uint32_t rounds = 0;
  for (;;) {
    // Breadth-first levels over arcs with capacity left; -1 means not reached.
    std::fill(level.begin(), level.end(), -1);
    level[S] = 0;
    queue.assign(1, S);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t u = queue[head];
      for (std::size_t a = net.offsets[u]; a < net.offsets[u + 1]; ++a) {
        const Arc& arc = net.arcs[a];
        if (arc.cap == 0 || level[arc.head] != -1) continue;
        level[arc.head] = level[u] + 1;
        queue.push_back(arc.head);
      }
    }
    // No path is left, so the flow is maximal. The levels of this last search are read again below
    // to find the source side.
    if (level[T] == -1) break;
    ++rounds;
    // Arcs before current[u] are used up for this round, so they are not scanned again.
    for (std::size_t u = 0; u < nodes; ++u) current[u] = net.offsets[u];
    path.clear();
    std::uint32_t u = S;
    // The node that path arc k leaves.
    auto tail_of = [&](std::size_t k) { return k == 0 ? S : net.arcs[path[k - 1]].head; };
    for (;;) {
      if (u == T) {
        std::uint64_t bottleneck = INF;
        for (std::size_t a : path) bottleneck = std::min(bottleneck, net.arcs[a].cap);
        for (std::size_t a : path) {
          // What an arc loses its partner gains, so a later path can send the flow back.
          net.arcs[a].cap -= bottleneck;
          Arc& back = net.arcs[net.arcs[a].rev];
          back.cap = sat_add(back.cap, bottleneck);
        }
        flow = sat_add(flow, bottleneck);
        // The bottleneck arc now has capacity 0, so this search ends. Going back to the tail of
        // the first full arc keeps the usable start of the path.
        std::size_t k = 0;
        while (net.arcs[path[k]].cap != 0) ++k;
        u = tail_of(k);
        path.resize(k);
        continue;
      }
      const std::size_t end = net.offsets[u + 1];
      std::size_t& a = current[u];
      while (a < end && (net.arcs[a].cap == 0 || level[net.arcs[a].head] != level[u] + 1)) ++a;
      if (a < end) {
        path.push_back(a);
        u = net.arcs[a].head;
        continue;
      }
      // Stuck at the super-source: this round's levels allow no further path.
      if (path.empty()) break;
      path.pop_back();
      u = tail_of(path.size());
      // The node just left is a dead end, so the arc into it is passed over.
      ++current[u];
    }
  }

  StCut cut;
  cut.flow = flow;
  cut.source_side.assign(n, false);
  std::size_t on_source_side = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    cut.source_side[v] = level[v] != -1;
    on_source_side += cut.source_side[v] ? 1 : 0;
  }
  for (std::uint32_t v = 0; v < n; ++v) {
    for (const Neighbour& e : graph.neighbours(v)) {
      if (e.node > v && cut.source_side[v] != cut.source_side[e.node]) cut.cut_pairs.emplace_back(v, e.node);
    }
  }
  if (algo_debug()) {
    vesk_core::diag::diag_line(fmt::format(
        "[algo] cut dinic nodes={} pairs={} sources={} sinks={} flow={} rounds={} cut_pairs={} source_side={}", n,
        graph.entry_count() / 2, source_count, sink_count, flow, rounds, cut.cut_pairs.size(), on_source_side));
  }
  return cut;
}

}  // namespace vesk_activation::algo::cut
