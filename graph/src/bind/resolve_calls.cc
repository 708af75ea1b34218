// Call-site binding: the shared ladder of rules, then the family hook.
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

// A name the calling node's own imports bind, when it has any.
std::optional<NodeId> scoped_name(const ScopeNames* names, std::string_view name) {
  if (!names) return std::nullopt;
  auto it = names->find(name);
  if (it == names->end()) return std::nullopt;
  return it->second;
}

// A bound site's CALLS edge, its evidence written from views: the same cell
// push_edge makes from a record, without building and freeing the record.
void push_bound_call(RepoGraph& graph, const CallSite& site, NodeId target, Rule rule) {
  push_call_ref(graph, site, target, "graph:calls", rule_text(rule));
}

// Binds what it can; the positions of the sites left unbound, in site order,
// go to `unbound`. The diagnostic lines follow once the caller has kept them.
class SiteBinder {
 public:
  SiteBinder(RepoGraph& graph, const FamilyHook& hook, EvidenceTally& tally, const Admit& admit,
             GlobalNames* shared, TypeReach reach = TypeReach::Repository, std::string_view rule = {})
      : graph_(graph), hook_(hook), tally_(tally), admit_(admit), shared_(shared), reach_(reach), rule_(rule) {}
  // Which sites a bind goes through: all; those at the listed positions; or
  // all but those.
  enum class Pick : std::uint8_t { All, At, Except };
  // Binds the picked sites in site order (`positions` ascending). The pick
  // is fixed when compiled: binding every site, as nearly every caller
  // does, pays no test per site for it.
  template <Pick pick = Pick::All>
  void bind(std::span<const CallSite> sites, std::vector<std::size_t>& unbound,
            std::span<const std::size_t> positions = {});
  void report() const;

 private:
  RepoGraph& graph_;
  const FamilyHook& hook_;
  EvidenceTally& tally_;
  const Admit& admit_;
  GlobalNames* shared_;
  TypeReach reach_;
  // The rule every edge is written with, whichever rung bound it; empty: the rung's own.
  std::string_view rule_;
  BareFieldGate gate_;
  ConstructedReceivers constructed_;
  ReceiverTypes receivers_;
  std::vector<NodeId> enum_owners_;
  std::uint64_t enum_self_ = 0, enum_attr_ = 0, package_base_ = 0, iface_receiver_ = 0, iface_static_ = 0;
};

