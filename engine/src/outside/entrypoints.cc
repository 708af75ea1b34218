/*
 * Marks graph nodes as entrypoints from the qualified-name patterns of an overlay.
 * apply_declared_entrypoints looks a pattern up in a QnameTable of its own repository, and in one
 * of the whole graph only when that finds nothing. A table leads from names to node ids; a
 * separate map of places then leads from an id to the copies of that node, which get the new cell.
 * Nodes that already carry an ENTRYPOINT cell are left alone.
 */
#include "outside/entrypoints.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

using vesk_core::NodeId;

QnameTable QnameTable::build(const std::vector<vesk_graph::types::RepoGraph>& repos,
                             std::optional<vesk_core::RepoId> repo) {
  builds_.fetch_add(1, std::memory_order_relaxed);
  QnameTable t;
  std::unordered_set<NodeId> seen;
  for (const auto& r : repos) {
    if (repo && r.repo != *repo) continue;
    for (const vesk_core::Node& n : r.nodes) {
      // An id met again is skipped, so its name can come only from the first graph that holds it,
      // and it is listed once.
      if (!seen.insert(n.id).second) continue;
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end()) t.by_name_[q->second].push_back(n.id);
    }
  }
  return t;
}

std::vector<NodeId> QnameTable::matches(std::string_view pattern) const {
  if (pattern.size() >= 3 && pattern.ends_with("::*")) {
    // Drops just the star: "a::*" becomes "a::", which takes a::b and a::b::c but not a or ab.
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    std::vector<NodeId> out;
    // Names with a common prefix stand together in the ordered map, so the walk can end at the
    // first one that lacks it.
    for (auto it = by_name_.lower_bound(prefix); it != by_name_.end() && it->first.starts_with(prefix); ++it)
      out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
  }
  if (auto it = by_name_.find(pattern); it != by_name_.end()) return it->second;
  return {};
}

bool apply_declared_entrypoints(vesk_graph::types::MergedGraph& graph, const RepoInputs& in,
                                const vesk_code_domain::vesk_config::LoadedConfig& overlay) {
  const auto& patterns = overlay.config.entrypoints.qnames;
  if (patterns.empty()) return false;
  const QnameTable own = QnameTable::build(graph.repos, in.repo);
  // Built at most once, when a pattern first finds nothing in its own repository.
  std::optional<QnameTable> all;
  std::unordered_map<NodeId, std::vector<std::pair<std::size_t, std::size_t>>> places;
  std::unordered_set<NodeId> marked;
  for (std::size_t r = 0; r < graph.repos.size(); ++r)
    for (std::size_t i = 0; i < graph.repos[r].nodes.size(); ++i) {
      const vesk_core::Node& n = graph.repos[r].nodes[i];
      places[n.id].emplace_back(r, i);
      if (n.cell(vesk_core::cell_type::ENTRYPOINT)) marked.insert(n.id);
    }

  std::uint64_t matched_nodes = 0, unmatched = 0, cross_repo = 0;
  std::vector<std::string> details;
  for (const auto& [pattern, span] : patterns) {
    const std::string decl = overlay.decl_of(span.start);
    std::vector<NodeId> hits = own.matches(pattern);
    if (hits.empty()) {
      if (!all) all = QnameTable::build(graph.repos, std::nullopt);
      hits = all->matches(pattern);
      if (hits.empty()) {
        ++unmatched;
        details.push_back(fmt::format("unmatched pattern={} {}", pattern, decl));
        continue;
      }
      ++cross_repo;
    }
    vesk_core::json::Writer w;
    w.begin_object().field("decl", decl).field("pattern", pattern).field("source", "config").end_object();
    const vesk_core::Cell cell{vesk_core::cell_type::ENTRYPOINT, vesk_core::CellPayload::json(w.take())};
    for (NodeId id : hits) {
      // The insert fails for nodes marked before the call or by an earlier pattern, so the first
      // pattern to hit a node supplies its cell.
      if (!marked.insert(id).second) continue;
      for (const auto& [r, i] : places[id]) graph.repos[r].nodes[i].cells.push_back(cell);
      ++matched_nodes;
    }
  }
  vesk_core::diag::diag_line(fmt::format("[entrypoints] declared repo={} patterns={} matched_nodes={} unmatched_patterns={}{}",
                                         in.name, patterns.size(), matched_nodes, unmatched,
                                         cross_repo ? fmt::format(" cross_repo={}", cross_repo) : std::string()));
  print_details("[entrypoints]", details);
  // False also when the hits were all marked already, as then nothing was written.
  return matched_nodes > 0;
}

}  // namespace vesk_engine::outside
