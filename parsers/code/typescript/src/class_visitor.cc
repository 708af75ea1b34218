// The class visitor: one class declaration to its CLASS node, members,
// heritage and injection references, field types and the per-file counts.
#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "internal.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;

namespace {

// The size is written out, so change it together with the list: a size larger than the list leaves
// empty entries that would match an empty name. Membership affects only the signal_fields counter,
// not whether a field gets a node.
constexpr std::array<std::string_view, 16> SIGNAL_FACTORIES = {
    "input",    "model",        "signal",        "effect",          "output",       "computed",
    "toSignal", "resource",     "viewChild",     "viewChildren",    "contentChild", "contentChildren",
    "linkedSignal", "httpResource", "rxResource", "outputFromObservable"};

bool is_signal_factory(std::string_view name) {
  for (std::string_view f : SIGNAL_FACTORIES)
    if (f == name) return true;
  return false;
}

// Everything one class visit shares between its steps.
struct ClassCtx {
  // Held by reference, so the FileCtx has to outlive the visit.
  const FileCtx& file;
  NodeId id;
  std::string qname;
  // Names as written in the source: a setter of `x` is stored here as `x`, not `x.setter`.
  NameSet method_names;
  NameSet inject_names;  // local names of an imported inject()
};

// A member node of the class: node, DEFINES edge, member entry and navigation record.
NodeId make_member(const ClassCtx& c, vesk_core::NodeKindId kind, std::string_view name, TSNode node,
                   std::optional<TSNode> start, Acc& acc) {
  // A method `save` of class `Repo` gets the class's qualified name plus `::save`. The id is built
  // from repo, kind and this name.
  const std::string qname = fmt::format("{}::{}", c.qname, name);
  const NodeId id = NodeId::from_parts("code", c.file.repo, kind, qname);
  push_node(acc, id, c.file.repo, build_cells_from(node, start, c.file.source, c.file.path));
  push_edge(acc, c.id, id, ec::DEFINES);
  // A later member of the same name replaces the earlier entry, so callers that must keep the
  // first one check before calling.
  acc.members.insert_or_assign(OwnedName{c.id, std::string(name)}, id);
  acc.nav.record(id, name, qname, kind, c.id);
  return id;
}

// Two sources are needed: method_names already holds methods further down the body that have no
// node yet, while acc.members holds the fields and methods visited so far.
bool member_taken(const ClassCtx& c, std::string_view name, const Acc& acc) {
  return c.method_names.contains(std::string(name)) || acc.members.contains(OwnedName{c.id, std::string(name)});
}

// A running total, useful only as a difference: callers read it before and after collect_calls_in
// to learn how much one body added.
std::size_t collected_records(const Acc& acc) {
  return acc.calls.size() + acc.endpoints.size() + acc.unbound_receiver_calls;
}

// `class A extends B implements C, D` leaves three unresolved references owned by A: INHERITS_FROM
// to B, and IMPLEMENTS to C and to D. They hold bare names, with nothing looked up here.
void heritage_refs(TSNode cls, NodeId class_id, const FileCtx& ctx, Acc& acc) {
  TSNode heritage = first_named_child_of_kind(cls, "class_heritage");
  if (!present(heritage)) return;
  for (TSNode clause : named_children(heritage)) {
    std::vector<TSNode> types;
    vesk_core::EdgeCategoryId category{};
    if (is(clause, "extends_clause")) {
      // Type arguments of the base are a separate child of the clause, so reading only the value
      // field keeps `T` in `extends Base<T>` from being taken as a base.
      types = children_by_field(clause, "value");
      category = ec::INHERITS_FROM;
    } else if (is(clause, "implements_clause")) {
      types = named_children(clause);
      category = ec::IMPLEMENTS;
    } else {
      continue;
    }
    for (TSNode type : types) {
      auto name = heritage_type_name(type, ctx.source);
      if (!name) continue;
      acc.unresolved.push_back({class_id, ctx.module_id, cq::Bare{std::move(*name)}, category, start_row(type)});
    }
  }
}

// A setter declares the member of its getter's name again (`get x()` and
// `set x(v)`): it is a node of its own, NAME.setter, so its body and calls are
// not the getter's, and `this.x` still reads the getter.
std::string member_name(TSNode member, std::string_view name) {
  return has_token(member, "set") ? fmt::format("{}.setter", name) : std::string(name);
}

void visit_abstract_signature(const ClassCtx& c, TSNode member, std::optional<TSNode> start, Acc& acc) {
  TSNode name_node = field(member, "name");
  if (!is_plain_member_name(name_node)) return;
  const std::string name = member_name(member, text(name_node, c.file.source));
  // The first member with this name stays. An abstract getter and setter pair does not collide,
  // since the setter is keyed as `x.setter`.
  if (acc.members.contains(OwnedName{c.id, name})) return;
  const NodeId id = make_member(c, nk::METHOD, name, member, start, acc);
  if (is_accessor(member)) acc.accessors.insert(id);
  acc.nav.record_fact(id, vesk_code_domain::nav_fact::AbstractMethod{});
  ++acc.counters.abstract_methods;
}

// Unlike the abstract and field paths, this one does not check for an existing entry, so the last
// definition of a name is the one acc.members points to.
void visit_method(const ClassCtx& c, TSNode member, std::optional<TSNode> start, Acc& acc) {
  TSNode name_node = field(member, "name");
  if (!present(name_node)) return;
  const NodeId id = make_member(c, nk::METHOD, member_name(member, text(name_node, c.file.source)), member, start, acc);
  if (is_accessor(member)) acc.accessors.insert(id);
  record_callable(id, member, c.file.source, acc);
  // Injections found in parameters are attributed to the method's id, whereas those found in a
  // field go to the class.
  for (TSNode param : named_children(field(member, "parameters")))
    collect_inject_repository(param, c.file.source, id, acc);
  TSNode body = field(member, "body");
  if (present(body)) collect_calls_in(body, c.file.source, id, c.id, acc);
}

// Looks through casts, non-null assertions and parentheses around a value.
std::optional<TSNode> unwrap_value(TSNode value) {
  // `(inject(Foo) as Bar)!` peels in turn to the parentheses, the cast and finally the call. In a
  // cast the value comes first and the type second, so the first named child is the one to follow.
  while (is(value, "as_expression") || is(value, "non_null_expression") || is(value, "satisfies_expression") ||
         is(value, "parenthesized_expression")) {
    value = first_named_non_comment(value);
    if (!present(value)) return std::nullopt;
  }
  return value;
}

void function_field(const ClassCtx& c, TSNode fld, TSNode value, bool arrow, Acc& acc) {
  TSNode name_node = field(fld, "name");
  if (!is_plain_member_name(name_node)) return;
  const std::string_view name = text(name_node, c.file.source);
  // A method of the same name wins wherever it stands in the body, and so does an earlier member.
  // The losing field gets no node, its calls are not collected, and only shadowed_fields records
  // it.
  if (member_taken(c, name, acc)) {
    ++acc.counters.shadowed_fields;
    return;
  }
  // The node spans the whole field, while the callable record and the body come from the function
  // value.
  const NodeId id = make_member(c, nk::METHOD, name, fld, std::nullopt, acc);
  record_callable(id, value, c.file.source, acc);
  TSNode body = field(value, "body");
  if (present(body)) {
    const std::size_t before = collected_records(acc);
    collect_calls_in(body, c.file.source, id, c.id, acc);
    const std::size_t after = collected_records(acc);
    // The counts are unsigned, so a plain subtraction would wrap to a huge number if the total
    // ever shrank.
    acc.counters.function_field_calls += after > before ? after - before : 0;
  }
  ++(arrow ? acc.counters.arrow_fields : acc.counters.function_fields);
}

// Makes a STATE_VAR node only where the unwrapped value is a call: `n = 5` gets none, `n =
// load()!` does.
void state_field(const ClassCtx& c, TSNode fld, TSNode value, Acc& acc) {
  auto inner = unwrap_value(value);
  if (!inner || !is(*inner, "call_expression")) return;
  TSNode callee = field(*inner, "function");
  if (is(callee, "identifier")) {
    const std::string_view fn = text(callee, c.file.source);
    // Injected fields get no state node. The set lookup covers a renamed import, as in `import {
    // inject as di }`.
    if (fn == "inject" || c.inject_names.contains(std::string(fn))) return;
  }
  TSNode name_node = field(fld, "name");
  if (!is_plain_member_name(name_node)) return;
  const std::string_view name = text(name_node, c.file.source);
  if (member_taken(c, name, acc)) return;
  const NodeId id = make_member(c, nk::STATE_VAR, name, fld, std::nullopt, acc);
  const std::size_t before = collected_records(acc);
  // The scan starts at the field rather than the callee, so the initialiser's own call and any
  // calls in its arguments lie within it.
  collect_calls_in(fld, c.file.source, id, c.id, acc);
  const std::size_t after = collected_records(acc);
  acc.counters.state_field_calls += after > before ? after - before : 0;
  ++acc.counters.call_fields;
  if (present(callee)) {
    auto factory = signal_factory_name(callee, c.file.source);
    // `a = input.required()` raises both call_fields and signal_fields; `b = load()` raises only
    // call_fields.
    if (factory && is_signal_factory(*factory)) ++acc.counters.signal_fields;
  }
}

void visit_field(const ClassCtx& c, TSNode fld, Acc& acc) {
  const std::string_view source = c.file.source;
  collect_inject_repository(fld, source, c.id, acc);

  TSNode name_node = field(fld, "name");
  std::optional<std::string_view> name;
  if (present(name_node)) name = text(name_node, source);
  std::optional<std::string> type;
  if (TSNode t = field(fld, "type"); present(t)) type = annotated_class_type(t, source);
  bool typed = false;
  // A class-type annotation takes precedence over the initialiser: `repo: Repo = new SqlRepo()`
  // records Repo, and typed then skips the constructor branch below.
  if (name && type) {
    acc.nav.record_field_type(c.id, *name, *type);
    typed = !name->empty();
  }

  TSNode value = field(fld, "value");
  if (is(value, "new_expression") && name && !typed) {
    TSNode ctor = field(value, "constructor");
    // TypeScript gives a field made by `new Foo()` the type Foo; a JavaScript
    // field may be given any other value.
    if (is(ctor, "identifier") && !name->empty() && reads_typescript(c.file.path))
      acc.nav.record_field_type(c.id, *name, std::string(text(ctor, source)));
    // Qualified constructors are accepted here, so `new ns.Foo()` stores `Foo` in member_types, in
    // JavaScript files as well; the field type above takes plain identifiers only.
    if (is(ctor, "identifier") || is(ctor, "member_expression")) {
      if (auto constructed = heritage_type_name(ctor, source))
        acc.member_types.insert_or_assign(OwnedName{c.id, std::string(*name)}, std::move(*constructed));
    }
  }
  if (is(value, "call_expression")) inject_candidate_step(value, name, typed, c.id, c.file.module_id, source, acc);

  // Function values become METHOD members and the rest go to state_field, which does its own
  // filtering; a `new` value passes through it without making a node.
  if (is(value, "arrow_function")) {
    function_field(c, fld, value, true, acc);
  } else if (is(value, "generator_function") || is(value, "function_expression")) {
    function_field(c, fld, value, false, acc);
  } else if (present(value)) {
    state_field(c, fld, value, acc);
  }
}

// Constructor parameters with a class type record the field they declare,
// whether or not they carry an accessibility modifier.
void constructor_parameter_fields(const ClassCtx& c, std::optional<TSNode> ctor, Acc& acc) {
  if (!ctor) return;
  TSNode params = field(*ctor, "parameters");
  for (TSNode p : named_children(params)) {
    if (!is(p, "required_parameter") && !is(p, "optional_parameter")) continue;
    TSNode pattern = field(p, "pattern");
    TSNode type = field(p, "type");
    // A destructured parameter has no single name to record, and an untyped one has no class.
    if (!is(pattern, "identifier") || !present(type)) continue;
    // `private repo: Repo | null` records `repo` as Repo; `n: number` records nothing, as a
    // built-in type is not a class name.
    if (auto t = annotated_class_type(type, c.file.source))
      acc.nav.record_field_type(c.id, text(pattern, c.file.source), *t);
  }
}

}  // namespace

