// The C++ scope index of one repository, its scoped lookups, and the scoped
// call binding (prototypes, usings, qualified calls, typed receivers and
// members inherited through the implicit this).
#include "vesk/graph/lang/cpp/cpp_scope.h"

#include <fmt/format.h>

#include <algorithm>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::cpp_scope {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace nf = vesk_code_domain::nav_fact;
using build::cpp_join;
using build::cpp_name;
using build::cpp_ns_prefixes;
using vesk_core::NodeKindId;
using VisibleSet = std::unordered_set<NodeId>;

namespace {

// A node with no recorded kind gives nullopt, which compares unequal to every kind, so callers can
// write kind_of(...) != nk::MODULE without first testing for a value.
std::optional<NodeKindId> kind_of(const CodeNav& nav, NodeId n) {
  auto it = nav.kinds.find(n);
  if (it == nav.kinds.end()) return std::nullopt;
  return it->second;
}

bool class_like(std::optional<NodeKindId> k) { return k == nk::CLASS || k == nk::STRUCT; }

// Judges a module by the last "::" segment of its name and the text after that segment's last dot,
// lower-cased. "src::a.CC" gives "cc" and passes; "src::a.h" and "src::a." do not.
bool source_extension(std::string_view module_qname) {
  const std::size_t seg = module_qname.rfind("::");
  const std::string_view last = seg == std::string_view::npos ? module_qname : module_qname.substr(seg + 2);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= last.size()) return false;
  std::string ext(last.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "c" || ext == "cc" || ext == "cpp" || ext == "cxx";
}

template <class T>
void push_unique(std::vector<T>& list, const T& v) {
  // The linear scan keeps the list in first-seen order while dropping repeated edges.
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

Evidence scope_evidence(std::string_view rule) { return calls::graph_evidence("graph:cpp_scope", rule); }

// A memo key: the module id, then each text after its length.
std::string memo_key(std::optional<NodeId> module, std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t) + a.size() + b.size());
  auto put = [&key](const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); };
  // An absent module is written as id 0. Just resolve_ns passes none, and it has a memo of its
  // own, so that 0 cannot meet a real module's key.
  const std::uint64_t id = module ? module->value : 0;
  put(&id, sizeof id);
  // The lengths keep the two texts apart: without them ("ab", "c") and ("a", "bc") would produce
  // the same bytes and share a memo slot.
  const auto na = static_cast<std::uint32_t>(a.size());
  put(&na, sizeof na);
  key.append(a);
  const auto nb = static_cast<std::uint32_t>(b.size());
  put(&nb, sizeof nb);
  key.append(b);
  return key;
}

}  // namespace

// Turns a candidate list into one answer. Sorting and deduplicating come first so that a node
// reached along two paths counts once: {7, 7} is One(7), {7, 9} is ambiguous, and an empty list is
// not found.
Found Found::of(std::vector<NodeId> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return not_found();
  if (ids.size() > 1) return ambiguous();
  return one(ids.front());
}

// The module's qualified name up to its last "::": "src::net::a.h" gives "src::net". A name
// without a separator and a node without a name both give an empty string.
std::string module_dir(const CodeNav& nav, NodeId node) {
  auto q = nav.qnames.find(node);
  if (q == nav.qnames.end()) return {};
  const std::size_t at = q->second.rfind("::");
  return at == std::string::npos ? std::string() : q->second.substr(0, at);
}

void add_namespace(std::set<std::string>& set, std::string_view scope) {
  std::string_view s = scope;
  while (!s.empty()) {
    // Adding "a::b::c" also adds "a::b" and "a". A scope already present ends the walk, which
    // holds as long as the set is filled through this function alone, since its enclosing scopes
    // then went in with it.
    if (!set.emplace(s).second) return;
    const std::size_t at = s.rfind("::");
    if (at == std::string_view::npos) return;
    s = s.substr(0, at);
  }
}

