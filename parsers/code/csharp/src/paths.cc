// Paths routes and requests are built from: string literals, interpolated
// strings ($"{Base}/x"), `+` and string.Format("{0}/x", base), with the
// constants the file fixes folded in (a class's const or static readonly
// string, a local given one value) and every other operand one substitution.
#include <fmt/format.h>

#include "state.h"

namespace vesk_parser_csharp {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Names followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;
// Types nested deeper than this are not read for constants.
constexpr std::uint32_t MAX_TYPE_DEPTH = 32;

// Only these node kinds open a table of constants in scan_types; a type of another kind has
// neither its fields nor its nested types read.
bool type_decl(TSNode n) {
  const std::string_view k = kind(n);
  return k == "class_declaration" || k == "struct_declaration" || k == "record_declaration" ||
         k == "interface_declaration";
}

bool has_word(TSNode decl, std::string_view word, std::string_view source) {
  for (TSNode c : named_children(decl))
    if (is(c, "modifier") && text_of(c, source) == word) return true;
  return false;
}

// The declarators of a field or local declaration: (name, value or a null node).
std::vector<std::pair<TSNode, TSNode>> declarators(TSNode decl) {
  // A declarator's value is its last named child, unless that child is the name itself: `a = "x"`
  // pairs `a` with the literal, while a bare `a` gets a null node. Callers test the value with
  // present().
  std::vector<std::pair<TSNode, TSNode>> out;
  for (TSNode c : named_children(decl)) {
    if (!is(c, "variable_declaration")) continue;
    for (TSNode d : named_children(c)) {
      if (!is(d, "variable_declarator")) continue;
      const TSNode name = field(d, "name");
      const std::vector<TSNode> kids = named_children(d);
      TSNode value{};
      if (!kids.empty() && !ts_node_eq(kids.back(), name)) value = kids.back();
      out.emplace_back(name, value);
    }
  }
  return out;
}

// Fills paths.classes, keyed by a type's simple name, so the parts of a partial class share one
// table and a later field of the same name replaces the earlier one. The map holds nodes, not
// text, so the syntax tree has to outlive it. Namespaces, declaration lists and type bodies each
// add one to depth.
void scan_types(TSNode node, std::string_view source, CsPaths& paths, std::uint32_t depth) {
  if (depth > MAX_TYPE_DEPTH) return;
  for (TSNode c : vesk_grammars::named_children_through_errors(node)) {
    const std::string_view k = kind(c);
    if (k == "namespace_declaration" || k == "file_scoped_namespace_declaration" || k == "declaration_list") {
      scan_types(c, source, paths, depth + 1);
    } else if (type_decl(c)) {
      const std::string name(text_of(field(c, "name"), source));
      auto& fields = paths.classes[name];
      const TSNode body = field(c, "body");
      for (TSNode m : named_children(body)) {
        if (type_decl(m)) continue;
        if (!is(m, "field_declaration")) continue;
        // A plain readonly field is left out because each instance's constructor may give it
        // another value.
        const bool fixed =
            has_word(m, "const", source) || (has_word(m, "static", source) && has_word(m, "readonly", source));
        if (!fixed) continue;
        // A field with no initializer is skipped, so a later read of it ends as a substitution.
        for (const auto& [n, v] : declarators(m))
          if (present(n) && present(v)) fields.insert_or_assign(std::string(text_of(n, source)), v);
      }
      scan_types(body, source, paths, depth + 1);
    }
  }
}

// Collects the names a body binds and, for those given exactly once, the initializer. The walk
// ignores scope and order: `var p` in two sibling blocks counts as two, and neither value is kept.
CsLocals scan_method(TSNode body, std::string_view source) {
  CsLocals out;
  std::map<std::string, int, std::less<>> given;
  const auto declare = [&](TSNode name, TSNode value) {
    if (!is(name, "identifier")) return;
    std::string n(text_of(name, source));
    // The count and the value must be recorded before the insert into declared, which moves the
    // name away.
    ++given[n];
    if (present(value)) out.values.insert_or_assign(n, value);
    out.declared.insert(std::move(n));
  };
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "variable_declarator") {
      const TSNode name = field(n, "name");
      const std::vector<TSNode> kids = named_children(n);
      declare(name, !kids.empty() && !ts_node_eq(kids.back(), name) ? kids.back() : TSNode{});
    } else if (k == "assignment_expression") {
      // An assignment counts as a giving but brings no value, so `string p; p = "/a";` leaves p
      // declared with no value. A class field assigned by its bare name also lands in declared,
      // which stops identifier() from using the class constant.
      declare(field(n, "left"), TSNode{});
    } else if (k == "parameter" || k == "foreach_statement" || k == "catch_declaration") {
      // These get their value at run time, yet must be declared so that they hide a class constant
      // of the same name.
      declare(field(n, k == "foreach_statement" ? "left" : "name"), TSNode{});
    } else if (k == "postfix_unary_expression" || k == "prefix_unary_expression") {
      // Any unary operator on a bare identifier counts, `!p` as well as `p++`. Counting too much
      // merely turns a known value into a substitution.
      for (TSNode c : named_children(n)) declare(c, TSNode{});
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  // The lookup in given cannot miss, since declare() counts a name before it stores a value for
  // it.
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

}  // namespace

// Reads one expression into a Builder. read() dispatches on the node kind, identifier() and
// member() resolve names, and those call read() again on the value found. The caches in paths are
// keyed by start byte, so one CsPaths serves a single source text.
struct CsPathReader {
  CsPaths& paths;
  std::string_view source;
  std::string_view type_name;  // the class the expression is in, "" when none
  TSNode body{};
  // Null until method_locals() first runs, and still null afterwards when there is no body.
  const CsLocals* locals = nullptr;

