// The change analyses on a seeded synthetic graph of 1,000,000 edges whose
// nodes carry POSITION and history ATTN cells: hotspots (one PageRank seeded
// by every node; its iterations reported) and the diff impact of a unified
// diff touching 5,000 files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include <fmt/format.h>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/change/diff_impact.h"
#include "vesk/engine/change/hotspots.h"

#include "synthetic_graph.h"

namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

// Must stay a multiple of MODULE_SIZE: the last index is then a function, which lets the edge loop
// step from a module to the next index without running past the end.
constexpr std::size_t NODES = 400'000;
constexpr std::size_t MODULE_SIZE = 40;  // one module node, then its functions
constexpr std::size_t EDGES = 1'000'000;
// Must not exceed NODES / MODULE_SIZE, which is 10,000 modules. Beyond that the integer division
// in big_diff yields a stride of 0 and each hunk would name module 0.
constexpr std::size_t DIFF_FILES = 5'000;

using vesk_bench::id_of;

// Modules carry churn, functions blame; every function sits on two lines of
// its module's file; calls go mostly to nearby modules.
const MergedGraph& big_graph() {
  // Built on the first call and then shared, unchanged, by both benchmarks, so neither pays for it
  // inside its timed loop.
  static const MergedGraph g = [] {
    RepoGraph r;
    r.repo = vesk_core::RepoId{1};
    r.nodes.reserve(NODES);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < NODES; ++i) {
      const std::size_t module = i / MODULE_SIZE;
      const std::size_t slot = i % MODULE_SIZE;
      const bool is_module = slot == 0;
      vesk_core::Node n;
      n.id = id_of(i);
      n.repo = r.repo;
      const std::string file = fmt::format("src/m{}.ts", module);
      const std::size_t start = is_module ? 0 : slot * 2;
      const std::size_t end = is_module ? MODULE_SIZE * 2 : slot * 2 + 1;
      n.cells.push_back({ct::POSITION, CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})",
                                                                     file, start, end))});
      // Times of last change are spread over a window of 10,000,000 seconds, about 116 days, so
      // nodes differ in recency.
      const std::int64_t last = 1'700'000'000 + static_cast<std::int64_t>(rng() % 10'000'000);
      n.cells.push_back(
          {ct::ATTN, CellPayload::json(
                         is_module ? fmt::format(R"({{"source":"git","commits":{},"lines_added":{},"lines_deleted":{},)"
                                                 R"("window_commits":500,"first":1600000000,"last":{}}})",
                                                 1 + rng() % 60, rng() % 2000, rng() % 2000, last)
                                   : fmt::format(R"({{"source":"git-blame","last":{},"span_changes":{}}})", last,
                                                 1 + rng() % 12))});
      const std::string qname = is_module ? fmt::format("m{}", module) : fmt::format("m{}::f{}", module, i);
      r.nav.qnames[n.id] = qname;
      r.nav.names[n.id] = qname;
      r.nav.kinds[n.id] = is_module ? nk::MODULE : nk::FUNCTION;
      // The parent is found by index alone: node 85 is in module 2, whose own node has index 80.
      // Modules get no parent entry.
      if (!is_module) r.nav.parents[n.id] = id_of(module * MODULE_SIZE);
      r.nodes.push_back(std::move(n));
    }
    r.edges.reserve(EDGES);
    for (std::size_t e = 0; e < EDGES; ++e) {
      std::size_t from = rng() % NODES;
      // A multiple of MODULE_SIZE is a module node, so the index moves on to that module's first
      // function. Calls thus run between functions only.
      if (from % MODULE_SIZE == 0) ++from;
      // The offset is 1 to 320, at most eight modules ahead, and the remainder wraps the end round
      // to the start: 399,990 with an offset of 20 gives 10.
      std::size_t to = (from + 1 + rng() % (8 * MODULE_SIZE)) % NODES;
      if (to % MODULE_SIZE == 0) ++to;
      Edge edge;
      edge.from = id_of(from);
      edge.to = id_of(to);
      edge.category = ec::CALLS;
      r.edges.push_back(std::move(edge));
    }
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(r));
    return MergedGraph(std::move(repos), {});
  }();
  return g;
}

// One added line inside a function of each of 5,000 modules.
const std::string& big_diff() {
  static const std::string text = [] {
    std::string t;
    for (std::size_t f = 0; f < DIFF_FILES; ++f) {
      // The stride is 400,000 / 40 / 5,000 = 2, so the diff touches modules 0, 2, 4 and so on up
      // to 9,998, each once.
      const std::size_t module = f * (NODES / MODULE_SIZE / DIFF_FILES);
      t += fmt::format("--- a/src/m{0}.ts\n+++ b/src/m{0}.ts\n@@ -10,0 +11,1 @@\n+  x();\n", module);
    }
    return t;
  }();
  return text;
}

// The analyses' diagnostic lines go to /dev/null while they are timed.
struct QuietStderr {
  // This initializer runs before the constructor's body, so it duplicates the real stderr before
  // descriptor 2 is redirected.
  int saved = ::dup(2);
  QuietStderr() {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    // Text still buffered from the timed part must be flushed while descriptor 2 points to
    // /dev/null; flushed after the restore, it would appear on the real stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
};

void BM_Hotspots(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  vesk_engine::hotspots::HotspotArgs args;
  args.top = 20;
  std::size_t rows = 0;
  vesk_engine::hotspots::hotspots(g, args);  // untimed: its "[hotspots]" line shows the PageRank iterations
  // Declared after the untimed call so that call's line is still printed. Stderr comes back when
  // the function returns.
  QuietStderr quiet;
  for (auto _ : state) {
    const auto h = vesk_engine::hotspots::hotspots(g, args);
    rows = h.modules.size() + h.symbols.size();
    benchmark::DoNotOptimize(h);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Hotspots)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiffImpact5000Files(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const std::string& diff = big_diff();
  vesk_engine::diff_impact::RadiusArgs args;
  args.top_k = 50;
  // Overwritten in each iteration, so the counter reports the size of the last result, not a sum.
  std::size_t changed = 0;
  QuietStderr quiet;
  for (auto _ : state) {
    const auto d = vesk_engine::diff_impact::diff_impact_from_diff(g, diff, args);
    changed = d.changed.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["changed"] = static_cast<double>(changed);
  state.counters["diff_bytes"] = static_cast<double>(diff.size());
}
BENCHMARK(BM_DiffImpact5000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
