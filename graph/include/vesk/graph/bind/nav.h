#pragma once
// Front-end navigation: binding navigation references to page routes, and the
// two readers of navigation routes the whole system shares.
//
// A navigation route is a ROUTE node carrying the mark ORIGIN
// {"provenance":"nav_route"}; its qualified name is "page:" and the path. A
// ROUTE without the mark is a server route.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::nav {

using types::RepoGraph;
using vesk_core::NodeId;

struct NavStats {
  std::uint64_t links = 0;
  std::uint64_t exact = 0;
  std::uint64_t param = 0;
  std::uint64_t scoped = 0;
  std::uint64_t suffix = 0;
  std::uint64_t dead = 0;
  std::uint64_t catchall = 0;
  std::uint64_t server = 0;
  std::uint64_t no_router = 0;
  std::uint64_t href_unmatched = 0;
  std::uint64_t orphan = 0;
  bool operator==(const NavStats&) const = default;
};

struct Seg {
  bool param = false;  // "{}" placeholder
  std::string lit;     // literal text when !param
  bool operator==(const Seg&) const = default;
};

struct Shape {
  enum class Kind : std::uint8_t { Pattern, CatchAll } kind = Kind::Pattern;
  std::vector<Seg> segs;      // Pattern: all segments; CatchAll: the prefix
  bool may_be_empty = false;  // CatchAll only
};

struct NavRoute {
  std::optional<std::string> owner;
  Shape shape;
  NodeId node;
};

enum class Tier : std::uint8_t { Exact = 0, Param = 1, Scoped = 2, Suffix = 3 };

// The navigation routes of one graph, built once per binding run.
struct NavIndex {
  std::vector<NavRoute> routes;
  std::vector<std::string> owners;  // first appearance order
  std::unordered_map<std::string, std::vector<std::size_t>> by_path;
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_count;
  std::unordered_set<std::string> server_paths;
  bool has_routes = false;
  bool root_catch_all = false;

  static NavIndex build(const RepoGraph& graph);
  struct Hit {
    Tier tier;
    std::vector<NodeId> nodes;
  };
  std::optional<Hit> lookup(std::string_view path, std::span<const Seg> segs,
                            std::optional<std::string_view> owner) const;
};

// Segments of a normalised path ("{}" is a parameter).
std::vector<Seg> segs_of(std::string_view normalised);

// True when an ORIGIN cell (text or JSON) holds "provenance":"nav_route".
bool is_nav_route(std::span<const vesk_core::Cell> cells);
// The route path of a qualified name ("page:/x", "route:/x", "GET /x"; owner
// suffix dropped), or none.
std::optional<std::string_view> nav_route_path(std::string_view qname);

// Binds each navigation reference to the routes serving its path (one
// NAVIGATES_TO edge per route); dead links go back to graph.unresolved.
NavStats resolve_nav_links(RepoGraph& graph, std::span<const vesk_code_domain::UnresolvedRef> refs,
                           const calls::SiteFiles& sites);

// Moves module ends of navigation and page-handling edges (and navigation
// references) to the module's single COMPONENT child; returns how many moved.
std::uint64_t lift_nav_endpoints(RepoGraph& graph);

}  // namespace vesk_graph::nav
