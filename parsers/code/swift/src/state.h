#pragma once
// The per-file state of the Swift parser and the helpers its visitors share.
// Every walk keeps its pending nodes on an explicit stack.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ascii.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_swift {

using vesk_core::NodeId;
using vesk_core::RepoId;

using vesk_grammars::present;
using vesk_grammars::is;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
// The node's text as UTF-8; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
inline std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }
// A class declaration written as `extension`.
inline bool is_extension(TSNode node) { return is(field(node, "declaration_kind"), "extension"); }
using vesk_core::ascii::trim;
inline NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}
// The first named child of exactly that kind, or a null node.
TSNode first_named_child_of_kind(TSNode n, std::string_view kind);

struct SwiftParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> endpoint_ids;
  std::unordered_set<NodeId> type_ids;
  std::unordered_set<NodeId> member_ids;
  std::unordered_set<NodeId> property_ids;
  NodeId module{};  // the file's MODULE node, once made
  // Where the first node of each type and member id sits in `nodes`, so an
  // extension or a second init folds its cells in without a search.
  std::unordered_map<NodeId, std::size_t> first_at;
  std::uint64_t self_calls = 0, super_calls = 0, inits = 0, deinits = 0, subscripts = 0, computed = 0, fields = 0,
                infix_calls = 0;
};

struct SwiftCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
};

// Types and members: emits the type (or folds an extension into it) and
// walks its body; false when the declaration has no name.
bool visit_type(TSNode node, const SwiftCtx& cx, std::string_view scope, NodeId container,
                vesk_core::NodeKindId kind, SwiftParseState& st);
vesk_core::NodeKindId swift_type_kind(TSNode node);
// The last type identifier of a named type, through optionals; none for
// arrays, dictionaries, tuples and function types.
std::optional<std::string> simple_type_name(TSNode type, std::string_view source);
// A parameter whose type the code names (`p: Price`, `p: Price?`) gives the
// calls on it that type: recorded as a local type of the function.
void record_parameter_types(TSNode decl, std::string_view source, NodeId function, SwiftParseState& st);

// Calls and clients of one body.
void collect_calls_in(TSNode body, std::string_view source, NodeId caller, SwiftParseState& st);
void collect_client_endpoints_in(TSNode body, const SwiftCtx& cx, NodeId caller, SwiftParseState& st);
// The innermost right operand of an operator expression, or a null node.
TSNode infix_rhs(TSNode n);
struct SwiftString {
  std::string text;
  bool interpolated = false;
};
SwiftString swift_string_path(TSNode literal, std::string_view source);

// Argument labels and parameters.
// Whether the declaration is marked private or fileprivate.
bool is_file_private(TSNode node, std::string_view source);
// The parameters of a function or initialiser declaration; `file_only` when
// its enclosing type or extension is private to the file already.
vesk_code_domain::nav_fact::Parameters parameters_of(TSNode decl, std::string_view source, std::string_view path,
                                                     bool file_only);
// The argument labels of a call as CallSite::labels holds them; none for a
// call without arguments written (no call suffix).
std::optional<std::string> call_labels(TSNode call, std::string_view source);

// Route registrations found in the raw text (".get(", ".post(", ...).
void scan_swift_routes(std::string_view source, RepoId repo, SwiftParseState& st);

}  // namespace vesk_parser_swift
