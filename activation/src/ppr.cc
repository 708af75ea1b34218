// Personalised-PageRank activation: the score vector, degree specificity, the
// ranked order, the plain activation and its debug marker.
#include "vesk/activation/ppr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "vesk/core/diag.h"

namespace vesk_activation {

using vesk_core::Edge;
using vesk_core::NodeId;

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// NodeId -> position, open addressing with linear probing, key and value in
// one slot (one cache line per probe). Built once per activation over the node
// list; only looked up, never iterated.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const NodeId> nodes) {
    std::size_t cap = 16;
    while (cap < nodes.size() * 2) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{0, NONE});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A repeated id keeps its last position.
      Slot& slot = slots_[find_slot(nodes[i].value)];
      slot.key = nodes[i].value;
      slot.pos = static_cast<std::uint32_t>(i);
    }
  }

  std::uint32_t get(NodeId id) const { return slots_[find_slot(id.value)].pos; }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t pos;  // NONE: empty
  };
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
    while (slots_[slot].pos != NONE && slots_[slot].key != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
};

// The weight of each category: a flat table for the small ids every domain
// uses, the config's map beyond it.
class WeightTable {
 public:
  explicit WeightTable(const ActivationConfig& config) : config_(config) {
    flat_.fill(1.0);
    for (const auto& [category, w] : config.weights)
      if (category.value < flat_.size()) flat_[category.value] = w;
  }
  double get(vesk_core::EdgeCategoryId category) const {
    if (category.value < flat_.size()) return flat_[category.value];
    auto it = config_.weights.find(category);
    return it == config_.weights.end() ? 1.0 : it->second;
  }

 private:
  const ActivationConfig& config_;
  std::array<double, 128> flat_;
};

// The memo of the last id looked up: edges come grouped by their source.
class CachedIndex {
 public:
  explicit CachedIndex(const PositionIndex& index) : index_(index) {}
  std::uint32_t get(NodeId id) {
    if (!has_ || id != last_) {
      last_ = id;
      pos_ = index_.get(id);
      has_ = true;
    }
    return pos_;
  }

 private:
  const PositionIndex& index_;
  NodeId last_;
  std::uint32_t pos_ = NONE;
  bool has_ = false;
};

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
  // Positions are 32-bit, as every index of the graph algorithms.
  if (n >= NONE) {
    Adjacency::over_limit("nodes", ADJACENCY_CAP);
    return {{}, 0};
  }
  const PositionIndex index(nodes);
  const WeightTable weights(config);
  const Walk walk = config.walk;

  // One pass over the edges keeps every mass-carrying link (source position,
  // target position, weight slot) in stream order and sums the out-weights.
  // An iteration then pushes mass along the links in that same order, so each
  // node's incoming sum adds its terms in the order its edges were read.
  struct Link {
    std::uint32_t src;
    std::uint32_t dst;
    std::uint32_t weight;  // index into `weight_values`
  };
  std::vector<double> weight_values;
  std::unordered_map<std::uint32_t, std::uint32_t> weight_slot;  // category -> index
  auto slot_of = [&](vesk_core::EdgeCategoryId category, double w) {
    auto [it, fresh] = weight_slot.try_emplace(category.value, static_cast<std::uint32_t>(weight_values.size()));
    if (fresh) weight_values.push_back(w);
    return it->second;
  };
  std::vector<Link> links;
  // Room for a few edges per node up front, within a bound.
  links.reserve(std::min<std::size_t>(n * (walk == Walk::Both ? 8 : 4), std::size_t{1} << 23));
  std::vector<double> out_weight(n, 0.0);
  CachedIndex from_index(index);
  std::uint32_t last_category = NONE, last_slot = 0;

  bool over = false;
  while (const Edge* e = edges.next()) {
    const double w = weights.get(e->category);
    if (!(w > 0.0)) continue;
    const std::uint32_t f = from_index.get(e->from);
    if (f == NONE) continue;
    const std::uint32_t t = index.get(e->to);
    if (t == NONE) continue;
    if (e->category.value != last_category) {
      last_category = e->category.value;
      last_slot = slot_of(e->category, w);
    }
    if (walk == Walk::Forward || walk == Walk::Both) {
      links.push_back({f, t, last_slot});
      out_weight[f] += w;
    }
    if (walk == Walk::Backward || walk == Walk::Both) {
      links.push_back({t, f, last_slot});
      out_weight[t] += w;
    }
    if (links.size() >= NONE) {
      over = true;
      break;
    }
  }
  if (over) {
    Adjacency::over_limit("kept edges", ADJACENCY_CAP);
    return {{}, 0};
  }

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

  // A node's score and out-weight side by side: one cache line per link. Every
  // link's source has a positive out-weight (the link's own edge added to it).
  struct Mass {
    double r;
    double out;
  };
  std::vector<Mass> mass(n);
  for (std::size_t k = 0; k < n; ++k) mass[k] = Mass{r[k], out_weight[k]};
  std::vector<double> incoming(n);
  std::size_t iterations = 0;
  while (true) {
    ++iterations;
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (mass[k].out == 0.0) m += mass[k].r;
    std::fill(incoming.begin(), incoming.end(), 0.0);
    for (const Link& l : links) {
      const Mass& from = mass[l.src];
      incoming[l.dst] += weight_values[l.weight] * from.r / from.out;
    }
    double delta = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double next = d * (incoming[k] + m * p[k]) + (1.0 - d) * p[k];
      delta += std::abs(mass[k].r - next);
      mass[k].r = next;
    }
    if (delta < config.tolerance || iterations >= config.max_iterations) break;
  }
  for (std::size_t k = 0; k < n; ++k) r[k] = mass[k].r;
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
