// The Elixir full-name index and its call hook.
#include "vesk/graph/lang/elixir/elixir_modules.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace vesk_graph::elixir {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

// A module's name as its defmodule writes it: the last "::" segment of its
// qualified name ("App.Accounts" in lib::app::accounts::App.Accounts).
std::string_view written_name(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

}  // namespace

// Works in two steps: first every module's full dotted name goes into names_ and modules_, then
// the aliases from the imports go into aliases_, keyed by the scope they hold in. The graph's
// navigation and modules_by_qname must be ready by then.
ElixirModules::ElixirModules(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports) {
  const auto& nav = graph.nav;
  std::vector<std::string_view> parts;
  for (const auto& [node, kind] : nav.kinds) {
    if (kind != nk::PACKAGE) continue;
    // The names of the module and of the modules around it, innermost first;
    // a nesting as deep as the parents are many is malformed.
    parts.clear();
    NodeId at = node;
    bool whole = true;
    for (std::size_t steps = 0;; ++steps) {
      const auto q = nav.qnames.find(at);
      // The step limit ends a walk round a cycle of parents. A module whose chain is cyclic or has
      // an unnamed link gets no full name at all, rather than a partial one.
      if (q == nav.qnames.end() || steps > nav.parents.size()) {
        whole = false;
        break;
      }
      parts.push_back(written_name(q->second));
      const auto up = nav.parents.find(at);
      // The climb stops at the first parent that is not itself a module, such as the file.
      if (up == nav.parents.end() || calls::kind_of(nav, up->second) != nk::PACKAGE) break;
      at = up->second;
    }
    if (!whole) continue;
    std::string full;
    // Parts were gathered innermost first, so {"Query", "App.Accounts"} joins in reverse to
    // "App.Accounts.Query".
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
      if (!full.empty()) full += '.';
      full.append(*p);
    }
    // Copies the name before the next line moves it away; the two must not be swapped.
    names_.emplace(node, full);
    const auto [entry, fresh] = modules_.try_emplace(std::move(full), Entry{node});
    // The first node stays in the entry, but the mark makes find() refuse the name from then on.
    if (!fresh && entry->second.node != node) entry->second.ambiguous = true;
  }
  // With no modules to find, aliases could lead nowhere.
  if (modules_.empty()) return;
  // A file's statements come together: its module is looked up once. A
  // statement scoped to a test (an alias inside a describe) gives its name
  // to that test, and the file's copy of it gives none.
  const std::string* last_from = nullptr;
  std::optional<NodeId> file;
  for (const auto& stmt : imports) {
    if (last_from == nullptr || *last_from != stmt.from_module) {
      last_from = &stmt.from_module;
      const auto m = graph.symbols.modules_by_qname.find(stmt.from_module);
      file = m == graph.symbols.modules_by_qname.end() ? std::nullopt : std::optional(m->second);
    }
    const auto* mod = std::get_if<it::Module>(&stmt.target);
    if (!file || mod == nullptr || mod->path.empty()) continue;
    const std::size_t dot = mod->path.rfind('.');
    // Without an explicit alias the last piece is the name: "App.Accounts.User" has its last dot
    // at 12 and gives "User". A path with no dot is its own name.
    std::string name = mod->alias ? *mod->alias : dot == std::string::npos ? mod->path : mod->path.substr(dot + 1);
    if (std::find(stmt.hidden.begin(), stmt.hidden.end(), name) != stmt.hidden.end()) continue;
    // Within one scope, a later statement for the same name replaces the earlier one.
    aliases_[stmt.scope.value_or(*file)][std::move(name)] = mod->path;
  }
}

std::optional<NodeId> ElixirModules::find(std::string_view full) const {
  // Reuses one member string as the lookup key instead of building a new one per call. Since this
  // const method writes to it, calls on the same object must not overlap.
  full_.assign(full);
  const auto at = modules_.find(full_);
  if (at == modules_.end() || at->second.ambiguous) return std::nullopt;
  return at->second.node;
}

