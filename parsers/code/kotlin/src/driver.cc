// The parse entry, the walk over declarations, declarations and imports.
#include <fmt/format.h>

#include <deque>
#include <limits>
#include <memory>
#include <span>

#include "android.h"
#include "calls.h"
#include "paths.h"
#include "spring.h"
#include "state.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_kotlin/parse.h"

namespace vesk_parser_kotlin {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

// Totals summed over every parse_file call. The sizes 6, 3 and 4 mirror how the counter loop near
// the end of parse_file splits the per-file counters: indices 0 to 5 land here, 6 to 8 in routes,
// 9 and up in android. Adding a counter to one group means changing its size and those offsets
// together.
std::array<std::atomic<std::uint64_t>, 6> spring::COUNTS{};
std::array<std::atomic<std::uint64_t>, 3> routes::COUNTS{};
std::array<std::atomic<std::uint64_t>, 4> android::COUNTS{};

// Looks at direct children and returns the first match in source order; the order of `kinds` plays
// no part.
std::optional<TSNode> named_child_of_kind(TSNode n, std::initializer_list<std::string_view> kinds) {
  for (TSNode c : named_children(n))
    for (std::string_view k : kinds)
      if (k == ts_node_type(c)) return c;
  return std::nullopt;
}

// Keywords and punctuation are unnamed nodes that named_children leaves out, so a cursor walks all
// children here. walk_members uses this to tell an interface from a class by its keyword. The loop
// has a single way out so that the cursor is freed on each path.
bool has_anon_child(TSNode n, std::string_view k) {
  if (!present(n)) return false;
  TSTreeCursor c = ts_tree_cursor_new(n);
  bool found = false;
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&c);
      found = !ts_node_is_named(child) && k == ts_node_type(child);
    } while (!found && ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return found;
}

// Finds the initializer by elimination: the first direct named child that is not one of the
// property's other parts. For `val x: Int = 5` the variable_declaration is skipped and the
// number_literal returned; for `val x get() = 1` the getter is skipped and nothing is left. A part
// whose kind is absent from SKIP would be taken for the initializer.
std::optional<TSNode> initializer(TSNode property) {
  static constexpr std::array<std::string_view, 14> SKIP = {
      "getter",        "setter",        "modifiers",          "user_type",      "line_comment",
      "nullable_type", "block_comment", "type_modifiers",     "type_parameters", "type_constraints",
      "property_delegate", "parenthesized_type", "variable_declaration", "multi_variable_declaration"};
  for (TSNode c : named_children(property)) {
    const std::string_view k = ts_node_type(c);
    if (std::find(SKIP.begin(), SKIP.end(), k) == SKIP.end()) return c;
  }
  return std::nullopt;
}

// Decides whether a value is a bare constant, which lets walk_members leave the property out.
// `true`, `false` and `null` are matched by text because they arrive as identifiers; other
// identifiers are references and fail. `-1` passes as a unary expression around one number, `-x`
// does not.
bool is_plain_literal(TSNode expr, std::string_view source) {
  const std::string_view k = kind_of(expr);
  if (k == "identifier") {
    const std::string_view t = text_of(expr, source);
    return t == "true" || t == "false" || t == "null";
  }
  if (k == "number_literal" || k == "float_literal" || k == "character_literal") return true;
  // A dollar sign may start a template such as "$host/a", whose value depends on other code. The
  // raw text is searched, so an escaped dollar disqualifies the string too.
  if (k == "string_literal" || k == "multiline_string_literal")
    return text_of(expr, source).find('$') == std::string_view::npos;
  if (k == "unary_expression") {
    if (ts_node_named_child_count(expr) != 1) return false;
    const std::string_view inner = kind_of(ts_node_named_child(expr, 0));
    return inner == "number_literal" || inner == "float_literal";
  }
  return false;
}

std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

