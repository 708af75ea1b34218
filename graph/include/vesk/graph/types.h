#pragma once
// The repository graph and the merged graph every analysis queries, with the
// graph component's error, name lookups, sort/undo/subset and edge iteration.
// Traversal records live in traverse.h; the traversals are members here.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/activation/domain_tables.h"
#include "vesk/activation/graph_source.h"
#include "vesk/activation/ppr.h"
#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/query/traverse.h"
#include "vesk/graph/scope_names.h"

namespace vesk_graph::types {

using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::UnresolvedRef;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

// The six name indexes of a repository graph, in stored order. Filled by the
// repository graph build and by call/import resolution; carried here.
struct SymbolTable {
  std::unordered_map<std::string, NodeId> modules_by_qname;  // qualified (and bare) module name -> MODULE
  std::unordered_map<NodeId, ScopeNames> module_members;     // MODULE/PACKAGE -> child name -> child
  std::unordered_map<NodeId, ScopeNames> type_methods;       // CLASS/STRUCT/ENUM -> method name -> METHOD
  std::unordered_map<NodeId, ScopeNames> interface_methods;  // INTERFACE -> method name -> METHOD
  std::unordered_map<NodeId, ScopeNames> import_bindings;    // importing node -> local name -> bound node
  std::unordered_map<NodeId, NodeId> home_modules;           // node -> its home MODULE
  bool operator==(const SymbolTable&) const = default;
};

// One repository's graph. Field order is the stored order.
struct RepoGraph {
  std::vector<Node> nodes;               // build order
  std::vector<Edge> edges;               // the repository's own edges
  CodeNav nav;                           // names, qnames, kinds, parents, children, ...
  SymbolTable symbols;
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> unresolved;
  std::unordered_set<NodeId> properties; // members read like fields (stored sorted by id)
  RepoId repo;
  // The files' unread calls (FileParse::unread_calls) while the language's
  // build binds the rest: never bound, they join `calls` once it is done.
  // Not stored.
  std::vector<CallSite> unread_calls;
  bool operator==(const RepoGraph&) const = default;
};

// The graph component's one error.
struct GraphError {
  enum class Kind : std::uint8_t { ModuleQnameCollision = 0 };
  Kind kind = Kind::ModuleQnameCollision;
  std::string qname;

  static GraphError module_qname_collision(std::string qname) {
    return {Kind::ModuleQnameCollision, std::move(qname)};
  }
  // "module qname collision: {}"
  std::string message() const;
  bool operator==(const GraphError&) const = default;
};

// (node, confidence before a pass changed it).
using PassUndo = std::vector<std::pair<NodeId, Confidence>>;

// An optional category filter: nullopt follows every category; an empty list follows none.
using CategoryFilter = std::optional<std::vector<EdgeCategoryId>>;

// Forward iterator over every repository graph's edges in repository order,
// then the cross edges. Allocates nothing.
class EdgeIter {
 public:
  using value_type = Edge;
  using reference = const Edge&;
  using pointer = const Edge*;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;

  EdgeIter() = default;
  const Edge& operator*() const { return *cur_; }
  const Edge* operator->() const { return cur_; }
  EdgeIter& operator++() {
    ++cur_;
    settle();
    return *this;
  }
  EdgeIter operator++(int) {
    EdgeIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const EdgeIter& o) const { return cur_ == o.cur_; }

 private:
  friend class AllEdges;
  EdgeIter(const std::vector<RepoGraph>* repos, const std::vector<Edge>* cross)
      : repos_(repos), cross_(cross) {
    load();
    settle();
  }
  // Segment s < repos.size() is repos[s].edges; s == repos.size() is the cross edges.
  void load() {
    const std::vector<Edge>& v = seg_ < repos_->size() ? (*repos_)[seg_].edges : *cross_;
    cur_ = v.data();
    end_ = v.data() + v.size();
  }
  void settle() {
    while (cur_ == end_) {
      if (seg_ >= repos_->size()) {
        cur_ = end_ = nullptr;
        return;
      }
      ++seg_;
      load();
    }
  }
  const std::vector<RepoGraph>* repos_ = nullptr;
  const std::vector<Edge>* cross_ = nullptr;
  std::size_t seg_ = 0;
  const Edge* cur_ = nullptr;
  const Edge* end_ = nullptr;
};

class AllEdges {
 public:
  AllEdges(const std::vector<RepoGraph>& repos, const std::vector<Edge>& cross) : repos_(&repos), cross_(&cross) {}
  EdgeIter begin() const { return EdgeIter(repos_, cross_); }
  EdgeIter end() const { return EdgeIter(); }

 private:
  const std::vector<RepoGraph>* repos_;
  const std::vector<Edge>* cross_;
};

// The repository graphs of one or more repositories, the edges between them and
// the pending pass-undo list. A plain owned value; also the graph source the
// graph algorithms read (node_ids: every repository's nodes in order, no
// deduplication; edges: all_edges).
class MergedGraph : public vesk_activation::GraphSource {
 public:
  std::vector<RepoGraph> repos;   // position = repository index
  std::vector<Edge> cross_edges;  // canonical order after sort_cross_edges
  PassUndo pass_undo;
  // Each repository's label, the service id a per-repository service map
  // gives it; answers name a row's repository by it. Set by the build (and
  // by the host for a stored or merged graph); not part of the graph's value.
  std::map<vesk_core::RepoId, std::string> repo_labels;

