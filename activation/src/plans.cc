// The step-independent parts of activation plans: candidate scores and the
// rank marker.
#include "vesk/activation/plans.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace vesk_activation::plan {

using vesk_core::NodeId;

// Returns one entry per distinct candidate, in the order of first appearance and not by score;
// sorting is left to the caller.
RankedList candidate_scores(RankedList scores, std::span<const NodeId> candidates) {
  std::unordered_map<NodeId, double> by_id;
  by_id.reserve(scores.size());
  // If an id is scored twice, the later score replaces the earlier one.
  for (const Scored& s : scores) by_id.insert_or_assign(s.first, s.second);
  scores.clear();
  // Clearing alone keeps the capacity; this asks for the memory back before the next containers
  // grow.
  scores.shrink_to_fit();
  std::unordered_set<NodeId> seen;
  seen.reserve(candidates.size());
  RankedList out;
  out.reserve(candidates.size());
  for (NodeId id : candidates) {
    if (!seen.insert(id).second) continue;
    auto it = by_id.find(id);
    // The comparison is false for NaN as well as for negative scores, so both become 0.0 like a
    // missing id.
    out.emplace_back(id, it != by_id.end() && it->second > 0.0 ? it->second : 0.0);
  }
  return out;
}

// An empty seed list or graph returns early with scored still false, which lets a caller tell that
// nothing was computed from a run in which every candidate got 0.0.
PlanScores plan_scores(const GraphSource& graph, std::span<const NodeId> seeds, std::span<const NodeId> candidates,
                       const ActivationConfig& config) {
  PlanScores out;
  if (seeds.empty()) return out;
  const NodeList nodes = graph.node_ids();
  if (nodes.empty()) return out;
  out.scored = true;
  Scores scores;
  {
    // The block releases this cursor before the degree pass. A cursor is read forward and used up,
    // so that pass opens its own.
    std::unique_ptr<EdgeCursor> edges = graph.edges();
    std::tie(scores, out.iterations) = ppr_vector(nodes, *edges, seeds, config);
  }
  // Candidates without a positive score rank with 0.0 however they are
  // missing, and the degree rescaling keeps a score that is not positive so:
  // only the positive scores need carrying.
  RankedList ranked;
  // Scores line up with nodes by position. If no seed is in the graph, the vector comes back
  // empty, the loop does nothing and every candidate ends with 0.0.
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > 0.0) ranked.emplace_back(nodes[i], scores[i]);
  if (config.degree_specificity != 0) {
    std::unique_ptr<EdgeCursor> edges = graph.edges();
    // Rescaling must precede the candidate selection, since it works on the carried scores and
    // selection consumes that list.
    specificity(ranked, *edges, config.degree_specificity);
    out.specificity_applied = true;
  }
  out.list = candidate_scores(std::move(ranked), candidates);
  return out;
}

void print_rank_marker(const ActivatedView& view, bool specificity_applied, std::span<const std::string_view> signals,
                       std::span<const std::string_view> filters, std::span<const std::string_view> synths,
                       std::size_t universe) {
  Marker m = Marker::empty("rank");
  // Added before the caller's signals so that it leads the printed list.
  if (specificity_applied) m.signals.push_back("degree_specificity");
  m.signals.insert(m.signals.end(), signals.begin(), signals.end());
  m.filters.assign(filters.begin(), filters.end());
  m.synth.assign(synths.begin(), synths.end());
  m.universe = universe;
  m.kept = view.ranked.size();
  m.dropped = view.dropped;
  m.synth_cells = view.synth_cells.size();
  m.print();
}

}  // namespace vesk_activation::plan
