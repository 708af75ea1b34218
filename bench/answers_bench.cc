// Find on a large hand-made graph: the index build (paid once per graph, with
// the live set, by the first call) and the searches that reuse it.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"

namespace {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;

const MergedGraph& big_graph() {
  static const MergedGraph g = [] {
    constexpr std::size_t N = 1'000'000;
    static const char* const words[] = {"save", "load", "parse", "render", "fetch", "store", "handle", "build",
                                        "check", "send",  "read",  "write",  "open",  "close", "merge",  "split"};
    RepoGraph r;
    r.nodes.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
      // Multiplying by an odd constant is one-to-one on 64 bits, so the ids are distinct, and i +
      // 1 keeps the first one from being zero. The edge source and the rename further down repeat
      // this formula, so change all three together.
      const NodeId id{0x9E3779B97F4A7C15ull * (i + 1)};
      vesk_core::Node n;
      n.id = id;
      n.cells.push_back({vesk_core::cell_type::POSITION,
                         vesk_core::CellPayload::json("{\"file\":\"src/m" + std::to_string(i / 50) +
                                                      ".py\",\"start_line\":" + std::to_string(i % 50) +
                                                      ",\"end_line\":" + std::to_string(i % 50 + 3) + "}")});
      r.nodes.push_back(std::move(n));
      // For i = 1,400 the words are check (1,400 % 16 = 8) and build (87 % 16 = 7) and the number
      // is 403, giving check_build403 with the qname app::pkg0::mod28::check_build403.
      const std::string name = std::string(words[i % 16]) + "_" + words[(i / 16) % 16] + std::to_string(i % 997);
      r.nav.names[id] = name;
      r.nav.qnames[id] = "app::pkg" + std::to_string(i / 5000) + "::mod" + std::to_string(i / 50) + "::" + name;
      r.nav.kinds[id] = i % 50 == 0 ? nk::MODULE : nk::FUNCTION;
      // Links each node to the one before it, whose id is the constant times i, so the graph is
      // one chain of 999,999 calls. The first node has no predecessor.
      if (i > 0) {
        vesk_core::Edge e;
        e.from = NodeId{0x9E3779B97F4A7C15ull * i};
        e.to = id;
        e.category = vesk_core::edge_category::CALLS;
        r.edges.push_back(std::move(e));
      }
    }
    // Gives the first node the bare name save, the only name without an underscore, so a search
    // for save has one exact match among many partial ones. Its qname still ends in save_save0.
    r.nav.names[NodeId{0x9E3779B97F4A7C15ull}] = "save";
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(r));
    return MergedGraph(std::move(repos), {});
  }();
  return g;
}

void BM_FindIndexBuild(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    vesk_engine::find::FindIndex index(g, /*with_degrees=*/true);
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_FindIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void run_query(benchmark::State& state, const char* query) {
  const MergedGraph& g = big_graph();
  // Shared by the three queries and built by whichever runs first, before its timed loop. It is
  // tied to the graph of that first call, which is the one graph big_graph() keeps.
  static const vesk_engine::find::FindIndex index(g, /*with_degrees=*/true);
  const vesk_engine::answers::LiveSet live;
  for (auto _ : state) {
    auto answer = vesk_engine::find::find_nodes_with_live(g, live, query, {}, &index);
    benchmark::DoNotOptimize(answer.results.size());
  }
}
void BM_FindSave(benchmark::State& state) { run_query(state, "save"); }
void BM_FindQname(benchmark::State& state) { run_query(state, "app.pkg7.mod1400"); }
void BM_FindMiss(benchmark::State& state) { run_query(state, "zzzqqq"); }
BENCHMARK(BM_FindSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindQname)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMiss)->Unit(benchmark::kMillisecond);

// Runs the same query as BM_FindSave but passes no index, so the two times show what reusing one
// saves.
void BM_FindWithoutIndex(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    auto answer = vesk_engine::find::find_nodes_with_live(g, {}, "save", {});
    benchmark::DoNotOptimize(answer.results.size());
  }
}
BENCHMARK(BM_FindWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
