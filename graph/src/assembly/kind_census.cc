/*
 * Groups a graph's node positions by kind, so that positions() returns one kind's nodes as a slice
 * without a scan. A KindCensusScope counts each repository and arms itself for its thread, and
 * of() searches from the innermost scope outwards. A census refers to its graph by address, so the
 * graph must stay in place while the scope lives.
 */
#include "vesk/graph/assembly/kind_census.h"

#include <algorithm>
#include <limits>

namespace vesk_graph::types {

namespace {

// The innermost armed scope of this thread.
thread_local KindCensusScope* armed_scope = nullptr;

}  // namespace

KindCensus::KindCensus(const RepoGraph& graph)
    : graph_(&graph), nodes_(graph.nodes.data()), node_count_(graph.nodes.size()), kind_count_(graph.nav.kinds.size()) {
  // Positions are stored in 32 bits, so a larger graph stays uncounted and covers() refuses it.
  if (node_count_ >= std::numeric_limits<std::uint32_t>::max()) {
    counted_ = false;
    return;
  }
  kinds_.assign(node_count_, NO_KIND);
  std::uint32_t top = 0;
  if (kind_count_ != 0) {
    for (std::size_t p = 0; p < node_count_; ++p) {
      const auto k = graph.nav.kinds.find(nodes_[p].id);
      if (k == graph.nav.kinds.end()) continue;
      if (k->second.value >= KIND_LIMIT) {
        counted_ = false;
        kinds_.clear();
        return;
      }
      kinds_[p] = static_cast<std::uint16_t>(k->second.value);
      top = std::max(top, k->second.value);
    }
  }
  // Positions grouped by kind with one counting pass and one placing pass,
  // so that each kind's positions stay ascending.
  starts_.assign(static_cast<std::size_t>(top) + 2, 0);
  for (const std::uint16_t k : kinds_)
    if (k != NO_KIND) ++starts_[static_cast<std::size_t>(k) + 1];
  for (std::size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
  by_kind_.resize(starts_.back());
  // Kinds 1, 0, 1 give starts {0, 1, 3} and positions {1, 0, 2}.
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t p = 0; p < node_count_; ++p)
    if (kinds_[p] != NO_KIND) by_kind_[next[kinds_[p]]++] = static_cast<std::uint32_t>(p);
}

// Compares addresses and counts, not contents, so kinds must not be changed in place while the
// census is used.
bool KindCensus::covers(const RepoGraph& graph) const {
  return counted_ && graph_ == &graph && nodes_ == graph.nodes.data() && node_count_ == graph.nodes.size() &&
         kind_count_ == graph.nav.kinds.size();
}

std::span<const std::uint32_t> KindCensus::positions(vesk_core::NodeKindId kind) const {
  const std::size_t k = kind.value;
  // Also true for an uncounted census, whose starts are empty.
  if (k + 1 >= starts_.size()) return {};
  return std::span<const std::uint32_t>(by_kind_.data() + starts_[k], starts_[k + 1] - starts_[k]);
}

KindCensusScope::KindCensusScope(const MergedGraph& graph) : outer_(armed_scope) {
  censuses_.reserve(graph.repos.size());
  for (const RepoGraph& g : graph.repos) censuses_.emplace_back(g);
  armed_scope = this;
}

// Scopes must end in reverse order of creation, on their own thread.
KindCensusScope::~KindCensusScope() { armed_scope = outer_; }

const KindCensus* KindCensusScope::of(const RepoGraph& graph) {
  for (const KindCensusScope* s = armed_scope; s; s = s->outer_)
    for (const KindCensus& c : s->censuses_)
      if (c.graph_ == &graph) return c.covers(graph) ? &c : nullptr;
  return nullptr;
}

}  // namespace vesk_graph::types
