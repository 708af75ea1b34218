// Throughput of the repository walk (listing, gating, classification and the
// parallel read) over a generated tree of 20,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/engine/walk/walk.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kDirs = 200;
constexpr int kFilesPerDir = 100;  // 20,000 files

// A tree shaped like a mixed repository: nested packages with sources of
// several languages, documents, JSON files, manifests, a .gitignore and an
// ignored dependency directory.
const stdfs::path& tree() {
  static const stdfs::path root = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-walk-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const stdfs::path r = tmpl;
    std::ofstream(r / ".gitignore") << "*.log\nnode_modules/\n";
    static const char* kExt[] = {".py", ".ts", ".go", ".java", ".md", ".json", ".rs", ".log", ".yaml", ".txt"};
    const std::string body(600, 'x');
    for (int d = 0; d < kDirs; ++d) {
      const stdfs::path dir = r / ("pkg" + std::to_string(d / 20)) / ("mod" + std::to_string(d));
      stdfs::create_directories(dir);
      if (d % 20 == 0) std::ofstream(dir / "package.json") << R"({"name":"pkg)" << d << "\"}";
      for (int f = 0; f < kFilesPerDir; ++f) {
        std::ofstream(dir / ("file" + std::to_string(f) + kExt[f % 10])) << "// " << d << ":" << f << "\n" << body;
      }
    }
    stdfs::create_directories(r / "node_modules/dep");
    std::ofstream(r / "node_modules/dep/index.js") << "module.exports = 1;";
    return r;
  }();
  return root;
}

void BM_WalkSourceFiles(benchmark::State& state) {
  const stdfs::path& root = tree();
  std::size_t sources = 0;
  for (auto _ : state) {
    auto result = vesk_engine::walk::walk_source_files(root);
    sources = result.sources.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(kDirs * kFilesPerDir), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sources"] = static_cast<double>(sources);
}
BENCHMARK(BM_WalkSourceFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  stdfs::remove_all(tree(), ec);
  return 0;
}
