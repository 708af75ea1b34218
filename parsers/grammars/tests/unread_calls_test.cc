// The calls a parse leaves out: every grammar's call forms read to a callee
// name and a receiver, those a parse records dropped, and each kept one held
// by the innermost function or type around it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"
#include "vesk/grammars/unread_calls.h"

namespace unread_calls_test {
namespace {

namespace cq = vesk_code_domain::call_qualifier;
namespace nk = vesk_core::node_kind;
using vesk_code_domain::CallSite;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

// (callee name, receiver as written or "" for a bare call) of every call, in source order.
using Calls = std::vector<std::pair<std::string, std::string>>;

std::string receiver_of(const vesk_code_domain::CallQualifier& q) {
  if (const auto* a = std::get_if<cq::Attribute>(&q)) return a->base;
  if (const auto* c = std::get_if<cq::ComplexReceiver>(&q)) return c->receiver;
  if (std::holds_alternative<cq::SelfMethod>(q)) return "<self>";
  if (std::holds_alternative<cq::SuperMethod>(q)) return "<super>";
  return "";
}

std::string name_of(const vesk_code_domain::CallQualifier& q) {
  return std::visit([](const auto& v) { return v.name; }, q);
}

// The file as a parse that records nothing but its MODULE node: every call is unread.
FileParse bare_parse() {
  FileParse p;
  p.nodes.push_back({NodeId{1}, vesk_core::RepoId{1}, vesk_core::Confidence::Strong, {}});
  p.nav.kinds[NodeId{1}] = nk::MODULE;
  return p;
}

FileParse read(const std::string& source, const TSLanguage* grammar, std::string_view language, FileParse p) {
  auto tree = vesk_grammars::parse_source(source, grammar);
  EXPECT_TRUE(tree);
  auto seen = vesk_grammars::seen_calls(ts_tree_root_node(tree->get()), source, language);
  vesk_grammars::keep_unread_calls(std::move(seen), source, language, p);
  return p;
}

Calls calls_of(const FileParse& p) {
  Calls out;
  for (const CallSite& c : p.unread_calls) out.emplace_back(name_of(c.qualifier), receiver_of(c.qualifier));
  return out;
}

TEST(UnreadCalls, EachGrammarsCallForms) {
  struct Case {
    std::string_view language;
    const TSLanguage* grammar;
    std::string source;
    Calls calls;
  };
  const Case cases[] = {
      {"python", tree_sitter_python(), "f(1)\na.b(2)\nself.m()\nx()()\n@app.route('/')\ndef h(): pass\n",
       {{"f", ""}, {"b", "a"}, {"m", "<self>"}, {"x", ""}, {"route", "app"}}},
      // A JSX element of a capitalised name renders that component; <div> is none.
      {"typescript", tree_sitter_tsx(), "f(); a?.b.c(); new A.B(); this.m(); g<T>();\n<div onClick={() => p.q()} />;\n"
                                        "<Row><UI.Cell x={1} /></Row>;\n<><Row /></>;\n",
       {{"f", ""}, {"c", "a?.b"}, {"B", "A"}, {"m", "<self>"}, {"g", ""}, {"q", "p"}, {"Row", ""}, {"Cell", "UI"}, {"Row", ""}}},
      // A dynamic import's member is what it loads: a call of that name (a bare import() is a call of import).
      {"typescript", tree_sitter_tsx(),
       "const P = dynamic(async () => (await import(\"./plugin\")).PluginPage);\n"
       "const S = dynamic(() => import(\"./sd\").then((m) => m.Sd));\nimport(\"./x\");\n",
       {{"dynamic", ""}, {"PluginPage", "(await import(\"./plugin\"))"}, {"dynamic", ""}, {"then", "import(\"./sd\")"},
        {"Sd", "m"}, {"import", ""}}},
      {"go", tree_sitter_go(), "package p\nfunc f() { g(); a.b.C(); x.(I).D() }\n",
       {{"g", ""}, {"C", "a.b"}, {"D", "x.(I)"}}},
      {"java", tree_sitter_java(), "class C { void f() { g(); a.b(); xs.forEach(x -> x.run()); new a.T<X>(); } }\n",
       {{"g", ""}, {"b", "a"}, {"forEach", "xs"}, {"run", "x"}, {"T", "a"}}},
      {"kotlin", tree_sitter_kotlin(), "fun f() { g(); a.b(); t?.c(); T().d() }\n",
       {{"g", ""}, {"b", "a"}, {"c", "t"}, {"d", "T()"}, {"T", ""}}},
      {"scala", tree_sitter_scala(), "object O { def f() = { g(); a.b(); xs.foreach(x => x.run()) } }\n",
       {{"g", ""}, {"b", "a"}, {"foreach", "xs"}, {"run", "x"}}},
      {"csharp", tree_sitter_c_sharp(), "class C { void F() { G(); a.B(); x?.R(); new A.T(); H<int>(); } }\n",
       {{"G", ""}, {"B", "a"}, {"R", "x"}, {"T", "A"}, {"H", ""}}},
      {"php", tree_sitter_php(), "<?php\nf(); $x->m(); $y?->n(); T::s(); new A\\B();\n",
       {{"f", ""}, {"m", "$x"}, {"n", "$y"}, {"s", "T"}, {"B", "A\\"}}},
      {"ruby", tree_sitter_ruby(), "f(1)\nT.new.run\nx&.go\n", {{"f", ""}, {"run", "T.new"}, {"new", "T"}, {"go", "x"}}},
      {"dart", tree_sitter_dart(), "void f() { g(); a.b(); x?.c(); }\n", {{"g", ""}, {"b", "a"}, {"c", "x"}}},
      {"swift", tree_sitter_swift(), "func f() { g(); a.b(); xs.forEach { $0.run() } }\n",
       {{"g", ""}, {"b", "a"}, {"forEach", "xs"}, {"run", "$0"}}},
      {"rust", tree_sitter_rust(), "fn f() { g(); a.b(); T::new(); h::<u8>(); }\n",
       {{"g", ""}, {"b", "a"}, {"new", "T"}, {"h", ""}}},
      {"c_cpp", tree_sitter_cpp(), "int f() { g(); a.b(); p->c(); ns::h(); return t<int>(); }\n",
       {{"g", ""}, {"b", "a"}, {"c", "p"}, {"h", "ns"}, {"t", ""}}},
      // A definition's head is no call; the definition forms are none either.
      {"elixir", tree_sitter_elixir(), "defmodule M do\n  def f(x) when is_list(x) do\n    g(x)\n    m.run(x)\n  end\nend\n",
       {{"is_list", ""}, {"g", ""}, {"run", "m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language));
    EXPECT_EQ(calls_of(read(c.source, c.grammar, c.language, bare_parse())), c.calls);
  }
  EXPECT_EQ(calls_of(read("f()\n", tree_sitter_python(), "terraform", bare_parse())), Calls{});
}

// A node of the parse, with its rows.
void add_node(FileParse& p, std::uint64_t id, vesk_core::NodeKindId kind, std::uint32_t first, std::uint32_t last) {
  const std::string position = fmt::format("{{\"file\":\"a.py\",\"start_line\":{},\"end_line\":{}}}", first, last);
  p.nodes.push_back({NodeId{id}, vesk_core::RepoId{1}, vesk_core::Confidence::Strong,
                     {{vesk_core::cell_type::POSITION, vesk_core::CellPayload::json(position)}}});
  p.nav.kinds[NodeId{id}] = kind;
}

TEST(UnreadCalls, RecordedCallsDropOutAndTheRestHaveTheirInnermostHolder) {
  const std::string source =
      "class C:\n"                     // 0
      "    v = make()\n"               // 1: in the class body
      "    def m(self):\n"             // 2
      "        go(1); go(2)\n"         // 3: one of the two recorded
      "        k = lambda: x.run()\n"  // 4: in a lambda of m
      "top()\n";                       // 5: the module's
  FileParse p = bare_parse();
  add_node(p, 2, nk::CLASS, 0, 4);
  add_node(p, 3, nk::METHOD, 2, 4);
  add_node(p, 4, nk::ROUTE, 4, 4);  // no kind that holds calls
  p.calls.push_back({NodeId{3}, cq::Bare{"go"}, 3});
  const FileParse out = read(source, tree_sitter_python(), "python", std::move(p));
  std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>> got;
  for (const CallSite& c : out.unread_calls) got.emplace_back(c.from.value, name_of(c.qualifier), c.line);
  EXPECT_EQ(got, (decltype(got){{2, "make", 1}, {3, "go", 3}, {3, "run", 4}, {1, "top", 5}}));
}

TEST(UnreadCalls, LongReceiversAreCutAndFolded) {
  const std::string source = "a(\n  \"" + std::string(300, 'x') + "\"\n).b(1)\nc  .\n   d()\n";
  const FileParse out = read(source, tree_sitter_python(), "python", bare_parse());
  ASSERT_EQ(out.unread_calls.size(), 3u);
  const std::string long_one = receiver_of(out.unread_calls[0].qualifier);
  EXPECT_EQ(long_one.size(), 120u);
  EXPECT_TRUE(long_one.starts_with("a( \"xxx")) << long_one;
  EXPECT_EQ(receiver_of(out.unread_calls[2].qualifier), "c");
  EXPECT_EQ(out.unread_calls[2].line, 4u);
}

}  // namespace
}  // namespace unread_calls_test
