// Paths routes and requests are built from: string literals, `+`,
// String.format and UriComponentsBuilder chains, with the constants the file
// fixes folded in (a class's static final String, a final field, a local
// given one value), a constant of another class keyed by its import or its
// package, and every other operand one substitution.
#include <fmt/format.h>

#include <algorithm>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_parser_java {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Constants and locals followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;
// A node climbs to its method and classes at most this many parents up.
constexpr int MAX_CLIMB = 256;
// UriComponentsBuilder chains are read at most this many calls long.
constexpr int MAX_CHAIN = 32;

// The type declarations that add a segment to an in-file path such as "Outer.Inner". climb and
// scan_type both go by this test, so the paths one looks up match the keys the other stored.
bool type_kind(TSNode n) {
  return is(n, "class_declaration") || is(n, "interface_declaration") || is(n, "enum_declaration") ||
         is(n, "record_declaration");
}

bool method_kind(TSNode n) {
  return is(n, "method_declaration") || is(n, "constructor_declaration") || is(n, "compact_constructor_declaration");
}

// Joins with a dot only when both sides are non-empty, so an unnamed package or a top-level class
// leaves no stray dot in a key.
std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return fmt::format("{}.{}", a, b);
}

// The names one method declares, and the locals given one value once.
JavaLocals scan_method(TSNode method, std::string_view source) {
  // Java block scopes are ignored: a name declared in two separate blocks counts as given twice
  // and loses its value, though it stays in `declared`.
  JavaLocals out;
  std::map<std::string, int, std::less<>> given;
  // Counts one giving of `name`. A null `value` means the name is taken but its value is unknown,
  // as for a parameter or a reassignment.
  const auto declare = [&](TSNode name, TSNode value) {
    // Targets such as `this.x` or `a[i]` are not plain names, so they declare nothing here.
    if (!is(name, "identifier")) return;
    std::string n(text(name, source));
    // Counted even without a value: `String p; p = "/a";` reaches 2, and so does `String p = "/a";
    // p += id;`, so neither p is followed later.
    ++given[n];
    if (present(value)) out.values.insert_or_assign(n, value);
    out.declared.insert(std::move(n));
  };
  std::vector<TSNode> stack{method};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "variable_declarator" || k == "resource") {
      declare(field(n, "name"), field(n, "value"));
    } else if (k == "formal_parameter" || k == "spread_parameter" || k == "catch_formal_parameter" ||
               k == "enhanced_for_statement") {
      declare(field(n, "name"), TSNode{});
    } else if (k == "assignment_expression") {
      // An assignment to a field by its bare name also lands in `declared`, so within this method
      // that name reads as a substitution, not as the field's initializer.
      declare(field(n, "left"), TSNode{});
    } else if (k == "update_expression" || k == "inferred_parameters") {
      // Covers the operand of `i++` and the untyped names in `(a, b) -> ...`, which are direct
      // children of these nodes.
      for (TSNode c : named_children(n)) declare(c, TSNode{});
    } else if (k == "lambda_expression" && is(field(n, "parameters"), "identifier")) {
      // In `x -> ...` the parameter is a bare identifier with no list around it, so the
      // inferred_parameters case does not meet it.
      declare(field(n, "parameters"), TSNode{});
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  // Pruning has to wait for the whole walk, since a second assignment may be met after the
  // declaration. The find cannot miss: declare counts a name before it stores its value.
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

// The names a class body assigns (`x = ...`, `this.x = ...`, `x++`).
std::set<std::string, std::less<>> assigned_in(TSNode body, std::string_view source) {
  std::set<std::string, std::less<>> out;
  // Goes by spelling alone: assigning a local that shares a field's name marks the field as
  // assigned too, which costs a known value but never invents one.
  const auto target = [&](TSNode t) {
    if (is(t, "identifier")) out.emplace(text(t, source));
    else if (is(t, "field_access") && is(field(t, "object"), "this")) out.emplace(text(field(t, "field"), source));
  };
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "assignment_expression")) target(field(n, "left"));
    else if (is(n, "update_expression"))
      for (TSNode c : named_children(n)) target(c);
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  return out;
}

}  // namespace

