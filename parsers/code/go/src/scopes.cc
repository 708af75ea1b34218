// Types of local names: struct types per function for the router analysis,
// and type texts recorded for call binding; receiver chains as text.
#include <algorithm>

#include "internal.h"

namespace vesk_parser_go {

// A name keeps a type only while each bind gives that same type, so the result does not depend on
// the order of the binds. With x bound to "Server" and then "Client", x leaves types_ and enters
// untyped_, and a third bind to "Server" changes nothing. The table spans the whole function, so
// two blocks reusing one name for different types also end this way.
void ScopeTypes::bind(std::string_view name, std::optional<std::string> type) {
  if (name == "_") return;
  if (untyped_.contains(name)) return;
  const std::string key(name);
  if (auto at = types_.find(key); at != types_.end()) {
    if (type && *type == at->second) return;
    types_.erase(at);
    untyped_.insert(key);
    return;
  }
  // A first bind without a type claims the name as well, so a later typed bind cannot give it a
  // type that is wrong for part of the function.
  if (type)
    types_.emplace(key, std::move(*type));
  else
    untyped_.insert(key);
}

namespace {

// Binds `names` to the values as a declaration without a type does.
void bind_pairs(const std::vector<TSNode>& names, const std::vector<TSNode>& values, std::string_view source,
                ScopeTypes& table, bool identifiers_only) {
  // One value for several names can speak for the first name alone: in `v, ok := x` the second
  // name is bound untyped. When the counts differ in any other way, each name is bound untyped.
  // The index runs over the unfiltered names, so skipping a non-identifier keeps names and values
  // aligned.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (identifiers_only && !is(names[i], "identifier")) continue;
    std::optional<std::string> type;
    if (i == 0 && (values.size() == 1 || values.size() == names.size()))
      type = value_struct_type(values[0], source);
    else if (i > 0 && values.size() == names.size())
      type = value_struct_type(values[i], source);
    table.bind(text(names[i], source), std::move(type));
  }
}

std::vector<TSNode> named_identifiers(const std::vector<TSNode>& nodes) {
  std::vector<TSNode> out;
  for (TSNode n : nodes)
    if (ts_node_is_named(n) && is(n, "identifier")) out.push_back(n);
  return out;
}

}  // namespace

// Receiver, parameters and locals share one table, so a local that reuses a parameter's name with
// another type removes that name from the result.
TypesMap scope_types(TSNode declaration, const std::vector<BodyNode>& body, std::string_view source) {
  ScopeTypes table;
  TSNode receiver = field(declaration, "receiver");
  if (present(receiver)) {
    const Receiver r = parse_receiver(receiver, source);
    if (r.name) {
      // An empty type text counts as no type, but the name is still bound so that a local cannot
      // claim it.
      std::optional<std::string> type;
      if (r.type && !r.type->empty()) type = *r.type;
      table.bind(*r.name, std::move(type));
    }
  }
  for (TSNode p : named_children(field(declaration, "parameters"))) {
    // A variadic parameter keeps this empty: `args ...T` is a slice inside the function, so
    // binding args to "T" would be wrong.
    std::optional<std::string> type;
    if (is(p, "parameter_declaration")) {
      TSNode t = field(p, "type");
      if (present(t)) type = struct_type_name(t, source);
    } else if (!is(p, "variadic_parameter_declaration")) {
      continue;
    }
    for (TSNode name : children_by_field(p, "name"))
      if (ts_node_is_named(name)) table.bind(text(name, source), type);
  }
  bind_scope_locals(body, source, table);
  return table.take();
}

