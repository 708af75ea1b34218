// Out-of-line C++ member definitions: placing `Foo::run` under class Foo (or
// turning it into a namespace function), and the include-scope call hook that
// binds bare calls through a definition's home scope and direct #includes.
#include "vesk/graph/lang/cpp/cpp_members.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::build {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_core::NodeKindId;

namespace {

std::optional<NodeKindId> kind_of(const CodeNav& nav, NodeId n) {
  auto it = nav.kinds.find(n);
  if (it == nav.kinds.end()) return std::nullopt;
  return it->second;
}

// An unknown kind arrives as an empty optional and is equal to none of these, so callers need no
// check of their own.
bool is_module_like(std::optional<NodeKindId> k) { return k == nk::MODULE || k == nk::PACKAGE; }
bool is_class_like(std::optional<NodeKindId> k) { return k == nk::CLASS || k == nk::STRUCT; }

std::string_view qname_of(const CodeNav& nav, NodeId n) {
  auto it = nav.qnames.find(n);
  return it == nav.qnames.end() ? std::string_view{} : std::string_view(it->second);
}

// Gives the enclosing name, as in a::b for a::b::c, and an empty view when there is no separator.
std::string_view cut_last(std::string_view q) {
  const std::size_t at = q.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : q.substr(0, at);
}

// The prefix is the qualified name of the type's module without its last part. It separates types
// of one C++ name that live in different places.
struct TypeRef {
  std::string qname;
  std::string dir_prefix;
  NodeId node;
};

// Keys are C++ names built from packages and classes, not graph qualified names. Resolved points
// into these lists, so they must not change once lookups begin.
struct CppTypes {
  std::map<std::string, std::vector<TypeRef>> types;
  std::set<std::string> namespaces;
};

// A class enters only if it has a qualified name and an enclosing module with one. Several types
// may share a key, and resolve_qualifier chooses between them.
CppTypes build_types(const RepoGraph& graph) {
  CppTypes t;
  const CodeNav& nav = graph.nav;
  for (const auto& node : graph.nodes) {
    const auto k = kind_of(nav, node.id);
    if (k == nk::PACKAGE) {
      t.namespaces.insert(cpp_name(nav, node.id));
      continue;
    }
    if (!is_class_like(k)) continue;
    const auto q = nav.qnames.find(node.id);
    if (q == nav.qnames.end()) continue;
    const auto mod = calls::enclosing_module(nav, node.id);
    if (!mod) continue;
    const auto mq = nav.qnames.find(*mod);
    if (mq == nav.qnames.end()) continue;
    // Types named after their file stay local to it.
    if (q->second.starts_with(mq->second + "::")) continue;
    t.types[cpp_name(nav, node.id)].push_back({q->second, std::string(cut_last(mq->second)), node.id});
  }
  return t;
}

// Bound means one type was found. NamespaceFn means the qualifier is a namespace, so the
// definition is a free function. Ambiguous means several types share the nearest name and the
// directory does not single one out.
enum class Outcome { Bound, NamespaceFn, Ambiguous, Unbound };

struct Resolved {
  Outcome outcome = Outcome::Unbound;
  const TypeRef* type = nullptr;
  bool by_suffix = false;
};

// Tries the qualifier from the innermost scope outwards: in a::b, Foo is sought as a::b::Foo,
// a::Foo and Foo. The first name known as a type or namespace decides, with types first. An
// ambiguous type also ends the search, so an outer name cannot take its place.
Resolved resolve_qualifier(const CppTypes& t, std::string_view scope, std::string_view dir_prefix, std::string_view q) {
  for (const std::string& p : cpp_ns_prefixes(scope)) {
    const std::string candidate = cpp_join(p, q);
    if (auto it = t.types.find(candidate); it != t.types.end()) {
      if (it->second.size() == 1) return {Outcome::Bound, &it->second.front(), false};
      const TypeRef* only = nullptr;
      std::size_t matches = 0;
      for (const TypeRef& r : it->second)
        if (r.dir_prefix == dir_prefix) {
          only = &r;
          ++matches;
        }
      if (matches == 1) return {Outcome::Bound, only, false};
      return {Outcome::Ambiguous, nullptr, false};
    }
    if (t.namespaces.contains(candidate)) return {Outcome::NamespaceFn, nullptr, false};
  }
  // As a last resort a type in any namespace will do, provided it is the only one. Foo binds to
  // net::Foo, but with db::Foo also present two are gathered and the result is Unbound.
  const std::string suffix = fmt::format("::{}", q);
  const TypeRef* only = nullptr;
  std::size_t gathered = 0;
  for (const auto& [key, refs] : t.types)
    if (key.ends_with(suffix)) {
      gathered += refs.size();
      if (!refs.empty()) only = &refs.front();
    }
  if (gathered == 1) return {Outcome::Bound, only, true};
  return {};
}

// A plan for one method, made before the graph is changed. The node field is the old id, and the
// new one follows from kind and qname. An empty cls means the method becomes a function under
// home.
struct Placement {
  std::optional<NodeId> cls;
  std::vector<NodeId> containers;
  std::string qname;
  std::string name;
  NodeId node;
  NodeId home;
  NodeId parent;
  NodeKindId kind;
};

}  // namespace

