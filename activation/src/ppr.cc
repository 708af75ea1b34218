// Personalised-PageRank activation: the score vector, degree specificity, the
// ranked order, the plain activation and its debug marker.
#include "vesk/activation/ppr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "vesk/core/big_alloc.h"
#include "vesk/core/diag.h"

namespace vesk_activation {

using vesk_core::Edge;
using vesk_core::NodeId;

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// NodeId -> position over a node list; a repeated id keeps its last position.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const NodeId> nodes) {
    index_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) index_.assign(nodes[i], static_cast<std::uint32_t>(i));
  }
  // NONE when id is not listed.
  std::uint32_t get(NodeId id) const { return index_.find(id).value_or(NONE); }

 private:
  NodeIndex index_;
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

// Set bits of x. The baseline instruction set has no population count
// instruction, and the library call it falls back to is slower than this.
inline std::uint32_t bit_count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::uint32_t>((x * 0x0101010101010101ull) >> 56);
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

// The positions of a node list and the edges between listed nodes, in stream
// order: everything a score computation reads of the graph.
struct EdgeTable::Impl {
  explicit Impl(std::span<const NodeId> list) : nodes(list.begin(), list.end()), index(list) {}
  struct Link {
    std::uint32_t from;
    std::uint32_t to;
    vesk_core::EdgeCategoryId category;
  };
  NodeList nodes;
  PositionIndex index;
  vesk_core::BigVector<Link> links;
  bool too_many_nodes = false;  // positions are 32-bit
  bool too_many_links = false;
};

EdgeTable::EdgeTable() = default;
EdgeTable::~EdgeTable() = default;
EdgeTable::EdgeTable(EdgeTable&&) noexcept = default;
EdgeTable& EdgeTable::operator=(EdgeTable&&) noexcept = default;

std::size_t EdgeTable::node_count() const { return impl_ ? impl_->nodes.size() : 0; }

std::span<const NodeId> EdgeTable::nodes() const {
  if (!impl_) return {};
  return {impl_->nodes.data(), impl_->nodes.size()};
}

EdgeTable EdgeTable::read(std::span<const NodeId> nodes, EdgeCursor& edges) {
  EdgeTable table;
  if (nodes.size() >= NONE) {
    auto none = std::make_unique<Impl>(std::span<const NodeId>{});
    none->too_many_nodes = true;
    table.impl_ = std::move(none);
    return table;
  }
  auto impl = std::make_unique<Impl>(nodes);
  Impl& t = *impl;
  t.links.reserve(std::min<std::size_t>(nodes.size() * 4, std::size_t{1} << 22));
  CachedIndex from_index(t.index);
  while (const Edge* e = edges.next()) {
    const std::uint32_t f = from_index.get(e->from);
    if (f == NONE) continue;
    const std::uint32_t to = t.index.get(e->to);
    if (to == NONE) continue;
    if (t.links.size() >= NONE) {
      t.too_many_links = true;
      break;
    }
    t.links.push_back({f, to, e->category});
  }
  table.impl_ = std::move(impl);
  return table;
}

EdgeTable EdgeTable::read(const GraphSource& graph) {
  const NodeList nodes = graph.node_ids();
  std::unique_ptr<EdgeCursor> edges = graph.edges();
  return read(nodes, *edges);
}

std::pair<Scores, std::size_t> ppr_vector(std::span<const NodeId> nodes, EdgeCursor& edges,
                                          std::span<const NodeId> seeds, const ActivationConfig& config) {
  if (nodes.empty() || seeds.empty()) return {{}, 0};
  return ppr_vector(EdgeTable::read(nodes, edges), seeds, config);
}

