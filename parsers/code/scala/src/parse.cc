// The parse entry: the MODULE node, package clauses and imports, top-level
// functions, and types with their members and parents.
#include <fmt/format.h>
#include <tree_sitter/api.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "routes.h"
#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_scala/parse.h"

namespace vesk_parser_scala {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// Gates one diagnostic line at the end of parse_file; nodes and qualified names are the same
// either way.
bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

namespace {

using vesk_grammars::field;
using vesk_grammars::named_children;
std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }

// Types nested deeper than this get no node and their members are not
// visited: each node holds its definition's text, so a deep tower of types
// would cost memory quadratic in its height.
constexpr std::uint32_t MAX_TYPE_DEPTH = 32;

// Named children under one field name, in order (the grammar files the
// "with" keywords of a parent list under the same field).
std::vector<TSNode> field_children(TSNode n, std::string_view name) {
  std::vector<TSNode> out;
  // A cursor is used because it tells the field name of each child it stands on. It owns memory,
  // so every path has to reach the delete below.
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const char* f = ts_tree_cursor_current_field_name(&c);
      // The named test drops the "with" keywords, leaving just the parent types of the clause.
      if (f && name == f && ts_node_is_named(ts_tree_cursor_current_node(&c))) out.push_back(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return out;
}

std::string_view trim(std::string_view t) { return vesk_code_domain::unicode_ws::trim(t); }

// CODE and POSITION are present on every definition; DOC is added only when a leading comment was
// found.
std::vector<Cell> entity_cells(TSNode node, std::string_view source, std::string_view path) {
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::CODE, CellPayload::text(std::string(text_of(node, source)))});
  cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(node, path))});
  if (auto doc = vesk_doc::leading_doc(node, source)) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
  return cells;
}

// What stays the same for one file. The views borrow the arguments of parse_file, so a FileCtx
// must not outlive that call.
struct FileCtx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
  NodeId module;
};

// "a::b" and "Foo" give "a::b::Foo"; an empty scope gives plain "Foo" without a leading "::".
std::string join(std::string_view scope, std::string_view name) {
  return scope.empty() ? std::string(name) : fmt::format("{}::{}", scope, name);
}

