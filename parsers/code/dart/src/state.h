#pragma once
// The per-file state of the Dart parser and the tree and string helpers its
// passes share. Every walk keeps its pending nodes on an explicit stack.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_dart {

using vesk_core::NodeId;
using vesk_core::RepoId;
using NameSet = std::set<std::string, std::less<>>;

using vesk_grammars::present;
using vesk_grammars::is;
inline std::string_view kind_of(TSNode n) { return present(n) ? std::string_view(ts_node_type(n)) : std::string_view{}; }
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
// The node's text as UTF-8; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
inline std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }
inline NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

// ---- tree and string utilities
// Named children other than comments.
std::vector<TSNode> solid_children(TSNode n);
// The first direct named child of that kind, or a null node.
TSNode child_of_kind(TSNode n, std::string_view kind);
// The text of the first direct named "identifier" child; none without one.
std::optional<std::string> find_identifier(TSNode n, std::string_view source);
// The first "identifier" at or below the node, pre-order.
std::optional<std::string> first_identifier_text(TSNode n, std::string_view source);
// The node itself or its first descendant of that kind, pre-order.
TSNode first_descendant_of_kind(TSNode n, std::string_view kind);
// A string literal's path text: literal pieces as written, each interpolation
// as the placeholder; without any piece, the text with its quotes trimmed.
std::string dart_string_path(TSNode n, std::string_view source);
std::optional<std::string> url_shaped(std::string text);
bool is_dart_class_name(std::string_view name);
std::string_view trim(std::string_view t);
std::string_view trim_quotes(std::string_view t);
// The name and the value of a variable declarator ("initialized_identifier",
// "static_final_declaration", "initialized_variable_definition").
TSNode declarator_name(TSNode n);
TSNode declarator_value(TSNode n);

// ---- state
struct DartParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::ExportStmt> exports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> endpoint_ids;
  std::unordered_set<NodeId> emitted;
  NameSet file_type_names;
  NameSet dio_receivers;
  std::uint64_t self_calls = 0, bare = 0, local_skip = 0;
  std::uint64_t bodies = 0, top_accessors = 0, bodyless = 0, initialisers = 0;
  std::uint64_t mixins = 0, extensions = 0, extension_types = 0, unnamed_ext_containers = 0, enum_members = 0,
                accessors = 0, ctors = 0, operators = 0, abstract = 0, enum_constants = 0;
  std::uint64_t recorded = 0, endpoints = 0, route_skips = 0;
};

struct DartCtx {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module;
  RepoId repo;
};

// ---- calls
struct CallScope {
  const NameSet& members;
  NameSet locals;
};
void collect_calls_in(TSNode body, const DartCtx& cx, NodeId from, const CallScope& scope, DartParseState& st);

// ---- declarations
void visit_top(TSNode root, const DartCtx& cx, DartParseState& st);
NameSet local_names(TSNode signature, TSNode body, std::string_view source);
void collect_dart_field_types(TSNode body, std::string_view source, NodeId owner, DartParseState& st);
std::optional<std::string> dart_initialiser_type(TSNode declarator, std::string_view source);

// ---- routes, receivers, base URLs, literals
void collect_dio_receivers(TSNode root, std::string_view source, DartParseState& st);
void scan_dart_routes(const DartCtx& cx, DartParseState& st);
struct BaseCounts {
  std::uint64_t bases = 0, copies = 0;
};
BaseCounts collect_base_urls(TSNode root, const DartCtx& cx, DartParseState& st);
std::vector<std::pair<std::string, std::string>> collect_literals(TSNode root, std::string_view source);

}  // namespace vesk_parser_dart
