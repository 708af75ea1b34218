// Cost of building the capped adjacency index over a merged graph of 250,000
// nodes and 1,000,000 edges, following every category and following three.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace {

using vesk_activation::Adjacency;
using vesk_activation::CategorySet;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;

// The divisions below come out even, so the totals are exact: 62,500 nodes and 245,000 local edges
// per repository, and 4 * 245,000 + 20,000 = 1,000,000 edges.
constexpr std::size_t kRepos = 4;
constexpr std::size_t kNodes = 250'000;
constexpr std::size_t kEdges = 1'000'000;
constexpr std::size_t kCrossEdges = 20'000;

NodeId node_id(std::uint64_t i) {
  // Well-mixed ids, like the XXH64 values the graph build produces.
  std::uint64_t z = i + 0x9e3779b97f4a7c15ull;
  // Each step can be undone on 64 bits (xor with a shifted copy, multiplication by an odd
  // constant), so distinct indexes give distinct ids and no two nodes collide.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return NodeId{z ^ (z >> 31)};
}

// Nodes split evenly over the repositories; edges mostly inside a repository,
// a few to nodes no repository lists, the rest across repositories.
const vesk_graph::types::MergedGraph& graph() {
  static const vesk_graph::types::MergedGraph g = [] {
    vesk_graph::types::MergedGraph m;
    m.repos.resize(kRepos);
    // The fixed seed makes repeated runs of one binary measure the same graph.
    std::mt19937_64 rng(42);
    const std::size_t per_repo = kNodes / kRepos;
    for (std::size_t r = 0; r < kRepos; ++r) {
      auto& repo = m.repos[r];
      repo.repo = vesk_core::RepoId{r + 1};
      repo.nodes.reserve(per_repo);
      for (std::size_t i = 0; i < per_repo; ++i) {
        vesk_core::Node n;
        n.id = node_id(r * per_repo + i);
        n.repo = repo.repo;
        repo.nodes.push_back(std::move(n));
      }
    }
    const std::uint32_t categories = static_cast<std::uint32_t>(vesk_core::edge_category::COUNT);
    auto edge = [&](std::uint64_t from, std::uint64_t to) {
      vesk_core::Edge e;
      e.from = node_id(from);
      e.to = node_id(to);
      // The remainder lies between 0 and COUNT - 2, so adding 1 gives categories 1 to COUNT - 1
      // and leaves out id 0.
      e.category = EdgeCategoryId{static_cast<std::uint32_t>(rng() % (categories - 1)) + 1};
      return e;
    };
    const std::size_t local_edges = (kEdges - kCrossEdges) / kRepos;
    for (std::size_t r = 0; r < kRepos; ++r) {
      auto& repo = m.repos[r];
      repo.edges.reserve(local_edges);
      for (std::size_t i = 0; i < local_edges; ++i) {
        // Repository r owns one block of indexes: for r = 2, from lies between 125,000 and
        // 187,499. Indexes from 250,000 up belong to no repository, which is what makes the
        // targets drawn there dangle.
        const std::uint64_t from = r * per_repo + rng() % per_repo;
        // One edge in a hundred points at an unlisted (dangling) node.
        const std::uint64_t to = i % 100 == 0 ? kNodes + rng() % 10'000 : r * per_repo + rng() % per_repo;
        repo.edges.push_back(edge(from, to));
      }
    }
    m.cross_edges.reserve(kCrossEdges);
    for (std::size_t i = 0; i < kCrossEdges; ++i) m.cross_edges.push_back(edge(rng() % kNodes, rng() % kNodes));
    return m;
  }();
  return g;
}

// graph() is called before the loop, so generating the input is not timed. The kept counter comes
// from the last build, and since the input does not change it describes a single build rather than
// a sum.
void run(benchmark::State& state, const CategorySet& set) {
  const auto& g = graph();
  std::size_t kept = 0;
  for (auto _ : state) {
    Adjacency a = Adjacency::build_capped(g, set, vesk_activation::ADJACENCY_CAP);
    kept = a.edge_count;
    benchmark::DoNotOptimize(a);
  }
  state.counters["kept"] = static_cast<double>(kept);
  // The rate is over the input edges, not the kept ones, so a run that follows three categories is
  // also credited with the edges it passes over.
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(kEdges), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AdjacencyAllCategories(benchmark::State& state) { run(state, CategorySet::all()); }
BENCHMARK(BM_AdjacencyAllCategories)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdjacencyThreeCategories(benchmark::State& state) {
  namespace cat = vesk_core::edge_category;
  run(state, CategorySet::of({cat::CALLS, cat::IMPORTS, cat::USES}));
}
BENCHMARK(BM_AdjacencyThreeCategories)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
