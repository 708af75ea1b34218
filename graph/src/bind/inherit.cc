// Superclass chains: inherited this/self and super calls, and the nearest
// declaring superclass shared with the abstract-implements pass.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::calls {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ev = vesk_code_domain::evidence;

namespace {

// std::unique drops only equal neighbours, so the sort has to come first: {7, 3, 7} becomes {3,
// 7}.
void sort_unique(std::vector<NodeId>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}
}  // namespace

// Returns no text when all four counts are zero. The leading total adds self and super calls only:
// self=3, super=2 and ambiguous=1 print a total of 5, since an ambiguous call was not bound.
std::optional<std::string> InheritStats::marker() const {
  if (self_calls + super_calls + ambiguous + abstract_implements == 0) return std::nullopt;
  return fmt::format(
      "[ts-inherit] calls bound through superclasses: {} (self={} super={} ambiguous={}) abstract implements={}",
      self_calls + super_calls, self_calls, super_calls, ambiguous, abstract_implements);
}

void InheritStats::report() const {
  if (auto m = marker()) vesk_core::diag::diag_line(*m);
}

// An edge counts only when both its ends are classes, so interfaces and structs never enter the
// map. A class without a superclass has no entry at all, and lookups must expect that.
SuperclassMap superclasses(const RepoGraph& graph) {
  SuperclassMap map;
  auto is_class = [&](NodeId n) {
    auto it = graph.nav.kinds.find(n);
    return it != graph.nav.kinds.end() && it->second == nk::CLASS;
  };
  for (const auto& e : graph.edges)
    if (e.category == ec::INHERITS_FROM && is_class(e.from) && is_class(e.to)) map[e.from].push_back(e.to);
  // Repeated edges to one superclass collapse here, and the order of the lists no longer depends
  // on the order of the edges.
  for (auto& [cls, list] : map) sort_unique(list);
  return map;
}

// Climbs one level of superclasses at a time and stops at the first level where the name is
// declared. One method there is Unique, several are Ambiguous, and levels further up are not asked
// in either case. The methods of `cls` itself are not looked at; callers check those first.
DefinerLookup nearest_definer(const RepoGraph& graph, const SuperclassMap& supers, NodeId cls,
                              std::string_view name) {
  // Seeding the set with `cls` keeps an inheritance cycle from leading back to it.
  std::unordered_set<NodeId> visited{cls};
  std::vector<NodeId> level;
  if (auto it = supers.find(cls); it != supers.end()) level = it->second;
  std::string key(name);
  for (std::size_t depth = 0; depth < MAX_BASE_LEVELS; ++depth) {
    if (level.empty()) return {};
    std::vector<NodeId> fresh;
    for (NodeId k : level)
      if (visited.insert(k).second) fresh.push_back(k);
    if (fresh.empty()) return {};
    std::vector<NodeId> found;
    for (NodeId k : fresh) {
      auto tm = graph.symbols.type_methods.find(k);
      if (tm == graph.symbols.type_methods.end()) continue;
      if (auto m = tm->second.find(key); m != tm->second.end()) found.push_back(m->second);
    }
    // Two classes of a level may lead to one method node; counted twice, it would look ambiguous.
    sort_unique(found);
    if (found.size() == 1) return {DefinerLookup::Kind::Unique, found.front()};
    if (found.size() > 1) return {DefinerLookup::Kind::Ambiguous, {}};
    std::vector<NodeId> next;
    // Reached only when no class of this level declares the name.
    for (NodeId k : fresh)
      if (auto it = supers.find(k); it != supers.end())
        for (NodeId s : it->second)
          if (!visited.contains(s)) next.push_back(s);
    sort_unique(next);
    level = std::move(next);
  }
  return {};
}

void resolve_inherited_calls(RepoGraph& graph, InheritStats& stats) {
  // The call list is taken out of the graph and rebuilt: a site bound here becomes an edge and
  // leaves the list, and the others go back in their old order.
  std::vector<CallSite> sites = std::move(graph.calls);
  graph.calls.clear();
  SuperclassMap supers = superclasses(graph);
  std::vector<CallSite> back;
  back.reserve(sites.size());
  for (auto& site : sites) {
    const std::string* name = nullptr;
    bool is_super = false;
    if (const auto* s = std::get_if<cq::SelfMethod>(&site.qualifier)) {
      name = &s->name;
    } else if (const auto* s2 = std::get_if<cq::SuperMethod>(&site.qualifier)) {
      name = &s2->name;
      is_super = true;
    }
    if (!name) {
      back.push_back(std::move(site));
      continue;
    }
    auto cls = enclosing_class_or_struct(graph.nav, site.from);
    auto k = cls ? graph.nav.kinds.find(*cls) : graph.nav.kinds.end();
    // The nearest enclosing type may be a struct or enum; such a site is handed back, even if a
    // class lies further out.
    if (!cls || k == graph.nav.kinds.end() || k->second != nk::CLASS) {
      back.push_back(std::move(site));
      continue;
    }
    // A method of the class's own is the call's, unless the call's
    // arguments fit none of its parameter lists: then a base's overload may
    // take them.
    if (!is_super) {
      auto tm = graph.symbols.type_methods.find(*cls);
      if (tm != graph.symbols.type_methods.end())
        if (auto own = tm->second.find(*name); own != tm->second.end() && arguments_admit(graph, site, own->second)) {
          back.push_back(std::move(site));
          continue;
        }
    }
    // A super call comes straight here, so a method of the same name in its own class does not
    // hide the base's.
    DefinerLookup d = nearest_definer(graph, supers, *cls, *name);
    // When the nearest definer cannot take the arguments, the site is handed back; the search does
    // not go on to a higher superclass.
    if (d.kind == DefinerLookup::Kind::Unique && !arguments_admit(graph, site, d.method)) {
      back.push_back(std::move(site));
      continue;
    }
    if (d.kind == DefinerLookup::Kind::Unique) {
      Evidence e = graph_evidence("graph:calls", "inherited_method");
      e.line = site.line;
      e.basis = ev::Basis::Site;
      push_edge(graph, site.from, d.method, ec::CALLS, e);
      ++(is_super ? stats.super_calls : stats.self_calls);
      continue;
    }
    // Both an ambiguous name and one not found leave the site unbound, but only the first is
    // counted.
    if (d.kind == DefinerLookup::Kind::Ambiguous) ++stats.ambiguous;
    back.push_back(std::move(site));
  }
  graph.calls = std::move(back);
}

}  // namespace vesk_graph::calls
