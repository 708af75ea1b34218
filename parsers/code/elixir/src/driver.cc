// The parse entry: the file's MODULE node, modules, structs and protocols with
// their documentation attributes, and the summary lines.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_elixir/parse.h"

namespace vesk_parser_elixir {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

// The id is built from the repo, kind and qualified name alone, with no line or arity, so clauses
// of one function in one scope get the same id, while a struct and a function of equal name differ
// by kind.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

namespace {

// Modules nested deeper than this are not visited: each module's CODE cell
// holds its whole text, and the module walk recurses once per level.
constexpr int MAX_MODULE_DEPTH = 64;

std::string_view trim(std::string_view t) { return vesk_core::ascii::trim(t, vesk_core::ascii::is_json_space); }

// Looks at direct named children only and gives a null node when none matches, so callers test the
// result with present().
TSNode first_child_of_kind(TSNode n, std::string_view k) {
  for (TSNode c : named_children(n))
    if (is(c, k)) return c;
  return TSNode{};
}

// The call under `@name ...`, whose target names the attribute.
TSNode attribute_call(TSNode n) {
  if (!is(n, "unary_operator")) return TSNode{};
  // `@doc "x"` is a unary operator whose operand is the call `doc "x"`. A bare read such as
  // `@limit` has no call under it and gives a null node.
  if (!is(field(n, "operator"), "@")) return TSNode{};
  const TSNode operand = field(n, "operand");
  return is(operand, "call") ? operand : TSNode{};
}

}  // namespace

// Joins the pieces between the delimiters, leaving the quotes out. An interpolation stays as its
// source text, and `a\nb\"c` becomes `a b"c`: the line break escape turns into a blank and the
// escaped quote loses its backslash. Longer escapes are kept as written.
std::string quoted_text(TSNode str, std::string_view source) {
  std::string out;
  for (TSNode c : named_children(str)) {
    const std::string_view k = ts_node_type(c);
    const std::string_view t = text_of(c, source);
    if (k == "interpolation" || k == "quoted_content") {
      out += t;
    } else if (k == "escape_sequence") {
      if (t.empty()) continue;
      if (t == "\\n" || t == "\\t" || t == "\\r") out += ' ';
      else if (t.size() == 2 && t[0] == '\\') out += t[1];
      else out += t;
    }
  }
  return out;
}

namespace {

// White space collapsed to single blanks, at most 500 bytes on a character
// boundary.
std::string clean_doc(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing white space leaves an empty word here, so no blank is added at the end.
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  if (out.size() > 500) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If a three-byte
    // character fills bytes 499 to 501, the cut moves from 500 to 499 and the whole character
    // goes. A blank left at the new end is then removed.
    std::size_t cut = 500;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  }
  return out;
}

// Two levels of "none" matter to callers: nullopt means the node is no documentation attribute
// this code reads, while an attribute with no text means `@doc false` or `@moduledoc false`. A
// keyword value such as `@doc since: "1.0"` falls in the first group.
std::optional<DocAttr> doc_attr_text(TSNode n, std::string_view source) {
  const TSNode call = attribute_call(n);
  if (!present(call)) return std::nullopt;
  const TSNode target = field(call, "target");
  if (!is(target, "identifier")) return std::nullopt;
  const std::string_view name = text_of(target, source);
  if (name != "moduledoc" && name != "doc") return std::nullopt;
  const TSNode args = find_args(call);
  if (!present(args) || ts_node_named_child_count(args) == 0) return std::nullopt;
  const TSNode value = ts_node_named_child(args, 0);
  DocAttr attr{name == "moduledoc", std::nullopt};
  if (is(value, "string") || is(value, "sigil")) attr.text = clean_doc(quoted_text(value, source));
  else if (is(value, "boolean") && text_of(value, source) == "false") attr.text = std::nullopt;
  else return std::nullopt;
  return attr;
}

// Checks only the block's own children, so a nested module's moduledoc is not taken for the outer
// one. If several are written, the last wins.
DocChoice moduledoc_choice(TSNode do_block, std::string_view source) {
  DocChoice choice = doc_choice::Absent{};
  for (TSNode c : named_children(do_block))
    if (auto attr = doc_attr_text(c, source); attr && attr->is_moduledoc) {
      if (attr->text) choice = doc_choice::Explicit{*attr->text};
      else choice = doc_choice::Hidden{};
    }
  return choice;
}

// An explicit but empty text is not counted, in step with entity_cells_with_doc, which writes no
// DOC cell for it.
void count_module_doc(const DocChoice& choice, ElixirParseState& st) {
  if (auto* e = std::get_if<doc_choice::Explicit>(&choice); e && !e->text.empty()) ++st.moduledoc;
  if (std::holds_alternative<doc_choice::Hidden>(choice)) ++st.hidden;
}

std::string_view after_last(std::string_view text, std::string_view sep) {
  const std::size_t at = text.rfind(sep);
  return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

// Declared ahead because the walk is mutually recursive: a module body visits its statements, and
// a nested defmodule walks its own body.
void visit_node_at(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st,
                   int depth);

// A module body: documentation attributes wait for the clause they precede.
void walk_module_body(TSNode do_block, const FileCtx& fc, const std::string& scope, NodeId module,
                      ElixirParseState& st, int depth) {
  std::optional<DocAttr> pending;
  // Names that already had a `@doc`, `@doc false` included. The key is the name without arity, so
  // an undocumented add/3 after a documented add/2 counts as a later clause.
  std::unordered_set<std::string> named;
  // ExUnit's blocks are read in test code only.
  std::optional<ExUnitModule> exunit;
  if (vesk_code_domain::is_test_path(fc.path)) exunit.emplace();
  for (TSNode child : named_children(do_block)) {
    // Skipped before any reset, so a comment between `@doc` and its function does not drop the
    // waiting text.
    if (is(child, "comment")) continue;
    // ExUnit blocks are offered first and only collected here. Their nodes are emitted after the
    // loop, so a `setup` written below a test still contributes its calls to that test.
    if (exunit && exunit->take(child, fc, st)) {
      pending.reset();
      continue;
    }
    if (auto attr = doc_attr_text(child, fc.source)) {
      // A moduledoc was already read by visit_defmodule and leaves a waiting `@doc` alone. A
      // second `@doc` replaces the first.
      if (!attr->is_moduledoc) pending = std::move(attr);
      continue;
    }
    // Other attributes, such as a `@spec` between `@doc` and `def`, keep the documentation
    // waiting.
    if (present(attribute_call(child))) continue;
    if (is(child, "call")) {
      const std::string_view target = text_of(field(child, "target"), fc.source);
      const TSNode args = find_args(child);
      if ((target == "def" || target == "defp") && present(args)) {
        const std::string name = extract_def_name(args, fc.source);
        if (!name.empty()) {
          DocChoice choice = doc_choice::Absent{};
          // With `@doc "Adds."` above the first of two add clauses, the first is Explicit and the
          // second LaterClause. Absent would instead let the second take a leading comment as its
          // documentation.
          if (!pending) {
            if (named.contains(name)) choice = doc_choice::LaterClause{};
          } else {
            named.insert(name);
            if (pending->text) choice = doc_choice::Explicit{*pending->text};
            else choice = doc_choice::Hidden{};
          }
          visit_def(child, fc, scope, module, std::move(choice), st);
          pending.reset();
          continue;
        }
      }
    }
    // Any other statement uses up the waiting `@doc`, so it cannot attach to a function further
    // down.
    pending.reset();
    visit_node_at(child, fc, scope, module, st, depth);
  }
  if (exunit) exunit->emit(fc, scope, module, st);
}

void visit_defmodule(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st,
                     int depth) {
  const TSNode args = find_args(node);
  if (!present(args)) return;
  const std::string name = first_arg_text(args, fc.source);
  if (name.empty()) return;
  // For scope `m` and `defmodule App.Accounts` the qualified name is `m::App.Accounts`, while
  // navigation records the short name `Accounts`.
  const std::string qname = fmt::format("{}::{}", scope, name);
  const NodeId id = code_id(fc.repo, nk::PACKAGE, qname);
  const TSNode body = do_block_of(node);
  const DocChoice choice = present(body) ? moduledoc_choice(body, fc.source) : DocChoice{doc_choice::Absent{}};
  count_module_doc(choice, st);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells_with_doc(node, fc, choice)});
  st.edges.push_back({parent, id, ec::CONTAINS, Confidence::Strong, {}});
  st.nav.record(id, after_last(name, "."), qname, nk::PACKAGE, parent);
  // The depth starts at 0 for a module at file level, so bodies are walked for 64 nested levels. A
  // module one level deeper still gets its node and edge, but its body is not walked.
  if (present(body) && depth < MAX_MODULE_DEPTH) walk_module_body(body, fc, qname, id, st, depth + 1);
}

