// The context pack on a graph of 1,000,000 edges: from ids (activation,
// subset, pricing, fill and fit) and from a query (plus find and the live set),
// the latter also with the find index (as the host passes it) and with both
// the index and the live set held by the caller.
#include <benchmark/benchmark.h>

#include <string>

#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/activation/ppr.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/pack.h"

namespace {

using vesk_bench::id_of;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace cat = vesk_core::edge_category;

constexpr std::size_t NODES = 250'000;
constexpr std::size_t EDGES = 1'000'000;

const MergedGraph& big_graph() {
  static const MergedGraph g = [] {
    RepoGraph r;
    r.nodes.reserve(NODES);
    for (std::size_t i = 0; i < NODES; ++i) {
      vesk_core::Node n;
      n.id = id_of(i);
      const std::string name = "fn" + std::to_string(i);
      n.cells.push_back({vesk_core::cell_type::POSITION,
                         vesk_core::CellPayload::json("{\"file\":\"src/m" + std::to_string(i / 50) +
                                                      ".py\",\"start_line\":" + std::to_string(i % 50) +
                                                      ",\"end_line\":" + std::to_string(i % 50 + 3) + "}")});
      n.cells.push_back({vesk_core::cell_type::CODE,
                         vesk_core::CellPayload::text("def " + name + "(x):\n    y = x + 1\n    return helper(y)\n")});
      r.nodes.push_back(std::move(n));
      r.nav.names[id_of(i)] = name;
      r.nav.qnames[id_of(i)] = "app::mod" + std::to_string(i / 50) + "::" + name;
      r.nav.kinds[id_of(i)] = nk::FUNCTION;
    }
    // A fixed pseudo-random wiring: every node calls four others, eight in ten
    // of them within 200 places of itself; edges are listed grouped by source,
    // as a repository graph lists them.
    std::uint64_t s = 88172645463325252ull;
    r.edges.reserve(EDGES);
    for (std::size_t k = 0; k < EDGES; ++k) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      vesk_core::Edge e;
      e.from = id_of(k / (EDGES / NODES));
      // Most calls stay near their caller (same file or package), some go anywhere.
      const std::size_t from = k / (EDGES / NODES);
      const std::size_t near = (from + NODES + static_cast<std::size_t>(s % 401) - 200) % NODES;
      e.to = id_of(s % 10 < 8 ? near : static_cast<std::size_t>((s >> 20) % NODES));
      e.category = k % 5 == 0 ? cat::USES : cat::CALLS;
      r.edges.push_back(std::move(e));
    }
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(r));
    return MergedGraph(std::move(repos), {});
  }();
  return g;
}

void BM_PackIds(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const NodeId seeds[] = {id_of(12345), id_of(777)};
  vesk_engine::answers::PackOptions o;
  for (auto _ : state) {
    auto p = vesk_engine::answers::pack_ids(g, seeds, o);
    benchmark::DoNotOptimize(p.used_tokens);
  }
}
BENCHMARK(BM_PackIds)->Unit(benchmark::kMillisecond)->Iterations(5);

// The host's road for ids: the graph object's edge table.
void BM_PackIdsHeld(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const NodeId seeds[] = {id_of(12345), id_of(777)};
  const vesk_activation::EdgeTable table = vesk_activation::EdgeTable::read(g);
  vesk_engine::answers::PackOptions o;
  vesk_engine::answers::PackReuse reuse;
  reuse.edges = [&] { return &table; };
  for (auto _ : state) {
    auto p = vesk_engine::answers::pack_ids(g, seeds, o, reuse);
    benchmark::DoNotOptimize(p.used_tokens);
  }
}
BENCHMARK(BM_PackIdsHeld)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PackQuery(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  vesk_engine::answers::PackOptions o;
  for (auto _ : state) {
    auto p = vesk_engine::answers::pack(g, "fn12345", o);
    benchmark::DoNotOptimize(p.used_tokens);
  }
}
BENCHMARK(BM_PackQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

// The host's road: the graph object's find index, built before the timing.
void BM_PackQueryIndexed(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const vesk_engine::find::FindIndex index(g);
  vesk_engine::answers::PackOptions o;
  vesk_engine::answers::PackReuse reuse;
  reuse.find_index = &index;
  for (auto _ : state) {
    auto p = vesk_engine::answers::pack(g, "fn12345", o, reuse);
    benchmark::DoNotOptimize(p.used_tokens);
  }
}
BENCHMARK(BM_PackQueryIndexed)->Unit(benchmark::kMillisecond)->Iterations(3);

// Find index, live set and edge table all held, as the host holds them per
// graph object: what is left of the pack proper.
void BM_PackQueryPrebuilt(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const vesk_engine::find::FindIndex index(g);
  const vesk_engine::answers::LiveReport live = vesk_engine::answers::entrypoint_reachable_report(g);
  vesk_engine::answers::PackOptions o;
  vesk_engine::answers::PackReuse reuse;
  reuse.find_index = &index;
  reuse.live = &live;
  const vesk_activation::EdgeTable table = vesk_activation::EdgeTable::read(g);
  reuse.edges = [&] { return &table; };
  for (auto _ : state) {
    auto p = vesk_engine::answers::pack(g, "fn12345", o, reuse);
    benchmark::DoNotOptimize(p.used_tokens);
  }
}
BENCHMARK(BM_PackQueryPrebuilt)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parts the prebuilt cases skip: the live set, and find's index.
void BM_LiveSet(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    auto live = vesk_engine::answers::entrypoint_reachable(g);
    benchmark::DoNotOptimize(live.size());
  }
}
BENCHMARK(BM_LiveSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindIndexBuild(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    const vesk_engine::find::FindIndex index(g);
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_FindIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pack's seed search over a held index (degrees counted before the timing).
void BM_FindSearchIndexed(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const vesk_engine::find::FindIndex index(g, /*with_degrees=*/true);
  vesk_engine::find::FindOptions o;
  o.top_k = 5;
  for (auto _ : state) {
    auto found = vesk_engine::find::search(index, "fn12345", o);
    benchmark::DoNotOptimize(found.rows.size());
  }
}
BENCHMARK(BM_FindSearchIndexed)->Unit(benchmark::kMillisecond)->Iterations(5);

// The parts: the neighbour ranking and the cut to the candidates.
void BM_ActivateBoth(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const NodeId seeds[] = {id_of(12345), id_of(777)};
  vesk_activation::ActivationConfig c;
  c.walk = vesk_activation::Walk::Both;
  c.top_k = 200;
  c.max_iterations = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto r = g.activate(seeds, c);
    benchmark::DoNotOptimize(r.iterations);
    state.counters["iterations"] = static_cast<double>(r.iterations);
  }
}
BENCHMARK(BM_ActivateBoth)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Subset200(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < 200; ++i) ids.push_back(id_of(i * 997));
  for (auto _ : state) {
    auto s = g.subset(ids);
    benchmark::DoNotOptimize(s.repos.size());
  }
}
BENCHMARK(BM_Subset200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
