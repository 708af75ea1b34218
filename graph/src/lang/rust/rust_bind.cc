// The Rust binders: use trees (iterated until re-exports settle), bare calls
// through use scopes and inline modules, the Rust call hook (path, self and
// receiver calls), enum-variant references, and the Rust tallies.
#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <set>
#include <unordered_set>

#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "rust_nav.h"

namespace vesk_graph::rust_paths {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

// Names this pass as the emitter of both kinds of edge drawn below: IMPORTS edges from uses and
// USES edges to enum variants.
constexpr std::string_view kEmitter = "graph:rust_paths";
// Use-tree resolution repeats until the tables settle, at most this often.
constexpr int USE_ITERATIONS = 9;

// None both for a module without a recorded qualified name and for one whose name the index does
// not cover. Callers pass the result on as it is.
std::optional<std::size_t> covering_of(const RustIndex& ix, const CodeNav& nav, NodeId m) {
  const std::string* q = qname_of(nav, m);
  return q ? ix.covering(*q) : std::nullopt;
}

// One use, with its text split and its scope found, ready to be resolved round after round. The
// segments view text owned by the import statements or by `dropped`, so both must outlive the
// leaves.
struct UseLeaf {
  // Views of the use's text, or of a text kept with its generic arguments
  // dropped (use_leaves' `dropped`).
  std::optional<std::vector<std::string_view>> segments;
  // The node the use is written in: a file's module, an inline module, or a function or method.
  // Names bound by the use are stored under this node.
  NodeId scope;
  // The last name of a use that imports a symbol ("*" for a glob). It is empty when the use names
  // a whole path, and then the end of the walk is itself the target.
  std::optional<std::string> item;
  // The name the use brings into its scope. A glob and `as _` have none, so they bind no single
  // name.
  std::optional<std::string> local;
  std::uint32_t line = 0;
  bool is_glob = false;
  bool has_alias = false;
  // Set only for a named item whose path starts with `crate` or `super`. These are the uses that
  // may take the global fallback after the rounds.
  bool crate_or_super = false;
};

// Unresolved means the path could not be followed; Missed means it was followed but its end gave
// no usable target. A Missed use can still draw an edge to the module it reached, so `draw_edge`
// is separate from the status. `edge_to` can differ from `bound_to`: importing a function binds
// the function but points the edge at the module.
struct UseOutcome {
  enum class Status : std::uint8_t { Bound, Missed, Unresolved } status = Status::Unresolved;
  NodeId bound_to{};
  bool draw_edge = false;
  NodeId edge_to{};
  std::string rule;
};

// The scope each wanted qualified name stands for among functions, methods
// and inline modules: the inline module, else the one callable, else none
// (several callables). Only the names asked for are gathered: most uses sit
// in files, whose names the symbol table already holds. Keys view the
// navigation's qualified names.
std::unordered_map<std::string_view, std::optional<NodeId>> inner_scopes(
    const CodeNav& nav, const std::unordered_set<std::string_view>& wanted) {
  struct Group {
    std::optional<NodeId> package;
    std::vector<NodeId> callables;
  };
  std::unordered_map<std::string_view, Group> groups;
  if (wanted.empty()) return {};
  for (const auto& [id, k] : nav.kinds) {
    // Types are left out, since only these three kinds stand for the scope of a use.
    if (k != nk::FUNCTION && k != nk::METHOD && k != nk::PACKAGE) continue;
    const std::string* q = qname_of(nav, id);
    if (!q || !wanted.contains(*q)) continue;
    Group& g = groups[*q];
    // The inline module wins over callables of the same name, whichever the pass meets first,
    // because the choice is made only after all kinds have been read.
    if (k == nk::PACKAGE) g.package = id;
    else if (std::find(g.callables.begin(), g.callables.end(), id) == g.callables.end()) g.callables.push_back(id);
  }
  std::unordered_map<std::string_view, std::optional<NodeId>> out;
  // Two methods sharing one qualified name, say from two impls, give an entry with no node.
  // use_leaves then drops the uses written there rather than pick one of them.
  for (auto& [q, g] : groups) {
    if (g.package) out.emplace(q, g.package);
    else if (g.callables.size() == 1) out.emplace(q, g.callables.front());
    else out.emplace(q, std::nullopt);
  }
  return out;
}

// Turns import statements into leaves. A statement whose scope is not found, or is shared by
// several callables, yields no leaf, so it appears in no count of the tally line either.
std::vector<UseLeaf> use_leaves(const RepoGraph& graph, std::span<const ImportStmt> imports,
                                std::list<std::string>& dropped) {
  // A path that had generic arguments dropped is split again from a kept
  // copy of the dropped text (list nodes never move), which splits alike.
  std::string kept;
  auto split = [&](std::string_view text) {
    auto segs = split_path(text, kept);
    if (segs && !kept.empty()) {
      // The first split may view `kept`, which the next call reuses, and moving a short string
      // copies its characters elsewhere. Splitting the stored copy again gives views that last as
      // long as the list.
      dropped.push_back(std::move(kept));
      segs = split_path(dropped.back(), kept);
    }
    return segs;
  };
  std::unordered_set<std::string_view> wanted;
  // Names the symbol table already knows are not asked for, so when every use sits in a file's
  // module the pass over all kinds is skipped.
  for (const ImportStmt& s : imports)
    if (!graph.symbols.modules_by_qname.contains(s.from_module)) wanted.insert(s.from_module);
  const auto inner = inner_scopes(graph.nav, wanted);
  std::vector<UseLeaf> leaves;
  for (const ImportStmt& s : imports) {
    std::optional<NodeId> scope;
    if (auto m = graph.symbols.modules_by_qname.find(s.from_module); m != graph.symbols.modules_by_qname.end())
      scope = m->second;
    else if (auto i = inner.find(s.from_module); i != inner.end())
      scope = i->second;
    // Covers both a name that was not found and one found but ambiguous.
    if (!scope) continue;
    UseLeaf leaf;
    leaf.scope = *scope;
    leaf.line = s.line;
    if (const auto* m = std::get_if<it::Module>(&s.target)) {
      leaf.segments = split(m->path);
      const std::size_t at = m->path.rfind("::");
      // An alias wins; otherwise the last segment is the local name. For `a::b::c` the last "::"
      // is at 4, so the text from 6, `c`, is bound; a path without "::" binds whole.
      leaf.local = m->alias ? *m->alias : (at == std::string::npos ? m->path : m->path.substr(at + 2));
      leaf.has_alias = m->alias.has_value();
    } else {
      const auto& y = std::get<it::Symbol>(s.target);
      leaf.segments = split(y.module);
      leaf.item = y.name;
      leaf.is_glob = y.name == "*";
      if (!leaf.is_glob) leaf.local = y.alias ? *y.alias : y.name;
      leaf.crate_or_super = !leaf.is_glob && leaf.segments && !leaf.segments->empty() &&
                            (leaf.segments->front() == "crate" || leaf.segments->front() == "super");
      leaf.has_alias = y.alias.has_value();
    }
    // `use a::Trait as _` still resolves and can draw its edge, but puts no name in scope.
    if (leaf.local == "_") leaf.local.reset();
    leaves.push_back(std::move(leaf));
  }
  return leaves;
}

// The read keys of every scope name bound differently, and of every glob
// list that differs, between two rounds' tables.
std::unordered_set<std::uint64_t> changed_reads(const UseTables& a, const UseTables& b) {
  // The result is compared with each leaf's recorded reads, so it must use the same key functions
  // as Round. A key too many costs one more resolution; a key left out would leave a stale outcome
  // in place.
  std::unordered_set<std::uint64_t> out;
  // Static because names_of returns a reference, which must stay valid for a scope the other table
  // lacks.
  static const NameBindings NO_NAMES;
  auto names_of = [](const UseTables& t, NodeId scope) -> const NameBindings& {
    auto it = t.scopes.find(scope);
    return it == t.scopes.end() ? NO_NAMES : it->second;
  };
  auto diff = [&](const UseTables& x, const UseTables& y) {
    for (const auto& [scope, names] : x.scopes) {
      const NameBindings& other = names_of(y, scope);
      for (const auto& [name, node] : names)
        if (auto it = other.find(name); it == other.end() || it->second != node)
          out.insert(Round::read_key(scope, name));
    }
    for (const auto& [scope, list] : x.globs)
      if (auto it = y.globs.find(scope); it == y.globs.end() || it->second != list) out.insert(Round::globs_key(scope));
  };
  // Each direction sees only the entries of its first table. Going from {x} to {y}, the first call
  // reports x as gone and the second reports y as new.
  diff(a, b);
  diff(b, a);
  return out;
}

// Resolves one use against the previous round's tables: the first segment picks a starting
// position, the rest is walked from there, and the item, if there is one, is looked up at the end.
// Every table lookup goes through `round`, which records the reads that decide whether the leaf
// runs again.
UseOutcome resolve_leaf(const RepoGraph& graph, const RustIndex& ix, const UseLeaf& leaf, Round& round) {
  using S = UseOutcome::Status;
  UseOutcome out;
  if (!leaf.segments) return out;
  const auto [scope, home] = enclosing_scope_and_home(graph.nav, leaf.scope);
  if (!scope || !home) return out;
  auto started = ix.start(graph, round, leaf.scope, *scope, *home, leaf.segments->front());
  if (!started) return out;
  bool used_unique = false;
  auto pos = ix.walk(graph, round, started->first, std::span(*leaf.segments).subspan(1), used_unique);
  if (!pos) return out;
  // The rule tells how the path was reached. The item lookups below keep it whichever of them
  // succeeds.
  out.rule = used_unique ? "unique_in_crate" : std::string(start_rule_text(started->second));
  const bool module_pos = pos->kind == Pos::Kind::Module;
  // Only a module can be opened by a glob. A path ending at a type, as in `use Shape::*`, is
  // Missed and draws no edge.
  if (leaf.is_glob) {
    if (module_pos) out = {S::Bound, pos->node, true, pos->node, out.rule};
    else out.status = S::Missed;
    return out;
  }
  if (!leaf.item) {
    // A use of a whole path binds a module or a type, but only the module gets an import edge.
    if (module_pos) out = {S::Bound, pos->node, true, pos->node, out.rule};
    else if (pos->kind == Pos::Kind::Type) out = {S::Bound, pos->node, false, pos->node, out.rule};
    else out.status = S::Missed;
    return out;
  }
  const std::string& n = *leaf.item;
  // The lookups run from the closest evidence to the weakest: the module's own member, a name its
  // uses bind, a child position, its globs, then a name unique in the crate. Changing the order
  // would let a guess by uniqueness hide a declared item.
  if (module_pos) {
    const NodeId m = pos->node;
    std::optional<NodeId> u;
    if (auto c = member(graph, m, n); c && has_kind(graph.nav, *c, is_bindable)) u = c;
    if (!u)
      if (auto c = round.bound(graph, m, n); c && has_kind(graph.nav, *c, is_bindable)) {
        // A name found through the module's own uses is a re-export. The hop count goes into the
        // tally if the leaf ends up bound.
        u = c;
        ++round.hops;
      }
    if (!u)
      if (auto c = ix.child_pos(graph, *pos, n)) u = c->node;
    if (!u) u = ix.glob_member(graph, round, m, n, is_bindable);
    if (!u) u = ix.unique_in_crate(graph, m, n, false);
    if (!u) u = ix.unique_in_crate(graph, m, n, true);
    if (u) {
      const auto k = kind_of(graph.nav, *u);
      // For `use crate::util::parse` with `parse` a function, the leaf binds `parse` while the
      // edge goes to `util`. If the item is itself a module or inline module, the edge goes
      // straight to it.
      out = {S::Bound, *u, true, (k == nk::MODULE || k == nk::PACKAGE) ? *u : m, out.rule};
    } else {
      // The module was reached even though the item was not found, so the import edge to the
      // module is still drawn while nothing is bound.
      out = {S::Missed, {}, true, m, out.rule};
    }
    return out;
  }
  // A Top position offers only its child positions: no uses, globs or uniqueness are tried, and a
  // miss draws no edge.
  if (pos->kind == Pos::Kind::Top) {
    if (auto c = ix.child_pos(graph, *pos, n)) {
      const auto k = kind_of(graph.nav, c->node);
      const bool edge = k == nk::MODULE || k == nk::PACKAGE;
      out = {S::Bound, c->node, edge, c->node, out.rule};
    } else {
      out.status = S::Missed;
    }
    return out;
  }
  // An item below a position that is neither a module nor Top, such as `use Shape::Circle` where
  // `Shape` is a type, is not bound.
  out.status = S::Missed;
  return out;
}

}  // namespace

