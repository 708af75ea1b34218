#pragma once
#include <functional>
// Implementors: the type hierarchy around one named node over the two heritage
// categories IMPLEMENTS and INHERITS_FROM. Down lists who implements or extends
// it, Up what it implements or extends; one level or every level. For a method
// the walk runs over its owning type's hierarchy and reports the methods of the
// same name there. Each row is graded by the weakest edge confidence on its path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/graph/types.h"

namespace vesk_engine::possible {
class SiteIndex;
}  // namespace vesk_engine::possible
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions

namespace vesk_engine::implementors {

using answers::LiveSet;
using vesk_core::Confidence;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

enum class HierarchyDirection : std::uint8_t {
  Down,  // who implements or extends the node: heritage edges walked backwards
  Up,    // what the node implements or extends: heritage edges walked forwards
};
// "Down" or "Up".
std::string_view direction_name(HierarchyDirection d);

// Most to least trusted; an edge's tier follows its confidence.
enum class Tier : std::uint8_t { Fact = 0, Derived = 1, Heuristic = 2 };
// "FACT", "DERIVED", "HEURISTIC".
std::string_view tier_name(Tier t);
Tier tier_of_confidence(Confidence c);

// One node the heritage walk reached.
struct Row {
  NodeId node;
  std::uint64_t depth = 0;
  NodeId parent;
  EdgeCategoryId relation;
  Tier tier = Tier::Fact;
  bool operator==(const Row&) const = default;
};

// One result row. JSON keys: id, qname, name, kind, file, line, live, relation,
// depth, via, tier.
struct Implementor {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  bool live = false;
  std::string relation;
  std::uint64_t depth = 0;
  std::optional<std::string> via;
  std::string tier;
  bool operator==(const Implementor&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

using HeritageKey = std::tuple<NodeId, NodeId, EdgeCategoryId>;
struct HeritageKeyHash {
  std::size_t operator()(const HeritageKey& k) const noexcept;
};
// (from, to, category) of every heritage edge -> the first such edge's confidence.
using Confidences = std::unordered_map<HeritageKey, Confidence, HeritageKeyHash>;

// The heritage walk from `start`: breadth-first over the adjacency, rows in
// discovery order (the start never among them). max_depth SIZE_MAX: unlimited.
std::vector<Row> rows(const vesk_activation::Adjacency& adjacency, const Confidences& confidences, NodeId start,
                      HierarchyDirection direction, std::size_t max_depth);

// What the walk from a resolved node gives.
struct WalkResult {
  std::vector<Row> rows;
  std::vector<Implementor> implementors;
  std::optional<NodeId> owner;  // the method's owning type, when the node is a method that has one
};

// The walk from a resolved node to its rows and result rows.
WalkResult walk(const MergedGraph& graph, const LiveSet& live, NodeId node, HierarchyDirection direction,
                bool transitive);

// The host's implementors call. Never fails: an unresolved name is the
// unknown_symbol absence, an empty walk the no_edges absence. Prints the
// "[live] annotate" and "[implementors]" lines. `mentions`, asked for only by
// an empty walk down from a type, gives where the graph's names are written:
// the type's name written where the build read no use of it (a heritage
// clause no parser reads, say) makes that absence no FACT.
absence::Answer<Implementor> implementors_with_live(
    const MergedGraph& graph, const LiveSet& live, std::string_view qname, HierarchyDirection direction,
    bool transitive, const possible::SiteIndex* sites = nullptr,
    std::function<const mentions::MentionIndex*()> mentions = {});

}  // namespace vesk_engine::implementors
