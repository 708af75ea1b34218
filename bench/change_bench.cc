// Tests for a change on a hand-made graph of 1,000,000 edges, from 256 named
// seeds (one find index kept across calls, as the host keeps it; one test
// index, one adjacency and 256 bounded walks per call); and the code text
// index of the largest TypeScript package of the test corpus (rxjs) with the
// own text of every container.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/change/code_text.h"
#include "vesk/engine/change/tests_for.h"

namespace {

using vesk_bench::id_of;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

constexpr std::size_t NODES = 400'000;
constexpr std::size_t MODULE_SIZE = 40;  // one module node, then its functions
constexpr std::size_t CALLS_PER_FUNCTION = 2;

// Every tenth module is a test module (its functions test code); every
// function calls two functions, most of them in nearby modules, and every
// test module has a TESTS edge to the module before it.
const MergedGraph& big_graph() {
  static const MergedGraph g = [] {
    RepoGraph r;
    r.repo = vesk_core::RepoId{1};
    r.nodes.reserve(NODES);
    std::mt19937_64 rng(11);
    const Cell test_origin{ct::ORIGIN, CellPayload::json(R"({"provenance":"test_fixture"})")};
    for (std::size_t i = 0; i < NODES; ++i) {
      const std::size_t module = i / MODULE_SIZE;
      const bool test = module % 10 == 9;
      vesk_core::Node n;
      n.id = id_of(i);
      n.repo = r.repo;
      const std::string file = (test ? "test/m" : "src/m") + std::to_string(module) + ".ts";
      n.cells.push_back({ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" +
                                                         std::to_string(i % MODULE_SIZE) + ",\"end_line\":0}")});
      if (test) n.cells.push_back(test_origin);
      const bool is_module = i % MODULE_SIZE == 0;
      const std::string qname = "m" + std::to_string(module) + (is_module ? "" : "::f" + std::to_string(i));
      r.nav.qnames[n.id] = qname;
      r.nav.names[n.id] = is_module ? qname : "f" + std::to_string(i);
      r.nav.kinds[n.id] = is_module ? nk::MODULE : nk::FUNCTION;
      if (!is_module) {
        r.nav.parents[n.id] = id_of(module * MODULE_SIZE);
        r.nav.children[id_of(module * MODULE_SIZE)].push_back(n.id);
        for (std::size_t c = 0; c < CALLS_PER_FUNCTION; ++c) {
          std::size_t target = (i + 1 + rng() % (8 * MODULE_SIZE)) % NODES;
          if (target % MODULE_SIZE == 0) ++target;
          Edge e;
          e.from = n.id;
          e.to = id_of(target);
          e.category = ec::CALLS;
          r.edges.push_back(std::move(e));
        }
      } else if (test && module > 0) {
        Edge e;
        e.from = n.id;
        e.to = id_of((module - 1) * MODULE_SIZE);
        e.category = ec::TESTS;
        r.edges.push_back(std::move(e));
      }
      r.nodes.push_back(std::move(n));
    }
    // Fill to a million edges with uses between functions.
    while (r.edges.size() < 1'000'000) {
      Edge e;
      e.from = id_of(1 + rng() % (NODES - 1));
      e.to = id_of(1 + rng() % (NODES - 1));
      e.category = ec::USES;
      r.edges.push_back(std::move(e));
    }
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(r));
    return MergedGraph(std::move(repos), {});
  }();
  return g;
}

void BM_TestsFor256Seeds(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const vesk_engine::find::FindIndex index(g);
  std::vector<std::string> names;
  for (std::size_t i = 0; names.size() < 256; i += 1531) {
    if (i % MODULE_SIZE != 0 && (i / MODULE_SIZE) % 10 != 9) {
      names.push_back("m" + std::to_string(i / MODULE_SIZE) + "::f" + std::to_string(i));
    }
  }
  vesk_engine::tests_for::TestsForArgs args;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto answer = vesk_engine::tests_for::tests_for(g, names, args, &index);
    rows = answer ? answer->tests.size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TestsFor256Seeds)->Unit(benchmark::kMillisecond);

std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("VESK_SOURCE_DIR")) return dir;
  return VESK_BENCH_SOURCE_DIR;
}

void BM_CodeTextOwnTexts(benchmark::State& state) {
  static const auto built = [] {
    const auto root = source_dir() / "tests" / "corpus" / "node_modules" / "rxjs";
    return vesk_engine::assembly::generate_one_opts(root.string(), false, {});
  }();
  if (!built) {
    state.SkipWithError(("rxjs did not build: " + built.error()).c_str());
    return;
  }
  std::size_t containers = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = vesk_engine::change::CodeText::build(built->graph);
    containers = bytes = 0;
    for (const auto& [id, children] : text.children) {
      if (children.empty()) continue;
      ++containers;
      for (const std::string& own : text.own_text(id)) bytes += own.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["containers"] = static_cast<double>(containers);
  state.counters["own_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CodeTextOwnTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
