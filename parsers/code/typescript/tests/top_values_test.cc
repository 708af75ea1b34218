// What the values at the top of a module declare and call: a function
// literal wrapped in a call is a function of the module, the calls of every
// other value (objects and their methods, calls, loops and blocks) are the
// module's, and a CommonJS chain of assignments declares its local name.
#include <gtest/gtest.h>

#include "ts_test_util.h"

namespace top_values {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::ExportStmt;

const std::string M = "src::a";

using Decls = std::set<std::pair<std::string, std::string>>;
using Calls = std::set<std::string>;

TEST(TopValues, DeclarationsAndCallersOfEachForm) {
  struct Case {
    const char* src;
    Decls decls;
    Calls calls;
  } cases[] = {
      // A component wrapped in a call is a function whose body's calls are its own;
      // the wrapping call is the module's.
      {"import React from 'react';\n"
       "export const Button = React.forwardRef((props, ref) => { helper(); return null; });",
       {{"FUNCTION", "Button"}},
       {"Button -> Bare(helper)", "<module> -> Attr(React,forwardRef)"}},
      {"export const Card = memo(function Card(p) { other(p); });",
       {{"FUNCTION", "Card"}},
       {"Card -> Bare(other)", "<module> -> Bare(memo)"}},
      {"const Both = memo(forwardRef<HTMLElement, Props>((p, r) => inner(p)));",
       {{"FUNCTION", "Both"}},
       {"Both -> Bare(inner)", "<module> -> Bare(memo)", "<module> -> Bare(forwardRef)"}},
      {"const save = debounce(() => store(), wait());",
       {{"FUNCTION", "save"}},
       {"save -> Bare(store)", "<module> -> Bare(debounce)", "<module> -> Bare(wait)"}},
      // Declared in the file, the wrapper and the wrapped function bind here.
      {"function wrap(f) { return f; }\nconst Shown = wrap(() => helper());\nfunction helper() { Shown(); }",
       {{"FUNCTION", "wrap"}, {"FUNCTION", "Shown"}, {"FUNCTION", "helper"}},
       {"Shown => helper", "<module> => wrap", "helper => Shown"}},
      // Objects hold calls in their methods and arrows: the module's at the top...
      {"export const config = { run: () => helper(), nested: { go() { other(); } }, v: make() };",
       {{"STATE_VAR", "config"}},
       {"<module> -> Bare(helper)", "<module> -> Bare(other)", "<module> -> Bare(make)"}},
      {"export default { setup() { helper(); }, methods: { save() { this.persist(); } } };",
       {},
       {"<module> -> Bare(helper)", "<module> -> Complex(this,persist)"}},
      {"export default defineComponent({ setup() { helper(); } });",
       {},
       {"<module> -> Bare(defineComponent)", "<module> -> Bare(helper)"}},
      // ...and the enclosing function's inside one.
      {"function f() { return { run() { inner(); }, go: () => other() }; }",
       {{"FUNCTION", "f"}},
       {"f -> Bare(inner)", "f -> Bare(other)"}},
      // Values that are calls, loops and blocks run when the module loads.
      {"export const value = helper();\nlet n = count(), m = 2;",
       {{"STATE_VAR", "value"}},
       {"<module> -> Bare(helper)", "<module> -> Bare(count)"}},
      {"for (const x of list()) { other(x); }\nif (ready) { more(); }\ntry { t(); } catch (e) { c(); }\n"
       "while (next()) {}\n{ block(); }",
       {},
       {"<module> -> Bare(list)", "<module> -> Bare(other)", "<module> -> Bare(more)", "<module> -> Bare(t)",
        "<module> -> Bare(c)", "<module> -> Bare(next)", "<module> -> Bare(block)"}},
      // A default export wrapping a named function literal declares it.
      {"export default observer(function Page() { load(); });",
       {{"FUNCTION", "Page"}},
       {"Page -> Bare(load)", "<module> -> Bare(observer)"}},
      // Not wrapped: a call of a call, a call whose arguments hold no function
      // literal, and methods of values (the value they make is no function).
      {"const Connected = connect(mapState)(View);\nconst styled = make(Base);",
       {},
       {"<module> -> Bare(connect)", "<module> -> Bare(make)"}},
      {"const names = users.map((u) => u.name);\nconst all = platform.protocols.map((p) => wrap(p));",
       {},
       {"<module> -> Attr(users,map)", "<module> -> Complex(platform.protocols,map)", "<module> -> Bare(wrap)"}},
      // A CommonJS chain declares the local name, and exports.name() calls it.
      {"var helper = exports.helper = function (x) { return inner(x); };\nfunction inner(x) { return x; }\n"
       "function run() { return exports.helper(1) + module.exports.helper(2); }",
       {{"FUNCTION", "helper"}, {"FUNCTION", "inner"}, {"FUNCTION", "run"}},
       {"helper => inner", "run => helper"}},
      {"exports.list = function () { return []; };\nmodule.exports.use = () => exports.list();\n"
       "exports.keep = keep;\nfunction keep() { exports.missing(); }",
       {{"FUNCTION", "list"}, {"FUNCTION", "use"}, {"FUNCTION", "keep"}},
       {"use => list", "keep -> Attr(exports,missing)"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src);
    EXPECT_EQ(declared_texts(r), c.decls) << c.src;
    EXPECT_EQ(call_texts(r, M), c.calls) << c.src;
  }
}

// A wrapped function's node shows the whole wrapped value and counts the
// function literal's parameters; it is no exported constant.
TEST(TopValues, WrappedFunctionCellsAndExports) {
  auto r = parse("export const Button = forwardRef((props, ref) => null);\nexport default memo(function Row() {});\n");
  const NodeId button = id_of(nk::FUNCTION, M + "::Button");
  ASSERT_NE(r.node(button), nullptr);
  EXPECT_EQ(cell_text(r.node(button), ck::CODE), "forwardRef((props, ref) => null)");
  EXPECT_EQ(r.node(id_of(nk::STATE_VAR, M + "::Button")), nullptr);
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, M), button, ec::DEFINES));
  EXPECT_EQ(r.fp.exports, (std::vector<ExportStmt>{{M, "default", "Row", std::nullopt, 1}}));
  auto chain = parse("var helper = module.exports.helper = exports.run = function () {};");
  EXPECT_EQ(chain.fp.exports,
            (std::vector<ExportStmt>{{M, "run", "helper", std::nullopt, 0}}));
}