// Adds to the table it is given, so conflicts with earlier binds are still caught. It looks at the
// listed nodes alone and does not descend into them.
void bind_scope_locals(const std::vector<BodyNode>& body, std::string_view source, ScopeTypes& table) {
  for (const BodyNode& b : body) {
    const TSNode n = b.node;
    const std::string_view k = b.kind;
    if (k == "var_spec") {
      const std::vector<TSNode> names = named_identifiers(children_by_field(n, "name"));
      const std::vector<TSNode> values = named_children(field(n, "value"));
      TSNode type = field(n, "type");
      if (present(type)) {
        // A written type wins over the values. A type such as `[]T` has no struct name, so its
        // names are bound untyped.
        const auto t = struct_type_name(type, source);
        for (TSNode name : names) table.bind(text(name, source), t);
      } else {
        bind_pairs(names, values, source, table, false);
      }
    } else if (k == "short_var_declaration") {
      bind_pairs(named_children(field(n, "left")), named_children(field(n, "right")), source, table, true);
    } else if ((k == "range_clause" || k == "receive_statement") && declares(n)) {
      // The check for ":=" matters here: with "=" the clause assigns to existing names, and
      // binding them untyped would lose their types.
      for (TSNode l : named_children(field(n, "left")))
        if (is(l, "identifier")) table.bind(text(l, source), std::nullopt);
    } else if (k == "type_switch_statement") {
      for (TSNode a : named_children(field(n, "alias")))
        if (is(a, "identifier")) table.bind(text(a, source), std::nullopt);
    }
  }
}

// Recognises `T{}`, `&T{}` and `new(T)`, also in parentheses, and drops the pointer. `(&Server{})`
// steps through the parentheses and the "&" to the literal and gives "Server".
std::optional<std::string> value_struct_type(TSNode expr, std::string_view source) {
  for (;;) {
    const std::string_view k = kind(expr);
    if (k == "call_expression") {
      TSNode fn = field(expr, "function");
      if (!is(fn, "identifier") || text(fn, source) != "new") return std::nullopt;
      TSNode x = first_named(field(expr, "arguments"));
      if (!present(x)) return std::nullopt;
      if (is(x, "identifier")) return std::string(text(x, source));
      // As a call argument `pkg.T` is parsed as an expression, not as a qualified type, so
      // struct_type_name would not recognise it.
      if (is(x, "selector_expression")) {
        TSNode operand = field(x, "operand"), f = field(x, "field");
        if (!is(operand, "identifier") || !present(f)) return std::nullopt;
        return qualified_name(text(operand, source), text(f, source));
      }
      return struct_type_name(x, source);
    }
    if (k == "unary_expression") {
      TSNode operand = field(expr, "operand");
      if (text(field(expr, "operator"), source) != "&" || !is(operand, "composite_literal")) return std::nullopt;
      expr = operand;
      continue;
    }
    if (k == "composite_literal") {
      TSNode type = field(expr, "type");
      if (!present(type)) return std::nullopt;
      return struct_type_name(type, source);
    }
    if (k == "parenthesized_expression") {
      expr = first_named(expr);
      continue;
    }
    return std::nullopt;
  }
}

// The text is either a type reference or a chain whose type is still to be found; empty means
// unknown. For receiver s, `&Store{}` gives "Store" and `s.store.Get(id)` gives
// "self.store.Get()".
std::string go_value_type(TSNode expr, std::string_view source, const std::optional<std::string>& receiver,
                          const GoFile& f, const BlockScopes* scopes) {
  // A missing reference counts as excluded too, which is why the caller may dereference after this
  // one test.
  const auto excluded = [&](const std::optional<std::string>& t) {
    return !t || std::find(f.type_params.begin(), f.type_params.end(), *t) != f.type_params.end();
  };
  for (;;) {
    const std::string_view k = kind(expr);
    if (k == "call_expression") {
      TSNode fn = field(expr, "function");
      if (is(fn, "identifier") && text(fn, source) == "new") {
        TSNode x = first_named(field(expr, "arguments"));
        if (!present(x)) return {};
        return type_expr_ref(x, source, f.type_params).value_or(std::string());
      }
      // Must come before chain_text, which would turn `len(x)` into "len()" as if it were a
      // declared function.
      if (is(fn, "identifier") && is_untyped_builtin(text(fn, source))) return {};
      return chain_text(expr, source, receiver, scopes).value_or(std::string());
    }
    if (k == "unary_expression") {
      TSNode operand = field(expr, "operand");
      if (text(field(expr, "operator"), source) != "&" || !is(operand, "composite_literal")) return {};
      expr = operand;
      continue;
    }
    if (k == "composite_literal" || k == "type_assertion_expression") {
      TSNode type = field(expr, "type");
      if (!present(type)) return {};
      auto r = go_type_ref(type, source);
      return excluded(r) ? std::string() : *r;
    }
    if (k == "selector_expression") {
      auto chain = chain_text(expr, source, receiver, scopes);
      // Position 5 is just past "self.", so one field of the receiver passes and deeper paths do
      // not: "self.repo" is kept, "self.repo.db" is refused.
      if (chain && chain->starts_with("self.") && chain->find('.', 5) == std::string::npos) return *chain;
      return {};
    }
    if (k == "parenthesized_expression") {
      expr = first_type_child(expr);
      continue;
    }
    return {};
  }
}

