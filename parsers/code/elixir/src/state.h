#pragma once
// The per-file state of the Elixir parser and the helpers its visitors share.
// Walks below module level keep their pending nodes on explicit stacks.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_elixir {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;

using vesk_grammars::present;
using vesk_grammars::is;
// The node's text; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
std::uint32_t row32(TSNode n);
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);

struct ElixirParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  std::string module_qname;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> endpoint_ids;
  std::uint64_t endpoints = 0, attached = 0, moduledoc = 0, hidden = 0;
};

struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId file_node;
};

// What documentation a definition gets.
namespace doc_choice {
struct Absent {};                    // no attribute: leading comments
struct Explicit { std::string text; };  // a cleaned attribute text
struct Hidden {};                    // the attribute was false
struct LaterClause {};               // an earlier clause of the name was documented or hidden
}  // namespace doc_choice
using DocChoice = std::variant<doc_choice::Absent, doc_choice::Explicit, doc_choice::Hidden, doc_choice::LaterClause>;

// One @doc / @moduledoc attribute: a cleaned text, or nothing for `false`.
struct DocAttr {
  bool is_moduledoc = false;
  std::optional<std::string> text;
};

// ---- shared tree readers (driver.cc)
TSNode find_args(TSNode call);
TSNode do_block_of(TSNode call);
std::string first_arg_text(TSNode args, std::string_view source);
std::vector<Cell> entity_cells_with_doc(TSNode node, const FileCtx& fc, const DocChoice& choice);
// A string literal's text, escapes read.
std::string quoted_text(TSNode str, std::string_view source);
void visit_node(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st);

// ---- functions, calls and imports (functions.cc)
std::string extract_def_name(TSNode args, std::string_view source);
void visit_def(TSNode call, const FileCtx& fc, const std::string& scope, NodeId parent, DocChoice choice,
               ElixirParseState& st);
void visit_import(TSNode call, const FileCtx& fc, ElixirParseState& st);

// The ExUnit blocks of one test module's body: its tests, and the setups
// and describe-level calls whose calls are every test's of their scope.
class ExUnitModule {
 public:
  // Takes a `test`, `describe`, `setup` or `setup_all` call of the module
  // body; false for any other node.
  bool take(TSNode node, const FileCtx& fc, ElixirParseState& st);
  // Each test a FUNCTION of the module named "test <describe> <name>",
  // calling what its block, its setups and its describe call.
  void emit(const FileCtx& fc, const std::string& scope, NodeId module, ElixirParseState& st);

 private:
  struct Test {
    TSNode node;
    std::string name;
    std::size_t describe;  // index into describes_, or npos
  };
  struct Describe {
    std::vector<vesk_code_domain::CallSite> calls;     // its setups' and its own
    std::vector<vesk_code_domain::ImportStmt> imports;  // its aliases, imports and uses
  };
  bool take_in(TSNode node, const FileCtx& fc, ElixirParseState& st, std::size_t describe);
  std::vector<vesk_code_domain::CallSite> setup_;  // the module's setups' calls
  std::vector<Describe> describes_;
  std::vector<std::string> describe_names_;
  std::vector<Test> tests_;
  std::size_t inherited_ = 0;  // the setup calls and describe imports the tests repeat
};

// ---- routes and HTTP clients (routes.cc)
void scan_router(const FileCtx& fc, ElixirParseState& st);
void client_walk(TSNode clause, NodeId function, const FileCtx& fc, ElixirParseState& st);

}  // namespace vesk_parser_elixir
