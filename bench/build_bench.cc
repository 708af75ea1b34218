// Full and no-change incremental builds of a generated TypeScript repository
// of 5,000 files, and the same files parsed by tree-sitter alone. After the
// benchmarks it prints the ratio of full-build CPU time to parse-only CPU time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <tree_sitter/api.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/grammars/grammars.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kDirs = 50;
constexpr int kFilesPerDir = 100;  // 5,000 files

std::string ts_source(int d, int f) {
  std::string s;
  // Each file imports the one before it in its directory, and adding kFilesPerDir keeps the
  // remainder from going negative: file 0 imports file 99. The imports of a directory therefore
  // form a ring of 100 files.
  const int prev = (f + kFilesPerDir - 1) % kFilesPerDir;
  s += "import { Service" + std::to_string(prev) + " } from './file" + std::to_string(prev) + "';\n";
  s += "import * as path from 'path';\n\n";
  s += "export const ROUTE_" + std::to_string(f) + " = '/api/m" + std::to_string(d) + "/r" + std::to_string(f) + "';\n\n";
  s += "export interface Shape" + std::to_string(f) + " {\n  id: number;\n  name: string;\n}\n\n";
  s += "export class Service" + std::to_string(f) + " {\n";
  s += "  private cache = new Map<string, Shape" + std::to_string(f) + ">();\n";
  s += "  constructor(private readonly dep: Service" + std::to_string(prev) + ") {}\n\n";
  for (int m = 0; m < 6; ++m) {
    s += "  method" + std::to_string(m) + "(input: string): string {\n";
    s += "    const joined = path.join(input, '" + std::to_string(m) + "');\n";
    s += "    if (this.cache.has(joined)) { return joined; }\n";
    // Calls a private method through this and also the free function declared at the end of the
    // file. That function has the same name in all 5,000 files, so the name alone does not
    // identify the target.
    s += "    return this.helper" + std::to_string(m) + "(joined) + helper(joined);\n  }\n\n";
    s += "  private helper" + std::to_string(m) + "(x: string): string { return x.trim(); }\n\n";
  }
  s += "}\n\nexport function helper(x: string): string {\n  return x.toUpperCase();\n}\n";
  return s;
}

const stdfs::path& repo() {
  static const stdfs::path root = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-build-bench-XXXXXX").string();
    // Replaces the trailing X characters in place with a unique suffix, so the path may be read
    // from tmpl only after this call.
    if (!::mkdtemp(tmpl.data())) std::abort();
    const stdfs::path r = tmpl;
    for (int d = 0; d < kDirs; ++d) {
      const stdfs::path dir = r / "src" / ("mod" + std::to_string(d));
      stdfs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".ts")) << ts_source(d, f);
    }
    return r;
  }();
  return root;
}

// Holds the same texts that repo() writes, since ts_source depends only on its two arguments.
// Keeping them in memory leaves file reading out of the parse time.
const std::vector<std::string>& sources() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int d = 0; d < kDirs; ++d)
      for (int f = 0; f < kFilesPerDir; ++f) out.push_back(ts_source(d, f));
    return out;
  }();
  return all;
}

// Adds user and system time for the whole process, all threads included, so a parallel build is
// charged for its total work and not for its elapsed time.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void full_build() {
  auto r = vesk_engine::assembly::generate_one_opts(repo().string(), false, {});
  // Stops the run, so that a failed build cannot be timed as a fast one.
  if (!r) std::abort();
  benchmark::DoNotOptimize(r->node_count);
}

void incremental_build() {
  auto r = vesk_engine::assembly::generate_one_opts(repo().string(), true, {});
  if (!r) std::abort();
  benchmark::DoNotOptimize(r->node_count);
}

// Parses the files one after another with a single parser and frees each tree before the next, so
// just one tree is alive at a time. The child counts give the loop a result that is used.
void parse_only() {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_typescript());
  std::size_t nodes = 0;
  for (const std::string& text : sources()) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    nodes += ts_node_child_count(ts_tree_root_node(tree));
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  benchmark::DoNotOptimize(nodes);
}

void BM_FullBuild(benchmark::State& state) {
  // Writes the files before the loop, so that creating them is not timed.
  repo();
  for (auto _ : state) full_build();
}
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// Purging first makes the start independent of what earlier benchmarks left in the cache. The
// untimed build then fills it, so the timed ones see files that have not changed.
void BM_IncrementalNoChange(benchmark::State& state) {
  (void)vesk_engine::cache::ParseCache::purge(repo());
  incremental_build();  // fills the cache
  for (auto _ : state) incremental_build();
}
BENCHMARK(BM_IncrementalNoChange)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_TreeSitterParseOnly(benchmark::State& state) {
  sources();
  for (auto _ : state) parse_only();
}
BENCHMARK(BM_TreeSitterParseOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // One more measured run of each for the ratio.
  repo();
  // Both fixtures are made before the clock is read. A benchmark filter may have left either of
  // them unused so far, and creating it later would be charged to the measurement.
  sources();
  double t0 = process_cpu_seconds();
  full_build();
  const double build_cpu = process_cpu_seconds() - t0;
  t0 = process_cpu_seconds();
  parse_only();
  const double parse_cpu = process_cpu_seconds() - t0;
  // The ratio is build time over parse time, so 12 s against 3 s prints 4.00. A parse time of zero
  // prints 0.00 instead of dividing by it.
  std::printf("full-build cpu %.3fs / tree-sitter parse-only cpu %.3fs = %.2f\n", build_cpu, parse_cpu,
              parse_cpu > 0 ? build_cpu / parse_cpu : 0.0);
  benchmark::Shutdown();
  std::error_code ec;
  // Has to come last, as the builds above read this directory. With the error code overload a
  // failed removal does not throw, and the program still returns 0.
  stdfs::remove_all(repo(), ec);
  return 0;
}