  MergedGraph() = default;
  MergedGraph(std::vector<RepoGraph> repos_, std::vector<Edge> cross_edges_, PassUndo pass_undo_ = {})
      : repos(std::move(repos_)), cross_edges(std::move(cross_edges_)), pass_undo(std::move(pass_undo_)) {}
  MergedGraph(const MergedGraph&) = default;
  MergedGraph(MergedGraph&&) noexcept = default;
  MergedGraph& operator=(const MergedGraph&) = default;
  MergedGraph& operator=(MergedGraph&&) noexcept = default;
  ~MergedGraph() override = default;
  bool operator==(const MergedGraph& o) const {
    return repos == o.repos && cross_edges == o.cross_edges && pass_undo == o.pass_undo;
  }

  // --- graph source ---
  vesk_activation::NodeList node_ids() const override;
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

  // Every repository graph's edges in order, then the cross edges; by reference.
  AllEdges all_edges() const { return AllEdges(repos, cross_edges); }

  // --- name lookups: ids ascending (stable), byte-exact match ---
  std::vector<NodeId> names_exact(std::string_view name) const;
  std::vector<NodeId> qnames_exact(std::string_view qname) const;
  // The best candidate: a node of a non-container kind first, then the higher
  // degree, then the smaller id. None for no candidates.
  std::optional<NodeId> pick_primary(std::span<const NodeId> candidates) const;
  std::optional<NodeId> resolve_name(std::string_view name) const;
  std::optional<NodeId> node_id_by_qname(std::string_view qname) const;
  // The node's kind from the first repository graph that records one.
  std::optional<vesk_core::NodeKindId> kind_of(NodeId id) const;
  // The node's qualified name from the first repository graph that names it
  // (the name the Locator gives); a view into that graph's table.
  std::optional<std::string_view> qname_of(NodeId id) const;

  // --- changes ---
  // Sorts cross_edges by canonical_edge_cmp.
  void sort_cross_edges();
  // Restores the confidences listed in pass_undo (later entry wins), empties
  // it, and prints "[passes] pass undo: entries={} restored={}" unless it was empty.
  void undo_pass_mutations();

  // A new, independent graph restricted to the given nodes (names, qnames,
  // kinds, parents and children only; other per-repository data empty).
  MergedGraph subset(std::span<const NodeId> ids) const;

  // --- traversals (each prints one "[traverse]" line except neighbours) ---
  // One row per edge touching `node` whose category passes, in all_edges order.
  std::vector<NeighbourRow> neighbours(NodeId node, Reach direction, const CategoryFilter& categories) const;
  // Nodes that reach `node` within max_depth hops, discovery order, node excluded.
  std::vector<NodeId> predecessors(NodeId node, const CategoryFilter& categories, std::size_t max_depth) const;
  // The sources (input order) from which `sink` is reached within max_depth hops.
  std::vector<NodeId> reachable_by(NodeId sink, std::span<const NodeId> sources, const CategoryFilter& categories,
                                   std::size_t max_depth) const;
  // Fewest-hop path from start to end, first step (start, none); start == end
  // gives [(start, none)] without looking at the graph. None when not reached.
  std::optional<std::vector<PathStep>> shortest_path(NodeId start, NodeId end, vesk_activation::Walk walk,
                                                     const CategoryFilter& categories,
                                                     std::size_t max_depth) const;
  // Breadth-first walk from all seeds; records in discovery order.
  vesk_core::BigVector<Reached> bfs(std::span<const NodeId> seeds, vesk_activation::Walk walk,
                                    const CategoryFilter& categories, std::size_t max_depth) const;

  // Personalised-PageRank activation from the seeds over every node and edge
  // (cross edges included): positive scores, best first, cut to config.top_k.
  vesk_activation::ActivateResult activate(std::span<const NodeId> seeds,
                                           const vesk_activation::ActivationConfig& config) const;
  // The same over an edge table read before from this very graph (same
  // answer, without reading the graph again).
  vesk_activation::ActivateResult activate(std::span<const NodeId> seeds, const vesk_activation::ActivationConfig& config,
                                           const vesk_activation::EdgeTable& table) const;
  // The nodes a change to the seeds reaches over the tables' carry categories
  // within max_depth hops (seeds de-duplicated, never reported themselves),
  // kept by every filter and ranked by activation from the seeds: score
  // descending, then NodeId ascending. Depth 0 reaches nothing. Both is the
  // union of the Backward and the Forward walks, every hop of a walk in its
  // own direction (the Backward walk climbing implementation_climbs); a node both reach is the nearer walk's (Backward on a tie)
  // and is scored by that walk's ranking. Seeds in `backward_only` take no
  // forward walk, and no forward walk passes through them. Seeds in
  // `forward_only` take no backward walk, though one from another seed may
  // pass through them (a node that calls a changed seed is touched by it).
  std::vector<BlastHit> blast_radius_filtered(std::span<const NodeId> seeds, Reach direction, std::size_t max_depth,
                                              const vesk_activation::DomainTables& tables,
                                              std::span<BlastFilter* const> filters,
                                              std::span<const NodeId> backward_only = {},
                                              std::span<const NodeId> forward_only = {}) const;
  // The IMPLEMENTS edges kept in `adjacency` that run from a function or
  // method up to the interface method it implements: a backward walk from a
  // change climbs them to the code that calls through the interface.
  vesk_activation::algo::reach::Climbs implementation_climbs(const vesk_activation::Adjacency& adjacency) const;
};

}  // namespace vesk_graph::types
