// The graph algorithms on seeded synthetic graphs of 250,000 and 1,000,000
// edges (a quarter and the full size, so growth beyond n log n shows): hubs,
// components with witnesses, link prediction, the community graph with Leiden
// and label propagation, graph delta and a 20-revision timeline; MinHash over
// 25,000 and 100,000 sets; the cuts at the split planner's limit (5,000
// vertices, about 50,000 pairs) and a quarter of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/community.h"
#include "vesk/activation/algo/cut.h"
#include "vesk/activation/algo/cycles.h"
#include "vesk/activation/algo/delta.h"
#include "vesk/activation/algo/hubs.h"
#include "vesk/activation/algo/linkpred.h"
#include "vesk/activation/algo/minhash.h"
#include "vesk/activation/algo/timeline.h"
#include "vesk/engine/passes/profile.h"

namespace {

namespace algo = vesk_activation::algo;
using algo::community::SplitMix64;
using algo::community::WeightedGraph;
using vesk_activation::Adjacency;
using vesk_activation::CategorySet;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;

constexpr std::uint64_t GROUP = 50;  // planted group size

NodeId node_id(std::uint64_t i) { return NodeId{algo::minhash::mix(i + 1)}; }

// Nodes in planted groups; nine edges in ten stay inside their group.
struct Planted {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<NodeId> ids;

  // Makes m edges over m / 4 nodes: 250,000 edges give 62,500 nodes. The seed is m itself, so a
  // given size yields the same graph on each run.
  explicit Planted(std::size_t m) {
    const std::uint64_t n = m / 4;
    SplitMix64 rng{m};
    nodes.resize(n);
    ids.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) nodes[i].id = ids[i] = node_id(i);
    edges.resize(m);
    for (Edge& e : edges) {
      // The order of the draws is part of the fixture: adding or moving one changes the edges that
      // follow, and with them the reported counters.
      const std::uint64_t from = rng.below(n);
      const std::uint64_t base = from / GROUP * GROUP;
      // One draw in ten picks its target from the whole graph, and the others stay in the group of
      // from. For from = 137, base is 100 and a local target lies between 100 and 149. The min
      // shortens the last group when n is not a multiple of GROUP.
      const std::uint64_t to = rng.below(10) == 0 ? rng.below(n) : base + rng.below(std::min(GROUP, n - base));
      e.from = ids[from];
      e.to = ids[to];
      e.category = vesk_core::EdgeCategoryId{1 + static_cast<std::uint32_t>(rng.below(35))};
      e.confidence = static_cast<vesk_core::Confidence>(rng.below(3));
    }
  }
};

// Keeps each generated size for the process, so benchmarks of the same size share one graph. The
// entries sit behind unique_ptr, so the reference stays valid as the map grows; sources and delta
// sides hold references and pointers into it. The map has no lock, so call this from one thread at
// a time.
const Planted& planted(std::size_t m) {
  static std::map<std::size_t, std::unique_ptr<Planted>> cache;
  auto& slot = cache[m];
  if (!slot) slot = std::make_unique<Planted>(m);
  return *slot;
}

// Borrows the planted graph without copying its edges. A cursor refers to the graph's edge vector
// and not to the source object, so it outlives a temporary PlantedSource, but not the graph. Each
// cursor has its own position, so scans do not disturb one another.
class PlantedSource : public vesk_activation::GraphSource {
 public:
  explicit PlantedSource(const Planted& g) : g_(g) {}
  vesk_activation::NodeList node_ids() const override { return {g_.ids.begin(), g_.ids.end()}; }
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override { return std::make_unique<Cursor>(g_.edges); }

 private:
  struct Cursor : vesk_activation::EdgeCursor {
    explicit Cursor(const std::vector<Edge>& e) : edges(e) {}
    const Edge* next() override { return pos < edges.size() ? &edges[pos++] : nullptr; }
    const std::vector<Edge>& edges;
    std::size_t pos = 0;
  };
  const Planted& g_;
};

Adjacency adjacency(const Planted& g) {
  return Adjacency::build_capped(PlantedSource(g), CategorySet::all(), vesk_activation::ADJACENCY_CAP);
}

