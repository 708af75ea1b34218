// Container encode and validate+decode throughput for a 1,000,000-edge graph.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"

namespace {

using vesk_code_domain::evidence::Evidence;
namespace cs = vesk_store::code_section;

// These two counts set the ratio of ten edges per node; the edge loop takes its remainders by
// kNodes.
constexpr std::uint64_t kNodes = 100'000;
constexpr std::uint64_t kEdges = 1'000'000;

// A graph shaped like a real shard: ten edges per node, each with evidence,
// nodes with a position cell and navigation names.
const vesk_graph::types::RepoGraph& big_graph() {
  static const vesk_graph::types::RepoGraph g = [] {
    vesk_graph::types::RepoGraph r;
    r.repo = {1};
    r.nodes.reserve(kNodes);
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      vesk_core::Node n;
      // Multiplying by an odd constant modulo 2^64 maps different i to different values, so the
      // ids are spread out and still unique.
      n.id = {i * 0x9E3779B97F4A7C15ull + 1};
      n.repo = r.repo;
      std::string file = "src/module_" + std::to_string(i / 50) + ".py";
      // The remainder is taken before the multiplication: node 123 lies in module_2.py, with 23 *
      // 10 = 230 as its start and 239 as its end. Nodes of one file therefore never overlap.
      n.cells.push_back({vesk_core::cell_type::POSITION,
                         vesk_core::CellPayload::json(R"({"file":")" + file + R"(","start_line":)" +
                                                      std::to_string(i % 50 * 10) + R"(,"end_line":)" +
                                                      std::to_string(i % 50 * 10 + 9) + "}")});
      // The navigation maps are filled while n still holds its id, before it is moved into the
      // node list.
      r.nav.names[n.id] = "fn_" + std::to_string(i);
      r.nav.qnames[n.id] = "pkg::module_" + std::to_string(i / 50) + "::fn_" + std::to_string(i);
      r.nav.kinds[n.id] = vesk_core::node_kind::FUNCTION;
      r.nodes.push_back(std::move(n));
    }
    r.edges.reserve(kEdges);
    for (std::uint64_t i = 0; i < kEdges; ++i) {
      vesk_core::Edge e;
      e.from = r.nodes[i % kNodes].id;
      // 7919 shares no factor with 100,000, so stepping by it visits every node before repeating,
      // and each node receives ten edges. Edge 3 points at node 23757.
      e.to = r.nodes[(i * 7919) % kNodes].id;
      e.category = vesk_core::edge_category::CALLS;
      // The remainder is again taken first, so the evidence names the source node's file: edge
      // 100123 starts at node 123 and cites module_2.py.
      e.cells.push_back(Evidence::make("graph:calls")
                            .at("src/module_" + std::to_string(i % kNodes / 50) + ".py",
                                static_cast<std::uint32_t>(i % 500))
                            .to_cell());
      r.edges.push_back(std::move(e));
    }
    return r;
  }();
  return g;
}

// Encodes once and keeps the bytes for both reading benchmarks. They call this before their loops,
// so encoding is not part of their time.
const vesk_store::ByteBuf& encoded() {
  static const vesk_store::ByteBuf b = cs::encode_repo_graph_counted(big_graph(), nullptr)->bytes;
  return b;
}

void BM_Encode(benchmark::State& state) {
  const auto& g = big_graph();
  // Kept outside the loop because the encoded result is gone after each pass, while the throughput
  // and the file size are worked out at the end.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto enc = cs::encode_repo_graph_counted(g, nullptr);
    if (!enc) state.SkipWithError(enc.error().message().c_str());
    bytes = enc->bytes.size();
    benchmark::DoNotOptimize(enc->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// Times opening the container and decoding the graph together. BM_ValidateOnly does the first step
// alone on the same bytes, so the difference between the two is roughly the cost of decoding.
void BM_ValidateDecode(benchmark::State& state) {
  const auto& b = encoded();
  for (auto _ : state) {
    auto m = vesk_store::MmapContainer::from_bytes(b);
    if (!m) state.SkipWithError(m.error().message().c_str());
    auto d = cs::decode_repo_graph_counted(*m, nullptr);
    if (!d) state.SkipWithError(d.error().message().c_str());
    benchmark::DoNotOptimize(d->first.edges.data());
  }
  // Throughput is measured in encoded bytes, not in the size of the decoded graph.
  state.SetBytesProcessed(static_cast<std::int64_t>(b.size()) * state.iterations());
}

void BM_ValidateOnly(benchmark::State& state) {
  const auto& b = encoded();
  for (auto _ : state) {
    auto m = vesk_store::MmapContainer::from_bytes(b);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m->sections().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(b.size()) * state.iterations());
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