// Resolves the uses in rounds, tries a global fallback for some of those left, then publishes the
// tables and draws the edges. Names bound in functions are returned, and the others are written
// into the graph's import bindings, so later call binding needs both this result and the changed
// graph.
RustBindings resolve_imports_rust(RepoGraph& graph, std::span<const ImportStmt> imports, const RustIndex& index) {
  using S = UseOutcome::Status;
  RustBindings result;
  std::list<std::string> dropped;
  const std::vector<UseLeaf> leaves = use_leaves(graph, imports, dropped);
  if (leaves.empty()) return result;
  UseTables prev;
  // `outcomes`, `hops` and `reads` run parallel to `leaves`; a leaf skipped in a round keeps its
  // entries from the round that last resolved it.
  std::vector<UseOutcome> outcomes(leaves.size());
  std::vector<std::uint64_t> hops(leaves.size());
  // A leaf's outcome depends on the previous tables only through what it
  // read: after the first round, only leaves that read a scope's name or
  // globs that changed are resolved again.
  std::vector<std::vector<std::uint64_t>> reads(leaves.size());
  std::unordered_set<std::uint64_t> changed;
  // Suppose `a` has `pub use b::X` and `c` has `use a::X`. Round one starts from empty tables, so
  // `c` may miss while `a` binds. The name X in `a` is then a changed read and round two resolves
  // `c` again. Round three finds no leaf that read what changed, and stops.
  for (int iteration = 0; iteration < USE_ITERATIONS; ++iteration) {
    // Whether a leaf came to bind, stopped binding or binds elsewhere: the
    // tables are made from the bound leaves alone, so when none moved they
    // come out as the last round's (the first round starts from none).
    bool moved = iteration == 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      if (iteration > 0 && std::none_of(reads[i].begin(), reads[i].end(),
                                        [&](std::uint64_t key) { return changed.contains(key); }))
        continue;
      const UseLeaf& leaf = leaves[i];
      // All leaves of a round read `prev`, which is replaced only after the round, so the order of
      // the leaves does not affect their outcomes.
      Round round(prev, leaf.scope, leaf.local);
      UseOutcome fresh = resolve_leaf(graph, index, leaf, round);
      const bool was = outcomes[i].status == S::Bound, is = fresh.status == S::Bound;
      // A change between Missed and Unresolved, or of the rule alone, is stored but does not count
      // as a move, since neither reaches the tables.
      if (was != is || (is && fresh.bound_to != outcomes[i].bound_to)) moved = true;
      outcomes[i] = std::move(fresh);
      hops[i] = round.hops;
      reads[i] = std::move(round.reads);
    }
    // Leaving before the rebuild is enough: `prev` was collected from these same bound leaves.
    if (!moved) break;
    std::vector<UseTables::Leaf> bound;
    for (std::size_t i = 0; i < leaves.size(); ++i)
      if (outcomes[i].status == S::Bound)
        bound.push_back({leaves[i].scope, leaves[i].is_glob, leaves[i].local, outcomes[i].bound_to});
    UseTables next = UseTables::collect(bound, graph);
    const bool settled = next == prev;
    // Must be computed before `prev` is overwritten, as it compares the two rounds.
    if (!settled) changed = changed_reads(prev, next);
    prev = std::move(next);
    if (settled) break;
  }

  // A last resort for `crate::` and `super::` uses whose crate root is not known: the one function
  // of that name in the whole graph, else the one module. It runs after the rounds, so these
  // guesses never feed the resolution of other uses.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const UseLeaf& leaf = leaves[i];
    UseOutcome& out = outcomes[i];
    if (out.status == S::Bound || !leaf.crate_or_super || !leaf.item) continue;
    const auto m = enclosing(graph.nav, leaf.scope, false);
    const std::string* q = m ? qname_of(graph.nav, *m) : nullptr;
    // With a known crate root the rounds had what they needed, so a miss there stays a miss
    // instead of being bound to a namesake elsewhere.
    if (q && index.covering(*q) && index.crate_root_once(graph, *q).kind == CrateRoot::Kind::Root) continue;
    auto t = calls::unique_global_function(graph, *leaf.item);
    if (!t) t = calls::unique_global_module(graph, *leaf.item);
    if (!t) continue;
    out = {S::Bound, *t, true, *t, "tail_unique"};
    // A name the scope already has from another use is kept; the guess only fills a gap.
    if (leaf.local) prev.scopes[leaf.scope].try_emplace(*leaf.local, *t);
  }

  std::uint64_t bindings = 0, reexport_hops = 0, alias = 0, fn_scoped = 0, glob = 0, unresolved = 0, edges = 0;
  std::set<NodeId> scopes;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const UseLeaf& leaf = leaves[i];
    scopes.insert(leaf.scope);
    if (outcomes[i].status != S::Bound) {
      ++unresolved;
      continue;
    }
    // Counted for bound leaves alone; hops made by a leaf that ended unbound are left out.
    reexport_hops += hops[i];
    if (leaf.is_glob) ++glob;
    if (leaf.local) {
      if (leaf.has_alias) ++alias;
      const auto k = kind_of(graph.nav, leaf.scope);
      if (k == nk::FUNCTION || k == nk::METHOD) ++fn_scoped;
    }
  }
  for (auto& [scope, names] : prev.scopes) {
    if (names.empty()) continue;
    bindings += names.size();
    const auto k = kind_of(graph.nav, scope);
    // A use inside a function is visible only there, so its names stay out of the shared import
    // bindings and are returned for resolve_scoped_bare. For other scopes a name already in the
    // shared table is replaced.
    if (k == nk::FUNCTION || k == nk::METHOD) {
      result.scopes[scope] = names;
    } else {
      auto& target = graph.symbols.import_bindings[scope];
      for (const auto& [name, node] : names) target[name] = node;
    }
  }
  result.globs_by_scope = std::move(prev.globs);

  // Several uses of one module from one importer draw a single edge, which carries the rule and
  // line of the first of them.
  std::set<std::pair<NodeId, NodeId>> drawn;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const UseOutcome& out = outcomes[i];
    if (out.status == S::Unresolved || !out.draw_edge) continue;
    // The edge starts at the enclosing module even for a use inside a function. An import that
    // leads back to the importer itself draws nothing.
    const auto importer = enclosing(graph.nav, leaves[i].scope, false);
    if (!importer || *importer == out.edge_to || !drawn.emplace(*importer, out.edge_to).second) continue;
    calls::push_site_edge(graph, *importer, out.edge_to, ec::IMPORTS, kEmitter, out.rule, leaves[i].line);
    ++edges;
  }
  // Missed leaves count as unresolved too, so a use can add to both `unresolved` and
  // `imports_edges`.
  vesk_core::diag::diag_line(fmt::format(
      "[rust-uses] scopes={} bindings={} (reexport_hops={} alias={} fn_scoped={} glob={}) unresolved={} "
      "imports_edges={}",
      scopes.size(), bindings, reexport_hops, alias, fn_scoped, glob, unresolved, edges));
  return result;
}

