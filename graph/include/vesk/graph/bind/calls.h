#pragma once
// Call and reference binding of one repository graph: the lookups every
// binder shares, edges with their evidence, the per-rule tally, call-site and
// reference binding, receiver typing, superclass chains and implements.
//
// Every edge added here carries exactly one EVIDENCE cell naming the rule that
// bound it; whatever is not bound is appended unchanged to the graph's `calls`
// or `unresolved` list. Lookups answer one target or none: two different
// candidates mean none. Every walk up `parents` is bounded, so a cycle in
// malformed input ends the walk.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/core/node_map.h"
#include "vesk/graph/types.h"

namespace vesk_graph::calls {

using types::RepoGraph;
using types::ScopeNames;
using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::UnresolvedRef;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_core::NodeKindId;

// ---- binding rules (their number indexes the tally) ----
enum class Rule : std::uint8_t {
  ImportBinding = 0,       // "import_binding"
  ModuleSymbol = 1,        // "module_symbol"
  PackageSymbol = 2,       // "package_symbol"
  Attribute = 3,           // "attribute"
  SelfMethod = 4,          // "self_method"
  ReceiverType = 5,        // "receiver_type"
  GlobalUnique = 6,        // "global_unique"
  EnumMember = 7,          // "enum_member"
  GlobalUniqueMethod = 8,  // "global_unique_method"
  TypeMethod = 9,          // "type_method"
  InheritedMethod = 10,    // "inherited_method"
};
std::string_view rule_text(Rule rule);

// Per-rule counts of one family build, shared by call and reference binding.
struct EvidenceTally {
  std::array<std::uint64_t, 11> calls{};
  std::array<std::uint64_t, 11> refs{};
  std::uint64_t extra_hook = 0;

  // "[evidence-graph] calls import_binding={} ... refs global_unique={} enum_member={}",
  // none while the call counters and extra_hook are all zero.
  std::optional<std::string> marker() const;
  void report() const;
};

// ---- lookups (pure reads of nav and symbols) ----
// The node's recorded kind, or none. Inline: every binder asks it per site
// and per step of a walk up the parents.
inline std::optional<NodeKindId> kind_of(const CodeNav& nav, NodeId node) {
  auto it = nav.kinds.find(node);
  if (it == nav.kinds.end()) return std::nullopt;
  return it->second;
}
// A class, interface, struct or enum.
bool is_type_kind(NodeKindId kind);
// Member `name` of `scope` in one of the symbol maps, or none.
std::optional<NodeId> member_of(const std::unordered_map<NodeId, ScopeNames>& scopes, NodeId scope,
                                std::string_view name);
std::optional<NodeId> enclosing_module(const CodeNav& nav, NodeId node);
std::optional<NodeId> enclosing_home_module(const RepoGraph& graph, NodeId node);
// Nearest proper ancestor of kind CLASS, STRUCT or ENUM.
std::optional<NodeId> enclosing_class_or_struct(const CodeNav& nav, NodeId node);
bool is_interface_method(const CodeNav& nav, NodeId node);

// enclosing_home_module, the home of the last parent walked from kept: a
// node without a home of its own has its parent's, and callers that are
// siblings (a class's methods) share it. Valid while the parents, kinds and
// home modules stay as they are.
class EnclosingHome {
 public:
  std::optional<NodeId> of(const RepoGraph& graph, NodeId node);

 private:
  std::optional<NodeId> parent_;
  std::optional<NodeId> home_;
};

// enclosing_class_or_struct of the node asked last, kept: a binder's sites
// come in runs from one calling node, and each receiver typed through a field
// asks it again. Valid while the parents and kinds stay as they are.
class EnclosingClass {
 public:
  std::optional<NodeId> of(const CodeNav& nav, NodeId node) {
    if (asked_ != node) {
      asked_ = node;
      class_ = enclosing_class_or_struct(nav, node);
    }
    return class_;
  }

