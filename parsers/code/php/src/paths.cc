// Paths routes and requests are built from: string literals, interpolated
// strings ("{$base}/x", "$base/x") and `.` concatenation, with the constants
// the file fixes folded in (a class constant read as self::X or Cls::X, a
// define()d name, a variable its function or the file's top level assigns
// once) and every other operand one substitution.
#include <fmt/format.h>

#include "routes.h"
#include "state.h"

namespace vesk_parser_php {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Names followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;
// Classes nested deeper than this (inside namespaces) are not read.
constexpr std::uint32_t MAX_DEPTH = 32;

// Nodes with variables of their own. scan_body does not enter them, so an assignment inside a
// closure never counts for the function around it.
bool scope_kind(TSNode n) {
  const std::string_view k = kind(n);
  return k == "function_definition" || k == "method_declaration" || k == "anonymous_function" ||
         k == "arrow_function" || k == "class_declaration";
}

// The variables a body assigns: each one given a value once keeps it.
PhpNames scan_body(TSNode body, std::string_view source) {
  PhpNames out;
  // How often each variable is given a value, weighted so that a total of 1 can mean just one
  // plain assignment. `$a = '/x'; $a .= '/y';` totals 1 + 2 = 3, and $a loses its value.
  std::map<std::string, int, std::less<>> given;
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    // The body itself is exempt, since it may be of such a kind: an arrow function can return
    // another arrow function.
    if (!ts_node_eq(n, body) && scope_kind(n)) continue;
    const std::string_view k = kind(n);
    if (k == "assignment_expression" || k == "augmented_assignment_expression" || k == "reference_assignment_expression") {
      const TSNode left = field(n, "left");
      if (is(left, "variable_name")) {
        std::string name(text(left, source));
        given[name] += k == "assignment_expression" ? 1 : 2;
        if (k == "assignment_expression") out.values.insert_or_assign(name, field(n, "right"));
        out.declared.insert(std::move(name));
      }
    } else if (k == "simple_parameter" || k == "property_promotion_parameter" || k == "foreach_statement" ||
               k == "update_expression" || k == "global_declaration") {
      // Variables found below these nodes have values that cannot be fixed from one assignment, so
      // each adds 2. For a foreach this covers the whole loop, so even a variable merely read in
      // its body is given up.
      std::vector<TSNode> names{n};
      while (!names.empty()) {
        const TSNode v = names.back();
        names.pop_back();
        if (is(v, "variable_name")) {
          std::string name(text(v, source));
          given[name] += 2;
          out.declared.insert(std::move(name));
        } else if (!scope_kind(v)) {
          for (TSNode c : named_children(v)) names.push_back(c);
        }
      }
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  // Filtering waits until the walk is over because the stack does not visit nodes in source order.
  // The find cannot miss: a name enters values in the same step that counts it.
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

// Collects class constants and define() calls by descending through namespaces and plain blocks.
// Function bodies and conditionals are not entered, so a define() inside an if is not picked up.
void scan_classes(TSNode node, std::string_view source, PhpPaths& paths, std::uint32_t depth) {
  if (depth > MAX_DEPTH) return;
  for (TSNode c : vesk_grammars::named_children_through_errors(node)) {
    const std::string_view k = kind(c);
    if (k == "namespace_definition") {
      scan_classes(field(c, "body"), source, paths, depth + 1);
    } else if (k == "compound_statement" || k == "declaration_list") {
      scan_classes(c, source, paths, depth + 1);
    } else if (k == "class_declaration" || k == "interface_declaration" || k == "trait_declaration" ||
               k == "enum_declaration") {
      const std::string name(text(field(c, "name"), source));
      // Keyed by the bare class name without its namespace. When a name occurs twice, the later
      // declaration sets the range and its constants replace those of the same name.
      PhpClass& cls = paths.classes[name];
      cls.start = ts_node_start_byte(c);
      cls.end = ts_node_end_byte(c);
      for (TSNode m : named_children(field(c, "body"))) {
        if (!is(m, "const_declaration")) continue;
        for (TSNode el : named_children(m)) {
          if (!is(el, "const_element")) continue;
          const std::vector<TSNode> kids = named_children(el);
          // The name comes first and the value last; an element with fewer than two children has
          // no value to keep.
          if (kids.size() >= 2 && is(kids.front(), "name"))
            cls.constants.insert_or_assign(std::string(text(kids.front(), source)), kids.back());
        }
      }
    } else if (k == "expression_statement") {
      // define('BASE', '/api');
      const TSNode call = ts_node_named_child(c, 0);
      if (!is(call, "function_call_expression") || text(field(call, "function"), source) != "define") continue;
      std::vector<TSNode> args;
      for (TSNode a : named_children(field(call, "arguments"))) args.push_back(arg_expr(a));
      // The name has to be a single-quoted literal and the call must have exactly two arguments.
      // The value is stored as a node and read when a path uses it.
      if (args.size() == 2 && is(args[0], "string")) paths.defines.insert_or_assign(php_string_inner(args[0], source), args[1]);
    }
  }
}

}  // namespace

// Turns one expression into a path template by feeding literals, followed values and holes to a
// builder. The operand methods and read call each other, with depth counting how many names have
// been followed so far.
struct PhpPathReader {
  PhpPaths& paths;
  std::string_view source;
  TSNode body{};  // the function's body, or the file for its top level
  const PhpNames* locals = nullptr;

  std::string_view written(TSNode n) const { return text(n, source); }

  // Scans the body on first need and shares the result, through paths.bodies, with other readers
  // of the same body. A reader without a body gets null, and its variables become holes.
  const PhpNames* body_names() {
    if (locals || !present(body)) return locals;
    auto [it, fresh] = paths.bodies.try_emplace(ts_node_start_byte(body));
    if (fresh) it->second = scan_body(body, source);
    locals = &it->second;
    return locals;
  }

  // A constant's value read once, a literal admitted by its name.
  void constant_value(std::string_view name, std::string_view expr, TSNode value, ptl::Builder& out, int depth) {
    if (depth >= MAX_FOLLOW) return out.hole(expr);
    // The inner reader has no body on purpose: a constant's value must not pick up variables of
    // the function that happens to use the constant.
    PhpPathReader inner{paths, source};
    out.constant_read(name, expr, paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) {
      inner.read(value, b, depth + 1);
    }));
  }

