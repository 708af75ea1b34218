// forbid_edge and no_cycle: the two rule kinds a query over the graph decides.
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "governance/check_keys.h"
#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/cycles.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/check.h"
#include "vesk/engine/structure/module_imports.h"

namespace vesk_engine::check {

namespace {

namespace ei = vesk_code_domain::external_inputs;
namespace ec = vesk_core::edge_category;

// Fills the fields both rule kinds share; tier, count and evidence are left to the caller.
Violation violation(const ConstraintRule& rule, std::string_view kind) {
  Violation v;
  v.rule_id = rule.id;
  v.rule_kind = std::string(kind);
  v.decl = rule.decl;
  return v;
}

// Every row the rule forbids, sorted, before the cap.
std::expected<std::vector<ViolationEdge>, std::string> forbid_rows(Ctx& ctx, const ei::ForbidEdge& f,
                                                                   std::span<const EdgeCategoryId> parsed) {
  // A rule that names no categories falls back to the default set instead of matching nothing.
  const std::span<const EdgeCategoryId> categories = parsed.empty() ? default_forbid_categories() : parsed;
  const auto from = ctx.scope(f.from, "from");
  if (!from) return std::unexpected(from.error());
  const auto to = ctx.scope(f.to, "to");
  if (!to) return std::unexpected(to.error());
  // The set for `from` was fetched before the one for `to` and is still used after it, so Ctx must
  // keep a scope in place while it resolves another.
  const NodeSet& from_set = **from;
  const NodeSet& to_set = **to;

  std::unordered_set<RowKey, RowKeyHash> seen;
  std::vector<ViolationEdge> rows;
  const std::span<const EdgeEnds> ends = ctx.edge_ends();
  std::size_t i = 0;
  for (const vesk_core::Edge& e : ctx.graph().all_edges()) {
    // `ends` runs parallel to all_edges(), so the index has to advance for every edge, before any
    // `continue`; otherwise each later edge would be tested with another edge's ends.
    const EdgeEnds at = ends[i++];
    if (std::find(categories.begin(), categories.end(), e.category) == categories.end()) continue;
    if (!from_set.contains_at(at.from) || !to_set.contains_at(at.to)) continue;
    std::optional<Evidence> evidence = Evidence::of(e);
    // Edges that share a row key collapse into one row, so the count reported later is of distinct
    // rows, not of edges.
    if (!seen.insert(RowKey::of(e, evidence)).second) continue;
    rows.push_back(ctx.row(e.from, e.category, e.to, evidence, answers::tier_of(evidence, e)));
  }
  sort_rows(rows);
  return rows;
}

// Gives at most one violation per rule, however many edges break it; an empty list means the rule
// holds.
std::expected<std::vector<Violation>, std::string> forbid_edge(Ctx& ctx, const ConstraintRule& rule,
                                                               const ei::ForbidEdge& f,
                                                               std::span<const EdgeCategoryId> parsed) {
  auto rows = forbid_rows(ctx, f, parsed);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::vector<Violation>{};
  Violation v = violation(rule, "forbid_edge");
  // The tier is that of the first row, so the order sort_rows() sets decides it.
  v.tier = rows->front().tier;
  // Taken before the cut below, so that it still tells the full number when only ROW_CAP rows are
  // kept.
  v.count = rows->size();
  if (rows->size() > ROW_CAP) rows->resize(ROW_CAP);
  v.evidence = std::move(*rows);
  return std::vector<Violation>{std::move(v)};
}

// The evidence of the first edge met for one (from, category, to).
struct HopEvidence {
  std::optional<Evidence> evidence;
  answers::EvidenceTier tier;
};

// The standard library has no hash for tuples. The two ends are mixed in differently, so that an
// edge and its reverse, both common in cycles, do not collide by construction.
struct TripleHash {
  std::size_t operator()(const std::tuple<NodeId, EdgeCategoryId, NodeId>& t) const noexcept {
    std::size_t h = std::hash<NodeId>{}(std::get<0>(t)) * 0x9E3779B97F4A7C15ull;
    h ^= std::hash<NodeId>{}(std::get<2>(t)) + (h << 6) + (h >> 2);
    return h ^ (std::get<1>(t).value + (h << 6) + (h >> 2));
  }
};

// The scope of a no_cycle rule (none without one), or its error.
std::expected<const NodeSet*, std::string> cycle_scope(Ctx& ctx, const ei::NoCycle& nc) {
  // A null pointer is a valid result here and means no limit; a failure is the unexpected value.
  if (!nc.scope) return nullptr;
  return ctx.scope(*nc.scope, "no_cycle");
}

// Hands every edge of the rule's graph, within the scope and the holder's
// repository, to `take` with its evidence: module imports by default, else the
// named categories' edges.
template <class Take>
void cycle_edges(Ctx& ctx, const NodeSet* scope, NodeId holder, std::span<const EdgeCategoryId> parsed, Take&& take) {
  const NodeSet* repository = ctx.repository_of(holder);
  const auto keep = [&](const vesk_core::Edge& e, std::optional<Evidence> evidence) {
    // Both ends must be inside, here and in the repository test below, so a cycle that passes
    // through a node outside the scope is not found.
    if (scope && (!scope->contains(e.from) || !scope->contains(e.to))) return;
    if (repository && (!repository->contains(e.from) || !repository->contains(e.to))) return;
    take(e, std::move(evidence));
  };
  // Only no category at all or IMPORTS alone selects the module graph. IMPORTS together with
  // another category takes the graph's own edges of both.
  const bool module_mode = parsed.empty() || (parsed.size() == 1 && parsed.front() == ec::IMPORTS);
  if (module_mode) {
    const structure::ModuleImports imports = structure::module_import_graph(ctx.graph());
    // `edges` and `evidence` are parallel lists, so one index serves both.
    for (std::size_t i = 0; i < imports.edges.size(); ++i) keep(imports.edges[i], imports.evidence[i]);
  } else {
    for (const vesk_core::Edge& e : ctx.graph().all_edges()) {
      if (std::find(parsed.begin(), parsed.end(), e.category) != parsed.end()) keep(e, Evidence::of(e));
    }
  }
}

// Adds the edge, without cells, to the sub-graph.
void add_to_sub(Sub& sub, std::unordered_set<NodeId>& listed, const vesk_core::Edge& e) {
  // `listed` keeps each node once in `nodes`, in order of first appearance, while parallel edges
  // are all added. Nodes without a kept edge never enter the sub-graph.
  if (listed.insert(e.from).second) sub.nodes.push_back(e.from);
  if (listed.insert(e.to).second) sub.nodes.push_back(e.to);
  vesk_core::Edge bare;
  bare.from = e.from;
  bare.to = e.to;
  bare.category = e.category;
  bare.confidence = e.confidence;
  sub.edge_list.push_back(std::move(bare));
}

// Builds the rule's sub-graph, finds its cyclic components and reports one violation for each,
// with a witness cycle as evidence.
std::expected<std::vector<Violation>, std::string> no_cycle(Ctx& ctx, const ConstraintRule& rule, NodeId holder,
                                                            const ei::NoCycle& nc,
                                                            std::span<const EdgeCategoryId> parsed) {
  const auto scope = cycle_scope(ctx, nc);
  if (!scope) return std::unexpected(scope.error());

  // 1. The sub-graph: module imports by default, else the named categories' edges.
  Sub sub;
  std::unordered_set<NodeId> listed;
  std::unordered_map<std::tuple<NodeId, EdgeCategoryId, NodeId>, HopEvidence, TripleHash> hop_evidence;
  cycle_edges(ctx, *scope, holder, parsed, [&](const vesk_core::Edge& e, std::optional<Evidence> evidence) {
    add_to_sub(sub, listed, e);
    const auto triple = std::make_tuple(e.from, e.category, e.to);
    if (!hop_evidence.contains(triple)) {
      // The tier is worked out first because the next line moves the evidence away. Later edges
      // with the same triple change neither.
      answers::EvidenceTier tier = answers::tier_of(evidence, e);
      hop_evidence.emplace(triple, HopEvidence{std::move(evidence), std::move(tier)});
    }
  });

  // 2. Its cyclic components, each with a shortest cycle through its first member by name.
  const vesk_activation::Adjacency adjacency = vesk_activation::Adjacency::build_capped(
      sub, vesk_activation::CategorySet::all(), vesk_activation::ADJACENCY_CAP);
  namespace cyc = vesk_activation::algo::cycles;
  std::vector<std::pair<std::string, Violation>> found;
  for (const cyc::Component& comp : cyc::strongly_connected(adjacency)) {
    std::vector<std::pair<std::string, NodeId>> named;
    named.reserve(comp.size());
    // Sorted by name and then by id, so the starting member is settled even when names are equal:
    // members b, a and c give a witness through a.
    for (const NodeId m : comp) named.emplace_back(ctx.qname(m), m);
    std::sort(named.begin(), named.end());
    Violation v = violation(rule, "no_cycle");
    bool heuristic = false;
    for (const cyc::CycleHop& hop : cyc::witness_cycle(adjacency, comp, named.front().second)) {
      // at() cannot miss here: a hop comes from an edge of the sub-graph, and the callback that
      // added the edge recorded its triple too.
      const HopEvidence& he = hop_evidence.at(std::make_tuple(hop.from, hop.category, hop.to));
      // Tested for every hop, including those past ROW_CAP, so a heuristic edge that is not shown
      // still affects the tier.
      heuristic = heuristic || he.tier.tier == answers::TIER_HEURISTIC;
      if (v.evidence.size() < ROW_CAP) v.evidence.push_back(ctx.row(hop.from, hop.category, hop.to, he.evidence, he.tier));
    }
    v.tier = std::string(answers::cycle_tier(heuristic));
    // The size of the component, not the length of the witness: five members with a two-hop
    // witness give count 5 and two evidence rows.
    v.count = comp.size();
    // The first member's name becomes the sort key for the step below; it is moved only now that
    // the witness has been taken from the same pair.
    found.emplace_back(std::move(named.front().first), std::move(v));
  }

  // 3. Components by their first member's name, ties kept in component order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Violation> out;
  out.reserve(found.size());
  for (auto& [key, v] : found) out.push_back(std::move(v));
  return out;
}

}  // namespace

// The same rows forbid_edge() reports, but without the cap, for callers that need all of them. A
// rule of another kind is an error here, where evaluate() returns no value.
std::expected<std::vector<ViolationEdge>, std::string> forbidden_rows(Ctx& ctx, const ConstraintRule& rule) {
  const auto* f = std::get_if<ei::ForbidEdge>(&rule.kind);
  if (!f) return std::unexpected(std::string("not a forbid_edge rule"));
  const auto parsed = categories_of(rule.categories);
  if (!parsed) return std::unexpected(parsed.error());
  return forbid_rows(ctx, *f, *parsed);
}

// Builds the same sub-graph as no_cycle() but returns the bare components, with no witness, names
// or evidence. Both go through cycle_scope() and cycle_edges(), so a change to what counts as an
// edge reaches both.
std::expected<std::vector<std::vector<NodeId>>, std::string> rule_cycles(Ctx& ctx, const ConstraintRule& rule,
                                                                        NodeId holder) {
  const auto* nc = std::get_if<ei::NoCycle>(&rule.kind);
  if (!nc) return std::unexpected(std::string("not a no_cycle rule"));
  const auto parsed = categories_of(rule.categories);
  if (!parsed) return std::unexpected(parsed.error());
  const auto scope = cycle_scope(ctx, *nc);
  if (!scope) return std::unexpected(scope.error());
  Sub sub;
  std::unordered_set<NodeId> listed;
  cycle_edges(ctx, *scope, holder, *parsed,
              [&](const vesk_core::Edge& e, const std::optional<Evidence>&) { add_to_sub(sub, listed, e); });
  const vesk_activation::Adjacency adjacency = vesk_activation::Adjacency::build_capped(
      sub, vesk_activation::CategorySet::all(), vesk_activation::ADJACENCY_CAP);
  return vesk_activation::algo::cycles::strongly_connected(adjacency);
}

Evaluation evaluate(Ctx& ctx, const ConstraintRule& rule, NodeId holder) {
  const auto* f = std::get_if<ei::ForbidEdge>(&rule.kind);
  const auto* nc = std::get_if<ei::NoCycle>(&rule.kind);
  // Decided before the categories are parsed, so a rule of another kind ends up unchecked even if
  // its categories are invalid, and not as an error.
  if (!f && !nc) return std::nullopt;
  const auto parsed = categories_of(rule.categories);
  if (!parsed) return std::unexpected(parsed.error());
  return f ? forbid_edge(ctx, rule, *f, *parsed) : no_cycle(ctx, rule, holder, *nc, *parsed);
}

}  // namespace vesk_engine::check