// ---- calls

std::optional<std::pair<NodeId, std::string_view>> RustIndex::resolve_scoped_bare(const RepoGraph& graph,
                                                                                   const CallSite& site,
                                                                                   const RustBindings& bindings) const {
  // Searches outward from the call: names the function's own uses bind, then its globs, then each
  // inline module around it. It gives up at the file's module, whose globs resolve_call asks.
  const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
  if (!bare) return std::nullopt;
  const std::string& n = bare->name;
  const CodeNav& nav = graph.nav;
  const NodeId f = site.from;
  // A bound name that is not callable, such as a type, does not end the search; the outer scopes
  // are still asked.
  if (auto s = bindings.scopes.find(f); s != bindings.scopes.end())
    if (auto hit = s->second.find(n); hit != s->second.end() && has_kind(nav, hit->second, is_callable))
      return std::pair{hit->second, std::string_view("fn_use")};
  if (auto g = glob_member(graph, bindings, f, n, is_callable)) return std::pair{*g, std::string_view("glob")};
  NodeId cur = f;
  // A parent chain cannot have more steps than there are parent entries, so the limit ends the
  // climb even if the links form a cycle.
  for (std::size_t steps = 0; steps <= nav.parents.size(); ++steps) {
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
    const auto k = kind_of(nav, cur);
    if (k == nk::MODULE) return std::nullopt;
    if (k != nk::PACKAGE) continue;
    // Within one inline module an item declared there comes before a name brought in by `use`, and
    // that before a glob, so an explicit name is not hidden by a glob.
    if (auto m = member(graph, cur, n); m && has_kind(nav, *m, is_callable))
      return std::pair{*m, std::string_view("mod_item")};
    if (auto b = bindings.bound(graph, cur, n); b && has_kind(nav, *b, is_callable))
      return std::pair{*b, std::string_view("mod_use")};
    if (auto g = glob_member(graph, bindings, cur, n, is_callable)) return std::pair{*g, std::string_view("glob")};
  }
  return std::nullopt;
}

