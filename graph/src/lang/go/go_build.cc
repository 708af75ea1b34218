// The Go build passes: merge, split-file methods, symbols, embeds and the
// package model, imports, calls, router mounts, package-type handlers,
// references, embed edges, type aliases, implicit and method-level
// implements, and the tally lines.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/go/go.h"
#include "go_qnames.h"

namespace vesk_graph::go {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ev = vesk_code_domain::evidence;
using calls::kind_of;
using vesk_core::Confidence;

namespace {

struct SplitMethod {
  NodeId method, module, type;
};

// Methods whose parent is their file but whose qualified name names a
// receiver type move under the one STRUCT of that name in the package.
std::vector<SplitMethod> bind_split_methods(RepoGraph& graph, SplitStats& stats) {
  std::vector<SplitMethod> bound;
  auto& nav = graph.nav;
  if (graph.nodes.empty() || nav.kinds.empty()) return bound;
  // Keys view the navigation names, which no step here changes (moves
  // change parents and children only): nothing is copied per node. The
  // types are listed flat in node order, then sorted by key once (stable, so
  // each key's ids keep that order), rather than kept in a tree of lists.
  struct TypeAt {
    std::string_view dir, name;
    NodeId id;
  };
  std::vector<TypeAt> types;
  struct Cand {
    std::string_view dir;
    NodeId method, module;
    std::string_view receiver;
  };
  std::vector<Cand> cands;
  for (const auto& n : graph.nodes) {
    auto k = kind_of(nav, n.id);
    auto p = nav.parents.find(n.id);
    if (!k || p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) continue;
    auto mq = nav.qnames.find(p->second);
    if (mq == nav.qnames.end()) continue;
    const std::string_view dir = dir_part(mq->second);
    if (*k == nk::STRUCT || *k == nk::INTERFACE) {
      auto name = nav.names.find(n.id);
      if (name == nav.names.end()) continue;
      types.push_back({dir, name->second, n.id});
    } else if (*k == nk::METHOD) {
      auto q = nav.qnames.find(n.id);
      if (q == nav.qnames.end()) continue;
      std::string_view qn = q->second, m = mq->second;
      if (!qn.starts_with(m) || qn.substr(m.size()).substr(0, 2) != "::") continue;
      std::string_view rest = qn.substr(m.size() + 2);
      std::size_t at = rest.find("::");
      if (at == std::string_view::npos) continue;
      std::string_view recv = rest.substr(0, at), name = rest.substr(at + 2);
      if (recv.empty() || name.empty() || name.find("::") != std::string_view::npos) continue;
      cands.push_back({dir, n.id, p->second, recv});
    }
  }
  auto key = [](const TypeAt& t) { return std::pair{t.dir, t.name}; };
  if (!cands.empty())
    std::stable_sort(types.begin(), types.end(), [&](const TypeAt& a, const TypeAt& b) { return key(a) < key(b); });
  for (const auto& c : cands) {
    const std::pair<std::string_view, std::string_view> want{c.dir, c.receiver};
    auto lo = std::lower_bound(types.begin(), types.end(), want,
                               [&](const TypeAt& t, const auto& w) { return key(t) < w; });
    // Distinct ids under the key (a run is a few entries at most).
    std::size_t count = 0;
    for (auto it = lo; it != types.end() && key(*it) == want; ++it)
      if (std::none_of(lo, it, [&](const TypeAt& e) { return e.id == it->id; })) ++count;
    if (count == 0) {
      ++stats.unmatched;
    } else if (count >= 2) {
      ++stats.ambiguous;
    } else if (kind_of(nav, lo->id) == nk::STRUCT) {
      bound.push_back({c.method, c.module, lo->id});
    } else {
      ++stats.unmatched;
    }
  }
  for (const auto& b : bound) {
    nav.parents[b.method] = b.type;
    if (auto ch = nav.children.find(b.module); ch != nav.children.end()) std::erase(ch->second, b.method);
    nav.children[b.type].push_back(b.method);
    calls::push_edge_with(graph, b.type, b.method, ec::DEFINES,
                          calls::graph_evidence("graph:go_packages", "split_receiver"), Confidence::Strong);
  }
  stats.bound = bound.size();
  return bound;
}

bool under_bound_method(const std::unordered_set<NodeId>& bound, const vesk_core::NodeMap<NodeId>& parents,
                        NodeId node) {
  if (bound.empty()) return false;
  if (parents.empty()) return bound.contains(node);
  NodeId cur = node;
  for (std::size_t steps = 0; steps <= parents.size(); ++steps) {
    if (bound.contains(cur)) return true;
    auto p = parents.find(cur);
    if (p == parents.end()) return false;
    cur = p->second;
  }
  return false;
}

// Calls inside moved methods that are bare or package-qualified bind from the
// method's own file; the others see the method under its struct.
// Moving methods changes parents, which typed receiver chains read: the
// package model forgets the chains it typed before each move.
// The sites stay in place while both parts bind (a site holds several
// strings, so moving every site behind the first one inside a moved method
// cost more than binding); only the unbound ones then move, as the list
// closes up, the few inside moved methods kept apart until the others are.
void resolve_go_calls(RepoGraph& graph, std::vector<CallSite>&& sites, const std::vector<SplitMethod>& bound,
                      GoPackages& pk, const calls::FamilyHook& hook, calls::EvidenceTally& tally) {
  if (bound.empty()) {
    calls::resolve_calls(graph, std::move(sites), hook, tally, calls::fitting());
    return;
  }
  std::unordered_set<NodeId> set;
  for (const auto& b : bound) set.insert(b.method);
  std::vector<std::size_t> inside;
  // Sites come grouped by calling node: its walk up the parents is made once
  // per run of its sites (no parent changes here).
  std::optional<NodeId> walked;
  bool walked_inside = false;
  for (std::size_t at = 0; at < sites.size(); ++at) {
    const CallSite& s = sites[at];
    bool file_level =
        std::holds_alternative<cq::Bare>(s.qualifier) || std::holds_alternative<cq::Attribute>(s.qualifier);
    if (!file_level) continue;
    if (walked != s.from) {
      walked = s.from;
      walked_inside = under_bound_method(set, graph.nav.parents, s.from);
    }
    if (walked_inside) inside.push_back(at);
  }
  std::vector<std::size_t> unbound_outside, unbound_inside;
  calls::bind_sites_except(graph, sites, inside, hook, tally, unbound_outside);
  for (const auto& b : bound) graph.nav.parents[b.method] = b.module;
  pk.forget_chains();
  calls::bind_sites_at(graph, sites, inside, hook, tally, unbound_inside);
  for (const auto& b : bound) graph.nav.parents[b.method] = b.type;
  pk.forget_chains();
  // The unbound sites go to the graph's list in site order, those outside
  // moved methods first (those inside taken out before the others close up
  // over their places).
  std::vector<CallSite> later;
  later.reserve(unbound_inside.size());
  for (const std::size_t at : unbound_inside) later.push_back(std::move(sites[at]));
  calls::keep_unbound_sites(graph, std::move(sites), unbound_outside);
  graph.calls.reserve(graph.calls.size() + later.size());
  for (CallSite& site : later) graph.calls.push_back(std::move(site));
}

// Handler references naming a method by its receiver's type: a package
// struct (possibly declared in another file, the method promoted into it), a
// type text the registration states for its value ("pkg.T", "NewT()"), or a
// package variable's type. A receiver whose type the code does not state binds
// nothing: a method is never found by its name alone.
std::vector<UnresolvedRef> bind_package_handlers(RepoGraph& graph, GoPackages& pk, std::vector<UnresolvedRef> refs,
                                                 HandlerStats& stats) {
  std::vector<UnresolvedRef> left;
  std::optional<calls::SiteFiles> sites;
  const auto& sym = graph.symbols;
  for (auto& r : refs) {
    const auto* a = std::get_if<cq::Attribute>(&r.qualifier);
    if (!a || r.category != ec::HANDLED_BY) {
      left.push_back(std::move(r));
      continue;
    }
    bool is_package = false;
    if (auto f = pk.file_imports.find(r.from_module); f != pk.file_imports.end())
      is_package = f->second.contains(a->base);
    if (auto b = sym.import_bindings.find(r.from_module); b != sym.import_bindings.end())
      is_package = is_package || b->second.contains(a->base);
    if (is_package) {
      left.push_back(std::move(r));
      continue;
    }
    const bool type_text = a->base.find_first_of(".(") != std::string::npos;
    const auto d = pk.dir_of.find(r.from_module);
    std::optional<NodeId> t;
    bool same_file = false;
    if (!type_text) {
      if (auto mm = sym.module_members.find(r.from_module); mm != sym.module_members.end())
        if (auto m = mm->second.find(a->base); m != mm->second.end() && kind_of(graph.nav, m->second) == nk::STRUCT) {
          t = m->second;
          same_file = true;
        }
      if (!t && d != pk.dir_of.end())
        if (auto u = pk.unique_type_in(graph, d->second, a->base, pk.is_test(r.from_module));
            u && kind_of(graph.nav, *u) == nk::STRUCT)
          t = u;
    }
    if (!t && d != pk.dir_of.end()) {
      const TypeScope scope{false, {}, d->second, r.from_module, pk.is_test(r.from_module)};
      TypingFlags flags;
      t = type_text ? pk.type_of_text(graph, scope, a->base, 0, flags)
                    : pk.package_var_type(graph, scope, d->second, a->base, 0, flags);
    }
    if (!t) {
      graph.unresolved.push_back(std::move(r));
      continue;
    }
    if (same_file) {
      if (auto tm = sym.type_methods.find(*t); tm != sym.type_methods.end() && tm->second.contains(a->name)) {
        left.push_back(std::move(r));
        continue;
      }
    }
    auto [m, how] = pk.method_on(graph, *t, a->name);
    std::optional<NodeId> parent;
    if (m)
      if (auto p = graph.nav.parents.find(*m); p != graph.nav.parents.end()) parent = p->second;
    if (!m || !parent || kind_of(graph.nav, *parent) != nk::STRUCT) {
      ++stats.unbound;
      graph.unresolved.push_back(std::move(r));
      continue;
    }
    if (!sites) sites = calls::SiteFiles::of(graph);
    calls::push_edge_with(graph, r.from, *m, ec::HANDLED_BY,
                          sites->place(calls::graph_evidence("graph:go_packages", "package_type_method"), r),
                          Confidence::Strong);
    ++stats.bound;
    if (!same_file) ++stats.other_file;
    if (how == How::Promoted) ++stats.promoted;
  }
  return left;
}

}  // namespace

GoBuilt build_go_passes(RepoId repo, std::vector<vesk_code_domain::FileParse> parses) {
  GoBuilt out;
  GoPassStats& st = out.stats;
  build::MergeResult m = build::merge_parses(repo, std::move(parses));
  RepoGraph& g = out.graph;
  g = std::move(m.graph);
  std::vector<SplitMethod> split = bind_split_methods(g, st.split);
  build::build_symbol_table(g);

  std::vector<UnresolvedRef> embed_refs, rest;
  for (auto& r : m.refs) {
    bool embed = false;
    if (!g.nav.kinds.empty() && r.category == ec::INHERITS_FROM) {
      auto k = kind_of(g.nav, r.from);
      embed = k == nk::INTERFACE || k == nk::STRUCT;
    }
    (embed ? embed_refs : rest).push_back(std::move(r));
  }

  GoEmbedBinds embeds = bind_go_embeds(g, embed_refs, m.imports);
  GoPackages pk = GoPackages::build(g, m.imports);
  pk.promoted = GoPromoted::build(g, embeds.binds);

  GoImportCounts ic = resolve_imports_go(g, m.imports, pk);
  st.dir_bound_imports = ic.package_dir_edges;
  st.root_imports = ic.root_imports;
  st.root_bound = ic.root_bound;
  pk.settle_imported_dirs(g);

  calls::EvidenceTally tally;
  calls::FamilyHook hook = [&pk](const RepoGraph& graph, const CallSite& site) { return pk.resolve(graph, site); };
  resolve_go_calls(g, std::move(m.calls), split, pk, hook, tally);

  st.dirs = pk.members.size();
  for (const auto& [d, list] : pk.members) st.multi_file += list.size() >= 2 ? 1 : 0;
  st.sibling_calls = pk.package_calls;
  st.recv_return = pk.receiver_return;
  st.recv_local = pk.receiver_local;
  st.recv_package_var = pk.receiver_package_var;
  st.recv_field_chain = pk.receiver_field_chain;
  st.typed_unbound = pk.typed_unbound;

  st.mounts = go_mounts::bind(g, rest);
  std::vector<UnresolvedRef> leftover = bind_package_handlers(g, pk, std::move(rest), st.handlers);
  calls::resolve_refs(g, leftover, tally);

  for (const auto& b : embeds.binds) {
    Evidence e = calls::graph_evidence("graph:go_packages", b.rule);
    e.line = b.line;
    e.basis = ev::Basis::Site;
    calls::push_edge_with(g, b.embedding, b.embedded, ec::INHERITS_FROM, e, Confidence::Strong);
  }
  for (auto& r : embeds.refs) g.unresolved.push_back(std::move(r));

  for (const auto& [s, names] : pk.promoted.methods) st.promoted_methods += names.size();
  for (const auto& [s, names] : pk.promoted.fields) st.promoted_fields += names.size();
  st.struct_embeds = embeds.struct_embeds;
  st.embeds_struct = embeds.embeds_to_struct;
  st.embeds_interface = embeds.embeds_to_interface;
  st.embeds_ambiguous = pk.promoted.ambiguous_promotions;
  st.promoted_calls = pk.promoted.promoted_calls;
  st.field_hops = pk.promoted.promoted_field_hops;

  if (!g.nav.kinds.empty() && !g.nav.facts.empty()) {
    AliasTable table = AliasTable::build(g, pk);
    AliasTable::Counts c = table.counts();
    AliasSigStats as = resolve_go_alias_sigs(g, pk, table);
    st.alias = GoPassStats::Alias{c.label.value_or(""), c.aliases,    c.packages, as.sigs_rewritten,
                                  as.interface_sigs,    as.ambiguous, as.shadowed};
  }

  st.implicit = emit_go_implicit_implements(g, pk);
  const GoPromoted& promoted = pk.promoted;
  std::uint64_t method_pairs = calls::emit_method_level_implements_with(
      g, [&promoted](NodeId type, std::string_view name) { return promoted.method(type, name); });
  if (st.implicit) st.implicit->method_pairs = method_pairs;
  tally.report();
  return out;
}

std::vector<std::string> tally_lines(const RepoGraph& g, const GoPassStats& st) {
  std::vector<std::string> out;
  const auto& s = st.split;
  if (s.bound + s.ambiguous + s.unmatched > 0)
    out.push_back(fmt::format("[go-recv] split-file methods bound: {} (ambiguous={} unmatched={})", s.bound,
                              s.ambiguous, s.unmatched));
  const auto& mt = st.mounts;
  if (mt.provisional > 0)
    out.push_back(
        fmt::format("[go-mounts] provisional={} mounted={} extra_mounts={} unmounted={} mount_args={} unbound_args={} "
                    "field_mounts={} capped={}",
                    mt.provisional, mt.mounted, mt.extra_mounts, mt.unmounted, mt.mount_args, mt.unbound_args,
                    mt.field_mounts, mt.capped));
  const auto& h = st.handlers;
  if (h.bound + h.unbound > 0)
    out.push_back(fmt::format("[go-handlers] package-type handlers bound={} (other_file={} promoted={}) unbound={}",
                              h.bound, h.other_file, h.promoted, h.unbound));
  if (const auto& i = st.implicit) {
    out.push_back(fmt::format("[iface] go implicit implements: {} (interfaces={} types={} embedded={} open={})",
                              i->implements, i->interfaces, i->types, i->embedded, i->open));
    out.push_back(fmt::format(
        "[iface] go implicit filtered: signature={} scope={} (one_method={} test_side={}) signature_checked={}",
        i->signature, i->one_method + i->test_side, i->one_method, i->test_side, i->signature_checked));
    out.push_back(fmt::format("[iface] go implicit promoted: pairs={} (from_interface={}) method_pairs={}", i->promoted,
                              i->from_interface, i->method_pairs));
  }
  if (st.dirs > 0)
    out.push_back(fmt::format("[go-package] dirs={} multi_file={} dir_bound_imports={} sibling_calls={}", st.dirs,
                              st.multi_file, st.dir_bound_imports, st.sibling_calls));
  if (st.root_imports > 0)
    out.push_back(fmt::format("[go-package] root-package imports={} bound={}", st.root_imports, st.root_bound));
  out.push_back(
      fmt::format("[go-receivers] bound={} (return={} local={} package_var={} field_chain={}) typed_unbound={}",
                  st.recv_return + st.recv_local + st.recv_package_var + st.recv_field_chain, st.recv_return,
                  st.recv_local, st.recv_package_var, st.recv_field_chain, st.typed_unbound));
  if (st.struct_embeds > 0)
    out.push_back(fmt::format(
        "[go-embeds] struct embeds={} bound={} (struct={} interface={}) promoted methods={} fields={} ambiguous={} "
        "calls={} field_hops={}",
        st.struct_embeds, st.embeds_struct + st.embeds_interface, st.embeds_struct, st.embeds_interface,
        st.promoted_methods, st.promoted_fields, st.embeds_ambiguous, st.promoted_calls, st.field_hops));
  const auto& nav = g.nav;
  std::uint64_t local_scopes = 0, locals = 0, package_vars = 0;
  for (const auto& [scope, names] : nav.local_types) {
    if (kind_of(nav, scope) == nk::MODULE) {
      package_vars += names.size();
    } else {
      ++local_scopes;
      locals += names.size();
    }
  }
  out.push_back(fmt::format("[go-types] return_types={} local_scopes={} locals={} package_vars={}",
                            nav.return_types.size(), local_scopes, locals, package_vars));
  std::uint64_t methods = 0, with_sig = 0;
  for (const auto& [id, k] : nav.kinds)
    if (k == nk::METHOD) {
      ++methods;
      with_sig += nav.method_sigs.contains(id) ? 1 : 0;
    }
  if (methods > 0) out.push_back(fmt::format("[go-sigs] methods={} with_signature={}", methods, with_sig));
  if (const auto& a = st.alias)
    out.push_back(
        fmt::format("[go-alias] {}: aliases={} packages={} sigs_rewritten={} (interface={}) ambiguous={} "
                    "shadowed={}",
                    a->label.empty() ? "<root>" : a->label, a->aliases, a->packages, a->sigs_rewritten,
                    a->interface_sigs, a->ambiguous, a->shadowed));
  return out;
}

}  // namespace vesk_graph::go