// Calls in the methods of objects keep the class member as their caller, and
// a this-call there names the object, not the class's own method.
TEST(TopValues, ObjectMethodsInsideClassMembers) {
  auto r = parse(
      "class K {\n  run() { return { go() { helper(); this.helper(); }, up: () => this.helper() }; }\n"
      "  helper() {}\n}\n");
  EXPECT_EQ(call_texts(r, M), (Calls{"run -> Bare(helper)", "run -> Complex(this,helper)", "run => helper"}));
}

// Hostile shapes stay linear: many function literals in one wrapping call,
// and a deep chain of wrappers.
TEST(TopValues, ManyWrappedLiteralsAndDeepWrappers) {
  std::string wide = "const W = all(";
  for (int i = 0; i < 20000; ++i) wide += "() => f" + std::to_string(i) + "(), ";
  wide += "0);";
  auto w = parse(wide);
  EXPECT_EQ(w.fp.calls.size(), 20001u);
  std::string deep = "const D = ";
  for (int i = 0; i < 5000; ++i) deep += "w(";
  deep += "() => inner()";
  for (int i = 0; i < 5000; ++i) deep += ")";
  deep += ";";
  auto d = parse(deep);
  EXPECT_FALSE(d.fp.calls.empty());
}

}  // namespace top_values