// Replaces a bare type name with its node when the home crate has exactly one type of that name.
// With none or several the position stays a name, and final_name has to work from that.
Pos RustIndex::settle_type_name(const RepoGraph& graph, Pos pos, NodeId home) const {
  if (pos.kind != Pos::Kind::Named) return pos;
  const auto types = crate_types(graph, home, pos.name);
  return types.size() == 1 ? Pos::type(types.front()) : pos;
}

std::optional<Pos> RustIndex::type_in_scope(const RepoGraph& graph, const RustBindings& bindings, NodeId x,
                                            std::string_view type) const {
  const auto [scope, home] = enclosing_scope_and_home(graph.nav, x);
  if (!scope || !home) return std::nullopt;
  // The name is treated as the first segment of a path, so what is visible at `x` wins over a
  // namesake elsewhere in the crate. A result that is not a type is ignored.
  if (auto s = start(graph, bindings, x, *scope, *home, type); s && s->first.kind == Pos::Kind::Type) return s->first;
  const auto types = crate_types(graph, *home, type);
  if (types.size() == 1) return Pos::type(types.front());
  // Two types of that name and neither in scope: no answer rather than a guess. A name the crate
  // does not declare at all goes on as a name.
  if (types.size() > 1) return std::nullopt;
  return Pos::named(std::string(type));
}

