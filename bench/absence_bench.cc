// Empty answers over lodash from the test corpus (about 1,000 files): the
// mention index read once per held graph (every text of the repository
// walked and searched for the graph's names), then blast_radius backward and
// tests_for over a node nothing calls, with the site and mention indexes warm,
// as a held graph answers them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/blast.h"
#include "vesk/engine/answers/mentions.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/change/tests_for.h"

namespace {

struct Built {
  vesk_graph::types::MergedGraph graph;
  std::map<vesk_core::RepoId, std::string> roots;
  std::string qname;  // a function nothing calls
};

// Builds the graph on the first call and keeps it for the process, so the benchmarks share one
// build. A missing directory or a failed build gives null, and that null is kept too: later calls
// do not retry.
const Built* lodash() {
  static const std::unique_ptr<Built> built = []() -> std::unique_ptr<Built> {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    // Without VESK_SOURCE_DIR the path is relative to the working directory.
    const std::filesystem::path root =
        std::filesystem::path(source != nullptr ? source : ".") / "tests/corpus/node_modules/lodash";
    if (!std::filesystem::is_directory(root)) return nullptr;
    auto result = vesk_engine::assembly::generate_one_opts(root.string(), false, {});
    if (!result) return nullptr;
    auto b = std::make_unique<Built>();
    b->graph = std::move(result->graph);
    b->roots = std::move(result->repo_roots);
    std::unordered_set<vesk_core::NodeId> called;
    // Being contained or defined does not count as use, so those targets stay candidates. An edge
    // of another category, call or not, rules its target out.
    for (const vesk_core::Edge& e : b->graph.all_edges())
      if (e.category != vesk_core::edge_category::CONTAINS && e.category != vesk_core::edge_category::DEFINES)
        called.insert(e.to);
    // Keeps the smallest qname among the candidates, so the choice does not depend on map order:
    // of b::x and a::y, a::y wins whichever comes first. With no candidate qname stays empty,
    // which pick() reports.
    for (const auto& repo : b->graph.repos)
      for (const auto& [id, kind] : repo.nav.kinds)
        if (kind == vesk_core::node_kind::FUNCTION && !called.contains(id))
          if (const auto q = repo.nav.qnames.find(id); q != repo.nav.qnames.end() && (b->qname.empty() || q->second < b->qname))
            b->qname = q->second;
    return b;
  }();
  return built.get();
}

// Callers must return on null. A graph without a usable qname is marked as an error too, but its
// pointer still comes back; the timed loops then run no iterations.
const Built* pick(benchmark::State& state) {
  const Built* b = lodash();
  if (b == nullptr || b->qname.empty())
    state.SkipWithError("lodash is not installed under tests/corpus (set VESK_SOURCE_DIR)");
  return b;
}

void BM_MentionIndexBuild(benchmark::State& state) {
  const Built* b = pick(state);
  if (!b) return;
  for (auto _ : state) {
    vesk_engine::mentions::MentionIndex index(b->graph, b->roots);
    benchmark::DoNotOptimize(index.files());
    state.counters["files"] = static_cast<double>(index.files());
  }
}
BENCHMARK(BM_MentionIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Warm {
  vesk_engine::possible::SiteIndex sites;
  vesk_engine::mentions::MentionIndex mentions;
};

// The static takes its graph from the first call and ignores b afterwards, which works because
// pick() hands out the one graph that lodash() keeps. Call it before the timed loop, or the first
// iteration pays for both indexes.
const Warm& warm(const Built& b) {
  static const Warm w{vesk_engine::possible::SiteIndex(b.graph), vesk_engine::mentions::MentionIndex(b.graph, b.roots)};
  return w;
}

void BM_AbsenceBlastBackward(benchmark::State& state) {
  const Built* b = pick(state);
  if (!b) return;
  const Warm& w = warm(*b);
  vesk_engine::answers::BlastOptions options;
  options.direction = vesk_graph::types::Reach::Backward;
  options.sites = &w.sites;
  // The option takes a callable; this one returns the index already built. The object behind w is
  // static, so the captured reference stays valid.
  options.mentions = [&w] { return &w.mentions; };
  const std::vector<std::string> queries{b->qname};
  for (auto _ : state) {
    auto answer = vesk_engine::answers::blast_radius(b->graph, queries, options);
    benchmark::DoNotOptimize(answer.absence);
  }
}
BENCHMARK(BM_AbsenceBlastBackward)->Unit(benchmark::kMillisecond);

void BM_AbsenceTestsFor(benchmark::State& state) {
  const Built* b = pick(state);
  if (!b) return;
  const Warm& w = warm(*b);
  vesk_engine::tests_for::TestsForArgs args;
  args.signals = false;
  args.sites = &w.sites;
  args.mentions = [&w] { return &w.mentions; };
  const std::vector<std::string> names{b->qname};
  for (auto _ : state) {
    auto answer = vesk_engine::tests_for::tests_for(b->graph, names, args);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_AbsenceTestsFor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