// For `v, err := load()` v gets "load()" and err an empty text. Blank names and non-identifiers
// are skipped without shifting the pairing.
void pair_values(const std::vector<TSNode>& left, const std::vector<TSNode>& right, NodeId scope,
                 const std::optional<std::string>& receiver, GoFile& f, BlockScopes& scopes,
                 std::uint32_t visible_from) {
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (!is(left[i], "identifier")) continue;
    const std::string_view name = text(left[i], f.source);
    if (name == "_") continue;
    std::string type;
    if (left.size() == right.size())
      type = go_value_type(right[i], f.source, receiver, f, &scopes);
    else if (i == 0 && right.size() == 1)
      type = go_value_type(right[0], f.source, receiver, f, &scopes);
    // The value was read above, before this declare, so in `x := x.Next()` the right-hand x is
    // looked up before the new x is added. Names of unknown type are recorded too, with an empty
    // text.
    f.nav.record_local_type(scope, scopes.declare(name, visible_from), type);
  }
}

// Matches one step on a plain name: `s.db` passes, while `a.b.c` and `f().x` fail because their
// operand is not an identifier.
std::optional<NamedSelector> named_selector(TSNode expr) {
  if (!is(expr, "selector_expression")) return std::nullopt;
  TSNode operand = field(expr, "operand"), f = field(expr, "field");
  if (!is(operand, "identifier") || !present(f)) return std::nullopt;
  return NamedSelector{operand, f};
}

// With s typed "Server", `s.db` gives the key {"Server", "db"}. A name that scope_types left
// untyped has no entry and so no key.
std::optional<FieldKey> field_key(TSNode expr, std::string_view source, const TypesMap& types) {
  const auto sel = named_selector(expr);
  if (!sel) return std::nullopt;
  auto at = types.find(std::string(text(sel->operand, source)));
  if (at == types.end()) return std::nullopt;
  return FieldKey{at->second, std::string(text(sel->field, source))};
}

bool declares(TSNode node) { return has_token(node, ":="); }

// Arguments and parentheses are dropped: for receiver s, `s.repo(1).Find(x)` becomes
// "self.repo().Find()". An index or literal anywhere on the way down refuses the whole chain.
std::optional<std::string> chain_text(TSNode expr, std::string_view source, const std::optional<std::string>& receiver,
                                      const BlockScopes* scopes) {
  // Walk down to the innermost operand, keeping the suffixes to put back.
  std::vector<std::string_view> suffixes;  // "()" or a field name (written with a leading ".")
  for (;;) {
    // Every call of a chain names its receiver; unbounded texts would make a
    // chain of n calls cost n*n in time and memory.
    if (suffixes.size() > MAX_CHAIN_SEGMENTS) return std::nullopt;
    const std::string_view k = kind(expr);
    if (k == "identifier") {
      const std::string_view t = text(expr, source);
      if (t.empty()) return std::nullopt;
      std::string out;
      // When scopes are given, their lookup decides whether the name is the receiver, and the
      // `receiver` argument is not consulted.
      if (scopes) {
        const BlockScopes::Use use = scopes->use(t);
        out = use.receiver ? std::string("self") : std::string(use.key);
      } else {
        out = receiver && t == *receiver ? std::string("self") : std::string(t);
      }
      // Suffixes were collected from the outside in, so they are written back in reverse.
      for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it) {
        if (*it == "()") {
          out += "()";
        } else {
          out.push_back('.');
          out += *it;
        }
      }
      return out;
    }
    if (k == "call_expression") {
      suffixes.push_back("()");
      expr = field(expr, "function");
      continue;
    }
    if (k == "selector_expression") {
      const std::string_view f = text(field(expr, "field"), source);
      if (f.empty()) return std::nullopt;
      suffixes.push_back(f);
      expr = field(expr, "operand");
      continue;
    }
    if (k == "parenthesized_expression") {
      expr = first_type_child(expr);
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace vesk_parser_go
