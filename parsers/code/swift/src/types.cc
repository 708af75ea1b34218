// Types and their members: a type node per declaration (extensions of a type
// declared in the same file fold into it), methods, initialisers,
// deinitialisers, subscripts, computed and observed properties, nested types
// and the declared types of stored properties.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_swift {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Cell;
using vesk_core::Confidence;

namespace {

// Types nested deeper than this get no node and their bodies are not walked:
// each declaration's CODE cell holds its whole text, so a hostile depth would
// otherwise cost time and memory quadratic in the file's size.
constexpr std::size_t MAX_TYPE_DEPTH = 64;

struct Owner {
  std::string qname;
  NodeId id;
};

// Appends `cells` after the cells of the first node with `id`, or puts them
// first when `before` is set.
void fold_cells(SwiftParseState& st, NodeId id, std::vector<Cell> cells, bool before) {
  const auto at = st.first_at.find(id);
  if (at == st.first_at.end()) return;
  std::vector<Cell>& target = st.nodes[at->second].cells;
  if (before) {
    cells.insert(cells.end(), std::make_move_iterator(target.begin()), std::make_move_iterator(target.end()));
    target = std::move(cells);
  } else {
    target.insert(target.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
  }
}

void push_declaration(SwiftParseState& st, const SwiftCtx& cx, NodeId id, std::vector<Cell> cells, NodeId parent,
                      std::string_view name, std::string_view qname, vesk_core::NodeKindId kind) {
  st.first_at.emplace(id, st.nodes.size());
  st.nodes.push_back({id, cx.repo, Confidence::Strong, std::move(cells)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
}

NodeId visit_member(TSNode body, std::string_view name, TSNode decl, const Owner& owner, const SwiftCtx& cx,
                    SwiftParseState& st) {
  const std::string qname = fmt::format("{}::{}", owner.qname, name);
  const NodeId id = code_id(cx.repo, nk::METHOD, qname);
  auto cells = vesk_doc::entity_cells(decl, cx.source, cx.path);
  if (st.member_ids.contains(id)) {
    fold_cells(st, id, std::move(cells), false);
  } else {
    st.member_ids.insert(id);
    push_declaration(st, cx, id, std::move(cells), owner.id, name, qname, nk::METHOD);
  }
  if (present(body)) {
    collect_calls_in(body, cx.source, id, st);
    collect_client_endpoints_in(body, cx, id, st);
  }
  return id;
}

bool starts_uppercase(std::string_view text) {
  if (text.empty()) return false;
  const auto d = vesk_code_domain::unicode_case::decode(text, 0);
  return d.valid && vesk_code_domain::unicode_case::is_uppercase(d.cp);
}

void record_field(SwiftParseState& st, NodeId type, std::string_view field_name, std::string_view type_name) {
  st.nav.record_field_type(type, field_name, type_name);
  ++st.fields;
}

// Stored-property types: an annotation wins over the initialiser; an
// unannotated binding is typed only by a call of a capitalised name.
void stored_field_types(TSNode decl, const Owner& owner, const SwiftCtx& cx, SwiftParseState& st) {
  std::optional<std::string> current;
  bool type_seen = false;
  const std::uint32_t count = ts_node_child_count(decl);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(decl, i);
    const char* raw_field = ts_node_field_name_for_child(decl, i);
    const std::string_view field_name = raw_field ? raw_field : "";
    if (field_name == "name") {
      const std::string_view bound = text_of(field(c, "bound_identifier"), cx.source);
      current = bound.empty() ? std::nullopt : std::optional<std::string>(bound);
      type_seen = false;
    } else if (is(c, "type_annotation")) {
      const TSNode t = field(c, "name");
      type_seen = true;
      if (!present(t) || !current) continue;
      if (auto name = simple_type_name(t, cx.source)) record_field(st, owner.id, *current, *name);
    } else if (field_name == "value" && !type_seen) {
      std::optional<std::string_view> constructed;
      if (is(c, "call_expression")) {
        const TSNode callee = ts_node_named_child(c, 0);
        if (is(callee, "simple_identifier") && starts_uppercase(text_of(callee, cx.source)))
          constructed = text_of(callee, cx.source);
      }
      type_seen = false;
      if (current && constructed) record_field(st, owner.id, *current, *constructed);
    }
  }
}

void visit_property(TSNode decl, const Owner& owner, const SwiftCtx& cx, SwiftParseState& st) {
  const TSNode computed = field(decl, "computed_value");
  const TSNode accessor = present(computed) ? computed : first_named_child_of_kind(decl, "willset_didset_block");
  if (present(accessor)) {
    const TSNode bound = field(field(decl, "name"), "bound_identifier");
    const std::string_view name = text_of(bound, cx.source);
    if (present(bound) && !name.empty()) {
      ++st.computed;
      // A `set` block is the setter's own node, NAME.setter, so its calls
      // are not the getter's; the getter is the `get` block, or the whole
      // body of a computed property without blocks. A read runs the getter;
      // property observers (willSet, didSet) run on a write, never on a read.
      const TSNode getter = present(computed) ? first_named_child_of_kind(computed, "computed_getter") : TSNode{};
      const TSNode setter = present(computed) ? first_named_child_of_kind(computed, "computed_setter") : TSNode{};
      const NodeId id = visit_member(present(setter) && present(getter) ? getter : accessor, name, decl, owner, cx, st);
      if (present(computed)) st.property_ids.insert(id);
      if (present(setter)) visit_member(setter, fmt::format("{}.setter", name), setter, owner, cx, st);
    }
  }
  if (!present(computed)) stored_field_types(decl, owner, cx, st);
}

// Emits the type node (or folds the declaration's cells into the node of the
// same id); none when the declaration has no name.
std::optional<Owner> type_head(TSNode node, const SwiftCtx& cx, std::string_view scope, NodeId container,
                               vesk_core::NodeKindId kind, SwiftParseState& st) {
  const TSNode name_node = field(node, "name");
  if (!present(name_node)) return std::nullopt;
  const std::string_view name = text_of(name_node, cx.source);
  Owner owner;
  owner.qname = scope.empty() ? std::string(name) : fmt::format("{}::{}", scope, name);
  owner.id = code_id(cx.repo, kind, owner.qname);
  auto cells = vesk_doc::entity_cells(node, cx.source, cx.path);
  if (st.type_ids.contains(owner.id)) {
    fold_cells(st, owner.id, std::move(cells), !is_extension(node));
  } else {
    st.type_ids.insert(owner.id);
    push_declaration(st, cx, owner.id, std::move(cells), container, name, owner.qname, kind);
  }
  return owner;
}

TSNode type_body(TSNode node) {
  for (TSNode c : named_children(node))
    if (std::string_view(ts_node_type(c)).ends_with("_body")) return c;
  return TSNode{};
}

struct BodyFrame {
  Owner owner;
  std::vector<TSNode> children;
  std::size_t next = 0;
  bool protocol = false;
  bool file_only = false;  // the type or extension is private to its file, and so are its members
};

BodyFrame body_frame(TSNode node, Owner owner, bool file_only) {
  const TSNode body = type_body(node);
  return {std::move(owner), vesk_grammars::named_children_through_errors(body), 0, is(body, "protocol_body"),
          file_only};
}

}  // namespace

std::optional<std::string> simple_type_name(TSNode type, std::string_view source) {
  while (is(type, "optional_type")) type = field(type, "wrapped");
  if (!is(type, "user_type")) return std::nullopt;
  std::string_view last;
  for (TSNode c : named_children(type))
    if (is(c, "type_identifier")) last = text_of(c, source);
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

bool visit_type(TSNode node, const SwiftCtx& cx, std::string_view scope, NodeId container,
                vesk_core::NodeKindId kind, SwiftParseState& st) {
  auto head = type_head(node, cx, scope, container, kind, st);
  if (!head) return false;
  // Nested types are walked at their place in the body, on an explicit stack.
  std::vector<BodyFrame> stack;
  stack.push_back(body_frame(node, std::move(*head), is_file_private(node, cx.source)));
  while (!stack.empty()) {
    BodyFrame& frame = stack.back();
    if (frame.next >= frame.children.size()) {
      stack.pop_back();
      continue;
    }
    const TSNode c = frame.children[frame.next++];
    const Owner& owner = frame.owner;
    const bool file_only = frame.file_only;
    const std::string_view k = ts_node_type(c);
    if (k == "function_declaration") {
      const TSNode name_node = field(c, "name");
      if (!present(name_node)) continue;
      const std::string_view name = text_of(name_node, cx.source);
      const std::string qname = fmt::format("{}::{}", owner.qname, name);
      const NodeId id = code_id(cx.repo, nk::METHOD, qname);
      push_declaration(st, cx, id, vesk_doc::entity_cells(c, cx.source, cx.path), owner.id, name, qname, nk::METHOD);
      st.nav.record_fact(id, parameters_of(c, cx.source, cx.path, file_only));
      record_parameter_types(c, cx.source, id, st);
      if (const TSNode body = field(c, "body"); present(body)) {
        collect_calls_in(body, cx.source, id, st);
        collect_client_endpoints_in(body, cx, id, st);
      }
    } else if (k == "class_declaration") {
      if (stack.size() >= MAX_TYPE_DEPTH) continue;
      const Owner outer = owner;
      if (auto nested = type_head(c, cx, outer.qname, outer.id, swift_type_kind(c), st))
        stack.push_back(body_frame(c, std::move(*nested), file_only || is_file_private(c, cx.source)));
    } else if (frame.protocol) {
      continue;
    } else if (k == "init_declaration") {
      ++st.inits;
      const NodeId id = visit_member(field(c, "body"), "init", c, owner, cx, st);
      st.nav.record_fact(id, parameters_of(c, cx.source, cx.path, file_only));
      record_parameter_types(c, cx.source, id, st);
    } else if (k == "deinit_declaration") {
      ++st.deinits;
      visit_member(field(c, "body"), "deinit", c, owner, cx, st);
    } else if (k == "subscript_declaration") {
      ++st.subscripts;
      visit_member(first_named_child_of_kind(c, "computed_property"), "subscript", c, owner, cx, st);
    } else if (k == "property_declaration") {
      visit_property(c, owner, cx, st);
    }
  }
  return true;
}

}  // namespace vesk_parser_swift
