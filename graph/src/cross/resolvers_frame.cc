/*
 * Gives the cross-repo resolvers their common steps: running one and stamping the edges it added,
 * indexing nodes by the key in their qname, pairing items across repositories and counting edges
 * per rule. A resolver appends to the graph's cross_edges, and run_resolver_row then hands just
 * that new tail on for stamping. RuleTally builds its evidence cells with the same emitter text,
 * so both routes name a resolver alike.
 */
#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/diag.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/frame.h"

namespace vesk_graph::resolvers {

namespace ev = vesk_code_domain::evidence;

std::string resolver_emitter(std::string_view row_name) {
  std::string out("resolver:");
  out.append(row_name);
  return out;
}

// The size taken before the run marks where the new edges start: 10 edges before and 14 after
// stamp indexes 10 to 13. The span points into cross_edges, so nothing may append while it is in
// use.
std::size_t run_resolver_row(CrossGraphResolver& resolver, MergedGraph& graph, std::string_view row_name) {
  const std::size_t before = graph.cross_edges.size();
  resolver.resolve(graph);
  // A resolver only appends; a shorter list would be its bug, not ours to stamp.
  if (graph.cross_edges.size() <= before) return 0;
  std::span<Edge> added(graph.cross_edges.data() + before, graph.cross_edges.size() - before);
  return ev::stamp_missing(added, resolver_emitter(row_name));
}

// With the prefix "rpc:", a node whose base is "rpc:user.get" is listed under "user.get". Nodes
// sharing a key are all kept, in repo order.
KindIndex build_kind_index(std::span<const RepoGraph> repos, NodeKindId kind, std::string_view prefix) {
  KindIndex index;
  for (const RepoGraph& g : repos) {
    if (g.nav.kinds.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, kind)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      std::string_view name = q->second;
      if (!name.starts_with(prefix)) continue;
      std::string_view key = vesk_code_domain::endpoint::split_owner(name.substr(prefix.size())).base;
      index[std::string(key)].push_back(ServiceTarget{node.id, node.confidence});
    }
  }
  return index;
}

// Visits each unordered pair once, so items from repos A, A, B give two edges, each from the
// earlier item to the later. Nothing is deduplicated.
std::size_t emit_cross_repo_pairs(std::span<const PairItem> items, EdgeCategoryId category,
                                  std::optional<Confidence> confidence, const std::optional<ev::Evidence>& evidence,
                                  std::vector<Edge>& out) {
  std::optional<Cell> cell;
  if (evidence) cell = evidence->to_cell();
  std::size_t added = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      if (items[i].repo == items[j].repo) continue;
      Edge e{items[i].node, items[j].node, category,
             confidence ? *confidence : weaker(items[i].confidence, items[j].confidence), {}};
      if (cell) e.cells.push_back(*cell);
      out.push_back(std::move(e));
      ++added;
    }
  }
  return added;
}

RuleTally::RuleTally(std::string name, std::span<const std::string_view> rules) : name_(std::move(name)) {
  rules_.reserve(rules.size());
  for (std::string_view r : rules) rules_.push_back(RuleCount{std::nullopt, std::string(r), 0});
}

RuleTally::RuleTally(std::string name, std::initializer_list<std::string_view> rules)
    : RuleTally(std::move(name), std::span<const std::string_view>(rules.begin(), rules.size())) {}

// The reference is good only until the next rule is added, since that may move the vector's
// storage.
RuleCount& RuleTally::find_or_add(std::string_view rule) {
  for (RuleCount& rc : rules_) {
    if (rc.rule == rule) return rc;
  }
  rules_.push_back(RuleCount{std::nullopt, std::string(rule), 0});
  return rules_.back();
}

// Every call counts one use, so ask for a cell only when an edge will carry it. The cell is built
// on the first request and copied afterwards.
Cell RuleTally::cell(std::string_view rule) {
  RuleCount& rc = find_or_add(rule);
  ++rc.count;
  if (!rc.cell) rc.cell = ev::Evidence::make(resolver_emitter(name_)).with_rule(rc.rule).to_cell();
  return *rc.cell;
}

void RuleTally::credit(std::string_view rule, std::uint64_t n) { find_or_add(rule).count += n; }

std::uint64_t RuleTally::count(std::string_view rule) const {
  for (const RuleCount& rc : rules_) {
    if (rc.rule == rule) return rc.count;
  }
  return 0;
}

// Once one count is above zero, rules still at zero are printed too, in the order they were added.
std::optional<std::string> RuleTally::report_line() const {
  bool any = false;
  for (const RuleCount& rc : rules_) any = any || rc.count > 0;
  if (!any) return std::nullopt;
  std::string line = fmt::format("[evidence-rules] resolver={} ", name_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (i) line.push_back(' ');
    line += fmt::format("{}={}", rules_[i].rule, rules_[i].count);
  }
  return line;
}

void RuleTally::report() const {
  if (auto line = report_line()) vesk_core::diag::diag_line(*line);
}

}  // namespace vesk_graph::resolvers
