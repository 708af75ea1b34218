#pragma once
// The server side of HTTP matching: every ROUTE node of the merged graph
// indexed under (method, normalised path) keys, under its own path and under
// each API-prefix-stripped form of it, plus the keys route mounts declare;
// direct lookups of one client call; and HttpRouteMatcher, the read-only
// matcher other passes use.
//
// Route names: "{METHOD} {path}" or "route:{path}" with the methods in
// ROUTE_METHOD cells, either optionally followed by " @{owner}".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/cross/frame.h"
#include "vesk/graph/cross/host.h"
#include "vesk/graph/types.h"

namespace vesk_graph::resolvers::http {

using host::OwnerId;
using host::Owners;

// How a client call met a route, best first. The text is the evidence rule.
enum class MatchTier : std::uint8_t {
  Exact = 0,           // client path and method equal a route key (Strong)
  EndpointPrefix = 1,  // the client path with API prefixes stripped does (Strong)
  Any = 2,             // as either, against a route for every method (Strong)
  RoutePrefix = 3,     // the route path with API prefixes stripped does (Medium)
  BaseFold = 4,        // a leading client placeholder dropped or folded (Medium)
  Suffix = 5,          // a shorter client tail met at most three routes (Weak)
};
inline constexpr std::size_t MATCH_TIER_COUNT = 6;
// "exact", "endpoint_prefix", "any", "route_prefix", "base_fold", "suffix".
std::string_view tier_text(MatchTier tier);
// Strong for exact, endpoint_prefix and any; Medium for route_prefix and base_fold; Weak for suffix.
Confidence tier_floor(MatchTier tier);

// One candidate server route.
struct RouteTarget {
  std::optional<OwnerId> owner;  // interned in the index's Owners table
  NodeId node;
  RepoId repo;          // the graph the node was found in
  bool mounted = false; // added by a route mount
  Confidence confidence = Confidence::Strong;
  bool test_only = false;  // declared only in test code (a test's mock server)
  bool operator==(const RouteTarget&) const = default;
};

// (upper-case method, normalised path).
struct RouteKey {
  std::string method;
  std::string path;
  bool operator==(const RouteKey&) const = default;
};
// Not noexcept on purpose: the standard library then keeps each key's hash in
// its node instead of rehashing two strings at every step of a bucket walk.
struct RouteKeyHash {
  std::size_t operator()(const RouteKey& k) const;
};
// A key's targets: each node at most once, in order of first insertion.
using RouteMap = std::unordered_map<RouteKey, std::vector<RouteTarget>, RouteKeyHash>;

struct RouteIndex {
  RouteMap by_path;           // own normalised paths and mounted keys
  RouteMap by_stripped_path;  // each API-prefix-stripped form of the own path
  Owners owners;              // owner names interned while indexing
};

// Route node -> (mount prefix, confidence) in insertion order, each prefix once per node.
struct RouteMounts {
  struct Entry {
    std::string prefix;
    Confidence confidence = Confidence::Strong;
    bool operator==(const Entry&) const = default;
  };
  std::map<NodeId, std::vector<Entry>> by_route;
  // Routes and client endpoints that the repository's own test markers make
  // test code (a declared test folder, a test function calling them), beside
  // those the test paths give: paired only inside their repository and project.
  std::unordered_set<NodeId> test_code;

  // Appends the prefix, or keeps the stronger confidence when it is listed.
  void add(NodeId route, std::string_view prefix, Confidence confidence);
  bool empty() const { return by_route.empty(); }
};

// Qualified-name census of routes and client endpoints.
struct QnameCensus {
  std::vector<std::string> noncanonical;  // names whose path is not canonical
  std::vector<std::string> pathonly;      // route names with a path and no method
  std::uint64_t routes = 0;
  std::uint64_t endpoints = 0;

