/*
 * Collects the constraint rules attached to graph nodes and prints a one-line count of them.
 * declared_constraints parses the cells, puts the rules in a stable order and rewrites their
 * scopes to resolved paths; report_rules runs it again from the graph and only counts.
 */
#include "vesk/engine/outside/rules.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "outside/declared.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::outside {

namespace ei = vesk_code_domain::external_inputs;

// Rules come out by ascending node ID, and in cell order within a node, because the sort is
// stable.
std::vector<DeclaredRule> declared_constraints(const vesk_graph::types::MergedGraph& graph) {
  std::vector<DeclaredRule> rules;
  std::unordered_set<vesk_core::NodeId> seen;
  for (const auto& r : graph.repos)
    for (const vesk_core::Node& n : r.nodes) {
      const vesk_core::Cell* c = n.cell(vesk_core::cell_type::CONSTRAINT);
      // The cell is tested first, so a copy of a node without one does not mark the ID as seen,
      // and a later copy that has it is still read.
      if (!c || !seen.insert(n.id).second) continue;
      for (ei::ConstraintRule& rule : ei::parse_constraints(c->payload)) rules.emplace_back(n.id, std::move(rule));
    }
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Keyed by the text as written, so a path repeated across rules is resolved once, while two
  // spellings of it take two entries.
  std::map<std::string, std::string, std::less<>> memo;
  auto resolve = [&](std::string& text) {
    auto it = memo.find(text);
    if (it == memo.end())
      it = memo.emplace(text, vesk_engine::answers::resolve_scope(graph, normalise_scope(text))).first;
    text = it->second;
  };
  for (auto& [node, rule] : rules) {
    // Overlay rules keep their scope text unchanged.
    if (rule.source == "overlay") continue;
    if (auto* f = std::get_if<ei::ForbidEdge>(&rule.kind)) {
      resolve(f->from);
      resolve(f->to);
    } else if (auto* nc = std::get_if<ei::NoCycle>(&rule.kind)) {
      if (nc->scope) resolve(*nc->scope);
    } else if (auto* comp = std::get_if<ei::Component>(&rule.kind)) {
      for (std::string& p : comp->paths) resolve(p);
    }
  }
  return rules;
}

void report_rules(const vesk_graph::types::MergedGraph& graph) {
  std::uint64_t total = 0, forbid = 0, no_cycle = 0, invariant = 0;
  for (const auto& [node, rule] : declared_constraints(graph)) {
    // Components and layers are left out of the total. A rule of a kind not named below would
    // raise the total alone.
    if (std::holds_alternative<ei::Component>(rule.kind) || std::holds_alternative<ei::Layer>(rule.kind)) continue;
    ++total;
    if (std::holds_alternative<ei::ForbidEdge>(rule.kind)) ++forbid;
    else if (std::holds_alternative<ei::NoCycle>(rule.kind)) ++no_cycle;
    else if (std::holds_alternative<ei::Invariant>(rule.kind)) ++invariant;
  }
  if (total == 0) return;
  vesk_core::diag::diag_line(fmt::format("[declared] rules={} (forbid_edge={} no_cycle={} invariant={})", total,
                                         forbid, no_cycle, invariant));
}

}  // namespace vesk_engine::outside
