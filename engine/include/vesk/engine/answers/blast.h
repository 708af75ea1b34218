#pragma once
// Blast radius: what some code touches and what touches it. Every node within
// a number of carry-edge hops of the seeds, walked from all seeds together
// backward (what reaches them), forward (what they reach) or both, "both"
// being the union of the two walks with every hop kept in its walk's
// direction. Rows are ranked by personalised PageRank from the seeds along
// their walk's direction, each located and tagged with the category that
// first put it in radius, its depth from the nearest seed, the walk that
// reached it, its liveness and the seed whose wave reached it first. Seeds are
// reported with the other seeds one carry edge away.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include <functional>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/types.h"

namespace vesk_engine::possible {
class SiteIndex;
}  // namespace vesk_engine::possible
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions

namespace vesk_engine::answers {

using vesk_graph::types::Reach;

struct BlastOptions {
  std::optional<std::uint64_t> top_k;  // cut after scoping; none keeps every row
  std::optional<std::string> scope;    // seed resolution and row narrowing
  std::uint64_t depth = 4;             // most carry hops from the nearest seed
  bool live_only = false;              // keep only nodes an entry point reaches
  Reach direction = Reach::Both;
  // The seeds are nodes the caller named (not a change's): an answer with no
  // carry edge names the forms of their languages the build does not read,
  // and a walk backward lists the call sites the build could not bind that
  // may call a seed. Set by blast_radius.
  bool named = false;
  // The graph's unbound sites read once (possible::SiteIndex), when the
  // caller holds them; none reads them from the graph.
  const possible::SiteIndex* sites = nullptr;
  // Where the names of the graph's nodes are written (mentions::MentionIndex),
  // asked for only by an empty answer over named seeds walked backward; none
  // searches no text.
  std::function<const mentions::MentionIndex*()> mentions;
};

// JSON keys: query, id, qname, kind, file, line, linked_seeds.
struct BlastSeed {
  std::string query;
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::vector<std::string> linked_seeds;
  std::optional<std::string> repo;  // the label of the node's repository (Locator::repo_label)
  bool operator==(const BlastSeed&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: id, qname, name, kind, reason, depth, direction, score, live, repo, file, line, seed; a row
// an unbound call site makes adds tier and site.
struct BlastAnswer {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  std::string reason;
  std::uint64_t depth = 0;
  // "backward" (the node reaches a seed) or "forward" (a seed reaches it); a
  // node reached both ways takes its nearer walk's, backward on a tie.
  std::string direction;
  double score = 0.0;  // null in JSON when not finite
  bool live = false;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::string seed;
  std::optional<std::string> repo;  // the label of the node's repository (Locator::repo_label)
  // A caller the walk did not find: the node holds a call site the build
  // could not bind whose callee name is the seed's. Tier "heuristic", and the site.
  std::optional<std::string> tier;
  std::optional<absence::PossibleSite> site;
  bool operator==(const BlastAnswer&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: seeds, unresolved, results, absence, possible_rest.
struct BlastRadius {
  std::vector<BlastSeed> seeds;
  std::vector<std::string> unresolved;
  std::vector<BlastAnswer> results;
  std::optional<absence::Absence> absence;  // null whenever results is non-empty
  // Unbound sites that may call a seed past the rows made of them (an empty
  // answer counts its own in absence.possible_rest).
  std::uint64_t possible_rest = 0;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// (query text, node) pairs.
using BlastSeeds = std::vector<std::pair<std::string, NodeId>>;

// The host's blast_radius call: each query resolved by resolve_seed (those
// naming nothing listed once in `unresolved`), then radius. Never fails.
BlastRadius blast_radius(const MergedGraph& graph, std::span<const std::string> queries, const BlastOptions& options);

// The walk, rows, links and absence for given seeds (repeats allowed, first
// pair of a node kept). Seeds in `backward_only` walk backward only (a
// changed test breaks what reaches it, never what it calls); seeds in
// `forward_only` walk forward only (the unchanged end of a call a change
// gained or lost: its other callers are not touched). Prints the "[blast]"
// line. Never fails.
BlastRadius radius(const MergedGraph& graph, const BlastSeeds& seeds, std::vector<std::string> unresolved,
                   const BlastOptions& options, std::span<const NodeId> backward_only = {},
                   std::span<const NodeId> forward_only = {});

// For each seed, the indices of the other seeds one carry edge away in the
// walk direction (none forward from a seed in `backward_only`, none backward
// from one in `forward_only`), ascending. Empty lists for fewer than two
// seeds or depth 0.
std::vector<std::vector<std::size_t>> linked_seeds(const MergedGraph& graph, std::span<const NodeId> seeds,
                                                   Reach direction, std::uint64_t depth,
                                                   std::span<const NodeId> backward_only = {},
                                                   std::span<const NodeId> forward_only = {});

}  // namespace vesk_engine::answers
