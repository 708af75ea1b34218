// The structure analyses end to end (locating, keying and summarising
// included): hubs, communities (Leiden) and cycles on a hand-made graph of
// 1,000,000 edges in two repositories, and on rxjs from the test corpus when
// it is installed. Compare with algo_bench's figures for the bare algorithms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "vesk/activation/algo/community.h"
#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/structure/communities.h"
#include "vesk/engine/structure/cycles.h"
#include "vesk/engine/structure/hubs.h"

namespace {

using vesk_bench::edge;
using vesk_bench::id_of;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Keeps a graph with the labels for its repository ids, so the benchmarks treat the synthetic
// graph and rxjs alike.
struct Built {
  MergedGraph graph;
  vesk_engine::services::LabelMap labels;
};

// Per repository 125,000 nodes: modules of 50 (a MODULE and 49 functions in
// one file), calls mostly inside a module, imports between nearby modules;
// HTTP calls from each repository into the other.
const Built& big() {
  static const Built built = [] {
    constexpr std::size_t REPOS = 2, PER_REPO = 125'000, GROUP = 50;
    constexpr std::size_t CALLS = 400'000, IMPORTS = 75'000, CROSS = 50'000;  // per repository, 1,000,000 in all
    // One generator with a fixed seed serves both repositories in turn: the graph is the same on
    // every run, but the second repository gets different links from the first.
    vesk_activation::algo::community::SplitMix64 rng{7};
    std::vector<RepoGraph> repos(REPOS);
    std::vector<Edge> cross;
    for (std::size_t r = 0; r < REPOS; ++r) {
      RepoGraph& g = repos[r];
      g.repo = vesk_core::RepoId{r + 1};
      g.nodes.reserve(PER_REPO);
      for (std::size_t i = 0; i < PER_REPO; ++i) {
        const NodeId id = id_of(r, i);
        // Node 123 belongs to module node 100, lies in src/m2.ts, and has the qualified name
        // m2::f23 and the short name f23.
        const std::size_t module = i - i % GROUP;
        const std::string file = "src/m" + std::to_string(i / GROUP) + ".ts";
        vesk_core::Node n;
        n.id = id;
        n.repo = g.repo;
        n.cells.push_back({vesk_core::cell_type::POSITION,
                           CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(i % GROUP) +
                                             ",\"end_line\":" + std::to_string(i % GROUP) + "}")});
        g.nodes.push_back(std::move(n));
        const std::string mod = "m" + std::to_string(i / GROUP);
        g.nav.qnames[id] = i == module ? mod : mod + "::f" + std::to_string(i % GROUP);
        g.nav.names[id] = i == module ? mod : "f" + std::to_string(i % GROUP);
        g.nav.kinds[id] = i == module ? nk::MODULE : nk::FUNCTION;
        if (i != module) g.nav.parents[id] = id_of(r, module);
      }
      for (std::size_t k = 0; k < CALLS; ++k) {
        const std::size_t from = rng.below(PER_REPO);
        const std::size_t base = from - from % GROUP;
        // One draw in ten picks a target anywhere in the repository. The others pick offsets 1 to
        // 49 of the caller's module, so they never hit the module node: a call from 123 goes to
        // 101 to 149.
        const std::size_t to = rng.below(10) == 0 ? rng.below(PER_REPO) : base + 1 + rng.below(GROUP - 1);
        g.edges.push_back(edge(id_of(r, from), id_of(r, to), ec::CALLS));
      }
      for (std::size_t k = 0; k < IMPORTS; ++k) {
        const std::size_t from = rng.below(PER_REPO / GROUP) * GROUP;
        // Imports the module one to five places ahead, never itself. The remainder wraps the end
        // round to the start: module 2498 with a draw of 3 gives 2502, which becomes module 2,
        // node 100. Without the wrap every import would point forward and imports could form no
        // cycle.
        const std::size_t to = (from / GROUP + 1 + rng.below(5)) % (PER_REPO / GROUP) * GROUP;
        g.edges.push_back(edge(id_of(r, from), id_of(r, to), ec::IMPORTS));
      }
      for (std::size_t k = 0; k < CROSS; ++k) {
        // 1 - r names the other repository only while there are exactly two; a different REPOS
        // needs another formula here and more labels below.
        cross.push_back(edge(id_of(r, rng.below(PER_REPO)), id_of(1 - r, rng.below(PER_REPO)), ec::HTTP_CALLS));
      }
    }
    Built b{MergedGraph(std::move(repos), std::move(cross)), {}};
    b.labels = {{vesk_core::RepoId{1}, "one"}, {vesk_core::RepoId{2}, "two"}};
    return b;
  }();
  return built;
}

// rxjs as the engine builds it, or null when the corpus is not installed.
const Built* rxjs() {
  // Runs once and keeps its outcome, null included, so a missing corpus or a failed build is not
  // tried again by later benchmarks.
  static const std::unique_ptr<Built> built = []() -> std::unique_ptr<Built> {
    // Without the variable the path is relative to the working directory, so the program then has
    // to start from the source root.
    const char* source = std::getenv("VESK_SOURCE_DIR");
    const std::filesystem::path root =
        std::filesystem::path(source != nullptr ? source : ".") / "tests/corpus/node_modules/rxjs";
    if (!std::filesystem::is_directory(root)) return nullptr;
    auto result = vesk_engine::assembly::generate_one_opts(root.string(), false, {});
    if (!result) return nullptr;
    return std::make_unique<Built>(Built{std::move(result->graph), std::move(result->repo_labels)});
  }();
  // The static keeps ownership; callers get a plain pointer that stays valid until the program
  // ends.
  return built.get();
}

// Argument 0 selects the synthetic graph and any other value selects rxjs. The chosen graph is
// built here on first use, ahead of the caller's loop. On null the run is already marked as
// skipped, and the caller must return before using the pointer.
const Built* pick(benchmark::State& state) {
  const Built* b = state.range(0) == 0 ? &big() : rxjs();
  if (b == nullptr) state.SkipWithError("rxjs is not installed under tests/corpus (set VESK_SOURCE_DIR)");
  state.SetLabel(state.range(0) == 0 ? "1,000,000 edges" : "rxjs");
  return b;
}

void BM_Hubs(benchmark::State& state) {
  const Built* b = pick(state);
  if (b == nullptr) return;
  // The answer is made and destroyed within each iteration, so the time includes freeing it.
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::hubs::hubs(b->graph, b->labels, {}));
}

void BM_CommunitiesLeiden(benchmark::State& state) {
  const Built* b = pick(state);
  if (b == nullptr) return;
  vesk_engine::communities::CommunityArgs args;
  args.method = "leiden";
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::communities::communities(b->graph, b->labels, args));
}

void BM_Cycles(benchmark::State& state) {
  const Built* b = pick(state);
  if (b == nullptr) return;
  const auto args = vesk_engine::cycles::CycleArgs::defaults();
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::cycles::cycles(b->graph, b->labels, args));
}

// Each argument makes a separate run, so every analysis is reported once per graph. If rxjs cannot
// be loaded, its runs are reported as skipped and the synthetic ones still count.
BENCHMARK(BM_Hubs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommunitiesLeiden)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cycles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
