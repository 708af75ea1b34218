// Uses the languages define besides plain calls: a JSX element calls the
// component it names, `new Foo()` calls Foo's constructor, and the types the
// code writes for locals and parameters are kept for the calls on them.
#include <gtest/gtest.h>

#include <map>

#include "ts_test_util.h"

namespace uses {

using namespace ts_test;
using Calls = std::set<std::string>;

const std::string M = "src::a";

TEST(JsxUses, AnElementCallsTheComponentItNames) {
  struct Case {
    const char* src;
    Calls calls;
  } cases[] = {
      {"import { Card } from './card';\nexport function Page() { return <div><Card title=\"x\" /></div>; }",
       {"Page -> Bare(Card)"}},
      {"import * as Ui from './ui';\nexport const Page = () => <Ui.Card/>;", {"Page -> Attr(Ui,Card)"}},
      {"export const Page = () => <Ui.Forms.Card>t</Ui.Forms.Card>;", {"Page -> Complex(Ui.Forms,Card)"}},
      // Declared in the file, the component binds here; a closing tag is no second use.
      {"function Card() { return null; }\nexport function Page() { return <Card>text <b>x</b></Card>; }",
       {"Page => Card"}},
      {"class View extends React.Component { render() { return <Card key={a()} />; } }",
       {"render -> Bare(Card)", "render -> Bare(a)"}},
      {"export const Page = memo(() => <Card/>);", {"Page -> Bare(Card)", "<module> -> Bare(memo)"}},
      {"export default function App() { return <Layout><_Private/><$Dollar/></Layout>; }",
       {"App -> Bare(Layout)", "App -> Bare(_Private)", "App -> Bare($Dollar)"}},
      // The host's own elements and fragments name no component.
      {"const P = () => <><div/><my-el/><svg:rect/><span>{x}</span></>;", {}},
  };
  for (const auto& c : cases)
    for (const char* path : {"src/a.tsx", "src/a.jsx"}) {
      auto r = parse(c.src, path, M);
      EXPECT_EQ(call_texts(r, M), c.calls) << path << ": " << c.src;
    }
}

TEST(Constructions, NewCallsTheClassOrItsConstructor) {
  struct Case {
    const char* src;
    Calls calls;
  } cases[] = {
      {"import { Foo } from './foo';\nexport function run() { const f = new Foo(1); f.bar(); }",
       {"run -> Bare(Foo)", "run -> Attr(f,bar)"}},
      {"import * as ns from './ns';\nfunction run() { return new ns.Foo(); }", {"run -> Attr(ns,Foo)"}},
      // A class of the file binds here: to its constructor when it declares one.
      {"class Foo { constructor(x) {} bar() {} }\nfunction run() { return new Foo(2).bar(); }",
       {"run => constructor", "run -> Complex(new Foo(2),bar)"}},
      {"class Plain {}\nconst p = new Plain();", {"<module> => Plain"}},
      // An ES5 constructor function is called as a function.
      {"function Legacy() {}\nfunction run() { return new Legacy(); }", {"run => Legacy"}},
      {"class K { m() { return new Inner(this.make()); } }", {"m -> Bare(Inner)", "m -> Self(make)"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src, "src/a.ts", M);
    EXPECT_EQ(call_texts(r, M), c.calls) << c.src;
  }
}

// The local types of the scope named `scope` (a short name; "" for the module).
std::map<std::string, std::string> local_types(const Result& r, const std::string& scope) {
  std::map<std::string, std::string> out;
  for (const auto& [id, locals] : r.fp.nav.local_types) {
    const bool module = id == id_of(vesk_core::node_kind::MODULE, M);
    if (module ? !scope.empty() : r.fp.nav.names.at(id) != scope) continue;
    for (const auto& [name, type] : locals) out.emplace(name, type);
  }
  return out;
}

TEST(LocalTypes, WhatTheCodeWritesAndNothingElse) {
  using Types = std::map<std::string, std::string>;
  struct Case {
    const char* src;
    const char* scope;
    Types types;
  } cases[] = {
      {"function run() { const f = new Foo(1); const g = make(); }", "run", {{"f", "Foo"}}},
      {"function param(f: Foo, g?: Bar | null, h: string, i: Baz[], { j }: Q, k = 1) { f.bar(); }", "param",
       {{"f", "Foo"}, {"g", "Bar"}}},
      {"function a() { const f: Foo = make(); let g: ns.Foo<T>; let h = new Foo(); var k = new Foo(); }", "a",
       {{"f", "Foo"}, {"g", "Foo"}}},
      // Two types for one name in one scope: none is kept.
      {"function x(c) { if (c) { const f = new Foo(); f.go(); } else { const f = new Bar(); f.go(); } }", "x",
       {{"f", ""}}},
      {"function y() { items.forEach((it: Item) => it.go()); }", "y", {{"it", "Item"}}},
      {"class K { m(repo: Repo) { repo.save(); } }", "m", {{"repo", "Repo"}}},
      {"class K { run = (q: Queue) => q.push(); }", "run", {{"q", "Queue"}}},
      {"const api = new ApiClient();\nexport const store: Store = make();\nlet later = new Later();", "",
       {{"api", "ApiClient"}, {"store", "Store"}}},
      {"export const Card = memo((p: Props, r: Ref) => null);", "Card", {{"p", "Props"}, {"r", "Ref"}}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src, "src/a.ts", M);
    EXPECT_EQ(local_types(r, c.scope), c.types) << c.src;
  }
}

}  // namespace uses
