// Effects and handler patterns on a hand-made graph of 1,000,000 edges:
// 20,000 route handlers in ten services call service functions, which call
// repository functions that access data entities, outside endpoints and queue
// producers whose queues flow to consumers handled by other handlers; helper
// functions fill the rest with calls. `effects` walks from 64 handlers with
// cross_service (one walk graph, one adjacency and one walk per call);
// `patterns` walks from every handler (one adjacency, one reused walker).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/change/effects.h"
#include "vesk/engine/change/patterns.h"

namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;

// With routes and queue consumers these sizes give 270,600 nodes and 94,877 edges; the helper
// calls that close the build add the other 905,123.
constexpr std::size_t HANDLERS = 20'000;
constexpr std::size_t SERVICES = 20'000;
constexpr std::size_t REPOS = 10'000;
constexpr std::size_t HELPERS = 200'000;
constexpr std::size_t ENTITIES = 200;
constexpr std::size_t ENDPOINTS = 200;
constexpr std::size_t QUEUES = 100;

struct Builder {
  RepoGraph r;
  std::uint64_t next = 1;

  NodeId add(vesk_core::NodeKindId kind, const std::string& qname, const std::string& file) {
    // The multiplier is odd, so modulo 2^64 different counters give different ids, and starting
    // next at 1 keeps id 0 out of use.
    const NodeId id{0x9E3779B97F4A7C15ull * next++};
    vesk_core::Node n;
    n.id = id;
    n.repo = r.repo;
    // The path goes into the JSON unescaped, so it must hold no quote or backslash.
    n.cells.push_back({ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":1,\"end_line\":2}")});
    r.nodes.push_back(std::move(n));
    r.nav.qnames[id] = qname;
    // The name is what follows the last colon: core::order_service::f7 gives f7. A route such as
    // GET /svc0/r0 has none, so npos + 1 wraps to 0 and the whole text is kept.
    r.nav.names[id] = qname.substr(qname.rfind(':') + 1);
    r.nav.kinds[id] = kind;
    return id;
  }
  // Appends without looking for an equal edge: a pair drawn twice gives two parallel edges, and
  // both count towards the million.
  void link(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) {
    Edge e;
    e.from = from;
    e.to = to;
    e.category = category;
    r.edges.push_back(std::move(e));
  }
};

// Handler ids in creation order, filled while big_graph builds its static graph, so empty until
// big_graph has been called.
std::vector<NodeId> handlers_of;