std::pair<Scores, std::size_t> ppr_vector(const EdgeTable& table, std::span<const NodeId> seeds,
                                          const ActivationConfig& config) {
  if (table.node_count() == 0 || seeds.empty()) {
    if (table.impl_ && table.impl_->too_many_nodes) Adjacency::over_limit("nodes", ADJACENCY_CAP);
    return {{}, 0};
  }
  const EdgeTable::Impl& t = *table.impl_;
  const std::size_t n = t.nodes.size();
  const PositionIndex& index = t.index;
  const WeightTable weights(config);
  const Walk walk = config.walk;
  const bool forward = walk == Walk::Forward || walk == Walk::Both;
  const bool backward = walk == Walk::Backward || walk == Walk::Both;

  // The links of positive weight, in stream order, with their weight as a slot
  // of distinct weight values; the out-weights summed in that order.
  struct Kept {
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t slot;
  };
  if (t.too_many_links) {
    Adjacency::over_limit("kept edges", ADJACENCY_CAP);
    return {{}, 0};
  }
  std::vector<double> slot_weight;
  std::unordered_map<std::uint64_t, std::uint32_t> slot_of_bits;  // weight bits -> slot
  vesk_core::BigVector<Kept> kept;
  kept.reserve(t.links.size());
  vesk_core::BigVector<double> out_weight(n, 0.0);
  std::uint32_t last_category = NONE, last_slot = 0;
  double last_w = 0.0;
  const std::size_t per_edge = (forward ? 1 : 0) + (backward ? 1 : 0);
  for (const EdgeTable::Impl::Link& l : t.links) {
    if (l.category.value != last_category) {
      last_category = l.category.value;
      last_w = weights.get(l.category);
      if (last_w > 0.0) {
        auto [it, fresh] = slot_of_bits.try_emplace(std::bit_cast<std::uint64_t>(last_w),
                                                    static_cast<std::uint32_t>(slot_weight.size()));
        if (fresh) slot_weight.push_back(last_w);
        last_slot = it->second;
      }
    }
    const double w = last_w;
    if (!(w > 0.0)) continue;
    if (forward) out_weight[l.from] += w;
    if (backward) out_weight[l.to] += w;
    kept.push_back({l.from, l.to, last_slot});
    if (kept.size() * per_edge >= NONE) {
      Adjacency::over_limit("kept edges", ADJACENCY_CAP);
      return {{}, 0};
    }
  }

  std::size_t c = 0;
  for (NodeId s : seeds)
    if (index.get(s) != NONE) ++c;
  if (c == 0) return {{}, 0};
  vesk_core::BigVector<double> p(n, 0.0);
  const double share = 1.0 / static_cast<double>(c);
  for (NodeId s : seeds) {
    const std::uint32_t at = index.get(s);
    if (at != NONE) p[at] = share;
  }

  const double d = std::clamp(config.damping, 0.01, 0.99);
  vesk_core::BigVector<double> r = p;
  if (config.max_iterations == 0) return {std::move(r), 0};

  // A link from j carries w * r[j] / out[j] of its source's mass; every link
  // of one source with one weight value carries the same amount. Those amounts
  // are the terms: worked out once per iteration, one division each, instead
  // of once per link. A term is (source, weight slot); its number is the
  // source's first term plus the rank of the slot among the source's slots.
  // Sources with more slots than a mask holds get one term per link instead.
  const std::size_t slots = slot_weight.size();
  const bool by_mask = slots <= 64;
  vesk_core::BigVector<std::uint64_t> mask;
  vesk_core::BigVector<std::uint32_t> first_term;
  vesk_core::BigVector<std::uint32_t> term_src;
  vesk_core::BigVector<double> term_w;
  if (by_mask) {
    mask.assign(n, 0);
    for (const Kept& k : kept) {
      if (forward) mask[k.from] |= std::uint64_t{1} << k.slot;
      if (backward) mask[k.to] |= std::uint64_t{1} << k.slot;
    }
    first_term.resize(n);
    std::size_t total = 0;
    for (std::size_t j = 0; j < n; ++j) {
      first_term[j] = static_cast<std::uint32_t>(total);
      total += bit_count(mask[j]);
    }
    term_src.reserve(total);
    term_w.reserve(total);
    for (std::size_t j = 0; j < n; ++j)
      for (std::uint64_t m = mask[j]; m != 0; m &= m - 1) {
        term_src.push_back(static_cast<std::uint32_t>(j));
        term_w.push_back(slot_weight[static_cast<std::size_t>(std::countr_zero(m))]);
      }
  }
  auto term_of = [&](std::uint32_t src, std::uint32_t slot) -> std::uint32_t {
    const std::uint64_t below = mask[src] & ((std::uint64_t{1} << slot) - 1);
    return first_term[src] + bit_count(below);
  };

  // Each node's incoming links, in the order the links were made (stream
  // order; for an edge walked both ways its forward link first): a counting
  // sort by target that keeps that order, so every incoming sum adds its terms
  // in the order the edges were read.
  vesk_core::BigVector<std::uint32_t> start(n + 1, 0);
  for (const Kept& k : kept) {
    if (forward) ++start[k.to + 1];
    if (backward) ++start[k.from + 1];
  }
  for (std::size_t k = 0; k < n; ++k) start[k + 1] += start[k];
  vesk_core::BigVector<std::uint32_t> in_terms(start[n]);
  {
    vesk_core::BigVector<std::uint32_t> fill(start.begin(), start.end() - 1);
    auto add = [&](std::uint32_t src, std::uint32_t dst, std::uint32_t slot) {
      std::uint32_t term;
      if (by_mask) {
        term = term_of(src, slot);
      } else {
        term = static_cast<std::uint32_t>(term_src.size());
        term_src.push_back(src);
        term_w.push_back(slot_weight[slot]);
      }
      in_terms[fill[dst]++] = term;
    };
    for (const Kept& k : kept) {
      if (forward) add(k.from, k.to, k.slot);
      if (backward) add(k.to, k.from, k.slot);
    }
  }
  kept = {};
  mask = {};
  first_term = {};

  vesk_core::BigVector<double> term_value(term_src.size());
  std::size_t iterations = 0;
  while (true) {
    ++iterations;
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (out_weight[k] == 0.0) m += r[k];
    // Every term's source has a positive out-weight (its own link added to it).
    for (std::size_t t = 0; t < term_value.size(); ++t) {
      const std::uint32_t j = term_src[t];
      term_value[t] = term_w[t] * r[j] / out_weight[j];
    }
    double delta = 0.0;
    const std::uint32_t* in = in_terms.data();
    for (std::size_t k = 0; k < n; ++k) {
      double a = 0.0;
      for (std::uint32_t e = start[k], end = start[k + 1]; e < end; ++e) a += term_value[in[e]];
      const double next = d * (a + m * p[k]) + (1.0 - d) * p[k];
      delta += std::abs(r[k] - next);
      r[k] = next;
    }
    if (delta < config.tolerance || iterations >= config.max_iterations) break;
  }
  return {std::move(r), iterations};
}

