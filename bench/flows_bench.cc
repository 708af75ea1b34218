// The flow analyses end to end on a hand-made graph of about 1,000,000 edges
// in two repositories with 10,000 entry points: entry flows and feature flows
// at depth 6, duplicate flows (exact classes, MinHash, banding, verification)
// and a cross-stack trace that spends its whole 50,000-step budget.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/activation/algo/community.h"
#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/flows/duplicate_flows.h"
#include "vesk/engine/flows/feature_flows.h"
#include "vesk/engine/flows/trace.h"

namespace {

using vesk_bench::edge;
using vesk_bench::id_of;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

struct Built {
  MergedGraph graph;
  vesk_engine::services::LabelMap labels;
  std::string seed;  // the trace's seed: the head of a densely layered cluster
};

void add(RepoGraph& g, NodeId id, const std::string& name, const std::string& qname, vesk_core::NodeKindId kind,
         const std::string& file, std::size_t line) {
  vesk_core::Node n;
  n.id = id;
  n.repo = g.repo;
  n.cells.push_back({vesk_core::cell_type::POSITION,
                     CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(line) +
                                       ",\"end_line\":" + std::to_string(line) + "}")});
  g.nodes.push_back(std::move(n));
  g.nav.names[id] = name;
  g.nav.qnames[id] = qname;
  g.nav.kinds[id] = kind;
}

// Per repository 5,000 routes each handled by a function, 200,000 functions in
// modules of 50 calling later functions of their module (one call in a hundred
// goes anywhere), 100 data entities read from 90,000 functions; repository 1
// calls repository 2's routes over HTTP.
const Built& big() {
  static const Built built = [] {
    constexpr std::size_t REPOS = 2, FUNCS = 200'000, GROUP = 50, ROUTES = 5'000, DATA = 100;
    constexpr std::size_t CALLS = 400'000, READS = 90'000, HTTP = 10'000;
    vesk_activation::algo::community::SplitMix64 rng{11};
    std::vector<RepoGraph> repos(REPOS);
    std::vector<Edge> cross;
    for (std::size_t r = 0; r < REPOS; ++r) {
      RepoGraph& g = repos[r];
      g.repo = vesk_core::RepoId{r + 1};
      for (std::size_t i = 0; i < FUNCS; ++i) {
        const std::string mod = "m" + std::to_string(i / GROUP);
        add(g, id_of(r, i), "f" + std::to_string(i), mod + "::f" + std::to_string(i), nk::FUNCTION,
            "src/" + mod + ".ts", i % GROUP);
      }
      for (std::size_t k = 0; k < ROUTES; ++k) {
        const std::string path = "/api/r" + std::to_string(k % 700) + "/" + std::to_string(k);
        add(g, id_of(r, FUNCS + k), "GET " + path, "GET " + path, nk::ROUTE, "src/routes.ts", k);
        g.edges.push_back(edge(id_of(r, FUNCS + k), id_of(r, rng.below(FUNCS)), ec::HANDLED_BY));
      }
      for (std::size_t d = 0; d < DATA; ++d)
        add(g, id_of(r, FUNCS + ROUTES + d), "t" + std::to_string(d), "data_entity:t" + std::to_string(d),
            nk::DATA_ENTITY, "db/schema.sql", d);
      for (std::size_t k = 0; k < CALLS; ++k) {
        const std::size_t from = rng.below(FUNCS);
        const std::size_t end = from - from % GROUP + GROUP;
        const std::size_t to = rng.below(100) == 0 ? rng.below(FUNCS) : (from + 1 < end ? from + 1 + rng.below(end - from - 1) : from);
        if (to != from) g.edges.push_back(edge(id_of(r, from), id_of(r, to), ec::CALLS));
      }
      for (std::size_t k = 0; k < READS; ++k)
        g.edges.push_back(edge(id_of(r, rng.below(FUNCS)), id_of(r, FUNCS + ROUTES + rng.below(DATA)), ec::ACCESSES_DATA));
    }
    for (std::size_t k = 0; k < HTTP; ++k)
      cross.push_back(edge(id_of(0, rng.below(FUNCS)), id_of(1, FUNCS + rng.below(ROUTES)), ec::HTTP_CALLS));
    // A cluster of nine layers of eight, each layer calling all of the next:
    // far more simple paths than the trace's step budget.
    RepoGraph& g = repos[0];
    const std::size_t base = FUNCS + ROUTES + DATA;
    add(g, id_of(0, base), "dense_seed", "dense::seed", nk::FUNCTION, "src/dense.ts", 0);
    for (std::size_t i = 0; i < 72; ++i)
      add(g, id_of(0, base + 1 + i), "d" + std::to_string(i), "dense::d" + std::to_string(i), nk::FUNCTION,
          "src/dense.ts", i + 1);
    for (std::size_t i = 0; i < 8; ++i) g.edges.push_back(edge(id_of(0, base), id_of(0, base + 1 + i), ec::CALLS));
    for (std::size_t l = 0; l + 1 < 9; ++l)
      for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j)
          g.edges.push_back(edge(id_of(0, base + 1 + l * 8 + i), id_of(0, base + 1 + (l + 1) * 8 + j), ec::CALLS));
    Built b{MergedGraph(std::move(repos), std::move(cross)), {}, "dense::seed"};
    b.labels = {{vesk_core::RepoId{1}, "web"}, {vesk_core::RepoId{2}, "api"}};
    return b;
  }();
  return built;
}

void BM_EntryFlows(benchmark::State& state) {
  const Built& b = big();
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::trace::entry_flows_with_live(b.graph, {}, b.labels, 6));
}
BENCHMARK(BM_EntryFlows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FeatureFlows(benchmark::State& state) {
  const Built& b = big();
  vesk_engine::feature_flows::FlowOptions options;
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::feature_flows::feature_flows(b.graph, b.labels, options));
}
BENCHMARK(BM_FeatureFlows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DuplicateFlows(benchmark::State& state) {
  const Built& b = big();
  vesk_engine::duplicate_flows::DupFlowArgs args;
  args.threshold = 0.5;
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::duplicate_flows::duplicate_flows(b.graph, b.labels, args));
}
BENCHMARK(BM_DuplicateFlows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CrossStackTrace(benchmark::State& state) {
  const Built& b = big();
  vesk_engine::trace::TraceArgs args;
  args.depth = 9;
  for (auto _ : state)
    benchmark::DoNotOptimize(vesk_engine::trace::cross_stack_trace_with_live(b.graph, {}, b.seed, args));
}
BENCHMARK(BM_CrossStackTrace)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
