#pragma once
// Traces: how a feature travels forward across services. The shared ground
// (entry points, carry successor lists, the per-query service view that tells
// whether a hop crosses a service or a repository), the cross-stack trace of
// one feature word, and the entry flows (what every entry point reaches).
// Everything is read-only over the graph and lives for one call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::services {
class NodeServices;
}

namespace vesk_engine::trace {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

// The most steps the path search takes (the seed and every edge it follows).
inline constexpr std::size_t STEP_BUDGET = 50000;

// One entry point; the texts view the graph's tables.
struct Entry {
  std::string_view name;   // empty when the repository records none
  std::string_view qname;  // empty when none
  NodeId id;
};

// Every entry point once (first repository wins), in graph order: the code
// domain's entry rule on the node's kind and name, or else on its roles.
std::vector<Entry> entries(const MergedGraph& graph);

// The adjacency of the whole graph over the carry categories, which every
// flow walk reads.
vesk_activation::Adjacency carry_adjacency(const MergedGraph& graph);

// The carry successor lists over a carry adjacency: one entry per distinct
// (from, to) carry edge, with the category of the first such edge met in
// all_edges order. Indexes are the adjacency's; a node that no carry edge
// touches has none.
struct Successors {
  const vesk_activation::Adjacency* adjacency = nullptr;
  std::vector<std::uint32_t> offsets{0};  // node_count + 1 values
  std::vector<std::pair<std::uint32_t, EdgeCategoryId>> entries;

