#pragma once
// The steps of one Go file parse and the per-file context they share.
// Nothing here recurses on tree depth or on chains read from the file: every
// walk keeps an explicit stack and visits nodes in source order.
#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/ids.h"
#include "vesk/parser_go/go_modules.h"

namespace vesk_parser_go {

using vesk_code_domain::CallQualifier;
using vesk_code_domain::CodeNav;
using vesk_code_domain::Mount;
using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- syntax helpers (syntax.cc)

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
inline std::uint32_t row(TSNode n) { return ts_node_start_point(n).row; }
using vesk_grammars::children_by_field;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
using vesk_grammars::text;
std::size_t named_count(TSNode n);
// The first named child (comments included), or a null node.
TSNode first_named(TSNode n);
// The first named child that is not a comment, or a null node.
TSNode first_type_child(TSNode n);
// Whether the subtree holds a syntax error.
inline bool has_error(TSNode n) { return present(n) && ts_node_has_error(n); }
// Whether a direct child (named or not) has the kind `token`.
bool has_token(TSNode n, std::string_view token);
// The same-shape rewrite of a valid form the grammar misreads (repair.cc),
// for vesk_grammars::parse_source_repaired; none when the tree shows none.
std::optional<std::string> repair_misread_source(std::string_view source, TSNode root);
// The inner text of a raw or interpreted string literal, escapes as written.
std::optional<std::string_view> string_literal_text(TSNode n, std::string_view source);

// The parts of a call expression the rules over a body read, each looked up
// once for all of them: the callee and the arguments, and for a selector
// callee (`x.f`) its operand and field (null otherwise).
struct CallParts {
  TSNode function{}, arguments{}, operand{}, field{};
};
CallParts call_parts(TSNode call);

// A node one of the walks over a body acts on (calls, local types, routes and
// mounts, router groups), with its parent and kind; a call with its parts.
struct BodyNode {
  TSNode node;
  TSNode parent;
  std::string_view kind;
  CallParts call{};
};
// Those nodes below `root` (and `root` itself when asked), in the order a
// pre-order walk meets them. A function literal is listed but not entered:
// every walk leaves literal bodies to a walk of their own. Listing them once
// lets each walk over a body read this list instead of the whole tree again.
std::vector<BodyNode> body_nodes(TSNode root, bool include_root);

// ---- type shapes and references (shapes.cc)

void push_compact(TSNode node, std::string_view source, std::string& out);
void push_type_shape(TSNode node, std::string_view source, std::string& out);
std::string type_shape(TSNode node, std::string_view source);
std::string type_elem_shape(TSNode node, std::string_view source);
void push_func_tail(TSNode parameters, TSNode result, std::string_view source, std::string& out);
std::vector<std::string> type_list(TSNode parameter_list, std::string_view source);
std::vector<std::string> result_list(TSNode result, std::string_view source);
std::string_view channel_direction(TSNode channel_type);

TSNode unwrap_pointer(TSNode node);
std::optional<std::string> go_type_ref(TSNode node, std::string_view source);
std::optional<std::string> type_expr_ref(TSNode expr, std::string_view source, const std::vector<std::string>& exclude);
std::optional<std::string> struct_type_name(TSNode node, std::string_view source);
std::string extract_type_name(TSNode node, std::string_view source);
struct Receiver {
  std::optional<std::string> name;
  std::optional<std::string> type;
};
Receiver parse_receiver(TSNode receiver_list, std::string_view source);
std::vector<std::string> type_param_names(TSNode type_parameter_list, std::string_view source);
std::optional<std::string> qualified_name(std::string_view a, std::string_view b);
bool is_predeclared_type(std::string_view name);
bool is_untyped_builtin(std::string_view name);
std::optional<std::string> result_type(TSNode result, std::string_view source, const std::vector<std::string>& exclude);
std::optional<std::string> go_signature(TSNode parameters, TSNode result, std::string_view source);
// The INHERITS_FROM qualifier of an embedded type: Bare for a type name (not
// "any"), Attribute for a package-qualified one.
std::optional<CallQualifier> embedded_iface_qualifier(TSNode type, std::string_view source);

// ---- the per-file context

enum class DiContainer : std::uint8_t { Wire, Fx, Dig };
enum class RouterType : std::uint8_t { Root, Group };

using FieldKey = std::pair<std::string, std::string>;  // (owner type text, field)
using TypesMap = std::map<std::string, std::string>;   // local name -> type text

struct GormFile {
  std::set<std::string> models;
  std::set<std::string> tables;
  std::uint64_t table_cells = 0;
  bool imports_gorm = false;
  bool has_gorm_tags = false;
};

struct FieldPrefixes {
  std::unordered_map<std::uint32_t, TypesMap> types_by_body;  // body start byte -> scope types
  // Body start byte -> body_nodes(body, false), listed here first and taken
  // by the walk of that body later.
  std::unordered_map<std::uint32_t, std::vector<BodyNode>> nodes_by_body;
  std::map<FieldKey, Mount> prefixes;
  std::map<FieldKey, RouterType> router_fields;
  std::set<FieldKey> grouped_fields;
  // The field names of router_fields and grouped_fields, to test a selector at once.
  std::set<std::string, std::less<>> router_field_names;
  bool is_router(const std::string& owner, const std::string& field) const;
};

struct Counters {
  std::uint64_t handled_by_refs = 0, literal_bodies = 0, literal_calls = 0, route_literals_skipped = 0;
  std::uint64_t var_calls = 0, var_literal_bodies = 0, var_literal_calls = 0, vars = 0;
  std::uint64_t receiver_handlers = 0, registrations = 0, positioned = 0, non_router_receivers = 0;
  std::uint64_t handle = 0, any = 0, match = 0, pattern = 0, param = 0, field = 0, args = 0, assigns = 0, foreign = 0;
};

// The names one function declares, for reading the paths it builds: its
// string constants, the locals given one value once, every name it declares.
struct FnValues {
  std::map<std::string, std::string, std::less<>> consts;
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};

struct GoFile {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  RepoId repo;
  const GoModules* modules = nullptr;
  NodeId module;

  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  CodeNav nav;

