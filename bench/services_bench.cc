// The service views on large hand-made graphs: the service map and the page
// flows of four repositories holding 1,000,000 nodes and 100,000 cross edges,
// and who serves a channel among 10,000 routes.
#include <benchmark/benchmark.h>

#include <string>

#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/services/pages.h"
#include "vesk/engine/services/serves.h"
#include "vesk/engine/services/service_map.h"

namespace {

using vesk_bench::edge;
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

Cell position(const std::string& file, std::size_t line) {
  return {ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(line) +
                                          ",\"end_line\":" + std::to_string(line + 3) + "}")};
}

// Per repository: modules of 50 nodes, one in ten fileless functions that take
// their module's file, a route and a page per module, navigation links and
// references; cross edges from endpoints to the next repository's routes.
const MergedGraph& big_graph() {
  // The lambda runs once, on the first call, and the static keeps its graph until the program
  // ends. Both benchmarks that use it fetch it before their timing loop, so the build is not
  // measured.
  static const MergedGraph g = [] {
    constexpr std::size_t REPOS = 4;
    constexpr std::size_t PER_REPO = 250'000;
    constexpr std::size_t CROSS = 100'000;
    std::vector<RepoGraph> repos(REPOS);
    for (std::size_t r = 0; r < REPOS; ++r) {
      RepoGraph& g = repos[r];
      // Repository ids start at 1 while r starts at 0; labels() is keyed by the same ids 1 to 4.
      g.repo = vesk_core::RepoId{r + 1};
      g.nodes.reserve(PER_REPO);
      for (std::size_t i = 0; i < PER_REPO; ++i) {
        const NodeId id = id_of(r, i);
        // Index of the module node that owns node i: 137 gives 100, and its file is m2.ts. Offsets
        // 0 to 4 inside a module pick the special nodes below, and the rest stay plain functions.
        const std::size_t module = i - i % 50;
        const std::string file = "svc" + std::to_string(r) + "/src/m" + std::to_string(i / 50) + ".ts";
        vesk_core::Node n;
        n.id = id;
        n.repo = g.repo;
        std::string qname = "svc" + std::to_string(r) + "::m" + std::to_string(i / 50) + "::f" + std::to_string(i);
        vesk_core::NodeKindId kind = nk::FUNCTION;
        if (i % 50 == 0) {
          kind = nk::MODULE;
        } else if (i % 50 == 1) {
          kind = nk::ROUTE;
          qname = "GET /api/r" + std::to_string(i);
        } else if (i % 50 == 2) {
          kind = nk::ROUTE;
          qname = "page:/p" + std::to_string(i);
          n.cells.push_back({ct::ORIGIN, CellPayload::json(R"({"provenance":"nav_route"})")});
        } else if (i % 50 == 3) {
          kind = nk::ENDPOINT;
          // The endpoint at offset 3 names the path of the route at offset 1 of the same module:
          // node 353 asks for /api/r351.
          qname = "endpoint:GET:/api/r" + std::to_string(i - 2);
        }
        // Skips offsets 9, 19, 29, 39 and 49, which are all plain functions, so modules, routes,
        // pages and endpoints keep their position.
        if (i % 10 != 9) n.cells.push_back(position(file, i % 50));
        g.nodes.push_back(std::move(n));
        g.nav.qnames[id] = qname;
        g.nav.names[id] = qname;
        g.nav.kinds[id] = kind;
        if (i != module) g.edges.push_back(edge(id_of(r, module), id, ec::CONTAINS));
        if (i % 50 == 4) {
          // The function at offset 4 links to the page at offset 2 of its own module, so this link
          // has a real target.
          g.edges.push_back(edge(id, id_of(r, i - 2), ec::NAVIGATES_TO));
          vesk_code_domain::UnresolvedRef ref;
          ref.from = id;
          // No page has a path starting with /gone, so this reference names a target that the
          // graph does not hold.
          ref.qualifier = vesk_code_domain::call_qualifier::Bare{"/gone" + std::to_string(i)};
          ref.category = ec::NAVIGATES_TO;
          g.unresolved.push_back(std::move(ref));
        }
      }
    }
    std::vector<Edge> cross;
    cross.reserve(CROSS);
    for (std::size_t k = 0; k < CROSS; ++k) {
      const std::size_t r = k % REPOS;
      // PER_REPO is a multiple of 50, so the remainder is a module start and adding 3 lands on an
      // endpoint. For k = 7, r is 3 and i is 353; the edge goes to node 351 of repository 0, the
      // route with the same path.
      const std::size_t i = (k * 50) % PER_REPO + 3;
      cross.push_back(edge(id_of(r, i), id_of((r + 1) % REPOS, i - 2), ec::HTTP_CALLS));
    }
    return MergedGraph(std::move(repos), std::move(cross));
  }();
  return g;
}