  static Successors of(const vesk_activation::Adjacency& adjacency);
  std::optional<std::uint32_t> find(NodeId id) const;
  std::size_t size() const { return offsets.size() - 1; }
  NodeId id(std::uint32_t i) const { return adjacency->ids[i]; }
  std::span<const std::pair<std::uint32_t, EdgeCategoryId>> list(std::uint32_t i) const {
    return {entries.data() + offsets[i], entries.data() + offsets[i + 1]};
  }
};

// Whether a carry edge leaves the node.
bool leaves(const Successors& successors, NodeId id);

// The category names of the mechanisms a node of its kind takes part in
// (kind from the first repository that has one); empty without a kind.
std::vector<std::string> mechanisms_of(const MergedGraph& graph, NodeId id);

// The names of the carry categories, in carry order.
std::vector<std::string> carry_names();

// One hop of a flow or trace. JSON keys: depth, mechanism, cross_service,
// cross_repo, from_qname, to_qname, to_kind, to_live, to_file, to_line.
struct TraceHop {
  std::uint64_t depth = 0;
  std::string mechanism;
  bool cross_service = false;
  bool cross_repo = false;
  std::string from_qname;
  std::string to_qname;
  std::string to_kind;
  bool to_live = false;
  std::optional<std::string> to_file;
  std::optional<std::int64_t> to_line;
  bool operator==(const TraceHop&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The per-query service view: which repository holds a node, its service key,
// and whether a hop crosses a service or a repository.
class Sides {
 public:
  Sides(const MergedGraph& graph, const answers::Locator& locator);
  ~Sides();
  Sides(Sides&&) noexcept;

  const services::ServiceKeying& keying() const;
  // The repository that holds the node (the last one in graph order).
  std::optional<RepoId> repo_of(NodeId id) const;
  bool knows_repos() const { return !repo_of_.empty(); }
  // The node's qualified name (first repository naming it), empty when none.
  std::string_view qname(NodeId id) const;
  // The node's service key from its file (or its owner suffix); null for none.
  const std::string* service_key(NodeId id);
  // The service a flow names the node by: its repository's label under the
  // per-repository and top-level keyings, its service key under project roots.
  std::optional<std::string> flow_service(NodeId id, const services::LabelMap& labels);
  // (cross_service, cross_repo) of a hop.
  std::pair<bool, bool> cross(NodeId from, NodeId to);
  // The located row of a node, computed once.
  const answers::Located& located(NodeId id);
  TraceHop hop(const answers::LiveSet& live, std::uint64_t depth, NodeId from, NodeId to, EdgeCategoryId category);

 private:
  const MergedGraph* graph_;
  const answers::Locator* locator_;
  std::unordered_map<NodeId, RepoId> repo_of_;
  std::unordered_map<NodeId, answers::Located> located_;
  std::unique_ptr<services::NodeServices> services_;  // without repository labels
};

// "[trace] seed={} resolved_by={} paths={} expanded={} truncated={}" plus
// " to={} directed={}" (or "directed=-") when a `to` word was given.
void marker(std::string_view feature, std::string_view resolved_by, std::size_t paths, std::size_t steps,
            bool truncated, const std::optional<std::string>& to, std::optional<bool> directed);

// --- the cross-stack trace ---

struct TraceArgs {
  std::optional<std::string> to;  // the second word of two-node mode
  std::size_t depth = 6;          // most hops of any walk; 0 follows no edge
  std::size_t max_paths = 10;     // 0 answers every path
};

// How one word resolved: "qname", "name", "find", "entry_flow" or "none".
struct Resolved {
  std::optional<NodeId> found;
  std::vector<answers::FoundNode> rows;  // the fuzzy search's rows, when it ran
  std::string by;
};

// Exact qualified name, then exact short name, then the first fuzzy row when
// its tier is exact_ci, name_word, name_prefix or qname_suffix.
Resolved resolve(const MergedGraph& graph, std::string_view word);

// JSON keys: rank, hops, cross_service_hops, mechanisms, length, directed.
struct TracePath {
  std::uint64_t rank = 0;
  std::vector<TraceHop> hops;
  std::uint64_t cross_service_hops = 0;
  std::vector<std::string> mechanisms;
  std::uint64_t length = 0;
  bool directed = true;
  bool operator==(const TracePath&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: seed, target, resolved_by, hops, paths, truncated, absence.
struct TraceAnswer {
  std::optional<answers::Located> seed;
  std::optional<answers::Located> target;
  std::string resolved_by;
  std::vector<TraceHop> hops;
  std::vector<TracePath> paths;
  bool truncated = false;
  std::optional<absence::Absence> absence;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// One path found by the search.
struct Candidate {
  std::vector<std::uint32_t> nodes;  // successor indexes, seed first
  std::vector<EdgeCategoryId> categories;
  std::size_t cross_service_hops = 0;
  std::size_t mechanisms = 0;
};

struct Walked {
  std::vector<Candidate> candidates;  // ranked and cut
  std::size_t steps = 0;
  bool truncated = false;
};

// The depth-first search of simple paths from the seed (to the target when
// one is given with its backward distance map), within depth hops and the
// step budget; candidates ranked and cut to max_paths (0: all).
Walked enumerate(const Successors& successors, Sides& sides, NodeId seed,
                 const std::optional<std::pair<NodeId, std::unordered_map<NodeId, std::size_t>>>& target,
                 std::size_t depth, std::size_t max_paths, std::size_t budget = STEP_BUDGET);

// The trace of one feature word. Prints the "[live] annotate" line, the
// undirected fallback's "[traverse]" line, an "[absence]" line and the
// "[trace]" line. Never fails.
TraceAnswer cross_stack_trace_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                        std::string_view feature, const TraceArgs& args);

// --- entry flows ---

// The entry-flow key: the name lower-cased, spaces and hyphens as underscores.
std::string entry_key(std::string_view name);

// JSON keys: key, entry, reach, cross_service, mechanisms, services, hops.
struct EntryFlow {
  std::string key;
  answers::Located entry;
  std::uint64_t reach = 0;
  bool cross_service = false;
  std::vector<std::string> mechanisms;
  std::vector<std::string> services;
  std::vector<TraceHop> hops;

  void write(vesk_core::json::Writer& w) const;
};

// Every entry point's forward flow within depth, sorted by key, entry qname,
// entry id; an entry that reaches nothing gets no row. Prints the
// "[live] annotate" and "[flows]" lines.
std::vector<EntryFlow> entry_flows_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                             const services::LabelMap& labels, std::size_t depth);

std::string entry_flows_json(const std::vector<EntryFlow>& rows);

}  // namespace vesk_engine::trace
