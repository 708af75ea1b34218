#pragma once
// Contract breaks against a git revision: every contract declaration of the
// revision paired with the working tree's by node identity and detected
// moves, each changed pair judged by its format's evolution rules, contracts
// present on one side only, and the clients whose call lost its provider. The
// answer's `breaking` count is what a CI gate compares with zero.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/activation/algo/delta.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/contracts/contract_fields.h"

namespace vesk_engine::contracts {

using vesk_activation::algo::delta::GraphDelta;

struct BreaksArgs {
  std::string avro = "backward";  // "backward", "forward" or "full"
  bool breaking_only = false;
};

// Accepts exactly "backward", "forward" and "full"; otherwise "unknown avro
// mode `{}`: expected one of backward, forward, full".
std::expected<void, std::string> check_mode(std::string_view avro);

// One contract row. JSON keys: kind, key, format, before, after, status,
// change, tier, note, changes.
struct SchemaChange {
  std::string_view kind;  // "message", "operation", "channel"
  std::string key;
  std::string format;
  std::optional<FieldSide> before;
  std::optional<FieldSide> after;
  std::string_view status;  // "breaking", "unknown", "compatible"
  std::string_view change;  // "modified", "moved", "removed", "added"
  std::string_view tier;    // "fact", "derived"
  std::optional<std::string_view> note;
  std::optional<std::uint64_t> left_out;  // with the note "truncated": the rows it left out
  std::vector<FieldChange> changes;
  bool operator==(const SchemaChange&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// A client whose call lost its provider. JSON keys: client_qname, file,
// line, category, target_qname, reason, tier.
struct OrphanedClient {
  std::string client_qname;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string_view category;
  std::string target_qname;
  std::string_view reason;  // "target_removed", "pairing_lost"
  std::string_view tier;    // "fact", "derived"
  bool operator==(const OrphanedClient&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: base, schemas, orphaned_clients, breaking, base_parse_errors,
// absence.
struct ContractBreaks {
  std::string base;
  std::vector<SchemaChange> schemas;
  std::vector<OrphanedClient> orphaned_clients;
  std::uint64_t breaking = 0;  // breaking rows (before breaking_only) plus orphaned clients
  // The revision build's "<path>: <reason>" texts of the files it did not parse.
  std::vector<std::string> base_parse_errors;
  std::optional<absence::Absence> absence;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

using Moves = std::map<NodeId, NodeId>;  // revision id -> working-tree id

struct Orphans {
  std::vector<OrphanedClient> rows;  // sorted, de-duplicated
  std::uint64_t removed_calls = 0;   // client edges the delta removed
};

// The clients that lost every edge of a client category (HTTP, gRPC,
// GraphQL, WebSocket, other RPC) between the two graphs: clients judged and
// located in the working graph `after`, targets named from the revision's.
Orphans orphaned_clients(const MergedGraph& after, const answers::Locator& before_at, const answers::Locator& after_at,
                         const Moves& moves, const GraphDelta& delta);

// Message types, and OpenAPI and AsyncAPI operations.
Holders contract_holders(const MergedGraph& graph);
// The text two declarations of one contract share ("GET /users/{id}",
// "publish orders/created", a message type's name).
std::string key_of(const Holder& holder);

struct Pairing {
  struct Pair {
    NodeId before, after;
    bool moved = false;
  };
  std::vector<Pair> pairs;
  std::vector<NodeId> removed;
  std::vector<NodeId> added;
};
Pairing pair(std::span<const NodeId> before, std::span<const NodeId> after, const Moves& moves);

// The analysis over two finished graphs and their raw delta. Never fails;
// prints the "[contract-breaks] base=..." line and, when empty, the absence line.
ContractBreaks breaks_of(std::string_view base, const MergedGraph& before, const MergedGraph& after,
                         const GraphDelta& delta, const BreaksArgs& args);

// One repository through the graph delta against `base`.
std::expected<ContractBreaks, std::string> contract_breaks_vs_rev(std::string_view repo, std::string_view base,
                                                                  const BreaksArgs& args);

// With client repositories, the provider is built at the revision and at its
// working tree, each time beside the same clients; an empty list is the
// single-repository case. Saves parse caches only.
std::expected<ContractBreaks, std::string> contract_breaks_vs_rev_with(std::string_view repo, std::string_view base,
                                                                       std::span<const std::string> with_repos,
                                                                       const BreaksArgs& args);

}  // namespace vesk_engine::contracts