 private:
  std::optional<NodeId> asked_;
  std::optional<NodeId> class_;
};

struct Target {
  NodeId node;
  Rule rule;
  bool operator==(const Target&) const = default;
};
// Import binding, then member of the home module, then member of the first
// PACKAGE ancestor of the calling node. `package`, when given, keeps that
// ancestor (none: no PACKAGE above) once a call has climbed to it: the next
// bare calls from the same calling node do not climb again.
std::optional<Target> bare_call_target(const RepoGraph& graph, const ScopeNames* bindings, NodeId home,
                                       NodeId calling, std::string_view name,
                                       std::optional<std::optional<NodeId>>* package = nullptr);
// The import-bound base and its kind.
std::optional<std::pair<NodeId, NodeKindId>> attribute_base(const RepoGraph& graph, const ScopeNames* bindings,
                                                            std::string_view base);
std::optional<NodeId> resolve_attribute_target(const RepoGraph& graph, const ScopeNames* bindings,
                                               std::string_view base, std::string_view name);
// The target, or its member `name` when the target is a MODULE (none if missing).
std::optional<NodeId> heritage_through_module(const RepoGraph& graph, NodeId target, std::string_view name);
std::optional<NodeId> unique_global_module(const RepoGraph& graph, std::string_view name);
std::optional<NodeId> unique_global_function(const RepoGraph& graph, std::string_view name);
std::optional<NodeId> unique_global_type(const RepoGraph& graph, std::string_view name);

// unique_global_function, unique_global_module and unique_global_type
// answered from one pass over the symbol table, for callers that ask many
// times while the table stays as it is (each direct call scans every module).
// Each index is built on first use.
class GlobalNames {
 public:
  explicit GlobalNames(const RepoGraph& graph) : graph_(graph) {}
  std::optional<NodeId> function(std::string_view name);
  std::optional<NodeId> module(std::string_view name);
  std::optional<NodeId> type(std::string_view name);
  // The one member of that name the repository's scripts declare (modules
  // holding the Script fact), of any kind.
  std::optional<NodeId> ambient(std::string_view name);

 private:
  // name -> its one node, or none when nodes of that name differ. One flat
  // table sized for every name noted: a repository's members are thousands,
  // and a node-based map allocated an entry for each.
  class Index {
   public:
    explicit Index(std::size_t names);
    void note(std::string_view name, NodeId node);
    std::optional<NodeId> find(std::string_view name) const;

   private:
    struct Slot {
      std::string_view name;
      NodeId node;
      std::uint8_t state = 0;  // 0: empty; 1: one node; 2: nodes of that name differ
    };
    Slot& slot_for(std::string_view name);
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
  };
  static std::optional<NodeId> find(const Index& index, std::string_view name);
  const RepoGraph& graph_;
  std::optional<Index> functions_;
  std::optional<Index> modules_;
  std::optional<Index> types_;
  std::optional<Index> ambient_;
};
// The "file" of the first JSON POSITION cell that has one (not unescaped).
std::optional<std::string_view> position_file(std::span<const Cell> cells);
// File extension of the listed node with the lowest qualified name, or "?".
std::string lowest_qname_ext(const RepoGraph& graph, std::span<const NodeId> nodes);

// ---- edges and evidence ----
Evidence graph_evidence(std::string_view emitter, std::string_view rule);
void push_edge(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, const Evidence& evidence);
// A strong edge found at a line of the source, its evidence (emitter, rule,
// that line) written from views: the cell's bytes are those of the record
// with these fields, without building the record.
void push_site_edge(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, std::string_view emitter,
                    std::string_view rule, std::uint32_t line, std::optional<std::string_view> file = std::nullopt);
// A bound site's CALLS edge: push_site_edge at the site's line.
void push_call_ref(RepoGraph& graph, const CallSite& site, NodeId target, std::string_view emitter,
                   std::string_view rule);
void push_edge_with(RepoGraph& graph, NodeId from, NodeId to, EdgeCategoryId category, const Evidence& evidence,
                    Confidence confidence);

// Node -> source file of its location, first position per node wins.
struct SiteFiles {
  std::unordered_map<NodeId, std::string> files;
  static SiteFiles of(const RepoGraph& graph);
  // The same files for only the nodes `place` can ask about for these
  // references (their modules and sources): reading every node's position
  // costs more than the few that references name.
  static SiteFiles of(const RepoGraph& graph, std::span<const UnresolvedRef> refs);
  // The files of the nodes `asked` holds only.
  static SiteFiles of(const RepoGraph& graph, const vesk_core::NodeMap<bool>& asked);
  // The nodes `place` asks about for a reference: its module and its source.
  static void ask(vesk_core::NodeMap<bool>& asked, const UnresolvedRef& ref);
  // File of the reference's module (else of its source node) when known.
  std::optional<std::string_view> file_of(const UnresolvedRef& ref) const;
  // The evidence with file_of(ref); line and basis site always.
  Evidence place(Evidence evidence, const UnresolvedRef& ref) const;
};

// ---- receiver typing ----
// Refuses, in TypeScript/JavaScript/Vue and Python files, receivers that are
// bare field names used outside the class's constructor.
struct BareFieldGate {
  std::map<std::string, std::uint64_t> skipped;  // extension -> refused receivers
  // node -> its place in the node list (the last place of a repeated id); made at the first ask.
  std::optional<vesk_core::NodeMap<std::size_t>> node_index;

