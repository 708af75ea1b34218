#pragma once
// Edge explanation: why is there an edge from one named node to another? Every
// direct edge between the two names is explained from its evidence record (the
// stage and rule that emitted it, where in the source, and its evidence tier).
// When there is none, a shortest carry path serves as a witness that the two
// connect, and the answer carries a no_edges absence.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/tiers.h"
#include "vesk/graph/types.h"

namespace vesk_engine::possible {
class SiteIndex;
}
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions  // namespace vesk_engine::possible

namespace vesk_engine::why {

using answers::Locator;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// Most nodes one name side may stand for.
inline constexpr std::size_t MAX_SIDE_NODES = 8;
// Most hops of the witness path.
inline constexpr std::size_t MAX_PATH_HOPS = 6;

// Where an edge was asserted. JSON keys: file, line (1-based or null).
struct Site {
  std::string file;
  std::optional<std::int64_t> line;
  bool operator==(const Site&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// One explained edge. JSON keys in declaration order.
struct EdgeWhy {
  NodeId from_id;
  std::string from_qname;
  NodeId to_id;
  std::string to_qname;
  std::string category;
  std::string confidence;
  std::string tier;
  std::optional<std::string> emitter;
  std::optional<std::string> rule;
  std::optional<std::string> basis;
  std::optional<Site> site;
  bool cross_repo = false;
  std::optional<std::string> note;
  bool operator==(const EdgeWhy&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The answer. JSON keys: found, edges, path, from_nodes, to_nodes, note, absence.
struct WhyAnswer {
  bool found = false;
  std::vector<EdgeWhy> edges;
  std::vector<EdgeWhy> path;  // only when nothing direct was found
  std::vector<std::string> from_nodes;
  std::vector<std::string> to_nodes;
  std::optional<std::string> note;
  std::optional<absence::Absence> absence;  // set exactly when found is false

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The nodes one name text stands for: find's ids of its best exact tier, in
// find's order, at most MAX_SIDE_NODES.
struct ResolvedSide {
  std::vector<NodeId> ids;
  bool truncated = false;
};

// One step of a carry path: (from, to, category).
using Hop = std::tuple<NodeId, NodeId, EdgeCategoryId>;

struct HopHash {
  std::size_t operator()(const Hop& h) const noexcept;
};
using HopEdges = std::unordered_map<Hop, const Edge*, HopHash>;

// NodeId -> qualified name, filled on first need; one per why_edge call.
using QnameCache = std::unordered_map<NodeId, std::string>;

// The error "no node with qname/name `{}`{}" when find has no exact row.
std::expected<ResolvedSide, std::string> resolve_side(const MergedGraph& graph, std::string_view text);

EdgeWhy explain_edge(const MergedGraph& graph, const Locator& locator, QnameCache& qnames, const Edge& edge);

// The explanation of each hop that has an edge in `edges`, in hop order.
std::vector<EdgeWhy> explain_hops(std::span<const Hop> hops, const HopEdges& edges, const MergedGraph& graph,
                                  const Locator& locator, QnameCache& qnames);

// A shortest forward carry path (at most MAX_PATH_HOPS) from one of the from
// nodes to one of the to nodes, trying the from nodes in order; empty when none.
std::vector<Hop> carry_path(const MergedGraph& graph, std::span<const NodeId> from, std::span<const NodeId> to);

// The registered edge category whose name equals the text stripped of white
// space, ASCII case ignored; else "unknown edge category `{}`; valid: {}" with
// every registered name.
std::expected<vesk_core::EdgeCategoryId, std::string> edge_category_of(std::string_view text);

// The host's why call. An unknown category or a name that names no node is an
// error text; everything else is an answer. Prints the "[why]" line. `sites`,
// when given, is the graph's unbound sites read once (possible::SiteIndex);
// without it the unbound calls are read off the graph. `mentions`, asked
// for only by an absence, gives where the graph's names are written: a line
// inside a `from` node writing a `to` node's name makes it no FACT.
std::expected<WhyAnswer, std::string> why_edge(const MergedGraph& graph, std::string_view from_qname,
                                               std::string_view to_qname,
                                               std::optional<std::string_view> category,
                                               const possible::SiteIndex* sites = nullptr,
                                               std::function<const mentions::MentionIndex*()> mentions = {});

}  // namespace vesk_engine::why
