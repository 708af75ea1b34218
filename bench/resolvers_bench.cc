// Time of each resolver row 1-14 on a generated 20-repository graph with
// 1,000 nodes of each paired kind per repository. Every key is shared by two
// neighbouring repositories, so each row has work to pair.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/messaging.h"
#include "vesk/graph/cross/rpc.h"
#include "vesk/graph/cross/shared.h"

namespace {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace nk = vesk_core::node_kind;
namespace rs = vesk_graph::resolvers;

// Keep this even: repositories pair up as 0 and 1, 2 and 3, and an odd count would leave the last
// one without a partner.
constexpr std::size_t REPOS = 20;
constexpr std::size_t PER_KIND = 1000;

// Adds a node and its navigation record under one id. The id is derived from repository, kind and
// qname, so a key shared by two repositories gives two nodes, while repeating a kind and qname
// within one repository would give the same id twice. An empty name falls back to the qname.
NodeId add(RepoGraph& g, vesk_core::NodeKindId kind, const std::string& qname, std::optional<NodeId> parent = {},
           std::string name = {}, std::vector<Cell> cells = {}) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(vesk_core::Node{id, g.repo, Confidence::Strong, std::move(cells)});
  g.nav.record(id, name.empty() ? qname : name, qname, kind, parent);
  return id;
}

MergedGraph make_graph() {
  std::vector<RepoGraph> repos;
  for (std::size_t r = 0; r < REPOS; ++r) {
    RepoGraph g;
    g.repo = RepoId{r + 1};
    const bool server = r % 2 == 0;
    const Cell family{vesk_core::cell_type::CODE, CellPayload::json(R"({"family":"rabbitmq"})")};
    for (std::size_t i = 0; i < PER_KIND; ++i) {
      // Integer division gives both halves of a pair the same block of keys: repositories 4 and 5
      // both use k2000 to k2999, so i = 7 is k2007 in each.
      const std::string k = "k" + std::to_string(i + (r / 2) * PER_KIND);
      if (server) {
        add(g, nk::GRPC_SERVICE, "grpc:acme." + k + ".Svc");
        add(g, nk::RPC_PROCEDURE, "rpc:" + k + ".get");
        // Every tenth consumer ends in a wildcard while the producers all end in .x, so k10.*
        // stands against k10.x and the other nine in ten have equal endings.
        add(g, nk::QUEUE_CONSUMER, "queue_consumer:" + k + (i % 10 ? ".x" : ".*"), {}, {}, {family});
        add(g, nk::GRAPHQL_RESOLVER, "graphql_resolver:get" + k);
        // Every tenth handler path has one segment more than its client's: /live/k10/{id} against
        // /live/k10.
        add(g, nk::WS_HANDLER, "ws:/live/" + k + (i % 10 ? "" : "/{id}"));
        add(g, nk::EVENT_HANDLER, "event_handle:" + k + ".created");
        add(g, nk::CLI_COMMAND, "cli:" + k);
      } else {
        add(g, nk::GRPC_CLIENT, "grpc_client:acme." + k + ".Svc");
        add(g, nk::GRPC_SERVER, "grpc_server:acme." + k + ".Svc");
        add(g, nk::RPC_CALL, "rpc_call:" + k + ".get");
        add(g, nk::QUEUE_PRODUCER, "queue_producer:" + k + ".x");
        // Differs from the resolver side by more than the prefix: Getk10Query here, getk10 there.
        add(g, nk::GRAPHQL_OPERATION, "graphql_op:Get" + k + "Query");
        add(g, nk::WS_CLIENT, "ws_client:/live/" + k);
        add(g, nk::EVENT_EMITTER, "event_emit:" + k + ".created");
        add(g, nk::CLI_INVOCATION, "cli_invoke:" + k);
      }
      // Module names use i, not k, so they recur in all 20 repositories; the class below carries k
      // and so recurs only within its pair.
      const NodeId m = add(g, nk::MODULE, "src::dto" + std::to_string(i));
      add(g, nk::CLASS, "src::dto" + std::to_string(i) + "::" + k + "Dto", m, k + "Dto");
      add(g, nk::MESSAGE_TYPE, "message:proto:" + k);
      // Even repositories use the plural, so a pair holds k5s and k5 rather than equal names.
      add(g, nk::DATA_ENTITY, "data_entity:sql:" + k + (server ? "s" : ""));
      add(g, nk::DATABASE, "database:postgres:" + k);
      add(g, nk::CRON_JOB, "cron:0 0 * * *:" + k);
      add(g, nk::CONFIG_KEY, "config:env:" + k);
      add(g, nk::INFRA_RESOURCE, "infra:bucket:" + k);
      add(g, nk::PACKAGE_DEP, "package:npm:" + k);
    }
    repos.push_back(std::move(g));
  }
  return MergedGraph(std::move(repos), {});
}