  // The node asked last and its answer, kept: a calling node's sites come in
  // a run, and reading a file's extension parses the node's position cell.
  std::optional<NodeId> ext_node;
  std::optional<std::string> ext_kept;

  // Lower-cased extension of the node's file, or none.
  std::optional<std::string> ext(std::span<const vesk_core::Node> nodes, NodeId node);
  bool admits(const RepoGraph& graph, NodeId node);
  // "[recv] bare field receivers skipped outside constructor: {} (ext={})"
  std::optional<std::string> marker() const;

 private:
  std::optional<std::string> read_ext(std::span<const vesk_core::Node> nodes, NodeId node);
};

// Receivers written as constructor expressions (new X(...)).
struct ConstructedReceivers {
  std::uint64_t bound = 0;
  std::uint64_t unbound = 0;
  std::map<std::string, std::uint64_t> by_ext;  // "?" when unknown
  // "[recv] constructed receivers: bound={} unbound={} (ext={})"
  std::optional<std::string> marker() const;
};

// The index just past the byte closing the bracket opened at `start`, skipping
// quoted runs; none when unbalanced.
std::optional<std::size_t> balanced_end(std::string_view text, std::size_t start, char open, char close);
// Class name of a constructor expression receiver ("new a.b.User(x)" -> "User").
std::optional<std::string_view> constructed_type(std::string_view text);
// The type text class `cls` writes for its field `name`, as recorded where
// the class is declared.
std::optional<std::string_view> declared_field_type(const RepoGraph& graph, NodeId cls, std::string_view name);
// `classes`, when given, answers the enclosing class (same answers).
std::optional<std::string_view> field_type(const RepoGraph& graph, NodeId scope, std::string_view name,
                                           EnclosingClass* classes = nullptr);
std::optional<std::string_view> local_type(const RepoGraph& graph, NodeId scope, std::string_view name);
std::optional<NodeId> type_method(const RepoGraph& graph, NodeId type, std::string_view name);
// The receiver's recorded type text (Attribute and ComplexReceiver only).
std::optional<std::string_view> receiver_type(const RepoGraph& graph, const CallSite& site,
                                              EnclosingClass* classes = nullptr);
// The type a call's receiver names and the method called on it: the
// receiver's recorded type when the code states one, else an attribute base
// that is no local names a type itself. None for a call with no receiver.
struct NamedReceiver {
  std::string_view method;
  std::string_view type;             // empty when the receiver names none
  bool stated = false;               // `type` is the receiver's recorded type
  std::string_view expression;       // a receiver that is an expression, as written
  bool is_expression = false;
};
std::optional<NamedReceiver> named_receiver(const RepoGraph& graph, const CallSite& site);

// What the receivers of the calling node asked last type to, kept: a node's
// calls name the same few receivers again and again, and what a receiver's
// text types to (a constructor expression's class, else a local's or a
// field's type found as an import, a home-module member or a global) is the
// same for each call on it; only the method looked up in that type differs.
// At most `LIMIT` receivers per node are kept, so a node with many different
// ones never scans a long list. Valid while nav, symbols and nodes stay as
// they are (binding adds edges only); the receiver texts are read in place,
// so the sites asked about must stay in place while their node is asked
// about (a binder's span of sites).
class ReceiverTypes {
 public:
  struct Typed {
    bool constructed = false;     // a constructor expression (counted per call)
    std::optional<NodeId> type;   // the receiver's type node, none when untyped
    bool local = false;           // an attribute's base typed as a local of the node
  };
  static constexpr std::size_t LIMIT = 32;

  // The answer kept for this receiver (attribute base or complex receiver
  // text) of `from` under `home`, or none; asking for another node or home
  // forgets every answer kept.
  const Typed* find(NodeId from, NodeId home, bool complex, std::string_view receiver);
  // Keeps an answer for the node and home asked last (none past LIMIT).
  void keep(bool complex, std::string_view receiver, const Typed& typed);