template <SiteBinder::Pick pick>
void SiteBinder::bind(std::span<const CallSite> sites, std::vector<std::size_t>& unbound,
                      std::span<const std::size_t> positions) {
  RepoGraph& graph = graph_;
  const FamilyHook& hook = hook_;
  EvidenceTally& tally = tally_;
  const Admit& admit = admit_;
  GlobalNames* shared = shared_;
  BareFieldGate& gate = gate_;
  ConstructedReceivers& constructed = constructed_;
  std::vector<NodeId>& enum_owners = enum_owners_;
  std::uint64_t &enum_self = enum_self_, &enum_attr = enum_attr_, &package_base = package_base_,
                &iface_receiver = iface_receiver_, &iface_static = iface_static_;
  // Binding adds edges only, so the names indexed stay as they are.
  std::optional<GlobalNames> own;
  GlobalNames& globals = shared ? *shared : own.emplace(graph);

  // Sites come grouped by calling node, and binding changes neither parents
  // nor import bindings: the home module and its bindings are looked up once
  // per run of sites from one node.
  std::optional<NodeId> last_from, home;
  const ScopeNames* bindings = nullptr;
  const ScopeNames* scoped = nullptr;  // the calling node's own import bindings, when it has any
  std::optional<std::optional<NodeId>> package;  // the calling node's PACKAGE, once a bare call climbed
  EnclosingClass classes;                         // the calling node's class, once asked
  EnclosingHome homes;                            // the home of the calling node's parent
  const std::size_t count = pick == Pick::At ? positions.size() : sites.size();
  std::size_t skip = 0;  // the next listed position a Pick::Except passes over
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = i;
    if constexpr (pick == Pick::At) at = positions[i];
    if constexpr (pick == Pick::Except) {
      if (skip < positions.size() && positions[skip] == at) {
        ++skip;
        continue;
      }
    }
    const CallSite& site = sites[at];
    if (last_from != site.from) {
      last_from = site.from;
      home = homes.of(graph, site.from);
      bindings = nullptr;
      scoped = nullptr;
      package.reset();
      if (home) {
        const auto& all = graph.symbols.import_bindings;
        if (auto b = all.find(*home); b != all.end()) bindings = &b->second;
        // The names an import inside the calling function brings (Python).
        if (*home != site.from)
          if (auto b = all.find(site.from); b != all.end()) scoped = &b->second;
      }
    }
    if (!home) {
      unbound.push_back(at);
      continue;
    }

    auto admitted = [&](NodeId target) { return !admit || admit(graph, site, target); };
    std::optional<Target> hit;
    if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
      if (auto t = scoped ? scoped_name(scoped, bare->name) : std::nullopt; t && admitted(*t))
        hit = Target{*t, Rule::ImportBinding};
      else if (auto t = bare_call_target(graph, bindings, *home, site.from, bare->name, &package);
               t && admitted(t->node))
        hit = t;
    } else if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
      if (auto cls = classes.of(graph.nav, site.from)) {
        auto tm = graph.symbols.type_methods.find(*cls);
        if (tm != graph.symbols.type_methods.end() && !tm->second.empty()) {
          auto m = tm->second.find(self->name);
          if (m != tm->second.end() && admitted(m->second)) {
            hit = Target{m->second, Rule::SelfMethod};
            auto k = graph.nav.kinds.find(*cls);
            if (k != graph.nav.kinds.end() && k->second == nk::ENUM) {
              ++enum_self;
              enum_owners.push_back(*cls);
            }
          }
        }
      }
    } else if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
      const ScopeNames* through = scoped_name(scoped, attr->base) ? scoped : bindings;
      if (auto t = resolve_attribute_target(graph, through, attr->base, attr->name); t && admitted(*t)) {
        hit = Target{*t, Rule::Attribute};
        if (auto b = attribute_base(graph, through, attr->base)) {
          if (b->second == nk::ENUM) {
            ++enum_attr;
            enum_owners.push_back(b->first);
          } else if (b->second == nk::INTERFACE) {
            ++iface_static;
          } else if (b->second == nk::PACKAGE) {
            ++package_base;
          }
        }
      }
    }

    if (!hit) {
      if (auto m = resolve_via_receiver_type(graph, site, *home, gate, constructed, &globals, &classes, &receivers_,
                                           reach_);
          m && admitted(*m)) {
        hit = Target{*m, Rule::ReceiverType};
        if (is_interface_method(graph.nav, *m)) ++iface_receiver;
      }
    }

    if (hit) {
      ++tally.calls[static_cast<std::size_t>(hit->rule)];
      if (rule_.empty()) push_bound_call(graph, site, hit->node, hit->rule);
      else push_call_ref(graph, site, hit->node, "graph:calls", rule_);
      continue;
    }
    if (hook) {
      if (auto h = hook(graph, site); h && admitted(h->node)) {
        if (!rule_.empty()) {
          push_call_ref(graph, site, h->node, "graph:calls", rule_);
        } else if (h->record) {
          Evidence& e = *h->record;
          e.line = site.line;
          e.basis = ev::Basis::Site;
          push_edge_with(graph, site.from, h->node, ec::CALLS, e, h->confidence);
          for (const NodeId also : h->also) push_edge_with(graph, site.from, also, ec::CALLS, e, h->confidence);
        } else {
          const std::size_t first = graph.edges.size();
          push_call_ref(graph, site, h->node, h->emitter, h->rule);
          for (const NodeId also : h->also) push_call_ref(graph, site, also, h->emitter, h->rule);
          for (std::size_t i = first; i < graph.edges.size(); ++i) graph.edges[i].confidence = h->confidence;
        }
        ++tally.extra_hook;
        continue;
      }
    }
    unbound.push_back(at);
  }
}

void SiteBinder::report() const {
  const std::uint64_t enum_self = enum_self_, enum_attr = enum_attr_, package_base = package_base_,
                      iface_receiver = iface_receiver_, iface_static = iface_static_;
  const RepoGraph& graph = graph_;
  const std::vector<NodeId>& enum_owners = enum_owners_;
  const BareFieldGate& gate = gate_;
  const ConstructedReceivers& constructed = constructed_;
  using vesk_core::diag::diag_line;
  if (package_base) diag_line(fmt::format("[resolve] package-base attribute calls bound: {}", package_base));
  if (enum_self + enum_attr)
    diag_line(fmt::format("[resolve] enum-owned calls bound: self_method={} attribute={} ext={}", enum_self,
                          enum_attr, lowest_qname_ext(graph, enum_owners)));
  if (iface_receiver + iface_static)
    diag_line(fmt::format("[iface] interface-method calls bound: {} (receiver={} static={})",
                          iface_receiver + iface_static, iface_receiver, iface_static));
  if (auto m = gate.marker()) diag_line(*m);
  if (auto m = constructed.marker()) diag_line(*m);
}

}  // namespace

void resolve_calls(RepoGraph& graph, std::span<const CallSite> sites, const FamilyHook& hook,
                   EvidenceTally& tally, const Admit& admit, GlobalNames* shared) {
  SiteBinder binder(graph, hook, tally, admit, shared);
  // The sites left unbound, kept in the graph in site order once all are
  // known: the list is then sized once instead of regrowing (a site is large).
  std::vector<std::size_t> unbound;
  binder.bind(sites, unbound);
  graph.calls.reserve(graph.calls.size() + unbound.size());
  for (const std::size_t at : unbound) graph.calls.push_back(sites[at]);
  binder.report();
}