  std::vector<std::string> type_params;
  std::optional<std::pair<std::string, std::string>> receiver;  // (variable, type)
  GormFile gorm;
  std::unordered_set<NodeId> recorded_routes;
  std::unordered_set<NodeId> client_endpoints;
  std::set<std::pair<NodeId, NodeId>> data_access_pairs;
  std::map<std::string, DiContainer> di_containers;
  std::set<std::pair<NodeId, std::string>> di_refs_seen;
  std::set<std::string> external_packages;
  // The file imports echo, whose verb registrations take the handler right
  // after the path and middleware after it (gin, chi and fiber put it last).
  bool imports_echo = false;
  // The file imports chi, whose Route and Group take a callback: a function
  // value given to them is that callback (gin's and echo's Group take a prefix).
  bool imports_chi = false;
  // How the file names Ginkgo: imported with "." (its containers written
  // bare), and the local names it is imported under.
  bool ginkgo_dot = false;
  std::set<std::string, std::less<>> ginkgo_names;
  std::unordered_set<std::uint32_t> literal_handlers;
  std::set<std::pair<std::uint32_t, NodeId>> literal_handler_routes;
  FieldPrefixes field_prefixes;
  std::map<std::string, std::string> repo_packages;
  // The package's directory as a qualified name ("" at the root), the
  // string constants the file declares at package level and its other
  // package-level names, and each function's names once read.
  std::string package_dir;
  std::map<std::string, std::string, std::less<>> package_consts;
  std::set<std::string, std::less<>> package_names;
  std::unordered_map<std::uint32_t, FnValues> fn_values;
  vesk_code_domain::path_template::ValueMemo path_values;

