#pragma once
// The per-file record of the Python parser and the helpers every visitor
// shares. parse_file creates one PyParseState, hands it by reference to every
// visitor and turns it into the FileParse at the end. Nothing here recurses on
// tree depth: walks keep their pending nodes on explicit stacks.
#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/grammars/syntax.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/scope_locals.h"
#include "vesk/core/ids.h"

namespace vesk_parser_python {

using vesk_code_domain::CallQualifier;
using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- node helpers

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::start_row;
using vesk_grammars::children_by_field;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
using vesk_grammars::text;
// The part after the last "." (the whole text without one).
std::string_view last_dotted(std::string_view t);

// ---- names and letters

// A dunder name: two or more characters, beginning and ending with "__".
bool is_dunder(std::string_view name);
// Lower-cased (full case mapping).
std::string to_lower(std::string_view t);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view t);
// Upper-case first letter, letters/digits/underscore after, not typing noise.
bool is_field_type_name(std::string_view name);
// One of the typing and builtin names that never name a user type.
bool is_type_noise(std::string_view name);
// Letters, digits, "." and "_" only (a dotted name as text).
bool is_dotted_word(std::string_view t);

// ---- string literals (no escape is interpreted)

// String prefix letters removed, then one pair of triple or single quotes.
std::string_view strip_string_quotes(std::string_view t);
// The first quoted literal of the text (a backslash skips a byte); none when
// it is unterminated, empty or longer than 256 bytes. Only the first is tried.
std::optional<std::string_view> first_string_literal(std::string_view t);
// A "string" node without placeholders: its trimmed value, none when empty.
std::optional<std::string> plain_string_literal(TSNode n, std::string_view source);
// The value of the first keyword argument `name=` of a call; null when it has none.
TSNode keyword_value(TSNode call, std::string_view name, std::string_view source);
// The string value of the first keyword argument `name` of a call.
std::optional<std::string> keyword_string_arg(TSNode call, std::string_view name, std::string_view source);

// ---- per-file record

struct OwnedName {
  NodeId owner;
  std::string name;
  bool operator==(const OwnedName&) const = default;
};
struct OwnedNameHash {
  std::size_t operator()(const OwnedName& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.owner.value) * 31 ^ std::hash<std::string>{}(k.name);
  }
};
struct NodePairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.first.value) * 31 ^ std::hash<std::uint64_t>{}(p.second.value);
  }
};

// A call left for resolution at the end of the parse.
struct UnresolvedCall {
  std::optional<NodeId> owner_class;
  CallQualifier qualifier;
  NodeId from;
  std::uint32_t line = 0;
  std::optional<std::string> labels = std::nullopt;  // the arguments, as CallSite holds them
  // The call's first byte, for a call the caller's body writes (none for a
  // decorator's, whose names are the enclosing scope's).
  std::optional<std::uint32_t> at = std::nullopt;
};

// Where a field's type came from, weakest first.
enum class FieldTypeSource : std::uint8_t { Constructor = 0, Parameter = 1, Annotation = 2 };

struct FieldType {
  std::string name;        // the class as written: a class-like name, or a dotted chain ending in one
  bool qualified = false;  // spelled with a dotted prefix
  bool operator==(const FieldType&) const = default;
};

// What paths are built from (paths.cc): the names a body assigns (each one
// given one value once keeps it), the module's imports by the name they bind
// (a module: `import a.b as c`; a member: `from a.b import X`), the names
// declared `global`, each function's names once read.
struct PyNames {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct PyPaths {
  PyNames module;
  std::map<std::string, std::string, std::less<>> modules;  // bound name -> module
  std::map<std::string, std::string, std::less<>> members;  // bound name -> module.member
  std::set<std::string, std::less<>> globals;
  std::unordered_map<std::uint32_t, PyNames> functions;  // by the body's start byte, once read
  vesk_code_domain::path_template::ValueMemo values;       // names read as paths, once each
};

struct PyParseState {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module;
  RepoId repo;

  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<UnresolvedCall> calls;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  vesk_code_domain::CodeNav nav;

