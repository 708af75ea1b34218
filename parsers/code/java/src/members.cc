// Members of a type body: nested types, methods and constructors, constant
// fields, field and constructor injection, Lombok-generated constructors and
// field types.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/naming.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_java {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::di_stats::DiShape;

namespace {

// Turns the members of a type body into nodes, DEFINES edges, field types and injection
// references. visit_type_member picks the route by node kind: nested types go back to
// visit_type_decl one level deeper, methods and constructors go to visit_method, and fields go to
// field_steps. Injection found on fields, constructors and Lombok classes ends in push_inject_ref,
// which drops a repeated pair of injecting type and target name, so the first shape found is the
// one recorded. Targets are kept as bare names in unresolved INJECTS entries.
constexpr std::array<std::string_view, 11> LITERAL_KINDS = {
    "true",
    "false",
    "null_literal",
    "string_literal",
    "character_literal",
    "decimal_integer_literal",
    "hex_integer_literal",
    "octal_integer_literal",
    "binary_integer_literal",
    "decimal_floating_point_literal",
    "hex_floating_point_literal"};

// Types that injectable_type_name looks through to their single argument. They are compared with
// the last part of a dotted name, and case matters.
constexpr std::array<std::string_view, 6> WRAPPERS = {"Lazy",     "Provider",      "Optional",
                                                      "Instance", "ObjectFactory", "ObjectProvider"};

// Tests the node of the whole initializer, so 60 * 1000, which is a binary expression, is not a
// literal.
bool is_literal_kind(std::string_view k) {
  for (std::string_view l : LITERAL_KINDS)
    if (k == l) return true;
  return false;
}

// One declaration can hold several declarators, as in "int a = 1, b = 2;", all under the same
// field name. A lookup by field name gives only the first, so the children are walked with a
// cursor.
std::vector<TSNode> declarators(TSNode decl) {
  std::vector<TSNode> out;
  TSTreeCursor c = ts_tree_cursor_new(decl);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const char* f = ts_tree_cursor_current_field_name(&c);
      if (f && std::string_view(f) == "declarator") out.push_back(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  // The cursor owns memory that has to be released, so no return may be added between its creation
  // and this line.
  ts_tree_cursor_delete(&c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Runs four independent steps on one declaration; a field can pass through several of them. An
// annotated field and the Lombok step may name the same type, in which case the annotation step,
// coming first, decides the shape.
void field_steps(TSNode decl, const FileCtx& fc, const TypeCtx& tc, Acc& acc) {
  const std::string_view whole = text(decl, fc.source);
  const std::vector<TSNode> decls = declarators(decl);
  TSNode type = field(decl, "type");

  // 1. Constants that carry more than a single literal (or are documented).
  if (whole.find("static") != std::string_view::npos && whole.find("final") != std::string_view::npos) {
    const bool documented = vesk_doc::leading_doc(decl, fc.source).has_value();
    std::optional<std::vector<Cell>> cells;
    for (TSNode d : decls) {
      TSNode name = field(d, "name");
      if (!present(name)) continue;
      TSNode value = field(d, "value");
      // "MAX = 5" without a doc comment gets no node, while "T = Duration.ofSeconds(5)" does. A
      // documented constant is kept whatever its value, and so is one without an initializer.
      if (!documented && present(value) && is_literal_kind(kind(value))) continue;
      // Built once, when the first declarator qualifies, from the whole declaration. Constants
      // declared together therefore carry the same cells.
      if (!cells) cells = entity_cells(decl, fc.source, fc.path);
      const std::string_view n = text(name, fc.source);
      const std::string qname = fmt::format("{}::{}", tc.qname, n);
      const NodeId id = code_id(fc.repo, nk::STATE_VAR, qname);
      acc.nodes.push_back({id, fc.repo, Confidence::Strong, *cells});
      acc.edges.push_back({tc.type_id, id, ec::DEFINES, Confidence::Strong, {}});
      acc.nav.record(id, n, qname, nk::STATE_VAR, tc.type_id);
    }
  }

  // 2. Field injection.
  if (const auto mods = modifiers_text(decl, fc.source)) {
    if (has_annotation(*mods, "@Autowired") || has_annotation(*mods, "@Inject") || has_annotation(*mods, "@Resource"))
      if (auto name = injectable_type_name(type, fc.source))
        push_inject_ref(tc.type_id, tc.module_id, *name, DiShape::JavaField, row32(type), acc);
  }

  // 3. Parameters of a Lombok-generated constructor.
  if (tc.lombok_ctor != LombokCtor::Absent && !has_modifier(decl, "static")) {
    const bool is_final = has_modifier(decl, "final");
    bool non_null = false;
    // Ignoring case lets NonNull and Nonnull both match.
    for (const OwnAnnotation& a : own_annotation_nodes(decl, fc.source))
      non_null = non_null || iequals_ascii(a.name, "nonnull");
    for (TSNode d : decls) {
      TSNode name = field(d, "name");
      // Lombok leaves fields whose names start with $ out of its constructors.
      if (!present(name) || text(name, fc.source).starts_with("$")) continue;
      const bool has_value = present(field(d, "value"));
      // With All, "Foo foo;" qualifies and only an initialized final field is left out, since a
      // constructor cannot assign it again. Otherwise the field must be final or non-null and have
      // no value: "final Foo foo;" qualifies, "Foo foo;" does not.
      const bool qualifies = tc.lombok_ctor == LombokCtor::All ? !(is_final && has_value)
                                                               : (is_final || non_null) && !has_value;
      if (!qualifies) continue;
      if (auto n = injectable_type_name(type, fc.source))
        push_inject_ref(tc.type_id, tc.module_id, *n, DiShape::JavaLombok, row32(type), acc);
      // The declarators share one type, so the first that qualifies settles it for the
      // declaration.
      break;
    }
  }

  // 4. Field types.
  if (is(type, "type_identifier") || is(type, "scoped_type_identifier")) {
    // Generic types are left out here, although injection looks through wrappers: a call on a
    // field of type Optional goes to the Optional, not to its argument.
    if (auto n = injectable_type_name(type, fc.source))
      for (TSNode d : decls) {
        TSNode name = field(d, "name");
        if (present(name)) acc.nav.record_field_type(tc.type_id, text(name, fc.source), *n);
      }
  }
}

}  // namespace

void push_inject_ref(NodeId injecting, NodeId module, std::string_view type_name, DiShape shape, std::uint32_t line,
                     Acc& acc) {
  // Checked before the statistics are touched, so a repeated dependency is neither counted nor
  // queued twice.
  if (!acc.inject_seen.emplace(injecting, std::string(type_name)).second) return;
  vesk_code_domain::di_stats::record(shape);
  acc.unresolved.push_back({injecting, module, cq::Bare{std::string(type_name)}, ec::INJECTS, line});
}

// Returns the simple name of the type to inject, or nothing for primitives, arrays, other generics
// and names that is_non_injectable_type rejects. A Lazy of Provider of Foo takes two hops through
// the loop and gives Foo; a List of Foo stops at List and gives nothing.
std::optional<std::string> injectable_type_name(TSNode type, std::string_view source) {
  // A wrapper nests at most a few times in real code; the bound keeps hostile
  // nesting (Lazy<Lazy<...>>) linear.
  for (int hops = 0; hops < 64 && present(type); ++hops) {
    const std::string_view k = kind(type);
    if (k == "type_identifier") {
      const std::string_view t = text(type, source);
      if (t.empty() || vesk_code_domain::jvm::is_non_injectable_type(t)) return std::nullopt;
      return std::string(t);
    }
    if (k == "scoped_type_identifier") {
      // Only the last part is kept, so a.b.Foo and Foo give the same name.
      const std::string_view t = trim(last_dotted(text(type, source)));
      if (t.empty() || vesk_code_domain::jvm::is_non_injectable_type(t)) return std::nullopt;
      return std::string(t);
    }
    if (k != "generic_type") return std::nullopt;
    const std::vector<TSNode> kids = named_children(type);
    if (kids.empty()) return std::nullopt;
    const std::string_view base = trim(last_dotted(text(kids.front(), source)));
    bool wrapper = false;
    for (std::string_view w : WRAPPERS) wrapper = wrapper || base == w;
    if (!wrapper) return std::nullopt;
    TSNode args{};
    for (std::size_t i = 1; i < kids.size(); ++i)
      if (is(kids[i], "type_arguments")) {
        args = kids[i];
        break;
      }
    // Without exactly one argument there is no single type to go on with.
    if (!present(args) || ts_node_named_child_count(args) != 1) return std::nullopt;
    type = ts_node_named_child(args, 0);
  }
  return std::nullopt;
}

// Parameters of variable length have another node kind and are passed over.
void emit_params_as_injects(TSNode params, std::string_view source, NodeId injecting, NodeId module, DiShape shape,
                            Acc& acc) {
  for (TSNode p : named_children(params)) {
    if (!is(p, "formal_parameter")) continue;
    TSNode type = field(p, "type");
    if (auto n = injectable_type_name(type, source)) push_inject_ref(injecting, module, *n, shape, row32(type), acc);
  }
}

// Returns the number of routes the member declares.
std::uint64_t visit_type_member(TSNode member, const FileCtx& fc, const TypeCtx& tc, Acc& acc) {
  const std::string_view k = kind(member);
  if (k == "class_declaration" || k == "interface_declaration" || k == "enum_declaration" ||
      k == "record_declaration") {
    // The result is dropped: routes of a nested type do not count towards the type around it.
    visit_type_decl(member, fc, tc.qname, tc.type_id, tc.depth + 1, acc);
    return 0;
  }
  if (k == "method_declaration")
    return visit_method(member, fc, tc.qname, tc.type_id, tc.route_prefix, tc.client, tc.enum_scope, acc, tc.prefix_holes);
  if (k == "constructor_declaration") {
    const std::uint64_t routes =
        visit_method(member, fc, tc.qname, tc.type_id, tc.route_prefix, tc.client, tc.enum_scope, acc, tc.prefix_holes);
    const std::string_view mods = modifiers_text(member, fc.source).value_or(std::string_view{});
    std::optional<DiShape> shape;
    // @Inject is tested first, so a component whose constructor carries it is recorded as
    // JavaJsr330. A constructor of a component needs no annotation of its own; in other classes an
    // unannotated one injects nothing.
    if (has_annotation(mods, "@Inject")) shape = DiShape::JavaJsr330;
    else if (tc.is_component || has_annotation(mods, "@Autowired") || has_annotation(mods, "@Resource"))
      shape = DiShape::JavaCtor;
    if (shape) {
      TSNode params = field(member, "parameters");
      if (present(params)) emit_params_as_injects(params, fc.source, tc.type_id, tc.module_id, *shape, acc);
    }
    return routes;
  }
  if (k == "field_declaration") field_steps(member, fc, tc, acc);
  return 0;
}

}  // namespace vesk_parser_java
