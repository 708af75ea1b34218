// Paths routes and requests are built from: string literals and f-strings,
// `+` and "{}/x".format(base), with the constants the module fixes folded in
// (a name the module assigns once, a local the function assigns once), a
// name imported from another module keyed by that module, and every other
// operand one substitution.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_parser_python {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Names followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;

// Turns `pkg::sub::mod` into `pkg.sub.mod`, the form import statements use, so that keys built
// from this module's name and keys built from another module's imports can be equal.
std::string dotted_module(std::string_view qname) {
  std::string out;
  for (std::size_t i = 0; i < qname.size(); ++i) {
    if (qname.substr(i).starts_with("::")) {
      out.push_back('.');
      ++i;
    } else {
      out.push_back(qname[i]);
    }
  }
  return out;
}

// An empty side adds no dot: `joined("", "x")` is `x`, not `.x`. This matters when a relative
// import climbs to the top level, or when it names no module after its dots.
std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return fmt::format("{}.{}", a, b);
}

// The names a body assigns: each one given a value once keeps it (its
// right-hand side), every name it binds or assigns is declared.
void count_assignment(TSNode a, std::string_view source, std::map<std::string, int, std::less<>>& given,
                      PyNames& out) {
  const TSNode left = field(a, "left"), right = field(a, "right");
  if (is(left, "identifier")) {
    std::string n(text(left, source));
    // The count decides later whether the value is kept. A bare annotation `x: str` counts as well
    // although it has no right-hand side, so with a following `x = "/a"` the count is 2 and
    // keep_once drops the value.
    ++given[n];
    if (present(right)) out.values.insert_or_assign(n, right);
    out.declared.insert(std::move(n));
    return;
  }
  // Several targets (`a, b = ...`) are assigned no one value each.
  std::vector<TSNode> stack{left};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "identifier")) {
      std::string name(text(n, source));
      // Adding 2 puts the name past the limit of one at once, so keep_once drops any value it has,
      // while it stays declared.
      given[name] += 2;
      out.declared.insert(std::move(name));
    } else if (!is(n, "attribute") && !is(n, "subscript")) {
      for (TSNode c : named_children(n)) stack.push_back(c);
    }
  }
}

// Only the value goes; the name stays in `declared`. PyPathReader depends on that: a declared name
// without a value becomes a substitution and does not fall through to an outer name or an import.
void keep_once(const std::map<std::string, int, std::less<>>& given, PyNames& out) {
  for (auto it = out.values.begin(); it != out.values.end();) {
    const auto g = given.find(it->first);
    it = g != given.end() && g->second == 1 ? std::next(it) : out.values.erase(it);
  }
}

PyNames scan_function(TSNode body, std::string_view source) {
  PyNames out;
  std::map<std::string, int, std::less<>> given;
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    // Nested functions, classes and lambdas have scopes of their own, so what they assign does not
    // count against this function's names.
    if (k == "function_definition" || k == "class_definition" || k == "lambda") continue;
    if (k == "assignment") {
      count_assignment(n, source, given, out);
    } else if (k == "augmented_assignment" || k == "named_expression" || k == "for_statement" ||
               k == "for_in_clause" || k == "as_pattern_target" || k == "global_statement" ||
               k == "nonlocal_statement") {
      // Picks the part of the statement that binds names; for `as` targets, `global` and
      // `nonlocal` it is the node itself. Each name found there adds 2, so `p = "/api"` followed
      // by `p += "/v1"` reaches 3 and `p` keeps no value.
      TSNode target = k == "augmented_assignment" ? field(n, "left")
                      : k == "named_expression"   ? field(n, "name")
                      : k == "for_statement" || k == "for_in_clause" ? field(n, "left")
                                                                      : n;
      std::vector<TSNode> names{target};
      while (!names.empty()) {
        const TSNode t = names.back();
        names.pop_back();
        if (is(t, "identifier")) {
          std::string name(text(t, source));
          given[name] += 2;
          out.declared.insert(std::move(name));
        } else if (!is(t, "attribute") && !is(t, "subscript")) {
          for (TSNode c : named_children(t)) names.push_back(c);
        }
      }
    }
    // Children are walked after a match too, so the inner assignment of `a = b = "/x"` is counted
    // for `b`.
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  keep_once(given, out);
  return out;
}

}  // namespace

