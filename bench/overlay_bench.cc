// The overlay trial of a five-stanza candidate with leave-one-out on a copy of
// express from the test corpus: builds per trial, and files parsed again after
// a trial's first build (the shared parse cache should keep that at 0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vesk/engine/overlay/trial.h"

namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  if (const char* dir = std::getenv("VESK_SOURCE_DIR")) return dir;
  return VESK_BENCH_SOURCE_DIR;
}

constexpr std::string_view kCandidate =
    "# gap: gap:0000000000000001\n"
    "[entrypoints]\n"
    "qnames = [\"lib::express::createApplication\", \"lib::view::View\", \"lib::router::index::proto\"]\n"
    "\n"
    "# gap: gap:0000000000000002\n"
    "[[route_prefix]]\n"
    "scope = \"lib\"\n"
    "prefix = \"/api\"\n"
    "\n"
    "[constants]\n"
    "API_BASE = \"/api\"\n";

// A scratch copy, removed when the process ends.
struct ExpressCopy {
  fs::path dir;
  ExpressCopy() {
    dir = fs::temp_directory_path() / ("vesk-overlay-bench-" + std::to_string(::getpid()));
    const fs::path express = source_dir() / "tests" / "corpus" / "node_modules" / "express";
    fs::create_directories(dir);
    fs::copy_file(express / "index.js", dir / "index.js");
    fs::copy(express / "lib", dir / "lib", fs::copy_options::recursive);
  }
  ~ExpressCopy() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_OverlayTryFiveStanzas(benchmark::State& state) {
  static const ExpressCopy copy;
  const std::vector<std::string> paths = {copy.dir.string()};
  std::uint64_t builds = 0, reparsed = 0;
  for (auto _ : state) {
    auto report = vesk_engine::overlay::try_candidate(paths, kCandidate, {"bench", true});
    if (!report) {
      state.SkipWithError(report.error().c_str());
      return;
    }
    builds = report->builds;
    reparsed = report->reparsed_after_first;
    benchmark::DoNotOptimize(report->closed);
  }
  state.counters["builds"] = static_cast<double>(builds);
  state.counters["reparsed_after_first"] = static_cast<double>(reparsed);
}
BENCHMARK(BM_OverlayTryFiveStanzas)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