 private:
  struct Entry {
    std::string_view receiver;
    bool complex = false;
    Typed typed;
  };
  std::optional<NodeId> from_, home_;
  std::array<Entry, LIMIT> entries_{};  // the first `used_` hold this node's answers
  std::size_t used_ = 0;
};

// Where a receiver's written type is looked for once the caller's module
// neither imports nor declares it: the repository's one type of that name,
// or nowhere (Python: a name its module neither imports nor declares is not
// in the file's scope, whatever other modules declare).
// TypeScript: a name its module neither imports nor declares is one a
// script declares (a file importing, exporting and requiring nothing, whose
// top-level names are global), or nothing, though another module export the
// repository's only class of that name (`Response`, `Event` are the
// platform's there).
enum class TypeReach : std::uint8_t { Repository, Module, Ambient };

// `globals`, when given, answers the repository-wide lookups, `classes` the
// enclosing class and `kept` the receiver's type (same answers).
std::optional<NodeId> resolve_via_receiver_type(const RepoGraph& graph, const CallSite& site, NodeId home_module,
                                                BareFieldGate& gate, ConstructedReceivers& constructed,
                                                GlobalNames* globals = nullptr, EnclosingClass* classes = nullptr,
                                                ReceiverTypes* kept = nullptr,
                                                TypeReach reach = TypeReach::Repository);

// ---- call sites and references ----
// A family's last rung: the target for a site the shared rules left, with
// the evidence as an emitter and rule of static text (the edge's cell is then
// written from those views, as the shared rules write theirs) or as a whole
// record. A (record, target) pair converts, so hooks that build records
// return them as they are.
struct HookHit {
  NodeId node;
  std::string_view emitter, rule;  // read only while `record` is empty
  std::optional<Evidence> record;
  // Further targets the one call reaches as well (with the same evidence).
  std::vector<NodeId> also{};
  // Below Strong where a name the call may mean lies outside the repository.
  Confidence confidence = Confidence::Strong;