// Turns one expression into pieces of a path template: literal text, constants followed to their
// values, and holes for the rest. `body` sets the context: with it the function's own names are
// looked up first, without it only the module's names and imports are.
struct PyPathReader {
  PyPaths& paths;
  std::string_view source;
  TSNode body{};  // the function's body, none at module level
  const PyNames* locals = nullptr;

  std::string_view written(TSNode n) const { return text(n, source); }

  // The body is scanned on first need and the result is kept in `paths.functions` under its start
  // byte, so several paths read in one function share one scan. At module level this returns null.
  const PyNames* function_names() {
    if (locals || !present(body)) return locals;
    auto [it, fresh] = paths.functions.try_emplace(ts_node_start_byte(body));
    if (fresh) it->second = scan_function(body, source);
    locals = &it->second;
    return locals;
  }

  // A name's value read as a path in the module's context.
  void module_value(std::string_view name, std::string_view expr, TSNode value, ptl::Builder& out, int depth) {
    // A fresh reader without a body is used because the constant's right-hand side belongs to the
    // module: a local of the calling function with the same name must not be read into it.
    PyPathReader at_module{paths, source};
    const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { at_module.read(value, b, depth + 1); });
    if (!t) return out.hole(expr);
    // A value that is plain literal text must also pass admit_constant, which is given the name
    // along with the text. If it is refused, the expression as written becomes a hole.
    if (!t->folded && t->holes() == 0 && t->literal) {
      if (auto v = ptl::admit_constant(name, t->text)) return out.constant(*v);
      return out.hole(expr);
    }
    out.value_of(expr, *t);
  }

  void identifier(std::string_view name, std::string_view expr, ptl::Builder& out, int depth) {
    // Lookup goes from the function's names to the module's and then to imports, and the first one
    // that declares the name decides. A local assigned twice is therefore a hole even if the
    // module has a constant of that name.
    if (const PyNames* l = function_names(); l && l->declared.contains(name)) {
      // The depth limit ends long chains and values that mention themselves. With A = B, B = C, C
      // = D, D = E, the names A to D are followed at depths 0 to 3, and E, met at depth 4, becomes
      // a hole.
      if (auto v = l->values.find(name); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(expr, *t);
      }
      return out.hole(expr);
    }
    // A name that some function declares `global` can be rebound at run time, so its module-level
    // value is not used.
    if (auto v = paths.module.values.find(name); v != paths.module.values.end() && depth < MAX_FOLLOW &&
                                                 !paths.globals.contains(name))
      return module_value(name, expr, v->second, out, depth);
    // This must come before the import lookup: a name the module itself assigns or defines must
    // not be credited to the module it may also be imported from.
    if (paths.module.declared.contains(name)) return out.hole(expr);
    // After `from a.b import PREFIX` the hole carries the key `py:a.b.PREFIX`. That is the key
    // under which scan_py_paths declares the constant when it reads `a.b`.
    if (auto imp = paths.members.find(name); imp != paths.members.end()) return out.hole(expr, "py:" + imp->second);
    out.hole(expr);
  }

  // `config.API_PREFIX` of an imported module; `self.base` and the rest are substitutions.
  void attribute(TSNode n, ptl::Builder& out) {
    const TSNode object = field(n, "object");
    const std::string_view member = written(field(n, "attribute"));
    const std::string owner = vesk_code_domain::unicode_ws::without_ws(written(object));
    // Only chains of plain names can lead to a module; the attribute of a call result or a
    // subscript goes straight to the unkeyed hole below.
    if ((is(object, "identifier") || is(object, "attribute")) && !member.empty()) {
      const std::string_view head = std::string_view(owner).substr(0, owner.find('.'));
      const PyNames* l = function_names();
      // A head that the function or the module binds itself is no longer the import, so no key is
      // made from it.
      if (!(l && l->declared.contains(head)) && !paths.module.declared.contains(head)) {
        // With `import a.b`, the expression `a.b.PREFIX` has head `a` and rest `.b`, giving
        // `py:a.b.PREFIX`. With `from pkg import config`, `config.PREFIX` has an empty rest and
        // gives `py:pkg.config.PREFIX`.
        const std::string_view rest = std::string_view(owner).substr(head.size());
        if (auto m = paths.modules.find(head); m != paths.modules.end())
          return out.hole(written(n), fmt::format("py:{}{}.{}", m->second, rest, member));
        if (auto m = paths.members.find(head); m != paths.members.end())
          return out.hole(written(n), fmt::format("py:{}{}.{}", m->second, rest, member));
      }
    }
    out.hole(written(n));
  }

  void string(TSNode n, ptl::Builder& out, int depth) {
    out.literal("");
    for (TSNode c : named_children(n)) {
      if (is(c, "string_content")) {
        out.literal(written(c));
      } else if (is(c, "interpolation")) {
        // Names and attributes inside braces are resolved as they would be outside the string; any
        // other expression is one hole holding its source text.
        const TSNode e = field(c, "expression");
        if (is(e, "identifier")) identifier(written(e), written(e), out, depth);
        else if (is(e, "attribute")) attribute(e, out);
        else out.hole(present(e) ? written(e) : written(c));
      }
    }
  }

  // "{}/x".format(base) and "{base}/x".format(base=b); false for any other call.
  bool call(TSNode n, ptl::Builder& out, int depth) {
    const TSNode fn = field(n, "function");
    if (!is(fn, "attribute") || written(field(fn, "attribute")) != "format") return false;
    const TSNode object = field(fn, "object");
    if (!is(object, "string")) return false;
    std::string format;
    for (TSNode c : named_children(object)) {
      // An f-string is refused as a format because its braces are already substitutions of their
      // own. The caller then makes the whole call one hole.
      if (is(c, "interpolation")) return false;
      if (is(c, "string_content")) format.append(written(c));
    }
    std::vector<TSNode> positional;
    std::map<std::string, TSNode, std::less<>> keywords;
    for (TSNode a : named_children(field(n, "arguments"))) {
      if (is(a, "keyword_argument")) keywords.emplace(written(field(a, "name")), field(a, "value"));
      else if (!is(a, "list_splat") && !is(a, "dictionary_splat") && !is(a, "comment")) positional.push_back(a);
    }
    // The callback fills one placeholder at a time, by keyword if it has a name and by position
    // otherwise, and returns false if no such argument was collected. Arguments keep the same
    // depth, since no name has been followed to reach them.
    return ptl::append_format(format, ptl::FormatStyle::Braces, out,
                              [&](std::size_t i, std::string_view name, ptl::Builder& b) {
                                if (!name.empty()) {
                                  auto k = keywords.find(name);
                                  if (k == keywords.end()) return false;
                                  read(k->second, b, depth);
                                  return true;
                                }
                                if (i >= positional.size()) return false;
                                read(positional[i], b, depth);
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
      if (k == "string") {
        string(e, out, depth);
      } else if (k == "concatenated_string") {
        const std::vector<TSNode> parts = named_children(e);
        for (auto c = parts.rbegin(); c != parts.rend(); ++c) stack.push_back(*c);
      } else if (k == "binary_operator" && written(field(e, "operator")) == "+") {
        // The right side is pushed first so that the left is popped first. `a + "/b" + c` parses
        // as `(a + "/b") + c` and comes out as a, "/b", c; in the other order the path would be
        // reversed.
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_expression" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "identifier") {
        identifier(written(e), written(e), out, depth);
      } else if (k == "attribute") {
        attribute(e, out);
      } else if (k == "call" && call(e, out, depth)) {
      } else {
        out.hole(written(e));
      }
    }
  }
};

