#pragma once
// The per-file accumulator of the Java parser and the helpers every visitor
// shares. parse_file creates one Acc, hands it by reference to every visitor
// and turns it into the FileParse at the end. Nothing here recurses on tree
// depth without a bound: walks keep their pending nodes on explicit stacks and
// nested type declarations stop at MAX_TYPE_DEPTH.
#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/syntax.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/core/ids.h"

namespace vesk_parser_java {

using vesk_code_domain::CallQualifier;
using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// Types nested deeper than this inside one another get no node (and their
// members are not visited), so hostile nesting cannot exhaust a worker's stack.
inline constexpr std::uint32_t MAX_TYPE_DEPTH = 32;

// ---- node helpers

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::start_row;
using vesk_grammars::children_by_field;
using vesk_grammars::field;
using vesk_grammars::named_children;
using vesk_grammars::text;
// The part after the last "." (the whole text without one).
std::string_view last_dotted(std::string_view t);
std::string_view trim(std::string_view t);
// `t` without the double quotes around it.
inline std::string_view strip_quotes(std::string_view t) {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}
// The HTTP verbs, upper case, as client calls and route annotations name them.
inline constexpr std::array<std::string_view, 7> HTTP_VERBS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

// ---- annotation readers

struct OwnAnnotation {
  std::string name;  // simple name, "Entity" for @javax.persistence.Entity
  TSNode node;
};
std::vector<OwnAnnotation> own_annotation_nodes(TSNode decl, std::string_view source);
// The word occurs followed by no ASCII letter, digit or "_" (any occurrence).
bool has_annotation(std::string_view text, std::string_view word);
std::optional<std::string_view> modifiers_text(TSNode decl, std::string_view source);
bool has_modifier(TSNode decl, std::string_view keyword);
std::optional<TSNode> ann_pair_value(TSNode annotation, std::string_view key, std::string_view source);
std::optional<std::string> element_string(TSNode node, std::string_view source);
std::optional<std::string> ann_path(TSNode annotation, std::initializer_list<std::string_view> keys,
                                    std::string_view source);
std::optional<std::string> ann_pair(TSNode annotation, std::string_view source);
std::string java_string_inner(std::string_view literal_text);
std::optional<std::string> annotation_string_arg(TSNode argument_list, std::string_view source);
std::optional<std::string> declared_table(const std::vector<OwnAnnotation>& annotations, bool nosql,
                                          std::string_view source);
std::optional<std::string_view> upper_verb_annotation(std::string_view name);
std::optional<std::string_view> exchange_verb(std::string_view name);
std::optional<std::string_view> verb_in_text(std::string_view text);

// ---- the accumulator

struct MemberRef {
  std::string name;
  std::optional<std::string> qualifier;
  std::optional<std::string> enum_scope;
  NodeId from;
  std::uint32_t line = 0;
};

enum class ClientKind : std::uint8_t { Feign = 0, Exchange = 1, MicroProfile = 2, Retrofit = 3, Micronaut = 4 };

struct ClientIface {
  std::string base_path;
  std::optional<std::string> host;
  ClientKind kind = ClientKind::Feign;
};

enum class LombokCtor : std::uint8_t { Required, All, Absent };

// ---- what paths are built from (paths.cc)

// A field of a class in the file: its initializer (a null node without one),
// whether it is final, and whether it is a constant (static and final).
struct JavaField {
  TSNode value{};
  bool final_field = false;
  bool constant = false;
};
struct JavaClass {
  std::map<std::string, JavaField, std::less<>> fields;
  TSNode body{};
  std::optional<std::set<std::string, std::less<>>> assigned;  // names the body assigns, once read
};
// The names one method declares and the locals given one value once.
struct JavaLocals {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct JavaPaths {
  std::string package;
  std::map<std::string, std::string, std::less<>> imports;         // simple name -> qualified name
  std::map<std::string, std::string, std::less<>> static_imports;  // member name -> qualified member
  std::map<std::string, JavaClass, std::less<>> classes;           // in-file path "Outer.Inner" -> class
  std::unordered_map<std::uint32_t, JavaLocals> methods;           // by the method's start byte, once read
  vesk_code_domain::path_template::ValueMemo values;  // constants and locals read as paths, once each
  std::string file_scope;  // the qualified-name prefix of the file's top-level types
  // The method whose calls are being walked and its in-file class, so a
  // request's path reads that method's names without climbing the tree.
  std::optional<TSNode> where_method;
  std::string where_class;
};

struct Acc {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> client_endpoint_ids;
  std::set<std::pair<NodeId, std::string>> inject_seen;
  std::map<std::string, std::map<std::string, NodeId>> enum_constants;
  std::map<std::string, std::vector<std::string>> enums_by_name;
  std::vector<MemberRef> member_refs;
  std::set<std::tuple<NodeId, std::optional<std::string>, std::string>> member_ref_seen;
  std::uint64_t http_jdk = 0, http_okhttp = 0, http_apache = 0;
  std::uint64_t declarative_clients = 0;
  std::uint64_t declarative_feign = 0, declarative_exchange = 0, declarative_microprofile = 0,
                declarative_retrofit = 0, declarative_micronaut = 0;
  std::uint64_t routes_suppressed = 0;
  std::uint64_t enums = 0, enum_constant_count = 0, enum_methods = 0, enum_const_bodies = 0;
  std::uint64_t jpa_entities = 0, jpa_table_cells = 0;
  bool imports_jdk_http = false, imports_okhttp = false, imports_apache_http = false;
  bool imports_retrofit = false, imports_feign = false, imports_micronaut_client = false;
  // A server library whose routes are registered as app.get("/path", handler) (Javalin, Spark, Jooby, ...).
  bool imports_route_server = false;
  JavaPaths paths;
};

// What the visitors of one file share besides the accumulator.
struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId module;
};

struct TypeCtx {
  std::string_view qname;
  std::string_view route_prefix;
  NodeId type_id;
  NodeId module_id;
  std::optional<ClientIface> client;
  std::optional<std::string_view> enum_scope;
  bool is_component = false;
  LombokCtor lombok_ctor = LombokCtor::Absent;
  std::uint32_t depth = 0;  // nesting depth of the type (0 for a top-level type)
  vesk_code_domain::endpoint::PathHoleList prefix_holes;  // the substitutions of route_prefix
};

struct EnumRefScope {
  std::string_view enum_qname;
  std::set<std::string, std::less<>> constants;
  std::set<std::string, std::less<>> locals;
};

// ---- shared emitters

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
// CODE, POSITION and (with a leading doc comment) DOC cells of a declaration.
using vesk_doc::entity_cells;
std::uint32_t row32(TSNode n);
// A value read out of the analysed code, with secret-like parts masked.
std::string redact(std::string_view value);
// A route a call registers, placed by `position` (a POSITION cell's JSON).
void emit_ktor_route(std::string_view verb, std::string_view route_path, RepoId repo, Acc& acc,
                     std::string position);

// ---- paths built from parts (paths.cc)

// The package, single imports and class fields of the file; each class
// constant it fixes whole is recorded on the module by its key
// ("jvm:{package}.{Class}.{NAME}").
void scan_java_paths(TSNode root, std::string_view source, std::string_view package, std::string_view file_scope,
                     NodeId module, Acc& acc);
// The path an expression builds, read in the context of its method and
// classes; none without a literal part.
std::optional<vesk_code_domain::path_template::PathTemplate> java_path(TSNode expr, std::string_view source, Acc& acc);
// The path of an annotation's value built from constants (`Paths.ITEMS +
// "/{id}"`, `Api.BASE`); none for a literal value (read as before) or none at all.
std::optional<vesk_code_domain::path_template::PathTemplate> annotation_path(TSNode argument_list,
                                                                          std::string_view source, Acc& acc);

// An annotation's name and path argument: a literal as written, or the path
// its constants build, with that path's substitutions.
vesk_code_domain::endpoint::AnnotationPair annotation_pair(const OwnAnnotation& a, std::string_view source, Acc& acc);

// ---- visitors

bool visit_type_decl(TSNode node, const FileCtx& fc, std::string_view scope, NodeId parent, std::uint32_t depth,
                     Acc& acc);
void emit_heritage_ref(std::string_view super_text, vesk_core::EdgeCategoryId category, NodeId type_id,
                       NodeId module_id, std::uint32_t line, Acc& acc);
void entity_class_step(TSNode decl, const FileCtx& fc, std::string_view simple_name, NodeId type_id, Acc& acc);
void data_repository_step(TSNode decl, const FileCtx& fc, NodeId type_id, Acc& acc);

std::uint64_t visit_type_member(TSNode member, const FileCtx& fc, const TypeCtx& tc, Acc& acc);
void push_inject_ref(NodeId injecting, NodeId module, std::string_view type_name,
                     vesk_code_domain::di_stats::DiShape shape, std::uint32_t line, Acc& acc);
std::optional<std::string> injectable_type_name(TSNode type, std::string_view source);
void emit_params_as_injects(TSNode params, std::string_view source, NodeId injecting, NodeId module,
                            vesk_code_domain::di_stats::DiShape shape, Acc& acc);

std::uint64_t visit_enum_body(TSNode body, const FileCtx& fc, const TypeCtx& tc, Acc& acc);
// (USES edges made, unresolved references made)
std::pair<std::uint64_t, std::uint64_t> resolve_member_refs(Acc& acc, NodeId module,
                                                            const std::set<std::string, std::less<>>& imported);

std::uint64_t visit_method(TSNode node, const FileCtx& fc, std::string_view owner_qname, NodeId owner_id,
                           std::string_view route_prefix, const std::optional<ClientIface>& client,
                           std::optional<std::string_view> enum_scope, Acc& acc,
                           const vesk_code_domain::endpoint::PathHoleList& prefix_holes = {});
// The routes of a declaration's own annotations, each placed at the
// declaration in `path`; `prefix_holes` are the substitutions of `prefix`.
std::uint64_t check_route_annotations(TSNode node, std::string_view source, std::string_view path, NodeId handler,
                                      RepoId repo, std::string_view prefix, Acc& acc,
                                      const vesk_code_domain::endpoint::PathHoleList& prefix_holes = {});

// The types a method's names are declared with, as written (generics and
// all): its parameters and local variables (views into the source) and its
// class's fields; read for the calls whose meaning hangs on what their
// receiver is (restTemplate.put(url, body) against map.put("/login", "anon")).
struct DeclaredTypes {
  std::unordered_map<std::string_view, std::string_view> locals;
  const vesk_code_domain::TextMap* fields = nullptr;
  std::optional<std::string_view> of(std::string_view name) const;
};

// `params`: the method's formal parameters, when it has some; `owner`: its class.
void collect_calls_in(TSNode body, const FileCtx& fc, NodeId caller, const EnumRefScope* scope, Acc& acc,
                      TSNode params = TSNode{}, std::optional<NodeId> owner = std::nullopt);
void push_member_ref(Acc& acc, MemberRef ref);
std::optional<TSNode> first_arg(TSNode arguments);

void client_method_call(TSNode call, const FileCtx& fc, NodeId caller, const DeclaredTypes& declared, Acc& acc);
void client_object_creation(TSNode creation, const FileCtx& fc, NodeId caller, Acc& acc);

std::optional<ClientIface> client_iface_of(TSNode type_node, const std::vector<OwnAnnotation>& annotations,
                                           const std::vector<TSNode>& body_methods, const Acc& acc,
                                           std::string_view source);
void client_method_endpoints(TSNode method, NodeId method_id, const FileCtx& fc, const ClientIface& client,
                             Acc& acc);

}  // namespace vesk_parser_java
