// HTTP resolver throughput: N client endpoints paired with N routes across two
// repositories. Matching is indexed, so time grows with N, not N squared.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/http.h"
#include "vesk/graph/cross/http_path.h"

namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace http = vesk_graph::resolvers::http;

// The id is derived from repository, kind and qname, so the same three values give the same id
// again; callers must pass distinct qnames to get distinct nodes. The qname also serves as the
// display name.
NodeId add(RepoGraph& g, vesk_core::NodeKindId kind, const std::string& qname, std::vector<Cell> cells = {}) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(vesk_core::Node{id, g.repo, Confidence::Strong, std::move(cells)});
  g.nav.record(id, qname, qname, kind);
  return id;
}

// Routes "/api/svc{k}/res{i}/{id}" in 50 services; clients hit them in four
// ways: exact, without the API prefix, behind a base-URL placeholder, or not at all.
MergedGraph make_graph(std::size_t n) {
  RepoGraph web, api;
  web.repo = RepoId{1};
  api.repo = RepoId{2};
  for (std::size_t i = 0; i < n; ++i) {
    // The service number repeats every 50, but the resource number is i itself, so tails stay
    // distinct: i = 53 gives "/svc3/res53".
    const std::string tail = "/svc" + std::to_string(i % 50) + "/res" + std::to_string(i);
    add(api, nk::ROUTE, "GET /api" + tail + "/{id}");
    std::string path;
    // Three of every four clients have a route counterpart: i = 1 asks for "/svc1/res1/{}" where
    // the route is "/api/svc1/res1/{id}". The default case, such as "/missing/svc3/res3", has
    // none. Clients write parameters as "{}" and routes as "{id}", so a hit depends on treating
    // the two alike.
    switch (i % 4) {
      case 0: path = "/api" + tail + "/{}"; break;
      case 1: path = tail + "/{}"; break;
      case 2: path = "/{}" + tail + "/{}"; break;
      default: path = "/missing" + tail; break;
    }
    // The path goes into the JSON unescaped, which works because the paths above contain only
    // letters, digits, slashes and braces.
    const std::string hit = R"({"method":"GET","path":")" + path +
                            R"(","file":"src/c.ts","line":1,"col":1,"confidence":"strong","host":"api-gateway"})";
    add(web, nk::ENDPOINT, "endpoint:GET:" + path, {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(hit)}});
  }
  return MergedGraph({std::move(web), std::move(api)}, {});
}

void BM_HttpResolve(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const MergedGraph base = make_graph(n);
  const http::RouteMounts mounts;
  // The resolver's summary lines would flood the terminal: send stderr away.
  const int saved = ::dup(STDERR_FILENO);
  // The duplicate in saved keeps the original stderr open while descriptor 2 points at /dev/null;
  // without it the stream could not be restored after the loop.
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, STDERR_FILENO);
  std::uint64_t edges = 0;
  // The optional lets the previous copy be destroyed at a chosen moment, inside the pause. Each
  // iteration starts from a new copy, so no edges are left over from an earlier one.
  std::optional<MergedGraph> g;
  for (auto _ : state) {
    // Copying and freeing the input graph is not the resolver's work.
    state.PauseTiming();
    g.reset();
    g.emplace(base);
    state.ResumeTiming();
    auto report = http::HttpStackResolver::resolve_with_mounts(*g, mounts);
    edges = report.edges;
    benchmark::DoNotOptimize(g->cross_edges.data());
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(devnull);
  ::close(saved);
  state.counters["edges"] = static_cast<double>(edges);
  // The library multiplies n by the iteration count before dividing by time: 1,000 endpoints over
  // 50 iterations in half a second read as 100,000 per second.
  state.counters["endpoints/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HttpResolve)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace


namespace {
// The resolver's set-up phases alone: 0 route index, 1 endpoint collection,
// 2 service alias index, 3 mount-tail index.
void BM_HttpPhase(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // The phase also indexes LABELS, so it must stay between 0 and 3.
  const int phase = static_cast<int>(state.range(1));
  const MergedGraph base = make_graph(n);
  std::vector<std::string> prefixes = http::api_prefixes();
  static constexpr const char* LABELS[] = {"route index", "collect endpoints", "alias index", "mount tails"};
  state.SetLabel(LABELS[phase]);
  for (auto _ : state) {
    if (phase == 0) {
      // Statistics start anew in each iteration, so counts do not build up across runs.
      http::HttpMatchStats st;
      auto idx = http::build_route_index(base.repos, prefixes, nullptr, st);
      benchmark::DoNotOptimize(idx.by_path.size());
    } else if (phase == 1) {
      auto eps = http::collect_endpoints(base.repos);
      benchmark::DoNotOptimize(eps.size());
    } else if (phase == 2) {
      vesk_graph::resolvers::host::Owners o;
      auto a = vesk_graph::resolvers::host::build_service_alias_index(base.repos, o);
      benchmark::DoNotOptimize(a.index.size());
    } else {
      // Mount tails are derived from a finished route index, so the index is built with the clock
      // stopped and only build_mount_tails is timed.
      state.PauseTiming();
      http::HttpMatchStats st;
      auto idx = http::build_route_index(base.repos, prefixes, nullptr, st);
      state.ResumeTiming();
      auto t = http::build_mount_tails(idx.by_path);
      benchmark::DoNotOptimize(t.size());
      // Both results are moved into an inner scope and freed before timing resumes. Left alone,
      // they would be destroyed at the end of the branch, with the clock running.
      state.PauseTiming();
      { auto dead = std::move(idx); auto dead2 = std::move(t); }
      state.ResumeTiming();
    }
  }
}
// The product of two sizes and four phases gives eight runs.
BENCHMARK(BM_HttpPhase)->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
}  // namespace
BENCHMARK_MAIN();