// Walks up the parents while they are classes, structs or packages, so a module's own name is not
// included. The step limit ends the walk even if the parent links form a cycle.
std::string cpp_name(const CodeNav& nav, NodeId node) {
  std::vector<std::string_view> parts;
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    const auto k = kind_of(nav, cur);
    if (k != nk::CLASS && k != nk::PACKAGE && k != nk::STRUCT) break;
    if (auto n = nav.names.find(cur); n != nav.names.end()) parts.push_back(n->second);
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) break;
    cur = p->second;
  }
  std::string out;
  // The parts were gathered from the inside out, so they are joined in reverse: run through Inner
  // and net gives net::Inner.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += "::";
    out += *it;
  }
  return out;
}

std::vector<std::string> cpp_ns_prefixes(std::string_view scope) {
  std::vector<std::string> out;
  // Sized once: one prefix per "::", the scope itself and the global one.
  std::size_t parts = 2;
  for (std::size_t at = scope.find("::"); at != std::string_view::npos; at = scope.find("::", at + 2)) ++parts;
  out.reserve(parts);
  std::string_view s = scope;
  while (true) {
    out.emplace_back(s);
    const std::size_t at = s.rfind("::");
    if (at == std::string_view::npos) break;
    s = s.substr(0, at);
  }
  // The global scope is added last as an empty string, so a::b yields a::b, a and the empty one.
  // An empty scope was already added by the loop and must not appear twice.
  if (!scope.empty()) out.emplace_back();
  return out;
}

std::string cpp_join(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  // Asked for every scope prefix of every lookup: a copy, not a formatter.
  std::string out;
  out.reserve(scope.size() + 2 + name.size());
  out.append(scope).append("::").append(name);
  return out;
}

std::optional<std::string> OutOfLineStats::marker() const {
  // Both by_name and renamed count methods that bound already includes, so they are left out of
  // the sum.
  if (bound + namespace_fns + ambiguous + unbound == 0) return std::nullopt;
  return fmt::format(
      "[cpp-members] out-of-line members bound: {} (by_name={} renamed={} namespace_fns={} ambiguous={} unbound={})",
      bound, by_name, renamed, namespace_fns, ambiguous, unbound);
}

void OutOfLineStats::report() const {
  if (auto m = marker()) vesk_core::diag::diag_line(*m);
}

