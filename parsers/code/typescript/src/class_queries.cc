// Read-only queries over classes, decorators and type annotations.
#include "syntax.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_parser_typescript {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

std::string_view after_last_dot(std::string_view t) {
  const std::size_t dot = t.rfind('.');
  return dot == std::string_view::npos ? t : t.substr(dot + 1);
}

}  // namespace

// The generic name is swapped in before any text is cut, because a dot inside the type arguments
// would mislead the last-dot search: `ns.Base<a.B>` becomes `ns.Base`, then `Base`, where the full
// text would have left `B>`. Comments and blank text yield nullopt.
std::optional<std::string> heritage_type_name(TSNode node, std::string_view source) {
  if (!present(node) || is(node, "comment")) return std::nullopt;
  if (is(node, "generic_type")) {
    TSNode name = field(node, "name");
    if (present(name)) node = name;
  }
  std::string_view t = ws::trim(text(node, source));
  if (t.empty()) return std::nullopt;
  t = after_last_dot(t);
  // With no '<' present, find gives npos and substr keeps the whole name.
  t = t.substr(0, t.find('<'));
  t = ws::trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Both `@Entity` and `@orm.Entity('t')` yield `Entity`: a call is first reduced to its callee,
// then the qualifier is dropped.
std::optional<std::string> decorator_name(TSNode decorator, std::string_view source) {
  const auto kids = named_children(decorator);
  if (kids.empty()) return std::nullopt;
  TSNode expr = kids.front();
  if (is(expr, "call_expression")) {
    expr = field(expr, "function");
    if (!present(expr)) return std::nullopt;
  }
  return std::string(after_last_dot(ws::trim(text(expr, source))));
}

// Walks backwards from the member and stops at the first named sibling that is not a decorator, so
// the result is the topmost of the adjacent run, or nullopt.
std::optional<TSNode> first_decorator(TSNode member) {
  std::optional<TSNode> earliest;
  TSNode prev = ts_node_prev_named_sibling(member);
  while (is(prev, "decorator")) {
    earliest = prev;
    prev = ts_node_prev_named_sibling(prev);
  }
  return earliest;
}

std::vector<TSNode> class_decorators(TSNode cls) {
  std::vector<TSNode> out;
  for (TSNode c : named_children(cls))
    if (is(c, "decorator")) out.push_back(c);
  // A decorator written before `export` hangs off the enclosing export statement, not the class,
  // so the parent's children are read too.
  TSNode parent = ts_node_parent(cls);
  for (TSNode c : named_children(parent))
    if (is(c, "decorator")) out.push_back(c);
  return out;
}

std::optional<std::string> class_type_name(TSNode type, std::string_view source) {
  // Unions nest one level per "|": look through them iteratively.
  while (is(type, "union_type")) {
    TSNode only{};
    int remaining = 0;
    for (TSNode m : named_children(type)) {
      if (is(m, "literal_type")) {
        const std::string_view t = ws::trim(text(m, source));
        if (t == "null" || t == "undefined") continue;
      }
      only = m;
      ++remaining;
    }
    // `Foo | null | undefined` sheds `undefined`, then `null`, leaving `Foo`. `A | B` leaves two
    // members and `null | undefined` none, and neither names a single class.
    if (remaining != 1) return std::nullopt;
    type = only;
  }
  if (is(type, "type_identifier") || is(type, "generic_type") || is(type, "nested_type_identifier"))
    return heritage_type_name(type, source);
  return std::nullopt;
}

std::optional<std::string> annotated_class_type(TSNode annotation, std::string_view source) {
  const auto kids = named_children(annotation);
  if (kids.empty()) return std::nullopt;
  return class_type_name(kids.front(), source);
}

std::optional<TSNode> find_constructor(TSNode class_body, std::string_view source) {
  for (TSNode c : named_children(class_body))
    if (is(c, "method_definition") && text(field(c, "name"), source) == "constructor") return c;
  return std::nullopt;
}

bool is_accessor(TSNode member) { return has_token(member, "get") || has_token(member, "set"); }

// `input(...)` and `input.required(...)` both give `input`; any other member call, such as
// `this.input()`, gives nullopt. The caller checks the name against its own list.
std::optional<std::string> signal_factory_name(TSNode callee, std::string_view source) {
  if (is(callee, "identifier")) return std::string(text(callee, source));
  if (is(callee, "member_expression")) {
    TSNode object = field(callee, "object");
    TSNode property = field(callee, "property");
    if (is(object, "identifier") && present(property) && text(property, source) == "required")
      return std::string(text(object, source));
  }
  return std::nullopt;
}

}  // namespace vesk_parser_typescript
