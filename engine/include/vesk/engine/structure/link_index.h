#pragma once
// The static link between two files of one repository: whether the graph
// joins a node of one to a node of the other directly, through one or two
// nodes that lie in no file (endpoints, routes, channels, data entities), or
// not at all. Co-change answers label their suggestions with it and the gap
// report's co-change audit rests on it. Walks never pass through a node of a
// third file, and DEFINES, CONTAINS and CO_CHANGES edges never link.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::structure {

using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

// In this order; texts "direct", "bridged", "none".
enum class LinkKind : std::uint8_t { Direct = 0, Bridged = 1, None = 2 };
std::string_view link_text(LinkKind kind);

// A node's repository and the distinct files its POSITION cells name, in cell
// order (possibly none).
struct NodeFiles {
  RepoId repo;
  std::vector<std::string> files;
};

// Nodes by file and files by node; the first repository holding a node wins.
struct FileIndex {
  std::unordered_map<NodeId, NodeFiles> node_files;
  std::unordered_map<RepoId, std::unordered_map<std::string, std::vector<NodeId>>> file_nodes;

  // The nodes of (repository, file), in node order; empty when unknown.
  std::span<const NodeId> nodes_in(RepoId repo, std::string_view file) const;
  // The node's entry, or null when no repository holds it.
  const NodeFiles* files_of(NodeId id) const;
};

struct LinkIndex {
  FileIndex files;
  // Both ends of every linking edge, duplicates kept.
  std::unordered_map<NodeId, std::vector<NodeId>> neighbours;

  // One pass over the edges and one over the nodes. Never fails.
  static LinkIndex build(const MergedGraph& graph);
  // How the nodes of `first` reach those of `second`.
  LinkKind link(RepoId repo, std::string_view first, std::string_view second) const;
};

// The CO_CHANGES edges of the graph, in all_edges order.
std::vector<const Edge*> cochange_edges(const MergedGraph& graph);

}  // namespace vesk_engine::structure
