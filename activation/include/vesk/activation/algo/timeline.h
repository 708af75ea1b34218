#pragma once
// Presence intervals of every node and edge over a sequence of revisions of
// one graph, following nodes across accepted moves. Built incrementally: one
// delta between each pair of consecutive revisions.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/activation/algo/delta.h"

namespace vesk_activation::algo::timeline {

using delta::DeltaSide;
using delta::EdgeKey;
using delta::Move;

using Prior = std::vector<std::pair<std::uint32_t, vesk_core::NodeId>>;  // (revision the new id applies from, old id)

struct NodeSpan {
  vesk_core::NodeId id;  // the latest id
  std::uint32_t since = 0;
  std::optional<std::uint32_t> until;  // none while still present
  Prior prior;
  bool operator==(const NodeSpan&) const = default;
};

struct EdgeSpan {
  EdgeKey key;
  std::uint32_t since = 0;
  std::optional<std::uint32_t> until;
  bool operator==(const EdgeSpan&) const = default;
};

struct Timeline {
  std::vector<EdgeSpan> edge_spans;  // by since, key, until (open last)
  std::vector<NodeSpan> node_spans;  // by since, id, until (open last)
  std::uint64_t moves_applied = 0;
  std::uint64_t moves_ignored = 0;
  std::uint32_t revs = 0;
};

struct OpenNode {
  std::uint32_t since = 0;
  Prior prior;
};

struct TimelineBuilder {
  std::vector<EdgeSpan> closed_edges;
  std::vector<NodeSpan> closed_nodes;
  std::map<EdgeKey, std::uint32_t> open_edges;
  std::map<vesk_core::NodeId, OpenNode> open_nodes;
  std::uint64_t moves_applied = 0;
  std::uint64_t moves_ignored = 0;
  std::uint32_t rev = 0;

  // Stands at revision 0, with every node and edge key of `first` open.
  explicit TimelineBuilder(const DeltaSide& first);
  // The next revision: `prev` is the side given last, `moves` the proposals from it to `next`.
  void push(const DeltaSide& prev, const DeltaSide& next, std::span<const Move> moves);
  Timeline finish() &&;
};

}  // namespace vesk_activation::algo::timeline