const vesk_engine::services::LabelMap& labels() {
  static const vesk_engine::services::LabelMap l = {{vesk_core::RepoId{1}, "a"},
                                                {vesk_core::RepoId{2}, "b"},
                                                {vesk_core::RepoId{3}, "c"},
                                                {vesk_core::RepoId{4}, "d"}};
  return l;
}

void BM_ServiceMap(benchmark::State& state) {
  // Fetched ahead of the loop so that only service_map is timed.
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    auto map = vesk_engine::services::service_map(g, labels());
    benchmark::DoNotOptimize(map.links.size());
  }
}
BENCHMARK(BM_ServiceMap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageFlow(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  for (auto _ : state) {
    auto flow = vesk_engine::pages::page_flow(g);
    benchmark::DoNotOptimize(flow.pages.size());
  }
}
BENCHMARK(BM_PageFlow)->Unit(benchmark::kMillisecond)->Iterations(3);

const MergedGraph& routes_graph() {
  static const MergedGraph g = [] {
    RepoGraph r;
    r.repo = vesk_core::RepoId{1};
    for (std::size_t i = 0; i < 10'000; ++i) {
      // Routes take odd ids and handlers the even id after them, so the two never collide and none
      // is 0: i = 5000 gives 10001 and 10002.
      const NodeId route{i * 2 + 1};
      const NodeId handler{i * 2 + 2};
      for (NodeId id : {route, handler}) {
        vesk_core::Node n;
        n.id = id;
        n.cells.push_back(position("api/routes" + std::to_string(i / 100) + ".ts", i % 100));
        r.nodes.push_back(std::move(n));
      }
      r.nav.qnames[route] = "GET /api/r" + std::to_string(i) + "/items/:id";
      r.nav.kinds[route] = nk::ROUTE;
      r.nav.qnames[handler] = "api::routes::h" + std::to_string(i);
      r.nav.kinds[handler] = nk::FUNCTION;
      r.edges.push_back(edge(route, handler, ec::HANDLED_BY));
    }
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(r));
    return MergedGraph(std::move(repos), {});
  }();
  return g;
}

// Shared body of the three lookups, which differ only in the channel text. The live set is left
// default-constructed, and the graph is ready before timing starts.
void run_serves(benchmark::State& state, const char* channel) {
  const MergedGraph& g = routes_graph();
  const vesk_engine::answers::LiveSet live;
  for (auto _ : state) {
    auto answer = vesk_engine::serves::serves_with_live(g, live, channel, "auto");
    benchmark::DoNotOptimize(answer->results.size());
  }
}
// Route 5000 is stored with :id as its last segment, so the 7 here has to match a path parameter
// and not equal text.
void BM_ServesHit(benchmark::State& state) { run_serves(state, "GET /api/r5000/items/7"); }
void BM_ServesAnyMethod(benchmark::State& state) { run_serves(state, "/api/r5000/items/7"); }
// Every route in this graph is a GET, so the path exists but not under this method.
void BM_ServesMiss(benchmark::State& state) { run_serves(state, "DELETE /api/r5000/items/7"); }
BENCHMARK(BM_ServesHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServesAnyMethod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServesMiss)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
