// Call sites of function and method bodies, with the local receiver map that
// names a variable's class where a typed parameter or a `new` makes it plain.
#include <fmt/format.h>

#include <algorithm>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/parser_php/parse.h"

namespace vesk_parser_php {

namespace cq = vesk_code_domain::call_qualifier;
using vesk_grammars::WalkStep;

namespace {

// What the declaration walk does at a node of each kind.
enum PhpDeclCode : std::uint8_t {
  DECL_OTHER,
  DECL_CLOSED,     // a nested function or class: not entered
  DECL_PARAMETER,  // a parameter that may give a local its class
  DECL_ASSIGN,
  DECL_CALL,
  // Kinds no call, assignment or parameter can sit below (names, types,
  // plain strings): not entered unless an error region lies inside.
  DECL_OPAQUE,
};

std::uint8_t php_decl_code(std::string_view k) {
  if (k == "class_declaration" || k == "anonymous_function" || k == "anonymous_function_creation_expression" ||
      k == "function_definition")
    return DECL_CLOSED;
  if (k == "simple_parameter" || k == "property_promotion_parameter") return DECL_PARAMETER;
  if (k == "assignment_expression") return DECL_ASSIGN;
  if (k == "member_call_expression" || k == "scoped_call_expression" || k == "function_call_expression" ||
      k == "nullsafe_member_call_expression")
    return DECL_CALL;
  if (k == "variable_name" || k == "name" || k == "qualified_name" || k == "relative_name" ||
      k == "namespace_name" || k == "named_type" || k == "optional_type" || k == "union_type" ||
      k == "intersection_type" || k == "disjunctive_normal_form_type" || k == "type_list" || k == "string" ||
      k == "nowdoc" || k == "comment")
    return DECL_OPAQUE;
  return DECL_OTHER;
}

}  // namespace

DeclWalk walk_decl(TSNode decl, TSNode body, std::string_view source) {
  static thread_local vesk_grammars::SymbolCodes codes(&php_decl_code);
  DeclWalk out;
  // Calls count only inside the body, the declaration's last part: a call
  // starting at or after the body's first byte lies in it.
  const std::uint32_t body_from = present(body) ? ts_node_start_byte(body) : UINT32_MAX;
  // The step meets the nodes in document order, which is the order the types
  // are recorded in (a later binding of a name wins); the calls are kept and
  // come out in the stack walk's order.
  auto step = [&](TSNode n, TSNode parent) {
    switch (codes(n)) {
      case DECL_CLOSED:
        return ts_node_is_null(parent) ? WalkStep::Enter : WalkStep::Skip;
      case DECL_OPAQUE:
        return ts_node_has_error(n) ? WalkStep::Enter : WalkStep::Skip;
      case DECL_PARAMETER: {
        const TSNode type = field(n, "type"), name = field(n, "name");
        if (present(type) && present(name))
          if (auto cls = class_type_name(text(type, source))) {
            out.locals[std::string(text(name, source))] = *cls;
            out.written[std::string(text(name, source))] = std::string(trim(text(type, source)));
          }
        break;
      }
      case DECL_ASSIGN: {
        const TSNode left = field(n, "left"), right = field(n, "right");
        if (is(left, "variable_name") && is(right, "object_creation_expression")) {
          const TSNode cls_node = ts_node_named_child(right, 0);
          if (is(cls_node, "qualified_name") || is(cls_node, "relative_name") || is(cls_node, "name"))
            if (auto cls = class_type_name(text(cls_node, source))) {
              out.locals[std::string(text(left, source))] = *cls;
              out.written[std::string(text(left, source))] = std::string(trim(text(cls_node, source)));
            }
        }
        break;
      }
      case DECL_CALL:
        if (ts_node_start_byte(n) >= body_from) return WalkStep::EnterKeep;
        break;
      default:
        break;
    }
    return WalkStep::Enter;
  };
  vesk_grammars::walk_post_order(decl, step, [&](TSNode n, TSNode) { out.calls.push_back(n); });
  std::reverse(out.calls.begin(), out.calls.end());
  return out;
}

void collect_calls_in(const DeclWalk& walked, const FileCtx& fc, NodeId caller, PhpParseState& st) {
  const LocalTypes& locals = walked.locals;
  for (const TSNode n : walked.calls) {
    const std::string_view k = kind(n);
    if (k == "member_call_expression") {
      const std::string_view object = vesk_grammars::receiver_text(field(n, "object"), fc.source);
      const std::string name(text(field(n, "name"), fc.source));
      if (object == "$this") {
        st.calls.push_back({caller, cq::SelfMethod{name}, row32(n)});
      } else if (auto hit = locals.find(object); hit != locals.end()) {
        if (php_debug())
          vesk_core::diag::diag_line(fmt::format("[php-local-bind] {} -> {}::{}", object, hit->second, name));
        st.calls.push_back({caller, cq::Attribute{hit->second, name}, row32(n)});
      } else {
        st.calls.push_back({caller, cq::Attribute{std::string(object), name}, row32(n)});
      }
    } else if (k == "scoped_call_expression") {
      st.calls.push_back({caller,
                          cq::Attribute{std::string(vesk_grammars::receiver_text(field(n, "scope"), fc.source)),
                                        std::string(text(field(n, "name"), fc.source))},
                          row32(n)});
      eloquent_query_site(n, fc, caller, st);
    } else if (k == "function_call_expression") {
      const TSNode fn = field(n, "function");
      if (present(fn)) st.calls.push_back({caller, cq::Bare{std::string(text(fn, fc.source))}, row32(n)});
    }
  }
}

}  // namespace vesk_parser_php
