// The RPC resolver: call sites paired with the procedures of the same key,
// after host narrowing dropped the procedures of services the caller does
// not talk to.
#include <fmt/format.h>

#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/rpc.h"

namespace vesk_graph::resolvers::rpc {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
constexpr std::string_view CALL_PREFIX = "rpc_call:";

// Multiplying one side first makes order matter: a bare xor would give (a, b) and (b, a) the same
// hash, and zero for every (a, a).
struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>()(p.first.value * 0x9E3779B97F4A7C15ULL ^ p.second.value);
  }
};
}  // namespace

// Calls and procedures meet on the text after their own prefixes, so "rpc_call:user.get" finds
// "rpc:user.get". Edges collect in a local list and join the graph after both report lines.
void RpcStackResolver::resolve(MergedGraph& graph) {
  const KindIndex procedures = build_kind_index(graph.repos, nk::RPC_PROCEDURE, "rpc:");
  std::uint64_t procedure_count = 0;
  for (const auto& [key, list] : procedures) procedure_count += list.size();
  host::SideNarrowing narrowing(graph.repos, nk::RPC_CALL, nk::RPC_PROCEDURE);
  RuleTally tally("rpc", {"host"});
  std::unordered_set<std::pair<NodeId, NodeId>, PairHash> seen;
  std::unordered_set<NodeId> narrowed_calls;
  std::uint64_t calls = 0, paired = 0;
  std::vector<Edge> edges;

  for (const RepoGraph& g : graph.repos) {
    if (g.nodes.empty() || g.nav.kinds.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::RPC_CALL)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      const std::string_view base = vesk_code_domain::endpoint::split_owner(q->second).base;
      if (!base.starts_with(CALL_PREFIX)) continue;
      // Counted before the lookup, so the report shows calls that found no procedure. The paired
      // count below means a key was found, not that an edge was made.
      ++calls;
      if (procedures.empty()) continue;
      auto hit = procedures.find(std::string(base.substr(CALL_PREFIX.size())));
      if (hit == procedures.end()) continue;
      ++paired;
      // Narrowing works on a copy, because other calls with the same key read the same index list.
      std::vector<ServiceTarget> targets = hit->second;
      const bool narrowed = narrowing.narrow(node.id, targets);
      if (narrowed) narrowed_calls.insert(node.id);
      for (const ServiceTarget& t : targets) {
        // The first edge for a pair wins, with its confidence. The check comes before tally.cell,
        // so a repeated pair does not raise the "host" count.
        if (!seen.insert({node.id, t.node}).second) continue;
        Edge e{node.id, t.node, ec::RPC_CALLS, weaker(node.confidence, t.confidence), {}};
        if (narrowed) e.cells.push_back(tally.cell("host"));
        edges.push_back(std::move(e));
      }
    }
  }
  tally.report();
  // Prints even with no edges, as long as either side exists.
  if (procedure_count > 0 || calls > 0) {
    vesk_core::diag::diag_line(fmt::format("[trpc-link] calls={} paired={} procedures={} edges={} narrowed-by-host={}",
                                           calls, paired, procedure_count, edges.size(), narrowed_calls.size()));
  }
  for (Edge& e : edges) graph.cross_edges.push_back(std::move(e));
}

}  // namespace vesk_graph::resolvers::rpc