// Reads the parts of one expression in the context of its classes (innermost
// last, in-file paths "Outer.Inner") and its method.
struct JavaPathReader {
  // Shared by the readers of one file, so scanned methods and values already read are reused
  // across expressions.
  JavaPaths& paths;
  std::string_view source;
  std::vector<std::string> classes;  // enclosing classes, outermost first
  TSNode method{};
  // Points into paths.methods; unordered_map keeps its elements in place when it grows, so the
  // pointer outlives later insertions.
  const JavaLocals* locals = nullptr;

  std::string_view written(TSNode n) const { return text(n, source); }

  // Scans the method on first need and keeps the result under its start byte, so further
  // expressions in the same method cost a lookup. `method` must be set before the first call,
  // because the answer is then held in `locals`. Null when the reader has no method, as for a
  // field initializer.
  const JavaLocals* method_locals() {
    if (locals || !present(method)) return locals;
    auto [it, fresh] = paths.methods.try_emplace(ts_node_start_byte(method));
    if (fresh) it->second = scan_method(method, source);
    locals = &it->second;
    return locals;
  }

  bool local(std::string_view name) {
    const JavaLocals* l = method_locals();
    return l && l->declared.contains(name);
  }

  // A field of the class whose value the code fixes: its initializer.
  std::optional<TSNode> fixed_field(JavaClass& cls, const JavaField& f, std::string_view name) {
    if (!present(f.value)) return std::nullopt;
    // A final field with an initializer cannot be assigned again, so the walk over the class body
    // is skipped.
    if (f.final_field) return f.value;
    // The body is walked once per class, the first time a non-final field with an initializer is
    // asked for.
    if (!cls.assigned) cls.assigned = assigned_in(cls.body, source);
    if (cls.assigned->contains(name)) return std::nullopt;
    return f.value;
  }

  // The constant `name` of the in-file class `cls`, read as a path in that
  // class's context; false when it is no field of it.
  bool class_field(const std::string& cls, std::string_view name, std::string_view expr, ptl::Builder& out,
                   int depth) {
    // A false return means nothing was written and the caller may try the next class out; true
    // means the name is settled, even if only as a substitution.
    auto c = paths.classes.find(cls);
    if (c == paths.classes.end()) return false;
    auto f = c->second.fields.find(name);
    if (f == c->second.fields.end()) return false;
    const auto value = fixed_field(c->second, f->second, name);
    // The field exists but cannot be followed, so it must still end the search, or an outer field
    // of the same name would wrongly win. The depth test also ends constants defined through each
    // other: with K1 to K5 each built on the next, K1 is read at depth 0 and K5, at depth 4,
    // becomes a substitution.
    if (!value || depth >= MAX_FOLLOW) {
      out.hole(expr);
      return true;
    }
    // The initializer is read without a method, so locals of the method that mentions the constant
    // cannot shadow names inside it.
    JavaPathReader inner{paths, source, {}, TSNode{}, nullptr};
    // Rebuilds the enclosing classes from the path: "A.B.C" goes in first, then "A.B" and "A" are
    // put before it, giving A, A.B, A.B.C, the outermost-first order that lookups rely on.
    for (std::string_view at = cls;;) {
      inner.classes.insert(inner.classes.begin(), std::string(at));
      const std::size_t dot = at.rfind('.');
      if (dot == std::string_view::npos) break;
      at = at.substr(0, dot);
    }
    // A plain literal is handed over directly; other initializers are read through the memo, keyed
    // by their start byte, one level deeper.
    if (auto lit = java_literal(*value)) {
      constant(name, *lit, out);
    } else if (const auto* t = paths.values.get(ts_node_start_byte(*value),
                                                [&](ptl::Builder& b) { inner.read(*value, b, depth + 1); })) {
      out.value_of(expr, *t);
    } else {
      out.hole(expr);
    }
    return true;
  }

  // The text between the quotes as a view into the source, with escapes left as written. An empty
  // string literal gives an empty view, which is still a literal and not the same as nullopt.
  std::optional<std::string_view> java_literal(TSNode n) const {
    if (!is(n, "string_literal")) return std::nullopt;
    const std::string_view t = written(n);
    if (t.starts_with("\"\"\"")) return std::nullopt;  // a text block is no path
    return strip_quotes(t);
  }

  void constant(std::string_view name, std::string_view value, ptl::Builder& out) const {
    out.admitted(name, value, name);
  }