// First plans a placement for each method, then renames nodes in one go, then repairs parents,
// children and defining edges under the new ids. Planning must end before the first change, since
// it reads names, kinds and parents as they were.
OutOfLineResult bind_out_of_line(RepoGraph& graph, std::vector<CallSite>& calls, std::vector<UnresolvedRef>& refs) {
  OutOfLineResult result;
  CodeNav& nav = graph.nav;
  if (std::none_of(nav.kinds.begin(), nav.kinds.end(), [](const auto& kv) { return kv.second == nk::METHOD; }))
    return result;

  // Container lists, ordered by the containers' qualified names, then ids.
  std::unordered_map<NodeId, std::vector<NodeId>> module_containers, class_containers;
  for (const auto& [parent, children] : nav.children) {
    const auto pk = kind_of(nav, parent);
    auto* target = is_module_like(pk) ? &module_containers : is_class_like(pk) ? &class_containers : nullptr;
    if (!target) continue;
    for (NodeId child : children) {
      if (kind_of(nav, child) != nk::METHOD) continue;
      auto& list = (*target)[child];
      if (std::find(list.begin(), list.end(), parent) == list.end()) list.push_back(parent);
    }
  }
  // The first container can become the home, so a fixed order keeps that choice independent of how
  // the children map is walked.
  auto order = [&](std::vector<NodeId>& list) {
    std::stable_sort(list.begin(), list.end(), [&](NodeId a, NodeId b) {
      const auto qa = qname_of(nav, a), qb = qname_of(nav, b);
      if (qa != qb) return qa < qb;
      return a.value < b.value;
    });
  };
  for (auto& [_, list] : module_containers) order(list);
  for (auto& [_, list] : class_containers) order(list);

  OutOfLineStats& stats = result.stats;
  std::optional<CppTypes> types;
  std::vector<Placement> placements;
  std::unordered_set<NodeId> visited;
  for (const auto& node : graph.nodes) {
    const NodeId d = node.id;
    if (!visited.insert(d).second) continue;
    const auto mc = module_containers.find(d);
    const auto nm = nav.names.find(d);
    const auto qn = nav.qnames.find(d);
    if (mc == module_containers.end() || mc->second.empty() || nm == nav.names.end() || qn == nav.qnames.end())
      continue;
    const std::vector<NodeId>& containers = mc->second;
    const auto parent = nav.parents.find(d);
    const bool parent_is_container =
        parent != nav.parents.end() &&
        std::find(containers.begin(), containers.end(), parent->second) != containers.end();
    // The recorded parent is the home if it is one of the containers. Otherwise the first by
    // qualified name stands in, which is why the lists were sorted.
    const NodeId home = parent_is_container ? parent->second : containers.front();
    const std::string name = nm->second;
    // Splits at the last separator: Outer::Foo::run gives qualifier Outer::Foo and member run.
    const std::size_t at = name.rfind("::");
    const std::string qualifier = at == std::string::npos ? std::string() : name.substr(0, at);
    const std::string member = at == std::string::npos ? name : name.substr(at + 2);

    std::optional<NodeId> cls;
    // A class that already holds the method wins without any lookup, first as its parent, then as
    // a class listing it as a child. The qualified name is kept.
    if (parent != nav.parents.end() && is_class_like(kind_of(nav, parent->second))) cls = parent->second;
    else if (auto cc = class_containers.find(d); cc != class_containers.end() && !cc->second.empty())
      cls = cc->second.front();
    if (cls) {
      placements.push_back({cls, containers, qn->second, member, d, home, *cls, nk::METHOD});
      ++stats.bound;
      continue;
    }
    // With neither a class nor a qualifier there is nothing to resolve, so the method stays
    // untouched and uncounted.
    if (qualifier.empty()) continue;

    // Built at the first need and then shared. The graph does not change within this loop, so the
    // types stay valid for it.
    if (!types) types = build_types(graph);
    const std::string scope = kind_of(nav, home) == nk::PACKAGE ? cpp_name(nav, home) : std::string();
    std::string dir_prefix;
    if (auto mod = calls::enclosing_module(nav, home)) dir_prefix = std::string(cut_last(qname_of(nav, *mod)));
    const Resolved r = resolve_qualifier(*types, scope, dir_prefix, qualifier);
    const std::string h(qname_of(nav, home));
    switch (r.outcome) {
      case Outcome::Bound: {
        std::string q = fmt::format("{}::{}", r.type->qname, member);
        ++stats.bound;
        stats.by_name += r.by_suffix;
        stats.renamed += q != qn->second;
        placements.push_back({r.type->node, containers, std::move(q), member, d, home, r.type->node, nk::METHOD});
        break;
      }
      // Here the qualifier was understood, so the short member name is enough. The unresolved
      // cases below keep the full written name, such as Foo::run, while the qualified name is
      // formed in the same way.
      case Outcome::NamespaceFn:
        ++stats.namespace_fns;
        placements.push_back(
            {std::nullopt, containers, fmt::format("{}::{}::{}", h, qualifier, member), member, d, home, home, nk::FUNCTION});
        break;
      case Outcome::Ambiguous:
      case Outcome::Unbound:
        ++(r.outcome == Outcome::Ambiguous ? stats.ambiguous : stats.unbound);
        placements.push_back(
            {std::nullopt, containers, fmt::format("{}::{}::{}", h, qualifier, member), name, d, home, home, nk::FUNCTION});
        break;
    }
  }
  if (placements.empty()) return result;

  std::vector<std::pair<NodeId, NodeId>> pairs;
  std::vector<NodeId> new_ids;
  new_ids.reserve(placements.size());
  for (const Placement& p : placements) {
    // The id depends on kind and qualified name, so a change in either moves the node. Placements
    // whose id comes out the same are left out of the rename.
    const NodeId id = NodeId::from_parts("code", graph.repo, p.kind, p.qname);
    new_ids.push_back(id);
    if (id != p.node) pairs.emplace_back(p.node, id);
  }
  const std::unordered_set<NodeId> merged = rename_nodes(graph, calls, refs, pairs);

  // Collected after the rename so that the pairs hold the new ids. The set then prevents a second
  // defining edge between a class and its member.
  std::set<std::pair<NodeId, NodeId>> defines;
  for (const auto& e : graph.edges)
    if (e.category == ec::DEFINES) defines.emplace(e.from, e.to);
  const auto evidence = calls::graph_evidence("graph:cpp_members", "out_of_line");
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const Placement& p = placements[i];
    const NodeId id = new_ids[i];
    // For a node listed in merged, the entries already held under the new id are left as they
    // stand.
    if (!merged.contains(p.node)) {
      nav.names[id] = p.name;
      nav.qnames[id] = p.qname;
      nav.kinds[id] = p.kind;
      nav.parents[id] = p.parent;
    }
    // Functions stay in the children lists of their containers. Only class members move on to the
    // steps below.
    if (!p.cls) continue;
    for (NodeId c : p.containers) {
      auto ch = nav.children.find(c);
      if (ch == nav.children.end()) continue;
      // The member leaves each module or package that listed it, so that the class is the one to
      // list it. A list that runs empty is removed with its key.
      std::erase(ch->second, id);
      if (ch->second.empty()) nav.children.erase(ch);
    }
    auto& kids = nav.children[*p.cls];
    if (std::find(kids.begin(), kids.end(), id) == kids.end()) kids.push_back(id);
    if (defines.emplace(*p.cls, id).second) calls::push_edge(graph, *p.cls, id, ec::DEFINES, evidence);
    // Records where the definition was written, which its new parent no longer tells. If two
    // definitions share an id, the first home is kept.
    result.scopes.try_emplace(id, p.home);
  }
  return result;
}

