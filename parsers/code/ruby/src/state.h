#pragma once
// The per-file state of the Ruby parser and the helpers its visitors share.
// Every walk keeps its pending nodes on an explicit stack.
#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
#include "vesk/grammars/syntax.h"

namespace vesk_parser_ruby {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
// The first named child; a null node for a null or childless node.
inline TSNode first_named(TSNode n) { return present(n) ? ts_node_named_child(n, 0) : n; }
// The node's text as UTF-8; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
// A class, module or method (and, when asked, a `class << self` block): a
// body walk leaves it to its own visit.
inline bool nested_declaration(TSNode n, bool with_singleton_class) {
  const std::string_view k = kind(n);
  return k == "class" || k == "module" || k == "method" || k == "singleton_method" ||
         (with_singleton_class && k == "singleton_class");
}
std::uint32_t row32(TSNode n);
// A call's receiver and method, each looked up once for the several readers
// of a call in a method body (its call site, a query, a client request).
struct CallParts {
  TSNode receiver, method;
};
inline CallParts call_parts(TSNode call) { return {field(call, "receiver"), field(call, "method")}; }
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
std::string_view strip_quotes(std::string_view t);
// The same-shape rewrite of a valid form the grammar misreads (repair.cc),
// for vesk_grammars::parse_source_repaired; none when the source has none.
std::optional<std::string> repair_misread_source(std::string_view source, TSNode root);

// What paths are built from (paths.cc): the constants the file assigns once
// (by name and by module path, "Api::BASE") and the locals a method assigns once.
struct RbNames {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct RbPaths {
  std::map<std::string, TSNode, std::less<>> constants;
  std::unordered_map<std::uint32_t, RbNames> bodies;  // by the body's start byte, once read
  vesk_code_domain::path_template::ValueMemo values;   // names read as paths, once each
};

struct RubyParseState {
  std::string module_qname;
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> entity_ids;
  std::set<std::pair<NodeId, NodeId>> access_pairs;
  std::unordered_set<NodeId> endpoint_ids;
  std::map<NodeId, std::map<std::string, std::optional<std::string>>> field_types;
  // Whether the file makes the variable of this name from an HTTP client
  // library, by name: the file is searched once per name, not per call.
  std::map<std::string, bool, std::less<>> client_made;
  std::uint64_t client_endpoints = 0, models = 0, table_cells = 0;
  RbPaths paths;
};

// ---- paths built from parts (paths.cc)

// The constants the file assigns once.
void scan_rb_paths(TSNode root, std::string_view source, RubyParseState& st);
// Whether an argument is a path built from parts (an interpolated string, `+`,
// a name): read by rb_path, not as a literal.
bool rb_built(TSNode expr);
// The path an expression builds, read in the locals of `body` (none outside
// a method); none without a literal part.
std::optional<vesk_code_domain::path_template::PathTemplate> rb_path(TSNode expr, TSNode body, std::string_view source,
                                                                     RubyParseState& st);

struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId module;
};

// ---- routes
struct RailsCounters {
  std::uint64_t routes = 0, scopes = 0;
};
void walk_rails(TSNode root, const FileCtx& fc, RubyParseState& st, RailsCounters& counters);
void scan_verb_blocks(TSNode root, const FileCtx& fc, RubyParseState& st);

// ---- data and clients
void model_check(TSNode cls, std::string_view name, NodeId class_id, const FileCtx& fc, RubyParseState& st);
void query_check(const CallParts& call, NodeId method_id, const FileCtx& fc, RubyParseState& st);
// `parts` holds each call's parts, in the order of `calls`.
std::uint64_t http_client_pass(const std::vector<TSNode>& calls, const std::vector<CallParts>& parts,
                               NodeId method_id, const FileCtx& fc, RubyParseState& st, TSNode body = TSNode{});

}  // namespace vesk_parser_ruby
