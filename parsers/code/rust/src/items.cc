// The item walk: modules (inline ones too), structs, enums, traits,
// functions, impl blocks, constants, attribute routes and use declarations.
#include <fmt/format.h>

#include <array>
#include <map>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_rust {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
using vesk_core::CellPayload;
using vesk_doc::entity_cells;

namespace {

// Inline modules nested deeper than this are not walked: each level's
// qualified name repeats every enclosing name, so a hostile nesting would
// otherwise cost memory quadratic in its depth.
constexpr std::size_t MAX_MODULE_DEPTH = 128;

using TypeTable = std::map<std::string, NodeId, std::less<>>;

// The module that items are placed in: its qualified name prefixes theirs, and its id is the
// parent end of their edges.
struct Scope {
  std::string qname;
  NodeId id;
};

// Holds views only, so the source and path must outlive the walk.
struct Ctx {
  std::string_view source;
  std::string_view path;
  RepoId repo;
};

// Adds the node, the edge from its parent and the navigation record together, so none of the three
// can be forgotten for an entity.
void add_entity(NodeId id, vesk_core::NodeKindId k, TSNode node, std::string_view name, const std::string& qname,
                NodeId parent, vesk_core::EdgeCategoryId edge, const Ctx& c, RustParseState& st) {
  st.nodes.push_back({id, c.repo, Confidence::Strong, entity_cells(node, c.source, c.path)});
  st.edges.push_back({parent, id, edge, Confidence::Strong, {}});
  st.nav.record(id, name, qname, k, parent);
}

void visit_type(TSNode item, const Scope& scope, const Ctx& c, TypeTable& types, RustParseState& st) {
  const TSNode name_node = field(item, "name");
  if (!present(name_node)) return;
  // open_frame passes only enums, structs and traits, so the last case stands for traits.
  const vesk_core::NodeKindId k = is(item, "enum_item")     ? nk::ENUM
                                  : is(item, "struct_item") ? nk::STRUCT
                                                            : nk::INTERFACE;
  const std::string_view name = text_of(name_node, c.source);
  const std::string qname = fmt::format("{}::{}", scope.qname, name);
  const NodeId id = code_id(c.repo, k, qname);
  // If a module declares a name twice, as under different `cfg` attributes, the later declaration
  // is the one that impl blocks find.
  types.insert_or_assign(std::string(name), id);
  add_entity(id, k, item, name, qname, scope.id, ec::DEFINES, c, st);
  const TSNode body = field(item, "body");
  // Tuple structs have a different body kind and their fields have no names, so no field types are
  // recorded for them.
  if (k == nk::STRUCT && is(body, "field_declaration_list")) {
    for (TSNode f : named_children(body)) {
      if (!is(f, "field_declaration")) continue;
      const TSNode fname = field(f, "name"), ftype = field(f, "type");
      if (!present(fname) || !present(ftype)) continue;
      // Field types go to the navigation data only, keyed by the struct's id; fields get no nodes,
      // unlike the enum variants below.
      if (auto t = rust_type_name(ftype, c.source, std::nullopt))
        st.nav.record_field_type(id, text_of(fname, c.source), *t);
    }
  } else if (k == nk::ENUM && present(body)) {
    for (TSNode v : named_children(body)) {
      if (!is(v, "enum_variant")) continue;
      const TSNode vname = field(v, "name");
      if (!present(vname)) continue;
      const std::string_view vn = text_of(vname, c.source);
      // Variants are named under their enum: `Red` of `Color` in module `m` becomes
      // `m::Color::Red`.
      const std::string vq = fmt::format("{}::{}", qname, vn);
      add_entity(code_id(c.repo, nk::ATTRIBUTE, vq), nk::ATTRIBUTE, v, vn, vq, id, ec::HAS_ATTRIBUTE, c, st);
    }
  }
}

void visit_body_of(TSNode fn, NodeId id, const std::string& qname, const std::optional<std::string>& self_type,
                   const Ctx& c, RustParseState& st) {
  const TSNode body = field(fn, "body");
  if (!present(body)) return;
  std::vector<TSNode> calls, call_walk;
  // Must come before collect_calls_in: it fills `call_walk` and declares the local names by which
  // record_call tells a called local from a function.
  collect_local_types(fn, body, c.source, id, self_type, st, calls, call_walk);
  collect_calls_in(call_walk, c.source, id, qname, st);
  st.client_endpoints += collect_client_endpoints_of(calls, c.source, id, c.repo, c.path, st);
}

// Cuts at the first `<`: `Repo<T>` gives `Repo`, and a text that starts with `<` gives an empty
// name.
std::string_view cut_generics(std::string_view t) {
  const std::size_t lt = t.find('<');
  return lt == std::string_view::npos ? t : t.substr(0, lt);
}

void visit_impl(TSNode item, const Scope& scope, const Ctx& c, const TypeTable& types, RustParseState& st) {
  const TSNode type = field(item, "type");
  if (!present(type)) return;
  // The type segment of the method names is the type's last path segment
  // without generic arguments (`impl crate::db::Repo` gives `m::Repo::get`),
  // so the impl index of the graph build finds it by the type's name.
  const std::string t = last_path_segment(cut_generics(text_of(type, c.source)));
  // The table is keyed by bare names of types declared in this same module. `impl crate::db::Repo`
  // is looked up by its full path and not found, so its methods hang from the module while their
  // names still carry `Repo`.
  const auto owner_hit = types.find(std::string_view(cut_generics(text_of(type, c.source))));
  const NodeId owner = owner_hit != types.end() ? owner_hit->second : scope.id;
  const std::optional<std::string> self_type = rust_type_name(type, c.source, std::nullopt);
  // The edge is added only for a trait declared in this module; one from elsewhere, such as
  // `Display`, is not in the table and gives none.
  if (const TSNode trait = field(item, "trait"); present(trait)) {
    if (auto hit = types.find(cut_generics(text_of(trait, c.source))); hit != types.end())
      st.edges.push_back({owner, hit->second, ec::IMPLEMENTS, Confidence::Strong, {}});
  }
  for (TSNode m : named_children(field(item, "body"))) {
    if (!is(m, "function_item")) continue;
    const TSNode name_node = field(m, "name");
    if (!present(name_node)) continue;
    const std::string_view name = text_of(name_node, c.source);
    const std::string qname = fmt::format("{}::{}::{}", scope.qname, t, name);
    const NodeId id = code_id(c.repo, nk::METHOD, qname);
    add_entity(id, nk::METHOD, m, name, qname, owner, ec::DEFINES, c, st);
    visit_body_of(m, id, qname, self_type, c, st);
  }
}

// Covers only these four plain kinds. A constant built by a call or an array is not one of them
// and is recorded even without documentation.
bool literal_kind(TSNode n) {
  const std::string_view k = kind(n);
  return k == "float_literal" || k == "string_literal" || k == "integer_literal" || k == "boolean_literal";
}

// The function item an attribute stands on: the next named sibling past
// further attributes and comments, when it is a function.
TSNode attributed_function(TSNode attr) {
  TSNode n = ts_node_next_named_sibling(attr);
  while (present(n) && (is(n, "attribute_item") || is(n, "line_comment") || is(n, "block_comment")))
    n = ts_node_next_named_sibling(n);
  return is(n, "function_item") ? n : TSNode{};
}

void visit_attribute(TSNode attr, const Scope& scope, const Ctx& c, RustParseState& st) {
  static constexpr std::array<std::string_view, 7> kVerbs = {"get",   "post", "put",    "delete",
                                                             "patch", "head", "options"};
  const std::string_view text = text_of(attr, c.source);
  for (std::string_view verb : kVerbs) {
    const std::string needle = fmt::format("#[{}(\"", verb);
    // For `#[get("/users")]` the needle is 7 characters long and the closing quote stands at 13,
    // so the 6 characters between give `/users`. The attribute must start exactly like this; a
    // path before the verb does not match.
    if (!text.starts_with(needle)) continue;
    const std::size_t end = text.find('"', needle.size());
    if (end == std::string_view::npos) continue;
    const std::string_view route_path = text.substr(needle.size(), end - needle.size());
    NodeId target = scope.id;
    // The attribute is met before its function, so the target id is built from the same kind and
    // qualified name that visit_items uses for the function later. Without a function the route
    // stays on the module.
    if (const TSNode fn = attributed_function(attr); present(fn) && present(field(fn, "name")))
      target = code_id(c.repo, nk::FUNCTION, fmt::format("{}::{}", scope.qname, text_of(field(fn, "name"), c.source)));
    std::string upper(verb);
    // Plain ASCII arithmetic, which holds because the verbs in the table are all lower-case
    // letters.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    emit_route(upper, route_path, c.repo, Confidence::Strong, st, target);
  }
}

// One module in progress: its children, the index of the next one to handle, and the types
// declared directly in it. When an inner module is done, the outer one goes on from `next`.
struct Frame {
  std::vector<TSNode> children;
  std::size_t next = 0;
  Scope scope;
  TypeTable types;
};

Frame open_frame(TSNode container, Scope scope, const Ctx& c, RustParseState& st) {
  Frame f{vesk_grammars::named_children_through_errors(container), 0, std::move(scope), {}};
  // Types are entered before anything else of the module is visited, so an impl block written
  // above its struct still finds it. The main loop therefore has no branch for them.
  for (TSNode child : f.children)
    if (is(child, "struct_item") || is(child, "enum_item") || is(child, "trait_item"))
      visit_type(child, f.scope, c, f.types, st);
  return f;
}

}  // namespace