// The id comes from repo, kind and qualified name and not from the position, so moving a
// definition within its file keeps its id. Node, DEFINES edge and navigation entry are added
// together to stay in step.
NodeId emit(TSNode node, std::string_view name, const std::string& qname, vesk_core::NodeKindId kind, NodeId parent,
            const FileCtx& fc, ScalaParseState& st) {
  const NodeId id = NodeId::from_parts("code", fc.repo, kind, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(node, fc.source, fc.path)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
  return id;
}

// In "class A extends B with C", B is left as INHERITS_FROM and C as IMPLEMENTS. The order alone
// decides, whether or not B is a trait.
void heritage(TSNode type, NodeId type_id, const FileCtx& fc, ScalaParseState& st) {
  const TSNode extend = field(type, "extend");
  if (ts_node_is_null(extend)) return;
  bool first = true;
  for (TSNode parent : field_children(extend, "type")) {
    std::string_view t = text_of(parent, fc.source);
    // Type arguments go first: "Base[x.Y]" must become "Base" before the last separator is
    // searched, or the cut would land inside the brackets and give "Y]".
    t = trim(t.substr(0, t.find('[')));
    if (const std::size_t cut = t.find_last_of(".:"); cut != std::string_view::npos) t = trim(t.substr(cut + 1));
    // An empty name does not use up the first place, so the next parent still gets INHERITS_FROM.
    if (t.empty()) continue;
    st.unresolved.push_back({type_id, fc.module, vesk_code_domain::call_qualifier::Bare{std::string(t)},
                             first ? ec::INHERITS_FROM : ec::IMPLEMENTS, ts_node_start_point(parent).row});
    first = false;
  }
}

// Everything a function or method definition adds besides its node: context
// parameters, calls and client calls of its body.
void definition_steps(TSNode def, NodeId id, bool in_type, const FileCtx& fc, ScalaParseState& st) {
  // Runs ahead of the body check, so an abstract method's context parameters are recorded too.
  emit_context_param_injects(def, fc.source, id, fc.module, st);
  const TSNode body = field(def, "body");
  if (ts_node_is_null(body)) return;
  collect_calls_in(body, fc.source, id, in_type, st);
  st.client_count += collect_client_endpoints_in(body, fc.source, id, fc.repo, fc.path, st);
}

// Objects share the CLASS kind with classes. An empty result also serves callers as the test for
// "not a type definition".
std::optional<vesk_core::NodeKindId> type_kind(std::string_view k) {
  if (k == "class_definition" || k == "object_definition") return nk::CLASS;
  if (k == "trait_definition") return nk::INTERFACE;
  return std::nullopt;
}

// Visits a type definition and everything nested in its body with an
// explicit stack, in source order. Gives whether the definition had a name.
bool visit_type_def(TSNode root_def, std::string_view scope, NodeId parent, const FileCtx& fc, ScalaParseState& st) {
  // One pending node. The scope is an owned string because the qname it is copied from ends with
  // the loop pass that pushed it.
  struct Work {
    TSNode node;
    std::string scope;  // qualified name of the enclosing type (or the file's type scope)
    NodeId parent;
    std::uint32_t depth;
  };
  std::vector<Work> stack{{root_def, std::string(scope), parent, 0}};
  bool named = false;
  bool first_item = true;
  while (!stack.empty()) {
    // Moved out before the pop, which destroys the stack slot; later pushes may also reallocate
    // the stack.
    Work w = std::move(stack.back());
    stack.pop_back();
    const std::string_view k = ts_node_type(w.node);
    const bool is_root = first_item;
    first_item = false;
    if (auto kind = type_kind(k)) {
      const TSNode name_node = field(w.node, "name");
      // Skipping here drops the whole subtree, since members are pushed only further down. The
      // root has depth 0, so types at depths 0 to 31 get nodes.
      if (ts_node_is_null(name_node) || w.depth >= MAX_TYPE_DEPTH) continue;
      if (is_root) named = true;
      const std::string_view name = text_of(name_node, fc.source);
      const std::string qname = join(w.scope, name);
      const NodeId id = emit(w.node, name, qname, *kind, w.parent, fc, st);
      heritage(w.node, id, fc, st);
      const std::vector<std::string> type_params = type_param_names(field(w.node, "type_parameters"), fc.source);
      emit_header_injects(w.node, fc.source, id, fc.module, type_params, name, st);
      const TSNode body = field(w.node, "body");
      if (ts_node_is_null(body)) continue;
      const std::vector<TSNode> members = vesk_grammars::named_children_through_errors(body);
      // Pushed in reverse so that the first member is popped first, and its own nested members
      // come before its next sibling. Only type bodies are pushed, so a type defined inside a
      // method body is not visited.
      for (auto m = members.rbegin(); m != members.rend(); ++m) stack.push_back({*m, qname, id, w.depth + 1});
    } else if (k == "function_definition" || k == "val_definition" || k == "var_definition") {
      // Precedes the name check, so a definition without a name can still inject into its type.
      // The root is always a type, which makes w.parent a type's id here.
      emit_wire_inject(w.node, fc.source, w.parent, fc.module, st);
      const TSNode name_node = field(w.node, "name");
      if (ts_node_is_null(name_node)) continue;
      const std::string_view name = text_of(name_node, fc.source);
      // Values and variables become METHOD nodes just like functions.
      const NodeId id = emit(w.node, name, join(w.scope, name), nk::METHOD, w.parent, fc, st);
      definition_steps(w.node, id, true, fc, st);
    }
  }
  return named;
}

// Package clauses are stored as imports as well. The text after the keyword is kept whole: "import
// a.b.{C, D}" gives the single target "a.b.{C, D}", with its selectors not split.
void push_clause(TSNode clause, std::string_view keyword, std::string_view module_qname, ScalaParseState& st,
                 std::string_view source) {
  std::string_view t = trim(text_of(clause, source));
  while (t.starts_with(keyword)) t = t.substr(keyword.size());
  t = trim(t);
  const std::uint32_t row = ts_node_start_point(clause).row;
  st.imports.push_back({std::string(module_qname), it::Module{std::string(t), std::nullopt}, row});
}

}  // namespace

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_scala();
  auto parsed = vesk_grammars::parse_source(source, language);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // TSNode values are handles into this tree, so it has to live until the last use of root, at the
  // end of the function.
  const vesk_grammars::TreePtr tree = std::move(*parsed);

  ScalaParseState st;
  const TSNode root = ts_tree_root_node(tree.get());
  const NodeId module = NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  // For module "a::b::Orders" types are scoped to "a::b", so class Orders is "a::b::Orders", while
  // a top-level function f is "a::b::Orders::f". Module and class then share a qualified name and
  // are told apart by the kind in their ids. Without "::" the type scope is empty.
  const std::size_t stem = module_qname.rfind("::");
  const std::string_view type_scope = stem == std::string_view::npos ? std::string_view{} : module_qname.substr(0, stem);
  const FileCtx fc{source, path, repo, module};

  std::uint64_t top_types = 0;
  for (TSNode child : vesk_grammars::named_children_through_errors(root)) {
    const std::string_view k = ts_node_type(child);
    if (k == "package_clause") {
      push_clause(child, "package ", module_qname, st, source);
    } else if (k == "import_declaration") {
      push_clause(child, "import ", module_qname, st, source);
    } else if (k == "function_definition" || k == "val_definition" || k == "var_definition") {
      const TSNode name_node = field(child, "name");
      if (ts_node_is_null(name_node)) continue;
      const std::string_view name = text_of(name_node, source);
      const NodeId id = emit(child, name, join(module_qname, name), nk::FUNCTION, module, fc, st);
      // Passing false keeps bare calls from being read as calls on an enclosing type, as there is
      // none at the top level.
      definition_steps(child, id, false, fc, st);
    } else if (type_kind(k)) {
      if (visit_type_def(child, type_scope, module, fc, st)) ++top_types;
    }
  }
  if (top_types > 0 && qname_debug())
    vesk_core::diag::diag_line(fmt::format("[qname] scala: {} top-level types scoped to {} (file stem dropped) file={}",
                                           top_types, type_scope, path));

  // The sink refers to st.nodes and st.nav, so both scans must finish before these are moved out
  // below. Sharing one sink also means a route found by both scans gets a single node.
  RouteSink sink{st.nodes, st.nav, {}};
  scan_path_directives(source, repo, sink);
  scan_http4s(source, repo, sink);

  if (st.client_count > 0)
    vesk_core::diag::diag_line(fmt::format("[scala-http-client] {} endpoints in {}", st.client_count, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  // Runs after the moves so that it receives fp with the collected calls already in it.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "scala"), source, "scala", fp);
  return fp;
}

}  // namespace vesk_parser_scala
