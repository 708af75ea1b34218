// Dependencies a Scala definition receives: constructor parameters of
// injected or role-named types, context parameters ("using", "implicit") and
// compile-time `wire[T]` calls, each left as an INJECTS reference to the
// type's simple name for the resolver to bind.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "state.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_scala {

namespace {

namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;
using vesk_grammars::field;
using vesk_grammars::named_children;
using vesk_grammars::text;

using vesk_grammars::is;

// The match is exact and case-sensitive on the bare name: "String" and "Future" are turned down,
// while "StringService" passes. An empty name is turned down as well.
bool injectable_name(std::string_view name) {
  static constexpr std::array<std::string_view, 30> PLAIN = {
      "Int",    "Long",   "Short",  "Byte", "Double", "Float",  "Boolean", "Char",   "String",           "Unit",
      "Any",    "AnyRef", "AnyVal", "Nothing", "BigInt", "BigDecimal", "Option", "Seq", "List",          "Map",
      "Set",    "Vector", "Array",  "Either",  "Try",    "Future", "ExecutionContext", "ClassTag", "TypeTag", "Ordering"};
  return !name.empty() && std::find(PLAIN.begin(), PLAIN.end(), name) == PLAIN.end();
}

// A suffix test: "UserService" holds and so does a type named just "Client", but "ServiceLocator"
// does not.
bool has_role_word(std::string_view name) {
  static constexpr std::array<std::string_view, 9> ROLES = {"Service", "Controller", "Repository", "Handler", "Manager",
                                                            "Module",  "Component",  "Dao",        "Client"};
  return std::any_of(ROLES.begin(), ROLES.end(), [&](std::string_view r) { return name.ends_with(r); });
}

// Reduces a type to its last simple name: "repo.UserRepo[Int]" is unwrapped to "repo.UserRepo" and
// cut after the last dot to "UserRepo". Type arguments are not looked at, so "Future[UserRepo]"
// becomes "Future" and gives nothing.
std::optional<std::string> scala_injectable_type_name(TSNode type, std::string_view source) {
  // A generic type names its constructor under `type`; nested generics
  // (rare, and malformed trees) are followed a bounded number of times.
  for (int hops = 0; hops < 64 && is(type, "generic_type"); ++hops) type = field(type, "type");
  std::string_view name;
  if (is(type, "stable_type_identifier")) {
    name = text(type, source);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  } else if (is(type, "type_identifier")) {
    name = text(type, source);
  } else {
    // Types that are neither plain nor dotted names, such as function or tuple types, have no
    // single name to bind.
    return std::nullopt;
  }
  name = vesk_code_domain::unicode_ws::trim(name);
  if (!injectable_name(name)) return std::nullopt;
  return std::string(name);
}

// Constructor parameters, context parameters and wire calls all end here, so the name filters and
// the duplicate check hold for each of them.
void push_inject(TSNode type, std::string_view source, const std::vector<std::string>& type_params, NodeId receiver,
                 NodeId module, ScalaParseState& st) {
  auto name = scala_injectable_type_name(type, source);
  if (!name) return;
  // In class Box[T](x: T), T is a placeholder and no dependency. The comparison uses the reduced
  // name, so a parameter of type F[Int] is dropped too when F is a type parameter.
  if (std::find(type_params.begin(), type_params.end(), *name) != type_params.end()) return;
  // The key pairs receiver and name: a type taken twice by one definition leaves one reference,
  // while two definitions taking it leave one each. The set keeps its own copy, which must be made
  // before the name is moved out below.
  if (!st.inject_seen.emplace(receiver, *name).second) return;
  const std::uint32_t line = vesk_code_domain::clamp_line(ts_node_start_point(type).row);
  st.unresolved.push_back({receiver, module, vesk_code_domain::call_qualifier::Bare{std::move(*name)}, ec::INJECTS, line});
  // Counted after the duplicate check, so the figure follows the references pushed; context
  // parameters and wire calls count under this shape too.
  vesk_code_domain::di_stats::record(vesk_code_domain::di_stats::DiShape::ScalaCtor);
}

// Takes every typed parameter of the list; whether the list counts as injection at all is decided
// by the callers.
void emit_param_list(TSNode list, std::string_view source, const std::vector<std::string>& type_params,
                     NodeId receiver, NodeId module, ScalaParseState& st) {
  for (TSNode p : named_children(list)) {
    if (!is(p, "parameter") && !is(p, "class_parameter")) continue;
    const TSNode type = field(p, "type");
    if (!ts_node_is_null(type)) push_inject(type, source, type_params, receiver, module, st);
  }
}

// Unlike named_children, this keeps keyword tokens, which the tests for "case", "using" and
// "implicit" depend on.
std::vector<TSNode> all_children(TSNode n) {
  std::vector<TSNode> out;
  const std::uint32_t count = ts_node_child_count(n);
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(ts_node_child(n, i));
  return out;
}

// One keyword speaks for the whole list: "(implicit a: A, b: B)" makes both A and B context
// parameters.
bool is_context_param_list(TSNode list) {
  for (TSNode c : all_children(list))
    if (is(c, "using") || is(c, "implicit")) return true;
  return false;
}

}  // namespace

