// The split planner: cuts the module or community quotient of a scope into 2
// to 8 parts by repeated minimum-cut bisection (preferring cuts that leave a
// share of the nodes on the smaller side), or separates a source from a sink
// by the cheapest s-t cut, then describes and checks the plan.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vesk/activation/algo/cut.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/governance/splits_plan.h"

namespace vesk_engine::splits {

namespace {

namespace community = vesk_activation::algo::community;
namespace cut = vesk_activation::algo::cut;
using vesk_code_domain::unicode_ws::trim;
using u128 = unsigned __int128;

// Subtracts without wrapping below zero. Saturated sums may be smaller than their true value, so
// taking parts away from them could otherwise turn into a huge number.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Whether weight1 / small1 < weight2 / small2, exactly.
bool lower_ratio(std::uint64_t weight1, std::uint64_t small1, std::uint64_t weight2, std::uint64_t small2) {
  // Cross-multiplying avoids rounding, and 128 bits hold any product of two 64-bit values.
  // Comparing 5/4 with 3/2 tests 5*2 < 3*4, that is 10 < 12, so the first is lower.
  return static_cast<u128>(weight1) * small2 < static_cast<u128>(weight2) * small1;
}
bool equal_ratio(std::uint64_t weight1, std::uint64_t small1, std::uint64_t weight2, std::uint64_t small2) {
  return static_cast<u128>(weight1) * small2 == static_cast<u128>(weight2) * small1;
}

// The smaller side can never hold more than half, so a larger share could not be met and is cut to
// 0.5. Negative values become 0, and NaN or infinity falls back to 0.1.
double effective_share(double share) { return std::isfinite(share) ? std::clamp(share, 0.0, 0.5) : 0.1; }

// One bisection's side A, refined by single moves while a move lowers the
// cut's weight per node on the smaller side. Per-side weights are updated for
// the moved vertex's neighbours only, so a pass is linear in the part's pairs.
void refine(const WeightedGraph& sub, std::span<const std::uint64_t> local_sizes, std::uint64_t total,
            double threshold, std::vector<bool>& in_a) {
  const std::size_t k = in_a.size();
  // For vertex i these hold the weight of its links into side A and into side B. They let each
  // trial move be priced without reading its neighbours again.
  std::vector<std::uint64_t> to_a(k, 0);
  std::vector<std::uint64_t> to_b(k, 0);
  std::uint64_t cut_weight = 0;
  std::uint64_t size_a = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    if (in_a[i]) size_a = add_saturating(size_a, local_sizes[i]);
    for (const community::Neighbour& nb : sub.neighbours(i)) {
      auto& side = in_a[nb.node] ? to_a[i] : to_b[i];
      side = add_saturating(side, nb.weight);
      // A link is seen from both of its ends, so only the end with the lower index adds it to the
      // cut weight.
      if (i < nb.node && in_a[i] != in_a[nb.node]) cut_weight = add_saturating(cut_weight, nb.weight);
    }
  }
  auto small_of = [&](std::uint64_t a) { return std::min(a, total - a); };

  // Each pass makes at most one move, the best one found over all vertices. An accepted move
  // strictly lowers the ratio, and the cap of k passes bounds the work as well.
  for (std::size_t pass = 0; pass < k; ++pass) {
    const std::uint64_t small = small_of(size_a);
    std::optional<std::uint32_t> best;
    std::uint64_t best_cut = 0;
    std::uint64_t best_small = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint64_t other = in_a[i] ? to_b[i] : to_a[i];
      const std::uint64_t own = in_a[i] ? to_a[i] : to_b[i];
      // Moving a vertex frees its links to the other side and cuts those to its own. With a cut of
      // 10, 6 to the other side and 2 to its own, the new cut is 10 - 6 + 2 = 6.
      const std::uint64_t new_cut = add_saturating(sub_floor(cut_weight, other), own);
      const std::uint64_t new_a = in_a[i] ? size_a - local_sizes[i] : add_saturating(size_a, local_sizes[i]);
      if (new_a > total) continue;
      const std::uint64_t new_small = small_of(new_a);
      // A move may not empty a side or push the smaller side under the share that the chosen phase
      // already met, so refining never gives up the balance.
      if (new_small == 0 || static_cast<double>(new_small) < threshold) continue;
      if (!lower_ratio(new_cut, new_small, cut_weight, small)) continue;
      // Equal ratios go to the lighter cut, and if that is equal too the vertex with the lower
      // index stays, which keeps the result repeatable.
      if (!best || lower_ratio(new_cut, new_small, best_cut, best_small) ||
          (equal_ratio(new_cut, new_small, best_cut, best_small) && new_cut < best_cut)) {
        best = i;
        best_cut = new_cut;
        best_small = new_small;
      }
    }
    if (!best) return;
    const std::uint32_t v = *best;
    const bool to_side_a = !in_a[v];
    in_a[v] = to_side_a;
    size_a = to_side_a ? add_saturating(size_a, local_sizes[v]) : size_a - local_sizes[v];
    cut_weight = best_cut;
    // Only the neighbours' sums change, because the moved vertex's own neighbours stay where they
    // are. From a neighbour's point of view the link's weight passes from one side's sum to the
    // other's.
    for (const community::Neighbour& nb : sub.neighbours(v)) {
      auto& gain = to_side_a ? to_a[nb.node] : to_b[nb.node];
      auto& loss = to_side_a ? to_b[nb.node] : to_a[nb.node];
      gain = add_saturating(gain, nb.weight);
      loss = sub_floor(loss, nb.weight);
    }
  }
}

}  // namespace