void resolve_calls(RepoGraph& graph, std::vector<CallSite>&& sites, const FamilyHook& hook, EvidenceTally& tally,
                   const Admit& admit, GlobalNames* shared, TypeReach reach) {
  SiteBinder binder(graph, hook, tally, admit, shared, reach);
  std::vector<std::size_t> unbound;
  binder.bind(sites, unbound);
  keep_unbound_sites(graph, std::move(sites), unbound);
  binder.report();
}

std::vector<UnresolvedRef> take_accessor_uses(std::vector<UnresolvedRef>& refs) {
  std::vector<UnresolvedRef> out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].category == ec::CALLS) {
      out.push_back(std::move(refs[i]));
      continue;
    }
    if (i != kept) refs[kept] = std::move(refs[i]);
    ++kept;
  }
  refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(kept), refs.end());
  return out;
}

bool is_accessor_target(const RepoGraph& graph, const vesk_code_domain::CallQualifier& use, NodeId target) {
  const std::string_view name = std::visit([](const auto& q) -> std::string_view { return q.name; }, use);
  if (!name.ends_with(".setter")) return graph.properties.contains(target);
  const auto n = graph.nav.names.find(target);
  return n != graph.nav.names.end() && n->second == name && kind_of(graph.nav, target) == nk::METHOD;
}

void bind_accessor_uses(RepoGraph& graph, std::span<const UnresolvedRef> uses, const FamilyHook& hook,
                        const Admit& admit, GlobalNames* globals, TypeReach reach) {
  if (uses.empty()) return;
  std::vector<CallSite> sites;
  sites.reserve(uses.size());
  for (const UnresolvedRef& use : uses) sites.push_back({use.from, use.qualifier, use.line});
  // Every rung may find only an accessor: a plain method or field of the
  // name is no target, and the rungs after it are tried.
  const Admit accessor = [&admit](const RepoGraph& g, const CallSite& site, NodeId target) {
    return is_accessor_target(g, site.qualifier, target) && (!admit || admit(g, site, target));
  };
  // Its own tally, never reported: the calls' counts stay the calls'.
  EvidenceTally tally;
  SiteBinder binder(graph, hook, tally, accessor, globals, reach, "property");
  std::vector<std::size_t> unbound;
  binder.bind(sites, unbound);
}

void keep_unbound_sites(RepoGraph& graph, std::vector<CallSite>&& sites, std::span<const std::size_t> unbound) {
  // The unbound sites close up at the front of the list, in order; a copy
  // would take fresh memory as large as the list, and every string again.
  std::size_t kept = 0;
  for (const std::size_t at : unbound) {
    if (at != kept) sites[kept] = std::move(sites[at]);
    ++kept;
  }
  sites.erase(sites.begin() + static_cast<std::ptrdiff_t>(kept), sites.end());
  if (graph.calls.empty()) {
    graph.calls = std::move(sites);
  } else {
    graph.calls.reserve(graph.calls.size() + sites.size());
    for (CallSite& site : sites) graph.calls.push_back(std::move(site));
  }
}

std::uint64_t calls_to_constructors(RepoGraph& graph, std::size_t first_edge,
                                    std::optional<std::string_view> constructor) {
  std::uint64_t moved = 0;
  for (std::size_t i = first_edge; i < graph.edges.size(); ++i) {
    vesk_core::Edge& e = graph.edges[i];
    if (e.category != ec::CALLS || kind_of(graph.nav, e.to) != nk::CLASS) continue;
    std::string_view name;
    if (constructor) {
      name = *constructor;
    } else if (auto n = graph.nav.names.find(e.to); n != graph.nav.names.end()) {
      name = n->second;
    }
    if (name.empty()) continue;
    if (auto ctor = member_of(graph.symbols.type_methods, e.to, name)) {
      e.to = *ctor;
      ++moved;
    }
  }
  return moved;
}

namespace {

template <SiteBinder::Pick PICK>
void bind_picked_sites(RepoGraph& graph, std::span<const CallSite> sites, std::span<const std::size_t> positions,
                       const FamilyHook& hook, EvidenceTally& tally, std::vector<std::size_t>& unbound) {
  const Admit admit = fitting();
  SiteBinder binder(graph, hook, tally, admit, nullptr);
  binder.bind<PICK>(sites, unbound, positions);
  binder.report();
}

}  // namespace

void bind_sites_at(RepoGraph& graph, std::span<const CallSite> sites, std::span<const std::size_t> positions,
                   const FamilyHook& hook, EvidenceTally& tally, std::vector<std::size_t>& unbound) {
  bind_picked_sites<SiteBinder::Pick::At>(graph, sites, positions, hook, tally, unbound);
}

void bind_sites_except(RepoGraph& graph, std::span<const CallSite> sites, std::span<const std::size_t> positions,
                       const FamilyHook& hook, EvidenceTally& tally, std::vector<std::size_t>& unbound) {
  bind_picked_sites<SiteBinder::Pick::Except>(graph, sites, positions, hook, tally, unbound);
}

}  // namespace vesk_graph::calls
