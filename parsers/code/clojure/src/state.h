#pragma once
// The per-file state of the Clojure parser and the tree readers its parts
// share. Walks below the top-level forms keep their nodes on explicit stacks.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_clojure {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_grammars::field;
using vesk_grammars::named_children;

using vesk_grammars::present;
using vesk_grammars::is;
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
inline std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

// The children under the "value" field: a collection's elements.
inline std::vector<TSNode> values(TSNode n) { return vesk_grammars::children_by_field(n, "value"); }
// The text of the first (second) direct named "sym_lit" child.
std::optional<std::string_view> first_symbol(TSNode n, std::string_view source);
std::optional<std::string_view> second_symbol(TSNode n, std::string_view source);
// The text between the quotes of a "..." literal, escapes left as written.
std::optional<std::string_view> str_content(TSNode n, std::string_view source);

struct ClojureParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::CallSite> unread_calls;  // calls inside anonymous functions, never bound
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  vesk_code_domain::CodeNav nav;
  std::unordered_map<std::string, std::string> aliases;
  std::unordered_set<NodeId> endpoint_ids;
  std::uint64_t clj_http_calls = 0, hato_calls = 0, docstrings_attached = 0, ns_docstrings = 0;
};

struct FileCtx {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  RepoId repo;
  NodeId module;
};

// ---- requires and call sites (requires.cc)
void collect_require(TSNode node, const FileCtx& fc, ClojureParseState& st);
void walk_call_sites(TSNode form, NodeId caller, const FileCtx& fc, ClojureParseState& st);

// ---- routes and clients (http.cc)
void scan_routes(const FileCtx& fc, ClojureParseState& st);
void walk_client_calls(TSNode form, NodeId caller, const FileCtx& fc, ClojureParseState& st);

}  // namespace vesk_parser_clojure
