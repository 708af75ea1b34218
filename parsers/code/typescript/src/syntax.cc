// Node helpers, text and literals, and the scope rules behind local constants.
#include "syntax.h"

#include <algorithm>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"

namespace vesk_parser_typescript {

namespace ws = vesk_code_domain::unicode_ws;

// The awaited node is taken only when the call has type arguments and the await holds exactly one
// named child. A comment inside the await also counts as a named child, and the await_expression
// is then returned as it stands.
TSNode call_callee(TSNode call) {
  TSNode callee = field(call, "function");
  if (!ts_node_is_null(callee) && std::string_view(ts_node_type(callee)) == "await_expression" &&
      !ts_node_is_null(field(call, "type_arguments")) && ts_node_named_child_count(callee) == 1)
    return ts_node_named_child(callee, 0);
  return callee;
}

// The empty TSNode has a null id, so callers can test the result with ts_node_is_null before using
// it.
TSNode first_named_child_of_kind(TSNode n, std::string_view k) {
  for (TSNode c : named_children(n))
    if (is(c, k)) return c;
  return TSNode{};
}

TSNode first_named_non_comment(TSNode n) {
  for (TSNode c : named_children(n))
    if (!is(c, "comment")) return c;
  return TSNode{};
}

// Each step goes to the first child that is not a comment, which in a cast is the expression and
// not the type. For `(await x as T)!` the steps are non-null, parentheses, cast, await, then x.
// After 16 wrappers the node reached is returned even if it is another wrapper.
TSNode bare_value(TSNode value) {
  for (int depth = 0; depth < 16 && !ts_node_is_null(value); ++depth) {
    if (!(is(value, "await_expression") || is(value, "as_expression") || is(value, "non_null_expression") ||
          is(value, "satisfies_expression") || is(value, "parenthesized_expression")))
      break;
    value = first_named_non_comment(value);
  }
  return value;
}

// Looks at direct children only, and a named node of the same kind does not count: this finds
// keywords such as `static`, not names.
bool has_token(TSNode n, std::string_view token) {
  if (ts_node_is_null(n)) return false;
  bool found = false;
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&c);
      if (!ts_node_is_named(child) && token == ts_node_type(child)) {
        found = true;
        // Leaves the loop, not the function, because the cursor owns memory that
        // ts_tree_cursor_delete must release.
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return found;
}

bool has_named_non_comment(TSNode n) { return present(first_named_non_comment(n)); }

bool is_plain_member_name(TSNode name) {
  return is(name, "property_identifier") || is(name, "private_property_identifier");
}

// The object must be a bare identifier, so `A.prototype` gives A while `a.B.prototype` gives
// nothing.
std::optional<std::string> prototype_of(TSNode member, std::string_view source) {
  if (!is(member, "member_expression") || !is(field(member, "object"), "identifier") ||
      text(field(member, "property"), source) != "prototype")
    return std::nullopt;
  return std::string(text(field(member, "object"), source));
}

std::vector<TSNode> ancestors(TSNode n) {
  std::vector<TSNode> chain;
  if (ts_node_is_null(n)) return chain;
  TSNode cur = ts_tree_root_node(n.tree);
  // `n` itself never enters the chain, and the root node gets an empty one.
  while (!ts_node_eq(cur, n)) {
    chain.push_back(cur);
    TSNode next = ts_node_child_with_descendant(cur, n);
    // Without this test a node that cannot be reached would keep the loop on the same `cur` for
    // good. A partial chain would also mislead callers, who take the first entry for the parent.
    if (ts_node_is_null(next) || ts_node_eq(next, cur)) {
      chain.clear();  // not found below the root: no ancestors known
      break;
    }
    cur = next;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::string strip_string_quotes(std::string_view t) {
  t = ws::trim(t);
  // A lone quote character is both front and back, so the length test keeps it from being taken
  // for a pair. `""` passes and gives an empty string.
  if (t.size() >= 2) {
    const char q = t.front();
    if ((q == '\'' || q == '"' || q == '`') && t.back() == q) return std::string(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

// Escape sequences stay as written in the source. An empty literal gives an empty string, which
// differs from the nothing returned for a value that is not a plain literal.
std::optional<std::string> literal_string(TSNode n, std::string_view source) {
  if (is(n, "string")) return strip_string_quotes(text(n, source));
  if (is(n, "template_string")) {
    for (TSNode c : named_children(n))
      if (is(c, "template_substitution")) return std::nullopt;
    return strip_string_quotes(text(n, source));
  }
  return std::nullopt;
}

std::optional<std::string> object_string_prop(TSNode object, std::string_view source) {
  for (TSNode pair : named_children(object)) {
    if (!is(pair, "pair")) continue;
    TSNode key = field(pair, "key");
    const bool match = (is(key, "property_identifier") && text(key, source) == "name") ||
                       (is(key, "string") && strip_string_quotes(text(key, source)) == "name");
    if (!match) continue;
    // The first matching key decides: if its value is not a plain literal the answer is nothing,
    // and later pairs are not tried.
    TSNode value = field(pair, "value");
    if (!present(value)) return std::nullopt;
    return literal_string(value, source);
  }
  return std::nullopt;
}

namespace {

bool separate_scope(TSNode n) {
  static constexpr std::string_view kinds[] = {"class",
                                               "class_declaration",
                                               "abstract_class_declaration",
                                               "arrow_function",
                                               "function_expression",
                                               "function_declaration",
                                               "generator_function",
                                               "generator_function_declaration"};
  const std::string_view k = kind(n);
  return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds);
}

// The name enumerations below call `each(name)` for every name a node binds
// (a name may come more than once): a lookup without a cache asks them about
// its one name, the cache keeps their sets.

template <class Each>
void each_pattern_name(TSNode pattern, std::string_view source, Each&& each) {
  // An explicit stack keeps deep patterns off the call stack. `{ a, b: [c] }` gives a and c but
  // not b, since a key is a property_identifier. Names come in no order to rely on.
  std::vector<TSNode> stack;
  if (present(pattern)) stack.push_back(pattern);
  while (!stack.empty()) {
    TSNode p = stack.back();
    stack.pop_back();
    if (is(p, "identifier") || is(p, "shorthand_property_identifier_pattern")) each(text(p, source));
    append_named_children(p, stack);
  }
}

template <class Each>
void each_declared_name(TSNode declaration, std::string_view source, Each&& each) {
  // A loop header may hold an expression instead of a declaration: `for (i = 0; ...)` binds
  // nothing here.
  if (!is(declaration, "lexical_declaration") && !is(declaration, "variable_declaration")) return;
  for (TSNode d : named_children(declaration))
    if (is(d, "variable_declarator")) each_pattern_name(field(d, "name"), source, each);
}

template <class Each>
void each_param_name(TSNode function, std::string_view source, Each&& each) {
  // An arrow function written `x => ...` has a single `parameter` and no list.
  TSNode single = field(function, "parameter");
  if (present(single)) return each_pattern_name(single, source, each);
  TSNode params = field(function, "parameters");
  if (!present(params)) return;
  for (TSNode p : named_children(params)) {
    // Walking only the pattern leaves out the type and the default value: `(a: T = b)` reports a
    // alone.
    TSNode target = field(p, "pattern");
    if (!present(target)) target = field(p, "name");
    if (!present(target)) target = p;
    each_pattern_name(target, source, each);
  }
}

// Names var declarations of the function's body bind, nested functions and classes excluded.
template <class Each>
void each_hoisted_name(TSNode function, std::string_view source, Each&& each) {
  TSNode body = field(function, "body");
  std::vector<TSNode> stack;
  if (present(body)) stack.push_back(body);
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    // A `var` inside a nested block binds for the whole function, even for uses outside that
    // block. let and const are left to the statement list of their own block.
    if (is(n, "variable_declaration")) each_declared_name(n, source, each);
    for (TSNode c : named_children(n))
      if (!separate_scope(c)) stack.push_back(c);
  }
}

// A default Binding means the name is taken but its value is unknown, which still hides an outer
// constant. `value` is meaningful only when `constant` is true.
struct Binding {
  bool constant = false;
  TSNode value{};
};

// Calls `each(name, binding)` for every name statement `s` binds, declarator
// by declarator: a name two declarators bind comes twice, and the first counts.
template <class Each>
void each_statement_binding(TSNode s, std::string_view source, Each&& each) {
  TSNode d = s;
  if (is(s, "export_statement")) {
    d = field(s, "declaration");
    // `export { x }` has no declaration and binds no new name.
    if (!present(d)) return;
  }
  const std::string_view k = kind(d);
  if (k == "class_declaration" || k == "abstract_class_declaration" || k == "function_declaration" ||
      k == "generator_function_declaration") {
    each(text(field(d, "name"), source), Binding{});
    return;
  }
  if (k != "lexical_declaration" && k != "variable_declaration") return;
  const bool is_const = k == "lexical_declaration" && is(field(d, "kind"), "const");
  for (TSNode decl : named_children(d)) {
    if (!is(decl, "variable_declarator")) continue;
    TSNode nm = field(decl, "name");
    Binding b;
    TSNode value = field(decl, "value");
    // In `const { a } = o` the initialiser is o, not the value of a, so names from a destructuring
    // pattern are bound without a value.
    if (is_const && is(nm, "identifier") && present(value)) {
      b.constant = true;
      b.value = value;
    }
    each_pattern_name(nm, source, [&](std::string_view name) { each(name, b); });
  }
}

// The binding statement `s` makes for `name`, if any.
std::optional<Binding> statement_binding(TSNode s, std::string_view name, std::string_view source) {
  std::optional<Binding> found;
  each_statement_binding(s, source, [&](std::string_view n, const Binding& b) {
    if (!found && n == name) found = b;
  });
  return found;
}

// The cases of a switch share one scope, so their statements are joined into one list. The tested
// value is left out: `case 1: const a = 2;` adds only the declaration.
std::vector<TSNode> scope_statements(TSNode scope) {
  if (!is(scope, "switch_body")) return named_children(scope);
  std::vector<TSNode> out;
  for (TSNode c : named_children(scope)) {
    TSNode test = field(c, "value");
    for (TSNode s : named_children(c))
      if (!present(test) || !ts_node_eq(s, test)) out.push_back(s);
  }
  return out;
}

// What the statements of a statement list bind, name by name, in order: read
// once per list, so that many lookups under one block do not rescan it.
const std::unordered_map<std::string, std::vector<ScopeCache::Bound>>& statement_bindings(
    TSNode scope, std::string_view source, ScopeCache& cache) {
  // The entry is made even when nothing is bound, so an empty scope is also read once. Keys are
  // node ids, so a cache must not outlive its tree or serve another one.
  auto [at, fresh] = cache.bound.try_emplace(scope.id);
  if (fresh) {
    auto& names = at->second;
    std::uint32_t place = 0;
    for (TSNode s : scope_statements(scope)) {
      const std::uint32_t end = ts_node_end_byte(s);
      each_statement_binding(s, source, [&](std::string_view name, const Binding& b) {
        // One entry per name and statement: a second declarator of the same name finds its `place`
        // already last and is dropped, as in statement_binding. Entries follow source order, so
        // their ends ascend, which the binary search in local_const_value needs.
        auto& in_order = names[std::string(name)];
        if (in_order.empty() || in_order.back().statement != place)
          in_order.push_back({end, place, b.constant, b.value});
      });
      ++place;
    }
  }
  return at->second;
}

bool is_named_function_expression(std::string_view k) { return k == "function_expression" || k == "generator_function"; }
// Catch clauses, loops and functions bind names for the code under them.
bool binds_below(std::string_view k) {
  // Any kind added here without a branch of its own in each_name_bound_below is read there as a
  // function.
  return k == "catch_clause" || k == "for_statement" || k == "for_in_statement" || k == "arrow_function" ||
         k == "method_definition" || k == "function_declaration" || k == "generator_function_declaration" ||
         is_named_function_expression(k);
}

// Calls `each(name)` for every name `a` (its kind `k`, one binds_below takes) binds for the code under it.
template <class Each>
void each_name_bound_below(TSNode a, std::string_view k, std::string_view source, Each&& each) {
  if (k == "catch_clause") return each_pattern_name(field(a, "parameter"), source, each);
  if (k == "for_statement") return each_declared_name(field(a, "initializer"), source, each);
  if (k == "for_in_statement") return each_pattern_name(field(a, "left"), source, each);
  // A function expression's name is visible only inside it, while a declaration's name is bound by
  // the surrounding statement list.
  if (is_named_function_expression(k)) each_pattern_name(field(a, "name"), source, each);
  each_param_name(a, source, each);
  each_hoisted_name(a, source, each);
}

// The same names, collected once per node.
const std::unordered_set<std::string>& names_bound_below(TSNode a, std::string_view k, std::string_view source,
                                                         ScopeCache& cache) {
  auto [at, fresh] = cache.bound_below.try_emplace(a.id);
  if (fresh) each_name_bound_below(a, k, source, [&](std::string_view n) { at->second.emplace(n); });
  return at->second;
}

}  // namespace

std::optional<TSNode> local_const_value(TSNode identifier, std::string_view source) {
  return local_const_value(identifier, source, ancestors(identifier));
}

// Scopes are tried from the innermost outwards, and the first that binds the name settles the
// answer. In `const a = 1; { f(a); const a = 2; }` the block binds a after the use, so the result
// is nothing and not 1.
std::optional<TSNode> local_const_value(TSNode identifier, std::string_view source,
                                        std::span<const TSNode> chain, ScopeCache* cache, bool* bound_here) {
  const std::string_view name = text(identifier, source);
  const std::string key = cache ? std::string(name) : std::string();
  const std::uint32_t use = ts_node_start_byte(identifier);
  // Set to true first so that each early return below reports a binding; only running out of
  // scopes turns it to false.
  if (bound_here) *bound_here = true;
  for (TSNode a : chain) {
    const std::string_view k = kind(a);
    if ((k == "program" || k == "statement_block" || k == "switch_body") && cache) {
      const auto& bound = statement_bindings(a, source, *cache);
      const auto at = bound.find(key);
      if (at == bound.end()) continue;
      // The last statement binding the name that ends before the use, if any.
      const auto& in_order = at->second;
      // With bindings ending at 10 and 40 and a use at 25, the search stops at 40 and the entry
      // before it, 10, is current. With a use at 5 it stops at the first entry: bound, but not
      // yet. A declaration containing the use ends after it and is not current either.
      const auto after = std::upper_bound(in_order.begin(), in_order.end(), use,
                                          [](std::uint32_t u, const ScopeCache::Bound& b) { return u < b.end; });
      if (after == in_order.begin()) return std::nullopt;
      const ScopeCache::Bound& current = *std::prev(after);
      return current.constant ? std::optional<TSNode>(current.value) : std::nullopt;
    }
    // The same rule without a cache; both branches must give equal answers.
    if (k == "program" || k == "statement_block" || k == "switch_body") {
      bool binds = false;
      std::optional<Binding> current;
      for (TSNode s : scope_statements(a)) {
        auto b = statement_binding(s, name, source);
        if (!b) continue;
        binds = true;
        if (ts_node_end_byte(s) <= use) current = b;
      }
      if (current) return current->constant ? std::optional<TSNode>(current->value) : std::nullopt;
      if (binds) return std::nullopt;
      continue;
    }
    if (!binds_below(k)) continue;
    bool rebinds = false;
    if (cache)
      rebinds = names_bound_below(a, k, source, *cache).contains(key);
    else
      each_name_bound_below(a, k, source, [&](std::string_view n) { rebinds = rebinds || n == name; });
    if (rebinds) return std::nullopt;
  }
  if (bound_here) *bound_here = false;
  return std::nullopt;
}

std::optional<ThisClass> this_class(TSNode node) { return this_class_above(ancestors(node)); }

// Arrow functions are passed over because they keep the outer `this`; other functions have their
// own and end the search. A class member passed in itself meets class_body first and gives
// nothing.
std::optional<ThisClass> this_class_above(std::span<const TSNode> chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string_view k = kind(chain[i]);
    if (k == "program" || k == "class_body" || k == "function_expression" || k == "function_declaration" ||
        k == "generator_function" || k == "generator_function_declaration")
      return std::nullopt;
    // The next entry is the member's parent. A method of an object literal has no class_body
    // there, and its `this` is not a class instance, so nothing is returned.
    if (k == "method_definition" || k == "public_field_definition" || k == "class_static_block") {
      if (i + 1 < chain.size() && is(chain[i + 1], "class_body"))
        return ThisClass{chain[i + 1], k == "class_static_block" || has_token(chain[i], "static")};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Names are compared as written, so `#x` and `x` differ and a quoted name keeps its quotes. A
// static and an instance member may share a name, hence the second test.
bool class_member_matches(TSNode member, std::string_view name, bool is_static, std::string_view source) {
  TSNode nm = field(member, "name");
  if (!present(nm) || text(nm, source) != name) return false;
  return has_token(member, "static") == is_static;
}

}  // namespace vesk_parser_typescript
