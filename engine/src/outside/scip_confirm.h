#pragma once
// The ledger that weighs code-index candidates against the graph: a candidate
// confirms an existing edge of its category between the same two nodes
// (raising a parser, extractor or graph edge that is not yet a fact to the
// index's evidence and Strong), is only counted when the two nodes are linked
// by another category of its family, or becomes a new Strong cross edge.
// Every decision is taken against the graph as it was when the ledger was set
// up (plus the ledger's own additions); the graph changes in `finish`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

struct Candidate {
  std::string role;  // "call_site", "callable_ref", "reference", "reference_write", "implementation"
  std::string file;  // repository-relative file of the supporting site
  vesk_core::NodeId from;
  vesk_core::NodeId to;
  vesk_core::EdgeCategoryId category;
  std::uint32_t line = 0;  // 0-based
};

// What the index shows on one line: a reference (no from) or a heritage
// relation of a definition.
struct SiteRow {
  std::optional<vesk_core::NodeId> from;
  vesk_core::NodeId target;
  bool call = false;
  bool heritage = false;
};
using SiteTable = std::map<std::string, std::map<std::uint32_t, std::vector<SiteRow>>, std::less<>>;

// Where an edge lives: in a repository graph, among the cross edges, or not
// yet in the graph (added by the ledger).
struct InRepo {
  std::size_t graph = 0, edge = 0;
  auto operator<=>(const InRepo&) const = default;
};
struct Cross {
  std::size_t edge = 0;
  auto operator<=>(const Cross&) const = default;
};
struct Pending {
  auto operator<=>(const Pending&) const = default;
};
using EdgePos = std::variant<InRepo, Cross, Pending>;

struct NodeFacts {
  std::optional<vesk_code_domain::evidence::EvidenceSite> location;
  std::optional<vesk_core::NodeKindId> kind;
};
using NodeFactsTable = std::unordered_map<vesk_core::NodeId, NodeFacts>;

enum class Outcome { confirmed, category_differs, added };

struct ConfirmCounts {
  std::uint64_t upgraded = 0, confirmed_fact = 0, confirmed_other = 0;
};

struct PairHash {
  std::size_t operator()(const std::pair<vesk_core::NodeId, vesk_core::NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>()(p.first.value * 0x9E3779B97F4A7C15ull ^ p.second.value);
  }
};

class Confirm {
 public:
  Confirm(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo, std::string emitter, SiteTable sites,
          const std::set<std::pair<vesk_core::NodeId, vesk_core::NodeId>>& pairs);

  Outcome confirm_or_add(const Candidate& c, const std::function<bool(vesk_core::EdgeCategoryId)>& family,
                         ConfirmCounts& counts);
  // The upgrades written onto their edges and the added edges appended to the cross edges.
  void finish(vesk_graph::types::MergedGraph& graph);

  const NodeFactsTable& facts() const { return facts_; }
  const SiteTable& sites() const { return sites_; }
  std::set<EdgePos> confirmed_positions() const;

 private:
  const vesk_core::Edge* edge_at(const EdgePos& p) const;

  std::vector<std::pair<EdgePos, vesk_code_domain::evidence::Evidence>> confirmations_;
  std::vector<vesk_core::Edge> added_;
  const vesk_graph::types::MergedGraph* graph_;
  std::string emitter_;
  NodeFactsTable facts_;
  SiteTable sites_;
  std::unordered_map<std::pair<vesk_core::NodeId, vesk_core::NodeId>,
                     std::vector<std::pair<vesk_core::EdgeCategoryId, EdgePos>>, PairHash>
      pairs_;
};

// The evidence with a missing file filled from the edge's end nodes.
vesk_code_domain::evidence::Evidence settle(vesk_code_domain::evidence::Evidence ev, const vesk_core::Edge& edge,
                                            const NodeFactsTable& facts);

// The targets the rows give for an edge from `from` of the category.
std::vector<vesk_core::NodeId> site_targets(const std::vector<SiteRow>& rows, vesk_core::NodeId from,
                                            vesk_core::EdgeCategoryId category, bool heritage);

// The qualified name from the first repository that names the node, else "#<id>".
std::string scip_qname_of(const vesk_graph::types::MergedGraph& graph, vesk_core::NodeId id);

// The repository's heuristic edges that the index contradicts at their own
// site, as (file, 0-based line, line text), sorted.
std::vector<std::tuple<std::string, std::uint32_t, std::string>> contradictions(
    const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo,
    const std::set<vesk_core::NodeId>& bound_nodes, const std::set<EdgePos>& confirmed, const NodeFactsTable& facts,
    const SiteTable& sites);

}  // namespace vesk_engine::outside