// Starts from the parent's scope, which is empty unless the parent is a class, struct or
// namespace. It then adds whatever the node's qualified name holds between the parent's name and
// its own. Under parent "src::a.cc", the node "src::a.cc::net::Client::send" named "send" has the
// middle "net::Client".
std::string def_scope(const CodeNav& nav, NodeId node) {
  auto p = nav.parents.find(node);
  if (p == nav.parents.end()) return {};
  const NodeId parent = p->second;
  const auto pk = kind_of(nav, parent);
  const std::string parent_scope = (class_like(pk) || pk == nk::PACKAGE) ? cpp_name(nav, parent) : std::string();
  const auto q = nav.qnames.find(node);
  const auto pq = nav.qnames.find(parent);
  const auto name = nav.names.find(node);
  if (q != nav.qnames.end() && pq != nav.qnames.end() && name != nav.names.end()) {
    const std::string head = pq->second + "::";
    const std::string tail = "::" + name->second;
    const std::string& full = q->second;
    // The size test keeps head and tail from matching the same "::". For "M::f" under "M", head
    // and tail take 6 characters against 4, so there is no middle and the parent's scope stands.
    if (full.size() > head.size() + tail.size() && full.starts_with(head) && full.ends_with(tail)) {
      const std::string middle = full.substr(head.size(), full.size() - head.size() - tail.size());
      if (!middle.empty()) return cpp_join(parent_scope, middle);
    }
  }
  return parent_scope;
}

// Builds the tables in two passes over the nodes. The first gathers what each module's facts
// state, and the second classifies definitions; it needs the complete set of static names to
// decide whether a function is external.
CppScope::CppScope(const RepoGraph& graph, const build::DefiningScopes& out_of_line) {
  const CodeNav& nav = graph.nav;
  // Records, for each key node, the module that encloses its paired node. Pairs without such a
  // module are left out, and caller() then falls back to the key's own enclosing module.
  for (const auto& [key, value] : out_of_line)
    if (auto m = calls::enclosing_module(nav, value)) body_modules.emplace(key, *m);
  for (const auto& e : graph.edges) {
    if (e.category == ec::IMPORTS) {
      push_unique(includes[e.from], e.to);
    } else if (e.category == ec::INHERITS_FROM) {
      // Both ends must be a class or struct, so base_member() walks through types alone.
      if (class_like(kind_of(nav, e.from)) && class_like(kind_of(nav, e.to))) push_unique(bases[e.from], e.to);
    }
  }
  std::unordered_map<NodeId, std::unordered_set<std::string>> static_names;
  for (const auto& node : graph.nodes) {
    if (kind_of(nav, node.id) != nk::MODULE) continue;
    auto facts = nav.facts.find(node.id);
    if (facts == nav.facts.end()) continue;
    for (const auto& f : facts->second) {
      if (const auto* d = std::get_if<nf::DeclaresFn>(&f)) {
        // A prototype registers its namespace even when no namespace node carries that name, so
        // resolve_ns() can find it. The directory kept beside it serves external() when several
        // definitions tie.
        add_namespace(namespaces, d->ns);
        prototypes[d->name].push_back({d->ns, module_dir(nav, node.id), node.id});
      } else if (const auto* u = std::get_if<nf::UsingNamespace>(&f)) {
        // An empty name marks a directive for a whole namespace. The lookups try the usings that
        // do carry a name before these.
        usings.push_back({u->within, u->ns, std::nullopt, node.id});
      } else if (const auto* n = std::get_if<nf::UsingName>(&f)) {
        usings.push_back({n->within, n->ns, n->name, node.id});
      } else if (const auto* s = std::get_if<nf::StaticFn>(&f)) {
        static_names[node.id].insert(s->name);
      }
    }
  }
  for (const auto& node : graph.nodes) {
    const auto k = kind_of(nav, node.id);
    if (!k) continue;
    if (k == nk::PACKAGE) {
      add_namespace(namespaces, cpp_name(nav, node.id));
      continue;
    }
    const auto m = calls::enclosing_module(nav, node.id);
    if (!m) continue;
    if (class_like(k)) {
      // One name can be held by several modules; they all stay listed here, and visible_type()
      // picks among them by what the caller sees.
      types[cpp_name(nav, node.id)].emplace_back(node.id, *m);
    } else if (k == nk::FUNCTION) {
      const auto p = nav.parents.find(node.id);
      if (p == nav.parents.end()) continue;
      const auto pk = kind_of(nav, p->second);
      // Keeps functions whose parent is a namespace or a module. Methods are found through
      // type_methods instead.
      if (pk != nk::PACKAGE && pk != nk::MODULE) continue;
      const auto name = nav.names.find(node.id);
      // A name that still contains "::" is left out, because the table is searched by unqualified
      // name.
      if (name == nav.names.end() || name->second.find("::") != std::string::npos) continue;
      std::string ns = def_scope(nav, node.id);
      add_namespace(namespaces, ns);
      const auto mq = nav.qnames.find(*m);
      const auto st = static_names.find(*m);
      const bool is_static = st != static_names.end() && st->second.contains(name->second);
      // External means that a caller may reach the definition through a prototype without
      // including its file: it stands in a source file and its name is not static there. The
      // static test goes by name within the module. Functions in headers stay non-external and are
      // found by visibility.
      const bool external = mq != nav.qnames.end() && source_extension(mq->second) && !is_static;
      functions[name->second].push_back({module_dir(nav, *m), std::move(ns), node.id, *m, external});
    }
  }
}

