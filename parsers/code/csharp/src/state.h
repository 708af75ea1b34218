#pragma once
// The per-file visit state of the C# parser and the helpers every visitor
// shares. Nothing here recurses on tree depth: container walks (namespaces and
// nested types) keep explicit frames, body walks explicit node stacks.
#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_csharp {

using vesk_code_domain::CallQualifier;
using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- node helpers

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
// 0-based start row (the runtime keeps rows in 32 bits, so it never exceeds the cap).
inline std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
// Every child, named or not, in order.
std::vector<TSNode> all_children(TSNode n);
// A lambda, anonymous method, local function or class: a body walk of the
// enclosing member stops there (its calls belong to the nested one).
bool nested_kind(TSNode n);
// The node's source bytes; the empty text when not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
std::string_view trim(std::string_view t);
std::string_view last_after(std::string_view t, char sep);
std::string ascii_lower(std::string_view t);
std::string redact(std::string_view value);
// A generic type's name as the binder tells types apart: its identifier and
// the arity its type arguments give, in C#'s own form for an open generic
// ("List<>" for List<string>, "Dictionary<,>" for Dictionary<string, int>);
// none for anything but a generic_name.
std::optional<std::string> generic_type_name(TSNode generic_name, std::string_view source);

// ---- attributes and string literals

struct AttributeRecord {
  std::string name;                 // normalised: last segment, no "Attribute" suffix
  std::optional<std::string> arg;   // first positional string argument
  TSNode node;
};
std::vector<AttributeRecord> own_attribute_nodes(TSNode decl, std::string_view source);
std::optional<std::string> attr_string_arg(TSNode attribute, std::string_view source);
// The first positional argument's expression of an attribute, when it is no
// string literal (a constant, a concatenation: read by cs_path).
std::optional<TSNode> attr_built_arg(TSNode attribute);

// ---- paths built from parts (paths.cc)

struct CsharpParseState;
// The const and static readonly fields of every class of the file.
void scan_cs_paths(TSNode root, std::string_view source, CsharpParseState& st);
// The path an expression builds, read in class `type_name` and the method
// whose body is `body` (either may be absent); none without a literal part
// (`constant_only`: an attribute's value, which the language fixes).
std::optional<vesk_code_domain::path_template::PathTemplate> cs_path(TSNode expr, std::string_view type_name,
                                                                     TSNode body, std::string_view source,
                                                                     CsharpParseState& st, bool constant_only = false);
std::optional<std::string> string_literal_text(TSNode node, std::string_view source);

// ---- the visit state

// What paths are built from (paths.cc): the const and static readonly fields
// of the file's classes (class name -> field -> its value), and each method's
// names once read (the locals given one value once, every name declared).
struct CsLocals {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct CsPaths {
  std::map<std::string, std::map<std::string, TSNode, std::less<>>, std::less<>> classes;
  std::unordered_map<std::uint32_t, CsLocals> methods;  // by the body's start byte
  vesk_code_domain::path_template::ValueMemo values;     // names read as paths, once each
};

struct CsharpParseState {
  std::string module_qname;
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  // The getters of properties (a `get` body, `int Count => Sum();`): reading the property runs them.
  std::unordered_set<NodeId> property_ids;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> endpoint_ids;
  std::unordered_set<NodeId> entity_ids;
  std::uint64_t file_local_in_blocks = 0, block_usings = 0;
  std::uint64_t refit = 0, httpclient = 0, minimal_api = 0;
  std::optional<std::map<std::string, std::string, std::less<>>> table_attributes;
  std::uint64_t contexts = 0, entities = 0, to_table = 0, table_attr = 0, dbset_name = 0, type_name = 0;
  CsPaths paths;
};

struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId module;
};

// ---- shared emitters

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
void push_edge(CsharpParseState& st, NodeId from, NodeId to, vesk_core::EdgeCategoryId category,
               Confidence confidence = Confidence::Strong);

// ---- visitors

// Walks the compilation unit: usings, namespaces, types (with their members)
// and top-level statements, all with explicit frames.
void walk_file(TSNode root, const FileCtx& fc, CsharpParseState& st);