// The class node and its DEFINES edge are pushed before anything else, since heritage, members and
// injections all refer to its id. A nameless class leaves no trace, and one without a body still
// keeps its node and heritage references.
void visit_class(TSNode cls, const FileCtx& ctx, Acc& acc) {
  TSNode name_node = field(cls, "name");
  if (!present(name_node)) return;
  const std::string_view name = text(name_node, ctx.source);
  ClassCtx c{ctx, {}, fmt::format("{}::{}", ctx.module_qname, name), {}, {}};
  // Filled in after construction because the id is derived from the qualified name.
  c.id = NodeId::from_parts("code", ctx.repo, nk::CLASS, c.qname);
  push_node(acc, c.id, ctx.repo, build_cells_from(cls, std::nullopt, ctx.source, ctx.path));
  push_edge(acc, ctx.module_id, c.id, ec::DEFINES);
  acc.nav.record(c.id, name, c.qname, nk::CLASS, ctx.module_id);
  // Keyed by the bare name, so a later class of the same name in this Acc takes over the entry.
  acc.classes.insert_or_assign(std::string(name), c.id);
  if (is(cls, "abstract_class_declaration")) ++acc.counters.abstract_classes;

  heritage_refs(cls, c.id, ctx, acc);
  if (acc.typeorm.typeorm_import) typeorm_entity_step(cls, c.id, name, ctx, acc);

  TSNode body = field(cls, "body");
  if (!present(body)) return;
  acc.class_bodies.insert_or_assign(c.id, body);
  const std::vector<TSNode> members = named_children(body);
  // This pass has to finish before any member is visited: a field written above a method of the
  // same name can only yield to it if the name is already known.
  for (TSNode m : members) {
    if (!is(m, "method_definition") && !is(m, "abstract_method_signature")) continue;
    if (TSNode n = field(m, "name"); present(n)) c.method_names.insert(std::string(text(n, ctx.source)));
  }
  c.inject_names = inject_import_bindings(acc.imports);

  // Decorators of a method are its preceding siblings in the body; the
  // earliest of the unbroken run starts the method's cells.
  constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  // For `@A() @B() save() {}` at indexes 0, 1 and 2, the run starts at 0, index 1 leaves it alone,
  // and index 2 takes members[0] as its start.
  std::size_t run_start = kNoRun;
  for (std::size_t i = 0; i < members.size(); ++i) {
    TSNode m = members[i];
    if (is(m, "decorator")) {
      if (run_start == kNoRun) run_start = i;
      continue;
    }
    std::optional<TSNode> start;
    if (run_start != kNoRun) start = members[run_start];
    // Cleared for every non-decorator member, including kinds not handled below, so a field's
    // decorators never carry over to the next method.
    run_start = kNoRun;
    if (is(m, "abstract_method_signature")) {
      visit_abstract_signature(c, m, start, acc);
    } else if (is(m, "method_definition")) {
      visit_method(c, m, start, acc);
    } else if (is(m, "public_field_definition")) {
      visit_field(c, m, acc);
    }
  }

  // The constructor already got its METHOD node in the loop. This second look at it is for the
  // class: injections and parameter types are recorded under the class id, after those of the
  // declared fields.
  const std::optional<TSNode> ctor = find_constructor(body, ctx.source);
  constructor_injection_step(cls, ctor, c.id, ctx.module_id, ctx.source, acc);
  constructor_parameter_fields(c, ctor, acc);
}

}  // namespace vesk_parser_typescript