  std::unordered_map<std::string, NodeId> functions_by_name;
  std::unordered_map<std::string, NodeId> classes_by_name;
  std::unordered_map<OwnedName, NodeId, OwnedNameHash> methods_by_class;
  std::unordered_map<NodeId, std::vector<std::string>> class_bases;
  std::unordered_map<NodeId, std::unordered_set<std::string>> class_attributes;
  std::unordered_set<NodeId> client_endpoints;
  std::unordered_map<std::string, NodeId> sqlalchemy_tables;
  std::unordered_set<std::pair<NodeId, NodeId>, NodePairHash> data_access_pairs;
  std::unordered_set<NodeId> data_entities;
  // A router's prefix by its variable: the text ("${…}" per substitution of
  // a prefix built from parts) with each substitution's expression and key.
  std::unordered_map<std::string, vesk_code_domain::path_template::PathTemplate> router_prefixes;
  // The module's FastAPI routers (`router = APIRouter(...)` at the top):
  // another module may mount them under a prefix of its own.
  std::unordered_set<std::string> fastapi_routers;
  // A router another router of the module includes -> the outermost router
  // including it: the mounts of that one elsewhere go before its routes.
  std::unordered_map<std::string, std::string> router_roots;
  std::unordered_map<OwnedName, FieldTypeSource, OwnedNameHash> field_type_sources;
  std::unordered_set<std::string> module_classes;
  // The names the module gives typing's overload decorator (`from typing
  // import overload`, also from typing_extensions, aliases included) and
  // those modules themselves (`import typing as t`: `@t.overload`).
  std::unordered_set<std::string> overload_names, typing_modules;
  bool imports_django = false;
  // Lists of URL patterns the module assigns at its top (`extra = [path(...)]`)
  // and includes by name (`include(extra)`): read where they are included.
  std::unordered_map<std::string, std::vector<TSNode>> django_lists;
  // How many more patterns of included lists may be read (a bound on
  // malformed input that includes lists in each other or in themselves).
  std::uint32_t django_list_budget = 4096;
  // While a classmethod's body is walked: its first parameter, which names
  // the class (`cls.m()` is a call of the class's own method, as `self.m()`).
  std::string_view class_receiver;
  // The names an import inside a function binds, by function: a call of one
  // in that function is the import's, never the module's function of that name.
  std::unordered_map<NodeId, std::unordered_set<std::string>> local_imports;
  // The functions defined directly in a function's body, by (that function,
  // name): a bare call there names one of these before a module's function.
  std::unordered_map<OwnedName, NodeId, OwnedNameHash> nested_functions;
  // The names each function binds as locals or parameters (not those it
  // declares global), and the parameters of its lambdas and the variables
  // of its comprehensions by the bytes they span: a bare call of one calls
  // its value, no function.
  std::unordered_map<NodeId, std::unordered_set<std::string>> function_locals;
  vesk_code_domain::ScopeLocals expression_locals;
  // Getters of properties (`@property`, `@cached_property`): reading the
  // member runs them.
  std::unordered_set<NodeId> property_ids;