// Takes the weights from the engine's code profile, so the community benchmarks follow changes
// made there.
algo::community::WeightTable code_weights() {
  algo::community::WeightTable rows;
  for (const auto& w : vesk_engine::profile::CODE_PROFILE.community_weights)
    rows.emplace_back(w.category.value, w.weight);
  return algo::community::weight_table(rows);
}

// The rate uses the edge count given as the benchmark's argument, not the number of edges left
// after capping or weighting. The flag marks it as a count per iteration.
void edges_rate(benchmark::State& state) {
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// The adjacency is built outside the loop, so the time covers just the degree table and the hits
// call.
void BM_Hubs(benchmark::State& state) {
  const Adjacency adj = adjacency(planted(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(algo::hubs::degree_table(adj, CategorySet::all()));
    benchmark::DoNotOptimize(algo::hubs::hits(adj, 20));
  }
  edges_rate(state);
}

void BM_ComponentsWithWitnesses(benchmark::State& state) {
  const Adjacency adj = adjacency(planted(state.range(0)));
  std::size_t components = 0, hops = 0;
  for (auto _ : state) {
    const auto found = algo::cycles::strongly_connected(adj);
    components = found.size();
    // Reset on each pass so that the counter describes one pass; otherwise it would grow with the
    // number of iterations.
    hops = 0;
    for (const auto& c : found) hops += algo::cycles::witness_cycle(adj, c, c.front()).size();
  }
  state.counters["components"] = static_cast<double>(components);
  state.counters["hops"] = static_cast<double>(hops);
  edges_rate(state);
}

void BM_LinkPrediction(benchmark::State& state) {
  const Planted& g = planted(state.range(0));
  const Adjacency adj = adjacency(g);
  // The number of pairs is fixed while the graph grows, so part of the work does not scale with
  // the edge count that edges_rate reports.
  std::vector<std::pair<NodeId, NodeId>> pairs(1'000'000);
  SplitMix64 rng{9};
  for (auto& [a, b] : pairs) {
    const std::uint64_t x = rng.below(g.ids.size());
    a = g.ids[x];
    // Draws b from the group of a: x = 137 gives an index from 100 to 149. The min keeps the index
    // in range should the last group be short. A pair may repeat, or name the same node twice.
    b = g.ids[std::min<std::uint64_t>(x / GROUP * GROUP + rng.below(GROUP), g.ids.size() - 1)];
  }
  for (auto _ : state) {
    const auto h = algo::linkpred::Neighbourhoods::from_adjacency(adj);
    benchmark::DoNotOptimize(algo::linkpred::score_pairs(h, pairs));
  }
  edges_rate(state);
}

void BM_FromSource(benchmark::State& state) {
  const Planted& g = planted(state.range(0));
  const auto table = code_weights();
  for (auto _ : state) benchmark::DoNotOptimize(WeightedGraph::from_source(PlantedSource(g), table));
  edges_rate(state);
}

// Both algorithms get the same graph, weights and seed, so their modularity can be compared
// directly. Building the weighted graph is not timed here; BM_FromSource measures that. The
// counters describe the partition of the last iteration.
void communities(benchmark::State& state, bool leiden) {
  const WeightedGraph w = WeightedGraph::from_source(PlantedSource(planted(state.range(0))), code_weights());
  const algo::community::CommunityConfig config{.seed = 1, .pair_cap = 20'000'000, .max_levels = 10, .max_rounds = 20};
  algo::community::Partition p;
  for (auto _ : state) {
    p = leiden ? algo::community::leiden(w, config) : algo::community::label_propagation(w, config);
  }
  state.counters["modularity"] = p.modularity;
  state.counters["communities"] = static_cast<double>(p.count);
  state.counters["iterations"] = p.iterations;
  edges_rate(state);
}
void BM_Leiden(benchmark::State& state) { communities(state, true); }
void BM_LabelPropagation(benchmark::State& state) { communities(state, false); }

// Sides borrowing a planted graph's nodes and edges, minus the nodes
// `drop_node` rejects (and their edges) and the edges `drop_edge` rejects.
algo::delta::DeltaSide side_of(const Planted& g, const auto& drop_node, const auto& drop_edge) {
  algo::delta::DeltaSide s;
  s.nodes.reserve(g.nodes.size());
  s.edges.reserve(g.edges.size());
  // Must be complete before the edge loop starts, since an edge is kept only if both its ends
  // were. Otherwise a side would hold edges to nodes it does not list.
  std::unordered_set<NodeId> dropped;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    if (drop_node(i)) {
      dropped.insert(g.ids[i]);
    } else {
      // Points into g, so g must outlive the side; planted() keeps its graphs for the whole
      // process.
      s.nodes.push_back(&g.nodes[i]);
    }
  }
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    const Edge& e = g.edges[i];
    if (!drop_edge(i) && !dropped.contains(e.from) && !dropped.contains(e.to)) s.edges.push_back(&e);
  }
  return s;
}