  // The in-file class a dotted name names, seen from the enclosing classes.
  std::optional<std::string> file_class(std::string_view dotted) const {
    // Tries the innermost scope first: inside A.B, the name "C" is looked up as "A.B.C", then
    // "A.C", and at last as the top-level "C".
    for (std::size_t i = classes.size(); i > 0; --i) {
      std::string at = joined(classes[i - 1], dotted);
      if (paths.classes.contains(at)) return at;
    }
    if (paths.classes.contains(dotted)) return std::string(dotted);
    return std::nullopt;
  }

  // Resolves in Java's shadowing order: the method's own names, the fields of the enclosing
  // classes from the inside out, then single static imports. What none of them knows becomes a
  // substitution without a key.
  void identifier(TSNode n, ptl::Builder& out, int depth) {
    const std::string_view name = written(n);
    if (const JavaLocals* l = method_locals(); l && l->declared.contains(name)) {
      // The initializer is read by this same reader one level deeper, so it can use other locals
      // of the method and the fields around it.
      if (auto v = l->values.find(name); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(name, *t);
      }
      // A declared name stops here even with no known value; going on to the fields would read a
      // parameter `base` as a constant `base`.
      return out.hole(name);
    }
    for (std::size_t i = classes.size(); i > 0; --i)
      if (class_field(classes[i - 1], name, name, out, depth)) return;
    // For `import static com.acme.Paths.BASE;` the key is "jvm:com.acme.Paths.BASE", the same form
    // scan_java_paths records for constants of the file that declares them.
    if (auto s = paths.static_imports.find(name); s != paths.static_imports.end())
      return out.hole(name, "jvm:" + s->second);
    out.hole(name);
  }

  // `Type.NAME` (also `a.b.Type.NAME`, `this.name`).
  void field_access(TSNode n, ptl::Builder& out, int depth) {
    TSNode object = field(n, "object");
    const std::string_view name = written(field(n, "field"));
    // `this.name` skips the locals and looks only in the innermost class, so a parameter of the
    // same name does not hide the field.
    if (is(object, "this")) {
      if (!classes.empty() && class_field(classes.back(), name, written(n), out, depth)) return;
      return out.hole(written(n));
    }
    // A qualified name may be broken across lines, so whitespace is dropped before it is compared
    // or put into a key.
    const std::string owner = vesk_code_domain::unicode_ws::without_ws(written(object));
    const std::string_view head = std::string_view(owner).substr(0, owner.find('.'));
    // Whether the owner is a type is judged by a capital ASCII first letter and by not being a
    // name of the method. `config.base` therefore stays a substitution without a key.
    const bool named_type = (is(object, "identifier") || is(object, "field_access")) && !head.empty() &&
                            head.front() >= 'A' && head.front() <= 'Z' && !local(head);
    if (!named_type) return out.hole(written(n));
    // A class of this file comes before an import. If it has no such field, the key still names
    // that class, built from the package and its in-file path.
    if (auto cls = file_class(owner)) {
      if (class_field(*cls, name, written(n), out, depth)) return;
      return out.hole(written(n), fmt::format("jvm:{}.{}.{}", paths.package, *cls, name));
    }
    // Only the first segment is imported, and the rest is put back after it: `Api.V1.BASE` with
    // `com.acme.Api` imported gives "jvm:com.acme.Api.V1.BASE".
    if (auto imp = paths.imports.find(head); imp != paths.imports.end())
      return out.hole(written(n), fmt::format("jvm:{}{}.{}", imp->second, std::string_view(owner).substr(head.size()),
                                              name));
    // A class of the same package.
    out.hole(written(n), "jvm:" + joined(joined(paths.package, owner), name));
  }

