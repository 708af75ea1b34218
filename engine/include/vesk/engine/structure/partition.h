#pragma once
// The community partition: the merged graph, or its part under a scope, as a
// weighted undirected graph of code nodes (edges weighted by category from the
// code profile's community weights), partitioned with seeded Leiden or label
// propagation. The communities answer describes it; the service-split planner
// cuts along it. Read-only and deterministic: the same graph, scope, options
// and method give the same view, weighted graph and partition.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/activation/algo/community.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::structure {

using vesk_activation::algo::community::CommunityConfig;
using vesk_activation::algo::community::Partition;
using vesk_activation::algo::community::WeightedGraph;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// One scoped node, in view order.
struct ViewNode {
  std::optional<std::string> file;  // from the locator
  std::optional<vesk_core::NodeKindId> kind;
  std::string_view qname;  // into the graph's tables; empty when none
  NodeId id;
  vesk_core::RepoId repo;  // the repository the node was taken from (its first)
  bool entry = false;      // an entry point by kind, role, name or ENTRYPOINT cell
};

enum class MethodChoice { Auto, Leiden, LabelPropagation, Unknown };

// No name, "" and "auto" give Auto; "leiden"; "lpa" and "label_propagation";
// anything else Unknown. Trimmed of white space, ASCII case ignored.
MethodChoice method_choice(const std::optional<std::string>& name);
// The host's check of a method word: method_choice, with a word it does not
// know, and a given word that is blank, refused: "unknown community method
// `{}` (expected leiden, lpa, label_propagation or auto)". A caller leaves the
// method out (None) for the default; an empty text is a mistake, not a choice.
std::expected<MethodChoice, std::string> method_of(const std::optional<std::string>& name);

struct ScopedPartition {
  std::vector<ViewNode> view;
  std::vector<vesk_core::Edge> edges;  // selected edges, ends as view positions, graph order
  WeightedGraph graph;                 // node index i is view position i
  Partition partition;

  // Members of every community with a non-isolated member, each ascending; the
  // lists by size descending, ties by the smaller first member.
  std::vector<std::vector<std::uint32_t>> groups() const;
};

// The view nodes under a resolved scope path (every node without one; nodes
// without a file always), each from its first repository, in view order:
// qualified name, kind, file, repository label, id.
std::vector<ViewNode> scoped_view(const MergedGraph& graph, const answers::Locator& locator,
                                  const services::LabelMap& labels, const std::optional<std::string>& prefix);

// The partition of the graph under the scope. `labels` break ties in the view
// order only; an Unknown method runs the default choice (callers that refuse
// it do so before calling).
ScopedPartition partition_of(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                             const std::optional<std::string>& scope, const CommunityConfig& options,
                             const std::optional<std::string>& method);

// The 24 weighted categories' names, in the weight table's row order.
std::vector<std::string> weighted_category_names();

}  // namespace vesk_engine::structure