// The implicit_this count is passed in because the free function of that name takes the scope as
// const and returns its own total.
std::string CppScope::marker(std::uint64_t implicit_this) const {
  return fmt::format("[cpp-scope] implicit_this={} qualified={} receiver_using={} prototype={} using={} ambiguous={}",
                     implicit_this, qualified, receiver_using, prototype, using_, ambiguous);
}

// ---- lookups

Visible CppScope::visible(NodeId module) const {
  // Collects the module and what it includes, breadth first, one include level per hop and at most
  // VISIBLE_HOPS levels. If A includes B and B includes C, the first hop adds B and the second C.
  // The memo and the callers share one set.
  if (auto it = visible_memo.find(module); it != visible_memo.end()) return it->second;
  auto set = std::make_shared<VisibleSet>();
  set->insert(module);
  std::vector<NodeId> frontier{module};
  for (int hop = 0; hop < VISIBLE_HOPS; ++hop) {
    std::vector<NodeId> next;
    for (NodeId m : frontier) {
      auto inc = includes.find(m);
      if (inc == includes.end()) continue;
      // A module already in the set does not enter the next frontier, so include cycles end and a
      // header reached twice is expanded once.
      for (NodeId t : inc->second)
        if (set->insert(t).second) next.push_back(t);
    }
    if (next.empty()) break;
    frontier = std::move(next);
  }
  Visible shared = std::move(set);
  visible_memo.emplace(module, shared);
  return shared;
}

// The pointers refer to elements of usings, so they hold just while that vector does not grow; the
// constructor is where it is filled.
std::vector<const Using*> CppScope::usings_at(const VisibleSet& v, std::string_view scope) const {
  std::vector<const Using*> out;
  for (const Using& u : usings) {
    if (!v.contains(u.module)) continue;
    // A using applies at file level, in its own scope and in scopes nested in it. One written
    // within "a::b" applies at "a::b::c" but not at "a::bc", which the "::" test rules out.
    const bool applies = u.within.empty() || u.within == scope ||
                         (scope.size() > u.within.size() + 2 && scope.starts_with(u.within) &&
                          scope.substr(u.within.size(), 2) == "::");
    if (applies) out.push_back(&u);
  }
  return out;
}

const std::vector<const Using*>& CppScope::usings_memoized(NodeId module, const VisibleSet& v,
                                                           std::string_view scope) const {
  // The key holds the module and scope but not the visible set, so v has to be the set that
  // visible(module) gives. Another set would store its answer under the wrong key.
  auto& by_scope = usings_memo[module];
  if (auto it = by_scope.find(scope); it != by_scope.end()) return it->second;
  return by_scope.emplace(std::string(scope), usings_at(v, scope)).first->second;
}

std::optional<std::string> CppScope::resolve_ns(std::string_view within, std::string_view ns) const {
  // Failures are memoized too: try_emplace leaves an empty optional, and a later call with the
  // same texts returns it without searching.
  auto [slot, fresh] = ns_memo.try_emplace(memo_key(std::nullopt, within, ns));
  if (!fresh) return slot->second;
  auto& out = slot->second;
  // A leading "::" pins the name to the global scope: "::a::b" is checked as "a::b" and the
  // enclosing scopes are not tried.
  if (ns.starts_with("::")) {
    const std::string rest(ns.substr(2));
    if (namespaces.contains(rest)) out = rest;
    return out;
  }
  // The first joined name that is a known namespace wins, so the order in which cpp_ns_prefixes
  // lists the scopes decides which one hides another.
  for (const std::string& p : cpp_ns_prefixes(within)) {
    std::string joined = cpp_join(p, ns);
    if (namespaces.contains(joined)) {
      out = std::move(joined);
      return out;
    }
  }
  return out;
}