std::optional<Pos> RustIndex::cross_file_field_type(const RepoGraph& graph, const RustBindings& bindings, NodeId from,
                                                    std::string_view field) const {
  const auto st = self_type(graph.nav, from);
  // Only for a self type known by name alone, whose declaration must first be found among the
  // crate's types.
  if (!st || st->kind != Pos::Kind::Named) return std::nullopt;
  const auto m = enclosing(graph.nav, from, false);
  if (!m) return std::nullopt;
  std::optional<NodeId> d;
  for (NodeId n : crate_types(graph, *m, st->name)) {
    const auto k = kind_of(graph.nav, n);
    if (k != nk::STRUCT && k != nk::ENUM) continue;
    // A second struct or enum of the same name makes the owner ambiguous, so the field gets no
    // type.
    if (d) return std::nullopt;
    d = n;
  }
  if (!d) return std::nullopt;
  auto owner = graph.nav.field_types.find(*d);
  if (owner == graph.nav.field_types.end()) return std::nullopt;
  auto t = owner->second.find(std::string(field));
  if (t == owner->second.end() || t->second.empty()) return std::nullopt;
  // The field's type is looked up from the declaring type, not from the caller, because its text
  // was written under the uses in force there.
  return type_in_scope(graph, bindings, *d, t->second);
}

bool RustIndex::method_shaped(const RepoGraph& graph, NodeId from, std::string_view word,
                              std::string_view member_name) const {
  auto at = node_pos.find(from);
  // The index holds positions in the node list, so the id is compared before the entry is used; a
  // position that no longer fits counts as no evidence.
  if (at == node_pos.end() || at->second >= graph.nodes.size() || graph.nodes[at->second].id != from) return false;
  for (const auto& cell : graph.nodes[at->second].cells) {
    if (cell.kind != ck::CODE || cell.payload.kind != vesk_core::PayloadKind::Text) continue;
    const std::string_view text = cell.payload.data;
    // The first code text decides. A body with `db.get` alone is method-shaped; one that also has
    // `db::get` is not, and its call is then treated as a path.
    return joined_by(text, word, ".", member_name) && !joined_by(text, word, "::", member_name);
  }
  return false;
}

