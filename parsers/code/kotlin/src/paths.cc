// Paths routes and requests are built from: string literals and their
// templates ("$base/x", "${base}/x"), `+` and "%s/x".format(base), with the
// constants the file fixes folded in (a const val, a val of the file, of an
// object or a companion, a local val), a constant of another file keyed by
// its import or its package, and every other operand one substitution.
#include "paths.h"

#include <fmt/format.h>

#include "spring.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_parser_kotlin::paths {

namespace ptl = vesk_code_domain::path_template;
namespace uc = vesk_code_domain::unicode_case;

namespace {

// Constants and locals followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;
// A node climbs to its function and classes at most this many parents up.
constexpr int MAX_CLIMB = 256;

// An empty side drops the dot too, so the file scope "" and a file without a package add no stray
// separator: `joined("", "Api")` is `Api`, `joined("Api", "BASE")` is `Api.BASE`.
std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return fmt::format("{}.{}", a, b);
}

// A digit may continue a name but not start one, so in a template `$1` stays literal text while
// `$v1` is a substitution.
bool name_start(char32_t c) { return c == '_' || uc::is_uppercase(c) || uc::is_lowercase(c); }
bool name_part(char32_t c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool has_modifier(TSNode decl, std::string_view word, std::string_view source) {
  if (auto mods = named_child_of_kind(decl, {"modifiers"}))
    for (TSNode m : named_children(*mods))
      if (text_of(m, source) == word) return true;
  return false;
}

// None when the property has no direct `variable_declaration` holding an identifier; both callers
// then pass over the property.
std::optional<std::string_view> property_name(TSNode property, std::string_view source) {
  const auto var = named_child_of_kind(property, {"variable_declaration"});
  if (!var) return std::nullopt;
  const auto ident = named_child_of_kind(*var, {"identifier"});
  if (!ident) return std::nullopt;
  return text_of(*ident, source);
}

// The names one function declares, and the locals given one value once.
PathLocals scan_function(TSNode fn, std::string_view source) {
  PathLocals out;
  // How many times each name is declared, bound as a parameter or loop variable, or assigned. A
  // name keeps its value at the end only with a count of one.
  std::map<std::string, int, std::less<>> given;
  // Records one sighting of a name, with the value if it brings one. For `var p = "/a"` followed
  // by `p = "/b"` the count is 2: the value is dropped below, but `p` stays in `declared` and
  // still hides a file constant called `p`.
  const auto declare = [&](std::string_view name, std::optional<TSNode> value) {
    std::string n(name);
    ++given[n];
    if (value) out.values.insert_or_assign(n, *value);
    out.declared.insert(std::move(n));
  };
  // The walk takes in nested blocks, lambdas and functions without telling their scopes apart. Two
  // `val p` in sibling blocks therefore count as two, and neither value is followed.
  std::vector<TSNode> stack{fn};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind_of(n);
    if (k == "property_declaration") {
      if (auto name = property_name(n, source)) declare(*name, initializer(n));
    } else if (k == "parameter" || k == "class_parameter" || k == "lambda_parameters") {
      for (TSNode c : named_children(n))
        if (is(c, "identifier")) declare(text_of(c, source), std::nullopt);
        else if (is(c, "variable_declaration"))
          if (auto id = named_child_of_kind(c, {"identifier"})) declare(text_of(*id, source), std::nullopt);
    } else if (k == "assignment" || k == "for_statement") {
      TSNode left = k == "assignment" ? field(n, "left") : TSNode{};
      if (is(left, "identifier")) declare(text_of(left, source), std::nullopt);
      if (k == "for_statement")
        if (auto v = named_child_of_kind(n, {"variable_declaration"}))
          if (auto id = named_child_of_kind(*v, {"identifier"})) declare(text_of(*id, source), std::nullopt);
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  // `declare` counts a name before it stores a value, so the `find` here is sure to hit. Names
  // with more than one sighting lose their value and stay in `declared`.
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

}  // namespace

// Reads one expression into a `Builder`, in the context of the place it stands in. `read` hands
// each operand to `name`, `navigation`, `string_template` or `call`, and these come back to `read`
// for the values they follow. `scopes` starts with the file's "" and ends with the innermost
// class; `function` is a null node outside a function.
struct Reader {
  KotlinPaths& paths;
  std::string_view source;
  std::vector<std::string> scopes;  // enclosing objects and classes, outermost first ("" is the file)
  TSNode function{};
  const PathLocals* locals = nullptr;

  std::string_view written(TSNode n) const { return text_of(n, source); }

  // The locals of the enclosing function, or null when there is none. A function is scanned on
  // first need and kept in `paths.functions` by its start byte, so other readers of the same
  // function share the scan; `locals` spares this reader the lookup.
  const PathLocals* function_locals() {
    if (locals || !present(function)) return locals;
    auto [it, fresh] = paths.functions.try_emplace(ts_node_start_byte(function));
    if (fresh) it->second = scan_function(function, source);
    locals = &it->second;
    return locals;
  }

  void constant(std::string_view name, std::string_view value, ptl::Builder& out) const {
    out.admitted(name, value, name);
  }

  // Property `name` of the in-file scope, read as a path; false when the
  // scope has no such property or parameter.
  bool scope_property(const std::string& scope, std::string_view name, std::string_view expr, ptl::Builder& out,
                      int depth) {
    // False means the scope doesn't know the name and nothing was written, so the caller may try
    // the next scope. True means the name was settled here, even if only as a hole.
    auto s = paths.scopes.find(scope);
    if (s == paths.scopes.end()) return false;
    // Constructor parameters come before properties: their value arrives at run time, so the name
    // ends as a hole and no outer scope is asked.
    if (s->second.params.contains(name)) {
      out.hole(expr);
      return true;
    }
    auto p = s->second.props.find(name);
    if (p == s->second.props.end()) return false;
    // Names are followed at depths 0 to 3; at 4 the name becomes a hole. This also bounds
    // properties that refer to each other, such as `val a = b` and `val b = a`.
    if (!p->second.fixed || !present(p->second.value) || depth >= MAX_FOLLOW) {
      out.hole(expr);
      return true;
    }
    // The value is read where it is declared, not where it is used. The inner reader gets no
    // function, so a local at the place of use can't capture a name inside the constant's
    // initializer.
    Reader inner{paths, source, {}, TSNode{}, nullptr};
    // Rebuilds the scope list from the dotted key, innermost first, each put in front of the last:
    // `A.B` gives `A.B`, then `A`, and the file scope added after the loop makes it "", `A`,
    // `A.B`.
    for (std::string_view at = scope; !at.empty();) {
      inner.scopes.insert(inner.scopes.begin(), std::string(at));
      const std::size_t dot = at.rfind('.');
      if (dot == std::string_view::npos) break;
      at = at.substr(0, dot);
    }
    inner.scopes.insert(inner.scopes.begin(), std::string());
    const TSNode value = p->second.value;
    // A literal value is admitted as a constant (a secret's stays out).
    out.constant_read(name, expr, paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) {
      inner.read(value, b, depth + 1);
    }));
    return true;
  }

  // The in-file scope a dotted type name means here, tried from the innermost scope outward. With
  // scopes "", `Outer`, `Outer.Svc`, the name `Inner` is looked up as `Outer.Svc.Inner`,
  // `Outer.Inner`, then `Inner`.
  std::optional<std::string> file_scope(std::string_view dotted) const {
    for (std::size_t i = scopes.size(); i > 0; --i) {
      std::string at = joined(scopes[i - 1], dotted);
      if (paths.scopes.contains(at)) return at;
    }
    return std::nullopt;
  }

  // Resolves a bare name in order of nearness: the function's own names, the enclosing scopes from
  // the inside out, the imports, then the package. `expr` is the text a hole carries if no value
  // is found.
  void name(std::string_view n, std::string_view expr, ptl::Builder& out, int depth) {
    // A name the function declares ends the search here even without a usable value. Going on to
    // the scopes would replace a parameter or a reassigned local with an unrelated constant of the
    // same name.
    if (const PathLocals* l = function_locals(); l && l->declared.contains(n)) {
      if (auto v = l->values.find(n); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        // A local's value is read by this same reader, since its initializer may name other locals
        // of the function. A null result falls through to the hole.
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(expr, *t);
      }
      return out.hole(expr);
    }
    for (std::size_t i = scopes.size(); i > 0; --i)
      if (scope_property(scopes[i - 1], n, expr, out, depth)) return;
    // The key is the import's full target, not the bound name: with `import a.b.BASE as B`, the
    // name `B` gives `jvm:a.b.BASE`.
    if (auto imp = paths.imports.find(n); imp != paths.imports.end()) return out.hole(expr, "jvm:" + imp->second);
    // A top-level constant of another file of the package.
    out.hole(expr, "jvm:" + joined(paths.package, n));
  }

  // `Api.BASE`, `Outer.Inner.NAME`, `this.base`.
  void navigation(TSNode n, ptl::Builder& out, int depth) {
    const std::vector<TSNode> kids = named_children(n);
    if (kids.size() < 2 || !is(kids.back(), "identifier")) return out.hole(written(n));
    const std::string_view member = written(kids.back());
    const TSNode owner_node = kids.front();
    if (is(owner_node, "this_expression")) {
      // Stops before `scopes[0]`, the file scope: a top-level property is not a member of `this`.
      for (std::size_t i = scopes.size(); i > 1; --i)
        if (scope_property(scopes[i - 1], member, written(n), out, depth)) return;
      return out.hole(written(n));
    }
    if (!is(owner_node, "identifier") && !is(owner_node, "navigation_expression")) return out.hole(written(n));
    // A chain may be broken over lines; without its whitespace the owner matches the dotted keys
    // of `paths.scopes`.
    const std::string owner = vesk_code_domain::unicode_ws::without_ws(written(owner_node));
    const std::string_view head = std::string_view(owner).substr(0, owner.find('.'));
    const PathLocals* l = function_locals();
    // Only an owner that starts with an uppercase letter is taken for a type. `config.base` reads
    // a member of some value, and a local named like a type hides that type; both stay holes
    // without a key.
    if (head.empty() || !uc::is_uppercase(uc::decode(head, 0).cp) || (l && l->declared.contains(head)))
      return out.hole(written(n));
    // A type of this file that lacks the member still gives a key, under the scope's full name: in
    // package `a.b`, `X` of `Outer.Inner` becomes `jvm:a.b.Outer.Inner.X`.
    if (auto s = file_scope(owner)) {
      if (scope_property(*s, member, written(n), out, depth)) return;
      return out.hole(written(n), "jvm:" + joined(joined(paths.package, *s), member));
    }
    // The import's target replaces the head and the rest of the owner is kept: with `import
    // a.b.Api`, `Api.V1.BASE` becomes `jvm:a.b.Api.V1.BASE`.
    if (auto imp = paths.imports.find(head); imp != paths.imports.end())
      return out.hole(written(n), fmt::format("jvm:{}{}.{}", imp->second, std::string_view(owner).substr(head.size()),
                                              member));
    out.hole(written(n), "jvm:" + joined(joined(paths.package, owner), member));
  }

  // "...$name...${expr}..." as written.
  void string_template(std::string_view t, ptl::Builder& out, int depth) {
    // Literal bytes gather here and are flushed before each substitution, which keeps text and
    // holes in their written order.
    std::string run;
    const auto flush = [&] {
      if (!run.empty()) out.literal(run);
      run.clear();
    };
    out.literal("");
    for (std::size_t i = 0; i < t.size();) {
      const char c = t[i];
      // An escaped dollar is text. Both bytes are consumed at once, otherwise the `$` would be
      // seen next and `\$id` would turn into a substitution.
      if (c == '\\' && i + 1 < t.size() && t[i + 1] == '$') {
        run.push_back('$');
        i += 2;
      } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
        // Counts braces so that a lambda inside the expression doesn't end it early. `j` stops one
        // past the closing brace: for `${ab}` at 0 it ends at 5 and the inner text is bytes 2 and
        // 3. If the brace is never closed, the rest of the string is the expression.
        std::size_t depth_b = 1, j = i + 2;
        for (; j < t.size() && depth_b > 0; ++j) {
          if (t[j] == '{') ++depth_b;
          else if (t[j] == '}') --depth_b;
        }
        const std::string_view inner = vesk_code_domain::unicode_ws::trim(
            t.substr(i + 2, (depth_b == 0 ? j - 1 : j) - (i + 2)));
        flush();
        dotted_or_hole(inner, out, depth);
        i = j;
      } else if (c == '$' && i + 1 < t.size() && name_start(uc::decode(t, i + 1).cp)) {
        // The name ends at the first character that can't be part of one, so `$id.json`
        // substitutes `id` and leaves `.json` as text. The step is at least one byte, so the loop
        // advances even on a decoded length of zero.
        std::size_t j = i + 1;
        while (j < t.size()) {
          const auto d = uc::decode(t, j);
          if (!name_part(d.cp)) break;
          j += std::max<std::size_t>(d.len, 1);
        }
        flush();
        name(t.substr(i + 1, j - i - 1), t.substr(i + 1, j - i - 1), out, depth);
        i = j;
      } else {
        run.push_back(c);
        ++i;
      }
    }
    flush();
  }

  // A template's ${...}: a name or a dotted name read as one, else one substitution.
  void dotted_or_hole(std::string_view inner, ptl::Builder& out, int depth) {
    // Accepts ASCII letters, digits, underscores and dots, with no dot at either end, so the split
    // at the last dot leaves both owner and member non-empty. The cast matters because `isalnum`
    // is undefined for negative `char` values.
    const auto plain = [](std::string_view s) {
      if (s.empty()) return false;
      for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
      return s.front() != '.' && s.back() != '.';
    };
    if (!plain(inner)) return out.hole(inner);
    const std::size_t dot = inner.rfind('.');
    if (dot == std::string_view::npos) return name(inner, inner, out, depth);
    const std::string_view owner = inner.substr(0, dot), member = inner.substr(dot + 1);
    // From here on the rules are those of `navigation`, applied to text because the template's
    // content is not read from tree nodes: `${Api.BASE}` and `Api.BASE` give the same key.
    if (owner == "this") {
      for (std::size_t i = scopes.size(); i > 1; --i)
        if (scope_property(scopes[i - 1], member, inner, out, depth)) return;
      return out.hole(inner);
    }
    const std::string_view head = owner.substr(0, owner.find('.'));
    const PathLocals* l = function_locals();
    if (!uc::is_uppercase(uc::decode(head, 0).cp) || (l && l->declared.contains(head))) return out.hole(inner);
    if (auto s = file_scope(owner)) {
      if (scope_property(*s, member, inner, out, depth)) return;
      return out.hole(inner, "jvm:" + joined(joined(paths.package, *s), member));
    }
    if (auto imp = paths.imports.find(head); imp != paths.imports.end())
      return out.hole(inner, fmt::format("jvm:{}{}.{}", imp->second, owner.substr(head.size()), member));
    out.hole(inner, "jvm:" + joined(joined(paths.package, owner), member));
  }

  // "%s/x".format(base) and String.format("%s/x", base); false for any other call.
  bool call(TSNode n, ptl::Builder& out, int depth) {
    if (ts_node_named_child_count(n) == 0) return false;
    const TSNode callee = ts_node_named_child(n, 0);
    if (!is(callee, "navigation_expression")) return false;
    const std::vector<TSNode> kids = named_children(callee);
    if (kids.size() < 2 || written(kids.back()) != "format") return false;
    // Positional arguments only: one with an `=` of its own is a named argument and would shift
    // the numbering of the format's operands.
    std::vector<TSNode> args;
    if (auto va = named_child_of_kind(n, {"value_arguments"}))
      for (TSNode a : named_children(*va))
        if (is(a, "value_argument") && ts_node_named_child_count(a) > 0 && !has_anon_child(a, "="))
          args.push_back(ts_node_named_child(a, ts_node_named_child_count(a) - 1));
    std::optional<std::string> format;
    std::size_t first = 0;
    // A receiver with a `$` is itself a template, so it isn't taken as a fixed format; the call is
    // then refused and `read` records it as one hole.
    if (is(kids.front(), "string_literal") && written(kids.front()).find('$') == std::string_view::npos) {
      format = spring::literal_content(kids.front(), source);
    } else if (written(kids.front()) == "String" && !args.empty() && is(args[0], "string_literal")) {
      format = spring::literal_content(args[0], source);
      // Argument 0 is the format itself, so operand 0 of `String.format("%s/x", base)` is
      // `args[1]`.
      first = 1;
    }
    if (!format) return false;
    return ptl::append_format(*format, ptl::FormatStyle::Printf, out,
                              [&](std::size_t i, std::string_view, ptl::Builder& b) {
                                // Too few arguments for the format: the callback reports that it
                                // has no operand instead of reading past the end.
                                if (first + i >= args.size()) return false;
                                read(args[first + i], b, depth);
                                return true;
                              });
  }

  // Writes the parts of an expression to `out` from left to right. `depth` counts names followed
  // to their values, not nesting, so a long concatenation doesn't use up MAX_FOLLOW.
  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind_of(e);
      if (k == "string_literal" || k == "multiline_string_literal") {
        string_template(spring::literal_content(e, source), out, depth);
      } else if (k == "binary_expression" && has_anon_child(e, "+")) {
        const std::vector<TSNode> kids = named_children(e);
        // Pushed in reverse so the left operand is popped first. `"/a" + id + "/b"` nests as
        // (`"/a" + id`) + `"/b"`: the outer node pushes `"/b"` and then the inner sum, and the
        // parts come out as `/a`, `id`, `/b`.
        for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back(*c);
      } else if (k == "parenthesized_expression" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "identifier") {
        name(written(e), written(e), out, depth);
      } else if (k == "navigation_expression") {
        navigation(e, out, depth);
      } else if (k == "call_expression" && call(e, out, depth)) {
      } else {
        // Whatever has no reading of its own becomes a single hole with its full text: other
        // operators, and calls that `call` refused. A call it accepted took the empty branch above
        // and has already written its parts.
        out.hole(written(e));
      }
    }
  }
};