// Gives nullopt both for an unknown name and for one the caller cannot see, which lets
// lookup_type() go on to the next prefix. A visible name gives One or Ambiguous, and either one
// ends that search.
std::optional<Found> CppScope::visible_type(const VisibleSet& v, std::string_view name) const {
  auto it = types.find(std::string(name));
  if (it == types.end()) return std::nullopt;
  std::vector<NodeId> ids;
  for (const auto& [type, module] : it->second)
    if (v.contains(module)) ids.push_back(type);
  if (ids.empty()) return std::nullopt;
  return Found::of(std::move(ids));
}

// Tries the enclosing scopes, then usings of a single name, then usings of whole namespaces, and
// stops at the first step that gives an answer or a tie. When no list of usings is passed, it
// gathers them for v and scope itself.
Found CppScope::lookup_type(const VisibleSet& v, std::string_view scope, std::string_view name,
                            const std::vector<const Using*>* in_force_listed) const {
  if (name.empty()) return Found::not_found();
  if (name.starts_with("::")) return visible_type(v, name.substr(2)).value_or(Found::not_found());
  for (const std::string& p : cpp_ns_prefixes(scope))
    if (auto f = visible_type(v, cpp_join(p, name))) return *f;
  // A using names the first component of a nested type. For "Outer::Inner", a using of Outer from
  // "a" matches on "Outer", and the full name then tried is "a::Outer::Inner".
  const std::string_view head = name.substr(0, name.find("::"));
  std::vector<const Using*> listed_here;
  if (!in_force_listed) listed_here = usings_at(v, scope);
  const std::vector<const Using*>& in_force = in_force_listed ? *in_force_listed : listed_here;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<NodeId> ids;
    bool ambiguous_item = false;
    for (const Using* u : in_force) {
      const bool take = pass == 0 ? (u->name && *u->name == head) : !u->name;
      if (!take) continue;
      // A namespace that cannot be resolved from where the using stands is tried as it was
      // written.
      const std::string r = resolve_ns(u->within, u->ns).value_or(u->ns);
      const auto f = visible_type(v, cpp_join(r, name));
      if (!f || f->kind == Found::Kind::NotFound) continue;
      // A list of node ids cannot express a tie, so one tied using makes the whole pass ambiguous.
      if (f->kind == Found::Kind::Ambiguous) {
        ambiguous_item = true;
        break;
      }
      ids.push_back(f->node);
    }
    // Two usings that lead to the same type collapse into one answer; two different types are
    // ambiguous.
    const Found result = ambiguous_item ? Found::ambiguous() : Found::of(std::move(ids));
    if (result.kind != Found::Kind::NotFound) return result;
  }
  return Found::not_found();
}

Found CppScope::lookup_type_at(NodeId module, const VisibleSet& v, std::string_view scope,
                               std::string_view name) const {
  // As with the usings memo, v must belong to module. The slot stays usable during the lookup
  // because nothing lookup_type() calls inserts into type_memo.
  auto [slot, fresh] = type_memo.try_emplace(memo_key(module, scope, name));
  if (fresh) slot->second = lookup_type(v, scope, name, &usings_memoized(module, v, scope));
  return slot->second;
}

// Visible definitions in exactly this namespace come first. Only when there are none does a
// visible prototype open the way to definitions in files the caller does not include.
Found CppScope::ns_function(const VisibleSet& v, std::string_view ns, std::string_view name) const {
  const std::string key(name);
  if (auto it = functions.find(key); it != functions.end()) {
    std::vector<NodeId> ids;
    for (const FnDef& d : it->second)
      if (d.ns == ns && v.contains(d.module)) ids.push_back(d.node);
    if (!ids.empty()) return Found::of(std::move(ids));
  }
  if (declared(v, ns, name)) return external(v, ns, name);
  return Found::not_found();
}

