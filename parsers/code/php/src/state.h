#pragma once
// The per-file state of the PHP parser and the helpers its visitors share.
// Every walk keeps its pending nodes on an explicit stack; nothing recurses on
// tree depth.
#include <tree_sitter/api.h>

#include <cstdint>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_php {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::named_children;
using vesk_grammars::text;
std::string_view trim(std::string_view t);
// The part after the last "\" (the whole text without one).
std::string_view after_last_backslash(std::string_view t);
// Nested classes, closures written with `function` and nested functions
// belong to their own scope; arrow functions share the enclosing one.
bool closed_scope(TSNode n);
std::uint32_t row32(TSNode n);
bool iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view t);

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
using vesk_doc::entity_cells;

// A type declared in the file, for the shadowing test of use clauses.
struct OwnType {
  std::string name;
  std::string ns;  // "::"-joined namespace, empty at the global scope
};

// Variable (with its "$") to class short name, one map per function body.
using LocalTypes = std::map<std::string, std::string, std::less<>>;

// One namespace region of the file, for resolving written type names.
struct PhpScope {
  std::string ns;  // backslash form, empty for the global scope
  std::map<std::string, std::string, std::less<>> uses;  // lower-cased key to imported path
  std::set<std::string, std::less<>> models;              // lower-cased model short names
  std::size_t start = 0, end = SIZE_MAX;
  std::string resolve(std::string_view name) const;
  bool is_explicit(std::string_view name) const;
};

// What paths are built from (paths.cc): the variables a body assigns once,
// the constants of the file's classes (with the bytes each class spans, for
// self::X) and its define()d names.
struct PhpNames {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct PhpClass {
  std::map<std::string, TSNode, std::less<>> constants;
  std::uint32_t start = 0, end = 0;
};
struct PhpPaths {
  std::map<std::string, PhpClass, std::less<>> classes;
  std::map<std::string, TSNode, std::less<>> defines;
  std::unordered_map<std::uint32_t, PhpNames> bodies;  // by the body's start byte, once read
  vesk_code_domain::path_template::ValueMemo values;    // names read as paths, once each
  TSNode root{};                                         // the file, whose top level is a body too
};

struct PhpParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  std::string module_qname;
  std::vector<OwnType> own_types;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> client_endpoint_ids;
  std::uint64_t scoped_types = 0, braced_uses = 0, shadowed_uses = 0;
  // Eloquent: the scopes, the model classes (by start byte), the entities and
  // (caller, entity) accesses already made, and the summary counters.
  std::vector<PhpScope> scopes;
  std::set<std::uint32_t> model_starts;
  std::unordered_set<NodeId> entity_ids;
  std::set<std::pair<NodeId, NodeId>> access_pairs;
  std::uint64_t models = 0, table_cells = 0, queries = 0;
  PhpPaths paths;
};

struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId module;
};

bool php_debug();
bool qname_debug();

// ---- paths built from parts (paths.cc)

// The constants and define()d names of the file.
void scan_php_paths(TSNode root, std::string_view source, PhpParseState& st);
// The path an expression builds, read in the variables of `body` (the file's
// top level when absent); none without a literal part.
std::optional<vesk_code_domain::path_template::PathTemplate> php_path(TSNode expr, TSNode body,
                                                                      std::string_view source, PhpParseState& st);

// ---- attributes and routes
struct OwnAttribute {
  std::string name;  // last "\" segment, trimmed
  TSNode node;
};
std::vector<OwnAttribute> own_attributes(TSNode decl, std::string_view source);
// The content of the first quoted string (a backslash takes the next byte in).
std::optional<std::string> extract_first_string(std::string_view t);
std::uint64_t check_route_attrs(TSNode decl, const FileCtx& fc, NodeId handler, std::string_view prefix,
                                PhpParseState& st);

// ---- classes, calls
bool visit_class(TSNode node, const FileCtx& fc, std::string_view container_qname, NodeId container_id,
                 PhpParseState& st);
// What one walk of a function or method declaration finds: the classes its
// typed parameters and `new` assignments give local variables, and the call
// expressions of its body (outside nested functions and classes) in the
// order a walk on an explicit stack of named children meets them.
struct DeclWalk {
  LocalTypes locals;
  LocalTypes written;  // variable (with its "$") to its type or class as written (\GuzzleHttp\Client, ?Client)
  std::vector<TSNode> calls;
};
DeclWalk walk_decl(TSNode decl, TSNode body, std::string_view source);
void collect_calls_in(const DeclWalk& walked, const FileCtx& fc, NodeId caller, PhpParseState& st);

// ---- HTTP clients and the string readers they share
std::optional<std::string_view> php_http_verb(std::string_view word);
std::string php_string_inner(TSNode str, std::string_view source);
std::string php_encapsed_template(TSNode str, std::string_view source);
std::optional<std::string> php_literal_string(TSNode expr, std::string_view source);
TSNode nth_arg(TSNode arguments, std::size_t n);
TSNode arg_expr(TSNode arg);
// A class's properties (without their "$") to the type or class written for
// them: a typed property, a promoted constructor parameter, or
// $this->name = new T(...) anywhere in the class.
LocalTypes property_types(TSNode cls, std::string_view source);
// `properties`: those of the class the body belongs to, if any.
void collect_client_endpoints_in(TSNode body, const DeclWalk& walked, const FileCtx& fc, NodeId caller,
                                 PhpParseState& st, const LocalTypes* properties = nullptr);

// ---- Eloquent
void eloquent_prescan(TSNode root, std::string_view source, PhpParseState& st);
void emit_model_entity(TSNode cls, std::string_view name, NodeId class_id, const FileCtx& fc, PhpParseState& st);
void eloquent_query_site(TSNode call, const FileCtx& fc, NodeId caller, PhpParseState& st);

}  // namespace vesk_parser_php
