// Blast radius: a breadth-first walk over the carry categories from the
// seeds, then the reached nodes ranked by activation from the seeds through an
// activation plan carrying the caller's filters.
#include <fmt/format.h>

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "vesk/core/diag.h"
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
};

}  // namespace

std::vector<BlastHit> MergedGraph::blast_radius_filtered(std::span<const NodeId> seeds, Reach direction,
                                                         std::size_t max_depth,
                                                         const vesk_activation::DomainTables& tables,
                                                         std::span<BlastFilter* const> filters) const {
  std::vector<NodeId> distinct;
  std::unordered_set<NodeId> seed_set;
  for (NodeId s : seeds)
    if (seed_set.insert(s).second) distinct.push_back(s);

  const Adjacency adj =
      Adjacency::build_capped(*this, CategorySet::of(tables.carry_categories), vesk_activation::ADJACENCY_CAP);
  const reach::BfsResult walk = reach::bfs(adj, distinct, direction, max_depth);
  if (vesk_activation::algo_debug()) {
    vesk_core::diag::diag_line(
        fmt::format("[reach] blast walk={} seeds={} depth<={} reached={} scanned={} index_nodes={} kept={}",
                    vesk_activation::walk_name(direction), distinct.size(), max_depth, walk.reached.size(),
                    walk.scanned, adj.node_count(), adj.edge_count));
  }
  if (walk.reached.empty()) return {};

  // Each reached node's wave: its parent when that is a seed, else the parent's
  // own seed (parents are discovered first; a parent seen later counts itself).
  std::unordered_map<NodeId, HitBase> base;
  base.reserve(walk.reached.size());
  std::vector<NodeId> candidates;
  candidates.reserve(walk.reached.size());
  for (const Reached& r : walk.reached) {
    NodeId seed = r.parent;
    if (!seed_set.contains(r.parent)) {
      if (auto it = base.find(r.parent); it != base.end()) seed = it->second.seed;
    }
    base.emplace(r.node, HitBase{r.depth, r.category, seed});
    candidates.push_back(r.node);
  }

  vesk_activation::plan::ActivationPlan<MergedGraph> plan;
  plan.config = tables.activation_config(std::nullopt);
  plan.config.walk = direction;
  plan.config.top_k = std::numeric_limits<std::size_t>::max();
  plan.filters.assign(filters.begin(), filters.end());
  const vesk_activation::ActivatedView view = plan.rank(*this, distinct, candidates);

  std::vector<BlastHit> hits;
  hits.reserve(view.ranked.size());
  for (const auto& [id, score] : view.ranked) {
    const HitBase& b = base.at(id);
    hits.push_back(BlastHit{id, b.depth, score, b.reason, b.seed});
  }
  return hits;
}

}  // namespace vesk_graph::types
