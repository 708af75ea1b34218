// Personalised-PageRank activation: the score vector, degree specificity, the
// ranked order, the plain activation and its debug marker.
#include "vesk/activation/ppr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "vesk/core/diag.h"

namespace vesk_activation {

using vesk_core::Edge;
using vesk_core::NodeId;

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// NodeId -> position, open addressing with linear probing. Built once per
// activation over the node list; only looked up, never iterated.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const NodeId> nodes) {
    std::size_t cap = 16;
    while (cap < nodes.size() * 2) cap <<= 1;
    mask_ = cap - 1;
    keys_.resize(cap);
    vals_.assign(cap, NONE);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A repeated id keeps its last position.
      std::size_t slot = find_slot(nodes[i].value);
      keys_[slot] = nodes[i].value;
      vals_[slot] = static_cast<std::uint32_t>(i);
    }
  }

  std::uint32_t get(NodeId id) const { return vals_[find_slot(id.value)]; }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }
  std::size_t find_slot(std::uint64_t key) const {
    std::size_t slot = static_cast<std::size_t>(mix(key)) & mask_;
    while (vals_[slot] != NONE && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> vals_;
};

double edge_weight(const ActivationConfig& config, vesk_core::EdgeCategoryId category) {
  if (config.weights.empty()) return 1.0;
  auto it = config.weights.find(category);
  return it == config.weights.end() ? 1.0 : it->second;
}

// Scores ordered by the ranked order: higher first; NaN after every number.
bool ranked_before(const Scored& a, const Scored& b) {
  const bool an = std::isnan(a.second);
  const bool bn = std::isnan(b.second);
  if (an != bn) return bn;
  if (!an) {
    if (a.second > b.second) return true;
    if (b.second > a.second) return false;
  }
  return a.first.value < b.first.value;
}

std::string join(std::span<const std::string_view> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace

bool activation_debug() {
  static const bool on = vesk_core::diag::debug_switch("VESK_ACTIVATION_DEBUG", vesk_core::diag::SwitchRule::ExactlyOne);
  return on;
}

std::string Marker::text() const {
  std::string drops;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (i) drops += ',';
    drops += fmt::format("{}:{}", dropped[i].first, dropped[i].second);
  }
  return fmt::format(
      "[activation] plan mode={} signals=[{}] filters=[{}] synth=[{}] universe={} kept={} dropped=[{}] synth_cells={}",
      mode, join(signals), join(filters), join(synth), universe, kept, drops, synth_cells);
}

void Marker::print() const { vesk_core::diag::diag_line(text()); }

std::pair<std::vector<double>, std::size_t> ppr_vector(std::span<const NodeId> nodes, EdgeCursor& edges,
                                                       std::span<const NodeId> seeds,
                                                       const ActivationConfig& config) {
  if (nodes.empty() || seeds.empty()) return {{}, 0};
  const std::size_t n = nodes.size();
  // Positions and in-list offsets are 32-bit, as every index of the graph algorithms.
  if (n >= NONE) {
    Adjacency::over_limit("nodes", ADJACENCY_CAP);
    return {{}, 0};
  }
  const PositionIndex index(nodes);

  // One pass over the edges: the kept (from, to, weight) triples in stream order
  // and the out-weights. In-lists are then laid out by a stable counting sort,
  // so each keeps the order in which its edges were read.
  struct Kept {
    std::uint32_t from;  // position the mass leaves
    std::uint32_t to;    // position the mass enters
    double w;
  };
  std::vector<Kept> kept;
  std::vector<double> out_weight(n, 0.0);
  const Walk walk = config.walk;
  while (const Edge* e = edges.next()) {
    const double w = edge_weight(config, e->category);
    if (!(w > 0.0)) continue;
    const std::uint32_t f = index.get(e->from);
    if (f == NONE) continue;
    const std::uint32_t t = index.get(e->to);
    if (t == NONE) continue;
    if (walk == Walk::Forward || walk == Walk::Both) {
      kept.push_back({f, t, w});
      out_weight[f] += w;
    }
    if (walk == Walk::Backward || walk == Walk::Both) {
      kept.push_back({t, f, w});
      out_weight[t] += w;
    }
    if (kept.size() >= NONE) {
      Adjacency::over_limit("kept edges", ADJACENCY_CAP);
      return {{}, 0};
    }
  }

  std::vector<std::uint32_t> offsets(n + 1, 0);
  for (const Kept& k : kept) ++offsets[k.to + 1];
  for (std::size_t i = 1; i <= n; ++i) offsets[i] += offsets[i - 1];
  std::vector<std::uint32_t> in_from(kept.size());
  std::vector<double> in_w(kept.size());
  {
    std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    for (const Kept& k : kept) {
      const std::uint32_t at = cursor[k.to]++;
      in_from[at] = k.from;
      in_w[at] = k.w;
    }
  }
  kept.clear();
  kept.shrink_to_fit();

  std::size_t c = 0;
  for (NodeId s : seeds)
    if (index.get(s) != NONE) ++c;
  if (c == 0) return {{}, 0};
  std::vector<double> p(n, 0.0);
  const double share = 1.0 / static_cast<double>(c);
  for (NodeId s : seeds) {
    const std::uint32_t at = index.get(s);
    if (at != NONE) p[at] = share;
  }

  const double d = std::clamp(config.damping, 0.01, 0.99);
  std::vector<double> r = p;
  if (config.max_iterations == 0) return {std::move(r), 0};

  std::size_t iterations = 0;
  std::vector<double> next(n);
  while (true) {
    ++iterations;
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (out_weight[k] == 0.0) m += r[k];
    double delta = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      double a = 0.0;
      for (std::uint32_t e = offsets[k]; e < offsets[k + 1]; ++e) {
        const std::uint32_t j = in_from[e];
        const double ow = out_weight[j];
        if (ow > 0.0) a += in_w[e] * r[j] / ow;
      }
      next[k] = d * (a + m * p[k]) + (1.0 - d) * p[k];
      delta += std::abs(r[k] - next[k]);
    }
    r.swap(next);
    if (delta < config.tolerance || iterations >= config.max_iterations) break;
  }
  return {std::move(r), iterations};
}

