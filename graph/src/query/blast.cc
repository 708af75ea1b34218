// Blast radius: breadth-first walks over the carry categories from the
// seeds, then the reached nodes ranked by activation from the seeds through an
// activation plan carrying the caller's filters.
#include <fmt/format.h>

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types {
namespace {

using vesk_activation::Adjacency;
using vesk_activation::CategorySet;
namespace reach = vesk_activation::algo::reach;

struct HitBase {
  std::size_t depth = 0;
  EdgeCategoryId reason;
  NodeId seed;
  Reach direction = Reach::Forward;
};

// One directed walk's candidates: each reached node's depth, reason and wave
// in discovery order.
struct Wave {
  Reach direction = Reach::Forward;
  std::vector<NodeId> seeds;
  std::vector<std::pair<NodeId, HitBase>> reached;
  std::size_t scanned = 0;
};

Wave walk_wave(const Adjacency& adj, std::vector<NodeId> seeds, std::span<const NodeId> closed,
               const std::unordered_set<NodeId>& seed_set, Reach direction, std::size_t max_depth,
               const reach::Climbs* climbs = nullptr) {
  Wave wave;
  wave.direction = direction;
  wave.seeds = std::move(seeds);
  const reach::BfsResult walk = reach::bfs(adj, wave.seeds, direction, max_depth, closed, climbs);
  wave.scanned = walk.scanned;
  // Each reached node's wave: its parent when that is a seed this walk starts
  // from, else the parent's own seed (parents are discovered first; a parent
  // seen later counts itself). A seed the walk only passes through is never a
  // row: it is a seed.
  const std::unordered_set<NodeId> starts(wave.seeds.begin(), wave.seeds.end());
  std::unordered_map<NodeId, NodeId> seed_of;
  seed_of.reserve(walk.reached.size());
  wave.reached.reserve(walk.reached.size());
  for (const Reached& r : walk.reached) {
    NodeId seed = r.parent;
    if (!starts.contains(r.parent)) {
      if (auto it = seed_of.find(r.parent); it != seed_of.end()) seed = it->second;
    }
    seed_of.emplace(r.node, seed);
    if (seed_set.contains(r.node)) continue;
    wave.reached.emplace_back(r.node, HitBase{r.depth, r.category, seed, direction});
  }
  return wave;
}

}  // namespace

reach::Climbs MergedGraph::implementation_climbs(const Adjacency& adjacency) const {
  namespace nk = vesk_core::node_kind;
  return reach::climbs_of(adjacency, vesk_core::edge_category::IMPLEMENTS, [&](NodeId from, NodeId to) {
    const auto from_kind = kind_of(from);
    return (from_kind == nk::METHOD || from_kind == nk::FUNCTION) && kind_of(to) == nk::METHOD;
  });
}

std::vector<BlastHit> MergedGraph::blast_radius_filtered(std::span<const NodeId> seeds, Reach direction,
                                                         std::size_t max_depth,
                                                         const vesk_activation::DomainTables& tables,
                                                         std::span<BlastFilter* const> filters,
                                                         std::span<const NodeId> backward_only,
                                                         std::span<const NodeId> forward_only) const {
  std::vector<NodeId> distinct;
  std::unordered_set<NodeId> seed_set;
  for (NodeId s : seeds)
    if (seed_set.insert(s).second) distinct.push_back(s);
  const std::unordered_set<NodeId> held_back(backward_only.begin(), backward_only.end());
  const std::unordered_set<NodeId> held_forward(forward_only.begin(), forward_only.end());

  const Adjacency adj =
      Adjacency::build_capped(*this, CategorySet::of(tables.carry_categories), vesk_activation::ADJACENCY_CAP);

  // "Both" is a backward walk and a forward walk, each hop keeping its
  // direction: one walk along edges either way would also reach the other
  // callers of a callee, which a change to the seed never touches. Seeds held
  // back walk backward only, and the forward walk never passes through them.
  // Seeds held forward walk forward only; the backward walk from the others
  // passes through them, since what reaches a changed seed through them is
  // touched by the change.
  std::vector<Wave> waves;
  if (direction != Reach::Forward) {
    const reach::Climbs climbs = implementation_climbs(adj);
    std::vector<NodeId> backward;
    for (NodeId s : distinct)
      if (!held_forward.contains(s)) backward.push_back(s);
    waves.push_back(walk_wave(adj, std::move(backward), {}, seed_set, Reach::Backward, max_depth, &climbs));
  }
  if (direction != Reach::Backward) {
    std::vector<NodeId> forward;
    std::vector<NodeId> closed;
    for (NodeId s : distinct) (held_back.contains(s) ? closed : forward).push_back(s);
    waves.push_back(walk_wave(adj, std::move(forward), closed, seed_set, Reach::Forward, max_depth));
  }

  // A node both walks reach belongs to the nearer one, backward on a tie.
  std::unordered_map<NodeId, HitBase> base;
  std::size_t scanned = 0;
  for (const Wave& wave : waves) {
    scanned += wave.scanned;
    for (const auto& [node, hit] : wave.reached) {
      const auto [it, fresh] = base.emplace(node, hit);
      if (!fresh && hit.depth < it->second.depth) it->second = hit;
    }
  }
  if (vesk_activation::algo_debug()) {
    vesk_core::diag::diag_line(
        fmt::format("[reach] blast walk={} seeds={} depth<={} reached={} scanned={} index_nodes={} kept={}",
                    vesk_activation::walk_name(direction), distinct.size(), max_depth, base.size(), scanned,
                    adj.node_count(), adj.edge_count));
  }
  if (base.empty()) return {};

  // Each walk's nodes are ranked by activation along that walk's direction,
  // so a row scores as it does in the one-direction answer.
  vesk_activation::RankedList ranked;
  for (const Wave& wave : waves) {
    std::vector<NodeId> candidates;
    for (const auto& [node, hit] : wave.reached)
      if (base.at(node).direction == wave.direction) candidates.push_back(node);
    if (candidates.empty()) continue;
    vesk_activation::plan::ActivationPlan<MergedGraph> plan;
    plan.config = tables.activation_config(std::nullopt);
    plan.config.walk = wave.direction;
    plan.config.top_k = std::numeric_limits<std::size_t>::max();
    plan.filters.assign(filters.begin(), filters.end());
    const vesk_activation::ActivatedView view = plan.rank(*this, wave.seeds, candidates);
    ranked.insert(ranked.end(), view.ranked.begin(), view.ranked.end());
  }
  if (waves.size() > 1) vesk_activation::sort_ranked(ranked);

  std::vector<BlastHit> hits;
  hits.reserve(ranked.size());
  for (const auto& [id, score] : ranked) {
    const HitBase& b = base.at(id);
    hits.push_back(BlastHit{id, b.depth, score, b.reason, b.seed, b.direction});
  }
  return hits;
}

}  // namespace vesk_graph::types
