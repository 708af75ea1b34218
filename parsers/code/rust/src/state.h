#pragma once
// The per-file state of the Rust parser and the helpers its visitors share.
// Every walk over syntax keeps its pending nodes on an explicit stack; the
// token-tree scan recurses, bounded by a fixed depth.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/scope_locals.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"
#include "vesk/parser_rust/parse.h"

namespace vesk_parser_rust {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::field;
using vesk_grammars::named_children;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
// The node's text; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) {
  return present(n) ? vesk_grammars::text(n, source) : std::string_view{};
}
inline std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);

struct RustParseState {
  std::optional<NodeId> module_id;
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  // The parameters and `let` bindings of the file's functions, closures,
  // arms and loops by the bytes where each is visible: a bare call of one
  // calls its value (`let g = |v| v; g(1)`), no function.
  vesk_code_domain::ScopeLocals locals;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> client_endpoint_ids;
  std::uint64_t client_endpoints = 0;
  std::uint64_t macro_call_sites = 0;
  std::uint64_t macro_invocations = 0;
  std::uint64_t route_verb_snaps = 0;
};

// ---- names, paths and bindings
using VariantSeen = std::set<std::pair<std::string, std::string>>;
std::optional<std::string> rust_type_name(TSNode type, std::string_view source,
                                          const std::optional<std::string>& self_type);
std::optional<std::pair<std::string, std::string>> variant_path(TSNode node, std::string_view source);
void push_variant_ref(TSNode node, std::string_view source, NodeId from, VariantSeen& seen, RustParseState& st);
std::optional<std::string> binding_ident(TSNode pattern, std::string_view source);
std::optional<std::string> self_field_alias(TSNode node, std::string_view source);
// True for "_" or a lower-case letter (Unicode) at the start of the text.
bool starts_lowercase(std::string_view text);

// ---- use trees
void walk_use_tree(TSNode node, std::string_view source, std::string_view from_module, RustParseState& st);

// ---- items
void visit_items(TSNode root, std::string_view module_qname, std::string_view source, std::string_view path,
                 RepoId repo, RustParseState& st);

// ---- bodies
// Local types of one function body; the same walk lists the body's call
// expressions outside nested functions, in source order, into `calls`, and
// what `collect_calls_in` acts on into `call_walk`, in the order a walk on an
// explicit stack of named children meets them.
void collect_local_types(TSNode fn, TSNode body, std::string_view source, NodeId fn_id,
                         const std::optional<std::string>& self_type, RustParseState& st,
                         std::vector<TSNode>& calls, std::vector<TSNode>& call_walk);
void record_parameter(TSNode param, std::string_view source, NodeId fn_id, const std::optional<std::string>& self_type,
                      RustParseState& st);
void record_unknown_bindings(TSNode pattern, std::string_view source, NodeId fn_id, RustParseState& st);
void collect_calls_in(const std::vector<TSNode>& call_walk, std::string_view source, NodeId fn_id,
                      std::string_view fn_qname, RustParseState& st);

// ---- routes and clients
// Where a route is registered: its file and 0-based line.
struct RoutePlace {
  std::string_view file;
  std::uint32_t row = 0;
};
void scan_route_calls(std::string_view source, std::string_view file, RepoId repo, RustParseState& st);
void scan_path_anchor_chain(std::string_view source, std::string_view anchor, std::string_view file, RepoId repo,
                            RustParseState& st);
// Client endpoints of a body's call expressions (as collect_local_types lists them).
std::uint64_t collect_client_endpoints_of(const std::vector<TSNode>& calls, std::string_view source, NodeId fn_id,
                                          RepoId repo, std::string_view path, RustParseState& st);
// A ROUTE node; with a place, its POSITION there.
void emit_route(std::string_view method, std::string_view path, RepoId repo, Confidence confidence,
                RustParseState& st, std::optional<NodeId> handled_by, const RoutePlace* place = nullptr);

}  // namespace vesk_parser_rust
