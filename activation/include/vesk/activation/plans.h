#pragma once
// Activation plans: rank a given set of candidate nodes by their
// personalised-PageRank score from a set of seeds, over any graph view, then
// let pluggable steps rescore (signals), filter (filters) and annotate
// (synthesizers) the ranked candidates. Unlike the plain activation, a plan
// keeps exactly the candidates it was given, also those the seeds never reach
// (score 0), and reports how many each filter removed.
//
// G is the graph view type the steps read; it must be a GraphSource (the
// scores are computed over its node_ids and edges).
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/activation/activation_config.h"
#include "vesk/activation/graph_source.h"
#include "vesk/activation/ppr.h"
#include "vesk/core/ids.h"

namespace vesk_activation::plan {

// Keeps or removes a ranked candidate. `keep` may update counters of the
// filter's own (which its owner reads after the plan ran).
template <class G>
class FilterPredicate {
 public:
  virtual ~FilterPredicate() = default;
  virtual std::string_view name() const = 0;
  virtual bool keep(const G& graph, vesk_core::NodeId id, double score) = 0;
};

// Rescores the candidate pairs in place; it cannot add or remove pairs.
template <class G>
class RankSignal {
 public:
  virtual ~RankSignal() = default;
  virtual std::string_view name() const = 0;
  virtual void apply(const G& graph, RankedList& candidates) = 0;
};

// Proposes owned records for the ranked nodes of a finished view.
template <class G>
class CellSynthesizer {
 public:
  virtual ~CellSynthesizer() = default;
  virtual std::string_view name() const = 0;
  virtual std::vector<SynthCell> synthesize(const G& graph, const ActivatedView& view) = 0;
};

// One pair per distinct candidate, in first-listing order: its score when
// positive, else 0.0 (unknown, zero, negative and NaN scores alike). A
// repeated id in `scores` keeps its last score.
RankedList candidate_scores(RankedList scores, std::span<const vesk_core::NodeId> candidates);

// The part of a ranking that does not depend on the steps: the score vector
// over the graph (with degree specificity when configured) reduced to the
// candidates. `scored` is false when there were no seeds or no nodes (the view
// is then empty whatever the candidates).
struct PlanScores {
  bool scored = false;
  RankedList list;
  std::size_t iterations = 0;
  bool specificity_applied = false;
};
PlanScores plan_scores(const GraphSource& graph, std::span<const vesk_core::NodeId> seeds,
                       std::span<const vesk_core::NodeId> candidates, const ActivationConfig& config);

// The "rank" marker, printed only when the activation debug switch is on.
void print_rank_marker(const ActivatedView& view, bool specificity_applied, std::span<const std::string_view> signals,
                       std::span<const std::string_view> filters, std::span<const std::string_view> synths,
                       std::size_t universe);

// A plan borrows its steps; it owns only the arrays and the config.
template <class G>
struct ActivationPlan {
  std::vector<RankSignal<G>*> signals;
  std::vector<FilterPredicate<G>*> filters;
  std::vector<CellSynthesizer<G>*> synths;
  ActivationConfig config;

  // Never fails. Candidates that are not graph nodes score 0; seeds that are
  // not graph nodes contribute nothing.
  ActivatedView rank(const G& graph, std::span<const vesk_core::NodeId> seeds,
                     std::span<const vesk_core::NodeId> candidates) {
    const GraphSource& source = graph;
    PlanScores scores = plan_scores(source, seeds, candidates, config);
    ActivatedView view;
    if (!scores.scored) {
      if (activation_debug()) print_rank_marker(view, false, {}, {}, {}, 0);
      return view;
    }
    RankedList& list = scores.list;
    const std::size_t universe = list.size();
    if (scores.specificity_applied) view.applied.push_back("degree_specificity");
    std::vector<std::string_view> signal_names, filter_names, synth_names;
    for (RankSignal<G>* s : signals) {
      s->apply(graph, list);
      signal_names.push_back(s->name());
      view.applied.push_back(s->name());
    }
    for (FilterPredicate<G>* f : filters) {
      const std::size_t before = list.size();
      std::erase_if(list, [&](const Scored& p) { return !f->keep(graph, p.first, p.second); });
      view.dropped.emplace_back(f->name(), before - list.size());
      filter_names.push_back(f->name());
      view.applied.push_back(f->name());
    }
    sort_ranked(list);
    if (list.size() > config.top_k) list.resize(config.top_k);
    view.ranked = std::move(list);
    view.iterations = scores.iterations;
    for (CellSynthesizer<G>* s : synths) {
      std::vector<SynthCell> cells = s->synthesize(graph, view);
      view.synth_cells.insert(view.synth_cells.end(), std::make_move_iterator(cells.begin()),
                              std::make_move_iterator(cells.end()));
      synth_names.push_back(s->name());
      view.applied.push_back(s->name());
    }
    if (activation_debug())
      print_rank_marker(view, scores.specificity_applied, signal_names, filter_names, synth_names, universe);
    return view;
  }
};

}  // namespace vesk_activation::plan
