// Loading a stored graph against building it: a generated TypeScript
// repository large enough for about 1,000,000 edges is built once, saved to its
// default graph directory, and then (1) built again from scratch and (2) loaded
// from the fresh layout (staleness check included, no parsing). The file count
// can be changed with VESK_BENCH_GMAP_FILES.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/persist/load.h"
#include "vesk/engine/persist/persist.h"

namespace {

namespace stdfs = std::filesystem;

// Unset, non-numeric, zero and negative values all fall back to the default, since atoi returns 0
// for text without a leading number.
int file_count() {
  const char* v = std::getenv("VESK_BENCH_GMAP_FILES");
  if (v != nullptr && std::atoi(v) > 0) return std::atoi(v);
  return 13050;
}

// A module with a class of many small methods that call each other and a
// shared helper, so that the graph is dense in CALLS and CONTAINS edges.
std::string ts_source(int f, int files) {
  // The files form a ring: file 0 of 10 refers to file 9. Adding files before the modulo keeps the
  // result from going negative, and with a single file it refers to itself.
  const int prev = (f + files - 1) % files;
  std::string s;
  s += "import { Service" + std::to_string(prev) + ", helper" + std::to_string(prev) + " } from './file" +
       std::to_string(prev) + "';\n\n";
  s += "export class Service" + std::to_string(f) + " {\n";
  s += "  constructor(private readonly dep: Service" + std::to_string(prev) + ") {}\n";
  for (int m = 0; m < 12; ++m) {
    s += "  method" + std::to_string(m) + "(x: string): string {\n";
    // The modulo keeps both targets within the twelve methods: method8 calls method9 and method1.
    // The calls recurse without end, which does no harm because the source is only analysed.
    s += "    const a = this.method" + std::to_string((m + 1) % 12) + "(x);\n";
    s += "    const b = this.method" + std::to_string((m + 5) % 12) + "(a);\n";
    // With the two calls above, each method holds five call sites, so 13,050 files give 783,000 of
    // them before the helpers' own trim calls.
    s += "    return helper" + std::to_string(f) + "(b) + helper" + std::to_string(prev) + "(a) + this.dep.method" +
         std::to_string(m) + "(x);\n  }\n";
  }
  s += "}\n\nexport function helper" + std::to_string(f) + "(x: string): string {\n  return x.trim();\n}\n";
  return s;
}

// Set-up order matters here: the sources must exist before the build, and the build's graph,
// labels, roots and parse errors feed the save. Any failure aborts, because the benchmarks would
// have nothing to measure.
struct Fixture {
  stdfs::path root;
  stdfs::path dir;
  std::uint64_t edges = 0;
  std::uint64_t nodes = 0;

  Fixture() {
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-gmap-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl itself, so root can be taken from it only
    // afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    const int files = file_count();
    for (int f = 0; f < files; ++f) {
      // A hundred files share a directory: file 250 lands in src/mod2.
      const stdfs::path d = root / "src" / ("mod" + std::to_string(f / 100));
      stdfs::create_directories(d);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the build reads it.
      std::ofstream(d / ("file" + std::to_string(f) + ".ts")) << ts_source(f, files);
    }
    dir = vesk_engine::persist::default_layout_dir(root);
    auto built = vesk_engine::assembly::generate_one_opts(root.string(), false, {});
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      std::abort();
    }
    // Kept for the benchmarks' counters, so that timings can be read against the graph's size.
    edges = built->edge_count;
    nodes = built->node_count;
    auto saved = vesk_engine::persist::persist_graph(built->graph, built->repo_labels, built->repo_roots,
                                                     built->parse_errors, dir, "bench");
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      std::abort();
    }
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~Fixture() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

// The first benchmark to run pays for the set-up, outside its timed loop; later ones reuse the
// same tree and saved layout.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FullBuild(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto built = vesk_engine::assembly::generate_one_opts(f.root.string(), false, {});
    if (!built) state.SkipWithError(built.error().c_str());
    benchmark::DoNotOptimize(built);
  }
  state.counters["edges"] = static_cast<double>(f.edges);
  state.counters["nodes"] = static_cast<double>(f.nodes);
}

// Nothing here edits the sources after the save, so the layout stays fresh. A change to them would
// turn this into a measurement of rebuilding.
void BM_LoadFreshLayout(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto loaded = vesk_engine::persist::load_or_rebuild(f.dir, f.root, false);
    if (!loaded) state.SkipWithError(loaded.error().display().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["edges"] = static_cast<double>(f.edges);
}

// Only the layout directory is passed, not the source root, so comparing this with
// BM_LoadFreshLayout shows what the steps around plain reading cost.
void BM_ReadLayoutOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto read = vesk_engine::persist::read_layout(f.dir);
    if (!read) state.SkipWithError(read.error().message().c_str());
    benchmark::DoNotOptimize(read);
  }
}

// Fixed iteration counts keep the library from repeating these long runs until its minimum time is
// reached.
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadFreshLayout)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLayoutOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