std::optional<std::string> simple_type_name(std::string_view text);
std::optional<std::string> injectable_type_name(TSNode type, std::string_view source);
void emit_param_injects(TSNode list, std::string_view source, NodeId owner, NodeId module,
                        vesk_code_domain::di_stats::DiShape shape, bool require_service_attribute,
                        CsharpParseState& st);

// A route at `site` (the declaration or call that registers it) in the file,
// the substitutions of a path built from parts recorded on it.
NodeId emit_route_node(std::string_view verb, std::string_view path, TSNode site, const FileCtx& fc,
                       CsharpParseState& st, const vesk_code_domain::path_template::PathTemplate* built = nullptr);
std::string replace_route_token(std::string_view text, std::string_view token, std::string_view value);
std::string substitute_route_tokens(std::string_view text, std::string_view controller, std::string_view action);
std::string controller_value(std::string_view type_name);

struct MethodCtx {
  std::string_view parent_qname;
  NodeId parent_id;
  std::string_view route_prefix;
  const vesk_code_domain::path_template::PathTemplate* prefix_built = nullptr;  // a prefix built from constants
  std::string_view type_name;
  bool is_interface = false;
};
std::uint64_t visit_method(TSNode decl, const FileCtx& fc, const MethodCtx& mc, CsharpParseState& st);
// A property's accessors with a body, each a METHOD node holding its body's
// calls: the getter named as the property (`int Count => Sum();` too), the
// setter (or init) NAME.setter. An auto-property (`{ get; set; }`) has none.
void visit_property_accessors(TSNode decl, const FileCtx& fc, const MethodCtx& mc, CsharpParseState& st);
std::optional<TSNode> nth_arg_expr(TSNode call, std::uint32_t n);
std::optional<std::string> member_name_text(TSNode member_access, std::string_view source);

// Route-group variables of one function (or of the top-level statements):
// name -> the literal prefix of the MapGroup chain it is declared from, for a
// variable assigned once.
using RouteGroups = std::map<std::string, std::string, std::less<>>;
RouteGroups route_groups(std::span<const TSNode> roots, std::string_view source);
std::uint64_t scan_minimal_api_routes(TSNode root, const RouteGroups& groups, const FileCtx& fc, NodeId owner,
                                      CsharpParseState& st);
std::string map_group_prefix(TSNode member_access, std::string_view source, const RouteGroups& groups);

void emit_efcore_entities(TSNode decl, const FileCtx& fc, NodeId class_id, CsharpParseState& st);

// The walk codes of the body walks: calls, object creations, the nested
// functions and classes a method's own calls stop at, and literals nothing
// the walks want can sit below.
enum CsWalkCode : std::uint8_t {
  CS_WALK_OTHER,
  CS_WALK_NESTED,
  CS_WALK_INVOCATION,
  CS_WALK_CREATION,
  CS_WALK_OPAQUE,
  CS_WALK_LOCAL,  // a declaration of locals: variables, a foreach variable, an `out` variable
  CS_WALK_MEMBER,  // a member access (`c.Total`), which may run a property's accessor
};
std::uint8_t cs_walk_code(TSNode n);
// A call or object creation of a method body, and whether it lies inside a
// nested function or class (nested_kind) of the body.
struct BodyNode {
  TSNode node;
  bool nested;
  TSNode parent{};  // the node's parent (for a member access; null for the others)
};
// The calls (anywhere), object creations, member accesses and local declarations (outside
// nested functions and classes) of a method body, in the order a walk on an explicit stack of
// named children (last child first) meets them.
std::vector<BodyNode> body_nodes(TSNode body);
// The route one Map call makes (1), or 0.
std::uint64_t minimal_api_route_at(TSNode n, const RouteGroups& groups, const FileCtx& fc, NodeId owner,
                                   CsharpParseState& st, std::string_view type_name = {}, TSNode body = TSNode{});
std::uint64_t client_walk(std::span<const BodyNode> body, const FileCtx& fc, NodeId caller, CsharpParseState& st,
                          std::string_view type_name = {}, TSNode body_node = TSNode{});
std::uint64_t client_verb_attributes(TSNode decl, const FileCtx& fc, NodeId caller, CsharpParseState& st);

}  // namespace vesk_parser_csharp