  Counters counters;
  std::unordered_set<std::uint32_t> field_forms;
  std::unordered_set<std::string> route_nodes;
  std::unordered_set<std::string> route_paths;
  // Mount facts already recorded, as (node, rendering): keeps the check for an
  // equal fact constant-time where a function passes routers many times.
  std::unordered_set<std::string> mount_fact_keys;
};

// Strong node and edge without cells.
void push_node(GoFile& f, NodeId id, std::vector<vesk_core::Cell> cells,
               vesk_core::Confidence confidence = vesk_core::Confidence::Strong);
void push_edge(GoFile& f, NodeId from, NodeId to, vesk_core::EdgeCategoryId category,
               vesk_core::Confidence confidence = vesk_core::Confidence::Strong);
// CODE, POSITION and (when documented) DOC of a declaration.
using vesk_doc::entity_cells;
class BlockScopes;
// record_params: parameter types as local types of `scope`, under the keys
// `scopes` declares them by when given.
void record_params(TSNode parameters, NodeId scope, GoFile& f, BlockScopes* scopes = nullptr);
// The parameters a call of function or method `id` must fit, as a Parameters
// fact: one per name (`a, b int` is two), a variadic one taking the rest; a
// method's receiver first ('s'), which a method expression `T.M(t, x)` writes.
void record_parameters_fact(TSNode parameters, NodeId id, bool method, GoFile& f);

// ---- local types and scopes (scopes.cc)

class ScopeTypes {
 public:
  void bind(std::string_view name, std::optional<std::string> type);
  TypesMap take() { return std::move(types_); }
  const TypesMap& types() const { return types_; }

 private:
  TypesMap types_;
  std::set<std::string, std::less<>> untyped_;
};

// The local types of one function from its declaration and its body's nodes.
TypesMap scope_types(TSNode declaration, const std::vector<BodyNode>& body, std::string_view source);
void bind_scope_locals(const std::vector<BodyNode>& body, std::string_view source, ScopeTypes& table);
std::optional<std::string> value_struct_type(TSNode expr, std::string_view source);
std::string go_value_type(TSNode expr, std::string_view source, const std::optional<std::string>& receiver,
                          const GoFile& f, const BlockScopes* scopes = nullptr);
// The names of `left` declared (by `scopes`, visible from `visible_from`)
// with the types of `right`.
void pair_values(const std::vector<TSNode>& left, const std::vector<TSNode>& right, NodeId scope,
                 const std::optional<std::string>& receiver, GoFile& f, BlockScopes& scopes,
                 std::uint32_t visible_from);
// The operand and the field of a selector on a plain name (`x.f`), or none:
// the only expressions whose field a variable's type can name.
struct NamedSelector {
  TSNode operand;
  TSNode field;
};
std::optional<NamedSelector> named_selector(TSNode expr);
std::optional<FieldKey> field_key(TSNode expr, std::string_view source, const TypesMap& types);
bool declares(TSNode node);
// Which declaration a local name means at a point of one declaration's
// walk. Go scopes a name by its block: `r` inside `func(r Router) {…}`, an
// inner `r := …` or a range variable is another variable than the
// function's `r`, and only inside that block. The first declaration of a
// name in the walk is recorded (and read) under the name itself, each later
// one that is no redeclaration in its own block under the name, "#" and a
// count ("r#1"), a text no Go identifier has; a use reads the key of the
// declaration visible where it stands, the receiver's as self.
class BlockScopes {
 public:
  // The key a use of a name reads: the name when no other declaration of
  // it is visible; `receiver` when it is the method's receiver.
  struct Use {
    std::string_view key;
    bool receiver = false;
  };
  // Where one function literal stands: the renamed declarations (and the
  // receiver) visible there; a literal's body is walked after the body
  // around it, from this.
  struct Saved {
    std::vector<std::pair<std::string, std::string>> renamed;
    std::optional<std::string> receiver;
    // The other visible locals, read under their own names (at most
    // MAX_RENAMED of them): a call of one in the literal calls its value.
    std::vector<std::string> plain;
  };
  // At most this many declarations of one walk are renamed; past them a
  // name is read as one variable of the whole walk, as it is without
  // blocks (a bound on what each literal saves).
  static constexpr std::size_t MAX_RENAMED = 256;

  // The method's receiver and the parameters, visible in all the body.
  void begin(const std::optional<std::string>& receiver, TSNode parameters, std::string_view source);
  // Each listed node of a body in turn: closes the blocks that end before
  // it, makes visible the declarations that end before it, and opens the
  // block it is.
  void reach(TSNode node, std::string_view kind);
  // A declaration of `name` in the innermost open block, visible from byte
  // `visible_from` on; the key its type is recorded under.
  std::string declare(std::string_view name, std::uint32_t visible_from);
  Use use(std::string_view name) const;
  // Whether a local or parameter of the name (not the receiver) is visible.
  bool declared(std::string_view name) const;
  Saved save() const;
  // Starts a literal's walk: what was visible where it stands, one block.
  void enter(const Saved& saved);

