// Orphaned clients: a client edge the delta removed whose client is still
// there and calls nothing else of that kind.
#include <algorithm>
#include <unordered_set>

#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/contracts/contract_breaks.h"

namespace vesk_engine::contracts {

namespace {

namespace ec = vesk_core::edge_category;

bool is_client_category(vesk_core::EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::GRAPHQL_CALLS || c == ec::WS_CONNECTS ||
         c == ec::RPC_CALLS;
}

// Pairs a client with one kind of call, since a client that still makes HTTP calls can be orphaned
// for gRPC.
struct Calling {
  std::uint64_t node;
  std::uint32_t category;
  bool operator==(const Calling&) const = default;
};
struct CallingHash {
  std::size_t operator()(const Calling& c) const noexcept {
    return std::hash<std::uint64_t>()(c.node * 31 + c.category);
  }
};

}  // namespace

Orphans orphaned_clients(const MergedGraph& after, const answers::Locator& before_at, const answers::Locator& after_at,
                         const Moves& moves, const GraphDelta& delta) {
  // 1. Sets, each built once.
  const std::unordered_set<NodeId> removed(delta.nodes_removed.begin(), delta.nodes_removed.end());
  std::unordered_set<NodeId> live;
  for (const auto& repo : after.repos)
    for (const vesk_core::Node& n : repo.nodes) live.insert(n.id);
  std::unordered_set<Calling, CallingHash> calling;
  for (const vesk_core::Edge& e : after.all_edges())
    if (is_client_category(e.category)) calling.insert({e.from.value, e.category.value});

  // 2-4. Removed client calls in the delta's order.
  Orphans out;
  for (const auto& key : delta.edges_removed) {
    if (!is_client_category(key.category)) continue;
    // Counted before the filters below, so it includes removed client calls that yield no row.
    ++out.removed_calls;
    const auto moved = moves.find(key.from);
    // A moved client has a new id in the after graph; without this step it would look deleted and
    // be skipped.
    const NodeId client = moved == moves.end() ? key.from : moved->second;
    if (!live.contains(client) || calling.contains({client.value, key.category.value})) continue;
    // A target that left the graph is given as fact; if it was not removed, only the pairing went,
    // and the finding is marked as derived.
    const bool gone = removed.contains(key.to);
    // The client is located in the after graph but the target in the before graph, where a removed
    // target can still be found.
    const answers::Located at = after_at.locate(client);
    out.rows.push_back(OrphanedClient{at.qname, at.file, at.line, vesk_code_domain::edge_category::name(key.category),
                                      before_at.locate(key.to).qname, gone ? "target_removed" : "pairing_lost",
                                      gone ? "fact" : "derived"});
  }

  // 5-6. Category, client, target; the first of equal rows stays.
  std::ranges::stable_sort(out.rows, [](const OrphanedClient& a, const OrphanedClient& b) {
    return std::tie(a.category, a.client_qname, a.target_qname) < std::tie(b.category, b.client_qname, b.target_qname);
  });
  // Only neighbours are dropped, so this needs the sort on the same three keys. The stable sort
  // makes the row of the earliest removed edge survive, with its own reason and location.
  const auto dup = std::ranges::unique(out.rows, [](const OrphanedClient& a, const OrphanedClient& b) {
    return a.category == b.category && a.client_qname == b.client_qname && a.target_qname == b.target_qname;
  });
  out.rows.erase(dup.begin(), dup.end());
  return out;
}

}  // namespace vesk_engine::contracts
