// Paths routes and requests are built from: string literals, `+`,
// fmt.Sprintf, path.Join and url.JoinPath, with the constants the file fixes
// folded in and every other operand one substitution.
#include <fmt/format.h>

#include "internal.h"

namespace vesk_parser_go {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Locals followed to the value they were given, at most this deep.
constexpr int MAX_FOLLOW = 4;
// The names one function declares: its constants with a string value, the
// locals given one value once (`u := base + "/x"`, `u, err := url.JoinPath(..)`),
// and every other name it declares or assigns.
FnValues scan_function(TSNode fn, std::string_view source) {
  // Walks the whole function node, nested function literals included, so a closure's names count
  // along with the outer body's. Names are not kept per block: a local declared in two blocks
  // counts as given twice and loses its value.
  FnValues out;
  // How many times each name is declared or assigned: a local keeps its
  // value only when it is given one, once.
  std::map<std::string, int, std::less<>> given;
  // Notes one declaration or assignment of a plain name; targets such as `s.base` are passed over.
  // A missing value still counts, which is how a later assignment disqualifies an earlier `u :=
  // "/x"`.
  const auto declare = [&](TSNode name, TSNode value) {
    if (!is(name, "identifier")) return;
    std::string n(text(name, source));
    if (n == "_") return;
    ++given[n];
    if (present(value)) out.values.insert_or_assign(n, value);
    out.declared.insert(std::move(n));
  };
  std::vector<TSNode> stack{fn};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "parameter_declaration" || k == "variadic_parameter_declaration") {
      for (TSNode name : children_by_field(n, "name")) declare(name, TSNode{});
    } else if (k == "short_var_declaration" || k == "var_spec" || k == "const_spec") {
      const std::vector<TSNode> left =
          k == "short_var_declaration" ? named_children(field(n, "left")) : children_by_field(n, "name");
      const std::vector<TSNode> right =
          k == "short_var_declaration" ? named_children(field(n, "right")) : named_children(field(n, "value"));
      for (std::size_t i = 0; i < left.size(); ++i) {
        // Values pair with names by position when the counts match. With one value for several
        // names, as in `u, err := url.JoinPath(a, b)`, the first name gets the call and `err` gets
        // none.
        TSNode value = right.size() == left.size() ? right[i] : (i == 0 && right.size() == 1 ? right[0] : TSNode{});
        if (k == "const_spec") {
          // A constant with a string literal goes to `consts` and skips the count. Any other
          // constant is declared without a value, so it reads as a substitution.
          if (auto lit = string_literal_text(value, source); lit && is(left[i], "identifier")) {
            out.consts.insert_or_assign(std::string(text(left[i], source)), std::string(*lit));
            continue;
          }
          value = TSNode{};
        }
        declare(left[i], value);
      }
    } else if (k == "assignment_statement" || k == "inc_statement" || k == "dec_statement") {
      // The assigned value is not kept: `var u string` followed by `u = "/x"` leaves `u` declared,
      // with no value to follow.
      for (TSNode target : named_children(field(n, "left"))) declare(target, TSNode{});
      if (k != "assignment_statement") declare(first_named(n), TSNode{});
    } else if (k == "range_clause") {
      for (TSNode target : named_children(field(n, "left"))) declare(target, TSNode{});
    }
    append_named_children_reversed(n, stack);
  }
  // A name given a value twice (or assigned again) is no fixed value.
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

// Reads one expression into a Builder. `fn` stays null for an expression outside a function, and
// names are then looked up at package level straight away.
struct Reader {
  GoFile& f;
  TSNode function;
  const FnValues* fn = nullptr;

  const FnValues* values() {
    if (fn || !present(function)) return fn;
    // Scanned at the first need and kept in the file under the function's start byte, so later
    // paths in the same function share one scan.
    auto [it, fresh] = f.fn_values.try_emplace(ts_node_start_byte(function));
    if (fresh) it->second = scan_function(function, f.source);
    fn = &it->second;
    return fn;
  }

  std::string_view written(TSNode n) const { return text(n, f.source); }

