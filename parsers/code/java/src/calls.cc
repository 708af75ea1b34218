// The call walk of a method body: call sites, member references (Type.member
// and bare constants of the enclosing enum), and the offers to the HTTP client
// detection.
#include "state.h"

namespace vesk_parser_java {

namespace cq = vesk_code_domain::call_qualifier;

namespace {

// Receivers longer than this are kept as a marker: a receiver that long is
// never resolvable, and copying it for every link of a long call chain would
// make the walk quadratic.
constexpr std::uint32_t RECEIVER_CAP = 4096;

std::string_view capped_text(TSNode n, std::string_view source) {
  if (!present(n)) return {};
  if (ts_node_end_byte(n) - ts_node_start_byte(n) > RECEIVER_CAP) return "\u2026";
  return text(n, source);
}

// Whether a bare identifier that names a constant of the enclosing enum is a
// use of it, judged by its parent (carried by the walk: asking the tree for a
// parent costs the node's depth).
bool counts_as_reference(TSNode id, TSNode parent) {
  const std::string_view pk = kind(parent);
  if (pk == "field_access") return ts_node_eq(field(parent, "object"), id);
  if (pk == "method_invocation") return ts_node_eq(field(parent, "object"), id);
  if (pk == "method_reference") return ts_node_named_child_count(parent) > 0 && ts_node_eq(ts_node_named_child(parent, 0), id);
  if (pk == "element_value_pair") return !ts_node_eq(field(parent, "key"), id);
  if (pk == "lambda_expression") return !ts_node_eq(field(parent, "parameters"), id);
  if (pk == "type_pattern" || pk == "record_pattern" || pk == "record_pattern_component" ||
      pk == "break_statement" || pk == "continue_statement" || pk == "labeled_statement" ||
      pk == "scoped_identifier" || pk == "inferred_parameters")
    return false;
  return !ts_node_eq(field(parent, "name"), id);
}

bool starts_upper(std::string_view t) { return !t.empty() && t.front() >= 'A' && t.front() <= 'Z'; }

}  // namespace

std::optional<TSNode> first_arg(TSNode arguments) {
  if (!present(arguments) || ts_node_named_child_count(arguments) == 0) return std::nullopt;
  return ts_node_named_child(arguments, 0);
}

void push_member_ref(Acc& acc, MemberRef ref) {
  if (!acc.member_ref_seen.emplace(ref.from, ref.qualifier, ref.name).second) return;
  acc.member_refs.push_back(std::move(ref));
}

void collect_calls_in(TSNode body, const FileCtx& fc, NodeId caller, const EnumRefScope* scope, Acc& acc) {
  using vesk_grammars::WalkStep;
  // Nested declarations and lambdas are left out, and so is an anonymous
  // class's body; the nodes read below are listed with their parents.
  std::vector<std::pair<TSNode, TSNode>> listed;
  vesk_grammars::append_walked_with_parents(body, listed, [scope](TSNode n, TSNode parent) {
    const std::string_view k = kind(n);
    if (present(parent)) {
      if (k == "class_declaration" || k == "method_declaration" || k == "lambda_expression") return WalkStep::Skip;
      if (k == "class_body" && is(parent, "object_creation_expression")) return WalkStep::Skip;
    }
    if (k == "method_invocation" || k == "object_creation_expression" || k == "field_access" ||
        (k == "identifier" && scope != nullptr))
      return WalkStep::EnterKeep;
    return WalkStep::Enter;
  });
  for (const auto& [n, parent] : listed) {
    const std::string_view k = kind(n);
    if (k == "method_invocation") {
      client_method_call(n, fc, caller, acc);
      const std::string name(text(field(n, "name"), fc.source));
      TSNode object = field(n, "object");
      CallQualifier q;
      if (!present(object) || is(object, "this")) q = cq::SelfMethod{name};
      else if (is(object, "identifier")) q = cq::Attribute{std::string(text(object, fc.source)), name};
      else q = cq::ComplexReceiver{std::string(capped_text(object, fc.source)), name};
      acc.calls.push_back({caller, std::move(q), row32(n)});
    } else if (k == "object_creation_expression") {
      client_object_creation(n, fc, caller, acc);
    } else if (k == "field_access") {
      TSNode object = field(n, "object"), fld = field(n, "field");
      if (is(object, "identifier") && is(fld, "identifier")) {
        const std::string_view o = text(object, fc.source);
        if (starts_upper(o))
          push_member_ref(acc, {std::string(text(fld, fc.source)), std::string(o), std::nullopt, caller, row32(n)});
      }
    } else if (k == "identifier" && scope) {
      const std::string_view t = text(n, fc.source);
      if (!t.empty() && scope->constants.contains(t) && !scope->locals.contains(t) && counts_as_reference(n, parent))
        push_member_ref(acc, {std::string(t), std::nullopt, std::string(scope->enum_qname), caller, row32(n)});
    }
  }
}

}  // namespace vesk_parser_java
