#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ts_test_util.h"
#include "vesk/code_domain/evidence.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::CallSite;

TEST(ParseDriver, EmptyTextIsOneModuleNode) {
  auto r = parse("", "src/a.ts", "src::a");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  const auto& m = r.fp.nodes[0];
  EXPECT_EQ(m.id, id_of(nk::MODULE, "src::a"));
  EXPECT_EQ(m.repo, REPO);
  EXPECT_EQ(m.confidence, vesk_core::Confidence::Strong);
  ASSERT_EQ(m.cells.size(), 2u);
  EXPECT_EQ(m.cells[0], (vesk_core::Cell{ck::CODE, vesk_core::CellPayload::text("")}));
  EXPECT_EQ(m.cells[1], (vesk_core::Cell{ck::POSITION, vesk_core::CellPayload::json(
                                                            R"({"file":"src/a.ts","start_line":0,"end_line":0})")}));
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_TRUE(r.fp.imports.empty());
  EXPECT_TRUE(r.fp.calls.empty());
  EXPECT_TRUE(r.fp.unresolved.empty());
  EXPECT_TRUE(r.fp.properties.empty());
  EXPECT_EQ(r.fp.nav.names.at(m.id), "a");
  EXPECT_EQ(r.fp.nav.qnames.at(m.id), "src::a");
  EXPECT_EQ(r.fp.nav.kinds.at(m.id), nk::MODULE);
  EXPECT_FALSE(r.fp.nav.parents.contains(m.id));
  EXPECT_EQ(r.err, "");

  auto plain = parse("", "a.ts", "a");
  EXPECT_EQ(plain.fp.nav.names.at(id_of(nk::MODULE, "a")), "a");
}

TEST(ParseDriver, PositionFileIsJsonEscaped) {
  auto r = parse("function f() {}\n", "we\"ird\\dir/new\nline.ts", "m");
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "m::f")), ck::POSITION),
            R"({"file":"we\"ird\\dir/new\nline.ts","start_line":0,"end_line":0})");
}

TEST(ParseDriver, ModuleCodeCellHoldsTheTree) {
  auto r = parse("\n\nconst a = 1;\nfoo();\n", "a.ts", "a");
  const Node* m = r.node(id_of(nk::MODULE, "a"));
  EXPECT_EQ(cell_text(m, ck::CODE), "const a = 1;\nfoo();\n");
  EXPECT_EQ(cell_text(m, ck::POSITION), R"({"file":"a.ts","start_line":2,"end_line":4})");
  EXPECT_EQ(cell_text(m, ck::DOC), "<none>");
}

TEST(InFileResolution, CallOfALaterFunctionIsBoundWithEvidence) {
  const std::string src = "function load(){ save(); }\nfunction save(){}";
  struct Case {
    const char* path;
    const char* emitter;
  } cases[] = {{"src/a.ts", "parser:typescript"},
               {"x.vue", "parser:vue"},
               {"app/x.component.ts", "parser:angular"},
               {"app/x.tsx", "parser:typescript"}};
  for (const auto& c : cases) {
    auto r = parse(src, c.path, "src::a");
    const NodeId load = id_of(nk::FUNCTION, "src::a::load"), save = id_of(nk::FUNCTION, "src::a::save");
    auto calls = r.edges(ec::CALLS);
    ASSERT_EQ(calls.size(), 1u) << c.path;
    EXPECT_EQ(calls[0].from, load);
    EXPECT_EQ(calls[0].to, save);
    EXPECT_EQ(calls[0].confidence, vesk_core::Confidence::Strong);
    ASSERT_EQ(calls[0].cells.size(), 1u);
    EXPECT_EQ(calls[0].cells[0].kind, ck::EVIDENCE);
    EXPECT_EQ(calls[0].cells[0].payload.data,
              fmt::format(R"({{"emitter":"{}","rule":"intra_file","line":0,"basis":"site"}})", c.emitter));
    EXPECT_TRUE(r.fp.calls.empty()) << c.path;
    EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "src::a"), load, ec::DEFINES));
    EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "src::a"), save, ec::DEFINES));
  }
}