bool CppScope::declared(const VisibleSet& v, std::string_view ns, std::string_view name) const {
  auto it = prototypes.find(std::string(name));
  if (it == prototypes.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Proto& p) { return p.ns == ns && v.contains(p.module); });
}

// Looks through external definitions in all modules, whether or not the caller sees them, because
// callers seldom include source files. Callers check for a visible prototype first, since that is
// what justifies the reach.
Found CppScope::external(const VisibleSet& v, std::string_view ns, std::string_view name) const {
  auto it = functions.find(std::string(name));
  if (it == functions.end()) return Found::not_found();
  std::vector<const FnDef*> defs;
  std::vector<NodeId> ids;
  for (const FnDef& d : it->second)
    if (d.ns == ns && d.external) {
      defs.push_back(&d);
      ids.push_back(d.node);
    }
  const Found all = Found::of(ids);
  if (all.kind != Found::Kind::Ambiguous) return all;
  // A tie is broken by the directories of the prototypes the caller sees.
  std::set<std::string> dirs;
  if (auto pr = prototypes.find(std::string(name)); pr != prototypes.end())
    for (const Proto& p : pr->second)
      if (p.ns == ns && v.contains(p.module)) dirs.insert(p.module_dir);
  // If f is defined in "src::a::f.cc" and "src::b::f.cc" and the caller sees a prototype in
  // "src::a::f.h", dirs is {"src::a"} and the first definition is chosen.
  std::vector<NodeId> narrowed;
  for (const FnDef* d : defs)
    if (dirs.contains(d->module_dir)) narrowed.push_back(d->node);
  const Found f = Found::of(std::move(narrowed));
  // When no directory matches, the answer stays ambiguous and not "not found", since definitions
  // do exist.
  return f.kind == Found::Kind::NotFound ? Found::ambiguous() : f;
}

Found CppScope::method_of(const RepoGraph& graph, Found type, std::string_view method) {
  // A missing or tied type is handed back unchanged, so the caller can count the tie without
  // looking at the type itself.
  if (type.kind != Found::Kind::One) return type;
  auto tm = graph.symbols.type_methods.find(type.node);
  if (tm == graph.symbols.type_methods.end()) return Found::not_found();
  auto m = tm->second.find(std::string(method));
  if (m == tm->second.end()) return Found::not_found();
  return Found::one(m->second);
}

// Searches the bases level by level and leaves out the methods of cls itself. The nearest level
// with a hit decides, so a method in a direct base hides one of the same name further up.
Found CppScope::base_member(const RepoGraph& graph, NodeId cls, std::string_view member) const {
  // Seeding the set with cls ends inheritance cycles. In a diamond the shared base is entered
  // once.
  std::unordered_set<NodeId> seen{cls};
  auto step = [&](const std::vector<NodeId>& from) {
    std::vector<NodeId> out;
    for (NodeId c : from)
      if (auto b = bases.find(c); b != bases.end())
        for (NodeId base : b->second)
          if (seen.insert(base).second) out.push_back(base);
    return out;
  };
  std::vector<NodeId> frontier = step({cls});
  const std::string key(member);
  for (int level = 0; level < BASE_LEVELS && !frontier.empty(); ++level) {
    std::vector<NodeId> hits;
    for (NodeId b : frontier)
      if (auto tm = graph.symbols.type_methods.find(b); tm != graph.symbols.type_methods.end())
        if (auto m = tm->second.find(key); m != tm->second.end()) hits.push_back(m->second);
    // Two bases on one level with different methods of this name are ambiguous; deeper levels are
    // not consulted to settle it.
    if (!hits.empty()) return Found::of(std::move(hits));
    frontier = step(frontier);
  }
  return Found::not_found();
}

// ---- binding

std::optional<std::pair<NodeId, Evidence>> CppScope::settle(Found found) {
  // Counts a hit or a tie. A plain miss leaves the counters alone.
  if (found.kind == Found::Kind::One) {
    ++qualified;
    return std::pair{found.node, scope_evidence("qualified")};
  }
  if (found.kind == Found::Kind::Ambiguous) ++ambiguous;
  return std::nullopt;
}

