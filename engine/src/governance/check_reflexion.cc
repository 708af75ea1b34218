// The reflexion model: located code mapped onto the declared components, the
// code's edges lifted to component dependencies and compared with what the
// layers and allows permit.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "governance/check_keys.h"
#include "governance/check_model.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::check {

namespace {

using Pair = std::pair<std::size_t, std::size_t>;

// One code edge between two different components.
struct DepEdge {
  // Not owned: it points at an edge met while walking the graph, so a DepEdge must not outlive
  // that graph.
  const vesk_core::Edge* edge;
  std::optional<Evidence> evidence;
  answers::EvidenceTier tier;
};

// The component that owns a path: the longest declared path equal to it or to
// one of its ancestor directories, else a component declared at ".".
std::optional<std::size_t> owner_of(const ModelEdb& model, std::string_view path) {
  // For "src/core/a.cc" the loop tries "src/core/a.cc", "src/core" and "src", and the first hit is
  // the longest. Cutting at slashes keeps "src/corelib/b.cc" from matching a component at
  // "src/core".
  const std::string key = norm_path(path);
  std::string_view at = key;
  while (true) {
    if (const auto o = model.owners.find(at); o != model.owners.end()) return o->second;
    const auto cut = at.rfind('/');
    if (cut == std::string_view::npos) break;
    at = at.substr(0, cut);
  }
  // The loop has already looked up "." when that is the whole key.
  if (key != ".") {
    if (const auto o = model.owners.find("."); o != model.owners.end()) return o->second;
  }
  return std::nullopt;
}

bool layer_permits(const LayerFact& from, const LayerFact& to) {
  // A strict layer at rank 1 reaches rank 2 alone, a plain one reaches 2, 3 and beyond; neither
  // reaches its own rank. Without the UINT32_MAX test the sum would wrap to 0 and permit rank 0.
  if (from.strict) return from.rank != UINT32_MAX && from.rank + 1 == to.rank;
  return from.rank < to.rank;
}

bool counted_kind(std::optional<vesk_core::NodeKindId> kind) {
  namespace nk = vesk_core::node_kind;
  return kind && (*kind == nk::MODULE || *kind == nk::CLASS || *kind == nk::FUNCTION || *kind == nk::METHOD);
}

}  // namespace