namespace {

// Accepts one plain identifier, decoded by code point so that letters outside ASCII count. `db`
// passes; `a.b` fails at the dot, which keeps `self.a.b` from being looked up as a single field.
bool field_name_ok(std::string_view f) {
  namespace uc = vesk_code_domain::unicode_case;
  if (f.empty()) return false;
  for (std::size_t i = 0; i < f.size();) {
    const auto d = uc::decode(f, i);
    if (!d.valid || !(d.cp == '_' || uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))) return false;
    i += d.len;
  }
  return true;
}

}  // namespace

// Handles each qualifier shape on its own and returns the target with the rule that found it, or
// nothing. It is not const because it keeps the tallies report_lines prints.
std::optional<std::pair<NodeId, std::string_view>> RustIndex::resolve_call(const RepoGraph& graph,
                                                                           const CallSite& site,
                                                                           const RustBindings& bindings) {
  const CodeNav& nav = graph.nav;
  const NodeId f = site.from;
  auto done = [](NodeId target, std::string_view rule) { return std::optional(std::pair{target, rule}); };
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    const auto m = enclosing(nav, f, false);
    if (!m) return std::nullopt;
    // Only the enclosing module's globs are tried for a bare call; the function's scope and inline
    // modules belong to resolve_scoped_bare.
    if (auto g = glob_member(graph, bindings, *m, bare->name, is_callable)) return done(*g, "glob");
    return std::nullopt;
  }
  if (const auto* sm = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    if (sm->name.empty()) return std::nullopt;
    const auto m = enclosing(nav, f, false);
    if (!m) return std::nullopt;
    auto st = self_type(nav, f);
    if (!st) return std::nullopt;
    // The impl's type may be known only by name, so it is settled to a node where the crate allows
    // it before its member is sought.
    const Pos pos = settle_type_name(graph, std::move(*st), *m);
    bool unused = false;
    if (auto t = final_name(graph, bindings, pos, sm->name, covering_of(*this, nav, *m), unused))
      return done(*t, "self_method");
    return std::nullopt;
  }
  if (const auto* a = std::get_if<cq::Attribute>(&site.qualifier)) {
    if (a->name.empty()) return std::nullopt;
    std::string kept;
    const auto segs = split_path(a->base, kept);
    if (!segs) return std::nullopt;
    const auto [scope, home] = enclosing_scope_and_home(nav, f);
    if (!scope || !home) return std::nullopt;
    auto started = start(graph, bindings, f, *scope, *home, segs->front());
    if (!started) return std::nullopt;
    // The number of the start rule indexes `path_starts`, and report_lines prints the slots in
    // that order: 0 to 3 are `crate`, `self`, `super` and `Self`, 4 to 7 the ordinary names.
    // Reordering the rules would mislabel the tally and shift the test below.
    const auto code = static_cast<std::size_t>(started->second);
    // A lone ordinary name can be a variable that shares its name with a module or import, as in
    // `config.load()`. If the source shows only the dot form, the call is not read as a path, and
    // it is left out of the attempts.
    if (segs->size() == 1 && code >= 4 && method_shaped(graph, f, segs->front(), a->name)) {
      ++receiver_skipped;
      return std::nullopt;
    }
    // Counted before the walk, so a path that fails later still shows as attempted but not
    // resolved.
    ++path_starts[code];
    bool used_unique = false;
    auto pos = walk(graph, bindings, started->first, std::span(*segs).subspan(1), used_unique);
    if (!pos) return std::nullopt;
    const Pos settled = settle_type_name(graph, std::move(*pos), *home);
    auto t = final_name(graph, bindings, settled, a->name, covering_of(*this, nav, *home), used_unique);
    if (!t) return std::nullopt;
    ++path_resolved;
    if (used_unique) ++unique_in_crate_hits;
    return done(*t, used_unique ? "unique_in_crate" : start_rule_text(started->second));
  }
  if (const auto* cr = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    if (cr->name.empty()) return std::nullopt;
    std::optional<Pos> pos;
    bool from_field = false;
    if (auto t = calls::receiver_type(graph, site)) {
      pos = type_in_scope(graph, bindings, f, *t);
      // A receiver type that is known but ambiguous ends the attempt; the field lookup is only for
      // receivers without a type.
      if (!pos) return std::nullopt;
    } else {
      std::string x;
      // The receiver is either `self.db` itself or a local whose recorded type is the text
      // `self.db`. Both lead to the field `db`, the part after the five characters of `self.`.
      if (cr->receiver.starts_with("self.")) {
        x = cr->receiver;
      } else {
        auto scope = nav.local_types.find(f);
        if (scope == nav.local_types.end()) return std::nullopt;
        auto hit = scope->second.find(cr->receiver);
        if (hit == scope->second.end()) return std::nullopt;
        x = hit->second;
      }
      if (!x.starts_with("self.") || !field_name_ok(std::string_view(x).substr(5))) return std::nullopt;
      pos = cross_file_field_type(graph, bindings, f, std::string_view(x).substr(5));
      if (!pos) return std::nullopt;
      from_field = true;
    }
    const auto m = enclosing(nav, f, false);
    if (!m) return std::nullopt;
    bool unused = false;
    auto t = final_name(graph, bindings, *pos, cr->name, covering_of(*this, nav, *m), unused);
    if (!t) return std::nullopt;
    // The slots are read by report_lines: 0 for a field of self, 1 for an enum, 2 for a method
    // whose parent is a module or inline module rather than a type, 3 for the rest. The tests run
    // in that order, so a field whose type is an enum counts in slot 0.
    std::size_t slot = 3;
    if (from_field) slot = 0;
    else if (pos->kind == Pos::Kind::Type && kind_of(nav, pos->node) == nk::ENUM) slot = 1;
    else if (auto p = parent_of(nav, *t); p && (kind_of(nav, *p) == nk::MODULE || kind_of(nav, *p) == nk::PACKAGE))
      slot = 2;
    ++recv_hook[slot];
    vesk_code_domain::recv_stats::record();
    return done(*t, "receiver_type");
  }
  return std::nullopt;
}

