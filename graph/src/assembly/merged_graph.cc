// Name lookups, primary pick, cross-edge sort, pass undo, subset and the
// graph-source view of the merged graph.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace vesk_graph::types {
namespace {

namespace kind = vesk_core::node_kind;

// Adapts the edge range to the pull-style cursor: each call hands out a pointer to one edge, then
// null once the range is done. The graph must outlive the cursor and keep its edges unchanged
// while it is read.
class AllEdgesCursor final : public vesk_activation::EdgeCursor {
 public:
  explicit AllEdgesCursor(AllEdges range) : it_(range.begin()) {}
  const Edge* next() override {
    // A default-built iterator serves as the end mark.
    if (it_ == EdgeIter()) return nullptr;
    const Edge* e = &*it_;
    ++it_;
    return e;
  }

 private:
  EdgeIter it_;
};

// Compares the text with every entry of the table that map selects, names or qnames, in each
// repository. An id that matches in two repositories is listed twice.
std::vector<NodeId> ids_with_text(const std::vector<RepoGraph>& repos, std::string_view text,
                                  vesk_core::NodeMap<std::string> CodeNav::*map) {
  std::vector<NodeId> out;
  for (const RepoGraph& r : repos)
    for (const auto& [id, t] : r.nav.*map)
      if (t == text) out.push_back(id);
  // The tables have no fixed order, so sorting is what makes the result repeatable.
  std::stable_sort(out.begin(), out.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  return out;
}

// Containers and groupings lose to declarations of the same name.
bool is_container_kind(vesk_core::NodeKindId k) {
  return k == kind::MODULE || k == kind::PACKAGE || k == kind::REGION || k == kind::DOC_SPACE ||
         k == kind::PROJECT;
}

}  // namespace

vesk_activation::NodeList MergedGraph::node_ids() const {
  std::size_t n = 0;
  for (const RepoGraph& r : repos) n += r.nodes.size();
  vesk_activation::NodeList out;
  out.reserve(n);
  for (const RepoGraph& r : repos)
    for (const Node& node : r.nodes) out.push_back(node.id);
  return out;
}

std::unique_ptr<vesk_activation::EdgeCursor> MergedGraph::edges() const {
  return std::make_unique<AllEdgesCursor>(all_edges());
}

std::vector<NodeId> MergedGraph::names_exact(std::string_view name) const {
  return ids_with_text(repos, name, &CodeNav::names);
}

std::vector<NodeId> MergedGraph::qnames_exact(std::string_view qname) const {
  return ids_with_text(repos, qname, &CodeNav::qnames);
}

// When several repositories know the id, the first in order answers.
std::optional<vesk_core::NodeKindId> MergedGraph::kind_of(NodeId id) const {
  for (const RepoGraph& r : repos) {
    auto it = r.nav.kinds.find(id);
    if (it != r.nav.kinds.end()) return it->second;
  }
  return std::nullopt;
}

// The view points into the graph's own table, so it must not be kept past a change to that table.
std::optional<std::string_view> MergedGraph::qname_of(NodeId id) const {
  for (const RepoGraph& r : repos) {
    if (const auto it = r.nav.qnames.find(id); it != r.nav.qnames.end()) return it->second;
  }
  return std::nullopt;
}

// Prefers a declaration to a container, then the node with more edges, then the lower id. A lone
// candidate is returned without a look at its kind.
std::optional<NodeId> MergedGraph::pick_primary(std::span<const NodeId> candidates) const {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front();

  auto primary = [&](NodeId id) {
    // An id without a known kind ranks with the containers.
    const auto kind = kind_of(id);
    return kind && !is_container_kind(*kind);
  };
  // Walks all edges for each candidate, so the cost grows with candidates times edges.
  auto degree = [&](NodeId id) {
    std::size_t d = 0;
    for (const Edge& e : all_edges())
      if (e.from == id || e.to == id) ++d;  // a self-loop counts once
    return d;
  };

  NodeId best = candidates.front();
  // Tuples compare left to right: a function with 1 edge beats a module with 50, because true
  // ranks above false before the degrees are read.
  auto best_key = std::make_tuple(primary(best), degree(best));
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const NodeId id = candidates[i];
    auto key = std::make_tuple(primary(id), degree(id));
    // The id settles full ties, so the order of the candidates does not affect the pick.
    if (key > best_key || (key == best_key && id.value < best.value)) {
      best = id;
      best_key = key;
    }
  }
  return best;
}