// Looks through the usings alone, in the same two passes as lookup_type(). Here the using's name
// must equal the whole name, as a bare call has no further components.
Found CppScope::bare(const VisibleSet& v, std::string_view scope, std::string_view name,
                     const std::vector<const Using*>* in_force_listed) const {
  std::vector<const Using*> listed_here;
  if (!in_force_listed) listed_here = usings_at(v, scope);
  const std::vector<const Using*>& in_force = in_force_listed ? *in_force_listed : listed_here;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<NodeId> ids;
    for (const Using* u : in_force) {
      const bool take = pass == 0 ? (u->name && *u->name == name) : !u->name;
      if (!take) continue;
      const std::string r = resolve_ns(u->within, u->ns).value_or(u->ns);
      const Found f = ns_function(v, r, name);
      if (f.kind == Found::Kind::Ambiguous) return f;
      if (f.kind == Found::Kind::One) ids.push_back(f.node);
    }
    const Found result = Found::of(std::move(ids));
    if (result.kind != Found::Kind::NotFound) return result;
  }
  return Found::not_found();
}

// Remembers the last caller, which pays off when consecutive sites share one. The reference points
// into last_caller, so a call for another node overwrites what it shows.
const CppScope::Caller& CppScope::caller(const RepoGraph& graph, NodeId from) {
  if (last_caller && last_caller->graph == &graph && last_caller->from == from) return *last_caller;
  Caller c{&graph, from, std::nullopt, nullptr, {}};
  // A recorded body module takes precedence, so names are looked up with the includes of the file
  // that holds the body.
  if (auto b = body_modules.find(from); b != body_modules.end())
    c.module = b->second;
  else
    c.module = calls::enclosing_module(graph.nav, from);
  // Without a module the visible set stays null, so resolve() tests the module before it
  // dereferences the set.
  if (c.module) {
    c.visible = visible(*c.module);
    c.scope = def_scope(graph.nav, from);
  }
  last_caller = std::move(c);
  return *last_caller;
}