void BM_GraphDelta(benchmark::State& state) {
  const Planted& g = planted(state.range(0));
  // 1% of nodes and edges differ between the sides; 1,000 older-only nodes
  // are proposed as moves onto newer-only nodes.
  auto slice = [](std::size_t i, std::size_t which) { return i % 200 == which; };
  // The older side lacks indexes 0, 200, 400 and so on, and the newer one lacks 1, 201, 401, so
  // node 200 exists only in newer and node 201 only in older. Edges touching a dropped node go as
  // well, on top of the edge slice itself.
  const auto older = side_of(
      g, [&](std::size_t i) { return slice(i, 0); }, [&](std::size_t i) { return slice(i, 0); });
  const auto newer = side_of(
      g, [&](std::size_t i) { return slice(i, 1); }, [&](std::size_t i) { return slice(i, 1); });
  algo::delta::DeltaOptions options;
  // On the smaller graph fewer than 1,000 such pairs exist: the proposals wrap
  // round and the repeats are ignored, as a move detector's stray proposals are.
  const std::size_t n = g.ids.size();
  // For k = 3 this proposes node 601, which only older has, as moved onto node 600, which only
  // newer has. With 62,500 nodes k = 625 comes back to the pair of k = 0; with 250,000 nodes
  // nothing wraps.
  for (std::size_t k = 0; k < 1000; ++k) options.moves.emplace_back(g.ids[(200 * k + 1) % n], g.ids[(200 * k) % n]);
  algo::delta::GraphDelta d;
  for (auto _ : state) d = algo::delta::graph_delta(older, newer, options);
  state.counters["moved"] = static_cast<double>(d.nodes_moved.size());
  state.counters["ignored"] = static_cast<double>(d.moves_ignored);
  state.counters["edges_added"] = static_cast<double>(d.edges_added.size());
  edges_rate(state);
}

void BM_Timeline(benchmark::State& state) {
  const Planted& g = planted(state.range(0));
  // Revision r lacks a 1% slice of nodes and edges that moves with r.
  auto side = [&](std::size_t r) {
    // Revision 8 drops nodes with i % 100 == 1 and edges with i % 100 == 2. The node slice repeats
    // after 7 revisions and the edge slice after 11, so within the 20 revisions items vanish and
    // come back, instead of only being added or removed once.
    return side_of(
        g, [&](std::size_t i) { return i % 100 == r % 7; }, [&](std::size_t i) { return i % 100 == (r * 3) % 11; });
  };
  std::size_t spans = 0;
  for (auto _ : state) {
    // The sides are made inside the loop, so their cost is part of the measured time.
    algo::delta::DeltaSide prev = side(0);
    algo::timeline::TimelineBuilder builder(prev);
    for (std::size_t r = 1; r < 20; ++r) {
      algo::delta::DeltaSide next = side(r);
      builder.push(prev, next, {});
      // Must follow the push, which still reads prev; the next round then compares against this
      // revision. Moving avoids copying the pointer vectors.
      prev = std::move(next);
    }
    spans = std::move(builder).finish().edge_spans.size();
  }
  state.counters["edge_spans"] = static_cast<double>(spans);
  edges_rate(state);
}