  // String.format, URI.create and UriComponentsBuilder chains; false for any other call.
  bool call(TSNode n, ptl::Builder& out, int depth) {
    // On false, read writes the whole call as one substitution.
    const std::string_view name = written(field(n, "name"));
    TSNode object = field(n, "object");
    std::vector<TSNode> args;
    // Comments are named nodes in the tree; left in, they would shift the format arguments and
    // break the count for URI.create.
    for (TSNode a : named_children(field(n, "arguments")))
      if (!is(a, "line_comment") && !is(a, "block_comment")) args.push_back(a);
    const std::string_view o = present(object) ? written(object) : std::string_view{};
    if (name == "format" && (o == "String" || o == "java.lang.String") && !args.empty()) {
      // The format must be a literal in place; with a constant as the format the call is not
      // unpacked.
      const auto format = java_literal(args[0]);
      if (!format) return false;
      return ptl::append_format(*format, ptl::FormatStyle::Printf, out,
                                [&](std::size_t i, std::string_view, ptl::Builder& b) {
                                  // args[0] is the format itself, so conversion i takes args[i +
                                  // 1]: in `String.format("/a/%s", id)` conversion 0 reads `id`. A
                                  // conversion without an argument reports false.
                                  if (i + 1 >= args.size()) return false;
                                  read(args[i + 1], b, depth);
                                  return true;
                                });
    }
    if (name == "create" && (o == "URI" || o == "java.net.URI") && args.size() == 1) {
      read(args[0], out, depth);
      return true;
    }
    return builder_chain(n, out, depth);
  }

  // UriComponentsBuilder.fromUriString(base).path("/x").pathSegment("a")...
  // .build().toUri(): the base, then each path piece joined on.
  bool builder_chain(TSNode n, ptl::Builder& out, int depth) {
    // Collected from the last call back to the first:
    // `UriComponentsBuilder.fromPath("/a").path("/b").build()` gives build, path, fromPath, and
    // `cur` ends on the type name.
    std::vector<TSNode> links;
    TSNode cur = n;
    for (int i = 0; i < MAX_CHAIN && is(cur, "method_invocation"); ++i) {
      links.push_back(cur);
      cur = field(cur, "object");
    }
    // A chain longer than MAX_CHAIN still has a call in `cur` here and is refused, as is one that
    // starts from something other than a simple name.
    if (links.empty() || !is(cur, "identifier")) return false;
    const std::string_view origin = written(cur);
    if (origin != "UriComponentsBuilder" && origin != "ServletUriComponentsBuilder" &&
        origin != "UriBuilder" && origin != "DefaultUriBuilderFactory")
      return false;
    // Pieces gather in a builder of their own, so giving up halfway leaves `out` untouched for the
    // caller's substitution.
    ptl::Builder chain;
    // Runs backwards to follow the order of the calls in the source; the first index is the call
    // made on the type itself.
    for (std::size_t i = links.size(); i > 0; --i) {
      const TSNode link = links[i - 1];
      const std::string_view m = written(field(link, "name"));
      std::vector<TSNode> args;
      for (TSNode a : named_children(field(link, "arguments"))) args.push_back(a);
      if (i == links.size()) {
        // newInstance starts from an empty path, so the later pieces make up all of it.
        if (m == "newInstance") continue;
        if ((m != "fromUriString" && m != "fromHttpUrl" && m != "fromPath" && m != "fromUri") || args.size() != 1)
          return false;
        ptl::Builder base;
        read(args[0], base, depth);
        chain.append(base.view());
        continue;
      }
      if (m == "path" || m == "pathSegment") {
        // Each argument is a piece of its own: pathSegment("a", "b") joins a, then b.
        for (TSNode a : args) {
          ptl::Builder piece;
          read(a, piece, depth);
          chain.join(piece.view());
        }
      } else if (m != "scheme" && m != "host" && m != "port" && m != "query" && m != "queryParam" &&
                 m != "queryParams" && m != "queryParamIfPresent" && m != "replaceQueryParam" && m != "fragment" &&
                 m != "encode" && m != "build" && m != "buildAndExpand" && m != "expand" && m != "toUri" &&
                 m != "toUriString" && m != "toString" && m != "uriVariables" && m != "userInfo") {
        // The calls listed above leave the collected path as it is. Any other may change it in a
        // way not followed here, so the whole chain is refused rather than read wrongly.
        return false;
      }
    }
    out.append(chain.view());
    return true;
  }

  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind(e);
      if (auto lit = java_literal(e)) {
        out.literal(*lit);
      } else if (k == "binary_expression" && written(field(e, "operator")) == "+") {
        // Right goes on first so that left comes off first: `"/a" + id + "/b"` parses as ("/a" +
        // id) + "/b" and still comes out as "/a", id, "/b".
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_expression" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "identifier") {
        identifier(e, out, depth);
      } else if (k == "field_access") {
        field_access(e, out, depth);
      } else if (k == "method_invocation" && call(e, out, depth)) {
      } else {
        // Also reached by a call that `call` refused, since its result is part of the condition
        // above.
        out.hole(written(e));
      }
    }
  }
};

