#pragma once
// What every cross-repository resolver shares: the one-operation interface,
// the table of resolver rows, the evidence convention for resolver edges, the
// kind index, the all-pairs emitter for names shared across repositories and
// the per-rule tally that issues evidence cells and prints the rule summary.
//
// A resolver reads the whole merged graph and only appends to its cross-edge
// list; it never removes, reorders or rewrites anything it did not create.
// Every resolver edge ends up with an EVIDENCE cell whose emitter is
// "resolver:" and the row name; a resolver that knows its rule attaches
// {"emitter":"resolver:<name>","rule":"<rule>","basis":"none"} itself, the
// pass table stamps {"emitter":"resolver:<name>","basis":"none"} on the rest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers {

using types::MergedGraph;
using types::RepoGraph;
using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

// The weaker of two confidences (Strong < Medium < Weak): the larger value.
constexpr Confidence weaker(Confidence a, Confidence b) { return a < b ? b : a; }
// The stronger of two confidences: the smaller value.
constexpr Confidence stronger(Confidence a, Confidence b) { return a < b ? a : b; }

// The one resolver operation. Implementations keep nothing between runs.
class CrossGraphResolver {
 public:
  virtual ~CrossGraphResolver() = default;
  // Appends cross edges to graph.cross_edges. Never fails.
  virtual void resolve(MergedGraph& graph) = 0;
};

// One row of the resolver table, in pass-table order.
struct ResolverRow {
  std::uint32_t row;
  std::string_view name;      // row name and evidence emitter suffix
  std::string_view resolver;  // the resolver's type name
  std::array<EdgeCategoryId, 2> categories;  // edges emitted; unused slots are {0}
  std::uint8_t category_count;
};

inline constexpr std::array<ResolverRow, 15> RESOLVER_ROWS{{
    {0, "http", "MountedHttpResolver", {vesk_core::edge_category::HTTP_CALLS, {}}, 1},
    {1, "grpc", "GrpcStackResolver", {vesk_core::edge_category::GRPC_CALLS, vesk_core::edge_category::HANDLED_BY}, 2},
    {2, "rpc", "RpcStackResolver", {vesk_core::edge_category::RPC_CALLS, {}}, 1},
    {3, "queue", "QueueStackResolver", {vesk_core::edge_category::QUEUE_FLOWS, {}}, 1},
    {4, "graphql", "GraphQLStackResolver", {vesk_core::edge_category::GRAPHQL_CALLS, {}}, 1},
    {5, "websocket", "WebSocketStackResolver", {vesk_core::edge_category::WS_CONNECTS, {}}, 1},
    {6, "eventbus", "EventBusResolver", {vesk_core::edge_category::EVENT_FLOWS, {}}, 1},
    {7, "shared_schema", "SharedSchemaResolver", {vesk_core::edge_category::SHARES_SCHEMA, {}}, 1},
    {8, "message_schema", "MessageSchemaResolver", {vesk_core::edge_category::SHARES_SCHEMA, {}}, 1},
    {9, "cli", "CliInvocationResolver", {vesk_core::edge_category::CLI_INVOKES, {}}, 1},
    {10, "db", "DbResolver",
     {vesk_core::edge_category::SHARES_DATA_ENTITY, vesk_core::edge_category::SHARES_DATA_SOURCE}, 2},
    {11, "cron", "CronResolver", {vesk_core::edge_category::SHARES_CRON_SCHEDULE, {}}, 1},
    {12, "config", "ConfigResolver", {vesk_core::edge_category::SHARES_CONFIG, {}}, 1},
    {13, "iac", "IacResolver", {vesk_core::edge_category::SHARES_INFRA_REF, {}}, 1},
    {14, "package", "PackageResolver", {vesk_core::edge_category::SHARES_DEPENDENCY, {}}, 1},
}};

// "resolver:" followed by the row name.
std::string resolver_emitter(std::string_view row_name);

// Runs one resolver row the way the pass table does: remembers the length of
// the cross-edge list, runs `resolve`, then gives every edge appended since
// that has no EVIDENCE cell {"emitter":"resolver:<row_name>","basis":"none"}.
// Returns the number of edges stamped.
std::size_t run_resolver_row(CrossGraphResolver& resolver, MergedGraph& graph, std::string_view row_name);

// One indexed node: its id and its confidence.
struct ServiceTarget {
  NodeId node;
  Confidence confidence = Confidence::Strong;
  bool operator==(const ServiceTarget&) const = default;
};

// Key text -> targets in discovery order. No defined iteration order.
using KindIndex = std::unordered_map<std::string, std::vector<ServiceTarget>>;

// Every node (repositories in order, nodes in order) whose recorded kind is
// `kind` and whose recorded qualified name starts with `prefix`, under the
// rest of the name with any owner suffix removed. No de-duplication.
KindIndex build_kind_index(std::span<const RepoGraph> repos, NodeKindId kind, std::string_view prefix);

// One node taking part in emit_cross_repo_pairs.
struct PairItem {
  NodeId node;
  RepoId repo;
  Confidence confidence = Confidence::Strong;
};

// For every pair i < j of items from different repositories, appends an edge
// i -> j of `category` at `confidence` (or, when none, the weaker of the two
// items' confidences), carrying a copy of the evidence cell when evidence is
// given. Returns the number of edges appended. Quadratic in the item count.
std::size_t emit_cross_repo_pairs(std::span<const PairItem> items, EdgeCategoryId category,
                                  std::optional<Confidence> confidence,
                                  const std::optional<vesk_code_domain::evidence::Evidence>& evidence,
                                  std::vector<Edge>& out);

// One rule of a tally.
struct RuleCount {
  std::optional<Cell> cell;  // cached EVIDENCE cell, built on first `cell` call
  std::string rule;
  std::uint64_t count = 0;
};

// Issues and counts the evidence cells of one resolver run.
class RuleTally {
 public:
  // The tally of resolver `name` ("http", ...) pre-seeded with `rules`, in order.
  RuleTally(std::string name, std::span<const std::string_view> rules);
  RuleTally(std::string name, std::initializer_list<std::string_view> rules);

  // A copy of the rule's EVIDENCE cell; counts one use. An unseen rule is
  // appended after the others.
  Cell cell(std::string_view rule);
  // Adds n uses without making a cell.
  void credit(std::string_view rule, std::uint64_t n);
  // "[evidence-rules] resolver={} {rule}={count} ..." on standard error, every
  // rule in list order; nothing when no count is above zero.
  void report() const;
  // The line report() prints, or none.
  std::optional<std::string> report_line() const;

  const std::string& name() const { return name_; }
  const std::vector<RuleCount>& rules() const { return rules_; }
  // The count of a rule, 0 when it is not listed.
  std::uint64_t count(std::string_view rule) const;

 private:
  RuleCount& find_or_add(std::string_view rule);
  std::string name_;
  std::vector<RuleCount> rules_;
};

}  // namespace vesk_graph::resolvers