  void constant_or_hole(std::string_view name, std::string_view value, ptl::Builder& out) const {
    out.admitted(name, value, name);
  }

  // The lookup goes outwards: function constants, locals with one value, other declared names,
  // then package constants and names. Locals must come first, or a package constant they shadow
  // would be folded in instead.
  void identifier(TSNode n, ptl::Builder& out, int depth) {
    const std::string_view name = written(n);
    if (const FnValues* fv = values()) {
      if (auto c = fv->consts.find(name); c != fv->consts.end()) return constant_or_hole(name, c->second, out);
      // Depth starts at 0, so four locals in a row are followed. With `a := "/x"; b := a; c := b;
      // d := c; e := d`, reading `e` reaches `a` at depth 4, which fails this test and becomes a
      // substitution by the `declared` check below.
      if (auto v = fv->values.find(name); v != fv->values.end() && depth < MAX_FOLLOW) {
        // A local given one value: what it was given, read as a path (once).
        const TSNode value = v->second;
        if (const auto* t = f.path_values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(name, *t);
        return out.hole(name);
      }
      if (fv->declared.contains(name)) return out.hole(name);
    }
    if (auto c = f.package_consts.find(name); c != f.package_consts.end())
      return constant_or_hole(name, c->second, out);
    // Declared in this file but not as a string constant, so the substitution carries no key.
    if (f.package_names.contains(name)) return out.hole(name);
    // Another file of the package may declare it.
    out.hole(name, fmt::format("go:{}.{}", f.package_dir, name));
  }

  // A name of a repository package gets a key of the same form scan_package_values records
  // constants under: `config.Base`, with `config` mapped to `internal/config`, gives
  // `go:internal/config.Base`. Other selectors are substitutions by their text.
  void selector(TSNode n, ptl::Builder& out) {
    TSNode operand = field(n, "operand"), name = field(n, "field");
    if (is(operand, "identifier") && present(name)) {
      const std::string_view pkg = written(operand);
      const FnValues* fv = values();
      if (!(fv && fv->declared.contains(pkg)))
        if (auto at = f.repo_packages.find(std::string(pkg)); at != f.repo_packages.end())
          return out.hole(written(n), fmt::format("go:{}.{}", at->second, written(name)));
    }
    out.hole(written(n));
  }

  // fmt.Sprintf, path.Join and url.JoinPath; false for any other call.
  bool call(TSNode n, ptl::Builder& out, int depth) {
    TSNode fn = field(n, "function");
    if (!is(fn, "selector_expression")) return false;
    TSNode operand = field(fn, "operand");
    if (!is(operand, "identifier")) return false;
    const std::string_view pkg = written(operand), name = written(field(fn, "field"));
    // A local or parameter named `path`, `url` or `fmt` hides the package, so a method call on it
    // must not be read as the package's function.
    if (const FnValues* fv = values(); fv && fv->declared.contains(pkg)) return false;
    std::vector<TSNode> args;
    for (TSNode a : named_children(field(n, "arguments")))
      if (!is(a, "comment")) args.push_back(a);
    if (pkg == "fmt" && name == "Sprintf" && !args.empty()) {
      const auto format = string_literal_text(args[0], f.source);
      if (!format) return false;
      return ptl::append_format(*format, ptl::FormatStyle::Printf, out,
                                [&](std::size_t i, std::string_view, ptl::Builder& b) {
                                  // Operand 0 of the format is args[1], since args[0] is the
                                  // format itself; false reports a verb with no argument left for
                                  // it.
                                  if (i + 1 >= args.size()) return false;
                                  read(args[i + 1], b, depth);
                                  return true;
                                });
    }
    if ((pkg == "path" && name == "Join") || (pkg == "url" && name == "JoinPath")) {
      if (args.empty()) return false;
      // The arguments are joined in a builder of their own, so text already in `out`, as in
      // `"/api" + path.Join("a", b)`, takes no part in the join.
      ptl::Builder inner;
      for (TSNode a : args) {
        ptl::Builder piece;
        read(a, piece, depth);
        inner.join(piece.view());
      }
      out.append(inner.view());
      return true;
    }
    return false;
  }

  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind(e);
      if (auto lit = string_literal_text(e, f.source)) {
        out.literal(*lit);
      } else if (k == "binary_expression" && written(field(e, "operator")) == "+") {
        // The right side is pushed first so that the left is popped first: `base + "/v" + id`
        // comes out as base, "/v", id.
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_expression" && named_count(e) == 1) {
        stack.push_back(first_named(e));
      } else if (k == "identifier") {
        identifier(e, out, depth);
      } else if (k == "selector_expression") {
        selector(e, out);
      } else if (k == "call_expression" && call(e, out, depth)) {
      } else {
        // Also reached by a call that `call` turned down and by operators other than `+`: the
        // whole expression becomes one substitution.
        out.hole(written(e));
      }
    }
  }
};

}  // namespace