const MergedGraph& big_graph() {
  static const MergedGraph g = [] {
    Builder b;
    b.r.repo = vesk_core::RepoId{1};
    // The fixed seed repeats the draws from run to run; a pick added early in the build shifts the
    // later ones and changes the graph being timed.
    std::mt19937_64 rng(7);
    // An empty list would make the modulo divide by zero, so each layer is filled before the layer
    // that picks from it.
    auto pick = [&rng](const std::vector<NodeId>& v) { return v[rng() % v.size()]; };
    std::vector<NodeId> entities, endpoints, producers, consumers, repos, services, helpers;
    for (std::size_t i = 0; i < ENTITIES; ++i) entities.push_back(b.add(nk::DATA_ENTITY, "db:t" + std::to_string(i), "db/schema.sql"));
    for (std::size_t i = 0; i < ENDPOINTS; ++i) endpoints.push_back(b.add(nk::ENDPOINT, "endpoint:GET:/e" + std::to_string(i), "x.ts"));
    for (std::size_t i = 0; i < QUEUES; ++i) {
      producers.push_back(b.add(nk::QUEUE_PRODUCER, "queue:q" + std::to_string(i), "q.ts"));
      consumers.push_back(b.add(nk::QUEUE_CONSUMER, "consumer:q" + std::to_string(i), "q.ts"));
      b.link(producers.back(), consumers.back(), ec::QUEUE_FLOWS);
    }
    for (std::size_t i = 0; i < REPOS; ++i) {
      repos.push_back(b.add(nk::FUNCTION, "data::order_repo::f" + std::to_string(i), "data/r.ts"));
      b.link(repos.back(), pick(entities), ec::ACCESSES_DATA);
    }
    for (std::size_t i = 0; i < HELPERS; ++i) helpers.push_back(b.add(nk::FUNCTION, "util::h" + std::to_string(i), "util/h.ts"));
    for (std::size_t i = 0; i < SERVICES; ++i) {
      services.push_back(b.add(nk::FUNCTION, "core::order_service::f" + std::to_string(i), "core/s.ts"));
      b.link(services.back(), pick(repos), ec::CALLS);
      b.link(services.back(), pick(helpers), ec::CALLS);
      // 2,858 services call an endpoint and 1,819 use a producer; those at 0, 77, 154 and so on do
      // both.
      if (i % 7 == 0) b.link(services.back(), pick(endpoints), ec::CALLS);
      if (i % 11 == 0) b.link(services.back(), pick(producers), ec::USES);
    }
    for (std::size_t i = 0; i < HANDLERS; ++i) {
      const std::string svc = "svc" + std::to_string(i % 10);
      const NodeId h = b.add(nk::FUNCTION, svc + "::handler" + std::to_string(i), svc + "/routes.ts");
      const NodeId route = b.add(nk::ROUTE, "GET /" + svc + "/r" + std::to_string(i), svc + "/routes.ts");
      b.link(route, h, ec::HANDLED_BY);
      // 4,000 handlers skip the service layer. As the service number is i % 10, they are exactly
      // the handlers of svc0 and svc5.
      b.link(h, pick(i % 5 == 0 ? helpers : services), ec::CALLS);
      handlers_of.push_back(h);
    }
    // Leads from a queue back to a handler: consumer 2 goes to handler 194. The largest product,
    // 99 * 97 = 9603, stays below HANDLERS, so no handler is chosen twice.
    for (std::size_t i = 0; i < QUEUES; ++i) b.link(consumers[i], handlers_of[i * 97 % HANDLERS], ec::HANDLED_BY);
    // Helpers call helpers (and now and then a repository) up to a million edges.
    while (b.r.edges.size() < 1'000'000) {
      // About one fill edge in fifty leaves the helpers for a repository function; a helper may
      // also draw itself.
      b.link(pick(helpers), rng() % 50 == 0 ? pick(repos) : pick(helpers), ec::CALLS);
    }
    std::vector<RepoGraph> all;
    all.push_back(std::move(b.r));
    return MergedGraph(std::move(all), {});
  }();
  return g;
}

void BM_Effects64SeedsCrossService(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  const vesk_engine::find::FindIndex index(g);
  std::vector<std::string> names;
  // Spreads the seeds over the handlers: 0, 311, 622, up to 63 * 311 = 19,593. With this step more
  // than 65 names would index past the 20,000 handlers.
  for (std::size_t i = 0; names.size() < 64; i += 311) names.push_back(g.repos[0].nav.qnames.at(handlers_of[i]));
  vesk_engine::effects::EffectsArgs args;
  args.cross_service = true;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto answer = vesk_engine::effects::effects(g, {}, names, args, &index);
    // A call without an answer counts as 0 rows and the loop goes on, so read the time together
    // with the rows counter.
    rows = answer ? answer->effects.size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Effects64SeedsCrossService)->Unit(benchmark::kMillisecond);

void BM_Patterns20kHandlers(benchmark::State& state) {
  const MergedGraph& g = big_graph();
  vesk_engine::patterns::PatternArgs args;
  std::size_t handlers = 0;
  std::size_t divergences = 0;
  for (auto _ : state) {
    // The report is local to the loop body, so freeing it is part of the measured time.
    const auto report = vesk_engine::patterns::pattern_conformance(g, {}, args);
    handlers = report.handlers;
    divergences = report.divergences.size();
    benchmark::DoNotOptimize(divergences);
  }
  state.counters["handlers"] = static_cast<double>(handlers);
  state.counters["divergences"] = static_cast<double>(divergences);
}
BENCHMARK(BM_Patterns20kHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