std::optional<std::pair<NodeId, Evidence>> CppScope::resolve(const RepoGraph& graph, const CallSite& site) {
  const CodeNav& nav = graph.nav;
  if (const auto* self = std::get_if<cq::SelfMethod>(&site.qualifier)) {
    const auto cls = calls::enclosing_class_or_struct(nav, site.from);
    if (!cls) return std::nullopt;
    // base_member() skips the class itself, so this branch binds inherited methods alone.
    const Found f = base_member(graph, *cls, self->name);
    if (f.kind == Found::Kind::One) return std::pair{f.node, scope_evidence("implicit_this")};
    if (f.kind == Found::Kind::Ambiguous) ++ambiguous;
    return std::nullopt;
  }
  if (const auto* b = std::get_if<cq::Bare>(&site.qualifier)) {
    const std::string& name = b->name;
    // With no usings at all and no prototype of this name, neither step below could find anything,
    // so the caller's scope is not worked out.
    if (usings.empty() && !prototypes.contains(name)) return std::nullopt;
    const Caller& c = caller(graph, site.from);
    const auto& m = c.module;
    if (!m) return std::nullopt;
    // Calls of one name from the same module and scope share an outcome. The counters are raised
    // outside the memo, so each site still counts.
    auto [slot, fresh] = bare_memo.try_emplace(memo_key(*m, c.scope, name));
    BareOutcome& o = slot->second;
    if (fresh) {
      const std::unordered_set<NodeId>& v = *c.visible;
      const std::string& scope = c.scope;
      // A name no prototype declares is declared in no prefix: the prefixes
      // are listed only for a declared name, and its prototypes found once.
      const auto protos = prototypes.find(name);
      // Dereferences protos, so it may run only after the check against end() below.
      const auto declared_in = [&](std::string_view ns) {
        return std::any_of(protos->second.begin(), protos->second.end(),
                           [&](const Proto& p) { return p.ns == ns && v.contains(p.module); });
      };
      bool declared = false;
      if (protos != prototypes.end())
        for (const std::string& p : cpp_ns_prefixes(scope)) {
          // The first prefix with a visible prototype settles the name. If external() then finds
          // no definition, the usings are not tried, because the declared name hides what they
          // would bring in.
          if (!declared_in(p)) continue;
          o = {true, external(v, p, name)};
          declared = true;
          break;
        }
      if (!declared) o = {false, bare(v, scope, name, &usings_memoized(*m, v, scope))};
    }
    if (o.found.kind == Found::Kind::One) {
      ++(o.prototype ? prototype : using_);
      return std::pair{o.found.node, scope_evidence(o.prototype ? "prototype" : "using")};
    }
    if (o.found.kind == Found::Kind::Ambiguous) ++ambiguous;
    return std::nullopt;
  }
  const auto* attr = std::get_if<cq::Attribute>(&site.qualifier);
  const auto* complex = std::get_if<cq::ComplexReceiver>(&site.qualifier);
  if (!attr && !complex) return std::nullopt;
  const std::string& name = attr ? attr->name : complex->name;
  if (name.empty()) return std::nullopt;
  const Caller& c = caller(graph, site.from);
  const auto& m = c.module;
  if (!m) return std::nullopt;
  const Visible& v = c.visible;
  const std::string& scope = c.scope;
  // A known receiver type is final: if it lacks the method, the call stays unbound, and the base
  // is not reread as a type or namespace name.
  if (const auto t = calls::receiver_type(graph, site)) {
    const Found f = method_of(graph, lookup_type_at(*m, *v, scope, *t), name);
    if (f.kind == Found::Kind::One) {
      ++receiver_using;
      return std::pair{f.node, scope_evidence("receiver_using")};
    }
    if (f.kind == Found::Kind::Ambiguous) ++ambiguous;
    return std::nullopt;
  }
  if (!attr) return std::nullopt;
  const std::string& base = attr->base;
  // A base that names a local or a field is a variable whose type could not be bound above.
  // Reading it as a type or namespace of the same name would bind the wrong function.
  if (auto lt = nav.local_types.find(site.from); lt != nav.local_types.end() && lt->second.contains(base))
    return std::nullopt;
  if (auto cls = calls::enclosing_class_or_struct(nav, site.from))
    if (auto ft = nav.field_types.find(*cls); ft != nav.field_types.end() && ft->second.contains(base))
      return std::nullopt;
  // An empty base looks the function up outside any namespace.
  if (base.empty()) return settle(ns_function(*v, "", name));
  const Found t = lookup_type_at(*m, *v, scope, base);
  // A type takes precedence over a namespace of the same name. A tied type also ends here:
  // method_of() passes the tie on and settle() counts it.
  if (t.kind != Found::Kind::NotFound) return settle(method_of(graph, t, name));
  const auto r = resolve_ns(scope, base);
  if (!r) return std::nullopt;
  return settle(ns_function(*v, *r, name));
}

// Turns bare calls inside methods into self calls when the class or one of its bases has the
// method. It has to run before resolve() for those sites to take the SelfMethod branch.
std::uint64_t implicit_this(const RepoGraph& graph, const CppScope& scope, std::vector<CallSite>& calls) {
  const CodeNav& nav = graph.nav;
  if (calls.empty() || nav.kinds.empty()) return 0;
  std::uint64_t rewritten = 0;
  for (CallSite& site : calls) {
    const auto* b = std::get_if<cq::Bare>(&site.qualifier);
    if (!b) continue;
    if (kind_of(nav, site.from) != nk::METHOD) continue;
    const auto cls = calls::enclosing_class_or_struct(nav, site.from);
    if (!cls) continue;
    // A bare name equal to the class's own name constructs the class, so it stays bare.
    if (auto n = nav.names.find(*cls); n != nav.names.end() && n->second == b->name) continue;
    bool has = false;
    if (auto tm = graph.symbols.type_methods.find(*cls); tm != graph.symbols.type_methods.end())
      has = tm->second.contains(b->name);
    // A tie among the bases does not count as having the method, and the call then stays bare.
    if (!has) has = scope.base_member(graph, *cls, b->name).kind == Found::Kind::One;
    if (!has) continue;
    // b points into the variant replaced here, so it must not be read after this assignment.
    site.qualifier = cq::SelfMethod{b->name};
    ++rewritten;
  }
  return rewritten;
}

}  // namespace vesk_graph::cpp_scope