std::optional<NodeId> MergedGraph::resolve_name(std::string_view name) const {
  return pick_primary(names_exact(name));
}

std::optional<NodeId> MergedGraph::node_id_by_qname(std::string_view qname) const {
  return pick_primary(qnames_exact(qname));
}

void MergedGraph::sort_cross_edges() {
  // The sort is not stable, so edges that compare equal may end up in either order.
  std::sort(cross_edges.begin(), cross_edges.end(), vesk_core::canonical_edge_less);
}

// Puts back the confidences recorded in pass_undo. The list is emptied, so a second call does
// nothing until new entries are added.
void MergedGraph::undo_pass_mutations() {
  if (pass_undo.empty()) return;
  std::unordered_map<NodeId, Confidence> before;
  for (const auto& [id, conf] : pass_undo) before[id] = conf;  // a later entry wins
  pass_undo.clear();
  std::size_t restored = 0;
  for (RepoGraph& r : repos)
    for (Node& n : r.nodes) {
      auto it = before.find(n.id);
      if (it == before.end()) continue;
      n.confidence = it->second;
      // Counts nodes, not ids: an id present in two repositories is restored in both, so this can
      // exceed the number of entries.
      ++restored;
    }
  vesk_core::diag::diag_line(
      fmt::format("[passes] pass undo: entries={} restored={}", before.size(), restored));
}

// Copies the chosen nodes and the edges with both ends chosen. Each repository keeps its place
// even when nothing in it is chosen. Of the nav tables, names, qnames, kinds, parents and children
// are carried over.
MergedGraph MergedGraph::subset(std::span<const NodeId> ids) const {
  const std::unordered_set<NodeId> keep(ids.begin(), ids.end());
  auto in = [&](NodeId id) { return keep.contains(id); };

  MergedGraph out;
  out.repos.reserve(repos.size());
  for (const RepoGraph& r : repos) {
    RepoGraph g;
    g.repo = r.repo;
    for (const Node& n : r.nodes)
      if (in(n.id)) g.nodes.push_back(n);
    for (const Edge& e : r.edges)
      if (in(e.from) && in(e.to)) g.edges.push_back(e);

    // The kept ids are looked up in the tables (the maps are unordered, so the
    // result is the same as filtering every entry, without walking the tables).
    const CodeNav& src = r.nav;
    for (NodeId id : keep) {
      if (auto it = src.names.find(id); it != src.names.end()) g.nav.names.emplace(id, it->second);
      if (auto it = src.qnames.find(id); it != src.qnames.end()) g.nav.qnames.emplace(id, it->second);
      if (auto it = src.kinds.find(id); it != src.kinds.end()) g.nav.kinds.emplace(id, it->second);
      // A parent outside the subset is dropped, so the kept node becomes a root and no link leads
      // out of the subset.
      if (auto it = src.parents.find(id); it != src.parents.end() && in(it->second))
        g.nav.parents.emplace(id, it->second);
      if (auto it = src.children.find(id); it != src.children.end()) {
        std::vector<NodeId> kept;
        for (NodeId c : it->second)
          if (in(c)) kept.push_back(c);
        // Children keep their order, and a node left without any gets no entry.
        if (!kept.empty()) g.nav.children.emplace(id, std::move(kept));
      }
    }
    out.repos.push_back(std::move(g));
  }
  for (const Edge& e : cross_edges)
    if (in(e.from) && in(e.to)) out.cross_edges.push_back(e);
  return out;
}

}  // namespace vesk_graph::types