void BM_MinHash(benchmark::State& state) {
  const std::size_t sets = state.range(0);
  std::vector<std::vector<std::uint64_t>> items(sets);
  SplitMix64 rng{4};
  for (auto& set : items) {
    // About ten sets share a family, and each draws 50 items from the same 60 values, repeats
    // included, so they overlap heavily. Families do not overlap: family 3 draws from 3000 to 3059
    // and family 4 starts at 4000.
    const std::uint64_t family = rng.below(sets / 10);
    for (int i = 0; i < 50; ++i) set.push_back(family * 1000 + rng.below(60));
  }
  const auto hasher = algo::minhash::MinHasher::make(128, 17);
  std::size_t pairs = 0;
  for (auto _ : state) {
    std::vector<std::vector<std::uint64_t>> sigs;
    sigs.reserve(sets);
    for (const auto& set : items) sigs.push_back(hasher.signature(set));
    // The product 32 * 4 equals the 128 given to make(), so change these numbers together.
    // Signatures are computed in the loop too, so the time covers hashing as well as the candidate
    // search.
    pairs = algo::minhash::lsh_candidates(sigs, 32, 4).pairs.size();
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["sets/s"] =
      benchmark::Counter(static_cast<double>(sets), benchmark::Counter::kIsIterationInvariantRate);
}

// n vertices in groups of 25 with about 10 n distinct pairs, mostly inside a group.
WeightedGraph cut_graph(std::uint32_t n) {
  SplitMix64 rng{n};
  std::vector<algo::community::WeightedPair> pairs;
  // Draws 15 n pairs to end up with about 10 n distinct ones, as repeats use up the rest. For a =
  // 62, base is 50 and a local b lies between 50 and 74; one draw in eight takes b from the whole
  // graph. Weights run from 1 to 4.
  for (std::size_t k = 0; k < 15u * n; ++k) {
    const auto a = static_cast<std::uint32_t>(rng.below(n));
    const auto base = a / 25 * 25;
    const auto b = rng.below(8) == 0 ? static_cast<std::uint32_t>(rng.below(n))
                                     : static_cast<std::uint32_t>(std::min<std::uint64_t>(base + rng.below(25), n - 1));
    pairs.push_back({a, b, 1 + rng.below(4)});
  }
  return WeightedGraph::from_pairs(n, pairs);
}

void BM_StoerWagner(benchmark::State& state) {
  const WeightedGraph g = cut_graph(static_cast<std::uint32_t>(state.range(0)));
  std::uint64_t weight = 0;
  for (auto _ : state) weight = algo::cut::stoer_wagner(g)->weight;
  state.counters["pairs"] = static_cast<double>(g.entry_count() / 2);
  state.counters["min"] = static_cast<double>(weight);
}

void BM_MinStCut(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const WeightedGraph g = cut_graph(n);
  std::vector<std::uint32_t> sources, sinks;
  // The first tenth of the vertices faces the last tenth: for n = 5,000 the sources are 0 to 499
  // and the sinks 4,999 down to 4,500, so the two sets cannot overlap.
  for (std::uint32_t i = 0; i < n / 10; ++i) {
    sources.push_back(i);
    sinks.push_back(n - 1 - i);
  }
  std::uint64_t flow = 0;
  for (auto _ : state) flow = algo::cut::min_st_cut(g, sources, sinks)->flow;
  state.counters["pairs"] = static_cast<double>(g.entry_count() / 2);
  state.counters["flow"] = static_cast<double>(flow);
}

// Expands to the rest of a call chain, so it has to follow an arrow. The sizes reach the
// benchmarks as state.range(0), which planted() takes as its number of edges.
#define EDGE_SIZES Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Hubs)->EDGE_SIZES;
BENCHMARK(BM_ComponentsWithWitnesses)->EDGE_SIZES;
BENCHMARK(BM_LinkPrediction)->EDGE_SIZES;
BENCHMARK(BM_FromSource)->EDGE_SIZES;
BENCHMARK(BM_Leiden)->EDGE_SIZES;
BENCHMARK(BM_LabelPropagation)->EDGE_SIZES;
BENCHMARK(BM_GraphDelta)->EDGE_SIZES;
BENCHMARK(BM_Timeline)->EDGE_SIZES;
BENCHMARK(BM_MinHash)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoerWagner)->Arg(1'250)->Arg(5'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinStCut)->Arg(1'250)->Arg(5'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