// Needs `st.module_id` to be set. Each turn handles one child of the innermost open module, so an
// inline module is walked completely before the items after it.
void visit_items(TSNode root, std::string_view module_qname, std::string_view source, std::string_view path,
                 RepoId repo, RustParseState& st) {
  const Ctx c{source, path, repo};
  // Inline modules nest on an explicit stack so deep nesting cannot exhaust
  // the worker's stack.
  std::vector<Frame> stack;
  stack.push_back(open_frame(root, Scope{std::string(module_qname), *st.module_id}, c, st));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the child is handled, so the early `continue`s below cannot meet
    // the same child again.
    const TSNode child = top.children[top.next++];
    const Scope& scope = top.scope;
    const std::string_view k = kind(child);
    if (k == "mod_item") {
      const TSNode body = field(child, "body"), name_node = field(child, "name");
      // `mod x;` has no body here and adds nothing. The file itself is the first frame, so 128
      // inline levels are opened; a module at level 129 is left out with all it contains.
      if (!present(body) || !present(name_node) || stack.size() > MAX_MODULE_DEPTH) continue;
      const std::string_view name = text_of(name_node, source);
      std::string qname = fmt::format("{}::{}", scope.qname, name);
      const NodeId id = code_id(repo, nk::PACKAGE, qname);
      std::vector<Cell> cells{Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(child, path))}};
      if (auto doc = vesk_doc::leading_doc(child, source)) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
      st.nodes.push_back({id, repo, Confidence::Strong, std::move(cells)});
      st.edges.push_back({scope.id, id, ec::CONTAINS, Confidence::Strong, {}});
      st.nav.record(id, name, qname, nk::PACKAGE, scope.id);
      // The name is moved away here, so the node, edge and navigation record that use it have to
      // come first.
      Frame inner = open_frame(body, Scope{std::move(qname), id}, c, st);
      stack.push_back(std::move(inner));  // invalidates `top` and `scope`
    } else if (k == "impl_item") {
      visit_impl(child, scope, c, top.types, st);
    } else if (k == "const_item" || k == "static_item") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node)) continue;
      // Undocumented plain literals are configuration noise, not state.
      if (!vesk_doc::leading_doc(child, source) && literal_kind(field(child, "value"))) continue;
      const std::string_view name = text_of(name_node, source);
      const std::string qname = fmt::format("{}::{}", scope.qname, name);
      add_entity(code_id(repo, nk::STATE_VAR, qname), nk::STATE_VAR, child, name, qname, scope.id, ec::DEFINES, c, st);
    } else if (k == "function_item") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node)) continue;
      const std::string_view name = text_of(name_node, source);
      const std::string qname = fmt::format("{}::{}", scope.qname, name);
      const NodeId id = code_id(repo, nk::FUNCTION, qname);
      add_entity(id, nk::FUNCTION, child, name, qname, scope.id, ec::DEFINES, c, st);
      // A free function has no `Self`, so no self type is passed; visit_impl passes the one of its
      // block.
      visit_body_of(child, id, qname, std::nullopt, c, st);
    } else if (k == "attribute_item") {
      visit_attribute(child, scope, c, st);
    } else if (k == "use_declaration") {
      if (const TSNode arg = field(child, "argument"); present(arg)) walk_use_tree(arg, source, scope.qname, st);
    }
  }
}

}  // namespace vesk_parser_rust
