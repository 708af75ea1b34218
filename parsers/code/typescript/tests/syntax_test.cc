// Text utilities, local constants, the enclosing class and class queries.
#include <gtest/gtest.h>

#include "syntax.h"
#include "ts_test_util.h"

namespace {

using namespace vesk_parser_typescript;
using ts_test::Tree;

// Outer whitespace goes first, including the Unicode spaces U+3000 and U+00A0, then at most one
// pair of equal quotes. A lone quote is not a pair and stays, and doubled quotes around q lose
// just the outer pair.
TEST(StripStringQuotes, OnePairOfMatchingQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {{"  'api'  ", "api"}, {"\"a'", "\"a'"}, {"'", "'"},    {"''", ""},
               {"`x`", "x"},         {"\"\"q\"\"", "\"q\""}, {"\u3000'x'\u00A0", "x"}, {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(strip_string_quotes(c.in), c.out) << c.in;
}

// A template string counts as a literal as long as it has no substitution; `x${y}` has no fixed
// text and gives nothing, as does a number.
TEST(LiteralString, PlainLiteralsOnly) {
  Tree t("f('a', `b/c`, `x${y}`, 3, \"d\");");
  auto args = named_children(t.first("arguments"));
  // A fatal check, because the lines below index all five arguments.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(literal_string(args[0], t.source), "a");
  EXPECT_EQ(literal_string(args[1], t.source), "b/c");
  EXPECT_EQ(literal_string(args[2], t.source), std::nullopt);
  EXPECT_EQ(literal_string(args[3], t.source), std::nullopt);
  EXPECT_EQ(literal_string(args[4], t.source), "d");
}

// The key may be quoted but must match in case, and its value must be a string literal: an
// identifier or the shorthand `{ name }` gives nothing. Spreads and other properties are skipped,
// and of two `name` entries the first is taken.
TEST(ObjectStringProp, FirstNameProperty) {
  struct Case {
    const char* object;
    std::optional<std::string> name;
  } cases[] = {{"{ name: 'users' }", "users"},     {"{ 'name': 'users' }", "users"},
               {"{ name: tableName }", std::nullopt}, {"{ schema: 'x', name: 'y' }", "y"},
               {"{ name }", std::nullopt},           {"{ name: 'a', name: 'b' }", "a"},
               {"{ ...o, name: 'z' }", "z"},         {"{ Name: 'n' }", std::nullopt}};
  for (const auto& c : cases) {
    // The object is passed as an argument because a brace at the start of a statement would parse
    // as a block.
    Tree t(std::string("x(") + c.object + ");");
    EXPECT_EQ(object_string_prop(t.first("object"), t.source), c.name) << c.object;
  }
}

// The value text local_const_value finds for the last identifier `name` in
// `src`, the same with and without a scope cache.
std::optional<std::string> const_of(const std::string& src, std::string_view name = "BASE") {
  Tree t(src);
  TSNode use = t.last("identifier", name);
  EXPECT_TRUE(present(use)) << src;
  auto v = local_const_value(use, t.source);
  ScopeCache cache;
  // Repeats the lookup with a ready-made ancestor chain and a cache. The two results must be the
  // same node, not merely equal text, so a cache that returned another declaration of the same
  // value would fail.
  auto cached = local_const_value(use, t.source, ancestors(use), &cache);
  EXPECT_EQ(v.has_value(), cached.has_value()) << src;
  if (v && cached) EXPECT_TRUE(ts_node_eq(*v, *cached)) << src;
  if (!v) return std::nullopt;
  return t.text_of(*v);
}

// The search goes outward scope by scope from the use, through blocks, arrows and functions that
// do not bind the name, and returns the value node of the constant it meets.
TEST(LocalConstValue, FindsTheConstantAUseRefersTo) {
  EXPECT_EQ(const_of("const BASE = '/api';\nfunction f() { return get(BASE); }"), "'/api'");
  EXPECT_EQ(const_of("export const BASE = '/api';\nfunction f() { return get(BASE); }"), "'/api'");
  EXPECT_EQ(const_of("function f() { const BASE = `/u`; const g = () => () => get(BASE); }"), "`/u`");
  EXPECT_EQ(const_of("const BASE = '/a';\nconst BASE = '/b';\nget(BASE);"), "'/b'");
  // Declared twice: the last declaration before the use; in one statement, the first declarator.
  EXPECT_EQ(const_of("const BASE = '/a';\nconst BASE = get(BASE);"), "'/a'");
  EXPECT_EQ(const_of("const BASE = '/a', BASE = '/b';\nget(BASE);"), "'/a'");
  // The use tested is the last one, at the top level after both declarations, which is why '/b' is
  // found; the earlier get inside f plays no part.
  EXPECT_EQ(const_of("const BASE = '/a';\nfunction f() { get(BASE); }\nconst BASE = '/b';\nget(BASE);"), "'/b'");
  // The cases of a switch share one block scope, so the constant declared under case 1 is visible
  // under case 2.
  EXPECT_EQ(const_of("switch (k) { case 1: const BASE = '/s'; break; case 2: get(BASE); }"), "'/s'");
  EXPECT_EQ(const_of("switch (k) { case BASE: const BASE = '/s'; }"), std::nullopt);
  EXPECT_EQ(const_of("const BASE = '/o';\nfunction f() { if (x) { get(BASE); } }"), "'/o'");
}

// The nearest binding settles the answer. When it is not a plain const with a value, the lookup
// gives up instead of going on to an outer '/a', which would be the wrong variable. Parameters,
// catch and loop variables, destructuring, a function expression's own name and a var hoisted out
// of an inner block all stop it. So does a constant read inside its own initializer, as in `const
// BASE = BASE + '/x'`.
TEST(LocalConstValue, RefusesNamesThatCouldBeRebound) {
  const char* cases[] = {
      "function f(BASE) { return get(BASE); }",
      "const BASE = '/a';\nfunction f(BASE = 1) { get(BASE); }",
      "const BASE = '/a';\nfunction f({ BASE }) { get(BASE); }",
      "const BASE = '/a';\nconst f = BASE => get(BASE);",
      "const BASE = '/a';\nfunction f() { if (x) { var BASE = 2; } get(BASE); }",
      "const BASE = '/a';\ntry {} catch (BASE) { get(BASE); }",
      "const BASE = '/a';\nfor (const BASE of list) { get(BASE); }",
      "const BASE = '/a';\nfor (let BASE = 0; ;) { get(BASE); }",
      "const BASE = '/a';\nconst g = function BASE() { get(BASE); };",
      "let BASE = '/api';\nget(BASE);",
      "const { BASE } = config;\nget(BASE);",
      "const [BASE] = config;\nget(BASE);",
      "const BASE = '/a';\n{ get(BASE); const BASE = '/b'; }",
      "const BASE = '/a';\nfunction f() { const BASE = BASE + '/x'; }",
      "class BASE {}\nget(BASE);",
      "function BASE() {}\nget(BASE);",
      "var BASE = '/v';\nget(BASE);",
      "const BASE;\nget(BASE);",
      "get(BASE);",
  };
  for (const char* src : cases) EXPECT_EQ(const_of(src), std::nullopt) << src;
  // A var in a nested function does not hoist into the outer one.
  EXPECT_EQ(const_of("const BASE = '/a';\nfunction f() { function g() { var BASE; } get(BASE); }"), "'/a'");
}

// An arrow function keeps the `this` around it, so the walk passes through it to the class member.
// A function declaration, a function expression or an object's method binds its own `this` and
// ends the walk without a class, as does the top level.
TEST(ThisClass, MemberOwningTheNode) {
  Tree t(
      "class A {\n"
      "  m() { const f = () => this.a; function g() { this.b; } const h = function() { this.c; }; }\n"
      "  static s() { this.d; }\n"
      "  x = this.e;\n"
      "  static { this.f; }\n"
      "}\n"
      "const o = { m() { this.g; } };\n"
      "this.h;\n");
  // Each `this.x` uses its own letter, so the first property identifier with that text is the
  // wanted one. The names f, g and h are also declared as variables or functions, but those are
  // plain identifiers and do not match.
  auto in = [&](std::string_view prop) {
    return this_class(t.first("property_identifier", prop));
  };
  auto a = in("a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(is(a->body, "class_body"));
  EXPECT_FALSE(a->is_static);
  EXPECT_FALSE(in("b"));
  EXPECT_FALSE(in("c"));
  ASSERT_TRUE(in("d"));
  EXPECT_TRUE(in("d")->is_static);
  ASSERT_TRUE(in("e"));
  EXPECT_FALSE(in("e")->is_static);
  ASSERT_TRUE(in("f"));
  // A static block counts as static like the static method above, whereas the field initializer
  // `x` belongs to the instance.
  EXPECT_TRUE(in("f")->is_static);
  EXPECT_FALSE(in("g"));
  EXPECT_FALSE(in("h"));

  // The body returned by this_class leads to the sibling members. A match needs the exact name,
  // case included, and the same static flag, so a static call cannot bind to an instance method.
  auto members = named_children(a->body);
  EXPECT_TRUE(class_member_matches(members[0], "m", false, t.source));
  EXPECT_FALSE(class_member_matches(members[0], "m", true, t.source));
  EXPECT_TRUE(class_member_matches(members[1], "s", true, t.source));
  EXPECT_FALSE(class_member_matches(members[1], "S", true, t.source));
}

// The last part of a dotted name is kept, with or without a call, so `@a.b.C()` gives "C". The
// result is an optional; it can be dereferenced here because every decorator in the source has a
// name.
TEST(DecoratorName, ShortNames) {
  Tree t(
      "@Injectable() @core.Component({ a: 1 }) @Input @ns.Tag @a.b.C() class A {}\n");
  std::vector<std::string> names;
  for (TSNode d : class_decorators(t.first("class_declaration"))) names.push_back(*decorator_name(d, t.source));
  EXPECT_EQ(names, (std::vector<std::string>{"Injectable", "Component", "Input", "Tag", "C"}));
}

TEST(ClassDecorators, IncludeThoseBeforeExport) {
  Tree t("@Outer()\nexport @Inner() class A {}\n");
  TSNode cls = t.first("class_declaration");
  std::vector<std::string> names;
  for (TSNode d : class_decorators(cls)) names.push_back(*decorator_name(d, t.source));
  // The class's own decorators come first and those before `export` after them, which is not
  // source order: Outer is written first but listed second.
  EXPECT_EQ(names, (std::vector<std::string>{"Inner", "Outer"}));
}

// Looks back from the member over the decorators directly before it. The comment between @C() and
// @D() breaks the run, so o starts at @D(), and n does not pick up the decorators of m.
TEST(FirstDecorator, EarliestOfTheUnbrokenRun) {
  Tree t(
      "class A {\n"
      "  @A() @B() m() {}\n"
      "  n() {}\n"
      "  @C() /* c */ @D() o() {}\n"
      "}\n");
  auto start = [&](std::string_view name) -> std::string {
    for (TSNode m : t.all("method_definition"))
      if (t.text_of(field(m, "name")) == name) {
        auto d = first_decorator(m);
        return d ? t.text_of(*d) : "<none>";
      }
    return "<no method>";
  };
  EXPECT_EQ(start("m"), "@A()");
  EXPECT_EQ(start("n"), "<none>");
  EXPECT_EQ(start("o"), "@D()");
}

// null and undefined are dropped from a union, and exactly one class name must remain: `Foo | Bar`
// is ambiguous and `null | undefined` leaves nothing. Primitives, arrays and literal members give
// no name. Type arguments and namespaces are cut, so `ns.Client` becomes "Client".
TEST(ClassTypeName, UnionsAndPlainTypes) {
  struct Case {
    const char* type;
    std::optional<std::string> name;
  } cases[] = {{"Foo", "Foo"},
               {"Foo | null | undefined", "Foo"},
               {"null | Foo", "Foo"},
               {"Foo | Bar", std::nullopt},
               {"null | undefined", std::nullopt},
               {"'a' | Foo", std::nullopt},
               {"string", std::nullopt},
               {"Foo[]", std::nullopt},
               {"Repository<User>", "Repository"},
               {"ns.Client", "Client"},
               {"Repository<User> | undefined", "Repository"}};
  for (const auto& c : cases) {
    Tree t(std::string("let x: ") + c.type + ";");
    EXPECT_EQ(annotated_class_type(t.first("type_annotation"), t.source), c.name) << c.type;
  }
  // The grammar nests a union one level for each `|`, so this type is about 5,000 levels deep. It
  // checks that the class name is still found at the bottom of such a chain.
  std::string long_union = "let x: A";
  for (int i = 0; i < 5000; ++i) long_union += " | null";
  Tree deep(long_union + ";");
  EXPECT_EQ(annotated_class_type(deep.first("type_annotation"), deep.source), "A");
}

TEST(ClassQueries, ConstructorAccessorsAndSignals) {
  Tree t(
      "class A {\n"
      "  constructor = 1;\n"
      "  'constructor'() {}\n"
      "  constructor(a) {}\n"
      "  get v() { return 1; }\n"
      "  set v(x) {}\n"
      "  static s() {}\n"
      "}\n"
      "signal(0); this.signal(1); input.required(); input.optional(); model.required();\n");
  // The field named constructor and the method with the quoted name come first in the body and are
  // both passed over.
  auto ctor = find_constructor(t.first("class_body"), t.source);
  ASSERT_TRUE(ctor);
  EXPECT_EQ(t.text_of(*ctor), "constructor(a) {}");
  std::vector<bool> accessors;
  for (TSNode m : t.all("method_definition")) accessors.push_back(is_accessor(m));
  // The entries follow the five method definitions in source order; the field is not one of them.
  // Both the getter and the setter count as accessors.
  EXPECT_EQ(accessors, (std::vector<bool>{false, false, true, true, false}));

  std::vector<std::optional<std::string>> signals;
  for (TSNode call : t.all("call_expression")) signals.push_back(signal_factory_name(field(call, "function"), t.source));
  // `signal` counts when called by its bare name, not through `this`. For input and model the
  // `.required` form reports the base name, while `input.optional` is not recognised.
  EXPECT_EQ(signals, (std::vector<std::optional<std::string>>{"signal", std::nullopt, "input", std::nullopt, "model"}));
}

// Qualifiers and type arguments are cut, so `a.b.C<X.Y>` gives "C". The comment inside the clause
// is also a named child; it has no type name and is filtered out by the check in the loop.
TEST(HeritageTypeName, ShortNames) {
  Tree t("class A extends ns.Base<T> implements I, a.b.C<X.Y>, /* c */ D {}\n");
  std::vector<std::string> names;
  for (TSNode n : named_children(t.first("implements_clause")))
    if (auto name = heritage_type_name(n, t.source)) names.push_back(*name);
  EXPECT_EQ(names, (std::vector<std::string>{"I", "C", "D"}));
  EXPECT_EQ(heritage_type_name(t.first("comment"), t.source), std::nullopt);
}

// The chain starts at the parent and leaves out the node itself, so for the root, which has no
// parent, it is empty.
TEST(Ancestors, ParentFirstRootLast) {
  Tree t("function f() { return g(1); }");
  auto chain = ancestors(t.first("number"));
  ASSERT_GE(chain.size(), 4u);
  EXPECT_TRUE(is(chain.front(), "arguments"));
  EXPECT_TRUE(is(chain.back(), "program"));
  EXPECT_TRUE(ancestors(t.root()).empty());
}

}  // namespace
