#pragma once
// The toolkit of one architecture check: the context that turns a rule's path
// scope into the nodes under it and one code edge into one evidence row, the
// parser of a rule's category names, the default categories of a forbid_edge
// rule that names none, the one order of evidence rows and the sub-graph view
// the cycle search runs on. The change review and the split checks use these
// too, so a violation reads the same whichever analysis reports it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/graph_source.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/tiers.h"
#include "vesk/graph/types.h"

namespace vesk_engine::check {

using vesk_code_domain::evidence::Evidence;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// Evidence rows kept per violation; the violation's count covers them all.
inline constexpr std::size_t ROW_CAP = 100;

// One evidence row of a violation.
// JSON keys: from_qname, to_qname, category, file, line, emitter, tier, note.
struct ViolationEdge {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::optional<std::string> emitter;
  std::string tier;
  std::optional<std::string> note;
  bool operator==(const ViolationEdge&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The nodes under one scope: a flag per node of the check's context, so a
// membership test is one look-up of the node's position and one bit.
class NodeSet {
 public:
  bool contains(NodeId id) const;
  // Membership by the node's position in the context's files(); false for NO_POSITION.
  bool contains_at(std::uint32_t position) const {
    return position < bits_.size() * 64 && (bits_[position / 64] >> (position % 64) & 1u) != 0;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  friend class Ctx;
  const vesk_activation::NodeIndex* positions_ = nullptr;
  std::vector<std::uint64_t> bits_;
  std::size_t count_ = 0;
};

// The position of a node no repository holds.
inline constexpr std::uint32_t NO_POSITION = 0xFFFFFFFFu;

// Both ends of one edge as positions in the context's files().
struct EdgeEnds {
  std::uint32_t from = NO_POSITION;
  std::uint32_t to = NO_POSITION;
};

// A node and its repository-relative file (none without a position), every
// node of the graph once, in repository then node order.
struct NodeFile {
  NodeId id;
  std::optional<std::string> file;
};

// The working state of one check over one graph, which must outlive it and not
// change meanwhile. Scope sets and qualified names are cached for the check, so
// rules that repeat a scope text pay for it once. One thread at a time.
class Ctx {
 public:
  explicit Ctx(const MergedGraph& graph);
  // Scope sets point into the context: it stays where it was built.
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The nodes under the scope path: those whose file, or whose project root
  // path, lies under it (answers::in_scope). An empty set is the error
  // "{role} scope `{path}` matches no located node (...)". The set is cached
  // under the exact text and stays valid as long as the context.
  std::expected<const NodeSet*, std::string> scope(std::string_view path, std::string_view role);
  // The node's qualified name, "(unknown:{id})" for a node no repository holds.
  const std::string& qname(NodeId id);
  // One row for the edge: the source's place, or the evidence's file and line
  // when the evidence names a file; the evidence's emitter; the tier as given.
  ViolationEdge row(NodeId from, EdgeCategoryId category, NodeId to, const std::optional<Evidence>& evidence,
                    const answers::EvidenceTier& tier);

  const MergedGraph& graph() const { return *graph_; }
  const answers::Locator& locator() const { return locator_; }
  std::span<const NodeFile> files() const { return files_; }
  // Detected project roots among the nodes: PROJECT node -> its root path ("." for the repository root).
  const std::unordered_map<NodeId, std::string>& projects() const { return projects_; }
  // How many times a scope set was built by a pass over the nodes.
  std::size_t scope_passes() const { return scope_passes_; }
  // The node's position in files(), NO_POSITION for a node no repository holds.
  std::uint32_t position(NodeId id) const;
  // The ends of every edge in MergedGraph::all_edges order, found on first use
  // and kept, so rules that walk every edge test scopes by position.
  std::span<const EdgeEnds> edge_ends();
  // The nodes of the repository that holds `holder` (the node a rule is
  // declared on), cached per repository; none when the graph holds a single
  // repository or none holds the node.
  const NodeSet* repository_of(NodeId holder);

 private:
  // The nodes of files() at whose positions `member` (a test of a position) holds.
  template <class Member>
  NodeSet nodes_where(const Member& member) const;

  answers::Locator locator_;
  const MergedGraph* graph_;
  std::vector<NodeFile> files_;
  std::vector<vesk_core::RepoId> repo_at_;  // the repository of each node of files_
  bool several_repos_ = false;
  std::map<vesk_core::RepoId, NodeSet> repo_sets_;
  vesk_activation::NodeIndex positions_;
  std::optional<std::vector<EdgeEnds>> edge_ends_;
  std::unordered_map<NodeId, std::string> projects_;
  std::unordered_map<std::string, NodeSet> scope_cache_;
  std::unordered_map<NodeId, std::string> qname_cache_;
  std::size_t scope_passes_ = 0;
};

// The named edge categories, each once in first-named order; any name that is
// not a registered category (exact, case-sensitive) makes the whole list the
// error "unknown edge categor{y|ies} `a`, `b` (the rule is skipped; ...)".
std::expected<std::vector<EdgeCategoryId>, std::string> categories_of(std::span<const std::string> names);

// The 25 categories a forbid_edge rule without categories forbids: IMPORTS,
// then the carry categories but DOCUMENTS and TESTS.
std::span<const EdgeCategoryId> default_forbid_categories();

// The one order of evidence rows, stable: tier (fact, derived, heuristic,
// other), file (present first, bytes), line (present first), category, from,
// to.
void sort_rows(std::vector<ViolationEdge>& rows);

// Tier strength: "fact" 0, "derived" 1, "heuristic" 2, anything else 3.
int tier_rank(std::string_view tier);

// A sub-graph view: its nodes and edges in list order (the edge list is named
// apart from the interface's edges()). The cycle rules search one; the split
// checks wrap their part graphs in it.
struct Sub final : vesk_activation::GraphSource {
  std::vector<NodeId> nodes;
  std::vector<vesk_core::Edge> edge_list;  // from, to, category, confidence; no cells

  vesk_activation::NodeList node_ids() const override;
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;
};

}  // namespace vesk_engine::check
