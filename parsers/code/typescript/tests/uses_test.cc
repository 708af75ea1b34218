// Uses the languages define besides plain calls: a JSX element calls the
// component it names.
#include <gtest/gtest.h>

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

}  // namespace uses