// Gives none just for an absent expression; anything else yields a template, if need be a single
// substitution. A plain literal needs no name lookup and skips the Reader.
std::optional<ptl::PathTemplate> path_of(TSNode expr, GoFile& f, TSNode function) {
  if (!present(expr)) return std::nullopt;
  if (auto lit = string_literal_text(expr, f.source)) {
    ptl::Builder b;
    b.literal(*lit);
    return b.take();
  }
  Reader r{f, function};
  ptl::Builder b;
  r.read(expr, b, 0);
  return b.take();
}

std::optional<ptl::PathTemplate> route_path_of(TSNode expr, GoFile& f, TSNode function) {
  auto t = path_of(expr, f, function);
  if (!t) return std::nullopt;
  t->text = ptl::joined_text(t->text);
  // A route has to start with a slash or with a substitution that may supply one, as in `base +
  // "/users"`; other text is taken as no route.
  if (!t->text.starts_with('/') && !t->text.starts_with(ptl::HOLE)) return std::nullopt;
  return t;
}

void scan_package_values(const std::vector<TSNode>& top, GoFile& f) {
  // An external test package shares the directory, and so the key prefix, of the package it tests.
  // Its constants are still folded within this file but not recorded as facts, where they could
  // pass for the real package's.
  bool test_package = false;
  std::vector<vesk_code_domain::NavFact> declared;
  for (TSNode n : top) {
    if (is(n, "package_clause")) {
      test_package = text(first_named(n), f.source).ends_with("_test");
    } else if (is(n, "const_declaration") || is(n, "var_declaration")) {
      std::vector<TSNode> specs;
      // Grouped variables sit one level deeper, in a `var_spec_list`; both shapes are flattened to
      // one list of specs.
      for (TSNode c : named_children(n)) {
        if (is(c, "var_spec_list"))
          for (TSNode s : named_children(c)) specs.push_back(s);
        else
          specs.push_back(c);
      }
      for (TSNode s : specs) {
        if (!is(s, "const_spec") && !is(s, "var_spec")) continue;
        const std::vector<TSNode> names = children_by_field(s, "name");
        const std::vector<TSNode> values = named_children(field(s, "value"));
        for (std::size_t i = 0; i < names.size(); ++i) {
          const std::string name(text(names[i], f.source));
          // Just constants paired one to one with values can be literals here. A variable may be
          // reassigned, and a constant that repeats the previous spec has no value of its own, so
          // both go to `package_names`.
          const auto lit = is(s, "const_spec") && values.size() == names.size()
                               ? string_literal_text(values[i], f.source)
                               : std::nullopt;
          if (!lit) {
            f.package_names.insert(name);
            continue;
          }
          f.package_consts.insert_or_assign(name, std::string(*lit));
          if (test_package) continue;
          if (auto v = ptl::admit_constant(name, *lit))
            declared.emplace_back(
                vesk_code_domain::nav_fact::ValueLiteral{fmt::format("go:{}.{}", f.package_dir, name), std::move(*v)});
        }
      }
    } else if (is(n, "function_declaration")) {
      // A function's name is noted so that its use as an operand is known to be declared in this
      // file.
      f.package_names.insert(std::string(text(field(n, "name"), f.source)));
    }
  }
  f.nav.record_facts(f.module, std::move(declared));
}

}  // namespace vesk_parser_go
