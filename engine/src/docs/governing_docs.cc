/*
 * Finds the nodes that document a symbol and marks which of them are live. The name is resolved by
 * search, the incoming DOCUMENTS edges are gathered into rows, an optional scope narrows the rows,
 * and the answer carries either the rows or a reason for having none. The scope comes after the
 * gathering so that the reason can tell a symbol without documents from one whose documents lie
 * elsewhere.
 */
#include "vesk/engine/docs/governing_docs.h"

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::docs {

using answers::apply_scope;
using answers::Located;
using answers::Locator;
using answers::log_live_annotate;
using answers::log_scope_line;
using answers::resolve_scope_target;
using answers::ScopeTarget;
using vesk_core::NodeId;

absence::Answer<LocatedNode> governing_docs_with_live(const MergedGraph& graph, const LiveSet& live,
                                                      std::string_view qname, std::optional<std::string_view> scope) {
  // 1-2. The target must be named exactly.
  find::FindOptions options;
  options.top_k = 3;
  find::SearchResult found = find::search(graph, qname, options);
  // Only the first hit is tested. A near match doesn't become the target, but the rows found still
  // go into the absence answer.
  if (found.rows.empty() || (found.rows.front().match != "exact_qname" && found.rows.front().match != "exact_name")) {
    log_live_annotate("docs", 0, 0);
    absence::Answer<LocatedNode> answer;
    answer.absence = absence::unknown_symbol(graph, "governing_docs", qname, {"DOCUMENTS"}, found.rows);
    return answer;
  }
  const NodeId target = found.rows.front().id;

  // 3. Every documenting node, first edge wins, edge order.
  const Locator locator(graph);
  std::vector<LocatedNode> rows;
  std::unordered_set<NodeId> seen;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.to != target || e.category != vesk_core::edge_category::DOCUMENTS) continue;
    // A document with several edges to the target gives one row, at the place of its first edge.
    if (!seen.insert(e.from).second) continue;
    rows.push_back(LocatedNode::from(locator.locate(e.from), 0.0, live.contains(e.from)));
  }

  // 4. Scope.
  const std::size_t before = rows.size();
  if (scope) {
    // This target hides the node id of the same name inside the block; the lambda at the end uses
    // the node id.
    const ScopeTarget target = resolve_scope_target(graph, *scope);
    std::size_t unlocatable = 0;
    rows = apply_scope(std::move(rows), locator, target, [](const LocatedNode& r) { return r.id; }, unlocatable);
    log_scope_line("governing_docs", target.path, before, rows.size(), unlocatable);
  }

  // 5-6.
  std::size_t live_rows = 0;
  for (const LocatedNode& r : rows) live_rows += r.live ? 1 : 0;
  log_live_annotate("docs", rows.size(), live_rows);
  return absence::Answer<LocatedNode>::from_results(std::move(rows), [&] {
    // With 3 rows before the scope and 0 after, the scope is the reason; with 0 before, the
    // missing edges are, even when a scope was given.
    if (scope && before > 0) return absence::scope_emptied(graph, "governing_docs", qname, before, *scope);
    const Located at = locator.locate(target);
    absence::Absence a = absence::build(graph, qname, absence::NO_EDGES,
                                        fmt::format("no DOCUMENTS edge reaches `{}` in this graph", at.qname),
                                        {"DOCUMENTS"},
                                        at.file ? std::optional<std::string_view>(*at.file) : std::nullopt);
    absence::log(a, "governing_docs");
    return a;
  });
}

}  // namespace vesk_engine::docs