namespace {

// The enclosing function and in-file scopes of a node.
void climb(TSNode n, std::string_view source, Reader& r) {
  std::vector<std::string> names;
  for (int i = 0; i < MAX_CLIMB && present(n); ++i) {
    const std::string_view k = kind_of(n);
    // The first match on the way up wins, so this is the innermost function. Lambdas are not in
    // the list: code in a route's lambda sees the locals of the function around it.
    if ((k == "function_declaration" || k == "secondary_constructor" || k == "anonymous_initializer") &&
        !present(r.function))
      r.function = n;
    // A companion object adds no name, in step with `scan_list`, which files its members under the
    // class.
    if (k == "class_declaration" || k == "object_declaration")
      if (TSNode nm = field(n, "name"); present(nm)) names.emplace_back(text_of(nm, source));
    n = ts_node_parent(n);
  }
  // The file scope goes in first at all times; the `this` lookups, which skip index 0, depend on
  // it.
  r.scopes.emplace_back();
  std::string at;
  // `names` was filled from the inside out, so it is walked backwards: `Inner`, `Outer` become the
  // scopes `Outer` and `Outer.Inner`.
  for (std::size_t i = names.size(); i > 0; --i) {
    at = joined(at, names[i - 1]);
    r.scopes.push_back(at);
  }
}

// The properties and parameters of one class, object or file body (its
// members), and of the declarations inside it (a companion object's members
// are its class's).
void scan_list(std::span<const TSNode> members, const std::string& at, std::string_view source, KotlinPaths& paths,
               std::uint32_t depth) {
  if (depth > MAX_TYPE_DEPTH) return;
  // This reference is held while the recursion below adds more scopes, so the container must keep
  // its elements in place as it grows.
  PathScope& scope = paths.scopes[at];
  for (TSNode m : members) {
    const std::string_view k = kind_of(m);
    if (k == "class_declaration" || k == "object_declaration") {
      TSNode nm = field(m, "name");
      if (!present(nm)) continue;
      const std::string inner = joined(at, text_of(nm, source));
      if (auto ctor = named_child_of_kind(m, {"primary_constructor"}))
        if (auto params = named_child_of_kind(*ctor, {"class_parameters"}))
          for (TSNode p : named_children(*params))
            if (auto id = named_child_of_kind(p, {"identifier"})) paths.scopes[inner].params.emplace(text_of(*id, source));
      // A type without a body is registered too, so that `file_scope` can find it. `try_emplace`
      // leaves the constructor parameters stored just above untouched.
      if (auto b = named_child_of_kind(m, {"class_body", "enum_class_body"}))
        scan_list(named_children(*b), inner, source, paths, depth + 1);
      else
        paths.scopes.try_emplace(inner);
    } else if (k == "companion_object") {
      // Passing `at` unchanged puts the companion's members in the class's own scope, where both
      // `Api.BASE` and a bare `BASE` inside `Api` find them.
      if (auto b = named_child_of_kind(m, {"class_body"})) scan_list(named_children(*b), at, source, paths, depth + 1);
    } else if (k == "property_declaration") {
      const auto name = property_name(m, source);
      if (!name) continue;
      const bool is_const = has_modifier(m, "const", source);
      const bool val = has_anon_child(m, "val");
      // A getter or a delegate computes the value on access, so the initializer, if there is one,
      // doesn't fix it. A `var` is ruled out below because it may be reassigned.
      const bool plain = !named_child_of_kind(m, {"getter"}) && !named_child_of_kind(m, {"property_delegate"});
      const auto init = initializer(m);
      scope.props.insert_or_assign(std::string(*name),
                                   PathProp{init.value_or(TSNode{}), (is_const || val) && plain && init.has_value(), is_const});
    }
  }
}

}  // namespace