void specificity(RankedList& ranked, EdgeCursor& edges, std::uint8_t mode) {
  std::unordered_map<NodeId, std::uint64_t> degree;
  degree.reserve(ranked.size());
  for (const Scored& s : ranked) degree.emplace(s.first, 0);
  while (const Edge* e = edges.next()) {
    if (auto it = degree.find(e->from); it != degree.end()) ++it->second;
    if (auto it = degree.find(e->to); it != degree.end()) ++it->second;
  }
  for (Scored& s : ranked) {
    const double e = static_cast<double>(degree[s.first]) + 1.0;
    s.second = mode == 2 ? std::log(1.0 + e) * s.second : s.second / e;
  }
}

void sort_ranked(RankedList& list) { std::stable_sort(list.begin(), list.end(), ranked_before); }

namespace {

// The plain activation over a node list and an edge-stream factory (called
// once for the scores and once more for the degree specificity).
template <class OpenEdges>
ActivatedView activate_with(std::span<const NodeId> nodes, OpenEdges&& open_edges, std::span<const NodeId> seeds,
                            const ActivationConfig& config) {
  ActivatedView view;
  if (nodes.empty() || seeds.empty()) {
    if (activation_debug()) Marker::empty("activate").print();
    return view;
  }
  std::vector<double> scores;
  {
    std::unique_ptr<EdgeCursor> edges = open_edges();
    std::tie(scores, view.iterations) = ppr_vector(nodes, *edges, seeds, config);
  }
  RankedList ranked;
  ranked.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) ranked.emplace_back(nodes[i], scores[i]);
  if (config.degree_specificity != 0) {
    std::unique_ptr<EdgeCursor> edges = open_edges();
    specificity(ranked, *edges, config.degree_specificity);
    view.applied.push_back("degree_specificity");
  }
  std::erase_if(ranked, [](const Scored& s) { return !(s.second > 0.0); });
  const std::size_t u = ranked.size();
  const std::size_t keep = std::min(config.top_k, u);
  // Positive scores only and (positive scores come from indexed positions only)
  // distinct ids: the order is total, so selecting the best `keep` and sorting
  // those equals sorting everything and cutting.
  if (keep < u / 2) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                      ranked_before);
    ranked.resize(keep);
  } else {
    sort_ranked(ranked);
    ranked.resize(keep);
  }
  view.ranked = std::move(ranked);
  if (activation_debug()) {
    Marker marker = Marker::empty("activate");
    marker.universe = u;
    marker.kept = view.ranked.size();
    if (config.degree_specificity != 0) marker.signals.push_back("degree_specificity");
    marker.print();
  }
  return view;
}

}  // namespace

ActivatedView activate_view(std::span<const NodeId> nodes, std::span<const Edge> edges, std::span<const NodeId> seeds,
                            const ActivationConfig& config) {
  return activate_with(
      nodes, [&] { return std::make_unique<SpanEdgeCursor>(edges); }, seeds, config);
}

ActivatedView activate_view(const GraphSource& graph, std::span<const NodeId> seeds, const ActivationConfig& config) {
  const std::vector<NodeId> nodes = graph.node_ids();
  return activate_with(
      nodes, [&] { return graph.edges(); }, seeds, config);
}

ActivateResult activate(std::span<const NodeId> nodes, std::span<const Edge> edges, std::span<const NodeId> seeds,
                        const ActivationConfig& config) {
  ActivatedView v = activate_view(nodes, edges, seeds, config);
  return {std::move(v.ranked), v.iterations};
}

ActivateResult activate(const GraphSource& graph, std::span<const NodeId> seeds, const ActivationConfig& config) {
  ActivatedView v = activate_view(graph, seeds, config);
  return {std::move(v.ranked), v.iterations};
}

}  // namespace vesk_activation
