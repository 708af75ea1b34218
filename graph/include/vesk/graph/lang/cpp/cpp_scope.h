#pragma once
// The C++ scope model of one repository: namespaces, types by C++ name, free
// function definitions and prototypes, usings, includes and class bases; the
// scoped lookups over it (limited to what a module sees through its
// #includes), and the scoped call binding that uses them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/lang/cpp/cpp_members.h"
#include "vesk/graph/types.h"

namespace vesk_graph::cpp_scope {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;

// A lookup's outcome: one candidate, several, or none.
struct Found {
  enum class Kind : std::uint8_t { One, Ambiguous, NotFound } kind = Kind::NotFound;
  NodeId node;  // for One

  static Found one(NodeId n) { return {Kind::One, n}; }
  static Found ambiguous() { return {Kind::Ambiguous, {}}; }
  static Found not_found() { return {}; }
  // Distinct ids: one gives One, more give Ambiguous, none NotFound.
  static Found of(std::vector<NodeId> ids);
  bool operator==(const Found&) const = default;
};

struct FnDef {
  std::string module_dir;
  std::string ns;
  NodeId node;
  NodeId module;
  bool external = false;
};

struct Proto {
  std::string ns;
  std::string module_dir;
  NodeId module;
};

struct Using {
  std::string within;
  std::string ns;
  std::optional<std::string> name;  // absent for a using-directive
  NodeId module;
};

using Visible = std::shared_ptr<const std::unordered_set<NodeId>>;

// Include hops a module's visibility reaches.
inline constexpr int VISIBLE_HOPS = 8;
// Base-class levels an inherited member lookup climbs.
inline constexpr int BASE_LEVELS = 4;

struct CppScope {
  std::vector<Using> usings;
  std::unordered_map<NodeId, NodeId> body_modules;
  std::unordered_map<NodeId, std::vector<NodeId>> includes;
  std::unordered_map<NodeId, std::vector<NodeId>> bases;
  mutable std::unordered_map<NodeId, Visible> visible_memo;
  // The usings in force by module and scope, as `resolve` asks: filled once the
  // usings above are complete (call binding).
  mutable std::unordered_map<NodeId, std::map<std::string, std::vector<const Using*>, std::less<>>> usings_memo;
  std::map<std::string, std::vector<std::pair<NodeId, NodeId>>> types;  // C++ name -> (type, module)
  std::set<std::string> namespaces;
  std::map<std::string, std::vector<FnDef>> functions;
  std::map<std::string, std::vector<Proto>> prototypes;
  std::uint64_t qualified = 0, receiver_using = 0, prototype = 0, using_ = 0, ambiguous = 0;

  // Where one calling node's calls are looked up from: its home module (none
  // when it has none), what that module sees and the scope the node is
  // defined in. Call binding asks for every site, the sites of one node come
  // together and binding changes no parents, so the last node's is kept.
  struct Caller {
    const RepoGraph* graph = nullptr;
    NodeId from;
    std::optional<NodeId> module;
    Visible visible;
    std::string scope;
  };
  std::optional<Caller> last_caller;
  const Caller& caller(const RepoGraph& graph, NodeId from);

  // Binding asks one question (a namespace, a type, a bare name from one
  // module and scope) for many sites, and the answers depend only on the
  // model above, complete before binding: each is computed once (so the
  // model is filled before the first resolve_ns, which remembers too). Keys
  // are length-prefixed texts, after the module id where the answer depends
  // on what that module sees.
  mutable std::unordered_map<std::string, std::optional<std::string>> ns_memo;
  mutable std::unordered_map<std::string, Found> type_memo;
  struct BareOutcome {
    bool prototype = false;  // found through a visible prototype, else through the usings
    Found found;
  };
  std::unordered_map<std::string, BareOutcome> bare_memo;

  CppScope(const RepoGraph& graph, const build::DefiningScopes& out_of_line);

  // "[cpp-scope] implicit_this={} qualified={} receiver_using={} prototype={} using={} ambiguous={}"
  std::string marker(std::uint64_t implicit_this) const;

  // ---- lookups
  Visible visible(NodeId module) const;
  std::vector<const Using*> usings_at(const std::unordered_set<NodeId>& v, std::string_view scope) const;
  // usings_at for the set visible(module), remembered in usings_memo.
  const std::vector<const Using*>& usings_memoized(NodeId module, const std::unordered_set<NodeId>& v,
                                                   std::string_view scope) const;
  std::optional<std::string> resolve_ns(std::string_view within, std::string_view ns) const;
  std::optional<Found> visible_type(const std::unordered_set<NodeId>& v, std::string_view name) const;
  // `in_force`, when given, is usings_at(v, scope) already listed.
  Found lookup_type(const std::unordered_set<NodeId>& v, std::string_view scope, std::string_view name,
                    const std::vector<const Using*>* in_force = nullptr) const;
  Found ns_function(const std::unordered_set<NodeId>& v, std::string_view ns, std::string_view name) const;
  bool declared(const std::unordered_set<NodeId>& v, std::string_view ns, std::string_view name) const;
  Found external(const std::unordered_set<NodeId>& v, std::string_view ns, std::string_view name) const;
  static Found method_of(const RepoGraph& graph, Found type, std::string_view method);
  Found base_member(const RepoGraph& graph, NodeId cls, std::string_view member) const;

  // The type NAME names from SCOPE in MODULE (whose visible set is V), with
  // the usings in force there: lookup_type over usings_memoized, remembered.
  Found lookup_type_at(NodeId module, const std::unordered_set<NodeId>& v, std::string_view scope,
                       std::string_view name) const;

  // ---- binding
  std::optional<std::pair<NodeId, Evidence>> resolve(const RepoGraph& graph, const CallSite& site);
  std::optional<std::pair<NodeId, Evidence>> settle(Found found);
  Found bare(const std::unordered_set<NodeId>& v, std::string_view scope, std::string_view name,
             const std::vector<const Using*>* in_force = nullptr) const;
};

// Directory part of a module's qualified name (before its last "::").
std::string module_dir(const CodeNav& nav, NodeId node);
void add_namespace(std::set<std::string>& set, std::string_view scope);
// The C++ scope a function or method is defined in.
std::string def_scope(const CodeNav& nav, NodeId node);

// Rewrites bare calls inside methods to self-method calls when the class or
// one of its bases has a method of that name; returns how many it rewrote.
std::uint64_t implicit_this(const RepoGraph& graph, const CppScope& scope, std::vector<CallSite>& calls);

}  // namespace vesk_graph::cpp_scope