void scan_file(std::span<const TSNode> top, std::string_view source, std::string_view package, NodeId module,
               KotlinParseState& st) {
  KotlinPaths& paths = st.paths;
  paths.package = std::string(package);
  // Imports by the name they bind: `import a.b.C` binds C, `import a.b.C as D` binds D.
  for (TSNode c : top) {
    if (!is(c, "import")) continue;
    const auto words = vesk_code_domain::unicode_ws::split_ws(text_of(c, source));
    // A star import binds no single name, so there is nothing to key it by.
    if (words.size() < 2 || words[1].ends_with("*")) continue;
    std::string_view target = words[1];
    // The semicolon may cling to the target or to the alias, so it is stripped from both: `import
    // a.b.C;` binds `C` to `a.b.C`.
    if (target.ends_with(";")) target.remove_suffix(1);
    const std::size_t dot = target.rfind('.');
    std::string_view bound = dot == std::string_view::npos ? target : target.substr(dot + 1);
    if (words.size() >= 4 && words[2] == "as") bound = words[3];
    if (bound.ends_with(";")) bound.remove_suffix(1);
    paths.imports.insert_or_assign(std::string(bound), std::string(target));
  }
  // Imports and scopes must both be complete before any value is read below: a constant may name
  // an import or a property declared further down.
  scan_list(top, "", source, paths, 0);
  // Every constant the file fixes whole is declared for the files that name it.
  std::vector<vesk_code_domain::NavFact> declared;
  for (const auto& [scope, info] : paths.scopes)
    for (const auto& [name, prop] : info.props) {
      if (!prop.fixed || !present(prop.value)) continue;
      Reader r{paths, source, {}, TSNode{}, nullptr};
      r.scopes.emplace_back();
      if (!scope.empty()) r.scopes.push_back(scope);
      ptl::Builder b;
      if (!r.scope_property(scope, name, name, b, 0)) continue;
      auto t = b.take();
      // A value with any hole left is not a constant other files could fold in, so it is not
      // declared.
      if (!t || t->holes() > 0) continue;
      // Built just as `name` and `navigation` build their keys, which is what lets a hole in
      // another file meet this value: package `a.b`, scope `Api`, name `BASE` give
      // `jvm:a.b.Api.BASE`.
      declared.emplace_back(
          vesk_code_domain::nav_fact::ValueLiteral{"jvm:" + joined(joined(paths.package, scope), name), t->text});
    }
  st.nav.record_facts(module, std::move(declared));
}

