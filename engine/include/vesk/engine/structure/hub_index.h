#pragma once
// The hub index: counted in- and out-degrees of the nodes of a merged graph (or
// of the part of it under a scope), the 99th-percentile threshold over them and
// the utility hubs above it. The hubs answer ranks its rows from it; duplicate
// flows leave its utility hubs out of every flow. Built per query, read-only
// over the graph, prints nothing.
//
// Which edges count: the carry categories less TESTS, DOCUMENTS and
// DEPENDS_ON, or exactly one named category. Which nodes count: every node of
// every repository's node list (first occurrence) except test nodes, in a
// total order by (qname, kind, file, id); a scope marks nodes in or out but an
// edge from outside into the scope still counts for both ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/hubs.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::structure {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// The options of the hubs answer; duplicate flows build one of their own.
struct HubArgs {
  std::optional<std::string> scope;     // path or project label; rows only under it
  std::optional<std::string> category;  // one registered category name instead of the default set
  std::string surface = "py";           // the caller, on the marker line
  std::uint64_t top = 20;               // rows per list, 0 = all (hubs only)
  std::uint32_t min_degree = 5;         // lower bound of both thresholds (hubs only)
  bool include_tests = false;           // keep test nodes and their edges
};

// The test-node rule every analysis that sets tests apart shares: an ORIGIN
// cell whose text or JSON payload holds `"provenance":"test_fixture"` exactly
// (no blanks), or a FUNCTION or METHOD whose short name is at least four bytes
// and begins with "test" or "Test". A node without a kind is never a test by
// name.
bool is_test_node(std::optional<vesk_core::NodeKindId> kind, std::string_view name,
                  std::span<const vesk_core::Cell> cells);

// The 23 default counted categories: the carry list less DOCUMENTS, TESTS and
// DEPENDS_ON, in the carry list's order.
std::span<const vesk_core::EdgeCategoryId> counted_categories();

// The registered category whose name equals the text stripped of white space,
// ASCII case ignored; none when no name does.
std::optional<vesk_core::EdgeCategoryId> category_named(std::string_view text);

struct HubIndex {
  vesk_activation::Adjacency adjacency;  // 0..node_count-1 are the listed nodes; unlisted ends follow
  vesk_activation::algo::hubs::DegreeTable degrees;  // per adjacency index; node_count zeros at least
  std::vector<NodeId> ids;                            // listed nodes in index order
  std::vector<bool> in_scope;                         // per listed node
  std::vector<vesk_core::RepoId> repos;               // per listed node: where it was first met
  std::vector<std::optional<std::string>> files;      // per listed node
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_ends;  // one per counted edge, counted order
  std::vector<std::string> category_names;            // counted categories, counted order
  std::size_t node_count = 0;
  std::size_t tests_left_out = 0;

  // None only when args.category names no registered category. An adjacency
  // that came back empty at the u32 limit gives an index without counted
  // edges: node_count zero degrees each way and no edge ends.
  static std::optional<HubIndex> build(const MergedGraph& graph, const answers::Locator& locator,
                                       const HubArgs& args);

  // The value at position ceil(0.99 c) of the c non-zero degrees of in-scope
  // listed nodes, ascending; 0 when there is none.
  std::uint32_t p99(std::span<const std::uint32_t> degrees) const;
};

// The in-scope listed nodes whose counted in-degree is at least `threshold`.
std::set<NodeId> utility_hubs(const HubIndex& index, std::uint32_t threshold);

}  // namespace vesk_engine::structure