// Each step feeds the next: nodes get components, edges between components become deps, and deps
// are compared with the permissions. Both deps and the permissions are keyed by ordered (from, to)
// index pairs, so A to B says nothing about B to A. Indexes follow component names, which puts the
// matrix and the violations in name order.
std::pair<Reflexion, std::vector<Violation>> evaluate_model(Ctx& ctx, ModelEdb model) {
  const MergedGraph& graph = ctx.graph();
  // 1. Dependency categories: those the allows name, else the forbid defaults.
  const std::vector<EdgeCategoryId> categories = model.categories.empty()
                                                     ? std::vector<EdgeCategoryId>(default_forbid_categories().begin(),
                                                                                   default_forbid_categories().end())
                                                     : model.categories;

  // 2-3. Members by project root path or file; located files no component owns.
  std::unordered_map<NodeId, std::size_t> member;
  std::unordered_map<NodeId, std::string> unmapped;
  for (const NodeFile& n : ctx.files()) {
    const auto project = ctx.projects().find(n.id);
    // A project root takes precedence over the node's own file when both are known.
    const std::optional<std::string>& path = project != ctx.projects().end() ? project->second : n.file;
    std::optional<std::size_t> owner;
    if (path) owner = owner_of(model, *path);
    if (owner) {
      member.emplace(n.id, *owner);
    } else if (n.file) {
      unmapped.emplace(n.id, *n.file);
    }
  }

  // 4. Dependencies between components and edges crossing into unmapped code.
  std::map<Pair, std::vector<DepEdge>> deps;
  std::uint64_t edges_to_mapped = 0;
  // With no member neither kind of edge below can occur, so the walk over the graph is skipped.
  if (!member.empty()) {
    std::unordered_set<RowKey, RowKeyHash> seen;
    for (const vesk_core::Edge& e : graph.all_edges()) {
      if (std::find(categories.begin(), categories.end(), e.category) == categories.end()) continue;
      const auto from = member.find(e.from);
      const auto to = member.find(e.to);
      const bool both = from != member.end() && to != member.end();
      if (both && from->second == to->second) continue;
      // Crossing means one end is a member and the other is located code without an owner; the
      // direction does not matter.
      const bool crossing = !both && (from != member.end() ? unmapped.contains(e.to)
                                                           : to != member.end() && unmapped.contains(e.from));
      if (!both && !crossing) continue;
      std::optional<Evidence> evidence = Evidence::of(e);
      // Crossing edges pass through the same set, so parallel ones raise edges_to_mapped once as
      // well.
      if (!seen.insert(RowKey::of(e, evidence)).second) continue;
      if (crossing) {
        ++edges_to_mapped;
        continue;
      }
      // The tier has to be worked out before the evidence is moved into the DepEdge.
      answers::EvidenceTier tier = answers::tier_of(evidence, e);
      deps[{from->second, to->second}].push_back(DepEdge{&e, std::move(evidence), std::move(tier)});
    }
  }

  // 5. Permissions: layers first, an allow's smallest id replacing a layer's text.
  std::map<Pair, std::string> allowed_by;
  for (const auto& [i, li] : model.layers) {
    for (const auto& [j, lj] : model.layers) {
      // Two components of equal rank get no entry, and neither does a component paired with
      // itself, since both forms of the rule need a higher target rank.
      if (layer_permits(li, lj)) allowed_by[{i, j}] = fmt::format("layer:{}>{}", li.name, lj.name);
    }
  }
  for (const auto& [pair, ids] : model.allows) {
    // The list holds at least one rule, because admit_allow creates the entry and appends in one
    // step. Ids compare as text, so "r10" comes before "r2".
    allowed_by[pair] = std::min_element(ids.begin(), ids.end(), [](const RuleRef& a, const RuleRef& b) {
                         return a.first < b.first;
                       })->first;
  }

  // 6-7. The relations.
  Reflexion r;
  // With no layers and no allows there is nothing to judge against: dependencies are then reported
  // as observed and none diverges.
  r.closed = !model.layers.empty() || !model.allows.empty();
  std::vector<Pair> divergent;
  for (const auto& [pair, edges] : deps) {
    if (allowed_by.contains(pair)) {
      ++r.convergences;
    } else if (r.closed) {
      divergent.push_back(pair);
    }
  }
  r.divergences = divergent.size();

  // 8. Components and the dependency matrix.
  std::vector<std::uint64_t> sizes(model.components.size(), 0);
  // Sizes count member nodes of whatever kind, unlike the unmapped count below, which is limited
  // to four kinds.
  for (const auto& [id, c] : member) ++sizes[c];
  for (std::size_t i = 0; i < model.components.size(); ++i) {
    const ComponentDecl& c = model.components[i];
    const auto layer = model.layers.find(i);
    r.components.push_back(ComponentSummary{
        c.name, c.paths, layer != model.layers.end() ? std::optional(layer->second.name) : std::nullopt, sizes[i],
        c.decl});
  }
  for (const auto& [pair, edges] : deps) {
    MatrixCell cell;
    cell.from = model.components[pair.first].name;
    cell.to = model.components[pair.second].name;
    cell.edges = edges.size();
    const auto allowed = allowed_by.find(pair);
    cell.status = !r.closed ? "observed" : (allowed != allowed_by.end() ? "convergence" : "divergence");
    // The cell shows the strongest tier among its edges, the lowest rank. The list cannot be
    // empty, as a pair enters deps together with its first edge.
    const auto best = std::min_element(edges.begin(), edges.end(), [](const DepEdge& a, const DepEdge& b) {
      return tier_rank(a.tier.tier) < tier_rank(b.tier.tier);
    });
    cell.tier = std::string(best->tier.tier);
    if (allowed != allowed_by.end()) cell.allowed_by = allowed->second;
    r.matrix.push_back(std::move(cell));
  }

  // 9. One violation per divergent pair.
  std::vector<Violation> violations;
  for (const Pair& pair : divergent) {
    std::vector<ViolationEdge> rows;
    for (const DepEdge& d : deps[pair]) rows.push_back(ctx.row(d.edge->from, d.edge->category, d.edge->to, d.evidence, d.tier));
    // Sorting has to come before the next steps: the front row then carries the strongest tier,
    // and the cap drops rows from the weak end.
    sort_rows(rows);
    Violation v;
    v.rule_id = fmt::format("reflexion:{}->{}", model.components[pair.first].name, model.components[pair.second].name);
    v.rule_kind = "divergence";
    v.decl = model.components[pair.first].decl;
    v.tier = rows.front().tier;
    // Taken before the cut, so the count gives the full number of edges even when fewer rows are
    // attached.
    v.count = rows.size();
    if (rows.size() > ROW_CAP) rows.resize(ROW_CAP);
    v.evidence = std::move(rows);
    violations.push_back(std::move(v));
  }

  // 10. Absences: permitted by an allow, never used; one caveat list for all.
  std::optional<std::vector<coverage::CoverageNote>> caveats;
  // A layer permission that goes unused is no absence; the loop covers allows alone.
  for (const auto& [pair, ids] : model.allows) {
    if (deps.contains(pair)) continue;
    // The caveats depend on the graph and the categories, not on the pair, so they are computed at
    // the first absence and copied into the others.
    if (!caveats) {
      std::vector<std::string> names;
      for (const EdgeCategoryId c : categories) names.emplace_back(vesk_code_domain::edge_category::name(c));
      caveats = coverage::caveats_for(graph, names, std::nullopt);
    }
    std::vector<RuleRef> sorted = ids;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RuleRef& a, const RuleRef& b) { return a.first < b.first; });
    // An unused pair admitted by two rules yields two absences, one for each rule id.
    for (RuleRef& id : sorted) {
      r.absences.push_back(ReflexionAbsence{model.components[pair.first].name, model.components[pair.second].name,
                                            std::move(id.first), std::move(id.second), "fact", *caveats});
    }
  }

  // 11. Unmapped declarations: modules, classes, functions and methods, each once.
  r.unmapped.edges_to_mapped = edges_to_mapped;
  if (!unmapped.empty()) {
    std::unordered_set<NodeId> counted;
    std::set<std::string> files;
    for (const auto& repo : graph.repos) {
      for (const vesk_core::Node& n : repo.nodes) {
        const auto file = unmapped.find(n.id);
        if (file == unmapped.end()) continue;
        const auto kind = repo.nav.kinds.find(n.id);
        // The kind is tested before the id is marked as counted, so a node whose kind is missing
        // in one repo can still count through another.
        if (!counted_kind(kind != repo.nav.kinds.end() ? std::optional(kind->second) : std::nullopt)) continue;
        if (!counted.insert(n.id).second) continue;
        files.insert(file->second);
      }
    }
    r.unmapped.nodes = counted.size();
    r.unmapped.files = files.size();
    for (const std::string& f : files) {
      // The set is ordered, so the sample holds the smallest paths and is the same for the same
      // set of files.
      if (r.unmapped.sample.size() == UNMAPPED_SAMPLE) break;
      r.unmapped.sample.push_back(f);
    }
  }

  // 13. The summary line.
  vesk_core::diag::diag_line(fmt::format(
      "[reflexion] components={} closed={} deps={} convergences={} divergences={} absences={} unmapped_files={}",
      r.components.size(), r.closed, deps.size(), r.convergences, r.divergences, r.absences.size(),
      r.unmapped.files));
  // The summary line above reads r, so it has to be printed before this move.
  return {std::move(r), std::move(violations)};
}

}  // namespace vesk_engine::check
