#pragma once
// Entry-point reachability: the live set, the nodes that anything starting
// execution (a route, consumer, command, cron job, main, test, component, or a
// node declared an entry point) reaches over the carry categories, plus two
// links the graph does not hold as forward edges: method -> owning type, and
// interface -> implementer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/graph_source.h"
#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::answers {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

using LiveSet = std::unordered_set<NodeId>;

// Methods whose parent is a CLASS, INTERFACE or STRUCT, each once, in order of
// first meeting; the owner is the one recorded last.
struct MethodOwners {
  std::vector<NodeId> methods;
  std::unordered_map<NodeId, NodeId> owner;
};

// What the walk added beyond the entry points, by how it got there.
struct LiveWalkCounts {
  std::size_t owners = 0;        // reached through an owner link
  std::size_t implementers = 0;  // reached through an implementer link
};

// The graph view the live walk reads: the synthetic links first (unfiltered),
// then every graph edge, in all_edges order, whose category is carried.
class LiveSource final : public vesk_activation::GraphSource {
 public:
  LiveSource(const MergedGraph& graph, std::vector<vesk_core::Edge> extra, vesk_activation::CategorySet carry);
  vesk_activation::NodeList node_ids() const override;
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

 private:
  const MergedGraph* graph_;
  std::vector<vesk_core::Edge> extra_;
  vesk_activation::CategorySet carry_;
};

// The live set of the graph. Prints one "[live]" line. Never fails.
LiveSet entrypoint_reachable(const MergedGraph& graph);

// The live set with the "[live]" line its computation prints (without the
// line break), computed without printing: a caller that keeps the set for an
// unchanged graph prints the line again where a fresh computation would.
struct LiveReport {
  LiveSet set;
  std::string line;
};
LiveReport entrypoint_reachable_report(const MergedGraph& graph);

// The walk step: owner and implementer links, the view, its adjacency, a
// forward walk from `entries` without depth limit; every reached node goes into
// `live` (the entry points are expected to be there already).
LiveWalkCounts live_walk(const MergedGraph& graph, std::span<const NodeId> entries, const MethodOwners& owners,
                         LiveSet& live);

// The "[live] annotate" diagnostic line of an answer surface: its rows, how
// many of them are live, and how many entry kinds (the code profile's) the
// liveness walk started from.
void log_live_annotate(std::string_view surface, std::size_t rows, std::size_t live);

// Keeps live candidates only, counting the ones it rejects. One filter belongs
// to one ranking.
class LiveFilter {
 public:
  explicit LiveFilter(std::shared_ptr<const LiveSet> live) : live_(std::move(live)) {}
  std::string_view name() const { return "live"; }
  // The graph and the score are not read.
  bool keep(const MergedGraph& graph, NodeId id, double score);
  std::uint64_t rejected() const { return rejected_; }

 private:
  std::shared_ptr<const LiveSet> live_;
  std::uint64_t rejected_ = 0;
};

}  // namespace vesk_engine::answers
