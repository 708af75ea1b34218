// The qualified-name index over 250,000 nodes, and one cell write that writes
// through into a stored layout of 1,000,000 edges.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/query/cells.h"
#include "vesk/store/cells.h"
#include "vesk/store/layout.h"
#include "vesk/store/write_graph.h"

namespace {

namespace ck = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
namespace ei = vesk_code_domain::external_inputs;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// Modules of 50 functions each, every node with a position and a code text.
RepoGraph graph_of(std::uint64_t nodes, std::uint64_t edges) {
  RepoGraph r;
  r.repo = {1};
  r.nodes.reserve(nodes);
  vesk_core::NodeId module{};
  for (std::uint64_t i = 0; i < nodes; ++i) {
    vesk_core::Node n;
    // The multiplier is odd, so it is invertible modulo 2^64: the product may wrap, but two
    // different values of i never get the same id. Node 0 gets id 1.
    n.id = {i * 0x9E3779B97F4A7C15ull + 1};
    n.repo = r.repo;
    const std::string mod = "pkg.module_" + std::to_string(i / 50);
    // Each block of 50 opens with its module, so module already holds the parent's id when the 49
    // functions after it are recorded. Node 50 becomes pkg.module_1 and node 51 becomes
    // pkg.module_1::fn_51 beneath it.
    if (i % 50 == 0) {
      module = n.id;
      n.cells.push_back({ck::POSITION, vesk_core::CellPayload::json(R"({"file":"src/module_)" +
                                                                    std::to_string(i / 50) + R"(.py"})")});
      r.nav.record(n.id, mod, mod, nk::MODULE);
    } else {
      n.cells.push_back({ck::CODE, vesk_core::CellPayload::text("def fn_" + std::to_string(i) +
                                                                "(x):\n    return compute(x, " + std::to_string(i) +
                                                                ")\n")});
      r.nav.record(n.id, "fn_" + std::to_string(i), mod + "::fn_" + std::to_string(i), nk::FUNCTION, module);
    }
    r.nodes.push_back(std::move(n));
  }
  r.edges.reserve(edges);
  // Sources run round the node list, so nodes must not be zero when edges are wanted. With 100,000
  // nodes and 1,000,000 edges each node is the source of ten edges, and since i and i + 100,000
  // give the same target, those ten are parallel edges.
  for (std::uint64_t i = 0; i < edges; ++i)
    r.edges.push_back({r.nodes[i % nodes].id, r.nodes[(i * 7919) % nodes].id, vesk_core::edge_category::CALLS,
                       vesk_core::Confidence::Strong, {}});
  return r;
}

void BM_QnameIndexBuild(benchmark::State& state) {
  // The graph is made once, outside the timed loop, and without edges, as only its nodes and names
  // are wanted here.
  const MergedGraph g({graph_of(250'000, 0)}, {});
  for (auto _ : state) benchmark::DoNotOptimize(vesk_graph::cells::QnameIndex::build(g));
}
BENCHMARK(BM_QnameIndexBuild)->Unit(benchmark::kMillisecond);

void BM_WriteCellThrough(benchmark::State& state) {
  // The process id keeps simultaneous runs apart, and the removal below clears what an earlier
  // process with the same id may have left.
  const auto root = std::filesystem::temp_directory_path() / ("vesk_cells_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  vesk_store::layout::LayoutMeta meta;
  meta.repos.push_back({vesk_core::RepoId{1}, "r", std::string("../.."), std::nullopt});
  const auto dir = vesk_store::layout::default_gmap_dir(root);
  if (!vesk_store::layout::write_merged_sharded_meta(MergedGraph({graph_of(100'000, 1'000'000)}, {}), meta, dir)) {
    state.SkipWithError("layout not written");
    return;
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The target is node 1 of graph_of, so the name must follow its naming scheme. The counter
    // gives each write a new text ("note 0", "note 1"), so no write repeats the one before.
    ei::CellWrite w{"pkg.module_0::fn_1", std::nullopt, std::nullopt,
                    *ei::parse_json(R"({"text":"note )" + std::to_string(n++) + R"("})"), ck::CONV};
    auto out = vesk_store::cells::write_cell(root, dir, std::nullopt, w);
    // A write that succeeds without reaching the stored layout would time something else, so it
    // also fails the run. SkipWithError does not leave the loop by itself, hence the break, after
    // which the directory is still removed.
    if (!out || out->write_through != vesk_store::cells::WriteThrough::Applied) {
      state.SkipWithError("write did not go through");
      break;
    }
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WriteCellThrough)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