namespace {

// The enclosing method and in-file classes of a node.
void climb(TSNode n, std::string_view source, JavaPathReader& r) {
  std::vector<std::string> names;
  for (int i = 0; i < MAX_CLIMB && present(n); ++i) {
    // The first method met is the innermost and is kept; the climb goes on because the classes
    // further out are still needed.
    if (method_kind(n) && !present(r.method)) r.method = n;
    if (type_kind(n)) names.emplace_back(text(field(n, "name"), source));
    n = ts_node_parent(n);
  }
  // Names were gathered innermost first, so they are walked backwards: Inner, Outer becomes
  // "Outer", "Outer.Inner".
  std::string at;
  for (std::size_t i = names.size(); i > 0; --i) {
    at = joined(at, names[i - 1]);
    r.classes.push_back(at);
  }
}

bool interface_body(TSNode body) { return is(body, "interface_body"); }

// The fields of one type body and of the types inside it, in-file paths from `at`.
void scan_type(TSNode decl, const std::string& at, std::string_view source, JavaPaths& paths, std::uint32_t depth) {
  TSNode body = field(decl, "body");
  if (!present(body) || depth > MAX_TYPE_DEPTH) return;
  // The reference stays good while nested types are added below, because std::map does not move
  // its elements.
  JavaClass& cls = paths.classes[at];
  cls.body = body;
  std::vector<TSNode> members = named_children(body);
  // An enum's fields follow its constants.
  for (TSNode m : named_children(body))
    if (is(m, "enum_body_declarations"))
      for (TSNode d : named_children(m)) members.push_back(d);
  for (TSNode m : members) {
    if (type_kind(m)) {
      scan_type(m, joined(at, text(field(m, "name"), source)), source, paths, depth + 1);
      continue;
    }
    if (!is(m, "field_declaration") && !is(m, "constant_declaration")) continue;
    const std::string_view mods = modifiers_text(m, source).value_or("");
    // Fields of an interface are static and final without saying so, so the missing modifiers must
    // not count against them.
    const bool implicit = interface_body(body) || is(m, "constant_declaration");
    const bool final_field = implicit || has_annotation(mods, "final");
    const bool static_field = implicit || has_annotation(mods, "static");
    // One declaration can hold several fields, as in `String A = "/a", B = "/b";`, which share its
    // modifiers.
    for (TSNode d : children_by_field(m, "declarator"))
      if (is(d, "variable_declarator"))
        cls.fields.insert_or_assign(std::string(text(field(d, "name"), source)),
                                    JavaField{field(d, "value"), final_field, static_field && final_field});
  }
}

}  // namespace

void scan_java_paths(TSNode root, std::string_view source, std::string_view package, std::string_view file_scope,
                     NodeId module, Acc& acc) {
  JavaPaths& paths = acc.paths;
  paths.package = std::string(package);
  paths.file_scope = std::string(file_scope);
  for (TSNode child : vesk_grammars::named_children_through_errors(root)) {
    if (is(child, "import_declaration")) {
      std::string_view p = trim(text(child, source));
      if (p.starts_with("import ")) p.remove_prefix(7);
      p = trim(p);
      const bool is_static = p.starts_with("static ");
      if (is_static) p = trim(p.substr(7));
      while (!p.empty() && p.back() == ';') p.remove_suffix(1);
      const std::string dotted = vesk_code_domain::unicode_ws::without_ws(p);
      // A wildcard import names no single type or member, so there is nothing to key it by.
      if (dotted.ends_with(".*")) continue;
      const std::size_t dot = dotted.rfind('.');
      if (dot == std::string::npos) continue;
      (is_static ? paths.static_imports : paths.imports).insert_or_assign(dotted.substr(dot + 1), dotted);
    } else if (type_kind(child)) {
      scan_type(child, std::string(text(field(child, "name"), source)), source, paths, 0);
    }
  }
  // Every class constant the file fixes whole is declared for the files that import it.
  std::vector<vesk_code_domain::NavFact> declared;
  // Runs after all types are scanned, since a constant may be built on one declared further down.
  // class_field may fill in a class's `assigned` meanwhile but adds no classes, so the iteration
  // stays valid.
  for (const auto& [cls, info] : paths.classes)
    for (const auto& [name, f] : info.fields) {
      if (!f.constant || !present(f.value)) continue;
      JavaPathReader r{paths, source, {}, TSNode{}, nullptr};
      r.classes.push_back(cls);
      ptl::Builder b;
      if (!r.class_field(cls, name, name, b, 0)) continue;
      auto t = b.take();
      // A value with a substitution left in it is not fixed whole, and is not declared to other
      // files.
      if (!t || t->holes() > 0) continue;
      // For package com.acme, class Paths.V1 and field ITEMS the key is
      // "jvm:com.acme.Paths.V1.ITEMS", matching the keys that field_access and identifier give
      // their substitutions.
      declared.emplace_back(
          vesk_code_domain::nav_fact::ValueLiteral{"jvm:" + joined(joined(paths.package, cls), name), t->text});
    }
  acc.nav.record_facts(module, std::move(declared));
}