  std::uint64_t django_models = 0;
  std::uint64_t django_implicit_tables = 0;
  std::uint64_t django_queries = 0;
  std::uint64_t routes_composed = 0;
  PyPaths paths;
};

// ---- paths built from parts (paths.cc)

// The module's names, imports and globals; each module constant the file
// fixes whole is recorded on the module by its key ("py:{module}.{NAME}").
void scan_py_paths(std::span<const TSNode> statements, PyParseState& st);
// The path an expression builds, read in the names of the function whose
// body is `body` (none at module level); none without a literal part, unless
// `any_operand` (where the expression can only be a path: a lone
// substitution then reads as one).
std::optional<vesk_code_domain::path_template::PathTemplate> py_path(TSNode expr, TSNode body, PyParseState& st,
                                                                     bool any_operand = false);

// ---- reading

// The source rewritten where the pinned grammar misreads valid code (type
// parameter defaults), or none.
std::optional<std::string> repair_misread_source(std::string_view source, TSNode root);

// ---- shared emitters

NodeId code_id(const PyParseState& st, vesk_core::NodeKindId kind, std::string_view qname);
// The POSITION cell of a node's lines.
Cell position_cell(TSNode node, const PyParseState& st);
// CODE, POSITION and (with a docstring) DOC cells of a node.
std::vector<Cell> build_cells(TSNode node, const PyParseState& st);
void push_ref(PyParseState& st, NodeId from, std::string_view name, vesk_core::EdgeCategoryId category,
              std::uint32_t line);

// ---- visitors (one file each)

// Prescans (django import flag, models, router prefixes).
void scan_django_import(TSNode root, PyParseState& st);
void prescan_models(TSNode root, PyParseState& st);
void scan_router_prefixes(TSNode root, PyParseState& st);
// Prefix `a` before path or prefix `b`, either possibly empty, with their
// substitutions in order.
vesk_code_domain::path_template::PathTemplate join_prefixes(const vesk_code_domain::path_template::PathTemplate& a,
                                                            const vesk_code_domain::path_template::PathTemplate& b);

// (decorators, inner definition) of a decorated_definition.
std::pair<std::vector<TSNode>, std::optional<TSNode>> split_decorated(TSNode decorated);
// `decorators`: those of a decorated class (`@stat("x") class C`).
void visit_class(TSNode cls, PyParseState& st, const std::vector<TSNode>& decorators = {});
// Whether the decorators make the definition an overload stub (typing's
// `@overload`): a signature only, which never stands for the function.
bool is_overload_stub(const std::vector<TSNode>& decorators, const PyParseState& st);
// The names the statements define as functions or methods that are no
// overload stub: a stub of such a name gives way to its implementation.
std::unordered_set<std::string_view> implemented_functions(std::span<const TSNode> statements,
                                                           const PyParseState& st);
// An overload stub of an implemented function: the types its signature names
// are the function's (`id`), and it makes no node of its own.
void overload_stub_refs(TSNode def, NodeId id, PyParseState& st);
void visit_function(TSNode def, std::string_view parent_qname, std::optional<NodeId> enclosing,
                    const std::vector<TSNode>& decorators, PyParseState& st);
void emit_class_attribute(NodeId cls, std::string_view cls_qname, std::string_view name, PyParseState& st);

// Types.
std::optional<FieldType> py_type_name(TSNode node, std::string_view source);
std::optional<FieldType> py_type_name_text(std::string_view text);
std::optional<std::string_view> symbol_tail_name(TSNode n, std::string_view source);
std::optional<std::string_view> first_type_name(TSNode n, std::string_view source);
void emit_type_idents(TSNode annotation, NodeId from, vesk_core::EdgeCategoryId category, PyParseState& st);
void collect_type_refs(TSNode def, NodeId from, PyParseState& st);
void collect_return_type_ref(TSNode def, NodeId from, PyParseState& st);
std::optional<FieldType> constructor_type(TSNode rhs, std::string_view source);
void emit_rhs_constructor_refs(TSNode rhs, NodeId from, PyParseState& st);
void record_field_type(PyParseState& st, NodeId cls, std::string_view field, const FieldType& type,
                       FieldTypeSource source);
// `assignments`: the assignments of a method body, in the order the body's
// walk met them (nested classes and functions left out).
// `receiver`: the method's first parameter when it is a classmethod (a
// `cls.x = Svc()` in `setUpClass` types the field as `self.x = Svc()` does).
void collect_self_attr_rhs_types(std::span<const TSNode> assignments, std::string_view method_name, TSNode def,
                                 NodeId cls, std::string_view cls_qname, std::string_view receiver, PyParseState& st);
// A context manager's `__enter__` or `__aenter__` (`def`): the class its
// return annotation names, as written, kept as the method's return type;
// "Self" for `Self` and for the type variable its first parameter is
// annotated with (the instance itself), "-" for any other annotation.
void record_enter_return_type(TSNode def, NodeId method, PyParseState& st);

// Calls, data access and HTTP clients.
// The attributes and assignments of a method body, in the order its walk met
// them, gathered while its calls are collected.
struct BodyNodes {
  std::vector<TSNode> attributes, assignments;
  // The attributes the body's calls call (`self.m` of `self.m()`).
  std::vector<TSNode> callees;
  // Statements that bind names other than by assignment (loops, `with ...
  // as`, `:=`, `+=`, global and nonlocal) and the body's imports.
  std::vector<TSNode> binders, imports;
};
void collect_calls_in(TSNode start, NodeId from, std::optional<NodeId> owner_class, PyParseState& st,
                      BodyNodes* gather = nullptr);
// The names the function binds as its locals and parameters, read from its
// definition and the walk of its body (see PyParseState::function_locals).
void declare_function_locals(TSNode def, NodeId scope, const BodyNodes& walked, PyParseState& st);
std::vector<TSNode> positional_args(TSNode arguments);
// The attributes a body reads (not calls, not assigns) on a receiver whose
// class the code may write (`self`, a typed local or parameter, `self.x`, a
// constructor call): each may read a property, so each is a reference its
// getter's use binds through (CALLS), once per receiver and name.
void property_reads(const BodyNodes& walked, NodeId from, PyParseState& st);
// The URL text of a string node ("${…}" for each placeholder) and whether it had one.
std::pair<std::string, bool> py_string_path(TSNode n, std::string_view source);

// The types the code writes for a function's locals and parameters, kept as
// the scope's local types: an annotation, or the class a local is
// constructed by when that is the only value the function gives it.
void record_local_types(TSNode def, NodeId scope, const BodyNodes& walked, PyParseState& st);
// An import statement; inside a function (`scope`) its names are the function's.
void read_import_statement(TSNode stmt, std::optional<NodeId> scope, PyParseState& st);
// The imports of a function's body, bound for that function.
void read_scoped_imports(const BodyNodes& walked, NodeId scope, PyParseState& st);

// Routes and injection.
void check_route_decorator(TSNode decorator, NodeId handler, PyParseState& st);
// The lists of URL patterns the module includes by name (django_lists), read
// from its top-level statements before they are dispatched.
void scan_django_lists(std::span<const TSNode> statements, PyParseState& st);
void scan_django_routes(TSNode node, PyParseState& st);
void collect_depends_refs(TSNode def, const std::vector<TSNode>& decorators, NodeId from, PyParseState& st);

}  // namespace vesk_parser_python