// Splits one part in two, or gives nullopt when it has no minimum cut. The units must be in
// ascending order, since they are found by binary search. Both halves keep that order, so they can
// be passed in again.
std::optional<Bisection> bisect(std::span<const std::uint32_t> units, const WeightedGraph& unit_graph,
                                std::span<const std::uint64_t> sizes, double share) {
  // 1. The part's sub-graph over local indexes.
  const std::size_t k = units.size();
  std::vector<community::WeightedPair> pairs;
  for (std::uint32_t i = 0; i < k; ++i) {
    for (const community::Neighbour& nb : unit_graph.neighbours(units[i])) {
      // Each link is taken once, from its lower end. Links to units outside this part are dropped
      // just below, so the cut looks only at weight inside the part.
      if (nb.node <= units[i]) continue;
      const auto j = std::lower_bound(units.begin(), units.end(), nb.node);
      if (j == units.end() || *j != nb.node) continue;
      pairs.push_back({i, static_cast<std::uint32_t>(j - units.begin()), nb.weight});
    }
  }
  const WeightedGraph sub = WeightedGraph::from_pairs(k, pairs);

  // 2. Its minimum cut with every phase.
  const std::optional<cut::MinCut> min_cut = cut::stoer_wagner(sub);
  if (!min_cut) return std::nullopt;

  // 3-4. The admissible phase of the lowest weight per node on its smaller side.
  std::vector<std::uint64_t> local_sizes(k);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < k; ++i) {
    local_sizes[i] = sizes[units[i]];
    total = add_saturating(total, local_sizes[i]);
  }
  // The share is measured against this part's own nodes, not the whole scope. A part of 40 nodes
  // with a share of 0.1 needs at least 4 on its smaller side.
  const double threshold = static_cast<double>(total) * share;
  const cut::PhaseCut* chosen = nullptr;
  std::uint64_t chosen_small = 0;
  for (const cut::PhaseCut& phase : min_cut->phases) {
    std::uint64_t s = 0;
    for (const std::uint32_t m : phase.members) s = add_saturating(s, local_sizes[m]);
    // The inner min keeps the subtraction from wrapping if the phase's sum ever exceeded the
    // total.
    const std::uint64_t small = std::min(s, total - std::min(s, total));
    if (small == 0 || static_cast<double>(small) < threshold) continue;
    // Weight per node is compared rather than weight alone, so a cut of 6 that frees 4 nodes (1.5)
    // beats a cut of 2 that frees a single one (2). Equal ratios go to the lighter cut, then to
    // the earlier phase.
    if (chosen == nullptr || lower_ratio(phase.weight, small, chosen->weight, chosen_small) ||
        (equal_ratio(phase.weight, small, chosen->weight, chosen_small) && phase.weight < chosen->weight)) {
      chosen = &phase;
      chosen_small = small;
    }
  }

  // 5-6. Refine the chosen phase, or fall back to the plain minimum cut.
  std::vector<bool> in_a(k, false);
  if (chosen != nullptr) {
    for (const std::uint32_t m : chosen->members) in_a[m] = true;
    refine(sub, local_sizes, total, threshold, in_a);
  } else {
    // No phase met the share, so the plain minimum cut is taken without refining, and met_share
    // tells the caller that the balance was missed.
    for (std::size_t i = 0; i < k && i < min_cut->side.size(); ++i) in_a[i] = min_cut->side[i];
  }

  // 7. The side of the part's first unit comes first.
  Bisection out;
  out.met_share = chosen != nullptr;
  // This is the weight of the plain minimum cut, which can be lower than that of the cut actually
  // returned.
  out.min_weight = min_cut->weight;
  for (std::size_t i = 0; i < k; ++i) (in_a[i] == in_a[0] ? out.first : out.second).push_back(units[i]);
  return out;
}

