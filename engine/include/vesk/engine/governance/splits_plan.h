#pragma once
// The steps of the split planner: the quotient it cuts (candidates, units,
// weighted edges, anchors and part order), the bisection of one part, and the
// rows that describe and check a finished plan. The planner itself,
// `splits`, is declared in splits.h; these steps are public so each can be
// tried on a hand-made graph.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/activation/algo/community.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/governance/splits.h"
#include "vesk/graph/types.h"

namespace vesk_engine::splits {

using vesk_activation::algo::community::WeightedGraph;
using vesk_core::NodeId;
using vesk_core::RepoId;

// A candidate's unit before the community partition gave it one.
inline constexpr std::uint32_t NO_UNIT = 4294967295u;
// The most units the minimum-cut step is handed.
inline constexpr std::size_t MAX_UNITS = 5000;
// The most nodes of a parent chain looked at for an enclosing module.
inline constexpr std::size_t MODULE_CHAIN_LIMIT = 64;

// One node of the quotient, described by the first repository graph holding it.
struct Candidate {
  std::optional<std::string> file;
  std::optional<vesk_core::NodeKindId> kind;
  std::string_view qname;  // into the graph's tables; empty when none
  NodeId id;
  RepoId repo;
  std::uint32_t unit = 0;  // the community, NO_UNIT for none (community quotient only)
  bool entry = false;
};

// An edge between two different candidates, weighted by its category.
struct WeightedEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint32_t weight = 0;
  const vesk_core::Edge* edge = nullptr;
};

struct Quotient {
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> unit_of;               // per candidate
  std::vector<std::optional<std::string>> modules;  // per candidate: its module name
  std::vector<std::string> unit_names;              // one per unit
  std::vector<WeightedEdge> edges;

  std::size_t unit_count() const { return unit_names.size(); }
};

// An enclosing module: its node, qualified name (empty when none) and repository.
struct ModuleRef {
  NodeId id;
  std::string_view qname;
  RepoId repo;
};

using FirstGraphs = std::unordered_map<NodeId, std::uint32_t>;

// Weight and size sums stop at the u64 maximum instead of wrapping.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// The data-store kinds: they are not units of a split, and a part that writes
// one shares it with the other parts that do.
bool is_data_store_kind(vesk_core::NodeKindId kind);

// --- Candidates and weighted edges ---

// Every node under the prefix (nodes without a file always), first repository
// first, in the community partition's view order.
std::vector<Candidate> scope_nodes(const MergedGraph& graph, const answers::Locator& locator,
                                   const services::LabelMap& labels, const std::optional<std::string>& prefix);
std::unordered_map<NodeId, std::uint32_t> member_index(std::span<const Candidate> candidates);
// Drops the data-store kinds, weights the edges between candidates and drops
// the candidates no weighted edge touches.
std::pair<std::vector<Candidate>, std::vector<WeightedEdge>> weighted(const MergedGraph& graph,
                                                                      std::vector<Candidate> candidates);
// The flagged candidates, and the edges with both ends flagged renumbered.
std::pair<std::vector<Candidate>, std::vector<WeightedEdge>> retain(std::vector<Candidate> candidates,
                                                                    std::span<const WeightedEdge> edges,
                                                                    const std::vector<bool>& keep);

// --- Modules and units ---

FirstGraphs first_graphs(const MergedGraph& graph);
// The first MODULE of the node's parent chain in its first repository graph,
// looking at no more than MODULE_CHAIN_LIMIT nodes.
std::optional<ModuleRef> module_of(const MergedGraph& graph, const FirstGraphs& firsts, NodeId id);
// Gives units to candidates without one, wave by wave from those that have one.
void attach(std::vector<std::optional<std::uint32_t>>& units, std::span<const WeightedEdge> edges);

Quotient module_quotient(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                         const std::optional<std::string>& prefix);
Quotient community_quotient(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                            const std::optional<std::string>& prefix, std::uint64_t seed);

// --- Anchors and part order ---

// The units, ascending, with a candidate whose known file lies under the prefix.
std::vector<std::uint32_t> side_units(const Quotient& q, std::string_view prefix);

struct Anchors {
  std::vector<std::uint32_t> source;  // ascending
  std::vector<std::uint32_t> sink;    // ascending
};
// The source and sink texts as unit sets, or the message saying why not.
std::expected<Anchors, std::string> anchored(const MergedGraph& graph, const Quotient& q, const SplitArgs& args);

// Orders parts by size descending, least unit name, first unit index.
void number_parts(std::vector<std::vector<std::uint32_t>>& parts, std::span<const std::uint64_t> sizes,
                  std::span<const std::string> names);

// --- Bisection ---

struct Bisection {
  std::vector<std::uint32_t> first;   // the units on the side of the part's first unit
  std::vector<std::uint32_t> second;
  bool met_share = false;
  std::uint64_t min_weight = 0;       // the part's minimum cut weight
};

// Splits one part (ascending units of the unit graph) in two, preferring the
// phase cut of least weight per node on its smaller side among those holding
// at least `share` of the part's nodes, refined by one-unit moves. None when
// the part's sub-graph cannot be cut.
std::optional<Bisection> bisect(std::span<const std::uint32_t> units, const WeightedGraph& unit_graph,
                                std::span<const std::uint64_t> sizes, double share);

// --- Part descriptions ---

// The common leading "::" segments of the keys, or else the heaviest head.
std::string label_of(const std::map<std::string_view, std::uint64_t>& tally);

// Entries by count descending, ties in key order.
template <class Key>
std::vector<std::pair<Key, std::uint64_t>> by_count(const std::map<Key, std::uint64_t>& tally) {
  std::vector<std::pair<Key, std::uint64_t>> out(tally.begin(), tally.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::vector<SplitPart> describe_parts(const Quotient& q, std::span<const std::uint32_t> part_of,
                                      std::span<const std::vector<std::uint32_t>> parts,
                                      const services::ServiceKeying& keying, const services::LabelMap& labels,
                                      const answers::Locator& locator);

// --- Cut edges ---

struct CutEdges {
  std::vector<CutEdge> rows;
  std::uint64_t total = 0;
  std::uint64_t weight = 0;  // saturating
};

CutEdge cut_edge(std::span<const Candidate> candidates, std::span<const std::uint32_t> part_of,
                 const answers::Locator& locator, const WeightedEdge& entry);
// The edges between parts: all counted and weighed, the heaviest `max_rows` listed (0 lists all).
CutEdges cut_edges(std::span<const WeightedEdge> edges, std::span<const std::uint32_t> part_of,
                   std::span<const Candidate> candidates, const answers::Locator& locator, std::uint64_t max_rows);

// --- Cut checks ---

struct Access {
  bool read = false;
  bool write = false;
  bool unknown = false;
};

std::vector<ArchDiff> arch_diff(std::span<const SplitPart> parts);
// `members` is member_index(candidates), built once for both checks.
std::vector<SharedWrite> shared_writes(const MergedGraph& graph, std::span<const Candidate> candidates,
                                       const std::unordered_map<NodeId, std::uint32_t>& members,
                                       std::span<const std::uint32_t> part_of, const answers::Locator& locator);
std::vector<PartCycle> part_cycles(const MergedGraph& graph, std::span<const Candidate> candidates,
                                   const std::unordered_map<NodeId, std::uint32_t>& members,
                                   std::span<const std::uint32_t> part_of, std::uint32_t part_count,
                                   const answers::Locator& locator);

}  // namespace vesk_engine::splits
