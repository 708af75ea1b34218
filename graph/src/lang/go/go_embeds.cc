// Go struct and interface embedding: binding the embedded types, then the
// methods and fields each struct gains by promotion.
#include <algorithm>
#include <unordered_set>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/go/go.h"
#include "go_qnames.h"

namespace vesk_graph::go {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using calls::kind_of;
using vesk_core::NodeKindId;

// Splits the refs in two: an embed that resolves to exactly one fitting type becomes a bind, and
// the others go back in out.refs in input order for the caller to deal with.
GoEmbedBinds bind_go_embeds(const RepoGraph& graph, std::span<const UnresolvedRef> refs,
                            std::span<const ImportStmt> imports) {
  GoEmbedBinds out;
  const auto& nav = graph.nav;
  struct Entry {
    NodeId id;
    NodeKindId kind;
  };
  // Keys and texts view the graph's names and the import statements, which
  // outlive this pass: no string is copied per node or per import.
  // Only the names the embeds ask for are indexed: the type names they end
  // in, and the import names their package-qualified forms start with.
  std::unordered_set<std::string_view> wanted_types, wanted_imports;
  for (const UnresolvedRef& r : refs) {
    if (const auto* a = std::get_if<cq::Attribute>(&r.qualifier)) {
      wanted_types.insert(a->name);
      wanted_imports.insert(a->base);
    } else if (const auto* b = std::get_if<cq::Bare>(&r.qualifier)) {
      wanted_types.insert(b->name);
    }
  }
  // The same types are indexed twice because the two forms of embed search differently: a bare
  // name is looked up in its own directory, while a package-qualified one starts from the name and
  // then tests the directories against the import path.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<Entry>> by_dir;
  std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, Entry>>> by_name;
  if (!wanted_types.empty()) {
    for (const auto& n : graph.nodes) {
      auto k = kind_of(nav, n.id);
      if (k != nk::STRUCT && k != nk::INTERFACE) continue;
      auto name = nav.names.find(n.id);
      if (name == nav.names.end() || !wanted_types.contains(name->second)) continue;
      // The package is read from the parent's qualified name, so a type without a parent, or whose
      // parent has no recorded name, cannot be placed and is left out of both indexes.
      auto par = nav.parents.find(n.id);
      if (par == nav.parents.end()) continue;
      auto pq = nav.qnames.find(par->second);
      if (pq == nav.qnames.end()) continue;
      const std::string_view dir = dir_part(pq->second);
      by_dir[{dir, name->second}].push_back({n.id, *k});
      by_name[name->second].push_back({dir, {n.id, *k}});
    }
  }
  std::map<std::pair<std::string_view, std::string_view>, std::string_view> import_names;
  for (const ImportStmt& s : imports) {
    if (wanted_imports.empty()) break;
    const auto* m = std::get_if<it::Module>(&s.target);
    if (!m) continue;
    std::string_view name;
    if (m->alias) {
      // A dot import brings names in unqualified and a blank import brings in none, so neither can
      // be the base of a package-qualified embed.
      if (*m->alias == "." || *m->alias == "_") continue;
      name = *m->alias;
    } else {
      if (m->path.empty()) continue;
      const std::string_view path = m->path;
      // Without an alias, the last path segment serves as the package name: "util::log" gives
      // "log", and a path with no "::" is used whole.
      std::size_t at = path.rfind("::");
      name = at == std::string_view::npos ? path : path.substr(at + 2);
    }
    if (!wanted_imports.contains(name)) continue;
    // The importing module is part of the key because an import name holds for one file. If a
    // module imports the same name twice, the later statement wins.
    import_names[{s.from_module, name}] = m->path;
  }

  for (const UnresolvedRef& r : refs) {
    auto from_kind = kind_of(nav, r.from);
    if (!from_kind) {
      out.refs.push_back(r);
      continue;
    }
    bool is_struct = *from_kind == nk::STRUCT;
    // Counted before any lookup, so struct_embeds also covers embeds that end up unbound.
    if (is_struct) ++out.struct_embeds;
    // A Go interface can embed interfaces but not structs, while a struct can embed both.
    auto acceptable = [&](NodeKindId k) { return k == nk::INTERFACE || (is_struct && k == nk::STRUCT); };
    std::vector<Entry> cands;
    std::string rule;
    // The ref names its module by id, while imports and directories are keyed by qualified name,
    // so the id is translated first.
    auto fq = nav.qnames.find(r.from_module);
    const std::string_view from_q = fq == nav.qnames.end() ? std::string_view() : std::string_view(fq->second);
    if (const auto* a = std::get_if<cq::Attribute>(&r.qualifier)) {
      auto p = import_names.find({from_q, a->base});
      if (p != import_names.end()) {
        const std::string_view path = p->second;
        // A path of several segments may also match the tail of a longer directory. "util::log"
        // matches "util::log" and "app::util::log" but not "myutil::log", since the suffix starts
        // with the separator. A single segment such as "log" must equal the whole directory,
        // because a tail match would be too loose.
        bool nested = path.find("::") != std::string_view::npos;
        std::string suffix = "::" + std::string(path);
        if (auto bn = by_name.find(a->name); bn != by_name.end())
          for (const auto& [dir, e] : bn->second)
            if (dir == path || (nested && dir.ends_with(suffix))) cands.push_back(e);
      }
      rule = "embed_import";
    } else if (const auto* b = std::get_if<cq::Bare>(&r.qualifier)) {
      if (auto bd = by_dir.find({dir_part(from_q), b->name}); bd != by_dir.end()) cands = bd->second;
      rule = "embed_package";
    }
    std::optional<Entry> pick;
    std::size_t count = 0;
    for (const Entry& e : cands)
      if (acceptable(e.kind)) {
        ++count;
        pick = e;
      }
    // The count is tested first, so pick is not dereferenced when nothing fitted. Two fitting
    // candidates are treated as unresolved rather than guessed between, and a type is not bound to
    // itself.
    if (count != 1 || pick->id == r.from) {
      out.refs.push_back(r);
      continue;
    }
    out.binds.push_back({rule, r.from, pick->id, r.line});
    if (is_struct) ++(pick->kind == nk::STRUCT ? out.embeds_to_struct : out.embeds_to_interface);
  }
  return out;
}

// Answers for promoted methods alone; methods the type declares itself are not in this table. The
// inner map is keyed by std::string, hence the temporary.
std::optional<NodeId> GoPromoted::method(NodeId type, std::string_view name) const {
  auto t = methods.find(type);
  if (t == methods.end()) return std::nullopt;
  auto m = t->second.find(std::string(name));
  if (m == t->second.end()) return std::nullopt;
  return m->second;
}

GoPromoted GoPromoted::build(const RepoGraph& graph, std::span<const EmbedBind> binds) {
  GoPromoted out;
  const auto& nav = graph.nav;
  std::map<NodeId, std::vector<NodeId>> embeds;
  for (const auto& b : binds) embeds[b.embedding].push_back(b.embedded);
  for (auto& [k, list] : embeds) {
    // Several binds may name the same pair, so duplicates are dropped. Sorting also makes the
    // walks below independent of the order of the binds.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  auto embedded_of = [&](NodeId t) -> const std::vector<NodeId>* {
    auto e = embeds.find(t);
    return e == embeds.end() ? nullptr : &e->second;
  };
  // An interface's method set with the interfaces it embeds, first name wins.
  auto iface_methods = [&](NodeId root) {
    std::vector<std::pair<std::string, NodeId>> set;
    std::set<std::string> names;
    std::set<NodeId> seen;
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
      NodeId cur = stack.back();
      stack.pop_back();
      // The seen set ends cycles and repeated visits. A node that is not an interface is dropped
      // along with whatever it embeds.
      if (!seen.insert(cur).second || kind_of(nav, cur) != nk::INTERFACE) continue;
      if (auto im = graph.symbols.interface_methods.find(cur); im != graph.symbols.interface_methods.end()) {
        std::vector<std::pair<std::string, NodeId>> own(im->second.begin(), im->second.end());
        // Sorting by name and then id keeps the result independent of the order in which the
        // symbol table stores the methods.
        std::sort(own.begin(), own.end());
        for (auto& [n, m] : own)
          if (names.insert(n).second) set.emplace_back(n, m);
      }
      if (const auto* e = embedded_of(cur))
        for (auto i = e->rbegin(); i != e->rend(); ++i) stack.push_back(*i);  // lower ids first
    }
    return set;
  };
  // For a method, id is the method node. For a field, it is the struct that declares the field, so
  // out.fields leads to the declaring struct and not to the field's type.
  struct Src {
    bool field;
    NodeId id;
    bool operator==(const Src&) const = default;
  };
  for (const auto& [s, list] : embeds) {
    if (kind_of(nav, s) != nk::STRUCT) continue;
    // Names the struct declares itself are entered first, which lets them hide anything promoted
    // under the same name.
    std::set<std::string> seen_names;
    if (auto tm = graph.symbols.type_methods.find(s); tm != graph.symbols.type_methods.end())
      for (const auto& [n, m] : tm->second) seen_names.insert(n);
    if (auto ft = nav.field_types.find(s); ft != nav.field_types.end())
      for (const auto& [n, t] : ft->second) seen_names.insert(n);
    // Starting with the struct itself stops a cycle of embeds from promoting its own members back
    // to it.
    std::set<NodeId> visited{s};
    std::vector<NodeId> frontier = list;
    std::map<std::string, NodeId> mres, fres;
    // Promoted through as many levels of embedding as a base's method is
    // inherited through in every language.
    for (std::size_t level = 0; !frontier.empty() && level < calls::MAX_BASE_LEVELS; ++level) {
      // All sources of one depth are collected before any name is settled, since a clash can only
      // be seen once the whole level has been read.
      std::map<std::string, std::vector<Src>> at;
      std::vector<NodeId> next;
      auto add = [&](const std::string& n, Src src) {
        auto& v = at[n];
        // One method may arrive by two routes, for example when two embedded interfaces both embed
        // a third. The same id then counts as one source, not as a clash.
        if (std::find(v.begin(), v.end(), src) == v.end()) v.push_back(src);
      };
      for (NodeId t : frontier) {
        if (!visited.insert(t).second) continue;
        auto k = kind_of(nav, t);
        // An interface is flattened at this depth, because the methods of interfaces it embeds
        // belong to its own method set. Its embeds therefore do not go into the next level.
        if (k == nk::INTERFACE) {
          for (const auto& [n, m] : iface_methods(t)) add(n, {false, m});
        } else if (k == nk::STRUCT) {
          if (auto tm = graph.symbols.type_methods.find(t); tm != graph.symbols.type_methods.end())
            for (const auto& [n, m] : tm->second) add(n, {false, m});
          if (auto ft = nav.field_types.find(t); ft != nav.field_types.end())
            for (const auto& [n, ty] : ft->second) add(n, {true, t});
          if (const auto* e = embedded_of(t)) next.insert(next.end(), e->begin(), e->end());
        }
      }
      for (const auto& [n, srcs] : at) {
        // The name is marked as taken before the clash test, so a shallower level wins and a clash
        // also blocks deeper levels. If two structs at level 0 both have Close, neither is
        // promoted, and a Close at level 1 is not used in their place.
        if (!seen_names.insert(n).second) continue;
        if (srcs.size() == 1) {
          (srcs[0].field ? fres : mres)[n] = srcs[0].id;
        } else {
          ++out.ambiguous_promotions;
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      frontier = std::move(next);
    }
    // A struct that gains nothing gets no entry, and method() reports that as nullopt.
    if (!mres.empty()) out.methods[s] = std::move(mres);
    if (!fres.empty()) out.fields[s] = std::move(fres);
  }
  return out;
}

}  // namespace vesk_graph::go
