#pragma once
// The first half of the effect analysis: seed names and class filter
// checked, names resolved to start nodes (a configuration key through the
// code that reads it), and one breadth-first walk over a graph in which every
// sink edge ends at a synthetic node standing for its sink, so that the walk
// stops there.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/change/effects.h"

namespace vesk_engine::effects {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

// NodeId -> (kind, repository): the first repository whose kind table lists the node.
struct KindEntry {
  NodeKindId kind;
  RepoId repo;
};
using KindMap = std::unordered_map<NodeId, KindEntry>;
KindMap kind_map(const MergedGraph& graph);

// Trimmed, blank and repeated names dropped; the first two input errors.
std::expected<std::vector<std::string>, std::string> kept_names(std::span<const std::string> names);
// The canonical classes the filter names, first appearance first; the two
// filter errors.
std::expected<std::vector<std::string_view>, std::string> class_filter(std::span<const std::string> classes);

// The flow categories: what a send leads on to a receiver by.
bool is_flow(EdgeCategoryId category);
// The categories the walk follows.
std::vector<EdgeCategoryId> walk_categories(bool cross_service);

// A synthetic node's sink: the real node and its row of the sink table.
struct SinkOf {
  NodeId real;
  std::size_t row = 0;
  std::string_view klass;
};

// The graph the walk runs on: the merged graph's walk-category edges, every
// edge that lands on a sink by its row's category redirected to the sink's
// synthetic node.
class WalkGraph : public vesk_activation::GraphSource {
 public:
  static WalkGraph build(const MergedGraph& graph, std::span<const EdgeCategoryId> categories, const KindMap& kinds,
                         bool cross_service);

  vesk_activation::NodeList node_ids() const override;
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

  const std::unordered_map<NodeId, SinkOf>& sinks() const { return sinks_; }
  // The real node behind a synthetic one; any other id as it is.
  NodeId real(NodeId id) const;
  std::span<const vesk_core::Edge> edge_list() const { return edges_; }

 private:
  // Where a copied edge points: the synthetic node of its target when the
  // target's kind and the edge's category make a sink row, else the target.
  NodeId target(const vesk_core::Edge& edge);

  const KindMap* kinds_ = nullptr;
  vesk_activation::NodeList nodes_;
  std::vector<vesk_core::Edge> edges_;
  std::unordered_set<std::uint64_t> known_;
  std::unordered_map<NodeId, NodeId> synthetic_of_;  // real -> synthetic
  std::unordered_map<NodeId, SinkOf> sinks_;         // synthetic -> sink
  std::vector<NodeId> made_;                         // synthetic nodes, in order made
};

struct Hop {
  NodeId from;
  NodeId to;
  EdgeCategoryId category;
  bool operator==(const Hop&) const = default;
};

struct Hit {
  std::vector<Hop> path;  // seed first; real nodes only
  std::size_t row = 0;
  std::string_view klass;
  NodeId sink;
  std::size_t depth = 0;
  NodeId seed;
};

struct StartNode {
  std::string qname;
  NodeId id;
};

struct WalkResult {
  std::vector<std::string> names;          // kept, in input order
  std::vector<std::string_view> filter;    // empty when no filter was given
  bool has_filter = false;
  KindMap kinds;
  std::unique_ptr<answers::Locator> locator;
  std::vector<std::string> unresolved;     // trimmed, input order
  std::vector<answers::FoundNode> suggestions;  // the first unresolved name's rows
  std::size_t resolved = 0;                // names that resolved
  std::vector<NodeId> config_seeds;        // resolved CONFIG_KEY nodes, resolution order
  std::size_t config_seed_names = 0;       // resolved names whose node is a config seed
  std::vector<StartNode> starts;           // sorted by qname, then id
  std::unordered_map<NodeId, NodeId> via;  // start node -> configuration key
  std::size_t reached = 0;                 // nodes the walk reached
  std::vector<Hit> hits;                   // discovery order
  std::unordered_set<NodeId> walked;       // start nodes and every expanded non-sink node
};

// Steps up to the hits: the checks, resolution, start list, walk graph and walk.
std::expected<WalkResult, std::string> walk(const MergedGraph& graph, std::span<const std::string> names,
                                            const EffectsArgs& args, const find::FindIndex* index);

}  // namespace vesk_engine::effects