  // Lists the name in `noncanonical` when a path is given and is not canonical.
  void judge(std::string_view qname, std::optional<std::string_view> path);
};

struct HttpMatchStats {
  QnameCensus census;
  std::uint64_t routes = 0;
  std::uint64_t nav_excluded = 0;
  std::uint64_t endpoints = 0;
  std::uint64_t paired = 0;
  std::uint64_t exact = 0;
  std::uint64_t any = 0;
  std::uint64_t eprefix = 0;
  std::uint64_t rprefix = 0;
  std::uint64_t base = 0;
  std::uint64_t suffix = 0;
  std::uint64_t angle = 0;
  std::uint64_t splat = 0;
  std::uint64_t bracket = 0;
  std::uint64_t host = 0;
  std::uint64_t query = 0;
  std::uint64_t host_narrowed = 0;
  std::uint64_t owner_narrowed = 0;
  std::uint64_t owner_routes = 0;
  std::uint64_t owner_endpoints = 0;
  std::uint64_t mount_routes = 0;
  std::uint64_t mount_keys = 0;
  std::uint64_t mount_paired = 0;

  // Counts the angle, splat and bracket placeholder segments of a raw path.
  void count_folds(std::string_view path);
};

// Indexes every ROUTE node of the graphs (navigation routes excluded), adds
// the mounted keys, and fills the route half of the statistics. Without
// `lookups` (no lookup will follow) and without a mount, the two maps stay
// empty: the statistics and owners are the same either way, and a graph
// with routes but no client endpoint skips normalising and keying them.
RouteIndex build_route_index(std::span<const RepoGraph> repos, std::span<const std::string> prefixes,
                             const RouteMounts* mounts, HttpMatchStats& stats, bool lookups = true);

// Indexes one route under one method: by_path under (METHOD, path), and
// by_stripped_path under each stripped form; a node already listed under a
// key keeps the stronger confidence.
void push_route(RouteMap& by_path, RouteMap& by_stripped_path, std::string_view method, std::string_view path,
                const RouteTarget& target, std::span<const std::string> prefixes);

// The method of a ROUTE_METHOD cell: a Text payload whole, or the "method"
// string of a Json payload; none otherwise.
std::optional<std::string> cell_method(const Cell& cell);

using Candidate = std::pair<RouteTarget, MatchTier>;

// Which route targets a lookup may answer with (all when empty). A lookup
// passes over a list it refuses whole, so a target out of scope never hides a
// looser match of one in scope.
using TargetFilter = std::function<bool(const RouteTarget&)>;

// The first of the eight probes (own path, stripped client paths, "ANY", then
// the stripped route map) that meets a list with a target `keep` keeps: those
// targets with that probe's tier. None when no probe meets any. With `near`,
// a key that names no route (names_a_route) answers only with targets `near`
// keeps as well: the client's own service.
std::optional<std::vector<Candidate>> lookup_direct(const RouteMap& by_path, const RouteMap& by_stripped_path,
                                                    std::string_view method, std::string_view path,
                                                    std::span<const std::string> prefixes,
                                                    const TargetFilter& keep = {}, const TargetFilter& near = {});

// One result of HttpRouteMatcher::lookup.
struct RouteMatch {
  std::string rule;  // the tier text
  NodeId node;
  Confidence confidence = Confidence::Strong;  // weaker of the route's and the tier floor
  bool exact = false;
  bool operator==(const RouteMatch&) const = default;
};

// The route index (with the mounts given, none by default), read-only once
// built; safe to share for reading.
class HttpRouteMatcher {
 public:
  // Reads the API prefixes once and indexes the graphs' routes, each mounted
  // route also under its mounted paths.
  explicit HttpRouteMatcher(std::span<const RepoGraph> repos, const RouteMounts* mounts = nullptr);
  // Matches of a client call among the targets `keep` keeps (the path is
  // normalised here); empty when none.
  std::vector<RouteMatch> lookup(std::string_view method, std::string_view path, const TargetFilter& keep = {}) const;

  const std::vector<std::string>& prefixes() const { return prefixes_; }
  // True when the graphs hold no server route at all.
  bool empty() const { return by_path_.empty() && by_stripped_path_.empty(); }

 private:
  std::vector<std::string> prefixes_;
  RouteMap by_path_;
  RouteMap by_stripped_path_;
};

}  // namespace vesk_graph::resolvers::http
