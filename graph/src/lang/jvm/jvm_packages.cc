// The Java and Kotlin package index and the same-package call hook.
#include "vesk/graph/lang/jvm/jvm_packages.h"

#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/arguments.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::jvm {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

// The rule names record which path in resolve() made a binding: a package or imported type, a
// nested class, or a class sharing its name with functions.
constexpr std::string_view EMITTER = "graph:calls";
constexpr std::string_view RULE = "same_package";
constexpr std::string_view NESTED_RULE = "nested_type";
constexpr std::string_view PAIR_RULE = "class_or_function";

// What a package holds by name: its files' top-level declarations.
bool package_level(vesk_core::NodeKindId kind) {
  return calls::is_type_kind(kind) || kind == nk::FUNCTION || kind == nk::STATE_VAR;
}

// Turns `a.b.c` into `a::b::c`, the separator used in the member keys. An empty name appends
// nothing.
void append_dotted(std::string& out, std::string_view dotted) {
  for (std::size_t at = 0;;) {
    const std::size_t dot = dotted.find('.', at);
    out.append(dotted.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) return;
    out.append("::");
    at = dot + 1;
  }
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of the bracketed run opening at `at` (`open` there), or npos.
std::size_t closing(std::string_view text, std::size_t at, char open, char close) {
  // Counts only the given pair of brackets and returns the position after the matching one: for
  // `Fmt(a(1))` from 3 the answer is 9, the text's length.
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    else if (text[i] == close && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// The name a receiver calls as a whole, `Fmt()` / `Fmt<Int>(1)` (a Kotlin
// constructor call when the name is a type), or none.
std::string_view called_name(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && word_byte(text[i])) ++i;
  if (i == 0 || (text[0] >= '0' && text[0] <= '9')) return {};
  const std::string_view name = text.substr(0, i);
  // Type arguments are stepped over. If they never close, `i` becomes npos, which the next test
  // rejects as past the end.
  if (i < text.size() && text[i] == '<') i = closing(text, i, '<', '>');
  if (i >= text.size() || text[i] != '(') return {};
  // The call must reach the end of the text: `Fmt()` gives `Fmt`, while `Fmt().x()` gives nothing
  // because its first call closes at 5 of 9.
  return closing(text, i, '(', ')') == text.size() ? name : std::string_view{};
}

// Whether a call fits one of a declaration's parameter lists (any, for a
// declaration that lists none).
bool fits_any(const RepoGraph& graph, NodeId node, std::string_view call) {
  // Without facts, or with facts but no parameter list, nothing speaks against the call, so it
  // fits. With several lists one match is enough.
  const auto facts = graph.nav.facts.find(node);
  if (facts == graph.nav.facts.end()) return true;
  bool declared = false;
  for (const auto& f : facts->second)
    if (const auto* p = std::get_if<vesk_code_domain::nav_fact::Parameters>(&f)) {
      declared = true;
      if (vesk_code_domain::arguments_fit(call, *p)) return true;
    }
  return !declared;
}

}  // namespace

// Fills the indexes in an order that matters: packages and their members first, then the pairs,
// then the pointers into the pairs, then nested classes and imported names.
JvmPackages::JvmPackages(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports) {
  const auto& nav = graph.nav;
  for (const auto& [module, facts] : nav.facts) {
    const vesk_code_domain::nav_fact::Package* declared = nullptr;
    for (const auto& f : facts)
      if (const auto* p = std::get_if<vesk_code_domain::nav_fact::Package>(&f)) declared = p;
    if (declared == nullptr || calls::kind_of(nav, module) != nk::MODULE) continue;
    std::string& pkg = packages_[module];
    append_dotted(pkg, declared->name);
    const auto kids = nav.children.find(module);
    if (kids == nav.children.end()) continue;
    for (NodeId kid : kids->second) {
      const auto kind = calls::kind_of(nav, kid);
      const auto name = nav.names.find(kid);
      if (!kind || !package_level(*kind) || name == nav.names.end() || name->second.empty()) continue;
      std::string key = pkg.empty() ? name->second : fmt::format("{}::{}", pkg, name->second);
      // The first declaration of a name keeps the entry. Another one marks it ambiguous, after
      // which member() gives no answer for it and only the pair lookup can.
      const auto [at, fresh] = members_.try_emplace(key, Entry{kid});
      if (!fresh && at->second.node != kid) {
        at->second.ambiguous = true;
        // A class and functions of one name: kept together, the class first.
        std::vector<NodeId>& pair = pairs_[std::move(key)];
        if (pair.empty()) pair.push_back(at->second.node);
        // A class goes to the front whenever it is met, so a function followed by a class still
        // ends as class, function. Callers take front() to be the class.
        if (calls::is_type_kind(*kind)) pair.insert(pair.begin(), kid);
        else pair.push_back(kid);
      }
    }
  }
  // A name of two classes (or of functions only, as an `expect` and its
  // `actual`s are) is no pair: it binds nothing, as before.
  std::erase_if(pairs_, [&nav](const auto& entry) {
    // Keeps only names with exactly one type and otherwise functions. One class and two functions
    // stay; two classes, functions alone, or a group containing a state variable go.
    const std::vector<NodeId>& nodes = entry.second;
    std::size_t types = 0;
    for (NodeId n : nodes) {
      const auto k = calls::kind_of(nav, n);
      if (!k || (*k != nk::FUNCTION && !calls::is_type_kind(*k))) return true;
      types += calls::is_type_kind(*k) ? 1 : 0;
    }
    return types != 1;
  });
  // Stores pointers to the lists inside pairs_, so this has to follow the erasing above, and
  // pairs_ must not change afterwards.
  for (const auto& [key, nodes] : pairs_)
    for (NodeId n : nodes) pair_of_.emplace(n, &nodes);
  // Classes nested in classes, by name under the class around them.
  for (const auto& [node, kind] : nav.kinds) {
    if (!calls::is_type_kind(kind)) continue;
    const auto parent = nav.parents.find(node);
    const auto name = nav.names.find(node);
    if (parent == nav.parents.end() || name == nav.names.end() || name->second.empty()) continue;
    const auto pk = calls::kind_of(nav, parent->second);
    if (!pk || !calls::is_type_kind(*pk)) continue;
    nested_[parent->second].emplace(name->second, node);
  }
  if (packages_.empty()) return;
  // A file's statements come together: its module is looked up once.
  const std::string* last_from = nullptr;
  std::optional<NodeId> importer;
  for (const auto& stmt : imports) {
    if (last_from == nullptr || *last_from != stmt.from_module) {
      last_from = &stmt.from_module;
      // A module that is unknown or fails declares() leaves `importer` empty, and the statements
      // from it are then passed over.
      const auto m = graph.symbols.modules_by_qname.find(stmt.from_module);
      importer = m == graph.symbols.modules_by_qname.end() || !declares(m->second) ? std::nullopt
                                                                                  : std::optional(m->second);
    }
    if (!importer) continue;
    // Records the name as the file sees it: importing `B` under the alias `C` records `C`, not
    // `B`. Star imports name nothing in particular and are left out.
    if (const auto* sym = std::get_if<it::Symbol>(&stmt.target); sym && sym->name != "*")
      imported_[*importer].insert(sym->alias ? *sym->alias : sym->name);
  }
}

std::optional<NodeId> JvmPackages::member(std::string_view pkg, std::string_view name) const {
  // key_ is a buffer reused between lookups to spare an allocation. It is written even though the
  // method is const, so lookups on one object must not run at the same time.
  key_.assign(pkg);
  if (!pkg.empty()) key_.append("::");
  key_.append(name);
  const auto at = members_.find(key_);
  // Several declarations share this name, so picking the first would be a guess.
  if (at == members_.end() || at->second.ambiguous) return std::nullopt;
  return at->second.node;
}

const std::vector<NodeId>* JvmPackages::pair(std::string_view pkg, std::string_view name) const {
  if (pairs_.empty()) return nullptr;
  key_.assign(pkg);
  if (!pkg.empty()) key_.append("::");
  key_.append(name);
  const auto at = pairs_.find(key_);
  return at == pairs_.end() ? nullptr : &at->second;
}

const std::vector<NodeId>* JvmPackages::pair_of(NodeId node) const {
  const auto at = pair_of_.find(node);
  return at == pair_of_.end() ? nullptr : at->second;
}

// Looks for a class called `name` inside the classes around `from`, the nearest first, so an inner
// declaration hides an outer one.
std::optional<NodeId> JvmPackages::nested_type(const RepoGraph& graph, NodeId from, std::string_view name) {
  if (nested_.empty()) return std::nullopt;
  // The chain of enclosing classes is kept for the last caller, as calls from one node tend to be
  // asked about in a row. It is rebuilt only when `from` changes, so it relies on the parents
  // staying the same.
  if (chain_from_ != from) {
    chain_from_ = from;
    chain_.clear();
    // The classes around the caller, nearest first (a bounded walk up).
    std::optional<NodeId> at = from;
    // Starts at `from` itself, so a class is part of its own chain. The limit of 64 steps ends the
    // walk even if the parents form a loop.
    for (int hops = 0; at && hops < 64; ++hops) {
      const auto k = calls::kind_of(graph.nav, *at);
      if (k && calls::is_type_kind(*k)) chain_.push_back(*at);
      const auto p = graph.nav.parents.find(*at);
      at = p == graph.nav.parents.end() ? std::nullopt : std::optional(p->second);
    }
  }
  for (NodeId cls : chain_) {
    const auto inner = nested_.find(cls);
    if (inner == nested_.end()) continue;
    if (const auto hit = inner->second.find(std::string(name)); hit != inner->second.end()) return hit->second;
  }
  return std::nullopt;
}

// Judges a target proposed for a call. Calls with a qualifier other than a bare name pass. For a
// bare name, an enclosing class's nested type is the only target allowed; otherwise members of a
// class-and-function pair are refused, because choosing between them needs the arguments.
bool JvmPackages::admits(const RepoGraph& graph, const CallSite& site, NodeId target) {
  const auto* bare = std::get_if<cq::Bare>(&site.qualifier);
  if (!bare) return true;
  // The site is recognised by its address, not its content, so the earlier decision applies only
  // to the very same CallSite object.
  if (&site == decided_site_) return std::find(decided_.begin(), decided_.end(), target) != decided_.end();
  if (const auto nested = nested_type(graph, site.from, bare->name)) return *nested == target;
  return !pair_of_.contains(target);
}

// Finds the class and functions sharing the called name and keeps those the arguments fit. Nullopt
// means either that there is no such pair or that none of it fits.
std::optional<std::vector<NodeId>> JvmPackages::pair_called(const RepoGraph& graph, const CallSite& site,
                                                            NodeId home, const std::string& pkg,
                                                            std::string_view name) const {
  if (pair_of_.empty()) return std::nullopt;
  // The name as the file sees it: its imports by name, its declarations, its package.
  const std::vector<NodeId>* members = nullptr;
  if (const auto b = graph.symbols.import_bindings.find(home); b != graph.symbols.import_bindings.end())
    if (const auto n = b->second.find(name); n != b->second.end()) members = pair_of(n->second);
  // A name the file imports explicitly does not fall through to the file's own declarations or the
  // package; without such an import, the file's declarations come before the package.
  if (!members && !imported(home, name)) {
    if (const auto own = calls::member_of(graph.symbols.module_members, home, name)) members = pair_of(*own);
    if (!members) members = pair(pkg, name);
  }
  if (!members) return std::nullopt;
  std::vector<NodeId> out;
  if (!site.labels) {
    // `new` (no arguments kept) makes the class.
    out.push_back(members->front());
    return out;
  }
  // More than one member may fit, and the result keeps the pair's order, so a fitting class stays
  // ahead of the functions.
  for (NodeId m : *members)
    if (fits_any(graph, m, *site.labels)) out.push_back(m);
  // None the arguments fit: the call binds neither.
  if (out.empty()) return std::nullopt;
  return out;
}

bool JvmPackages::imported(NodeId module, std::string_view name) const {
  const auto at = imported_.find(module);
  return at != imported_.end() && at->second.contains(std::string(name));
}

std::optional<NodeId> JvmPackages::package_type(const RepoGraph& graph, NodeId home, const std::string& pkg,
                                                std::string_view name) {
  // An explicitly imported name refers to the import, so a class of the same name in the package
  // must not be taken for it.
  if (imported(home, name)) return std::nullopt;
  std::optional<NodeId> type = calls::member_of(graph.symbols.module_members, home, name);
  if (!type) type = member(pkg, name);
  if (!type) return std::nullopt;
  // The name may belong to a function or a variable, which cannot be the type of a receiver.
  const auto kind = calls::kind_of(graph.nav, *type);
  if (!kind || !calls::is_type_kind(*kind)) return std::nullopt;
  return type;
}

// Binds a call by the package of the file it stands in; a file without a declared package gets no
// answer. Bare names try nested classes, then class-and-function pairs, then the package's
// members. Calls with a receiver first find the receiver's type and then the method on it.
std::optional<calls::HookHit> JvmPackages::resolve(const RepoGraph& graph, const CallSite& site) {
  const std::optional<NodeId> home = homes_.of(graph, site.from);
  if (!home) return std::nullopt;
  const auto pkg = packages_.find(*home);
  if (pkg == packages_.end()) return std::nullopt;
  const types::ScopeNames* bindings = nullptr;
  if (const auto b = graph.symbols.import_bindings.find(*home); b != graph.symbols.import_bindings.end())
    bindings = &b->second;
  auto bound = [&](std::string_view name) { return bindings != nullptr && bindings->find(name) != bindings->end(); };

  std::optional<NodeId> target;
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    if (bare->name.empty()) return std::nullopt;
    // A class nested in a class around the call hides the file's names.
    if (const auto nested = nested_type(graph, site.from, bare->name)) {
      // Recorded so that admits() can hold this site to the chosen target.
      decide(site, {*nested});
      ++calls_bound_;
      return calls::HookHit(*nested, EMITTER, NESTED_RULE);
    }
    if (auto called = pair_called(graph, site, *home, pkg->second, bare->name)) {
      decide(site, *called);
      calls::HookHit hit(called->front(), EMITTER, PAIR_RULE);
      // The first target is the hit itself and the others travel in `also`. The counter grows by
      // all of them, so a call that fits a class and one function adds 2.
      hit.also.assign(called->begin() + 1, called->end());
      calls_bound_ += called->size();
      return hit;
    }
    // The shared rules tried the file's imports and declarations.
    if (imported(*home, bare->name)) return std::nullopt;
    // Finds only names declared once in the package; an ambiguous one gives no target.
    target = member(pkg->second, bare->name);
  } else {
    // A receiver whose type the code states names that type; a name that is
    // neither a local nor a field names a type or object itself.
    const std::optional<calls::NamedReceiver> named = calls::named_receiver(graph, site);
    if (!named) return std::nullopt;
    const std::string_view method = named->method;
    std::string_view type_name = named->type;
    // The receiver is an expression with no stated type. If it is wholly a call such as `Fmt()`,
    // the called name is tried as the type.
    if (named->is_expression && !named->stated) {
      if (const std::string_view made = called_name(named->expression); !made.empty()) {
        // `Fmt().fmt(1)`: a call of a type's name makes one of that type,
        // a nested class's first.
        if (const auto nested = nested_type(graph, site.from, made); nested && !method.empty()) {
          // Once a nested class matches, a missing method ends the search, since a package class
          // of the same name is hidden here.
          target = calls::type_method(graph, *nested, method);
          if (!target) return std::nullopt;
          ++calls_bound_;
          return calls::HookHit(*target, EMITTER, NESTED_RULE);
        }
        // The file's imports bind the called name, so that node is used directly. Anything but a
        // type, or a type without the method, ends the search instead of turning to the package.
        if (bound(made)) {
          const NodeId imported_type = bindings->find(made)->second;
          const auto kind = calls::kind_of(graph.nav, imported_type);
          if (method.empty() || !kind || !calls::is_type_kind(*kind)) return std::nullopt;
          target = calls::type_method(graph, imported_type, method);
          if (!target) return std::nullopt;
          ++calls_bound_;
          return calls::HookHit(*target, EMITTER, RULE);
        }
        // Neither nested nor imported, so the name goes through the same package lookup as a
        // stated type.
        type_name = made;
      }
    }
    // A type name bound by the file's imports is not looked up in the package, where the same name
    // could mean another class.
    if (method.empty() || type_name.empty() || bound(type_name)) return std::nullopt;
    const auto type = package_type(graph, *home, pkg->second, type_name);
    if (!type) return std::nullopt;
    target = calls::type_method(graph, *type, method);
  }
  if (!target) return std::nullopt;
  ++calls_bound_;
  return calls::HookHit(*target, EMITTER, RULE);
}

// Gives no line when nothing was bound. The second number counts targets rather than call sites,
// and includes nested classes and imported types that resolve() bound.
std::optional<std::string> JvmPackages::marker() const {
  if (imports_bound + calls_bound_ == 0) return std::nullopt;
  return fmt::format("[jvm-packages] imports by full name bound={} same-package calls bound={}", imports_bound,
                     calls_bound_);
}

}  // namespace vesk_graph::jvm