// Fills `st.paths` with the module's constants and import bindings, then records the constants
// that resolve fully. py_path reads these tables, so this has to run before paths are read.
void scan_py_paths(std::span<const TSNode> statements, PyParseState& st) {
  PyPaths& paths = st.paths;
  const std::string module = dotted_module(st.module_qname);
  // The package a relative import starts from: the module's own for a package's __init__.
  const bool package_init = st.path.ends_with("__init__.py");
  // Each level cuts one segment off the module name, but a package's `__init__` already is its
  // package and skips the first cut. In `pkg.sub.mod`, `from ..x` goes to `pkg.sub`, then `pkg`,
  // and gives `pkg.x`.
  const auto absolute = [&](std::uint32_t level, std::string_view mod) -> std::optional<std::string> {
    if (level == 0) return std::string(mod);
    std::string base = module;
    for (std::uint32_t i = package_init ? 1 : 0; i < level; ++i) {
      const std::size_t dot = base.rfind('.');
      if (dot == std::string::npos) {
        // Only the last level may use up the final segment: in a top-level module `m`, level 1
        // leaves an empty base, while level 2 climbs past the top and gives nothing.
        if (i + 1 < level) return std::nullopt;
        base.clear();
      } else {
        base.resize(dot);
      }
    }
    return joined(base, mod);
  };
  std::map<std::string, int, std::less<>> given;
  for (TSNode s : statements) {
    const std::string_view k = kind(s);
    if (k == "expression_statement") {
      for (TSNode a : named_children(s))
        if (is(a, "assignment")) count_assignment(a, st.source, given, paths.module);
        else if (is(a, "augmented_assignment") && is(field(a, "left"), "identifier"))
          given[std::string(text(field(a, "left"), st.source))] += 2;
    } else if (k == "import_statement") {
      for (TSNode c : named_children(s)) {
        if (is(c, "dotted_name")) {
          const std::string_view m = text(c, st.source);
          // `import a.b` binds just `a`, so `a` maps to itself and the attribute lookup adds the
          // rest. `import a.b as c` binds `c` to the full `a.b`.
          paths.modules.insert_or_assign(std::string(m.substr(0, m.find('.'))), std::string(m.substr(0, m.find('.'))));
        } else if (is(c, "aliased_import")) {
          paths.modules.insert_or_assign(std::string(text(field(c, "alias"), st.source)),
                                         std::string(text(field(c, "name"), st.source)));
        }
      }
    } else if (k == "import_from_statement") {
      const TSNode mod = field(s, "module_name");
      std::string_view m = text(mod, st.source);
      std::uint32_t level = 0;
      while (m.starts_with('.')) {
        ++level;
        m.remove_prefix(1);
      }
      const auto from = absolute(level, m);
      if (!from) continue;
      for (TSNode c : children_by_field(s, "name")) {
        std::string_view name, bound;
        if (is(c, "dotted_name")) {
          name = bound = text(c, st.source);
        } else if (is(c, "aliased_import")) {
          name = text(field(c, "name"), st.source);
          bound = text(field(c, "alias"), st.source);
        }
        if (!name.empty()) paths.members.insert_or_assign(std::string(bound), joined(*from, name));
      }
    } else if (k == "function_definition" || k == "class_definition" || k == "decorated_definition") {
      TSNode def = s;
      if (is(def, "decorated_definition")) def = field(def, "definition");
      if (TSNode name = field(def, "name"); present(name)) {
        std::string n(text(name, st.source));
        // A function or class of this name adds 2, so an assignment to the same name is never
        // taken as its fixed value.
        given[n] += 2;
        paths.module.declared.insert(std::move(n));
      }
    }
  }
  // Runs after the whole loop, because a later statement can still assign a name a second time.
  keep_once(given, paths.module);
  // The text search spares files without the word a walk over the full tree. A match in a string
  // or comment only costs that walk, since names are taken from `global` statements alone.
  if (st.source.find("global") != std::string_view::npos) {
    std::vector<TSNode> stack;
    for (TSNode s : statements) stack.push_back(s);
    while (!stack.empty()) {
      const TSNode n = stack.back();
      stack.pop_back();
      if (is(n, "global_statement")) {
        for (TSNode c : named_children(n))
          if (is(c, "identifier")) paths.globals.emplace(text(c, st.source));
        continue;
      }
      for (TSNode c : named_children(n)) stack.push_back(c);
    }
  }
  // Every module constant the file fixes whole is declared for the modules that import it.
  std::vector<vesk_code_domain::NavFact> declared;
  for (const auto& [name, value] : paths.module.values) {
    if (paths.globals.contains(name)) continue;
    PyPathReader r{paths, st.source};
    ptl::Builder b;
    // Reading by name rather than by value sends the constant through the same lookup and
    // admission as a use in a route. If `pkg.config` holds `API = "/v1"` and it is admitted, the
    // fact is `py:pkg.config.API` with the text `/v1`.
    r.identifier(name, name, b, 0);
    auto t = b.take();
    // A constant with any hole left is not declared, so importing modules are given only texts
    // that are known whole.
    if (!t || t->holes() > 0) continue;
    declared.emplace_back(vesk_code_domain::nav_fact::ValueLiteral{"py:" + joined(module, name), t->text});
  }
  st.nav.record_facts(st.module, std::move(declared));
}

std::optional<ptl::PathTemplate> py_path(TSNode expr, TSNode body, PyParseState& st, bool any_operand) {
  if (!present(expr)) return std::nullopt;
  PyPathReader r{st.paths, st.source, body};
  ptl::Builder b;
  r.read(expr, b, 0);
  // With `any_operand`, a template that has holes but no literal text, such as a lone variable, is
  // returned as it stands; otherwise take() decides whether there is a result.
  if (any_operand && b.view().holes() > 0 && !b.view().literal) return b.view();
  return b.take();
}

}  // namespace vesk_parser_python
