// The C# namespace index and the call hook that binds names through it.
#include "vesk/graph/lang/csharp/csharp_namespaces.h"

#include <fmt/format.h>

#include <array>

#include "vesk/core/vocabulary.h"

namespace vesk_graph::csharp {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
namespace nf = vesk_code_domain::nav_fact;

namespace {

constexpr std::string_view EMITTER = "graph:calls";
// Indexed by the rule values, so the order must match SameNamespace, UsingNamespace, UsingStatic
// and UsingAlias.
constexpr std::array<std::string_view, 4> RULE_TEXT = {"same_namespace", "using_namespace", "using_static",
                                                       "using_alias"};

std::string colons(std::string_view dotted) {
  std::string out;
  // Each dot grows by one character, so the extra 8 spares a reallocation for names with up to
  // eight dots.
  out.reserve(dotted.size() + 8);
  for (char c : dotted) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

// Repeated calls walk outward: "A::B::C", "A::B", "A", then empty. The loops over scopes rely on
// that empty end.
std::string_view parent_scope(std::string_view scope) {
  const std::size_t at = scope.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : scope.substr(0, at);
}

// A name as the compiler looks it up: type arguments left out.
std::string_view plain(std::string_view name) { return name.substr(0, name.find('<')); }

// How many type parameters a name states: "Repo<>" and "Repo<int>" one,
// "Map<,>" and "Map<string, List<int>>" two, "Repo" none.
std::uint32_t stated_arity(std::string_view name) {
  const std::size_t open = name.find('<');
  if (open == std::string_view::npos) return 0;
  std::uint32_t commas = 0;
  // Only commas at depth 1 separate this name's own parameters. In "A<B<C,D>>" the comma sits at
  // depth 2, so the arity is 1.
  int depth = 0;
  for (std::size_t i = open; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>' && --depth == 0) break;
    else if (c == ',' && depth == 1) ++commas;
  }
  return commas + 1;
}

// The key of a type in the index: its name without type arguments, then
// its arity in the open generic form ("A::Repo<>" for A::Repo<int>).
std::string type_key(std::string_view name, std::uint32_t arity) {
  std::string out(plain(name));
  // Returning here also guards the subtraction below, which would wrap around for an arity of 0.
  // An arity of 3 gives "T<,,>".
  if (arity == 0) return out;
  out += '<';
  out.append(arity - 1, ',');
  out += '>';
  return out;
}

// A qualified name without the owner tag a copy in another project carries
// after its type's name ("A::T @src/Core" is "A::T").
std::string_view untagged(std::string_view qname, std::string& scratch) {
  // The tag ends at the next "::", so "A::T @src/Core::M" becomes "A::T::M". The result may point
  // into scratch and is good only until scratch is used again.
  const std::size_t tag = qname.find(" @");
  if (tag == std::string_view::npos) return qname;
  const std::size_t end = qname.find("::", tag);
  scratch.assign(qname.substr(0, tag));
  if (end != std::string_view::npos) scratch.append(qname.substr(end));
  return scratch;
}

std::uint32_t declared_arity(const vesk_code_domain::CodeNav& nav, NodeId type) {
  const auto facts = nav.facts.find(type);
  // A type without a parameter fact counts as non-generic.
  if (facts == nav.facts.end()) return 0;
  for (const auto& f : facts->second)
    if (const auto* p = std::get_if<nf::TypeParameters>(&f)) return p->count;
  return 0;
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
  const auto at = map.find(key);
  return at == map.end() ? nullptr : &at->second;
}

}  // namespace

// Turns down namespaces and modules as call targets. A bare call to a type must also state as many
// type arguments as the type declares: Repo<int> does not match a Repo without parameters. Other
// targets pass, including those of unknown kind.
bool admits_call(const RepoGraph& graph, const CallSite& site, NodeId target) {
  const auto kind = calls::kind_of(graph.nav, target);
  if (kind == nk::PACKAGE || kind == nk::MODULE) return false;
  const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
  if (!bare || !kind || !calls::is_type_kind(*kind)) return true;
  return stated_arity(bare->name) == declared_arity(graph.nav, target);
}

// The steps depend on each other: the types read the namespaces their file declares, the usings
// look up both types and namespaces, and the aliases are placed last, against the finished type
// index.
CsharpNamespaces::CsharpNamespaces(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                                   std::span<const std::string> owners) {
  const auto& nav = graph.nav;
  // Directories take the "::" form so that owner_of() can compare them with module names. An empty
  // directory is dropped.
  for (const std::string& dir : owners) {
    std::string joined;
    for (char c : dir) {
      if (c == '/') joined += "::";
      else joined += c;
    }
    if (!joined.empty()) owners_.push_back(std::move(joined));
  }
  for (const auto& [module, facts] : nav.facts) {
    if (calls::kind_of(nav, module) != nk::MODULE) continue;
    for (const auto& f : facts) {
      if (const auto* p = std::get_if<nf::Package>(&f)) {
        std::string ns = colons(p->name);
        // Each enclosing namespace is recorded as well: "A.B.C" adds A::B::C, A::B and A, so a
        // using of just A is recognised. The views point into ns, which is why it is moved only
        // after the loop.
        for (std::string_view part = ns; !part.empty(); part = parent_scope(part)) namespaces_[std::string(part)] = true;
        declared_[module].push_back(std::move(ns));
      } else if (const auto* a = std::get_if<nf::TypeAlias>(&f)) {
        // The alias keeps its written name, while its shape becomes an index key: "Data.Repo<int>"
        // is stored as "Data::Repo<>".
        usings_[module].aliases.emplace_back(a->name, type_key(colons(a->shape), stated_arity(a->shape)));
      }
    }
  }
  // The types declared directly in a namespace, or in none.
  calls::EnclosingHome homes;
  std::string scratch;
  for (const vesk_core::Node& node : graph.nodes) {
    const auto kind = calls::kind_of(nav, node.id);
    if (!kind || !calls::is_type_kind(*kind)) continue;
    const auto* parent = find_in(nav.parents, node.id);
    const auto* qname = find_in(nav.qnames, node.id);
    const auto* name = find_in(nav.names, node.id);
    if (!parent || !qname || !name || name->empty()) continue;
    const auto parent_kind = calls::kind_of(nav, *parent);
    std::string key;
    const std::string_view plain_qname = untagged(*qname, scratch);
    if (parent_kind == nk::PACKAGE) {
      key = plain_qname;
    } else if (parent_kind == nk::MODULE) {
      // After a file-scoped namespace the type is qualified by it; a type
      // outside any namespace by its folder, and a file-local one by its file.
      const std::string_view dir = parent_scope(plain_qname);
      const auto* declared = find_in(declared_, *parent);
      bool in_namespace = false;
      if (declared)
        for (const std::string& ns : *declared) in_namespace = in_namespace || ns == dir;
      const auto* module_qname = find_in(nav.qnames, *parent);
      // With "A::B" declared in the file, the type "A::B::T" keeps its full name as key. Under a
      // folder "src", the type "src::T" becomes just "T". A file-local type is left out, since
      // other files cannot name it.
      if (in_namespace) key = plain_qname;
      else if (module_qname && *module_qname == dir) continue;
      else key = *name;
    } else {
      // A nested type: what a use inside its outer type finds first.
      if (parent_kind && calls::is_type_kind(*parent_kind)) nested_[*parent].push_back(*name);
      // Nested types stay out of the index. Their names are kept per outer type so that
      // type_named() can step back when one of them would be found first.
      continue;
    }
    // Adding the arity keeps Repo and Repo<T> as separate entries.
    key = type_key(key, declared_arity(nav, node.id));
    const auto home = homes.of(graph, node.id);
    Entry& entry = types_[std::move(key)];
    entry.all.push_back({node.id, home ? owner_of(graph, *home) : NO_OWNER});
    // Points at the entry inside types_, so admits() can go from a node to all declarations that
    // share its key. Entries must therefore keep their address while the map grows.
    entry_of_.insert_or_assign(node.id, &entry);
  }
  // Without types no using can lead to a binding, so the directives are not read.
  if (types_.empty()) return;
  // Each file's usings: a namespace, or a type (`using static`), as written
  // or under a namespace enclosing the directive.
  const std::string* last_from = nullptr;
  std::optional<NodeId> importer;
  std::string path, relative;
  for (const auto& stmt : imports) {
    // Looks the module up again only when the name changes, so consecutive statements from one
    // file share a lookup. An unknown module is remembered as no importer and its statements are
    // skipped.
    if (last_from == nullptr || *last_from != stmt.from_module) {
      last_from = &stmt.from_module;
      const auto m = graph.symbols.modules_by_qname.find(stmt.from_module);
      importer = m == graph.symbols.modules_by_qname.end() ? std::nullopt : std::optional(m->second);
    }
    if (!importer) continue;
    if (const auto* mod = std::get_if<it::Module>(&stmt.target)) path = colons(mod->path);
    else if (const auto* sym = std::get_if<it::Symbol>(&stmt.target))
      path = sym->module.empty() ? sym->name : fmt::format("{}::{}", sym->module, sym->name);
    else continue;
    if (path.empty()) continue;
    Usings& u = usings_[*importer];
    const std::uint32_t owner = owner_of(graph, *importer);
    // Tries the path as a type first, then as a namespace. It reports true for a known type even
    // when pick() cannot choose a declaration, so the path is not tried again under an enclosing
    // namespace.
    auto take = [&](const std::string& p) {
      if (const Entry* type = full(p)) {
        if (const auto seen = pick(*type, owner)) u.statics.push_back(*seen);
        return true;
      }
      if (namespaces_.contains(p)) {
        u.namespaces.push_back(p);
        return true;
      }
      return false;
    };
    // In a file that declares A::B, a using of C tries "C", then "A::B::C", then "A::C", and stops
    // at the first that is known.
    if (take(path)) continue;
    bool placed = false;
    if (const auto* declared = find_in(declared_, *importer))
      for (const std::string& ns : *declared) {
        for (std::string_view scope = ns; !scope.empty() && !placed; scope = parent_scope(scope)) {
          relative.assign(scope).append("::").append(path);
          placed = take(relative);
        }
        if (placed) break;
      }
  }
  // An alias written inside a namespace may name a type relative to it.
  for (auto& [module, u] : usings_) {
    const auto* declared = find_in(declared_, module);
    for (auto& [alias, shape] : u.aliases) {
      // A shape that already names a type stays as written. So does one that no enclosing
      // namespace completes; type_named() then finds no entry for it and leaves the name unbound.
      if (full(shape) || !declared) continue;
      auto place = [&]() -> std::optional<std::string> {
        for (const std::string& ns : *declared)
          for (std::string_view scope = ns; !scope.empty(); scope = parent_scope(scope)) {
            std::string candidate = fmt::format("{}::{}", scope, shape);
            if (full(candidate)) return candidate;
          }
        return std::nullopt;
      };
      if (auto placed = place()) shape = std::move(*placed);
    }
  }
}

const CsharpNamespaces::Entry* CsharpNamespaces::full(std::string_view qname) const {
  // Reuses key_ as the lookup buffer, so its earlier contents are lost with each call and two
  // threads cannot share one index.
  key_.assign(qname);
  return find_in(types_, key_);
}

// Chooses the declaration a given owner sees. A single one is taken whoever owns it. Among
// several, the one with the same owner wins: with node 1 in owner 0 and node 2 in owner 1, owner 1
// gets node 2. Two in the same owner give nothing.
std::optional<NodeId> CsharpNamespaces::pick(const Entry& entry, std::uint32_t owner) {
  std::optional<NodeId> only, mine;
  bool several = false, several_mine = false;
  for (const Declared& d : entry.all) {
    if (!only) only = d.node;
    else if (*only != d.node) several = true;
    if (d.owner != owner) continue;
    if (!mine) mine = d.node;
    else if (*mine != d.node) several_mine = true;
  }
  if (!several) return only;
  // Sharing NO_OWNER does not put two files in the same project, so it cannot break a tie.
  if (mine && !several_mine && owner != NO_OWNER) return mine;
  return std::nullopt;
}

// Picks the longest owner directory that is a prefix of the module's name. With "src" and
// "src::Core", the module "src::Core::A.cs" goes to "src::Core".
std::uint32_t CsharpNamespaces::owner_of(const RepoGraph& graph, NodeId module) {
  if (owners_.empty()) return NO_OWNER;
  // NO_OWNER is stored first, so a module that matches no directory, or has no name, is remembered
  // as well.
  const auto [at, fresh] = module_owners_.try_emplace(module, NO_OWNER);
  if (!fresh) return at->second;
  const auto* qname = find_in(graph.nav.qnames, module);
  if (!qname) return NO_OWNER;
  std::size_t best = 0;
  for (std::uint32_t i = 0; i < owners_.size(); ++i) {
    const std::string& o = owners_[i];
    // The "::" after the prefix keeps "src::Core" from claiming "src::CoreTests::A.cs".
    if (o.size() > best && qname->size() > o.size() + 2 && qname->starts_with(o) &&
        std::string_view(*qname).substr(o.size(), 2) == "::") {
      best = o.size();
      at->second = i;
    }
  }
  return at->second;
}

// Checks a proposed target against what this index knows. It refuses a declaration the caller's
// project would not see, and a method whose type differs from the one the receiver states. Where
// the index has no evidence, the target passes.
bool CsharpNamespaces::admits(const RepoGraph& graph, const CallSite& site, NodeId target) {
  if (!admits_call(graph, site, target)) return false;
  // The type the target is or belongs to, when it is one the index holds.
  const Entry* entry = nullptr;
  NodeId type = target;
  // Climbs from the target to the nearest indexed type. The depth limit ends the walk should the
  // parent links form a loop.
  for (std::uint32_t depth = 0; depth < 64 && !entry; ++depth) {
    if (const auto* e = find_in(entry_of_, type)) {
      entry = *e;
      break;
    }
    const auto* parent = find_in(graph.nav.parents, type);
    if (!parent) break;
    type = *parent;
  }
  const std::optional<NodeId> home = homes_.of(graph, site.from);
  // With several declarations under one key, the target must belong to the one pick() gives this
  // file. An undecided pick also differs from type, so it refuses the target too.
  if (entry && entry->all.size() >= 2 && pick(*entry, home ? owner_of(graph, *home) : NO_OWNER) != type) return false;
  // A receiver whose type the code states binds to that type as the file
  // sees it, never to a type of that name elsewhere in the repository.
  std::string_view receiver;
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) receiver = attr->base;
  else if (const auto* complex = std::get_if<cq::ComplexReceiver>(&site.qualifier)) receiver = complex->receiver;
  else return true;
  std::string_view type_name;
  if (const auto made = calls::constructed_type(receiver)) type_name = *made;
  else if (const auto stated = calls::receiver_type(graph, site, nullptr)) type_name = *stated;
  else return true;
  if (!home) return true;
  const NodeId* owner = find_in(graph.nav.parents, target);
  const auto stated_type = type_named(graph, *home, site.from, type_name);
  // The target's direct parent must be the stated type, so a method declared on one of its bases
  // is turned down here, as is a target whose stated type cannot be found.
  return stated_type && owner && *owner == stated_type->node;
}

// Finds the namespace around a use. Inside a namespace block, the nearest enclosing namespace node
// gives it. Otherwise it is read off the outermost declaration's name: "A::B::T" gives "A::B",
// provided the file declares that namespace. The view points into the graph or declared_, so it
// lasts no longer than they do.
std::string_view CsharpNamespaces::namespace_of(const RepoGraph& graph, NodeId home, NodeId from) const {
  const auto& nav = graph.nav;
  std::optional<NodeId> top;  // the outermost declaration below the file
  NodeId at = from;
  for (std::uint32_t depth = 0; depth < 256; ++depth) {
    const auto kind = calls::kind_of(nav, at);
    if (kind == nk::PACKAGE) {
      const auto* qname = find_in(nav.qnames, at);
      return qname ? std::string_view(*qname) : std::string_view{};
    }
    if (kind == nk::MODULE) break;
    top = at;
    const auto* parent = find_in(nav.parents, at);
    if (!parent) break;
    at = *parent;
  }
  if (!top) return {};
  const auto* qname = find_in(nav.qnames, *top);
  const auto* declared = find_in(declared_, home);
  if (!qname || !declared) return {};
  // The check against the declared namespaces keeps a folder prefix from passing for a namespace.
  const std::string_view dir = parent_scope(*qname);
  for (const std::string& ns : *declared)
    if (ns == dir) return ns;
  return {};
}

std::optional<CsharpNamespaces::Found> CsharpNamespaces::type_named(const RepoGraph& graph, NodeId home, NodeId from,
                                                                    std::string_view name) {
  if (plain(name).empty()) return std::nullopt;
  const auto& nav = graph.nav;
  // A type nested in a type around the use is the compiler's first find:
  // not this index's to bind.
  if (!nested_.empty())
    for (auto cls = calls::enclosing_class_or_struct(nav, from); cls; cls = calls::enclosing_class_or_struct(nav, *cls))
      if (const auto* names = find_in(nested_, *cls))
        for (const std::string& inner : *names)
          if (inner == plain(name)) return std::nullopt;
  // The arity is part of the key, so Repo<int> looks for "Repo<>" and does not settle for a plain
  // Repo.
  const std::string typed = type_key(name, stated_arity(name));
  const std::uint32_t owner = owner_of(graph, home);
  // The namespace around the use, then each one enclosing it, then none.
  for (std::string_view scope = namespace_of(graph, home, from);; scope = parent_scope(scope)) {
    // For T used in A::B the keys are "A::B::T", "A::T" and "T".
    key_.assign(scope);
    if (!scope.empty()) key_.append("::");
    key_.append(typed);
    if (const Entry* e = find_in(types_, key_)) {
      const auto seen = pick(*e, owner);
      // A tie ends the search: the inner name hides the outer ones even when it cannot be decided.
      if (!seen) return std::nullopt;
      return Found{*seen, SameNamespace};
    }
    // The empty scope gets its one turn before this break. Without it the loop would not end,
    // since the parent of an empty scope is empty.
    if (scope.empty()) break;
  }
  // Usings come after all the enclosing namespaces, so a type found there wins over an imported
  // one.
  const Usings* u = find_in(usings_, home);
  if (!u) return std::nullopt;
  for (const auto& [alias, shape] : u->aliases)
    if (alias == name) {
      const Entry* e = full(shape);
      const auto seen = e ? pick(*e, owner) : std::nullopt;
      // A matching alias is final: if its type is unknown or tied, the namespace usings are not
      // tried.
      if (!seen) return std::nullopt;
      return Found{*seen, UsingAlias};
    }
  std::optional<NodeId> hit;
  for (const std::string& ns : u->namespaces) {
    key_.assign(ns).append("::").append(typed);
    const Entry* e = find_in(types_, key_);
    if (!e) continue;
    const auto seen = pick(*e, owner);
    // Two usings that offer different types leave the name unbound, while the same type offered
    // twice is accepted.
    if (!seen || (hit && *hit != *seen)) return std::nullopt;
    hit = seen;
  }
  if (!hit) return std::nullopt;
  return Found{*hit, UsingNamespace};
}

std::optional<calls::HookHit> CsharpNamespaces::resolve(const RepoGraph& graph, const CallSite& site) {
  const std::optional<NodeId> home = homes_.of(graph, site.from);
  if (!home) return std::nullopt;
  std::optional<Found> found;
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    // `new T(...)`: the type.
    found = type_named(graph, *home, site.from, bare->name);
  } else if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    // A bare call no type around it declares: a method of a type a
    // `using static` names.
    const std::string_view name = plain(self->name);
    const Usings* u = find_in(usings_, *home);
    if (name.empty() || !u || u->statics.empty()) return std::nullopt;
    // If the enclosing type, or a type around it, has a method of this name, the call belongs
    // there and the static usings do not apply.
    for (auto cls = calls::enclosing_class_or_struct(graph.nav, site.from); cls;
         cls = calls::enclosing_class_or_struct(graph.nav, *cls))
      if (calls::type_method(graph, *cls, name)) return std::nullopt;
    std::optional<NodeId> hit;
    for (NodeId type : u->statics) {
      const auto m = calls::type_method(graph, type, name);
      if (!m) continue;
      // Different methods from two static usings leave the call unbound.
      if (hit && *hit != *m) return std::nullopt;
      hit = m;
    }
    if (!hit) return std::nullopt;
    found = Found{*hit, UsingStatic};
  } else {
    // A receiver whose type the code states names that type; a name that is
    // no local or field names a type itself.
    const std::optional<calls::NamedReceiver> named = calls::named_receiver(graph, site);
    if (!named) return std::nullopt;
    const std::string_view type_name = named->type;
    // Type arguments on the call are dropped, so Get<int> is looked up as Get.
    const std::string_view method = plain(named->method);
    if (method.empty() || type_name.empty()) return std::nullopt;
    const auto type = type_named(graph, *home, site.from, type_name);
    if (!type) return std::nullopt;
    const auto m = calls::type_method(graph, type->node, method);
    if (!m) return std::nullopt;
    // The call is reported under the rule that found its receiver's type.
    found = Found{*m, type->rule};
  }
  if (!found) return std::nullopt;
  // Counted once a target is certain, so marker() reports bindings and not attempts.
  ++bound_[found->rule];
  return calls::HookHit(found->node, EMITTER, RULE_TEXT[found->rule]);
}

std::optional<std::string> CsharpNamespaces::marker() const {
  // Nothing is reported for a run in which no call was bound through this index.
  if (bound_[SameNamespace] + bound_[UsingNamespace] + bound_[UsingStatic] + bound_[UsingAlias] == 0)
    return std::nullopt;
  return fmt::format("[csharp-namespaces] same_namespace={} using_namespace={} using_static={} using_alias={}",
                     bound_[SameNamespace], bound_[UsingNamespace], bound_[UsingStatic], bound_[UsingAlias]);
}

}  // namespace vesk_graph::csharp