void specificity(std::span<Scored> ranked, EdgeCursor& edges, std::uint8_t mode) {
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
template <class OpenEdges, class ComputeScores>
ActivatedView activate_with(std::span<const NodeId> nodes, OpenEdges&& open_edges, ComputeScores&& compute,
                            std::span<const NodeId> seeds, const ActivationConfig& config) {
  ActivatedView view;
  if (nodes.empty() || seeds.empty()) {
    if (activation_debug()) Marker::empty("activate").print();
    return view;
  }
  Scores scores;
  std::tie(scores, view.iterations) = compute();
  // Only positive scores are kept, and a score that is not positive stays so
  // under the degree rescaling (0 scales to 0, NaN stays NaN), so the list is
  // cut to positive scores first and once more after the rescaling.
  vesk_core::BigVector<Scored> positive;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > 0.0) positive.emplace_back(nodes[i], scores[i]);
  scores = {};
  if (config.degree_specificity != 0) {
    std::unique_ptr<EdgeCursor> edges = open_edges();
    specificity(positive, *edges, config.degree_specificity);
    view.applied.push_back("degree_specificity");
  }
  std::erase_if(positive, [](const Scored& s) { return !(s.second > 0.0); });
  const std::size_t u = positive.size();
  const std::size_t keep = std::min(config.top_k, u);
  // Positive scores only and (positive scores come from indexed positions only)
  // distinct ids: the order is total, so selecting the best `keep` and sorting
  // those equals sorting everything and cutting.
  if (keep < u / 2) {
    std::partial_sort(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(keep), positive.end(),
                      ranked_before);
  } else {
    std::stable_sort(positive.begin(), positive.end(), ranked_before);
  }
  RankedList ranked(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(keep));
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

// activate_with, the scores computed over one more stream of the factory.
template <class OpenEdges>
ActivatedView activate_streamed(std::span<const NodeId> nodes, OpenEdges&& open_edges, std::span<const NodeId> seeds,
                                const ActivationConfig& config) {
  auto compute = [&] {
    std::unique_ptr<EdgeCursor> stream = open_edges();
    return ppr_vector(nodes, *stream, seeds, config);
  };
  return activate_with(nodes, open_edges, compute, seeds, config);
}

}  // namespace

ActivatedView activate_view(std::span<const NodeId> nodes, std::span<const Edge> edges, std::span<const NodeId> seeds,
                            const ActivationConfig& config) {
  return activate_streamed(
      nodes, [&] { return std::make_unique<SpanEdgeCursor>(edges); }, seeds, config);
}

ActivatedView activate_view(const GraphSource& graph, std::span<const NodeId> seeds, const ActivationConfig& config) {
  const NodeList nodes = graph.node_ids();
  return activate_streamed(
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

ActivateResult activate(const GraphSource& graph, const EdgeTable& table, std::span<const NodeId> seeds,
                        const ActivationConfig& config) {
  auto open = [&] { return graph.edges(); };
  auto compute = [&] { return ppr_vector(table, seeds, config); };
  ActivatedView v = activate_with(table.nodes(), open, compute, seeds, config);
  return {std::move(v.ranked), v.iterations};
}

}  // namespace vesk_activation
