#pragma once
// Binding outside references (qualified name, optional kind name and identity
// hint) to nodes of a merged graph, and putting cell writes onto them.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/cell_rows.h"
#include "vesk/graph/assembly/identity.h"

namespace vesk_graph::cells {

using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::identity::MoveTier;
using vesk_graph::types::MergedGraph;

namespace target {
struct Bound {
  NodeId node;
  bool operator==(const Bound&) const = default;
};
struct Rekeyed {
  NodeId node;
  MoveTier tier;
  bool operator==(const Rekeyed&) const = default;
};
struct Ambiguous {
  NodeId node;  // the smallest candidate
  bool operator==(const Ambiguous&) const = default;
};
struct Orphaned {
  bool operator==(const Orphaned&) const = default;
};
struct Rejected {
  std::string reason;
  bool operator==(const Rejected&) const = default;
};
}  // namespace target
using CellTarget = std::variant<target::Bound, target::Rekeyed, target::Ambiguous, target::Orphaned, target::Rejected>;

// "bound", "rekeyed", "ambiguous", "orphaned", "rejected".
std::string_view target_text(const CellTarget& t);
// The node of a Bound or Rekeyed target.
std::optional<NodeId> target_node(const CellTarget& t);

// The name of cell types 1..=25, else the id in decimal.
std::string cell_name(vesk_core::CellTypeId id);

class QnameIndex {
 public:
  // Positions and names of the repositories passing the filter (all without
  // one); the identity index always covers the whole graph.
  static QnameIndex build(const MergedGraph& g, std::optional<RepoId> repo = std::nullopt);
  CellTarget resolve(std::string_view qname, std::optional<std::string_view> kind,
                     std::optional<std::string_view> hint) const;
  // Every (repository index, node index) holding a record of `id`.
  const std::vector<std::pair<std::size_t, std::size_t>>* places(NodeId id) const;

 private:
  std::unordered_map<NodeId, std::vector<std::pair<std::size_t, std::size_t>>> positions_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::vector<std::pair<NodeId, vesk_core::NodeKindId>>, NameHash, std::equal_to<>>
      by_qname_;
  identity::IdentityIndex identity_;
};

// Checks the write, resolves its target and, for Bound or Rekeyed, merges
// the entry (or sets the vector bytes) on every record of the node. Fails
// only when the index does not fit the graph ("stale QnameIndex: ...").
std::expected<CellTarget, std::string> apply_cell_write(MergedGraph& g, const QnameIndex& ix,
                                                        const vesk_code_domain::external_inputs::CellWrite& w);

}  // namespace vesk_graph::cells
