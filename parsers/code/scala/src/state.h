#pragma once
// Per-file state of the Scala parser, shared by the walk of the entry and the
// steps it runs on each definition (calls, client calls, injection).
#include <tree_sitter/api.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_scala {

struct ScalaParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<vesk_core::NodeId> emitted_endpoints;                 // client ENDPOINT nodes already made
  std::set<std::pair<vesk_core::NodeId, std::string>> inject_seen;         // (receiver, type name) already injected
  std::uint64_t client_count = 0;                                          // client calls recorded in the file
};

// The texts under field `name` of a "type_parameters" node, in order; empty
// for a null node.
std::vector<std::string> type_param_names(TSNode type_params, std::string_view source);

// Records every call of a definition body as a CallSite. A bare call is a
// call on the enclosing type when `in_type` holds. Lambdas, nested
// definitions and nested types are not entered.
void collect_calls_in(TSNode start, std::string_view source, vesk_core::NodeId caller, bool in_type,
                      ScalaParseState& st);

// Records the outgoing HTTP calls of a definition body (Akka/Pekko request
// values, Play WS requests, sttp verb methods with a "uri" literal) as client
// endpoints called from `caller`; gives how many were recorded.
std::uint64_t collect_client_endpoints_in(TSNode start, std::string_view source, vesk_core::NodeId caller,
                                          vesk_core::RepoId repo, std::string_view path, ScalaParseState& st);

// Injection: context-parameter lists of a function, method or value.
void emit_context_param_injects(TSNode def, std::string_view source, vesk_core::NodeId def_id,
                                vesk_core::NodeId module, ScalaParseState& st);
// Injection read from a type's header: @Inject annotations and constructor
// parameter lists of injected, role-named or context lists.
void emit_header_injects(TSNode type, std::string_view source, vesk_core::NodeId type_id, vesk_core::NodeId module,
                         const std::vector<std::string>& type_params, std::string_view type_name,
                         ScalaParseState& st);
// `val x = wire[T]` in a type body injects T into the type.
void emit_wire_inject(TSNode member, std::string_view source, vesk_core::NodeId type_id, vesk_core::NodeId module,
                      ScalaParseState& st);

}  // namespace vesk_parser_scala