std::expected<std::string_view, std::string> quotient_of(std::string_view word) {
  // Surrounding space and ASCII case are ignored, and singular and plural both map to the singular
  // label that the answer carries. The error text quotes the word as it was given.
  const std::string lower = vesk_code_domain::path_text::ascii_lower(trim(word));
  if (lower == "module" || lower == "modules") return "module";
  if (lower == "community" || lower == "communities") return "community";
  return std::unexpected(fmt::format("unknown split quotient `{}` (expected module or community)", word));
}

SplitAnswer splits(const MergedGraph& graph, const services::LabelMap& labels, const SplitArgs& args) {
  // 1. Mode.
  const bool st = args.source.has_value() || args.sink.has_value();
  const std::string_view mode = st ? "st" : "global";

  // 2. Quotient choice.
  const std::string_view named = trim(args.quotient);
  // A blank quotient means module. An unknown word ends in an empty answer with a note, like the
  // other refusals in this function, and no exception is thrown.
  const auto quotient = named.empty() ? std::expected<std::string_view, std::string>("module") : quotient_of(named);
  if (!quotient) {
    return finish(empty(graph, args, mode, "none", 0,
                        fmt::format("no split quotient is named `{}`; use module or community", named)),
                  args.surface);
  }
  const std::string_view label = *quotient;
  const bool by_module = label == "module";

  // 3-4. Scope, then the units under it.
  const answers::Locator locator(graph);
  std::optional<std::string> prefix;
  if (args.scope) prefix = answers::resolve_scope(graph, *args.scope);
  const Quotient q = by_module ? module_quotient(graph, locator, labels, prefix)
                               : community_quotient(graph, locator, labels, prefix, args.seed);
  const std::size_t n = q.unit_count();

  // 5. Unit count, before anything of the st mode.
  if (n < 2) {
    const std::string under = args.scope ? fmt::format(" under `{}`", *args.scope) : std::string();
    return finish(empty(graph, args, mode, label, n,
                        fmt::format("fewer than two units in scope: {} {} unit(s){}", n, label, under)),
                  args.surface);
  }
  if (n > MAX_UNITS) {
    return finish(empty(graph, args, mode, label, n,
                        fmt::format("too many units ({}) for Stoer-Wagner (at most {}); narrow --scope", n, MAX_UNITS)),
                  args.surface);
  }

  // 6. Unit sizes and the unit graph.
  std::vector<std::uint64_t> sizes(n, 0);
  // unit_of has one entry per candidate node, so a unit's size is the number of candidates it
  // holds.
  for (const std::uint32_t u : q.unit_of) ++sizes[u];
  std::vector<community::WeightedPair> unit_pairs;
  unit_pairs.reserve(q.edges.size());
  for (const WeightedEdge& e : q.edges) {
    const std::uint32_t a = q.unit_of[e.from];
    const std::uint32_t b = q.unit_of[e.to];
    // Links within a unit are left out: units are never divided, so no plan can cut them.
    if (a != b) unit_pairs.push_back({a, b, e.weight});
  }
  const WeightedGraph unit_graph = WeightedGraph::from_pairs(n, unit_pairs);

  const double share = effective_share(args.min_share);
  std::vector<std::vector<std::uint32_t>> parts;
  bool balanced = true;
  std::uint64_t global_min = 0;
  if (!st) {
    // 7. Global mode: bisect the largest part until there are enough.
    const std::uint64_t want = std::clamp<std::uint64_t>(args.parts, 2, 8);
    std::vector<std::uint64_t> part_sizes;
    parts.emplace_back(n);
    // The first part lists the units in ascending order, which bisect relies on.
    for (std::uint32_t u = 0; u < n; ++u) parts.front()[u] = u;
    part_sizes.push_back(q.unit_of.size());
    bool first = true;
    while (parts.size() < want) {
      std::optional<std::size_t> pick;
      for (std::size_t p = 0; p < parts.size(); ++p) {
        // Parts of a single unit cannot be cut and are passed over however large they are. The
        // strict comparison keeps the earliest of equally large parts.
        if (parts[p].size() >= 2 && (!pick || part_sizes[p] > part_sizes[*pick])) pick = p;
      }
      if (!pick) break;
      std::optional<Bisection> halves = bisect(parts[*pick], unit_graph, sizes, share);
      if (!halves) break;
      // Only the first bisection sees all units, so only its minimum cut is the global one. Later
      // ones cover a single part.
      if (first) global_min = halves->min_weight;
      first = false;
      // One bisection that misses the share marks the whole plan as unbalanced, even if later ones
      // meet it.
      balanced = balanced && halves->met_share;
      auto size_of = [&](const std::vector<std::uint32_t>& us) {
        std::uint64_t s = 0;
        for (const std::uint32_t u : us) s = add_saturating(s, sizes[u]);
        return s;
      };
      // Sizes must be taken before the halves are moved into parts below. The first half takes the
      // place of the part that was cut and the second goes to the end, in both lists alike.
      part_sizes[*pick] = size_of(halves->first);
      part_sizes.push_back(size_of(halves->second));
      parts[*pick] = std::move(halves->first);
      parts.push_back(std::move(halves->second));
    }
    if (parts.size() >= 2) number_parts(parts, sizes, q.unit_names);
  } else {
    // 9. st mode: the cheapest cut between the anchors.
    auto st_empty = [&](std::string note) {
      return finish(empty(graph, args, "st", label, n, std::move(note)), args.surface);
    };
    if (!args.source) return st_empty("an s-t split needs both a source and a sink; the source is not set");
    if (!args.sink) return st_empty("an s-t split needs both a source and a sink; the sink is not set");
    // Finding the anchors can fail with a message of its own, which becomes the note of the empty
    // answer.
    const auto anchors = anchored(graph, q, args);
    if (!anchors) return st_empty(anchors.error());
    const auto st_cut = cut::min_st_cut(unit_graph, anchors->source, anchors->sink);
    if (!st_cut) {
      return st_empty(fmt::format("no s-t cut separates source `{}` from sink `{}`", trim(*args.source),
                                  trim(*args.sink)));
    }
    parts.resize(2);
    std::uint64_t total = 0;
    std::uint64_t source_size = 0;
    for (std::uint32_t u = 0; u < n; ++u) {
      // A unit that the cut's side list does not cover is placed with the sink, so every unit
      // lands in exactly one part.
      const bool source_side = u < st_cut->source_side.size() && st_cut->source_side[u];
      parts[source_side ? 0 : 1].push_back(u);
      total = add_saturating(total, sizes[u]);
      if (source_side) source_size = add_saturating(source_size, sizes[u]);
    }
    const std::uint64_t small = std::min(source_size, total - source_size);
    // The share does not steer this cut; it is only checked afterwards. An unbalanced s-t plan is
    // still returned, with the flag turned off.
    balanced = small != 0 && static_cast<double>(small) >= static_cast<double>(total) * share;
    // The overall minimum cut is computed only for comparison with the s-t cut's weight, and stays
    // 0 if there is none.
    if (const auto whole = cut::stoer_wagner(unit_graph)) global_min = whole->weight;
  }

  // 10. The answer: parts of units and candidates, cut edges, descriptions, checks.
  std::vector<std::uint32_t> part_of_unit(n, 0);
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    for (const std::uint32_t u : parts[p]) part_of_unit[u] = p;
  }
  std::vector<std::uint32_t> part_of(q.candidates.size());
  // A candidate takes the part of its unit, so nodes of one unit always stay together.
  for (std::size_t i = 0; i < part_of.size(); ++i) part_of[i] = part_of_unit[q.unit_of[i]];

  CutEdges cut_rows = cut_edges(q.edges, part_of, q.candidates, locator, args.max_cut_edges);
  const services::ServiceKeying keying = services::default_keying(graph);
  SplitAnswer answer;
  answer.mode = std::string(mode);
  answer.quotient = std::string(label);
  answer.units = n;
  answer.parts = describe_parts(q, part_of, parts, keying, labels, locator);
  answer.cut_weight = cut_rows.weight;
  answer.global_min_weight = global_min;
  answer.balanced = balanced;
  answer.cut_edges_total = cut_rows.total;
  // The rows are moved out last, after the weight and the total have been read from the same
  // result.
  answer.cut_edges = std::move(cut_rows.rows);
  // Reads the parts already described in the answer, so it has to come after they are filled in.
  answer.arch = arch_diff(answer.parts);
  // This index is built once and shared by the two checks that follow, the shared writes and the
  // cycles between parts.
  const auto members = member_index(q.candidates);
  answer.shared_writes = shared_writes(graph, q.candidates, members, part_of, locator);
  answer.cycles =
      part_cycles(graph, q.candidates, members, part_of, static_cast<std::uint32_t>(parts.size()), locator);
  answer.tier = "heuristic";
  return finish(std::move(answer), args.surface);
}

}  // namespace vesk_engine::splits