void visit_defstruct(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st) {
  // A struct has no name of its own in the source, so the fixed `__struct__` under the enclosing
  // scope identifies it.
  const std::string qname = fmt::format("{}::__struct__", scope);
  const NodeId id = code_id(fc.repo, nk::STRUCT, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells_with_doc(node, fc, doc_choice::Absent{})});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, "__struct__", qname, nk::STRUCT, parent);
}

void visit_defprotocol(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent,
                       ElixirParseState& st) {
  const TSNode args = find_args(node);
  if (!present(args)) return;
  const std::string name = first_arg_text(args, fc.source);
  if (name.empty()) return;
  const std::string qname = fmt::format("{}::{}", scope, name);
  const NodeId id = code_id(fc.repo, nk::INTERFACE, qname);
  // The body is read here for its moduledoc only; its functions are not visited.
  const TSNode body = do_block_of(node);
  const DocChoice choice = present(body) ? moduledoc_choice(body, fc.source) : DocChoice{doc_choice::Absent{}};
  count_module_doc(choice, st);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells_with_doc(node, fc, choice)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, nk::INTERFACE, parent);
}

// Only calls with a known target word do anything; other nodes are ignored. A `def` in a module
// body normally goes straight to visit_def with its documentation choice, so the Absent passed
// here serves one outside a module.
void visit_node_at(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st,
                   int depth) {
  if (!is(node, "call")) return;
  const TSNode target = field(node, "target");
  if (!present(target)) return;
  const std::string_view t = text_of(target, fc.source);
  if (t == "defmodule") visit_defmodule(node, fc, scope, parent, st, depth);
  else if (t == "defstruct") visit_defstruct(node, fc, scope, parent, st);
  else if (t == "defprotocol") visit_defprotocol(node, fc, scope, parent, st);
  else if (t == "def" || t == "defp") visit_def(node, fc, scope, parent, doc_choice::Absent{}, st);
  else if (t == "use" || t == "alias" || t == "import") visit_import(node, fc, st);
}

}  // namespace