  void variable(TSNode n, ptl::Builder& out, int depth) {
    const std::string_view name = written(n);
    if (const PhpNames* l = body_names()) {
      // A variable is followed if it has exactly one plain value and the depth limit allows it.
      // Failing either test, or if the cache returns no template, it stays a hole under its own
      // name.
      if (auto v = l->values.find(name); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(name, *t);
      }
    }
    out.hole(name);
  }

  // self::BASE, static::BASE and Cls::BASE of a class the file declares.
  void class_constant(TSNode n, ptl::Builder& out, int depth) {
    const std::vector<TSNode> kids = named_children(n);
    if (kids.size() != 2) return out.hole(written(n));
    std::string_view owner = written(kids[0]);
    const std::string_view name = written(kids[1]);
    const PhpClass* cls = nullptr;
    if (owner == "self" || owner == "static") {
      // Picks the innermost class around the access: of the ranges that hold its offset, the one
      // that starts last. The position is that of the node being read, so self inside a constant's
      // value means the class declaring that constant.
      const std::uint32_t at = ts_node_start_byte(n);
      for (const auto& [cname, c] : paths.classes)
        if (c.start <= at && at < c.end && (!cls || c.start > cls->start)) cls = &c;
    } else {
      // Classes are stored by bare name, so \App\Api::BASE is looked up as Api.
      if (const std::size_t slash = owner.rfind('\\'); slash != std::string_view::npos) owner = owner.substr(slash + 1);
      if (auto c = paths.classes.find(owner); c != paths.classes.end()) cls = &c->second;
    }
    if (cls)
      if (auto v = cls->constants.find(name); v != cls->constants.end())
        return constant_value(name, written(n), v->second, out, depth);
    out.hole(written(n));
  }

  void encapsed(TSNode n, ptl::Builder& out, int depth) {
    out.literal("");
    // Text and escape sequences are copied as written, without decoding the escapes. Simple
    // variables are followed, and anything richer, such as a property access, becomes one hole.
    for (TSNode c : named_children(n)) {
      if (is(c, "string_content") || is(c, "escape_sequence")) out.literal(written(c));
      else if (is(c, "variable_name")) variable(c, out, depth);
      else out.hole(written(c));
    }
  }

  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind(e);
      if (k == "string") {
        out.literal(php_string_inner(e, source));
      } else if (k == "encapsed_string") {
        encapsed(e, out, depth);
      } else if (k == "binary_expression" && written(field(e, "operator")) == ".") {
        // The right side is pushed first so that the left is popped first. For '/a' . $b . '/c'
        // the pieces reach the builder as '/a', $b, '/c'.
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_expression" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "variable_name") {
        variable(e, out, depth);
      } else if (k == "class_constant_access_expression") {
        class_constant(e, out, depth);
      } else if (k == "name") {
        // A bare name is folded in when the file define()s it, otherwise it is one hole.
        if (auto d = paths.defines.find(written(e)); d != paths.defines.end())
          constant_value(written(e), written(e), d->second, out, depth);
        else
          out.hole(written(e));
      } else {
        out.hole(written(e));
      }
    }
  }
};

// Must run before php_path, which depends on the classes, the defines and the root stored here.
void scan_php_paths(TSNode root, std::string_view source, PhpParseState& st) {
  scan_classes(root, source, st.paths, 0);
  st.paths.root = root;
}

std::optional<ptl::PathTemplate> php_path(TSNode expr, TSNode body, std::string_view source, PhpParseState& st) {
  if (!present(expr)) return std::nullopt;
  // Without a function body the file's root stands in, so top-level code sees top-level variables.
  PhpPathReader r{st.paths, source, present(body) ? body : st.paths.root};
  ptl::Builder b;
  r.read(expr, b, 0);
  return b.take();
}

}  // namespace vesk_parser_php