// Sorts one entry of a supertype list by its shape: `Base()` is a Call, `Api by impl` is
// Delegated, a bare `Api` is Plain. Leading annotations are stepped over first. An entry without a
// user_type directly below it gives nothing.
std::optional<Supertype> supertype_of(TSNode specifier, std::string_view source) {
  if (!is(specifier, "delegation_specifier")) return std::nullopt;
  TSNode first{};
  for (TSNode c : named_children(specifier))
    if (!is(c, "annotation")) {
      first = c;
      break;
    }
  if (is(first, "constructor_invocation")) {
    const auto t = named_child_of_kind(first, {"user_type"});
    return t ? std::optional(Supertype{*t, Supertype::Call}) : std::nullopt;
  }
  if (is(first, "explicit_delegation")) {
    const auto t = named_child_of_kind(first, {"user_type"});
    return t ? std::optional(Supertype{*t, Supertype::Delegated}) : std::nullopt;
  }
  if (!is(first, "user_type")) return std::nullopt;
  // A bare type may still be a delegation whose `by` lies outside this node, so the source text
  // after it is checked. The character after `by` must not be a word character: `Api by impl`
  // counts, while a following word such as `bypass` does not.
  std::size_t at = ts_node_end_byte(first);
  while (at < source.size() && vesk_core::ascii::is_space(source[at])) ++at;
  const bool by = source.substr(at).starts_with("by") &&
                  (at + 2 >= source.size() || !vesk_core::ascii::is_word(source[at + 2]));
  return Supertype{first, by ? Supertype::Delegated : Supertype::Plain};
}

// The kind is part of the id, so a class and a function with the same qualified name stay apart.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

std::string redact(std::string_view value) { return vesk_code_domain::snapshots::redact_untrusted(value).text; }

// The node's text and position come first, then its doc comment if asked for and found. parse_file
// passes false for the module node, whose text is the whole root.
std::vector<Cell> cells_of(TSNode node, std::string_view source, std::string_view path, bool with_doc) {
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::CODE, CellPayload::text(std::string(text_of(node, source)))});
  cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(node, path))});
  if (with_doc)
    if (auto doc = vesk_doc::leading_doc(node, source)) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
  return cells;
}