std::optional<ptl::PathTemplate> path_of(TSNode expr, std::string_view source, KotlinParseState& st,
                                         bool constant_only) {
  if (!present(expr)) return std::nullopt;
  Reader r{st.paths, source, {}, TSNode{}, nullptr};
  const std::string_view k = kind_of(expr);
  // A literal without a `$` depends on no name, so it is answered without working out its context.
  // An escaped `\$` also contains the sign and takes the full route, where `string_template`
  // unescapes it.
  if ((k == "string_literal" || k == "multiline_string_literal") &&
      text_of(expr, source).find('$') == std::string_view::npos) {
    ptl::Builder b;
    b.literal(spring::literal_content(expr, source));
    return b.take();
  }
  // The state may carry a function and scope to read in, and these then replace the expression's
  // own surroundings. With `constant_only` the position in the tree is used regardless.
  if (st.paths.where_function && !constant_only) {
    r.function = *st.paths.where_function;
    r.scopes.emplace_back();
    std::string at;
    // Expands the dotted scope into the list `climb` would build: `Outer.Inner` gives `Outer`,
    // then `Outer.Inner`, after the file scope.
    for (std::string_view rest = st.paths.where_scope; !rest.empty();) {
      const std::size_t dot = rest.find('.');
      at = joined(at, rest.substr(0, dot));
      r.scopes.push_back(at);
      if (dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);
    }
  } else {
    climb(expr, source, r);
  }
  ptl::Builder b;
  r.read(expr, b, 0);
  return constant_only ? b.take_constant() : b.take();
}

}  // namespace vesk_parser_kotlin::paths