TEST(InFileResolution, UnboundCallsBecomeCallSites) {
  auto r = parse(
      "import { fetchAll } from './api';\n"
      "function run() {\n"
      "  fetchAll();\n"
      "  this.save();\n"
      "  run();\n"
      "  api.list();\n"
      "  a.b.c();\n"
      "}\n",
      "a.ts", "a");
  const NodeId run = id_of(nk::FUNCTION, "a::run");
  // Siblings are visited last first; each site keeps its arguments (none).
  EXPECT_EQ(r.fp.calls, (std::vector<CallSite>{
                            {run, cq::ComplexReceiver{"a.b", "c"}, 6, ""},
                            {run, cq::Attribute{"api", "list"}, 5, ""},
                            {run, cq::SelfMethod{"save"}, 3, ""},
                            {run, cq::Bare{"fetchAll"}, 2, ""},
                        }));
  auto calls = r.edges(ec::CALLS);
  ASSERT_EQ(calls.size(), 1u);  // the recursive call binds to itself
  EXPECT_EQ(calls[0].from, run);
  EXPECT_EQ(calls[0].to, run);
}

TEST(ParseDriver, ExportedAndPlainFunctionsAreAlike) {
  auto plain = parse("function f(a, b) { g(); }\n", "a.ts", "a");
  auto exported = parse("export function f(a, b) { g(); }\n", "a.ts", "a");
  const NodeId f = id_of(nk::FUNCTION, "a::f");
  ASSERT_NE(exported.node(f), nullptr);
  EXPECT_EQ(plain.fp.calls, exported.fp.calls);
  EXPECT_EQ(plain.fp.edges, exported.fp.edges);
  EXPECT_EQ(exported.fp.nav.parents.at(f), id_of(nk::MODULE, "a"));
  EXPECT_EQ(cell_text(exported.node(f), ck::CODE), "function f(a, b) { g(); }");

  // A default export's value runs as the module loads: its calls are the module's.
  auto reexports = parse("export { a, b } from './x';\nexport * from './y';\nexport default foo();\n", "a.ts", "a");
  EXPECT_EQ(reexports.fp.nodes.size(), 1u);
  EXPECT_EQ(reexports.fp.calls, (std::vector<CallSite>{{id_of(nk::MODULE, "a"), cq::Bare{"foo"}, 2, ""}}));
}

TEST(ParseDriver, FunctionValuedVariables) {
  auto r = parse(
      "/** doc */\n"
      "const f = (x) => { g(); };\n"
      "let h = function named() { k(); }, n = 3;\n"
      "const v = g2();\n"
      "const { d } = () => z();\n",
      "a.ts", "a");
  const NodeId f = id_of(nk::FUNCTION, "a::f"), h = id_of(nk::FUNCTION, "a::h");
  ASSERT_NE(r.node(f), nullptr);
  ASSERT_NE(r.node(h), nullptr);
  EXPECT_EQ(r.node(id_of(nk::FUNCTION, "a::named")), nullptr);
  EXPECT_EQ(r.node(id_of(nk::FUNCTION, "a::d")), nullptr);
  EXPECT_EQ(r.fp.nodes.size(), 3u);
  // Cells come from the function value, which no comment precedes.
  EXPECT_EQ(cell_text(r.node(f), ck::CODE), "(x) => { g(); }");
  EXPECT_EQ(cell_text(r.node(f), ck::DOC), "<none>");
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "a"), f, ec::DEFINES));
  // A value that is no function runs as the module loads: its calls are the module's.
  EXPECT_EQ(r.fp.calls, (std::vector<CallSite>{
                            {f, cq::Bare{"g"}, 1, ""}, {h, cq::Bare{"k"}, 2, ""}, {id_of(nk::MODULE, "a"), cq::Bare{"g2"}, 3, ""}}));
}

TEST(ParseDriver, TopLevelStatementsCallFromTheModule) {
  auto r = parse("init();\nif (x) { other(); }\nfor (;;) { more(); }\ntry { t(); } catch {}\n", "a.ts", "a");
  const NodeId m = id_of(nk::MODULE, "a");
  EXPECT_EQ(r.fp.calls, (std::vector<CallSite>{
                            {m, cq::Bare{"init"}, 0, ""}, {m, cq::Bare{"other"}, 1, ""}, {m, cq::Bare{"more"}, 2, ""}, {m, cq::Bare{"t"}, 3, ""}}));
}

TEST(ParseDriver, InterfacesAndTheirBases) {
  auto r = parse("interface I extends B, ns.C<T>, B { x: number }\n", "a.ts", "a");
  const NodeId i = id_of(nk::INTERFACE, "a::I");
  ASSERT_NE(r.node(i), nullptr);
  EXPECT_TRUE(r.has_edge(id_of(nk::MODULE, "a"), i, ec::DEFINES));
  EXPECT_EQ(r.fp.nav.kinds.at(i), nk::INTERFACE);
  using vesk_code_domain::UnresolvedRef;
  const NodeId m = id_of(nk::MODULE, "a");
  EXPECT_EQ(r.fp.unresolved, (std::vector<UnresolvedRef>{{i, m, cq::Bare{"B"}, ec::INHERITS_FROM, 0},
                                                         {i, m, cq::Bare{"C"}, ec::INHERITS_FROM, 0}}));
}