TSNode find_args(TSNode call) { return first_child_of_kind(call, "arguments"); }
TSNode do_block_of(TSNode call) { return first_child_of_kind(call, "do_block"); }

std::string first_arg_text(TSNode args, std::string_view source) {
  for (TSNode c : named_children(args)) {
    const std::string_view t = trim(text_of(c, source));
    if (is(c, "alias") || is(c, "identifier") || is(c, "atom")) return std::string(t);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// Only Absent falls back to the comment above the node. Hidden, LaterClause and an empty Explicit
// get no DOC cell, so `@doc false` is not undone by a nearby comment.
std::vector<Cell> entity_cells_with_doc(TSNode node, const FileCtx& fc, const DocChoice& choice) {
  std::vector<Cell> cells{Cell{ck::CODE, CellPayload::text(std::string(text_of(node, fc.source)))},
                          Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(node, fc.path))}};
  if (std::holds_alternative<doc_choice::Absent>(choice)) {
    if (auto doc = vesk_doc::leading_doc(node, fc.source)) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
  } else if (auto* e = std::get_if<doc_choice::Explicit>(&choice); e && !e->text.empty()) {
    cells.push_back(Cell{ck::DOC, CellPayload::text(e->text)});
  }
  return cells;
}

void visit_node(TSNode node, const FileCtx& fc, const std::string& scope, NodeId parent, ElixirParseState& st) {
  visit_node_at(node, fc, scope, parent, st, 0);
}

// Fails only when parse_source does; the first syntax error's row is otherwise reported in the
// result. Declarations are visited first, then routes are scanned, and the collected state is
// moved out last.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_elixir());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Every TSNode refers into this tree, so it must stay alive until the last use of root at the
  // end of the function.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  ElixirParseState st;
  st.module_qname = std::string(module_qname);
  // This node is the parent of all top-level declarations, and its qualified name is the scope
  // their names start from.
  const NodeId file_node = code_id(repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, file_node, repo, root, source, path, module_qname);
  const FileCtx fc{source, path, repo, file_node};
  for (TSNode child : vesk_grammars::named_children_through_errors(root)) visit_node(child, fc, st.module_qname, file_node, st);
  // In test code a verb call with a path makes a request (a ConnCase test's
  // get(conn, "/users")): it declares no route.
  if (!vesk_code_domain::is_test_path(path)) scan_router(fc, st);

  using vesk_core::diag::diag_line;
  // A file without any counted documentation attribute logs nothing.
  if (st.attached + st.moduledoc + st.hidden != 0)
    diag_line(fmt::format("[doc] elixir attrs attached={} moduledoc={} hidden={} path={}", st.attached, st.moduledoc,
                          st.hidden, path));
  if (st.endpoints != 0) diag_line(fmt::format("[elixir-http-client] {} endpoints in {}", st.endpoints, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.refs);
  fp.nav = std::move(st.nav);
  // Runs after the moves because it works on fp, which by now holds the calls collected above.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "elixir"), source, "elixir", fp);
  return fp;
}

}  // namespace vesk_parser_elixir
