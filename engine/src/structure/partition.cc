/*
 * Splits the nodes in scope into communities. partition_of resolves the scope, has scoped_view
 * list and sort the nodes, rewrites the weighted edges to view positions and runs the chosen
 * algorithm on the resulting graph. View, edges, graph and membership therefore share one
 * numbering, which ScopedPartition::groups uses to return lists of view positions. method_choice
 * and method_of both read a method name, the first leniently and the second with an error.
 */
#include "vesk/engine/structure/partition.h"

#include <algorithm>
#include <expected>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "edge_view.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/assembly/roles.h"

namespace vesk_engine::structure {

namespace {

namespace algo = vesk_activation::algo::community;
using vesk_core::Edge;

// Either source is enough: the profile's rule on kind, name and roles, or an ENTRYPOINT cell. It
// reads v.kind, so the caller has to set that first.
bool is_entry(const ViewNode& v, std::string_view name, std::span<const vesk_core::Cell> cells) {
  const auto& rule = profile::CODE_PROFILE.entry;
  const auto roles = vesk_graph::roles::roles_in(v.kind.has_value(), v.kind.value_or(vesk_core::NodeKindId{}), cells);
  if (rule.is_entry(v.kind, name, roles)) return true;
  return std::any_of(cells.begin(), cells.end(),
                     [](const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::ENTRYPOINT; });
}

algo::WeightTable community_table() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
  for (const auto& w : profile::CODE_PROFILE.community_weights) rows.emplace_back(w.category.value, w.weight);
  return algo::weight_table(rows);
}

}  // namespace

// Trimmed and lowercased before comparing, so " Leiden " selects Leiden. No name and a blank name
// both mean Auto; other text that matches nothing gives Unknown.
MethodChoice method_choice(const std::optional<std::string>& name) {
  if (!name) return MethodChoice::Auto;
  const std::string m = vesk_code_domain::path_text::ascii_lower(vesk_code_domain::unicode_ws::trim(*name));
  if (m.empty() || m == "auto") return MethodChoice::Auto;
  if (m == "leiden") return MethodChoice::Leiden;
  if (m == "lpa" || m == "label_propagation") return MethodChoice::LabelPropagation;
  return MethodChoice::Unknown;
}

// Stricter than method_choice: a name that is present but blank is an error here, while an absent
// one still gives Auto.
std::expected<MethodChoice, std::string> method_of(const std::optional<std::string>& name) {
  const MethodChoice m = method_choice(name);
  const bool blank = name && vesk_code_domain::unicode_ws::trim(*name).empty();
  if (m != MethodChoice::Unknown && !blank) return m;
  return std::unexpected(fmt::format("unknown community method `{}` (expected {}, {}, {} or {})", name.value_or(""),
                                     "leiden", "lpa", "label_propagation", "auto"));
}

std::vector<std::string> weighted_category_names() {
  std::vector<std::string> out;
  for (const auto& w : profile::CODE_PROFILE.community_weights) {
    out.emplace_back(vesk_code_domain::edge_category::name(w.category));
  }
  return out;
}

// Nodes of zero strength are left out, so a community made up only of such nodes disappears.
// Larger groups come first and ties go by the lowest position: sizes 3, 5 and 3 with first members
// 7, 0 and 2 come out as the groups starting at 0, 2 and 7.
std::vector<std::vector<std::uint32_t>> ScopedPartition::groups() const {
  std::vector<std::vector<std::uint32_t>> lists(partition.count);
  const std::size_t n = std::min<std::size_t>(graph.node_count(), partition.membership.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t c = partition.membership[i];
    if (graph.strength(i) != 0 && c < lists.size()) lists[c].push_back(i);
  }
  // Must come before the sort, whose comparison calls front() and needs non-empty lists.
  std::erase_if(lists, [](const auto& l) { return l.empty(); });
  std::stable_sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a.front() < b.front();
  });
  return lists;
}

