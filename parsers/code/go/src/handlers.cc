// The handlers HTTP routes name: a function or method given as the handler
// (or a chi callback given as a value), the conversions around it unwrapped,
// and the HANDLED_BY references of a route to it.
#include <fmt/format.h>

#include "internal.h"
#include "route_scope.h"

namespace vesk_parser_go::route_walk {

namespace cq = vesk_code_domain::call_qualifier;
namespace ec = vesk_core::edge_category;

// The function a chi callback given as a value calls (`itemRoutes`,
// `h.routes`): as a call of it in the function would be qualified, the
// method's receiver as itself; none for any other expression.
std::optional<std::pair<CallQualifier, std::string>> callback_value(TSNode value, RouteScope& scope) {
  const GoFile& f = scope.f;
  if (is(value, "identifier")) {
    std::string name(text(value, f.source));
    if (name == "_" || scope.find_var(name)) return std::nullopt;
    return std::pair{CallQualifier{cq::Bare{name}}, name};
  }
  if (!is(value, "selector_expression")) return std::nullopt;
  TSNode x = field(value, "operand"), m = field(value, "field");
  if (!is(x, "identifier") || !present(m)) return std::nullopt;
  const std::string base(text(x, f.source)), name(text(m, f.source));
  if (f.external_packages.contains(base) || scope.find_var(base)) return std::nullopt;
  if (f.receiver && f.receiver->first == base) return std::pair{CallQualifier{cq::SelfMethod{name}}, name};
  return std::pair{CallQualifier{cq::Attribute{base, name}}, name};
}

namespace {

// `http.HandlerFunc(x)` and `http.Handler(x)` are conversions: the handler
// they make is x (nested conversions unwrapped, at most four).
TSNode http_handler_conversion(TSNode handler, std::string_view source) {
  for (int depth = 0; depth < 4 && is(handler, "call_expression"); ++depth) {
    TSNode fn = field(handler, "function");
    if (!is(fn, "selector_expression")) break;
    TSNode pkg = field(fn, "operand");
    const std::string_view name = text(field(fn, "field"), source);
    if (!is(pkg, "identifier") || text(pkg, source) != "http" || (name != "HandlerFunc" && name != "Handler")) break;
    std::vector<TSNode> inner;
    for (TSNode a : named_children(field(handler, "arguments")))
      if (!is(a, "comment")) inner.push_back(a);
    if (inner.size() != 1) break;
    handler = inner[0];
  }
  return handler;
}

}  // namespace

RouteHandler route_handler(TSNode handler, RouteScope& scope) {
  GoFile& f = scope.f;
  handler = http_handler_conversion(handler, f.source);
  RouteHandler out{handler, std::nullopt, std::nullopt};
  if (is(handler, "identifier")) {
    out.text = std::string(text(handler, f.source));
    out.ref = cq::Bare{*out.text};
  } else if (is(handler, "selector_expression")) {
    TSNode x = field(handler, "operand"), m = field(handler, "field");
    if (is(x, "identifier") && present(m)) {
      const std::string base(text(x, f.source)), name(text(m, f.source));
      out.text = fmt::format("{}.{}", base, name);
      if (f.receiver && f.receiver->first == base) {
        out.ref = cq::Attribute{f.receiver->second, name};
        ++f.counters.receiver_handlers;
      } else if (auto type = stated_type(f, scope.fn.id, base)) {
        // The method of the value's stated type; an outside type's binds nothing.
        if (!outside_type(f, *type)) out.ref = cq::Attribute{std::move(*type), name};
      } else {
        out.ref = cq::Attribute{base, name};
      }
    }
  }
  return out;
}

void bind_route_handler(NodeId id, TSNode call, RouteHandler h, RouteScope& scope) {
  GoFile& f = scope.f;
  const std::uint32_t line = row(call);
  if (h.ref) {
    f.unresolved.push_back({id, f.module, std::move(*h.ref), ec::HANDLED_BY, line});
  } else if (is(h.node, "func_literal")) {
    const std::uint32_t start = ts_node_start_byte(h.node);
    f.literal_handlers.insert(start);
    if (f.literal_handler_routes.emplace(start, id).second) {
      for (LiteralCallee& c : func_literal_callees(h.node, f, scope.fn.id)) {
        f.unresolved.push_back({id, f.module, std::move(c.qualifier), ec::HANDLED_BY, c.line});
        ++f.counters.handled_by_refs;
      }
    }
  }
}

}  // namespace vesk_parser_go::route_walk
