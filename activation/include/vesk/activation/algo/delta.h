#pragma once
// The difference between an older and a newer version of a graph: nodes
// added, removed, modified or moved (through screened proposals) and edges
// added, removed or changed in confidence. Pure, deterministic, never fails.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_activation::algo::delta {

// An edge's identity in a delta; ordered by from, then to, then category.
struct EdgeKey {
  vesk_core::NodeId from;
  vesk_core::NodeId to;
  vesk_core::EdgeCategoryId category;
  constexpr auto operator<=>(const EdgeKey&) const = default;
  std::strong_ordering cmp(const EdgeKey& other) const { return *this <=> other; }
  static EdgeKey of(const vesk_core::Edge& e) { return {e.from, e.to, e.category}; }
};

// One side of a delta, borrowed from graphs that outlive the call.
struct DeltaSide {
  std::vector<const vesk_core::Node*> nodes;
  std::vector<const vesk_core::Edge*> edges;
};

using Move = std::pair<vesk_core::NodeId, vesk_core::NodeId>;  // (older id, newer id)

struct DeltaOptions {
  std::vector<vesk_core::CellTypeId> content_cells;  // the text cells that make a node's content
  std::vector<Move> moves;                           // proposals, in the caller's order
};

struct Reconfidenced {
  EdgeKey key;  // the newer side's key
  vesk_core::Confidence older = vesk_core::Confidence::Strong;
  vesk_core::Confidence newer = vesk_core::Confidence::Strong;
  bool operator==(const Reconfidenced&) const = default;
};

struct GraphDelta {
  std::vector<vesk_core::NodeId> nodes_added;
  std::vector<vesk_core::NodeId> nodes_removed;
  std::vector<vesk_core::NodeId> nodes_modified;  // newer ids
  std::vector<Move> nodes_moved;                  // ascending by older id
  std::vector<EdgeKey> edges_added;
  std::vector<EdgeKey> edges_removed;  // the older side's own keys
  std::vector<Reconfidenced> edges_reconfidenced;
  std::uint64_t moves_ignored = 0;
};

// One (cell type, text) pair of a node's content; the text is borrowed.
struct ContentItem {
  vesk_core::CellTypeId type;
  std::string_view text;
  auto operator<=>(const ContentItem&) const = default;
};

// Every node id of a side with its content, ascending by id.
struct NodeContent {
  std::vector<vesk_core::NodeId> ids;   // distinct, ascending
  std::vector<std::size_t> offsets{0};  // ids.size() + 1
  std::vector<ContentItem> items;       // per id ascending, no repeats

  std::optional<std::size_t> find(vesk_core::NodeId id) const;
  std::span<const ContentItem> of(std::size_t i) const {
    return {items.data() + offsets[i], items.data() + offsets[i + 1]};
  }
};

// The Text cells of the listed types of every node; a repeated id collects both.
NodeContent content(std::span<const vesk_core::Node* const> nodes, std::span<const vesk_core::CellTypeId> cells);

struct AcceptedMoves {
  std::vector<Move> moves;  // ascending by older id; one-to-one
  std::uint64_t ignored = 0;
};

// Screens proposals: the first for a source or target wins; a move onto an id
// the older side already uses is withdrawn unless that id moves on itself.
AcceptedMoves accept_moves(const NodeContent& older, const NodeContent& newer,
                           std::span<const vesk_core::Edge* const> older_edges, std::span<const Move> moves);

GraphDelta graph_delta(const DeltaSide& older, const DeltaSide& newer, const DeltaOptions& options);

}  // namespace vesk_activation::algo::delta

template <>
struct std::hash<vesk_activation::algo::delta::EdgeKey> {
  std::size_t operator()(const vesk_activation::algo::delta::EdgeKey& k) const noexcept {
    std::uint64_t h = k.from.value * 0x9E3779B97F4A7C15ull;
    h ^= k.to.value + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= k.category.value + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};