  std::string_view written(TSNode n) const { return text_of(n, source); }

  // The body is scanned when the first name is met, and the result is kept under its start byte
  // for later expressions of the same method.
  const CsLocals* method_locals() {
    if (locals || !present(body)) return locals;
    auto [it, fresh] = paths.methods.try_emplace(ts_node_start_byte(body));
    if (fresh) it->second = scan_method(body, source);
    locals = &it->second;
    return locals;
  }

  // The constant `name` of the file's class `cls`; false when it declares none.
  bool class_constant(std::string_view cls, std::string_view name, std::string_view expr, ptl::Builder& out,
                      int depth) {
    // Returning false leaves out untouched, so the caller can write its own substitution.
    auto c = paths.classes.find(cls);
    if (c == paths.classes.end()) return false;
    auto f = c->second.find(name);
    if (f == c->second.end()) return false;
    const TSNode value = f->second;
    // cs_path starts at depth 0, so names at depths 0 to 3 are followed and one at depth 4 becomes
    // a substitution. The result is still true: the constant exists, and false would make the
    // caller write a second one.
    if (depth >= MAX_FOLLOW) {
      out.hole(expr);
      return true;
    }
    // The initializer is read in the scope of its declaring class and without a body. For `Items =
    // Root + "/items"` in Routes, Root is looked up in Routes, and a local named Root in the
    // calling method cannot take its place.
    CsPathReader inner{paths, source, c->first};
    out.constant_read(name, expr, paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) {
      inner.read(value, b, depth + 1);
    }));
    return true;
  }

  // Locals come before class constants, as in C# scoping. A name the method declares does not fall
  // through to the class, even when its value is unknown.
  void identifier(std::string_view name, std::string_view expr, ptl::Builder& out, int depth) {
    if (const CsLocals* l = method_locals(); l && l->declared.contains(name)) {
      if (auto v = l->values.find(name); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(expr, *t);
      }
      // Reached by parameters, by names given more than once, at the depth limit, and when no
      // template came back for the value.
      return out.hole(expr);
    }
    if (!type_name.empty() && class_constant(type_name, name, expr, out, depth)) return;
    out.hole(expr);
  }

  // `Routes.Base` of a class the file declares; `this.x` of the class.
  void member(TSNode n, ptl::Builder& out, int depth) {
    const TSNode object = field(n, "expression");
    const auto name = member_name_text(n, source);
    if (name && is(object, "this_expression") && !type_name.empty() &&
        class_constant(type_name, *name, written(n), out, depth))
      return;
    // The qualifier must be a single identifier equal to a type name in the file, so
    // `Ns.Routes.Base` becomes a substitution.
    if (name && is(object, "identifier") && class_constant(written(object), *name, written(n), out, depth)) return;
    out.hole(written(n));
  }

  void interpolated(TSNode n, ptl::Builder& out, int depth) {
    out.literal("");
    for (TSNode c : named_children(n)) {
      if (is(c, "string_content") || is(c, "escape_sequence")) {
        out.literal(written(c));
      } else if (is(c, "interpolation")) {
        // Takes the expression out of its trimmings: `{id,5:D2}` yields `id`. Names are then
        // resolved; any other expression, such as `{a + b}`, is one substitution.
        TSNode e{};
        for (TSNode x : named_children(c))
          if (!is(x, "interpolation_brace") && !is(x, "interpolation_alignment_clause") &&
              !is(x, "interpolation_format_clause")) {
            e = x;
            break;
          }
        if (is(e, "identifier")) identifier(written(e), written(e), out, depth);
        else if (is(e, "member_access_expression")) member(e, out, depth);
        else out.hole(present(e) ? written(e) : written(c));
      }
    }
  }

  // string.Format("{0}/x", base); false for any other call.
  bool call(TSNode n, ptl::Builder& out, int depth) {
    // On false, read() writes the whole call as one substitution.
    const TSNode fn = field(n, "function");
    if (!is(fn, "member_access_expression")) return false;
    const std::string_view owner = written(field(fn, "expression"));
    if (member_name_text(fn, source) != "Format" || (owner != "string" && owner != "String")) return false;
    std::vector<TSNode> args;
    for (TSNode a : named_children(field(n, "arguments")))
      if (is(a, "argument") && ts_node_named_child_count(a) > 0)
        args.push_back(ts_node_named_child(a, ts_node_named_child_count(a) - 1));
    if (args.empty()) return false;
    const auto format = string_literal_text(args[0], source);
    if (!format) return false;
    return ptl::append_format(*format, ptl::FormatStyle::Indexed, out,
                              [&](std::size_t i, std::string_view, ptl::Builder& b) {
                                // args[0] is the format, so placeholder 0 reads args[1]; an index
                                // beyond the arguments is refused.
                                if (i + 1 >= args.size()) return false;
                                read(args[i + 1], b, depth);
                                return true;
                              });
  }

  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind(e);
      if (auto lit = string_literal_text(e, source)) {
        out.literal(*lit);
      } else if (k == "interpolated_string_expression") {
        interpolated(e, out, depth);
      } else if (k == "binary_expression" && written(field(e, "operator")) == "+") {
        // The right side is pushed first so that the left is popped first. `"/a" + Base + "/x"`
        // nests as (("/a" + Base) + "/x") and comes out as "/a", Base, "/x".
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_expression" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "identifier") {
        identifier(written(e), written(e), out, depth);
      } else if (k == "member_access_expression") {
        member(e, out, depth);
      } else if (k == "invocation_expression" && call(e, out, depth)) {
      } else {
        out.hole(written(e));
      }
    }
  }
};

// Must run before cs_path on the same state; until then no class constant is found and each
// becomes a substitution.
void scan_cs_paths(TSNode root, std::string_view source, CsharpParseState& st) {
  scan_types(root, source, st.paths, 0);
}

// The source must be the text scan_cs_paths was given, as cached nodes and start bytes refer to
// it. With constant_only the result is taken through take_constant() instead of take().
std::optional<ptl::PathTemplate> cs_path(TSNode expr, std::string_view type_name, TSNode body, std::string_view source,
                                         CsharpParseState& st, bool constant_only) {
  if (!present(expr)) return std::nullopt;
  CsPathReader r{st.paths, source, type_name, body};
  ptl::Builder b;
  r.read(expr, b, 0);
  return constant_only ? b.take_constant() : b.take();
}

}  // namespace vesk_parser_csharp
