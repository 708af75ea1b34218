#pragma once
// The HTTP resolver: pairs every client HTTP call (an ENDPOINT node named
// "endpoint:{METHOD}:{path}") with the server routes it reaches, in any
// repository, as HTTP_CALLS cross edges endpoint -> ROUTE carrying
// {"emitter":"resolver:http","rule":"<tier>","basis":"none"}.
//
// Matching cascade per endpoint: a direct lookup in the route index; for a
// path whose first segment is a placeholder, a retry without it, then a
// lookup through route tails, then through the client path's own suffixes.
// Host narrowing then drops candidates that the client's hosts rule out.
// Endpoints whose every hit names a host outside the build are skipped.
//
// Entry point for the pass table (row 0, "http"):
//   http::RouteMounts mounts = ...;              // from route-prefix declarations
//   http::MountedHttpResolver r(mounts);
//   resolvers::run_resolver_row(r, graph, "http");
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/cross/frame.h"
#include "vesk/graph/cross/host.h"
#include "vesk/graph/cross/http_routes.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers::http {

// One client endpoint: every occurrence of its node id merged.
struct EndpointNode {
  std::vector<const Cell*> cells;  // all cells of every occurrence, visiting order
  std::string_view qname;          // borrowed from the graph of the first occurrence
  NodeId id;
  RepoId repo;                                 // the graph of the first occurrence
  Confidence confidence = Confidence::Strong;  // the strongest over all occurrences
};

// Generic host labels passed over when a host is looked up label by label.
inline constexpr std::string_view GENERIC_HOST_LABELS[] = {"gateway", "backend", "service", "static", "server",
                                                           "api",     "www",     "app",     "web",    "cdn"};

// (method, tail path) -> full route paths, ascending.
using MountTailIndex = std::unordered_map<RouteKey, std::set<std::string>, RouteKeyHash>;

// The endpoints of the graphs in order of first occurrence (a first
// occurrence without a qualified name is not taken).
std::vector<EndpointNode> collect_endpoints(std::span<const RepoGraph> repos);

// The hosts of an endpoint that calls only hosts outside the build: every
// ENDPOINT_HIT cell marks "external":true and no host (nor a non-final,
// non-generic label of one) is a service alias. None otherwise.
std::optional<std::vector<std::string>> third_party_hosts(const host::AliasIndex& aliases,
                                                          std::span<const Cell* const> cells);

// Tails and suffixes cost the square of a path's segment count; a path with
// more segments than this (never a real route, easily a hostile one) has none.
inline constexpr std::size_t MAX_TAIL_SEGMENTS = 64;

// Tails of a route path a mount may have put in front of: for k = 1..n-1,
// segments k+1..n, stopping at a segment k holding "{" or when only "{}"
// segments would remain.
std::vector<std::string> mount_tails(std::string_view route_path);
// Suffixes of a client path (segments k+1..n, k = 1..n-1) that hold at least
// one literal segment.
std::vector<std::string> literal_suffixes(std::string_view path);

// The outcome of the mount-tail fold of one endpoint.
enum class FoldOutcome : std::uint8_t { None = 0, Folded = 1, Ambiguous = 2 };

struct RouteLookup {
  std::vector<Candidate> candidates;
  FoldOutcome fold = FoldOutcome::None;
};

// The matching cascade for one endpoint (normalised path).
RouteLookup lookup_route(const RouteIndex& index, const MountTailIndex& tails, std::string_view method,
                         std::string_view path, std::span<const std::string> prefixes);

// Builds the mount-tail index from the keys of by_path.
MountTailIndex build_mount_tails(const RouteMap& by_path);

// What one run did, besides the edges (for the pass table's report and tests).
struct HttpRunReport {
  HttpMatchStats stats;
  std::uint64_t external_endpoints = 0;
  std::uint64_t external_hosts = 0;  // distinct hosts named by external endpoints
  std::uint64_t folded = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t alias_keys = 0;
  std::uint64_t project_aliases = 0;
  std::uint64_t route_owners = 0;
  std::uint64_t edges = 0;  // HTTP_CALLS edges appended
  // Endpoints kept from the routes of other services because the key they
  // met them under names no route (names_a_route).
  std::uint64_t literal_free = 0;
  // Endpoints whose pairings with test code were refused: a test client's
  // outside its repository and project, any with a route only tests declare.
  std::uint64_t test_kept = 0;
  std::uint64_t test_filled = 0;  // test requests paired through a route placeholder
  std::vector<std::string> lines;  // the summary lines printed, in order
};

// Stateless operations of the HTTP resolver.
struct HttpStackResolver {
  // Appends HTTP_CALLS edges to graph.cross_edges and prints the summary
  // lines (evidence-rule report first). Never fails.
  static HttpRunReport resolve_with_mounts(MergedGraph& graph, const RouteMounts& mounts);
  // The client endpoints whose every hit is external and whose hosts belong
  // to no service of the graph.
  static std::unordered_set<NodeId> third_party_endpoints(std::span<const RepoGraph> repos);
};

// Row 0 of the pass table: the HTTP resolver with the route mounts of one run.
class MountedHttpResolver final : public CrossGraphResolver {
 public:
  explicit MountedHttpResolver(const RouteMounts& mounts) : mounts_(&mounts) {}
  void resolve(MergedGraph& graph) override;
  // The report of the last resolve call.
  const HttpRunReport& last_report() const { return report_; }

 private:
  const RouteMounts* mounts_;
  HttpRunReport report_;
};

}  // namespace vesk_graph::resolvers::http