TEST(ParseDriver, SameNameFunctionsShareAnId) {
  auto r = parse("function f() {}\nfunction f() {}\nfunction g() { f(); }\n", "a.ts", "a");
  const NodeId f = id_of(nk::FUNCTION, "a::f");
  EXPECT_EQ(r.nodes(f).size(), 2u);
  EXPECT_TRUE(r.has_edge(id_of(nk::FUNCTION, "a::g"), f, ec::CALLS));
}

TEST(ParseDriver, DocCellsOfFunctions) {
  auto r = parse("/** Loads. */\nfunction load() {}\n// Saves.\nexport function save() {}\n", "a.ts", "a");
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "a::load")), ck::DOC), "Loads.");
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "a::save")), ck::DOC), "Saves.");
  const auto& cells = r.node(id_of(nk::FUNCTION, "a::load"))->cells;
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].kind, ck::CODE);
  EXPECT_EQ(cells[1].kind, ck::POSITION);
  EXPECT_EQ(cells[2].kind, ck::DOC);
  EXPECT_EQ(cells[1].payload.data, R"({"file":"a.ts","start_line":1,"end_line":1})");
}

TEST(VueEntry, ParsesTheFirstScriptBlock) {
  const std::string vue =
      "<template><div @click=\"go()\">x</div></template>\n"
      "<script lang=\"ts\" setup>\n"
      "function go() { save(); }\n"
      "function save() {}\n"
      "</script>\n"
      "<script>function late() {}</script>\n";
  EXPECT_EQ(vesk_parser_vue::script_block(vue), "\nfunction go() { save(); }\nfunction save() {}\n");
  auto r = vesk_parser_vue::parse_file(vue, "c/App.vue", "c::App", REPO);
  ASSERT_TRUE(r);
  const NodeId go = NodeId::from_parts("code", REPO, nk::FUNCTION, "c::App::go");
  const vesk_core::Node* node = nullptr;
  for (const auto& n : r->nodes)
    if (n.id == go) node = &n;
  ASSERT_NE(node, nullptr);
  // Rows are the file's: the template and the opening tag come first.
  EXPECT_EQ(cell_text(node, ck::POSITION), R"({"file":"c/App.vue","start_line":2,"end_line":2})");
  bool late = false;
  for (const auto& n : r->nodes) late |= n.id == NodeId::from_parts("code", REPO, nk::FUNCTION, "c::App::late");
  EXPECT_FALSE(late);
  ASSERT_EQ(r->edges.size(), 3u);
  EXPECT_NE(r->edges[2].cells[0].payload.data.find("\"parser:vue\""), std::string::npos);

  EXPECT_EQ(vesk_parser_vue::script_block("function a() {}"), "function a() {}");
  EXPECT_EQ(vesk_parser_vue::script_block("<script"), "<script");
  EXPECT_EQ(vesk_parser_vue::script_block("<script>x"), "<script>x");
  EXPECT_EQ(vesk_parser_vue::script_block("<!-- <script> -->a</script>"), " -->a");
}

TEST(VueParse, TheBlockLanguageChoosesTheGrammar) {
  const std::pair<std::string_view, bool> cases[] = {
      {"<script setup lang=\"tsx\">x</script>", true}, {"<script lang='jsx' setup>x</script>", true},
      {"<script lang = \"TSX\">x</script>", true},     {"<script lang=tsx>x</script>", true},
      {"<script lang=\"ts\">x</script>", false},       {"<script>x</script>", false},
      {"<script data-lang=\"tsx\">x</script>", false}, {"<script lang=\"tsx\"", false},
      {"x", false}};
  for (const auto& [text, jsx] : cases) EXPECT_EQ(vesk_parser_vue::script_reads_jsx(text), jsx) << text;
}

TEST(Entries, AngularAndReactAreTheTypeScriptEntry) {
  const std::string src = "export function a() { b(); }\nfunction b() {}\n";
  auto base = vesk_parser_typescript::parse_file(src, "x.component.ts", "x", REPO);
  auto ng = vesk_parser_angular::parse_file(src, "x.component.ts", "x", REPO);
  auto react = vesk_parser_react::parse_file(src, "x.component.ts", "x", REPO);
  ASSERT_TRUE(base && ng && react);
  EXPECT_EQ(*base, *ng);
  EXPECT_EQ(*base, *react);
}