// The first declaration of an id wins. Overloads such as `fun f(a: Int)` and `fun f(s: String)`
// share kind and qualified name, hence one id: the second adds no node, DEFINES edge or nav entry.
// Its id is still returned, so the caller goes on to record the second overload's parameters and
// calls under the shared id.
NodeId declare(TSNode node, std::string_view name, std::string_view qname, vesk_core::NodeKindId kind, NodeId parent,
               const KotlinFileContext& ctx, KotlinParseState& st) {
  const NodeId id = code_id(ctx.repo, kind, qname);
  if (!st.declared.insert(id).second) return id;
  st.nodes.push_back({id, ctx.repo, Confidence::Strong, cells_of(node, ctx.source, ctx.path, true)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
  return id;
}

namespace {

std::string dots_to_colons(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  for (char c : t) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

// Turns one import into one of three forms. `import a.b.C as D` becomes the symbol C of a::b with
// alias D; `import a.b.*` becomes the module a::b; `import Foo`, which has no dot, becomes the
// module Foo with its alias if any. The path is stripped of whitespace first, and an import
// without a path is dropped.
void collect_import(TSNode node, const KotlinFileContext& ctx, KotlinParseState& st) {
  if (ts_node_named_child_count(node) == 0) return;
  std::string path = vesk_code_domain::unicode_ws::without_ws(text_of(ts_node_named_child(node, 0), ctx.source));
  if (path.empty()) return;
  bool wildcard = false;
  std::optional<std::string> alias;
  bool after_as = false;
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {  // an import has a handful of children
    TSNode c = ts_node_child(node, i);
    const std::string_view k = ts_node_type(c);
    // The path is itself a named child, but it comes before `as`, so it cannot be mistaken for the
    // alias.
    if (!ts_node_is_named(c)) {
      if (k == "*") wildcard = true;
      if (k == "as") after_as = true;
    } else if (after_as && !alias) {
      alias = std::string(text_of(c, ctx.source));
    }
  }
  // A wildcard written as one token ("a.b.*") keeps its star in the path.
  while (path.ends_with(".*")) {
    path.resize(path.size() - 2);
    wildcard = true;
  }
  const std::uint32_t line = row32(node);
  std::string from(ctx.module_qname);
  if (wildcard) {
    st.imports.push_back({std::move(from), it::Module{dots_to_colons(path), std::nullopt}, line});
    return;
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    st.imports.push_back({std::move(from), it::Module{path, alias}, line});
    return;
  }
  st.imports.push_back(
      {std::move(from), it::Symbol{dots_to_colons(path.substr(0, dot)), path.substr(dot + 1), alias, 0}, line});
}

// The result is a view into `qname`, so it must not outlive that string.
std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

std::string join(std::string_view scope, std::string_view name) {
  return scope.empty() ? std::string(name) : fmt::format("{}::{}", scope, name);
}

// Pending work of the walk: a node to visit with the scope it belongs to.
struct WalkItem {
  TSNode node;
  std::size_t scope;  // index into the walk's scope list
};

// Visits declarations with an explicit stack, so nesting in the source does not deepen the call
// stack. Each type with a body appends a MemberScope, and its members carry that scope's index;
// index 0 is the file itself. Function bodies are not pushed: they go to calls::collect, and
// declarations local to a function get no node from this walk. A node of a kind not handled below
// is dropped with everything under it.
void walk_members(std::span<const TSNode> top, const KotlinFileContext& ctx, MemberScope file_scope,
                  KotlinParseState& st) {
  std::deque<MemberScope> scopes;
  scopes.push_back(std::move(file_scope));
  std::vector<WalkItem> stack;
  // Children pushed in reverse so they are visited in source order.
  auto push_children = [&](TSNode n, std::size_t scope) {
    const std::vector<TSNode> children = named_children(n);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, scope});
  };
  const std::size_t stem = ctx.module_qname.rfind("::");
  // Types are named under the module's parent, functions and properties under the module. In
  // module `app::Main`, class Foo is `app::Foo` while the top-level function run is
  // `app::Main::run`. A module name without `::` leaves the parent empty, and the type gets its
  // bare name.
  const std::string_view module_parent = stem == std::string_view::npos ? std::string_view{} : ctx.module_qname.substr(0, stem);
  for (auto c = top.rbegin(); c != top.rend(); ++c) stack.push_back({*c, 0});
  while (!stack.empty()) {
    const WalkItem item = stack.back();
    stack.pop_back();
    const TSNode child = item.node;
    const std::string_view k = ts_node_type(child);
    // References into the deque stay valid while it grows at the back.
    const MemberScope& scope = scopes[item.scope];
    // An error region is transparent: its children are visited in the same scope, so declarations
    // the grammar recovered inside it are still found.
    if (k == "ERROR") {
      push_children(child, item.scope);
    } else if (k == "import") {
      if (!scope.in_type) collect_import(child, ctx, st);
    } else if (k == "companion_object") {
      // A companion gets no node or scope of its own. Its members belong to the enclosing type:
      // `class A { companion object { fun f() {} } }` yields `A::f`.
      if (auto body = named_child_of_kind(child, {"class_body"})) push_children(*body, item.scope);
    } else if (k == "class_declaration" || k == "object_declaration") {
      const TSNode name_node = field(child, "name");
      // Past the depth limit the type is skipped along with its whole body, since the body is
      // pushed further down.
      if (!present(name_node) || scope.depth >= MAX_TYPE_DEPTH) continue;
      const std::string_view name = text_of(name_node, ctx.source);
      const auto body = named_child_of_kind(child, {"class_body", "enum_class_body"});
      const bool is_interface = has_anon_child(child, "interface");
      const vesk_core::NodeKindId kind = is_interface                          ? nk::INTERFACE
                                         : body && is(*body, "enum_class_body") ? nk::ENUM
                                                                                : nk::CLASS;
      const std::string qname = join(scope.in_type ? std::string_view(scope.qname) : module_parent, name);
      const NodeId id = declare(child, name, qname, kind, scope.owner, ctx, st);
      android::on_type(child, kind, id, ctx, st);
      std::optional<ClientBase> client;
      if (is_interface) client = android::client_base(child, ctx, st);
      // Needs to know whether the interface is a request client, so client_base has to run first.
      // `client` is moved into the scope later, after this last use of it here.
      spring::TypeFacts facts = spring::on_type(child, name, id, client.has_value(), ctx, st);
      calls::heritage(child, id, is_interface, ctx, st);
      calls::record_ctor_field_types(child, id, ctx.source, st);
      // Interfaces, enums and objects are left out; constructor parameters are recorded for plain
      // classes.
      if (kind == nk::CLASS && k == "class_declaration") calls::record_parameters(child, id, ctx.source, st);
      if (body) {
        MemberScope inner;
        // Member names are gathered from the whole body before any member is visited, so a call
        // can be matched to a sibling declared further down.
        inner.member_fns = calls::member_fn_names(*body, ctx.source);
        inner.member_props = calls::member_prop_names(child, *body, ctx.source);
        inner.qname = qname;
        inner.route_prefix = std::move(facts.route_prefix);
        inner.prefix_holes = std::move(facts.prefix_holes);
        inner.is_component = facts.component;
        inner.owner = id;
        inner.in_type = true;
        inner.is_interface = is_interface;
        inner.client = std::move(client);
        inner.depth = scope.depth + 1;
        scopes.push_back(std::move(inner));
        push_children(*body, scopes.size() - 1);
      }
    } else if (k == "function_declaration") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node)) continue;
      const std::string_view name = text_of(name_node, ctx.source);
      const std::string qname = join(scope.qname, name);
      const NodeId id = declare(child, name, qname, scope.in_type ? nk::METHOD : nk::FUNCTION, scope.owner, ctx, st);
      st.function_by_syntax_node.emplace(ts_node_start_byte(child), id);
      // Its parameters: a call binds it only when its arguments fit them.
      calls::record_parameters(child, id, ctx.source, st);
      if (scope.client) {
        // The verb annotations of a client interface's functions are requests it sends.
        android::on_client_fn(child, id, *scope.client, ctx, st);
      } else {
        // on_interface_fn runs for interface functions alone, thanks to the short circuit. When it
        // claims the function, spring::on_method is skipped, so the same annotations are not read
        // by both.
        const bool client_method = scope.is_interface && android::on_interface_fn(child, id, ctx, st);
        if (scope.in_type && !client_method)
          spring::on_method(child, id, scope.route_prefix, scope.prefix_holes, ctx, st);
      }
      // Holds pointers to the scope's name sets and a view of its name, not copies. They stay
      // valid during collect because the scope lives in the deque.
      calls::CallOwner owner{&scope.member_fns, &scope.member_props, std::nullopt, false};
      if (scope.in_type) owner.owner_name = last_segment(scope.qname);
      // The function's own names and its type's scope, for the paths its requests build.
      st.paths.where_function = child;
      st.paths.where_scope.clear();
      if (scope.in_type) {
        std::string_view inner = scope.qname;
        // For a method of `app::Outer::Inner` with parent `app`, the prefix is cut and the loop
        // below writes `Outer.Inner`. Checking for `::` after the parent keeps `app` from being
        // cut out of a name like `apple::X`.
        if (!module_parent.empty() && inner.starts_with(module_parent) && inner.substr(module_parent.size()).starts_with("::"))
          inner.remove_prefix(module_parent.size() + 2);
        for (std::size_t at = 0; at < inner.size(); ++at) {
          if (inner.substr(at).starts_with("::")) {
            st.paths.where_scope.push_back('.');
            // Steps over the second colon; the loop's own increment passes the first.
            ++at;
          } else {
            st.paths.where_scope.push_back(inner[at]);
          }
        }
      }
      calls::collect(child, id, owner, ctx, st);
      st.paths.where_function.reset();
    } else if (k == "secondary_constructor") {
      // Declares no node; what is found is credited to the enclosing type.
      if (scope.in_type) spring::on_secondary_ctor(child, scope.owner, scope.is_component, ctx, st);
    } else if (k == "property_declaration") {
      if (scope.in_type) {
        // Both calls come before the filters below, so a property that ends up without a node
        // still contributes its type and annotations.
        spring::on_property(child, scope.owner, ctx, st);
        calls::record_property_type(child, scope.owner, ctx.source, st);
      }
      // A destructuring such as `val (a, b) = pair` has a multi_variable_declaration instead and
      // gets no node.
      const auto var = named_child_of_kind(child, {"variable_declaration"});
      if (!var) continue;
      const auto ident = named_child_of_kind(*var, {"identifier"});
      if (!ident) continue;
      const std::string_view name = text_of(*ident, ctx.source);
      bool is_const = false;
      if (auto mods = named_child_of_kind(child, {"modifiers"}))
        for (TSNode m : named_children(*mods))
          if (is(m, "property_modifier") && text_of(m, ctx.source) == "const") is_const = true;
      const auto getter = named_child_of_kind(child, {"getter"});
      // Leaves out undocumented properties that merely hold a literal: `val n = 3` is dropped,
      // while `const val N = 3`, `val n = load()` and a property without an initializer are kept.
      // A getter, a delegate or a doc comment also keeps it.
      if (!getter && !named_child_of_kind(child, {"property_delegate"}) && !is_const) {
        const auto init = initializer(child);
        if (init && is_plain_literal(*init, ctx.source) && !vesk_doc::leading_doc(child, ctx.source)) continue;
      }
      const std::string qname = join(scope.qname, name);
      const NodeId id = declare(child, name, qname, scope.in_type ? nk::ATTRIBUTE : nk::STATE_VAR, scope.owner, ctx, st);
      if (getter) st.getter_properties.insert(id);
    }
  }
}

}  // namespace