 private:
  struct Binding {
    std::string key;
    std::size_t frame = 0;
    bool receiver = false;
  };
  struct Frame {
    std::uint32_t end = 0;
    std::vector<std::string> names;  // made visible in it, to hide again at its end
  };
  struct Pending {
    std::uint32_t from = 0;
    std::string name;
    Binding binding;
  };
  void show(std::string name, Binding binding);
  void close_frame();

  template <class V>
  using ByName = std::unordered_map<std::string, V, vesk_code_domain::TextHash, std::equal_to<>>;
  ByName<std::vector<Binding>> visible_;          // a name's declarations in the open blocks, innermost last
  ByName<std::uint32_t> declared_;                // declarations of a name in the walk
  std::map<std::string, std::string> shown_renamed_;  // visible names whose key is not the name
  std::optional<std::string> receiver_;
  std::vector<Frame> frames_ = std::vector<Frame>(1, Frame{UINT32_MAX, {}});
  std::vector<Pending> pending_;
  std::uint32_t at_ = 0;  // the start of the node last reached
  std::size_t renamed_ = 0;
};

// Longest receiver chain (calls and fields) given a text; a deeper one has none.
inline constexpr std::size_t MAX_CHAIN_SEGMENTS = 256;
// Longest raw receiver text kept when a receiver has no chain text.
inline constexpr std::size_t MAX_RAW_RECEIVER = 512;
// A receiver chain as text ("self.repo", "newClient()", "mux.NewRouter()").
// With `scopes`, a name reads the key of the declaration visible where it stands.
std::optional<std::string> chain_text(TSNode expr, std::string_view source, const std::optional<std::string>& receiver,
                                      const BlockScopes* scopes = nullptr);

// ---- calls (calls.cc)

struct CallWalk {
  NodeId from;
  std::optional<std::string> receiver;
  GoFile& file;
  std::vector<TSNode> pending;  // function literals met and not yet walked
  std::vector<BlockScopes::Saved> pending_scopes{};  // what each pending literal sees
  // Called with each literal walked and its body's nodes, after their calls
  // are collected and before the literals inside are: the route walk of a
  // router callback runs there (see collect_routes_in_closure).
  std::function<void(TSNode literal, const std::vector<BodyNode>& body)> on_literal{};
  BlockScopes scopes{};
  TSNode function{};  // the declaration walked, whose names the paths of its requests read
};

// Calls below `node` (collect_calls_in), or of `node` and below (collect_calls_at).
void collect_calls_in(TSNode node, CallWalk& w);
void collect_calls_at(TSNode node, CallWalk& w);
// Calls of the listed nodes of a body.
void collect_calls_over(const std::vector<BodyNode>& body, CallWalk& w);
struct ClosureCounts {
  std::uint64_t bodies = 0;
  std::uint64_t calls = 0;
};
// Walks the pending literals breadth-first on behalf of `w.from`.
ClosureCounts collect_closure_calls(CallWalk& w);
struct LiteralCallee {
  CallQualifier qualifier;
  std::uint32_t line = 0;
};
// The callees of a function literal handler, standing for the handler: a
// call on a value the literal or the function `scope` declares names the
// value's stated type ("T", "pkg.T", or the call that makes it) in place of
// the variable, and one on a value of an outside package's type is left out.
std::vector<LiteralCallee> func_literal_callees(TSNode literal, const GoFile& f, NodeId scope);
// The type text the code states for a name of function `scope`: the method's
// receiver, or a parameter or local declared with a type or a typed value.
std::optional<std::string> stated_type(const GoFile& f, NodeId scope, std::string_view name);
// Whether a stated type text is an outside package's ("time.Now()", "bytes.Buffer").
bool outside_type(const GoFile& f, std::string_view type);
// Client endpoints of one call.
void detect_http_client(TSNode call, const CallParts& parts, NodeId from, TSNode function, GoFile& f);
bool is_go_client_receiver(std::string_view name);
std::optional<std::string_view> client_http_verb(std::string_view name);
// GORM chain calls of one call.
void detect_gorm(TSNode call, NodeId from, GoFile& f);
void emit_data_access(std::string_view name, NodeId from, GoFile& f);
bool has_gorm_tag(TSNode node, std::string_view source);
std::optional<std::string> gorm_table_name(std::string_view text);
// The TableName rule of one method declaration.
void table_name_rule(TSNode method, std::string_view receiver_type, GoFile& f);
// INJECTS references of one wiring call.
void detect_injection(TSNode call, NodeId from, GoFile& f);

// ---- routes and mounts (routes.cc, mounts.cc, field_prefixes.cc, handlers.cc)

struct FuncRoutes {
  std::string qname;
  TSNode declaration;
  TSNode body;
  NodeId id;
  const std::vector<BodyNode>& nodes;  // body_nodes(body, false)
};

// The router callbacks of one function's body and of the callbacks inside
// them: `r.Route("/x", func(r chi.Router) {...})` and `r.Group(func(r
// chi.Router) {...})` (fiber's Route too). Each callback is walked once its
// calls are collected, with its parameter bound to the router it is handed,
// and sees the router variables of the scopes around it.
struct RouterClosure {
  std::string param;        // the callback's router parameter
  Mount mount;              // the router it is handed
  std::uint32_t scope = 0;  // the scope whose walk met the callback
  std::uint32_t depth = 0;  // callbacks around it, itself included
};
struct RouteWalk {
  struct Scope {
    std::map<std::string, Mount, std::less<>> vars;  // router variables
    std::optional<std::uint32_t> parent;
    std::uint32_t depth = 0;
  };
  std::vector<Scope> scopes;                                  // the body's first
  std::unordered_map<std::uint32_t, RouterClosure> closures;  // by the literal's start byte, until walked
  std::optional<TypesMap> lazy_types;                         // the function's scope types, made on first need
  std::set<std::string, std::less<>> returned;                // chi routers the body makes and returns
};
// Callbacks nested deeper than this are not walked for routes.
inline constexpr std::uint32_t MAX_ROUTER_CLOSURE_DEPTH = 32;

std::optional<RouterType> router_type(TSNode type, std::string_view source);
// Whether a stated type text ("*chi.Mux", "gin.Engine", "Store") may be a
// router: one of a known library's router types, gin's own package's, or a
// call whose result is typed later; "Store" or "http.Header" is none.
bool router_type_text(std::string_view type);
bool is_router_ctor(TSNode expr, std::string_view source);
FieldPrefixes scan_field_prefixes(TSNode root, std::string_view source, std::string_view module_qname);
std::map<std::string, Mount> seed_param_mounts(TSNode declaration, const std::optional<std::string>& fn_qname,
                                               std::string_view source);
Mount mount_then(const Mount& m, std::string_view segment);
RouteWalk collect_routes_in(const FuncRoutes& fn, GoFile& f);
// The route walk of one literal of `fn`, when the walk met it as a router callback.
void collect_routes_in_closure(const FuncRoutes& fn, RouteWalk& walk, TSNode literal,
                               const std::vector<BodyNode>& body, GoFile& f);

// ---- paths built from parts (paths.cc)

// The path an expression builds: literals as written, the constants the file
// fixes folded in, locals of `function` followed to their one value, every
// other operand a substitution (keyed when another file of the package, or a
// repository package imported by name, may declare it). None without a literal.
std::optional<vesk_code_domain::path_template::PathTemplate> path_of(TSNode expr, GoFile& f, TSNode function);
// path_of for a route: "/"-led or led by a base substitution, else none.
std::optional<vesk_code_domain::path_template::PathTemplate> route_path_of(TSNode expr, GoFile& f, TSNode function);
// The package clause, package-level constants and names of the file, each
// string constant recorded on the module by its key ("go:{dir}.{name}").
void scan_package_values(const std::vector<TSNode>& top, GoFile& f);

// ---- imports and package variables (decls.cc)

void record_import(TSNode spec, GoFile& f);
std::vector<std::string> import_local_names(std::string_view path);
void emit_state_var_spec(TSNode spec, GoFile& f);

}  // namespace vesk_parser_go
