// Dependency injection: Depends, Security and Provide in parameters and the
// dependencies list of route decorators.
#include "state.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace ec = vesk_core::edge_category;
namespace ws = vesk_code_domain::unicode_ws;

namespace {

// The callee is matched by its last dotted part alone, so `fastapi.Depends(f)` counts just as
// `Depends(f)` does. Which import the name came from is not looked at.
bool is_injection_call(TSNode call, std::string_view source) {
  if (!is(call, "call")) return false;
  TSNode f = field(call, "function");
  if (!present(f)) return false;
  const std::string_view name = ws::trim(last_dotted(text(f, source)));
  return name == "Depends" || name == "Security" || name == "Provide";
}

// The target is the first positional argument, else `dependency=`, else the type in `context`. So
// `Depends(get_db)` names `get_db`, while `s: Service = Depends()` names `Service`.
void push_depends_target(TSNode x, std::optional<TSNode> context, NodeId from,
                         std::unordered_set<std::string>& seen, PyParseState& st) {
  if (!is_injection_call(x, st.source)) return;
  std::optional<TSNode> positional, keyword;
  for (TSNode a : named_children(field(x, "arguments"))) {
    if (is(a, "comment")) continue;
    if (is(a, "keyword_argument")) {
      if (!keyword && text(field(a, "name"), st.source) == "dependency") keyword = field(a, "value");
      continue;
    }
    // The first positional argument ends the loop and wins over a `dependency=` already met.
    // Comments are named nodes too, so they are skipped above or one would be taken for the
    // target.
    positional = a;
    break;
  }
  std::optional<std::string_view> name;
  if (positional) name = symbol_tail_name(*positional, st.source);
  else if (keyword) name = symbol_tail_name(*keyword, st.source);
  else if (context) name = first_type_name(*context, st.source);
  if (!name || is_type_noise(*name)) return;
  // `seen` is shared by all parameters and decorators of one definition, so a name injected twice
  // gives one reference, at the line where it was first met.
  if (!seen.emplace(*name).second) return;
  push_ref(st, from, *name, ec::INJECTS, start_row(x));
  vesk_code_domain::di_stats::record(vesk_code_domain::di_stats::DiShape::PyFastapiDepends);
}

bool annotated_name(TSNode n, std::string_view source) {
  return ws::trim(last_dotted(text(n, source))) == "Annotated";
}

}  // namespace

void collect_depends_refs(TSNode def, const std::vector<TSNode>& decorators, NodeId from, PyParseState& st) {
  std::unordered_set<std::string> seen;
  for (TSNode p : named_children(field(def, "parameters"))) {
    TSNode type = field(p, "type");
    std::optional<TSNode> t;
    if (present(type)) t = type;
    // A default such as `= Depends()` takes the whole annotation as its context. This comes before
    // the check for a missing annotation because an unannotated parameter can still inject through
    // its default.
    if (is(p, "typed_default_parameter") || is(p, "default_parameter")) {
      TSNode value = field(p, "value");
      if (present(value)) push_depends_target(value, t, from, seen, st);
    }
    if (!t) continue;
    // Each node travels with the type that an enclosing `Annotated` gives it. In
    // `Annotated[Service, Depends()]` the call is reached with `Service` as context; outside any
    // `Annotated` the context stays empty.
    std::vector<std::pair<TSNode, std::optional<TSNode>>> stack{{*t, std::nullopt}};
    while (!stack.empty()) {
      auto [n, ctx] = stack.back();
      stack.pop_back();
      if (is(n, "call")) {
        push_depends_target(n, ctx, from, seen, st);
        // A call inside an annotation is not descended into, so injection calls nested in its
        // arguments add no reference of their own.
        continue;
      }
      std::optional<TSNode> inner = ctx;
      // `Annotated[...]` is accepted in two tree shapes, `subscript` and `generic_type`. Either
      // way its first argument becomes the context, and a nested `Annotated` replaces the outer
      // one for its own children.
      if (is(n, "subscript") && present(field(n, "value")) && present(field(n, "subscript")) &&
          annotated_name(field(n, "value"), st.source)) {
        inner = field(n, "subscript");
      } else if (is(n, "generic_type") && ts_node_named_child_count(n) > 0 &&
                 annotated_name(ts_node_named_child(n, 0), st.source)) {
        for (TSNode c : named_children(n)) {
          if (is(c, "type_parameter") && ts_node_named_child_count(c) > 0) {
            inner = ts_node_named_child(c, 0);
            break;
          }
        }
      }
      const auto kids = named_children(n);
      for (TSNode k : kids) stack.emplace_back(k, inner);
    }
  }
  for (TSNode d : decorators) {
    if (ts_node_named_child_count(d) == 0) continue;
    TSNode call = ts_node_named_child(d, 0);
    if (!is(call, "call")) continue;
    for (TSNode a : named_children(field(call, "arguments"))) {
      if (!is(a, "keyword_argument") || text(field(a, "name"), st.source) != "dependencies") continue;
      TSNode value = field(a, "value");
      // Only a list or tuple written out in the decorator is read. Its items have no context type,
      // so an empty `Depends()` there names nothing and is dropped.
      if (!is(value, "list") && !is(value, "tuple")) continue;
      for (TSNode item : named_children(value)) push_depends_target(item, std::nullopt, from, seen, st);
    }
  }
}

}  // namespace vesk_parser_python