// Parses the file, rereads a misread tail, then runs the scans over the resulting top-level nodes,
// all of them adding to one KotlinParseState that is moved into the result at the end. An error is
// returned just when parse_kotlin fails; syntax errors inside a tree are reported through
// first_error_row instead.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = parse_kotlin(source);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // TSNode values point into their tree, so this one, and the tree held by `tail`, must live until
  // the last use of `top`.
  const vesk_grammars::TreePtr tree = std::move(*parsed);

  KotlinParseState st;
  const TSNode root = ts_tree_root_node(tree.get());
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  st.nodes.push_back({module, repo, Confidence::Strong, cells_of(root, source, path, false)});
  st.nav.record(module, last_segment(module_qname), module_qname, nk::MODULE);
  st.declared.insert(module);
  // The package the file declares ("" without a header), for import binding.
  std::string package;
  for (TSNode c : named_children(root))
    if (is(c, "package_header") && ts_node_named_child_count(c) > 0) {
      package = vesk_code_domain::unicode_ws::without_ws(text_of(ts_node_named_child(c, 0), source));
      break;
    }
  st.nav.record_fact(module, vesk_code_domain::nav_fact::Package{package});

  // The file's top-level nodes, the misread ones read again (repair.cc).
  std::vector<TSNode> top = vesk_grammars::named_children(root);
  // If every top-level node has an expected kind, `first` equals top.size() and no second read is
  // tried.
  const auto misread = std::find_if(top.begin(), top.end(), [](TSNode n) { return !top_level_kind(kind_of(n)); });
  const std::size_t first = static_cast<std::size_t>(misread - top.begin());
  std::optional<std::uint32_t> error_row;
  std::optional<TailRead> tail;
  if (first < top.size()) tail = reread_tail(source, top, first);
  if (tail) {
    // The kept nodes are searched before the reread tree, so the earlier error is the one
    // reported. With tail->from at 2, nodes 0 and 1 stay and everything from node 2 on is replaced
    // by the children of the reread body.
    for (std::size_t i = 0; i < tail->from && !error_row; ++i) error_row = vesk_grammars::first_error_row(top[i]);
    if (!error_row) error_row = vesk_grammars::first_error_row(ts_tree_root_node(tail->tree.get()));
    top.resize(tail->from);
    vesk_grammars::append_named_children(tail->body, top);
  } else {
    // What cannot be read whole is listed, at its first line.
    error_row = vesk_grammars::first_error_row(root);
    // The earlier of the two rows wins: an error at row 40 and a misread node at row 12 give 12.
    // Rows count from 0.
    if (first < top.size() && (!error_row || row32(top[first]) < *error_row)) error_row = row32(top[first]);
  }

  const KotlinFileContext ctx{source, path, module_qname, repo, module};
  // The file's constants first: an annotation may name one declared further down.
  paths::scan_file(top, source, package, module, st);
  MemberScope file_scope;
  // Top-level functions and properties take this name as their prefix and the module as their
  // parent.
  file_scope.qname = std::string(module_qname);
  file_scope.owner = module;
  walk_members(top, ctx, std::move(file_scope), st);
  routes::scan_ktor(top, source, ctx, st);
  // In test code a dotted verb call with a path builds a request (MockMvc's
  // mockMvc.delete("/a/{id}", 1), REST-assured's .get("/a", …)): it serves nothing.
  if (!vesk_code_domain::is_test_path(path)) routes::scan_text_routes(source, repo, st);

  // Adds this file's counters to the shared totals; index 7, for example, goes to
  // routes::COUNTS[1]. Relaxed order is enough because each total is a sum on its own and no other
  // data is published through it.
  for (std::size_t i = 0; i < counter::COUNT; ++i) {
    const std::uint64_t v = st.counts[i];
    if (v == 0) continue;
    if (i < 6) spring::COUNTS[i].fetch_add(v, std::memory_order_relaxed);
    else if (i < 9) routes::COUNTS[i - 6].fetch_add(v, std::memory_order_relaxed);
    else android::COUNTS[i - 9].fetch_add(v, std::memory_order_relaxed);
  }

  // From here on `st` is emptied field by field, so every scan that writes to it has to be
  // finished.
  FileParse fp;
  fp.first_error_row = error_row;
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  fp.properties = std::move(st.getter_properties);
  // The top-level nodes may come from the tail read again: each is read where it is.
  std::vector<vesk_grammars::SeenCall> seen;
  for (TSNode n : top) {
    std::vector<vesk_grammars::SeenCall> below = vesk_grammars::seen_calls(n, source, "kotlin");
    seen.insert(seen.end(), below.begin(), below.end());
  }
  // Runs after the fields of `fp` are filled: a later assignment would overwrite whatever this
  // call adds to them.
  vesk_grammars::keep_unread_calls(std::move(seen), source, "kotlin", fp);
  return fp;
}

}  // namespace vesk_parser_kotlin
