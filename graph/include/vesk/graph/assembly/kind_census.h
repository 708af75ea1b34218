#pragma once
// The nodes of a repository graph by kind, counted once for a run of passes.
//
// Most passes and resolver rows want the nodes of one or two kinds, or every
// node with its kind, and asked the kind table once per node for it: a
// graph of 100k nodes and twenty such loops is two million probes of a hash
// table, most of them for kinds the graph does not have. A census reads the
// table once and keeps each node's kind by its position and each kind's
// positions in node order.
//
// A census is armed on the running thread by a `KindCensusScope` for the
// graphs of one merged graph while nothing adds, removes or reorders nodes
// and no node's kind changes (the pass table after the language builds).
// The readers below (nodes_of_kind, NodeKinds) use it when one is armed for
// the very graph they are given and it still matches that graph's node list
// and kind table; for any other graph, or on another thread, they read the
// kind table as before. They give the same nodes in the same order either way.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types {

class KindCensus {
 public:
  explicit KindCensus(const RepoGraph& graph);

  // True while `graph` is the graph counted and its node list and kind table
  // have the same place and size as when it was counted, and every kind it
  // counted was a small vocabulary number (a foreign value, read from
  // elsewhere, leaves the graph to the kind table).
  bool covers(const RepoGraph& graph) const;

  // The kind of the node at `position`; none when the kind table has none.
  std::optional<vesk_core::NodeKindId> kind_at(std::size_t position) const {
    const std::uint16_t k = kinds_[position];
    if (k == NO_KIND) return std::nullopt;
    return vesk_core::NodeKindId{k};
  }
  // The positions of the nodes of `kind`, ascending.
  std::span<const std::uint32_t> positions(vesk_core::NodeKindId kind) const;

 private:
  friend class KindCensusScope;
  static constexpr std::uint32_t KIND_LIMIT = 1u << 12;  // counted kinds are below it
  static constexpr std::uint16_t NO_KIND = 0xFFFF;

  const RepoGraph* graph_;
  const vesk_core::Node* nodes_;
  std::size_t node_count_;
  std::size_t kind_count_;
  bool counted_ = true;                 // false when a kind was past KIND_LIMIT
  std::vector<std::uint16_t> kinds_;    // by node position; NO_KIND for none
  std::vector<std::uint32_t> starts_;   // kind value -> its start in by_kind_; one more than the kinds
  std::vector<std::uint32_t> by_kind_;  // positions grouped by kind, ascending within a kind
};

// Arms a census of each repository graph of `graph` on this thread until the
// scope ends (scopes nest: the innermost one that counted a graph answers). The caller promises
// that no node is added, removed or moved and no kind changes meanwhile.
class KindCensusScope {
 public:
  explicit KindCensusScope(const MergedGraph& graph);
  ~KindCensusScope();
  KindCensusScope(const KindCensusScope&) = delete;
  KindCensusScope& operator=(const KindCensusScope&) = delete;

  // The armed census of `graph`, or none.
  static const KindCensus* of(const RepoGraph& graph);

 private:
  std::vector<KindCensus> censuses_;
  KindCensusScope* outer_;
};

// The nodes of `kind` in `graph`, in node order (a node listed twice comes
// twice): for (const Node& n : nodes_of_kind(g, kind)). `Graph` is RepoGraph
// or const RepoGraph; the nodes come as references into graph.nodes.
template <class Graph>
class NodesOfKind {
 public:
  using NodeRef = decltype(std::declval<Graph&>().nodes[0]);

  class iterator {
   public:
    NodeRef operator*() const { return graph_->nodes[census_ ? *at_ : i_]; }
    iterator& operator++() {
      if (census_) {
        ++at_;
      } else {
        ++i_;
        settle();
      }
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return census_ ? at_ == end_ : i_ == graph_->nodes.size(); }

   private:
    friend class NodesOfKind;
    iterator(Graph& graph, vesk_core::NodeKindId kind, const KindCensus* census)
        : graph_(&graph), kind_(kind), census_(census) {
      if (census_) {
        const auto p = census_->positions(kind);
        at_ = p.data();
        end_ = p.data() + p.size();
      } else if (graph.nav.kinds.empty()) {
        i_ = graph.nodes.size();
      } else {
        settle();
      }
    }
    // Moves to the first node of the kind at or after i_ (the table is read).
    void settle() {
      const auto& kinds = graph_->nav.kinds;
      for (; i_ < graph_->nodes.size(); ++i_) {
        const auto k = kinds.find(graph_->nodes[i_].id);
        if (k != kinds.end() && k->second == kind_) return;
      }
    }
    Graph* graph_;
    vesk_core::NodeKindId kind_;
    const KindCensus* census_;
    const std::uint32_t* at_ = nullptr;
    const std::uint32_t* end_ = nullptr;
    std::size_t i_ = 0;
  };

  NodesOfKind(Graph& graph, vesk_core::NodeKindId kind) : graph_(graph), kind_(kind) {}
  iterator begin() const { return iterator(graph_, kind_, KindCensusScope::of(graph_)); }
  std::default_sentinel_t end() const { return {}; }

 private:
  Graph& graph_;
  vesk_core::NodeKindId kind_;
};

template <class Graph>
NodesOfKind<Graph> nodes_of_kind(Graph& graph, vesk_core::NodeKindId kind) {
  return NodesOfKind<Graph>(graph, kind);
}

// Each node's kind by its position in graph.nodes, from the armed census or
// else from the kind table: for a loop over every node that wants the kind
// of each (kinds.at(p) for graph.nodes[p]).
class NodeKinds {
 public:
  explicit NodeKinds(const RepoGraph& graph) : graph_(graph), census_(KindCensusScope::of(graph)) {}
  std::optional<vesk_core::NodeKindId> at(std::size_t position) const {
    if (census_) return census_->kind_at(position);
    const auto k = graph_.nav.kinds.find(graph_.nodes[position].id);
    if (k == graph_.nav.kinds.end()) return std::nullopt;
    return k->second;
  }

 private:
  const RepoGraph& graph_;
  const KindCensus* census_;
};

}  // namespace vesk_graph::types
