/*
 * Lifts import edges between nodes to edges between the modules that hold them.
 * module_import_graph finds the owning repository of each end, climbs to its module through
 * module_of and keeps one edge per ordered pair of modules. ModuleImportsView then offers the
 * result as a graph source without copying the edges, so the ModuleImports must outlive the view
 * and its cursors.
 */
#include "vesk/engine/structure/module_imports.h"

#include <unordered_set>

#include "edge_view.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::structure {

namespace {

using vesk_graph::types::RepoGraph;

// The module of a node within the repository that owns it: the node itself or
// its nearest MODULE ancestor, at most MODULE_WALK_LIMIT nodes examined.
std::optional<NodeId> module_of(const RepoGraph& repo, NodeId node) {
  const auto& nav = repo.nav;
  NodeId at = node;
  // The limit also ends the walk if the parent links form a loop.
  for (std::size_t examined = 0; examined < MODULE_WALK_LIMIT; ++examined) {
    if (const auto k = nav.kinds.find(at); k != nav.kinds.end() && k->second == vesk_core::node_kind::MODULE) {
      return at;
    }
    const auto p = nav.parents.find(at);
    if (p == nav.parents.end()) return std::nullopt;
    at = p->second;
  }
  return std::nullopt;
}

}  // namespace

vesk_activation::NodeList ModuleImportsView::node_ids() const {
  return {imports_->modules.begin(), imports_->modules.end()};
}

std::unique_ptr<vesk_activation::EdgeCursor> ModuleImportsView::edges() const {
  // The temporary view may die here, since the cursor holds its own span over the edges.
  return structure::EdgeView<vesk_core::Edge>({}, imports_->edges).edges();
}

ModuleImports module_import_graph(const MergedGraph& graph) {
  ModuleImports out;
  // The repository that owns a node: the first whose kind map holds it.
  std::unordered_map<NodeId, std::size_t> owner;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    for (const auto& [id, kind] : graph.repos[r].nav.kinds) owner.try_emplace(id, r);
  }
  auto module = [&](NodeId n) -> std::optional<NodeId> {
    const auto o = owner.find(n);
    if (o == owner.end()) return std::nullopt;
    return module_of(graph.repos[o->second], n);
  };

  std::unordered_set<NodeId> listed;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != vesk_core::edge_category::IMPORTS) continue;
    const auto from = module(e.from);
    if (!from) continue;
    const auto to = module(e.to);
    if (!to || *from == *to) continue;
    // The stored number is the place of the pair in both edges and evidence, so the two must grow
    // together. Direction matters: A to B and B to A are separate entries. The first import of a
    // pair supplies confidence and evidence, and repeats are skipped.
    const auto [slot, fresh] = out.index.try_emplace({*from, *to}, out.edges.size());
    if (!fresh) continue;
    if (listed.insert(*from).second) out.modules.push_back(*from);
    if (listed.insert(*to).second) out.modules.push_back(*to);
    vesk_core::Edge lifted;
    lifted.from = *from;
    lifted.to = *to;
    lifted.category = vesk_core::edge_category::IMPORTS;
    lifted.confidence = e.confidence;
    out.edges.push_back(std::move(lifted));
    out.evidence.push_back(vesk_code_domain::evidence::Evidence::of(e));
  }
  return out;
}

}  // namespace vesk_engine::structure