std::optional<calls::HookHit> ElixirModules::resolve(const RepoGraph& graph, const CallSite& site) {
  const auto* attr = std::get_if<cq::Attribute>(&site.qualifier);
  if (attr == nullptr || attr->base.empty() || attr->name.empty()) return std::nullopt;
  // The module the base names: its first name may be an alias the file made.
  const std::string_view base = attr->base;
  // With no dot, find gives npos and substr takes the whole base.
  const std::string_view first = base.substr(0, base.find('.'));
  const std::string* aliased = nullptr;
  const std::string name(first);
  // The caller's own aliases (a test's, from its describe), then its file's.
  if (const auto own = aliases_.find(site.from); own != aliases_.end())
    if (const auto a = own->second.find(name); a != own->second.end()) aliased = &a->second;
  if (!aliased)
    if (const std::optional<NodeId> home = homes_.of(graph, site.from))
      if (const auto file = aliases_.find(*home); file != aliases_.end())
        if (const auto a = file->second.find(name); a != file->second.end()) aliased = &a->second;
  std::optional<NodeId> module;
  if (aliased) {
    std::string full = *aliased;
    // Only the first piece is replaced: with Accounts aliased to App.Accounts, the base
    // "Accounts.User" becomes "App.Accounts" + ".User". If that name is not found, the base as
    // written is not tried.
    full.append(base.substr(first.size()));
    module = find(full);
  } else {
    module = find(base);
  }
  if (!module) return std::nullopt;
  const auto target = calls::member_of(graph.symbols.module_members, *module, attr->name);
  if (!target) return std::nullopt;
  ++calls_bound_;
  return calls::HookHit(*target, "graph:calls", "full_name");
}

// Binds handler references by the full module name as written, without consulting aliases_. It
// collects matches first, then adds edges, and shortens graph.unresolved last, because the
// collected indexes refer to the list as it was when scanned.
void ElixirModules::bind_handlers(RepoGraph& graph) {
  namespace ec = vesk_core::edge_category;
  std::vector<std::pair<std::size_t, NodeId>> bound;  // (unresolved index, target), ascending
  for (std::size_t i = 0; i < graph.unresolved.size(); ++i) {
    const auto& ref = graph.unresolved[i];
    if (ref.category != ec::HANDLED_BY) continue;
    const auto* attr = std::get_if<cq::Attribute>(&ref.qualifier);
    if (attr == nullptr || attr->base.empty() || attr->name.empty()) continue;
    const std::optional<NodeId> module = find(attr->base);
    if (!module) continue;
    const auto target = calls::member_of(graph.symbols.module_members, *module, attr->name);
    // A member that is not a function can't be a handler, so its reference stays unresolved.
    if (!target || calls::kind_of(graph.nav, *target) != nk::FUNCTION) continue;
    bound.emplace_back(i, *target);
  }
  if (bound.empty()) return;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  refs.reserve(bound.size());
  // Copied in the order of `bound`, so refs[k] belongs to bound[k].
  for (const auto& [at, target] : bound) refs.push_back(graph.unresolved[at]);
  const calls::SiteFiles sites = calls::SiteFiles::of(graph, refs);
  for (std::size_t k = 0; k < refs.size(); ++k)
    calls::push_site_edge(graph, refs[k].from, bound[k].second, refs[k].category, "graph:refs", "full_name",
                          refs[k].line, sites.file_of(refs[k]));
  handlers_bound_ += bound.size();
  // Closes the gaps in one pass, keeping order. With five references and bound indexes 1 and 3,
  // items 0, 2 and 4 land in slots 0, 1 and 2, and the tail from 3 is erased. This relies on
  // `bound` being ascending.
  std::size_t kept = 0, next = 0;
  for (std::size_t i = 0; i < graph.unresolved.size(); ++i) {
    if (next < bound.size() && bound[next].first == i) {
      ++next;
      continue;
    }
    // The test avoids moving an element onto itself before the first gap.
    if (i != kept) graph.unresolved[kept] = std::move(graph.unresolved[i]);
    ++kept;
  }
  graph.unresolved.erase(graph.unresolved.begin() + static_cast<std::ptrdiff_t>(kept), graph.unresolved.end());
}

std::optional<std::string> ElixirModules::marker() const {
  // No line at all when nothing was bound, even if modules were indexed.
  if (aliases_bound + calls_bound_ + handlers_bound_ == 0) return std::nullopt;
  // The modules figure comes from names_, so modules sharing an ambiguous full name are each
  // counted.
  std::string line = fmt::format("[elixir-modules] modules={} aliases bound={} full-name calls bound={}",
                                 names_.size(), aliases_bound, calls_bound_);
  if (handlers_bound_ != 0) line += fmt::format(" route handlers bound={}", handlers_bound_);
  return line;
}

}  // namespace vesk_graph::elixir