// Kept unchanged as the master that each timed pass copies.
const MergedGraph& base_graph() {
  static const MergedGraph g = make_graph();
  return g;
}

// The case numbers must agree with the positions in rs::RESOLVER_ROWS, where BM_ResolverRow takes
// its label; otherwise a time appears under another row's name. Any number without a case gets the
// package resolver, which is how row 14 is reached.
std::unique_ptr<rs::CrossGraphResolver> make_row(std::int64_t row) {
  using P = std::unique_ptr<rs::CrossGraphResolver>;
  switch (row) {
    case 1: return P(new rs::grpc::GrpcStackResolver);
    case 2: return P(new rs::rpc::RpcStackResolver);
    case 3: return P(new rs::queue::QueueStackResolver);
    case 4: return P(new rs::graphql::GraphQLStackResolver);
    case 5: return P(new rs::websocket::WebSocketStackResolver);
    case 6: return P(new rs::eventbus::EventBusResolver);
    case 7: return P(new rs::schema::SharedSchemaResolver);
    case 8: return P(new rs::schema::MessageSchemaResolver);
    case 9: return P(new rs::cli::CliInvocationResolver);
    case 10: return P(new rs::db::DbResolver);
    case 11: return std::make_unique<rs::shared_names::SharedNameResolver>(rs::shared_names::cron_resolver());
    case 12: return std::make_unique<rs::shared_names::SharedNameResolver>(rs::shared_names::config_resolver());
    case 13: return std::make_unique<rs::shared_names::SharedNameResolver>(rs::shared_names::iac_resolver());
    default: return std::make_unique<rs::shared_names::SharedNameResolver>(rs::shared_names::package_resolver());
  }
}

void BM_ResolverRow(benchmark::State& state) {
  const std::int64_t row = state.range(0);
  state.SetLabel(std::string(rs::RESOLVER_ROWS[static_cast<std::size_t>(row)].name));
  const MergedGraph& base = base_graph();
  // The summary lines would flood the terminal: send stderr away.
  const int saved = ::dup(STDERR_FILENO);
  // Replacing descriptor 2 silences the whole process until the restore after the loop, so an
  // early return added in between would have to restore it too.
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, STDERR_FILENO);
  std::size_t edges = 0;
  // Lives outside the loop so that a used graph is freed while the timer is paused, not at the end
  // of a timed pass.
  std::optional<MergedGraph> g;
  for (auto _ : state) {
    // Copying and freeing the input graph is not the resolver's work.
    state.PauseTiming();
    g.reset();
    // A fresh copy for each pass: resolve works on the graph it is given, and the edges are read
    // back from that graph, so reuse would carry one pass's result into the next.
    g.emplace(base);
    auto resolver = make_row(row);
    state.ResumeTiming();
    resolver->resolve(*g);
    edges = g->cross_edges.size();
    benchmark::DoNotOptimize(g->cross_edges.data());
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(devnull);
  ::close(saved);
  state.counters["edges"] = static_cast<double>(edges);
}
// Both ends are included, giving 14 cases; a further row needs its own case in make_row as well as
// a wider range here.
BENCHMARK(BM_ResolverRow)->DenseRange(1, 14)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
