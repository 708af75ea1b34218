// The service-split planner at its limit: 5,000 module units joined by about
// 50,000 unit pairs cut into 8 parts, one s-t split over the same units, and
// the community quotient of a 1,000,000-edge graph.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "synthetic_graph.h"
#include "vesk/activation/algo/community.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/governance/splits_plan.h"

namespace {

using vesk_bench::id_of;
using vesk_core::CellPayload;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace sp = vesk_engine::splits;

// Modules of `group` nodes (a MODULE and its functions in one file), calls
// inside each module plus `links` calls between random modules.
MergedGraph modules_graph(std::size_t modules, std::size_t group, std::size_t inner, std::size_t links) {
  // The fixed seed gives the same graph each time the program runs, so timings can be compared
  // between runs.
  vesk_activation::algo::community::SplitMix64 rng{7};
  RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  const std::size_t nodes = modules * group;
  g.nodes.reserve(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    // With groups of 5, node 12 belongs to module node 10, lies in src/m2.ts and is named m2::f2.
    const std::size_t module = i - i % group;
    const std::string mod = "m" + std::to_string(i / group);
    vesk_core::Node n;
    n.id = id_of(i);
    n.repo = g.repo;
    n.cells.push_back({vesk_core::cell_type::POSITION,
                       CellPayload::json("{\"file\":\"src/" + mod + ".ts\",\"start_line\":" +
                                         std::to_string(i % group) + ",\"end_line\":" + std::to_string(i % group) +
                                         "}")});
    g.nodes.push_back(std::move(n));
    g.nav.qnames[id_of(i)] = i == module ? mod : mod + "::f" + std::to_string(i % group);
    g.nav.kinds[id_of(i)] = i == module ? nk::MODULE : nk::FUNCTION;
    // Module nodes get no parent entry, which leaves them as the roots of the hierarchy.
    if (i != module) g.nav.parents[id_of(i)] = id_of(module);
  }
  for (std::size_t k = 0; k < inner; ++k) {
    const std::size_t from = rng.below(nodes);
    // Rounds the caller down to its module start and draws an offset inside the group, so the call
    // never leaves the module. Node 12 can reach 10 to 14, which includes itself and the module
    // node.
    g.edges.push_back(vesk_bench::edge(id_of(from), id_of(from - from % group + rng.below(group)), ec::CALLS));
  }
  for (std::size_t k = 0; k < links; ++k) {
    // Both ends come from the whole graph, so now and then such a call also stays inside one
    // module.
    g.edges.push_back(vesk_bench::edge(id_of(rng.below(nodes)), id_of(rng.below(nodes)), ec::CALLS));
  }
  std::vector<RepoGraph> repos;
  repos.push_back(std::move(g));
  return MergedGraph(std::move(repos), {});
}

const MergedGraph& at_limit() {
  // Makes 25,000 nodes in 5,000 files. The source-to-sink benchmark names the first and last of
  // these files, so its sink path depends on the module count given here.
  static const MergedGraph graph = modules_graph(5000, 5, 40'000, 50'000);
  return graph;
}

void BM_SplitsAtTheUnitLimit(benchmark::State& state) {
  sp::SplitArgs args;
  args.parts = 8;
  for (auto _ : state) {
    const sp::SplitAnswer answer = sp::splits(at_limit(), {}, args);
    benchmark::DoNotOptimize(answer.cut_weight);
    // Counters are set in the loop because the answer lives only there; each iteration overwrites
    // them and the last values are reported.
    state.counters["units"] = static_cast<double>(answer.units);
    state.counters["parts"] = static_cast<double>(answer.parts.size());
  }
}
BENCHMARK(BM_SplitsAtTheUnitLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SplitsSourceToSink(benchmark::State& state) {
  sp::SplitArgs args;
  // These must equal the file text in the position cells, src/ plus the module name plus .ts. The
  // number of parts keeps its default here.
  args.source = "src/m0.ts";
  args.sink = "src/m4999.ts";
  for (auto _ : state) {
    const sp::SplitAnswer answer = sp::splits(at_limit(), {}, args);
    benchmark::DoNotOptimize(answer.cut_weight);
    state.counters["cut_weight"] = static_cast<double>(answer.cut_weight);
  }
}
BENCHMARK(BM_SplitsSourceToSink)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CommunityQuotientMillionEdges(benchmark::State& state) {
  // 250,000 nodes, with 900,000 calls inside modules and 100,000 drawn across the graph. The graph
  // and the locator are both built before the loop, so the timing covers the quotient alone.
  static const MergedGraph graph = modules_graph(5000, 50, 900'000, 100'000);
  const vesk_engine::answers::Locator locator(graph);
  for (auto _ : state) {
    const sp::Quotient q = sp::community_quotient(graph, locator, {}, std::nullopt, 42);
    benchmark::DoNotOptimize(q.unit_of.data());
    state.counters["units"] = static_cast<double>(q.unit_count());
  }
}
// One fixed iteration replaces the library's own search for a repeat count.
BENCHMARK(BM_CommunityQuotientMillionEdges)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
