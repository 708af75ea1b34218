// The revision road on a real package: a corpus package (graphql by default,
// VESK_BENCH_PACKAGE picks another) committed into a scratch repository with
// 20 commits that each edit one file, and one more edit left in the working
// tree. Measured: materialising HEAD (files/s), the graph delta's three parts
// (the working-tree build, the revision build with a cold and with a warm
// parse cache, locate_delta) and a 20-revision timeline build, in wall time:
// the work runs on the worker pool and in git children.
//
// Run: build/bench/vesk_history_bench (VESK_SOURCE_DIR or the working
// directory must be the source tree).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/history/changes.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/materialize.h"
#include "vesk/engine/history/timeline.h"

#include "bench_git.h"

namespace {

namespace stdfs = std::filesystem;
namespace gr = vesk_engine::history;
namespace vd = vesk_engine::delta;
using vesk_engine::cache::ParseCache;

using vesk_bench::git;

// The largest JavaScript or TypeScript file of the package: the one edited.
stdfs::path edited_file(const stdfs::path& root) {
  stdfs::path best;
  std::uintmax_t size = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".js" || ext == ".ts") && e.file_size() > size) {
      size = e.file_size();
      best = e.path();
    }
  }
  return best;
}

struct Fixture {
  stdfs::path repo;
  std::string head;
  stdfs::path edited;
  std::size_t files = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    const char* src = std::getenv("VESK_SOURCE_DIR");
    const char* pkg = std::getenv("VESK_BENCH_PACKAGE");
    const stdfs::path package =
        stdfs::path(src ? src : ".") / "tests/corpus/node_modules" / (pkg ? pkg : "graphql");
    if (!stdfs::is_directory(package)) {
      std::fprintf(stderr, "no corpus package at %s (run scripts/setup.sh)\n", package.c_str());
      std::abort();
    }
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-history-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    Fixture out;
    out.repo = stdfs::path(tmpl) / "repo";
    stdfs::copy(package, out.repo, stdfs::copy_options::recursive);
    out.edited = edited_file(out.repo);
    for (const auto& e : stdfs::recursive_directory_iterator(out.repo)) out.files += e.is_regular_file();
    git(out.repo, {"init", "-q", "-b", "main"});
    git(out.repo, {"add", "-A"});
    git(out.repo, {"commit", "-q", "-m", "import"});
    for (int i = 0; i < 20; ++i) {
      std::ofstream(out.edited, std::ios::app) << "\nfunction benchEdit" << i << "() { return " << i << "; }\n";
      git(out.repo, {"commit", "-q", "-am", "edit " + std::to_string(i)});
    }
    std::ofstream(out.edited, std::ios::app) << "\nfunction benchWorking() { return benchEdit0(); }\n";
    out.head = gr::resolve_rev(out.repo.string(), "HEAD").value().sha;
    return out;
  }();
  return f;
}

void BM_Materialize(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t files = 0;
  for (auto _ : state) {
    auto m = gr::materialize_rev(f.repo.string(), gr::Rev{"HEAD", f.head});
    if (!m) state.SkipWithError(m.error().c_str());
    files += m ? m->files : 0;
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

void BM_WorkingBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  ParseCache cache = ParseCache::empty();
  vesk_engine::assembly::generate_one_inner(f.repo, f.repo.string(), &cache, {}).value();  // warm
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::assembly::generate_one_inner(f.repo, f.repo.string(), &cache, {}));
}

// arg 0: an empty cache each time (cold); arg 1: the cache of the working build (warm).
void BM_RevisionBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  auto tree = gr::materialize_rev(f.repo.string(), gr::Rev{"HEAD", f.head}).value();
  ParseCache warm = ParseCache::empty();
  vesk_engine::assembly::generate_one_inner(f.repo, f.repo.string(), &warm, {}).value();
  for (auto _ : state) {
    ParseCache cache = state.range(0) ? warm : ParseCache::empty();
    auto built = vd::build_revision(tree.dir, f.repo.string(), cache);
    benchmark::DoNotOptimize(built);
    if (cache.last_diff) {
      state.counters["reused"] = static_cast<double>(cache.last_diff->reused.size());
      state.counters["reparsed"] = static_cast<double>(cache.last_diff->reparsed.size());
    }
  }
}

void BM_LocateDelta(benchmark::State& state) {
  const Fixture& f = fixture();
  auto tree = gr::materialize_rev(f.repo.string(), gr::Rev{"HEAD", f.head}).value();
  ParseCache cache = ParseCache::empty();
  const auto work = vesk_engine::assembly::generate_one_inner(f.repo, f.repo.string(), &cache, {}).value();
  const auto base = vd::build_revision(tree.dir, f.repo.string(), cache).value();
  const auto renames = gr::declared_renames(f.repo.string(), gr::Rev{"HEAD", f.head});
  for (auto _ : state) benchmark::DoNotOptimize(vd::locate_delta(base.graph, work.graph, renames));
}

void BM_Timeline20(benchmark::State& state) {
  const Fixture& f = fixture();
  vesk_engine::timeline::TimelineArgs args;
  args.revs = 20;
  args.persist = false;
  for (auto _ : state) {
    auto built = vesk_engine::timeline::build_timeline(f.repo.string(), args);
    if (!built) state.SkipWithError(built.error().c_str());
  }
  state.counters["files"] = static_cast<double>(f.files);
}

BENCHMARK(BM_Materialize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkingBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RevisionBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline20)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