// Repeated imports of one target are folded, and the targets keep the order in which their edges
// were met.
CppCallScope::CppCallScope(const RepoGraph& graph, DefiningScopes defining) : scopes(std::move(defining)) {
  for (const auto& e : graph.edges) {
    if (e.category != ec::IMPORTS) continue;
    auto& list = includes[e.from];
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  }
}

// Handles bare names only. A caller with a recorded home first searches the scopes around that
// home; failing that, or for other callers, the direct includes of the module are searched, and a
// hit there must be unique.
std::optional<std::pair<vesk_code_domain::evidence::Evidence, NodeId>> CppCallScope::resolve(const RepoGraph& graph,
                                                                                             const CallSite& site) {
  const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
  if (!bare) return std::nullopt;
  const std::string& name = bare->name;
  const CodeNav& nav = graph.nav;
  const auto& members = graph.symbols.module_members;
  NodeId start = site.from;
  if (auto s = scopes.find(site.from); s != scopes.end()) {
    start = s->second;
    NodeId cur = start;
    // Looks from the home outwards, so the nearest scope wins. The module itself is still searched
    // before the walk stops at it.
    for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
      if (auto mm = members.find(cur); mm != members.end())
        if (auto hit = mm->second.find(name); hit != mm->second.end())
          return std::pair{calls::graph_evidence("graph:cpp_members", "defining_scope"), hit->second};
      if (kind_of(nav, cur) == nk::MODULE) break;
      auto p = nav.parents.find(cur);
      if (p == nav.parents.end()) break;
      cur = p->second;
    }
  }
  // Remembers the enclosing module of the last start, which saves the walk when calls from one
  // place come in a row.
  if (!last_start_ || last_start_->first != start) last_start_.emplace(start, calls::enclosing_module(nav, start));
  const auto module = last_start_->second;
  if (!module) return std::nullopt;
  const auto inc = includes.find(*module);
  if (inc == includes.end()) return std::nullopt;
  // The key is the raw bytes of the module id followed by the name. The id part has a fixed width,
  // so two different pairs cannot give the same key.
  std::string key(sizeof module->value + name.size(), '\0');
  std::memcpy(key.data(), &module->value, sizeof module->value);
  std::memcpy(key.data() + sizeof module->value, name.data(), name.size());
  // A miss is remembered as well, because the new slot stays in the memo with zero distinct hits.
  auto [slot, fresh] = include_memo_.try_emplace(std::move(key));
  IncludeHit& found = slot->second;
  if (fresh) {
    std::vector<NodeId> candidates;
    for (NodeId i : inc->second)
      if (auto mm = members.find(i); mm != members.end())
        if (auto hit = mm->second.find(name); hit != mm->second.end()) candidates.push_back(hit->second);
    // One symbol reached through two headers is a single candidate, so duplicates go before
    // counting.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Only none, one or several matter, so the count is capped at 2: five candidates are stored as
    // 2. The node is set only when it is unique.
    found.distinct = static_cast<std::uint8_t>(std::min<std::size_t>(candidates.size(), 2));
    if (found.distinct == 1) found.node = candidates.front();
  }
  if (found.distinct == 0) return std::nullopt;
  if (found.distinct > 1) {
    // Counts call sites rather than names: a remembered answer raises the counter again for each
    // further call.
    ++ambiguous;
    return std::nullopt;
  }
  ++bound;
  return std::pair{calls::graph_evidence("graph:c_includes", "include"), found.node};
}

std::optional<std::string> CppCallScope::marker() const {
  // Calls settled by the defining scope are not counted, so a graph with only those gives no line.
  if (bound + ambiguous == 0) return std::nullopt;
  return fmt::format("[c-includes] bare calls bound through a direct #include: {} (ambiguous={})", bound, ambiguous);
}

void CppCallScope::report() const {
  if (auto m = marker()) vesk_core::diag::diag_line(*m);
}

}  // namespace vesk_graph::build
