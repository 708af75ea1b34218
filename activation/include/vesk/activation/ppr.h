#pragma once
// Personalised-PageRank activation: ranks the nodes of a graph by how strongly
// they are connected to a set of seed nodes. A walker follows weighted edges
// and, with the remaining chance at every step, jumps back to the seeds; edge
// weights come from the edge category (ActivationConfig::weights).
//
// Everything here is deterministic: sums run in the given node and edge order,
// and ranked lists order by score descending, then NodeId ascending.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/activation/activation_config.h"
#include "vesk/activation/graph_source.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/ids.h"

namespace vesk_activation {

// A (node, score) pair of a ranked list.
using Scored = std::pair<vesk_core::NodeId, double>;
using RankedList = std::vector<Scored>;

// A record a cell synthesizer proposes for a ranked node. Plans only collect
// and count these; nothing writes them into a graph.
struct SynthCell {
  vesk_core::NodeId node;
  vesk_core::Cell cell;
  bool operator==(const SynthCell&) const = default;
};

// The result of an activation or of a ranking plan.
struct ActivatedView {
  RankedList ranked;                                        // sort_ranked order, at most top_k long
  std::vector<std::pair<std::string_view, std::size_t>> dropped;  // (filter name, removed); plans only
  std::vector<SynthCell> synth_cells;                       // plans only
  std::vector<std::string_view> applied;                    // step names, in order
  std::size_t iterations = 0;                               // power iterations run
};

// The plain activation's result: the ranked pairs and the iteration count.
struct ActivateResult {
  RankedList ranked;
  std::size_t iterations = 0;
};

// The one-line debug summary of an activation ("activate") or a plan ("rank").
struct Marker {
  std::string_view mode;
  std::vector<std::string_view> signals;
  std::vector<std::string_view> filters;
  std::vector<std::string_view> synth;
  std::size_t universe = 0;
  std::size_t kept = 0;
  std::span<const std::pair<std::string_view, std::size_t>> dropped;
  std::size_t synth_cells = 0;

  // Every list empty and every count 0.
  static Marker empty(std::string_view mode) {
    Marker m;
    m.mode = mode;
    return m;
  }

  // "[activation] plan mode={} signals=[{}] filters=[{}] synth=[{}] universe={}
  // kept={} dropped=[{}] synth_cells={}" (lists joined by ",", pairs as name:count).
  std::string text() const;
  // The text as one stderr line.
  void print() const;
};

// Whether VESK_ACTIVATION_DEBUG is exactly "1". Read once per process.
bool activation_debug();

// An edge stream over a list of edges.
class SpanEdgeCursor final : public EdgeCursor {
 public:
  explicit SpanEdgeCursor(std::span<const vesk_core::Edge> edges) : edges_(edges) {}
  const vesk_core::Edge* next() override { return pos_ < edges_.size() ? &edges_[pos_++] : nullptr; }

 private:
  std::span<const vesk_core::Edge> edges_;
  std::size_t pos_ = 0;
};

// One score per position of `nodes` (empty when there are no nodes, no seeds or
// no seed among the nodes) and the number of iterations run. Only from, to and
// category of an edge are read; the stream is consumed (left unread when there
// are no nodes or no seeds).
// Scores live in a big-array allocation (vesk/core/big_alloc.h).
using Scores = vesk_core::BigVector<double>;
std::pair<Scores, std::size_t> ppr_vector(std::span<const vesk_core::NodeId> nodes, EdgeCursor& edges,
                                          std::span<const vesk_core::NodeId> seeds, const ActivationConfig& config);

// What a score computation reads of a graph, whatever the weights and the
// walk: the node list with its positions, and every edge between listed nodes
// as a pair of positions and its category, in stream order. Reading it is most
// of an activation's set-up, so a caller that runs many activations over one
// unchanged graph reads it once.
class EdgeTable {
 public:
  EdgeTable();
  ~EdgeTable();
  EdgeTable(EdgeTable&&) noexcept;
  EdgeTable& operator=(EdgeTable&&) noexcept;

  static EdgeTable read(std::span<const vesk_core::NodeId> nodes, EdgeCursor& edges);
  static EdgeTable read(const GraphSource& graph);
  std::size_t node_count() const;
  std::span<const vesk_core::NodeId> nodes() const;

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
  friend std::pair<Scores, std::size_t> ppr_vector(const EdgeTable&, std::span<const vesk_core::NodeId>,
                                                   const ActivationConfig&);
};

// The scores over a table read before: the same as over its node list and
// edge stream.
std::pair<Scores, std::size_t> ppr_vector(const EdgeTable& table, std::span<const vesk_core::NodeId> seeds,
                                          const ActivationConfig& config);

// Rescales scores by the node's degree over every edge of the stream (any
// category; a loop adds 2): mode 2 multiplies by ln(degree + 2), any other
// non-zero mode divides by degree + 1.
void specificity(std::span<Scored> ranked, EdgeCursor& edges, std::uint8_t mode);

// Score descending; equal or unordered (NaN) scores by NodeId ascending. Stable.
void sort_ranked(RankedList& list);

// The plain activation: every node with a positive score, sorted, cut to top_k.
ActivatedView activate_view(std::span<const vesk_core::NodeId> nodes, std::span<const vesk_core::Edge> edges,
                            std::span<const vesk_core::NodeId> seeds, const ActivationConfig& config);
// The same over a graph view (its node_ids and its edge stream, read in place).
ActivatedView activate_view(const GraphSource& graph, std::span<const vesk_core::NodeId> seeds,
                            const ActivationConfig& config);

ActivateResult activate(std::span<const vesk_core::NodeId> nodes, std::span<const vesk_core::Edge> edges,
                        std::span<const vesk_core::NodeId> seeds, const ActivationConfig& config);
ActivateResult activate(const GraphSource& graph, std::span<const vesk_core::NodeId> seeds,
                        const ActivationConfig& config);
// The same with the scores computed over `table`, read before from this very
// graph (the degree rescaling still reads the graph's edge stream).
ActivateResult activate(const GraphSource& graph, const EdgeTable& table, std::span<const vesk_core::NodeId> seeds,
                        const ActivationConfig& config);

}  // namespace vesk_activation