void RustIndex::resolve_leftover_refs(RepoGraph& graph, const RustBindings& bindings) const {
  std::vector<vesk_code_domain::UnresolvedRef> refs = std::move(graph.unresolved);
  // A moved-from vector has no guaranteed content, so it is emptied before the refs that stay
  // unresolved are put back in their old order.
  graph.unresolved.clear();
  // The enum a base path settles to, or none. It reads only the referring
  // node and the fixed tables, and refs come grouped by referring node (a
  // match names one enum arm after arm): the answers for the current node
  // are kept in a short list, strings reused, at most BASE_MEMO of them.
  constexpr std::size_t BASE_MEMO = 32;
  struct BaseAnswer {
    std::string base;
    std::optional<NodeId> en;
  };
  std::vector<BaseAnswer> answers;
  // The number of valid answers for the current node. Entries beyond it are left from earlier
  // nodes and kept only so that their strings can be reused.
  std::size_t answered = 0;
  std::optional<NodeId> answers_from;
  auto enum_of = [&](NodeId from, std::string_view base) -> std::optional<NodeId> {
    std::string kept;
    const auto segs = split_path(base, kept);
    const auto [scope, home] = enclosing_scope_and_home(graph.nav, from);
    if (!segs || !scope || !home) return std::nullopt;
    auto started = start(graph, bindings, from, *scope, *home, segs->front());
    if (!started) return std::nullopt;
    bool used_unique = false;
    auto pos = walk(graph, bindings, started->first, std::span(*segs).subspan(1), used_unique);
    if (!pos) return std::nullopt;
    const Pos settled = settle_type_name(graph, std::move(*pos), *home);
    // A base that leads to a struct, a module or an unsettled name gives none, as only enums have
    // variants to look up.
    if (settled.kind == Pos::Kind::Type && kind_of(graph.nav, settled.node) == nk::ENUM) return settled.node;
    return std::nullopt;
  };
  auto enum_for = [&](NodeId from, std::string_view base) -> std::optional<NodeId> {
    // Answers depend on the referring node's scope, so a new node makes all of them invalid.
    if (answers_from != from) {
      answers_from = from;
      answered = 0;
    }
    for (std::size_t i = 0; i < answered; ++i)
      if (answers[i].base == base) return answers[i].en;
    const std::optional<NodeId> en = enum_of(from, base);
    // A base without an enum is remembered too. If a node names 40 different bases, the first 32
    // are kept and the other 8 are worked out each time they occur.
    if (answered < BASE_MEMO) {
      if (answered == answers.size()) answers.emplace_back();
      answers[answered].base.assign(base);
      answers[answered].en = en;
      ++answered;
    }
    return en;
  };
  for (auto& r : refs) {
    const auto* a = std::get_if<cq::Attribute>(&r.qualifier);
    std::optional<NodeId> variant;
    if (a && r.category == ec::USES) {
      if (const auto en = enum_for(r.from, a->base)) {
        bool ambiguous = false;
        if (auto kids = graph.nav.children.find(*en); kids != graph.nav.children.end())
          for (NodeId c : kids->second) {
            auto nm = graph.nav.names.find(c);
            if (kind_of(graph.nav, c) != nk::ATTRIBUTE || nm == graph.nav.names.end() || nm->second != a->name)
              continue;
            // Two different children with the wanted name make the reference ambiguous and it
            // stays unresolved; the same child listed twice does not.
            if (variant && *variant != c) ambiguous = true;
            variant = c;
          }
        if (ambiguous) variant.reset();
      }
    }
    if (!variant) {
      graph.unresolved.push_back(std::move(r));
      continue;
    }
    // The edge takes the place of the reference, which is not put back among the unresolved ones.
    calls::push_site_edge(graph, r.from, *variant, ec::USES, kEmitter, "enum_variant", r.line);
  }
}

