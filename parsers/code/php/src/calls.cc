// Call sites of function and method bodies, with the local receiver map that
// names a variable's class where a typed parameter or a `new` makes it plain.
#include <fmt/format.h>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/parser_php/parse.h"

namespace vesk_parser_php {

namespace cq = vesk_code_domain::call_qualifier;

LocalTypes local_receiver_types(TSNode decl, std::string_view source) {
  LocalTypes map;
  std::vector<TSNode> stack{decl};
  std::vector<TSNode> kids;  // one node's named children, the buffer reused from node to node
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "simple_parameter" || k == "property_promotion_parameter") {
      const TSNode type = field(n, "type"), name = field(n, "name");
      if (present(type) && present(name))
        if (auto cls = class_type_name(text(type, source))) map[std::string(text(name, source))] = *cls;
    } else if (k == "assignment_expression") {
      const TSNode left = field(n, "left"), right = field(n, "right");
      if (is(left, "variable_name") && is(right, "object_creation_expression")) {
        const TSNode cls_node = ts_node_named_child(right, 0);
        if (is(cls_node, "qualified_name") || is(cls_node, "relative_name") || is(cls_node, "name"))
          if (auto cls = class_type_name(text(cls_node, source))) map[std::string(text(left, source))] = *cls;
      }
    }
    kids.clear();
    append_named_children(n, kids);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (!closed_scope(*it)) stack.push_back(*it);
  }
  return map;
}

void collect_calls_in(TSNode body, const FileCtx& fc, NodeId caller, const LocalTypes& locals, PhpParseState& st) {
  std::vector<TSNode> stack{body};
  std::vector<TSNode> children;  // one node's named children, the buffer reused from node to node
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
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
    children.clear();
    append_named_children(n, children);
    for (TSNode c : children)
      if (!closed_scope(c)) stack.push_back(c);
  }
}

}  // namespace vesk_parser_php