std::vector<std::string> type_param_names(TSNode type_params, std::string_view source) {
  std::vector<std::string> out;
  if (ts_node_is_null(type_params)) return out;
  for (TSNode n : vesk_grammars::children_by_field(type_params, "name")) out.emplace_back(text(n, source));
  return out;
}

// In def f[F](a: A)(implicit s: Store, x: F), the list holding a has no keyword and is skipped,
// Store is recorded, and F is dropped as a type parameter.
void emit_context_param_injects(TSNode def, std::string_view source, NodeId def_id, NodeId module,
                                ScalaParseState& st) {
  const std::vector<TSNode> lists = vesk_grammars::children_by_field(def, "parameters");
  std::vector<std::string> type_params;
  // Type parameters sit under the same field as the value lists, so they are gathered in a pass of
  // their own before any list is read.
  for (TSNode l : lists)
    if (is(l, "type_parameters"))
      for (auto& n : type_param_names(l, source)) type_params.push_back(std::move(n));
  for (TSNode l : lists)
    if (is(l, "parameters") && is_context_param_list(l)) emit_param_list(l, source, type_params, def_id, module, st);
}

void emit_header_injects(TSNode type, std::string_view source, NodeId type_id, NodeId module,
                         const std::vector<std::string>& type_params, std::string_view type_name,
                         ScalaParseState& st) {
  const std::vector<TSNode> children = all_children(type);
  const bool case_type = std::any_of(children.begin(), children.end(), [](TSNode c) { return is(c, "case"); });
  // Set by any @Inject in the header and then applied to all constructor lists, so the annotations
  // must be read before the lists.
  bool injected = false;
  for (TSNode c : children) {
    if (!is(c, "annotation")) continue;
    std::string_view name = text(field(c, "name"), source);
    // A qualified annotation such as "javax.inject.Inject" counts the same as "Inject".
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    if (name != "Inject") continue;
    injected = true;
    for (TSNode args : vesk_grammars::children_by_field(c, "arguments"))
      for (TSNode a : named_children(args)) {
        // In "class A @Inject (repo: Repo)" the parentheses can parse as annotation arguments,
        // which turns "repo: Repo" into an ascription expression. Its last named child is then the
        // type.
        if (!is(a, "ascription_expression")) continue;
        const std::uint32_t n = ts_node_named_child_count(a);
        if (n > 0) push_inject(ts_node_named_child(a, n - 1), source, type_params, type_id, module, st);
      }
  }
  // The role is read from the type being defined, not from its parameters. A case type gets
  // nothing from its role name, yet still counts through @Inject or a context list.
  const bool role = has_role_word(type_name);
  for (TSNode list : vesk_grammars::children_by_field(type, "class_parameters"))
    if (injected || (!case_type && role) || is_context_param_list(list))
      emit_param_list(list, source, type_params, type_id, module, st);
}

// Matches only when the whole value is a generic call whose function text is exactly "wire". The
// reference goes to the enclosing type, not to the member holding the value.
void emit_wire_inject(TSNode member, std::string_view source, NodeId type_id, NodeId module, ScalaParseState& st) {
  const TSNode value = field(member, "value");
  if (!is(value, "generic_function") || text(field(value, "function"), source) != "wire") return;
  const TSNode args = field(value, "type_arguments");
  if (ts_node_is_null(args) || ts_node_named_child_count(args) == 0) return;
  push_inject(ts_node_named_child(args, 0), source, {}, type_id, module, st);
}

}  // namespace vesk_parser_scala