// ---- tallies

std::vector<std::string> RustIndex::report_lines() const {
  std::vector<std::string> out;
  std::uint64_t attempted = 0;
  for (auto n : path_starts) attempted += n;
  // Skipped receivers are not attempts, so a run that had nothing else prints no path line.
  if (attempted != 0)
    out.push_back(fmt::format(
        "[rust-paths] path calls resolved {}/{} (crate={} self={} super={} Self={} import={} child={} type={} "
        "crate_name={} unique_in_crate={}) crates={}{}",
        path_resolved, attempted, path_starts[0], path_starts[1], path_starts[2], path_starts[3], path_starts[4],
        path_starts[5], path_starts[6], path_starts[7], unique_in_crate_hits, crate_count,
        receiver_skipped ? fmt::format(" receiver_skipped={}", receiver_skipped) : std::string{}));
  if (recv_hook[0] || recv_hook[1] || recv_hook[2] || recv_hook[3])
    out.push_back(fmt::format(
        "[rust-recv] typed receivers via hook: impl_elsewhere={} cross_file_self_field={} enum_member={}{}",
        recv_hook[2], recv_hook[0], recv_hook[1],
        recv_hook[3] ? fmt::format(" scoped_type={}", recv_hook[3]) : std::string{}));
  return out;
}

std::string RustIndex::items_line(const RepoGraph& graph, std::uint64_t mod_scoped_calls) const {
  const CodeNav& nav = graph.nav;
  auto parent_kind = [&](NodeId n) -> std::optional<NodeKindId> {
    auto p = parent_of(nav, n);
    return p ? kind_of(nav, *p) : std::nullopt;
  };
  // Functions share parents (a module, an impl, an inline module): whether a
  // parent's nearest module is an inline one is walked once per parent. Enum
  // variants and enum methods are noted in the pass over the kinds, so an
  // edge asks one set instead of a kind, a parent and its kind.
  vesk_core::NodeMap<bool> parent_in_inline;
  std::unordered_set<NodeId> enum_variants, enum_methods;
  std::uint64_t inline_mods = 0, fns = 0;
  for (const auto& [id, k] : nav.kinds) {
    if (k == nk::PACKAGE) {
      auto at = node_pos.find(id);
      if (at != node_pos.end() && at->second < graph.nodes.size()) {
        auto file = calls::position_file(graph.nodes[at->second].cells);
        // An inline module counts only if its position lies in a `.rs` file.
        if (file && file->ends_with(".rs")) ++inline_mods;
      }
    } else if (k == nk::FUNCTION || k == nk::METHOD) {
      // A function is neither a module nor an inline one: its nearest is its
      // parent's.
      const auto p = parent_of(nav, id);
      if (!p) continue;
      auto [at, fresh] = parent_in_inline.try_emplace(*p, false);
      if (fresh) {
        // The flag asks for inline modules as well, so the nearest one is found before the file's
        // module. The answer is stored for the other functions with the same parent.
        auto e = enclosing(nav, *p, true);
        at->second = e && kind_of(nav, *e) == nk::PACKAGE;
      }
      fns += at->second;
      if (k == nk::METHOD && kind_of(nav, *p) == nk::ENUM) enum_methods.insert(id);
    } else if (k == nk::ATTRIBUTE && parent_kind(id) == nk::ENUM) {
      enum_variants.insert(id);
    }
  }
  const std::uint64_t variants = enum_variants.size();
  std::uint64_t uses = 0, self_calls = 0, pending = 0;
  for (const auto& e : graph.edges) {
    if (e.category == ec::USES && enum_variants.contains(e.to)) ++uses;
    if (e.category == ec::CALLS && enum_methods.contains(e.to) && kind_of(nav, e.from) == nk::METHOD) {
      // The parent exists, because only methods whose parent is an enum were put into the set.
      const NodeId en = *parent_of(nav, e.to);
      auto st = self_type(nav, e.from);
      auto nm = nav.names.find(en);
      // The caller's self type may be a node or still a name, so either match counts as a call
      // within the enum.
      if (st && ((st->kind == Pos::Kind::Type && st->node == en) ||
                 (st->kind == Pos::Kind::Named && nm != nav.names.end() && st->name == nm->second)))
        ++self_calls;
    }
  }
  // Takes in every USES reference still unresolved, so it must run after resolve_leftover_refs to
  // be meaningful. With 30 edges drawn and 10 references left, the line shows 30/40.
  for (const auto& r : graph.unresolved) pending += r.category == ec::USES;
  return fmt::format(
      "[rust-items] inline_mods={} fns_in_inline_mods={} enum_variants={} variant_uses={}/{} enum_self_calls={} "
      "mod_scoped_calls={}",
      inline_mods, fns, variants, uses, uses + pending, self_calls, mod_scoped_calls);
}

}  // namespace vesk_graph::rust_paths
