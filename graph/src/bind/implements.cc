// Implements emission: type-level IMPLEMENTS lifted to methods, and class
// methods linked to the abstract methods they override.
#include <algorithm>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::calls {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

namespace {

// Multiplying the first id before the XOR makes order count, so (1, 2) and (2, 1) get different
// hashes. A plain XOR would give every (n, n) pair the same hash, 0.
struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.first.value * 0x9E3779B97F4A7C15ull ^ p.second.value);
  }
};
using PairSet = std::unordered_set<std::pair<NodeId, NodeId>, PairHash>;

// The set is a snapshot: edges pushed after it is taken are not in it, so a caller must also
// remove duplicates among its own candidates.
PairSet existing_implements(const RepoGraph& graph) {
  PairSet s;
  for (const auto& e : graph.edges)
    if (e.category == ec::IMPLEMENTS) s.emplace(e.from, e.to);
  return s;
}

// A method with no recorded facts counts as not abstract.
bool is_abstract(const RepoGraph& graph, NodeId method) {
  auto f = graph.nav.facts.find(method);
  if (f == graph.nav.facts.end()) return false;
  for (const auto& fact : f->second)
    if (std::holds_alternative<vesk_code_domain::nav_fact::AbstractMethod>(fact)) return true;
  return false;
}

}  // namespace

std::uint64_t emit_method_level_implements_with(RepoGraph& graph, const PromotedLookup& promoted,
                                                bool class_contracts) {
  struct Cand {
    NodeId from, to;
    Confidence conf;
    bool promoted;
  };
  PairSet existing;
  std::vector<Cand> cands;
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  for (const auto& e : graph.edges) {
    if (e.category != ec::IMPLEMENTS) continue;
    // Recorded before the filters below, so that method-to-method edges already in the graph are
    // known too and are not added twice.
    existing.emplace(e.from, e.to);
    auto k = nav.kinds.find(e.to);
    if (k == nav.kinds.end()) continue;
    // With class_contracts a CLASS target is treated like an interface, but its methods are in
    // type_methods, hence the choice of table below.
    const bool contract = class_contracts && k->second == nk::CLASS;
    if (k->second != nk::INTERFACE && !contract) continue;
    const auto& methods = contract ? sym.type_methods : sym.interface_methods;
    auto im = methods.find(e.to);
    if (im == methods.end()) continue;
    auto tm = sym.type_methods.find(e.from);
    for (const auto& [name, imethod] : im->second) {
      if (tm != sym.type_methods.end()) {
        // A method the type declares itself wins, and the promoted lookup is not asked for that
        // name.
        if (auto m = tm->second.find(name); m != tm->second.end()) {
          cands.push_back({m->second, imethod, e.confidence, false});
          continue;
        }
      }
      if (!promoted) continue;
      // A promoted method counts only when its parent is known and is a STRUCT; otherwise the name
      // yields no candidate.
      if (auto p = promoted(e.from, name)) {
        auto par = nav.parents.find(*p);
        if (par == nav.parents.end()) continue;
        auto pk = nav.kinds.find(par->second);
        if (pk != nav.kinds.end() && pk->second == nk::STRUCT) cands.push_back({*p, imethod, e.confidence, true});
      }
    }
  }
  // For one (from, to) pair the lowest confidence value sorts first, and on a tie the unpromoted
  // candidate does. The loop below keeps just that first one: (5, 9, c, false) beats (5, 9, c,
  // true), so the evidence reads same_name. Sorting also makes the edge order independent of the
  // order of the tables.
  std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    return std::tie(a.from, a.to, a.conf, a.promoted) < std::tie(b.from, b.to, b.conf, b.promoted);
  });
  std::uint64_t added = 0, promoted_added = 0;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const Cand& c = cands[i];
    if (i > 0 && cands[i - 1].from == c.from && cands[i - 1].to == c.to) continue;
    if (existing.contains({c.from, c.to})) continue;
    push_edge_with(graph, c.from, c.to, ec::IMPLEMENTS,
                   graph_evidence("graph:iface", c.promoted ? "promoted_method" : "same_name"), c.conf);
    ++added;
    if (c.promoted) ++promoted_added;
  }
  if (added)
    vesk_core::diag::diag_line(fmt::format("[iface] method-level implements: {} (interfaces={})", added,
                                           sym.interface_methods.size()));
  return promoted_added;
}

// An empty lookup turns the promoted branch off, so only methods the type declares itself are
// linked.
void emit_method_level_implements(RepoGraph& graph, bool class_contracts) {
  emit_method_level_implements_with(graph, PromotedLookup{}, class_contracts);
}

// Links a method to the definition that nearest_definer finds for its name, provided that the
// answer is unique and that method is abstract.
void emit_abstract_implements(RepoGraph& graph, InheritStats& stats) {
  SuperclassMap supers = superclasses(graph);
  std::vector<std::pair<NodeId, NodeId>> cands;
  for (const auto& [cls, list] : supers) {
    if (list.empty()) continue;
    auto tm = graph.symbols.type_methods.find(cls);
    if (tm == graph.symbols.type_methods.end()) continue;
    // The names are views of the table's keys, so the table must not change while this list is in
    // use.
    std::vector<std::pair<std::string_view, NodeId>> methods;
    for (const auto& [name, m] : tm->second) methods.emplace_back(name, m);
    std::sort(methods.begin(), methods.end());
    for (const auto& [name, m] : methods) {
      DefinerLookup d = nearest_definer(graph, supers, cls, name);
      if (d.kind == DefinerLookup::Kind::Unique && is_abstract(graph, d.method)) cands.emplace_back(m, d.method);
    }
  }
  PairSet existing = existing_implements(graph);
  // std::unique drops only neighbouring equals, so the sort has to come first. It also fixes the
  // order in which edges are pushed.
  std::sort(cands.begin(), cands.end());
  cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
  std::uint64_t added = 0;
  for (const auto& [from, to] : cands) {
    if (existing.contains({from, to})) continue;
    push_edge(graph, from, to, ec::IMPLEMENTS, graph_evidence("graph:iface", "abstract_override"));
    ++added;
  }
  stats.abstract_implements += added;
}

}  // namespace vesk_graph::calls