  HookHit(NodeId target, std::string_view emitter_text, std::string_view rule_text)
      : node(target), emitter(emitter_text), rule(rule_text) {}
  HookHit(std::pair<Evidence, NodeId>&& hit) : node(hit.second), record(std::move(hit.first)) {}
};
using FamilyHook = std::function<std::optional<HookHit>(const RepoGraph&, const CallSite&)>;
// A family's veto: whether the site may bind to that target at all (Swift:
// argument labels and file-private declarations).
using Admit = std::function<bool(const RepoGraph&, const CallSite&, NodeId target)>;
// Whether the site's arguments fit one of the parameter lists the target
// declares (its Parameters facts): a site whose arguments are not recorded,
// or a target that declares no list, fits. A call through a name (`a.m(x)`,
// where `a` may be the class) may write a method's receiver as its first
// argument.
bool arguments_admit(const RepoGraph& graph, const CallSite& site, NodeId target);
// `admit` (none: every target) behind arguments_admit: what the families
// whose parsers record arguments and parameters bind through. Swift reads
// its labels its own way.
Admit fitting(Admit admit = {});

// Binds each site (import binding, module/package member, self method,
// attribute, receiver type, then the hook) with a CALLS edge; unbound sites go
// to graph.calls. An empty hook means none. A target `admit` refuses counts as
// no target at that rung, so the later rungs are tried.
// `globals`, when given, is the build's index of repository-wide names; else
// one is made for the run.
void resolve_calls(RepoGraph& graph, std::span<const CallSite> sites, const FamilyHook& hook,
                   EvidenceTally& tally, const Admit& admit = {}, GlobalNames* globals = nullptr);
// The same binding for sites the caller gives up: the unbound ones move to
// graph.calls (in site order, as above) instead of being copied, and when
// graph.calls is empty the list itself becomes it. `reach` is where a
// receiver's written type is looked for.
void resolve_calls(RepoGraph& graph, std::vector<CallSite>&& sites, const FamilyHook& hook, EvidenceTally& tally,
                   const Admit& admit = {}, GlobalNames* globals = nullptr,
                   TypeReach reach = TypeReach::Repository);
// The same binding for a caller that binds one list in parts: the sites at
// `positions` (ascending) only, or every site but those, in site order. The
// sites stay where they are, and the positions of those left unbound are
// appended to `unbound` in order for the caller to keep (graph.calls is not
// touched). A target the site's arguments do not fit is refused.
void bind_sites_at(RepoGraph& graph, std::span<const CallSite> sites, std::span<const std::size_t> positions,
                   const FamilyHook& hook, EvidenceTally& tally, std::vector<std::size_t>& unbound);
void bind_sites_except(RepoGraph& graph, std::span<const CallSite> sites, std::span<const std::size_t> positions,
                       const FamilyHook& hook, EvidenceTally& tally, std::vector<std::size_t>& unbound);
// Keeps the sites at `unbound` (ascending positions in `sites`) after the
// graph's calls, in order: they close up at the front of `sites` (moved, not
// copied), which becomes graph.calls where that is empty.
void keep_unbound_sites(RepoGraph& graph, std::vector<CallSite>&& sites, std::span<const std::size_t> unbound);
// Languages that construct a class by calling it (`new Foo(1)`, `Foo(1)`): the
// CALLS edges from `first_edge` on that reach a class reach the constructor
// it declares instead: its method named `constructor`, or, with no name
// given, its method named as the class (Java). A class that declares none
// keeps the call. The count of edges moved.
std::uint64_t calls_to_constructors(RepoGraph& graph, std::size_t first_edge,
                                    std::optional<std::string_view> constructor);

// ---- accessor uses ----
// A parser leaves each member a body reads or assigns on a receiver whose
// type the code may write as a CALLS reference: a read names the member
// (`c.x`), an assignment its setter (`c.x = v` names `x.setter`; `c.x += v`
// is both). Only an accessor is called by one.
// The accessor uses among `refs`, taken out of them (the others keep their order).
std::vector<UnresolvedRef> take_accessor_uses(std::vector<UnresolvedRef>& refs);
// Whether the use `use` names calls `target`: a read, the getter of a
// property (graph.properties); an assignment, the setter of that name.
bool is_accessor_target(const RepoGraph& graph, const vesk_code_domain::CallQualifier& use, NodeId target);
// Binds each use as a call site is bound (the same rules, `hook` and
// `admit`), to an accessor only, with rule "property"; a use that reaches
// no accessor (a plain field, an untyped receiver) binds nothing and is dropped.
// `reach` is where a receiver's written type is looked for.
void bind_accessor_uses(RepoGraph& graph, std::span<const UnresolvedRef> uses, const FamilyHook& hook,
                        const Admit& admit = {}, GlobalNames* globals = nullptr,
                        TypeReach reach = TypeReach::Repository);

// Binds type uses, heritage, enum members and handler references; navigation
// references go to navigation-link binding, then module ends of navigation
// edges are lifted to components. Unbound references go to graph.unresolved.
// `unique_method_handlers`: a handler named `base.m` whose base binds nothing
// may bind to the one type's method `m` of the repository (off for Python,
// whose unbound bases are modules outside the repository).
void resolve_refs(RepoGraph& graph, std::span<const UnresolvedRef> refs, EvidenceTally& tally,
                  GlobalNames* globals = nullptr, bool unique_method_handlers = true);

// ---- superclass chains and implements ----
struct InheritStats {
  std::uint64_t self_calls = 0;
  std::uint64_t super_calls = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t abstract_implements = 0;
  // "[ts-inherit] calls bound through superclasses: {} (self={} super={} ambiguous={}) abstract implements={}"
  std::optional<std::string> marker() const;
  void report() const;
};

// CLASS -> its direct CLASS superclasses, ascending, no repeats.
using SuperclassMap = std::map<NodeId, std::vector<NodeId>>;
SuperclassMap superclasses(const RepoGraph& graph);

struct DefinerLookup {
  enum class Kind : std::uint8_t { Unique, Ambiguous, Missing } kind = Kind::Missing;
  NodeId method;  // for Unique
};
// How many levels of bases an inherited method is looked for through, in
// every language: a deeper base's method binds nothing.
inline constexpr std::size_t MAX_BASE_LEVELS = 64;

// Breadth-first up to MAX_BASE_LEVELS levels; the class itself is never a candidate.
DefinerLookup nearest_definer(const RepoGraph& graph, const SuperclassMap& supers, NodeId cls,
                              std::string_view name);

// Binds this/self calls a class does not declare, and super calls, to the
// nearest superclass declaring the method (rule "inherited_method").
void resolve_inherited_calls(RepoGraph& graph, InheritStats& stats);
// Class methods -> abstract methods of the nearest declaring superclass.
void emit_abstract_implements(RepoGraph& graph, InheritStats& stats);

// (type node, method name) -> a method promoted into the type, or none.
using PromotedLookup = std::function<std::optional<NodeId>(NodeId, std::string_view)>;
// Type-level IMPLEMENTS to interfaces lifted to methods of the same name
// ("same_name", "promoted_method"); returns the promoted count. With
// `class_contracts` (TypeScript, whose `class A implements B` makes any class
// B a contract A fulfils, as an interface is), IMPLEMENTS to a class lifts
// to the methods of B's own of the same name too.
std::uint64_t emit_method_level_implements_with(RepoGraph& graph, const PromotedLookup& promoted,
                                                bool class_contracts = false);
void emit_method_level_implements(RepoGraph& graph, bool class_contracts = false);

}  // namespace vesk_graph::calls
