// The blind-spot report and graph counts (which the overlay loop runs per
// trial) on a hand-made graph of about 1,000,000 edges holding 10,000 client
// endpoints and 10,000 server routes whose paths share words, with cross
// edges that teach the endpoint-to-route pattern, so the suspected-edge
// search has real work. Reports the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "vesk/activation/algo/community.h"
#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/gaps.h"

namespace {

using vesk_bench::id_of;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

// Node numbers run through one range: functions 0 to 199,999, endpoints 200,000 to 209,999, routes
// 210,000 to 219,999. PAIRED must not exceed ENDPOINTS, or the cross edges would start from route
// nodes. Calls, handlers and pairs add up to 992,000 edges.
constexpr std::size_t FUNCTIONS = 200'000, ENDPOINTS = 10'000, ROUTES = 10'000, CALLS = 980'000, PAIRED = 2'000;
constexpr std::array WORDS = {"users", "orders", "items", "carts", "shops", "payments", "invoices", "accounts",
                              "sessions", "reviews", "tags", "media", "files", "teams", "projects", "tasks"};

void add_node(RepoGraph& g, std::size_t i, std::string qname, vesk_core::NodeKindId kind, const std::string& file,
              std::size_t line) {
  vesk_core::Node n;
  n.id = id_of(i);
  n.repo = g.repo;
  // The JSON is joined without escaping, so file must hold no quotes or backslashes.
  n.cells.push_back({vesk_core::cell_type::POSITION,
                     CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(line) +
                                       ",\"end_line\":" + std::to_string(line) + "}")});
  g.nodes.push_back(std::move(n));
  // The name is copied before the next line moves qname away; swapping the two would store an
  // empty or unspecified name.
  g.nav.names[id_of(i)] = qname;
  g.nav.qnames[id_of(i)] = std::move(qname);
  g.nav.kinds[id_of(i)] = kind;
}

Edge edge(std::size_t from, std::size_t to, vesk_core::EdgeCategoryId category) {
  Edge e;
  e.from = id_of(from);
  e.to = id_of(to);
  e.category = category;
  return e;
}

// Functions 0.., then endpoints, then routes; clients in repository 1, servers in 2.
const MergedGraph& big() {
  // Built once, on the first call, and shared read-only by both benchmarks. They call it before
  // their loops, so set-up is not timed, and the fixed seed keeps runs comparable.
  static const MergedGraph graph = [] {
    vesk_activation::algo::community::SplitMix64 rng{7};
    RepoGraph client, server;
    client.repo = vesk_core::RepoId{1};
    server.repo = vesk_core::RepoId{2};
    // For k = 35 the words are WORDS[3] and WORDS[2], giving "/carts/{id}/items/35". The pattern
    // repeats only after 256 * 97 = 24,832 values, so the 10,000 routes all get different paths.
    const auto path = [&](std::size_t k) {
      return std::string("/") + WORDS[k % WORDS.size()] + "/{id}/" + WORDS[(k / WORDS.size()) % WORDS.size()] + "/" +
             std::to_string(k % 97);
    };
    // Even functions go to the client and odd ones to the server; the edge loops below rely on
    // this parity.
    for (std::size_t i = 0; i < FUNCTIONS; ++i)
      add_node(i % 2 ? server : client, i, "m" + std::to_string(i / 50) + "::f" + std::to_string(i % 50),
               nk::FUNCTION, "src/m" + std::to_string(i / 50) + ".ts", i % 50);
    // Endpoint paths are drawn at random, so several endpoints can share one path. Each also
    // carries a base placeholder and "/api", which the route names lack.
    for (std::size_t k = 0; k < ENDPOINTS; ++k)
      add_node(client, FUNCTIONS + k, "endpoint:GET:${BASE}/api" + path(rng.below(ENDPOINTS)), nk::ENDPOINT,
               "web/e" + std::to_string(k / 100) + ".ts", k % 100);
    for (std::size_t k = 0; k < ROUTES; ++k)
      add_node(server, FUNCTIONS + ENDPOINTS + k, "GET " + path(k), nk::ROUTE, "srv/r" + std::to_string(k / 100) + ".go",
               k % 100);
    for (std::size_t k = 0; k < CALLS; ++k) {
      const std::size_t from = rng.below(FUNCTIONS);
      // About one call in eight targets an endpoint. The edge is stored with its caller's
      // repository, even when the target lies in the other one.
      const std::size_t to = rng.below(8) == 0 ? FUNCTIONS + rng.below(ENDPOINTS) : rng.below(FUNCTIONS);
      (from % 2 ? server : client).edges.push_back(edge(from, to, ec::CALLS));
    }
    // 1 + 2 * x is odd, so a route's handler is a server function.
    for (std::size_t k = 0; k < ROUTES; ++k)
      server.edges.push_back(edge(FUNCTIONS + ENDPOINTS + k, 1 + 2 * rng.below(FUNCTIONS / 2), ec::HANDLED_BY));
    std::vector<Edge> cross;
    // Only the first 2,000 endpoints get a cross edge; the other 8,000 stay unlinked.
    for (std::size_t k = 0; k < PAIRED; ++k)
      cross.push_back(edge(FUNCTIONS + k, FUNCTIONS + ENDPOINTS + rng.below(ROUTES), ec::HTTP_CALLS));
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(client));
    repos.push_back(std::move(server));
    MergedGraph g(std::move(repos), std::move(cross));
    g.sort_cross_edges();
    return g;
  }();
  return graph;
}

void peak(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in kilobytes. It is a high-water mark for the whole process, so a later
  // benchmark also shows the peak of an earlier one.
  state.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_GapsReport(benchmark::State& state) {
  const MergedGraph& g = big();
  for (auto _ : state) {
    auto report = vesk_engine::gaps::gaps_report(g, {}, vesk_engine::gaps::GapsArgs{});
    benchmark::DoNotOptimize(report);
  }
  peak(state);
}
BENCHMARK(BM_GapsReport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GraphCounts(benchmark::State& state) {
  const MergedGraph& g = big();
  for (auto _ : state) {
    auto counts = vesk_engine::gaps::graph_counts(g);
    benchmark::DoNotOptimize(counts);
  }
  peak(state);
}
BENCHMARK(BM_GraphCounts)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