std::optional<ptl::PathTemplate> java_path(TSNode expr, std::string_view source, Acc& acc) {
  if (!present(expr)) return std::nullopt;
  JavaPathReader r{acc.paths, source, {}, TSNode{}, nullptr};
  // A bare literal depends on no names, so it is answered before any class or method is looked up.
  if (auto lit = r.java_literal(expr)) {
    ptl::Builder b;
    b.literal(*lit);
    return b.take();
  }
  // The caller has already named the method and class being walked. "Outer.Inner" is split into
  // "Outer" and "Outer.Inner", the same list climb would build.
  if (acc.paths.where_method) {
    r.method = *acc.paths.where_method;
    std::string at;
    for (std::string_view rest = acc.paths.where_class; !rest.empty();) {
      const std::size_t dot = rest.find('.');
      at = joined(at, rest.substr(0, dot));
      r.classes.push_back(at);
      if (dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);
    }
  } else {
    climb(expr, source, r);
  }
  ptl::Builder b;
  r.read(expr, b, 0);
  return b.take();
}

std::optional<ptl::PathTemplate> annotation_path(TSNode argument_list, std::string_view source, Acc& acc) {
  const auto readable = [](TSNode v) {
    return is(v, "binary_expression") || is(v, "field_access") || is(v, "identifier") ||
           is(v, "parenthesized_expression");
  };
  std::optional<TSNode> value;
  for (TSNode c : named_children(argument_list)) {
    // A literal or an array given directly is left to the literal reader that annotation_pair
    // calls.
    if (is(c, "string_literal") || is(c, "element_value_array_initializer")) return std::nullopt;
    if (readable(c)) {
      value = c;
      break;
    }
    if (!is(c, "element_value_pair")) continue;
    const std::string_view key = text(field(c, "key"), source);
    // Other elements, such as `method = ...`, are passed over, and the search goes on to the next
    // pair.
    if (key != "value" && key != "path" && key != "uri" && key != "uris") continue;
    TSNode v = field(c, "value");
    // The first path element decides: if it is a literal or an array, later elements are not
    // tried.
    if (!readable(v)) return std::nullopt;
    value = v;
    break;
  }
  if (!value) return std::nullopt;
  JavaPathReader r{acc.paths, source, {}, TSNode{}, nullptr};
  climb(*value, source, r);
  ptl::Builder b;
  r.read(*value, b, 0);
  return b.take_constant();
}

vesk_code_domain::endpoint::AnnotationPair annotation_pair(const OwnAnnotation& a, std::string_view source, Acc& acc) {
  TSNode args = field(a.node, "arguments");
  // The literal argument is read first and stands unless a path built from constants replaces it
  // below. An annotation without arguments keeps its name and no value.
  vesk_code_domain::endpoint::AnnotationPair pair{a.name,
                                                  present(args) ? annotation_string_arg(args, source) : std::nullopt};
  if (!present(args)) return pair;
  if (auto t = annotation_path(args, source, acc)) {
    pair.value = std::move(t->text);
    // Text and substitutions are taken from the same path, so the expressions and keys belong to
    // the value set just above.
    pair.holes = {std::move(t->exprs), std::move(t->keys)};
  }
  return pair;
}

}  // namespace vesk_parser_java
