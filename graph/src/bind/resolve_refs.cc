// Reference binding: type uses, heritage, enum members, handler references,
// then navigation links and the lift of their module ends.
#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/bind/nav.h"

namespace vesk_graph::calls {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;

namespace {

// A reference that bound, its edge written once the site files are read.
struct BoundRef {
  const UnresolvedRef* ref;
  Target hit;
};

// The site files of the nodes the bound and the navigation references name
// (their modules and referring nodes): most references of a build stay
// unbound, and each node asked costs a read of its position.
// A handler reference whose receiver's type the code names, when that type
// does not declare the method: it binds to what the type inherits, once the
// build's heritage edges are written.
struct InheritedRef {
  const UnresolvedRef* ref;
  NodeId owner;
};

SiteFiles files_of_bound(const RepoGraph& graph, std::span<const BoundRef> bound,
                         std::span<const InheritedRef> inherited, std::span<const UnresolvedRef> nav_refs) {
  vesk_core::NodeMap<bool> asked;
  asked.reserve((bound.size() + inherited.size() + nav_refs.size()) * 2);
  for (const BoundRef& b : bound) SiteFiles::ask(asked, *b.ref);
  for (const InheritedRef& i : inherited) SiteFiles::ask(asked, *i.ref);
  for (const UnresolvedRef& r : nav_refs) SiteFiles::ask(asked, r);
  return SiteFiles::of(graph, asked);
}

struct RefRun {
  std::uint64_t package_base = 0, enum_members = 0, iface_bound = 0, iface_unresolved = 0;
  std::vector<NodeId> enum_owners, iface_from;
  // Set by bind_attribute for a handler whose named type lacks the method.
  std::optional<NodeId> inherit_from;
  bool unique_method_handlers = true;
};

// Whether a node can handle what a route or a channel hands it: code that
// runs, or a variable holding it. A name that finds a data store, a setting
// or another extracted fact (a router file mentioning Elasticsearch records
// the search index among its members) names no handler.
bool can_handle(const RepoGraph& graph, NodeId node) {
  const auto k = kind_of(graph.nav, node);
  return k && (*k == nk::FUNCTION || *k == nk::METHOD || *k == nk::CLASS || *k == nk::STRUCT || *k == nk::STATE_VAR);
}

std::optional<Target> bind_bare(const RepoGraph& graph, const ScopeNames* bindings, const UnresolvedRef& ref,
                                std::string_view name, GlobalNames& globals) {
  bool heritage = ref.category == ec::IMPLEMENTS || ref.category == ec::INHERITS_FROM;
  const bool handler = ref.category == ec::HANDLED_BY;
  if (bindings) {
    if (auto it = bindings->find(std::string(name)); it != bindings->end()) {
      std::optional<NodeId> t = it->second;
      if (heritage) {
        t = heritage_through_module(graph, *t, name);
        if (!t) return std::nullopt;  // a module without that member ends the search
      }
      if (handler && !can_handle(graph, *t)) return std::nullopt;
      return Target{*t, Rule::ImportBinding};
    }
  }
  // A type never inherits from itself: a base that shares the type's name
  // (`class Form(forms.Form)`) names another type.
  if (auto m = member_of(graph.symbols.module_members, ref.from_module, name); m && !(heritage && *m == ref.from)) {
    if (handler && !can_handle(graph, *m)) return std::nullopt;
    return Target{*m, Rule::ModuleSymbol};
  }
  if (heritage)
    if (auto g = globals.function(name); g && *g != ref.from) return Target{*g, Rule::GlobalUnique};
  return std::nullopt;
}

std::optional<Target> bind_attribute(const RepoGraph& graph, const ScopeNames* bindings, const UnresolvedRef& ref,
                                     const cq::Attribute& attr, RefRun& run) {
  auto base = attribute_base(graph, bindings, attr.base);
  if (auto t = resolve_attribute_target(graph, bindings, attr.base, attr.name)) {
    if (base && base->second == nk::PACKAGE) ++run.package_base;
    return Target{*t, Rule::Attribute};
  }
  if (ref.category == ec::USES && base && base->second == nk::ENUM) {
    std::optional<NodeId> hit;
    bool two = false;
    if (auto ch = graph.nav.children.find(base->first); ch != graph.nav.children.end()) {
      for (NodeId c : ch->second) {
        if (kind_of(graph.nav, c) != nk::ATTRIBUTE) continue;
        auto n = graph.nav.names.find(c);
        if (n == graph.nav.names.end() || n->second != attr.name) continue;
        if (hit && *hit != c) two = true;
        hit = c;
      }
    }
    if (!hit || two) return std::nullopt;
    ++run.enum_members;
    run.enum_owners.push_back(base->first);
    return Target{*hit, Rule::EnumMember};
  }
  if (ref.category == ec::HANDLED_BY) {
    // A receiver whose type the code names (an imported or a same-file class
    // or struct) can be only that type: its own method, else one it inherits;
    // never another type's method of the same name.
    const auto named_type = [&](std::optional<NodeId> n) {
      const auto k = n ? kind_of(graph.nav, *n) : std::nullopt;
      return k && (*k == nk::STRUCT || *k == nk::CLASS);
    };
    std::optional<NodeId> owner;
    if (base && named_type(base->first)) owner = base->first;
    if (!owner)
      if (auto m = member_of(graph.symbols.module_members, ref.from_module, attr.base); named_type(m)) owner = m;
    if (owner) {
      if (auto m = member_of(graph.symbols.type_methods, *owner, attr.name)) return Target{*m, Rule::TypeMethod};
      run.inherit_from = owner;
      return std::nullopt;
    }
    if (!run.unique_method_handlers) return std::nullopt;
    std::optional<NodeId> hit;
    std::size_t owners = 0;
    std::string key(attr.name);
    for (const auto& [owner, methods] : graph.symbols.type_methods) {
      if (kind_of(graph.nav, owner) == nk::ENUM) continue;
      auto it = methods.find(key);
      if (it == methods.end()) continue;
      ++owners;
      hit = it->second;
    }
    if (owners == 1) return Target{*hit, Rule::GlobalUniqueMethod};
  }
  return std::nullopt;
}

}  // namespace

void resolve_refs(RepoGraph& graph, std::span<const UnresolvedRef> refs, EvidenceTally& tally,
                  GlobalNames* shared, bool unique_method_handlers) {
  std::vector<UnresolvedRef> nav_refs;
  std::vector<const UnresolvedRef*> others;
  for (const auto& r : refs) {
    if (r.category == ec::NAVIGATES_TO)
      nav_refs.push_back(r);
    else
      others.push_back(&r);
  }
  std::vector<BoundRef> bound;
  std::vector<InheritedRef> inherited;

  RefRun run;
  run.unique_method_handlers = unique_method_handlers;
  // The loop adds edges and unresolved entries only: the names indexed stay.
  std::optional<GlobalNames> own;
  GlobalNames& globals = shared ? *shared : own.emplace(graph);
  for (const UnresolvedRef* rp : others) {
    const UnresolvedRef& ref = *rp;
    bool iface_extends = ref.category == ec::INHERITS_FROM && kind_of(graph.nav, ref.from) == nk::INTERFACE;
    const ScopeNames* bindings = nullptr;
    if (auto b = graph.symbols.import_bindings.find(ref.from_module); b != graph.symbols.import_bindings.end())
      bindings = &b->second;

    std::optional<Target> hit;
    if (const auto* bare = std::get_if<cq::Bare>(&ref.qualifier))
      hit = bind_bare(graph, bindings, ref, bare->name, globals);
    else if (const auto* attr = std::get_if<cq::Attribute>(&ref.qualifier))
      hit = bind_attribute(graph, bindings, ref, *attr, run);

    if (iface_extends) {
      if (hit)
        ++run.iface_bound;
      else
        ++run.iface_unresolved;
      run.iface_from.push_back(ref.from);
    }
    if (hit) {
      ++tally.refs[static_cast<std::size_t>(hit->rule)];
      bound.push_back(BoundRef{&ref, *hit});
    } else if (run.inherit_from) {
      inherited.push_back(InheritedRef{&ref, *run.inherit_from});
      run.inherit_from.reset();
    } else {
      graph.unresolved.push_back(ref);
    }
  }
  // Binding reads no edge: the bound ones are written after, in the same order.
  const SiteFiles sites = files_of_bound(graph, bound, inherited, nav_refs);
  // Each edge's record is the one place() completes (the referring module's
  // site file, else the referring node's), written from views.
  for (const BoundRef& b : bound)
    push_site_edge(graph, b.ref->from, b.hit.node, b.ref->category, "graph:refs", rule_text(b.hit.rule), b.ref->line,
                   sites.file_of(*b.ref));
  // Handlers a named type inherits: through the superclass chain the edges
  // just written complete (a PHP trait a class uses is one of its classes).
  if (!inherited.empty()) {
    const SuperclassMap supers = superclasses(graph);
    for (const InheritedRef& i : inherited) {
      const auto* attr = std::get_if<cq::Attribute>(&i.ref->qualifier);
      const DefinerLookup d = nearest_definer(graph, supers, i.owner, attr->name);
      if (d.kind != DefinerLookup::Kind::Unique) {
        graph.unresolved.push_back(*i.ref);
        continue;
      }
      ++tally.refs[static_cast<std::size_t>(Rule::InheritedMethod)];
      push_site_edge(graph, i.ref->from, d.method, i.ref->category, "graph:refs", rule_text(Rule::InheritedMethod),
                     i.ref->line, sites.file_of(*i.ref));
    }
  }

  using vesk_core::diag::diag_line;
  if (run.package_base) diag_line(fmt::format("[resolve] package-base attribute calls bound: {}", run.package_base));
  if (run.enum_members)
    diag_line(fmt::format("[resolve] enum member uses bound: {} ext={}", run.enum_members,
                          lowest_qname_ext(graph, run.enum_owners)));
  if (run.iface_bound + run.iface_unresolved)
    diag_line(fmt::format("[heritage] interface-extends bound={} unresolved={} ext={}", run.iface_bound,
                          run.iface_unresolved, lowest_qname_ext(graph, run.iface_from)));

  nav::NavStats ns = nav::resolve_nav_links(graph, nav_refs, sites);
  std::uint64_t lifted = nav::lift_nav_endpoints(graph);
  if (ns.links || lifted)
    diag_line(fmt::format(
        "[nav] links={} resolved={} (exact={} param={} scoped={} suffix={}) dead={} catchall={} server={} "
        "no_router={} href_unmatched={} orphan={} lifted={}",
        ns.links, ns.exact + ns.param + ns.scoped + ns.suffix, ns.exact, ns.param, ns.scoped, ns.suffix, ns.dead,
        ns.catchall, ns.server, ns.no_router, ns.href_unmatched, ns.orphan, lifted));
}

}  // namespace vesk_graph::calls