std::vector<ViewNode> scoped_view(const MergedGraph& graph, const answers::Locator& locator,
                                  const services::LabelMap& labels, const std::optional<std::string>& prefix) {
  // First occurrences in scope (nodes without a file always).
  std::vector<ViewNode> view;
  std::unordered_set<NodeId> seen;
  for (const auto& repo : graph.repos) {
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      if (!seen.insert(node.id).second) continue;
      ViewNode v;
      v.file = locator.file_of(node.id);
      if (prefix && v.file && !answers::in_scope(*v.file, *prefix)) continue;
      if (const auto k = nav.kinds.find(node.id); k != nav.kinds.end()) v.kind = k->second;
      if (const auto q = nav.qnames.find(node.id); q != nav.qnames.end()) v.qname = q->second;
      v.id = node.id;
      v.repo = repo.repo;
      const auto nm = nav.names.find(node.id);
      // Runs after the kind lookup above, which is_entry depends on. A node without a name is
      // still tested, with an empty one.
      v.entry = is_entry(v, nm != nav.names.end() ? std::string_view(nm->second) : std::string_view(), node.cells);
      view.push_back(std::move(v));
    }
  }

  // View order: qname, kind, file, repository label, id.
  static const std::string no_label;
  auto label_of = [&](vesk_core::RepoId r) -> const std::string& {
    const auto l = labels.find(r);
    return l != labels.end() ? l->second : no_label;
  };
  // The label ranks before the id, so nodes alike in qname, kind and file are ordered by
  // repository label first. The id settles what is left.
  std::sort(view.begin(), view.end(), [&](const ViewNode& a, const ViewNode& b) {
    if (a.qname != b.qname) return a.qname < b.qname;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.file != b.file) return a.file < b.file;
    const std::string& la = label_of(a.repo);
    const std::string& lb = label_of(b.repo);
    if (la != lb) return la < lb;
    return a.id < b.id;
  });
  return view;
}

ScopedPartition partition_of(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                             const std::optional<std::string>& scope, const CommunityConfig& options,
                             const std::optional<std::string>& method) {
  ScopedPartition out;

  // 1. Scope, then the view nodes under it.
  std::optional<std::string> prefix;
  if (scope) prefix = answers::resolve_scope(graph, *scope);
  out.view = scoped_view(graph, locator, labels, prefix);

  // 2. Position map (view nodes only).
  std::unordered_map<NodeId, std::uint32_t> position;
  position.reserve(out.view.size());
  for (std::size_t i = 0; i < out.view.size(); ++i) position.emplace(out.view[i].id, static_cast<std::uint32_t>(i));

  // 3. Edge selection: weighted categories with both ends in the view.
  const auto& tables = profile::CODE_PROFILE;
  // Both ends must be in the view, so an edge that leaves the scope adds no weight.
  for (const Edge& e : graph.all_edges()) {
    if (tables.community_weight(e.category) == 0) continue;
    const auto f = position.find(e.from);
    if (f == position.end()) continue;
    const auto t = position.find(e.to);
    if (t == position.end()) continue;
    Edge copy;
    // Ends become view positions: if ids 900 and 17 sit at positions 0 and 1, the edge 900 to 17
    // is stored as 0 to 1. Readers of out.edges have to go through out.view to get the real ids
    // back.
    copy.from = NodeId{f->second};
    copy.to = NodeId{t->second};
    copy.category = e.category;
    copy.confidence = e.confidence;
    out.edges.push_back(std::move(copy));
  }

  // 4. The weighted graph over view positions (ids 0..n-1 keep their order).
  std::vector<NodeId> ids(out.view.size());
  // Lists every position, including nodes without a selected edge, so that graph positions match
  // view positions.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = NodeId{i};
  const structure::EdgeView<Edge> source(ids, out.edges);
  out.graph = WeightedGraph::from_source(source, community_table());

  // 5. The method.
  switch (method_choice(method)) {
    case MethodChoice::Leiden:
      out.partition = algo::leiden(out.graph, options);
      break;
    case MethodChoice::LabelPropagation:
      out.partition = algo::label_propagation(out.graph, options);
      break;
    // Takes Auto and Unknown alike, so a misspelt method is not reported here; callers that want
    // an error use method_of.
    default:
      out.partition = algo::communities(out.graph, options);
      break;
  }
  return out;
}

}  // namespace vesk_engine::structure
