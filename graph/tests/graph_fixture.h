#pragma once
// Small hand-built merged graphs for the graph tests.
#include <string>
#include <vector>

#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types::fixture {

inline NodeId nid(std::uint64_t v) { return NodeId{v}; }

using vesk_test::edge;

// Adds a node with its nav entries to a repository graph.
inline void add_node(RepoGraph& g, std::uint64_t id, std::string name, vesk_core::NodeKindId kind,
                     std::optional<std::uint64_t> parent = std::nullopt) {
  g.nodes.push_back(Node{NodeId{id}, g.repo, Confidence::Strong, {}});
  g.nav.record(NodeId{id}, name, "q::" + name, kind,
               parent ? std::optional<NodeId>(NodeId{*parent}) : std::nullopt);
}

}  // namespace vesk_graph::types::fixture