TEST(Grammar, JsxFilesKeepTheirComponents) {
  const std::string src =
      "import React from 'react';\n"
      "export function Button({ label }) {\n"
      "  const click = () => track(label);\n"
      "  return <button onClick={click}>{format(label)}</button>;\n"
      "}\n"
      "export const App = () => (\n"
      "  <div className=\"app\"><Button label=\"x\" />{render()}</div>\n"
      ");\n"
      "function track(x) {}\n";
  for (const char* path : {"ui/App.tsx", "ui/App.jsx", "ui/App.js", "UI/APP.JSX", "ui/App.mjs", "ui/App.cjs"}) {
    auto r = parse(src, path, "ui::App");
    const NodeId button = id_of(nk::FUNCTION, "ui::App::Button"), app = id_of(nk::FUNCTION, "ui::App::App");
    ASSERT_NE(r.node(button), nullptr) << path;
    ASSERT_NE(r.node(app), nullptr) << path;
    EXPECT_TRUE(r.has_edge(button, id_of(nk::FUNCTION, "ui::App::track"), ec::CALLS)) << path;
    EXPECT_EQ(r.fp.calls, (std::vector<CallSite>{{button, cq::Bare{"format"}, 3, "_:"}, {app, cq::Bare{"render"}, 6, ""}}))
        << path;
  }
  // The plain TypeScript grammar cannot read JSX: that is why .tsx and the JavaScript files use TSX.
  // Its error recovery drops the calls inside the elements.
  auto ts = parse(src, "ui/App.ts", "ui::App");
  EXPECT_TRUE(ts.fp.calls.empty());
}

TEST(Grammar, TsFilesKeepTypeAssertions) {
  auto r = parse("function f(x) { return (<Foo>x).run(); }\nfunction g() { f(1); }\n", "a.ts", "a");
  EXPECT_TRUE(r.has_edge(id_of(nk::FUNCTION, "a::g"), id_of(nk::FUNCTION, "a::f"), ec::CALLS));
}

TEST(DeepNesting, DoesNotExhaustTheStack) {
  const int depth = 10000;
  std::string parens = "function f() { return " + std::string(depth, '(') + "g()" + std::string(depth, ')') + "; }\n";
  std::string objects = "export const cfg = ";
  for (int i = 0; i < depth; ++i) objects += "{a:";
  objects += "h()";
  objects += std::string(depth, '}') + ";\n";
  std::string calls = "function k() { ";
  for (int i = 0; i < depth; ++i) calls += "m(";
  calls += std::string(depth, ')') + "; }\n";
  std::string arrows = "run(";
  for (int i = 0; i < depth; ++i) arrows += "() => x.apiPrefix + y(";
  arrows += std::string(depth, ')') + ");\n";
  std::string jsx = "function View() { return ";
  for (int i = 0; i < depth; ++i) jsx += "<div>{f()}";
  for (int i = 0; i < depth; ++i) jsx += "</div>";
  jsx += "; }\n";
  auto j = parse(jsx, "deep.tsx", "deep");
  EXPECT_EQ(j.fp.calls.size(), static_cast<std::size_t>(depth));
  for (const std::string& src : {parens, objects, calls, arrows}) {
    for (const char* path : {"deep.ts", "deep.tsx"}) {
      auto r = parse(src, path, "deep");
      EXPECT_GE(r.fp.nodes.size(), 1u);
    }
  }
  auto r = parse(parens, "deep.ts", "deep");
  EXPECT_EQ(r.fp.calls.size(), 1u);
  auto c = parse(calls, "deep.ts", "deep");
  EXPECT_EQ(c.fp.calls.size(), static_cast<std::size_t>(depth));
  auto o = parse(objects, "deep.ts", "deep");
  EXPECT_NE(o.node(id_of(nk::STATE_VAR, "deep::cfg")), nullptr);
}

TEST(ParseDriver, InvalidUtf8ReadsAsEmptyText) {
  auto r = parse("function f() { g('\xff'); }\nfunction h() {}\n", "a.ts", "a");
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "a::f")), ck::CODE), "");
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "a::h")), ck::CODE), "function h() {}");
  EXPECT_EQ(cell_text(r.node(id_of(nk::MODULE, "a")), ck::CODE), "");
  EXPECT_EQ(r.fp.calls.size(), 1u);
}

TEST(ParseDriver, SyntaxErrorsLoseOnlyTheBrokenPart) {
  auto r = parse("function ok() { a(); }\nfunction broken( { \n", "a.ts", "a");
  EXPECT_NE(r.node(id_of(nk::FUNCTION, "a::ok")), nullptr);
}

}  // namespace
