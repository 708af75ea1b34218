"""Facts a whole build states that must hold as written in the files: the
line of a call or import in a file whose code sits in an embedded block, ...
Each class builds one small tree once and checks a table of its cases."""

import os
import unittest

import vesk_py
from built_services import OneTree, write_tree
from git_fixture import ScratchCase, git
from stderr_capture import captured_stderr


def sites(built, category, path):
    """{(from qname, to qname): sorted 1-based site lines} of the edges of
    `category` that leave the file `path`, as why() gives them."""
    got = {}
    for a, b in built.edges_of(category):
        if a["path"] != path:
            continue
        for edge in built.graph.why(a["qname"], b["qname"], category)["edges"]:
            if edge["site"] and edge["site"]["file"] == path:
                got.setdefault((a["qname"], b["qname"]), set()).add(edge["site"]["line"])
    return {k: sorted(v) for k, v in got.items()}


def node_lines(built, path):
    """{qname: (start_line, end_line)} of the declarations of the file `path`."""
    return {n["qname"]: (n["start_line"], n["end_line"]) for n in built.nodes.values()
            if n["path"] == path and n["kind"] in ("FUNCTION", "METHOD", "CLASS")}


# Vue single-file components whose script block opens past the file's first
# line: a template first, attributes on the tag, `<script setup>`.
VUE_FILES = {
    "src/lib.ts": "export function track(x: string) {}\nexport function save() {}\n",
    "src/Card.vue": """<template>
  <div @click="go()">
    {{ title }}
  </div>
</template>

<script lang="ts">
import { track } from './lib';

export function go() {
  track('card');
}
</script>

<style>
div { color: red; }
</style>
""",
    "src/Setup.vue": """<template>
  <button @click="press">x</button>
</template>
<script setup lang="ts">
import { save, track } from './lib';
function press() {
  save();
  track('press');
}
</script>
""",
    "src/Plain.vue": "<script>\nimport { save } from './lib';\nexport function keep() { save(); }\n</script>\n",
}


class EmbeddedBlockLines(OneTree):
    """A call's or import's site line and a declaration's lines are the file's
    own, however far down the block opens."""

    FILES = VUE_FILES

    def test_sites_are_file_lines(self):
        cases = [
            # (file, category, from, to, 1-based lines)
            ("src/Card.vue", "IMPORTS", "src::Card", "src::lib", [8]),
            ("src/Card.vue", "CALLS", "src::Card::go", "src::lib::track", [11]),
            ("src/Setup.vue", "IMPORTS", "src::Setup", "src::lib", [5]),
            ("src/Setup.vue", "CALLS", "src::Setup::press", "src::lib::save", [7]),
            ("src/Setup.vue", "CALLS", "src::Setup::press", "src::lib::track", [8]),
            ("src/Plain.vue", "CALLS", "src::Plain::keep", "src::lib::save", [3]),
        ]
        for path, category, a, b, lines in cases:
            with self.subTest(path=path, edge=(a, b)):
                self.assertEqual(sites(self.built, category, path).get((a, b)), lines)

    def test_declarations_are_at_file_lines(self):
        cases = [("src/Card.vue", "src::Card::go", (10, 12)), ("src/Setup.vue", "src::Setup::press", (6, 9)),
                 ("src/Plain.vue", "src::Plain::keep", (3, 3))]
        for path, qname, lines in cases:
            with self.subTest(qname=qname):
                self.assertEqual(node_lines(self.built, path).get(qname), lines)


# Vue blocks written in TSX or JSX, read with the grammar that knows JSX. Each
# row: the block's opening tag, its code (a function `render` whose call of a
# helper follows the JSX), and the helper it must call. A block in plain
# TypeScript holding JSX stays a syntax error.
VUE_JSX_BLOCKS = [
    ('<script setup lang="tsx">', "const el = <div class=\"a\">hi</div>;\nfunction render() { save(); }",
     "src::lib::save"),
    ("<script lang='jsx'>", "export function render() { const b = <b>x</b>; track('b'); return b; }",
     "src::lib::track"),
    ('<script lang="tsx" setup>', "function render(): JSX.Element { const s = <span />; save(); return s; }",
     "src::lib::save"),
]


def vue_jsx_files():
    files = {"src/lib.ts": "export function track(x: string) {}\nexport function save() {}\n",
             "src/Ts.vue": '<template><i /></template>\n<script lang="ts">\nconst el = <div>x</div>;\n</script>\n'}
    for i, (tag, code, _) in enumerate(VUE_JSX_BLOCKS):
        files[f"src/Row{i}.vue"] = (f"<template>\n  <p />\n</template>\n{tag}\n"
                                    f"import {{ save, track }} from './lib';\n{code}\n</script>\n")
    return files


class VueJsxBlocks(OneTree):
    """A Vue block in lang tsx or jsx parses: no syntax error, and the calls
    after its JSX are read."""

    FILES = vue_jsx_files()

    def test_blocks_parse_and_their_calls_are_read(self):
        errors = {e.split(":")[0] for e in self.built.graph.parse_errors}
        calls = {(a["qname"], b["qname"]) for a, b in self.built.edges_of("CALLS")}
        for i, (tag, _, target) in enumerate(VUE_JSX_BLOCKS):
            with self.subTest(tag=tag):
                self.assertNotIn(f"src/Row{i}.vue", errors)
                self.assertIn((f"src::Row{i}::render", target), calls)
        self.assertIn("src/Ts.vue", errors)


# JSX whose text holds a bare `&` (allowed in JSX text), one file each; and a
# file with a true syntax error, which stays listed.
JSX_FILES = {
    "src/lib.ts": "export function render() { return 1; }\nexport function go() {}\n",
    "src/Alone.tsx": "export function Alone() {\n  return <span>&</span>;\n}\n",
    "src/Words.tsx": "export function Words() {\n  return <p>Billing & shipping</p>;\n}\n",
    "src/Mixed.jsx": """import { render, go } from './lib';
export const Mixed = ({ x }) => (
  <div>R&D <b>{x && go()}</b> Terms & {render()} & conditions, Q&A &</div>
);
""",
    "src/Fragment.tsx": "export const F = () => <>Fish &amp; chips & peas &</>;\n",
    # `&&` in the text, then `&` before an expression: the grammar loses the
    # whole function, not only the element's text
    "src/Pair.tsx": "import { go } from './lib';\nexport function Pair() {\n  return <p>Tom && Jerry &{go()}</p>;\n}\n",
    "src/Broken.tsx": "export function Broken() {\n  return <p>{</p>;\n}\n",
    # However many bare `&` the text holds, beside children, references and
    # attributes; and a true error after many of them is still one.
    "src/Six.tsx": "import { go } from './lib';\nexport function Six() {\n"
                   "  const p = <p>a & a & a & a & a & a & <Card/></p>;\n  go();\n  return p;\n}\n",
    "src/Many.tsx": "import { go } from './lib';\nexport function Many() {\n"
                    "  const p = <p>" + "a & " * 400 + "<Card/></p>;\n  go();\n  return p;\n}\n",
    "src/Around.jsx": "import { render, go } from './lib';\nexport function Around() {\n"
                      "  const p = <ul title=\"x & y\">& A && B & <li>c & d & e & {render()}</li> &amp; & &#38; &"
                      " <b className={'&'}>f & g & h</b> & i</ul>;\n  go();\n  return p;\n}\n",
    "src/BrokenLate.tsx": "export function BrokenLate() {\n  return <p>a & b & c & d & e & f & {</p>;\n}\n",
}


class JsxTextIsNoSyntaxError(OneTree):
    """A bare `&` in JSX text puts no file in parse_errors; the calls beside it
    are read; a true syntax error is still reported."""

    FILES = JSX_FILES

    def test_parse_errors(self):
        errors = {e.split(":")[0] for e in self.built.graph.parse_errors}
        for path in sorted(JSX_FILES):
            with self.subTest(path=path):
                self.assertEqual(path in errors, path in ("src/Broken.tsx", "src/BrokenLate.tsx"))

    def test_calls_beside_the_text_are_read(self):
        calls = {(a["qname"], b["qname"]) for a, b in self.built.edges_of("CALLS")}
        self.assertLessEqual({("src::Mixed::Mixed", "src::lib::go"), ("src::Mixed::Mixed", "src::lib::render"),
                              ("src::Pair::Pair", "src::lib::go"), ("src::Six::Six", "src::lib::go"),
                              ("src::Many::Many", "src::lib::go"), ("src::Around::Around", "src::lib::go"),
                              ("src::Around::Around", "src::lib::render")}, calls)


# C# types named like library types, generic types and namespaces.
CSHARP_TYPES = {
    "src/Web/Contributors/List.cs": """namespace App.Web.Contributors;

public class List
{
  public void Add(string part) {}

  public void Handle()
  {
    var parts = new List<string>();
    parts.Add("x");
    var page = new Page();
    var repo = new Repo<int>();
    var bare = new Repo();
  }
}
""",
    "src/Web/Contributors/Page.cs": "namespace App.Web.Contributors;\n\npublic class Page { }\n",
    "src/Web/Contributors/Repo.cs": "namespace App.Web.Contributors;\n\npublic class Repo<T> { }\n",
    "src/Web/Features/List/Query.cs": """namespace App.Web.Features.List;

public class Query
{
  public void Links()
  {
    var parts = new List<string>();
  }
}
""",
    "src/Web/Features/Endpoint.cs": """namespace App.Web.Features;

using Tools;

public class Endpoint
{
  public void Run()
  {
    var a = new List();
    var b = new Box<int>();
    var c = new Sender();
    var d = new HttpClient();
  }
}
""",
    "src/Tools/Box.cs": "namespace Tools;\n\npublic class Box { }\npublic class Sender { }\n",
    "src/Net/HttpClient.cs": "namespace Net;\n\npublic class HttpClient { }\n",
}


class CsharpTypesInScope(OneTree):
    """A type made with `new` binds to the repository's type that the file's
    namespace and usings put in scope under that name and generic arity, and
    to nothing else; a namespace is never called."""

    FILES = CSHARP_TYPES

    def test_constructions(self):
        calls = {(a["qname"], b["qname"]) for a, b in self.built.edges_of("CALLS")}
        handle, run = "App::Web::Contributors::List::Handle", "App::Web::Features::Endpoint::Run"
        cases = [
            # (from, to, bound)
            (handle, "App::Web::Contributors::List", False),       # new List<string>(): the library's
            (handle, "App::Web::Contributors::List::Add", False),  # parts.Add on that List<string>
            (handle, "App::Web::Contributors::Page", True),        # the namespace's own type
            (handle, "App::Web::Contributors::Repo", True),        # new Repo<int>() of Repo<T>
            (run, "App::Web::Features::List", False),              # a namespace
            ("App::Web::Features::List::Query::Links", "App::Web::Features::List", False),  # its own namespace
            (run, "Tools::Box", False),                            # new Box<int>() of a Box without parameters
            (run, "Tools::Sender", True),                          # through `using Tools;`
            (run, "Net::HttpClient", False),                       # a namespace the file does not use
        ]
        for a, b, bound in cases:
            with self.subTest(edge=(a, b)):
                self.assertEqual((a, b) in calls, bound)
        # new Repo() names no type of the repository: Repo<T> takes one parameter.
        self.assertEqual([b["qname"] for a, b in self.built.edges_of("CALLS")
                          if a["qname"] == handle and b["qname"].endswith("Repo")], ["App::Web::Contributors::Repo"])


# Swift types the repository only extends, and one it declares.
SWIFT_EXTENSIONS = {
    "Sources/App/Ext.swift": """extension String {
    var kebab: String { self }
}
extension Int {
    init(text: String) { self.init(0) }
}
struct Box {
    init(size: Int) {}
}
""",
    "Sources/App/Use.swift": """extension String {
    func shout() -> String { String(count) }
}
extension Int {
    var twice: Int { self * 2 }
}
func use(n: Int) -> String {
    let a = String(n)
    let b = Int(text: "1")
    let c = Int(5)
    let d = Box(size: 2)
    return a
}
""",
}


class SwiftExtensionsAreNoTypes(OneTree):
    """`String(x)` of a type the repository only extends calls an init an
    extension declares whose labels fit, else nothing; a declared type is
    still called."""

    FILES = SWIFT_EXTENSIONS

    def test_calls_of_extended_types(self):
        calls = {}
        for a, b in self.built.edges_of("CALLS"):
            calls.setdefault(a["qname"], set()).add(b["qname"])
        cases = [
            # (caller, callees)
            ("Sources::App::Use::use", {"Sources::App::Int::init", "Sources::App::Box"}),
            ("Sources::App::String::shout", set()),
        ]
        for caller, callees in cases:
            with self.subTest(caller=caller):
                self.assertEqual(calls.get(caller, set()), callees)


# A property's accessors of one name, in three languages.
ACCESSORS = {
    "shop/account.py": """class Account:
    @property
    def balance(self):
        return compute()

    @balance.setter
    def balance(self, value):
        store(value)

    @balance.deleter
    def balance(self):
        purge()


def compute():
    return 1


def store(value):
    pass


def purge():
    pass
""",
    "web/box.ts": """export class Box {
  get size(): number {
    return measure();
  }
  set size(v: number) {
    resize(v);
  }
}
function measure() { return 1; }
function resize(v: number) {}
""",
    "Shop/Cart.cs": """namespace Shop;

public class Cart
{
  public int Total
  {
    get { return Sum(); }
    set { Save(value); }
  }
  public int Count => Sum();
  public string Name { get; set; }

  int Sum() { return 0; }
  void Save(int v) {}
}
""",
}


class AccessorBodies(OneTree):
    """A property's getter and setter keep a body each: the calls inside a
    setter are the setter's, at its lines; the getter keeps the property's
    name, the setter is named NAME.setter (NAME.deleter for Python's)."""

    FILES = ACCESSORS

    def test_calls_are_the_accessors(self):
        calls = {}
        for a, b in self.built.edges_of("CALLS"):
            calls.setdefault(a["qname"], set()).add(b["qname"])
        cases = [
            # (accessor, callees, lines)
            ("shop::account::Account::balance", {"shop::account::compute"}, (3, 4)),
            ("shop::account::Account::balance.setter", {"shop::account::store"}, (7, 8)),
            ("shop::account::Account::balance.deleter", {"shop::account::purge"}, (11, 12)),
            ("web::box::Box::size", {"web::box::measure"}, (2, 4)),
            ("web::box::Box::size.setter", {"web::box::resize"}, (5, 7)),
            ("Shop::Cart::Total", {"Shop::Cart::Sum"}, (7, 7)),
            ("Shop::Cart::Total.setter", {"Shop::Cart::Save"}, (8, 8)),
            ("Shop::Cart::Count", {"Shop::Cart::Sum"}, (10, 10)),
        ]
        lines = {n["qname"]: (n["start_line"], n["end_line"]) for n in self.built.nodes.values()}
        for qname, callees, span in cases:
            with self.subTest(accessor=qname):
                self.assertEqual(calls.get(qname, set()), callees)
                self.assertEqual(lines.get(qname), span)
        # An auto-property has no body: no node.
        self.assertNotIn("Shop::Cart::Name", lines)


# One namespace's classes copied into two projects of one repository, with
# methods of their own, and a third project using them.
CSPROJ = '<Project Sdk="Microsoft.NET.Sdk"></Project>\n'
CSHARP_COPIES = {
    "sample/Core/Core.csproj": CSPROJ,
    "sample/Core/Greeter.cs": """namespace Shop.Core;

public class Greeter
{
  public void Hello() {}
  public void Bye() { Hello(); }
}
""",
    "sample/Core/Use.cs": """namespace Shop.Core;

public class Use
{
  public void Go() { var g = new Greeter(); g.Bye(); }
}
""",
    "src/Core/Core.csproj": CSPROJ,
    "src/Core/Greeter.cs": """namespace Shop.Core;

public class Greeter
{
  public void Hello() {}
  public void Wave() { Hello(); }
}
""",
    "src/Core/Use.cs": """namespace Shop.Core;

public class Use
{
  public void Go() { var g = new Greeter(); g.Wave(); }
}
""",
    "src/Web/Web.csproj": CSPROJ,
    "src/Web/Home.cs": """namespace Shop.Web;

using Shop.Core;

public class Home
{
  public void Run() { var g = new Greeter(); g.Hello(); }
}
""",
}


class CsharpCopiesInTwoProjects(OneTree):
    """Classes of one qualified name in two projects are two declarations,
    each with its methods and its own file; a call binds within its own
    project's copy, and to neither copy from a third project."""

    FILES = CSHARP_COPIES

    def test_each_copy_keeps_its_methods(self):
        methods = {}
        for cls, m in self.built.edges_of("DEFINES"):
            if cls["kind"] == "CLASS" and cls["name"] == "Greeter" and m["kind"] == "METHOD":
                methods.setdefault(cls["path"], set()).add((m["name"], m["path"]))
        self.assertEqual(methods, {
            "sample/Core/Greeter.cs": {("Hello", "sample/Core/Greeter.cs"), ("Bye", "sample/Core/Greeter.cs")},
            "src/Core/Greeter.cs": {("Hello", "src/Core/Greeter.cs"), ("Wave", "src/Core/Greeter.cs")},
        })

    def test_calls_stay_in_their_project(self):
        calls = {(a["path"], a["name"], b["path"], b["name"]) for a, b in self.built.edges_of("CALLS")
                 if b["kind"] in ("METHOD", "CLASS")}
        cases = [
            # (caller file, caller, callee file, callee, bound)
            ("sample/Core/Use.cs", "Go", "sample/Core/Greeter.cs", "Greeter", True),
            ("sample/Core/Use.cs", "Go", "sample/Core/Greeter.cs", "Bye", True),
            ("sample/Core/Greeter.cs", "Bye", "sample/Core/Greeter.cs", "Hello", True),
            ("src/Core/Use.cs", "Go", "src/Core/Greeter.cs", "Greeter", True),
            ("src/Core/Use.cs", "Go", "src/Core/Greeter.cs", "Wave", True),
            ("src/Core/Greeter.cs", "Wave", "src/Core/Greeter.cs", "Hello", True),
            ("src/Core/Use.cs", "Go", "sample/Core/Greeter.cs", "Greeter", False),
            ("sample/Core/Use.cs", "Go", "src/Core/Greeter.cs", "Greeter", False),
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(case[:4] in calls, case[4])
        # A project holding neither copy names two: it binds to neither.
        self.assertEqual({c for c in calls if c[0] == "src/Web/Home.cs"}, set())


GREETER = """namespace Shop.Core;

public class Greeter
{
  public void Hello() {}
}
"""
HOME = """namespace Shop.Web;

using Shop.Core;

public class Home
{
  public void Run() { new Greeter().Hello(); }
}
"""


class CsharpCopyAdded(ScratchCase):
    """A C# type copied into a new project leaves the existing copies' names
    alone: the revision delta holds the new project's nodes, all added."""

    prefix = "vesk_graph_facts_"

    def test_a_new_projects_copy_renames_no_existing_copy(self):
        # (form, the base tree; the working tree adds src/Api with a copy of Greeter)
        forms = [
            ("one project", {"src/Core/Core.csproj": CSPROJ, "src/Core/Greeter.cs": GREETER}),
            ("a project using it", {"src/Core/Core.csproj": CSPROJ, "src/Core/Greeter.cs": GREETER,
                                    "src/Web/Web.csproj": CSPROJ, "src/Web/Home.cs": HOME}),
            ("a copy already in another project", {"src/Core/Core.csproj": CSPROJ, "src/Core/Greeter.cs": GREETER,
                                                   "src/Web/Web.csproj": CSPROJ, "src/Web/Greeter.cs": GREETER}),
        ]
        for i, (form, files) in enumerate(forms):
            with self.subTest(form):
                repo = os.path.join(self.tmp, f"repo{i}")
                os.mkdir(repo)
                git(repo, "init", "-q", "-b", "main")
                write_tree(repo, files)
                git(repo, "add", "-A")
                git(repo, "commit", "-q", "-m", "base")
                write_tree(repo, {"src/Api/Api.csproj": CSPROJ, "src/Api/Greeter.cs": GREETER})
                with captured_stderr():
                    delta = vesk_py.graph_delta(repo)
                rows = {(n["change"], n["qname"], n["file"]) for n in delta["nodes"]}
                new = {r for r in rows if r[0] == "added" and (r[2] or r[1]).removeprefix("project:").startswith("src/Api")}
                self.assertEqual(rows - new, set())
                self.assertIn(("added", "Shop::Core::Greeter @src/Api", "src/Api/Greeter.cs"), rows)


class RevisionCase(ScratchCase):
    """A git repository of `files` committed as the base, then `after`
    written over its working tree; contract_breaks_vs_rev's answer."""

    prefix = "vesk_graph_facts_"

    def breaks(self, name, files, after):
        repo = os.path.join(self.tmp, name)
        os.mkdir(repo)
        git(repo, "init", "-q", "-b", "main")
        write_tree(repo, files)
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "base")
        write_tree(repo, after)
        with captured_stderr():
            return vesk_py.contract_breaks_vs_rev(repo)


GET = "rpc Get(P) returns (P);"
PUT = "rpc Put(P) returns (P);"


class ProtoServiceLayouts(RevisionCase):
    """Every rpc of a service is read however the service is laid out, so a
    removed or changed rpc is a breaking change in every layout."""

    def test_rpc_removed_in_every_layout(self):
        # (layout, the service with Get and Put, the service once Put is gone)
        layouts = [
            ("one rpc a line", f"service S {{\n  {GET}\n  {PUT}\n}}\n", f"service S {{\n  {GET}\n}}\n"),
            ("the service on one line", f"service S {{ {GET} {PUT} }}\n", f"service S {{ {GET} }}\n"),
            ("an rpc on the service's line", f"service S {{ {PUT}\n  {GET}\n}}\n", f"service S {{\n  {GET}\n}}\n"),
            ("two rpcs on a line", f"service S {{\n  {GET} {PUT}\n}}\n", f"service S {{\n  {GET}\n}}\n"),
            ("an rpc after a block comment", f"service S {{\n  {GET}\n  /* writes */ {PUT}\n}}\n",
             f"service S {{\n  {GET}\n  /* writes */\n}}\n"),
            ("an rpc with a body on the service's line",
             f"service S {{ rpc Put(P) returns (P) {{ option deprecated = true; }} {GET} }}\n",
             f"service S {{ {GET} }}\n"),
        ]
        head = 'syntax = "proto3";\npackage shop;\nmessage P { string id = 1; }\n'
        for i, (layout, before, after) in enumerate(layouts):
            with self.subTest(layout):
                out = self.breaks(f"r{i}", {"s.proto": head + before}, {"s.proto": head + after})
                self.assertEqual([(s["kind"], s["key"], s["status"]) for s in out["schemas"]],
                                 [("service", "shop.S", "breaking")])
                self.assertEqual([(c["field"], c["rule"], c["breaking"]) for s in out["schemas"]
                                  for c in s["changes"]], [("Put", "rpc_removed", True)])
                self.assertEqual(out["breaking"], 1)

    def test_an_rpc_over_several_lines_keeps_its_types(self):
        head = 'syntax = "proto3";\npackage shop;\n'
        before = head + "service S {\n  rpc Put(\n    P)\n    returns (\n      P);\n}\n"
        out = self.breaks("r", {"s.proto": before}, {"s.proto": before.replace("(\n    P)", "(\n    Q)")})
        self.assertEqual([(c["field"], c["rule"]) for s in out["schemas"] for c in s["changes"]],
                         [("Put", "rpc_request_type_changed")])

    def test_comments_inside_an_rpc_are_no_part_of_its_types(self):
        head = 'syntax = "proto3";\npackage shop;\nservice S {\n'
        # (case, the rpc at the revision, the rpc in the working tree, changes)
        cases = [
            ("a block comment in the request reworded", "rpc Put(/* req */ P) returns (P);",
             "rpc Put(/* the request */ P) returns (P);", []),
            ("a block comment in the response reworded", "rpc Put(P) returns (/* a */ shop.P);",
             "rpc Put(P) returns (/* b */ shop.P);", []),
            ("a line comment inside an rpc over lines reworded", "rpc Put(\n    // the request\n    P) returns (P);",
             "rpc Put(\n    // what it asks\n    P) returns (P);", []),
            ("the type changed beside a comment", "rpc Put(/* req */ P) returns (P);",
             "rpc Put(/* req */ Q) returns (P);", [("Put", "rpc_request_type_changed")]),
        ]
        for i, (case, before, after, changes) in enumerate(cases):
            with self.subTest(case):
                out = self.breaks(f"c{i}", {"s.proto": f"{head}  {before}\n}}\n"}, {"s.proto": f"{head}  {after}\n}}\n"})
                self.assertEqual([(c["field"], c["rule"]) for s in out["schemas"] for c in s["changes"]], changes)


def enum_of(names):
    values = "".join(f"  {n} = {i};\n" for i, n in enumerate(names))
    return f'syntax = "proto3";\npackage shop;\nenum Status {{\n{values}}}\n'


def message_of(names):
    fields = "".join(f"  string {n} = {i + 1};\n" for i, n in enumerate(names))
    return f'syntax = "proto3";\npackage shop;\nmessage Order {{\n{fields}}}\n'


class ChangeListsWhole(RevisionCase):
    """A change list past the length a field list keeps gives every change
    or says it was cut (note "truncated") and how many entries it left out
    (those past the cut of the side that cut more), never a shorter list as
    if whole."""

    def test_long_declarations_changed(self):
        # (case, text at the revision, text in the working tree, changes listed whole, else the entries left out)
        cases = [
            ("10 values renamed", enum_of(f"V{i}" for i in range(10)), enum_of(f"W{i}" for i in range(10)), 10, None),
            ("501 values renamed", enum_of(f"V{i}" for i in range(501)), enum_of(f"W{i}" for i in range(501)), None,
             1),
            ("10,000 values renamed", enum_of(f"V{i}" for i in range(10000)),
             enum_of(f"W{i}" for i in range(10000)), None, 9500),
            ("only the 10,000th value renamed", enum_of(f"V{i}" for i in range(10000)),
             enum_of([f"V{i}" for i in range(9999)] + ["LAST"]), None, 9500),
            ("only the 600th field removed", message_of(f"f{i}" for i in range(600)),
             message_of(f"f{i}" for i in range(599)), None, 100),
        ]
        for i, (case, before, after, whole, left_out) in enumerate(cases):
            with self.subTest(case):
                out = self.breaks(f"r{i}", {"shop.proto": before}, {"shop.proto": after})
                self.assertEqual(len(out["schemas"]), 1)
                row = out["schemas"][0]
                if whole is not None:
                    self.assertEqual((row["note"], len(row["changes"])), (None, whole))
                    self.assertNotIn("left_out", row)
                else:
                    self.assertEqual(row["note"], "truncated")
                    self.assertIn(row["status"], ("breaking", "unknown"))
                    self.assertEqual(row["left_out"], left_out)

    def test_an_unchanged_long_declaration_gives_no_row(self):
        text = enum_of(f"V{i}" for i in range(700))
        out = self.breaks("r", {"shop.proto": text, "a.proto": "syntax = \"proto3\";\n"},
                          {"a.proto": "syntax = \"proto3\";\n// touched\n"})
        self.assertEqual(out["schemas"], [])


class CopiesComparedWhole(unittest.TestCase):
    """contract_fields of two copies of one long message: a difference past the
    kept length is no "identical"."""

    def test_copies_differing_past_the_cut(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            names = [f"f{i}" for i in range(600)]
            write_tree(os.path.join(tmp, "api"), {"shop.proto": message_of(names)})
            write_tree(os.path.join(tmp, "web"), {"shop.proto": message_of(names[:599] + ["other"])})
            with captured_stderr():
                graph = vesk_py.generate_many([os.path.join(tmp, "api"), os.path.join(tmp, "web")])
                rows = [r for r in graph.contract_fields() if r["key"] == "shop.Order"]
        self.assertTrue(rows)
        for row in rows:
            self.assertEqual((row["status"], row["note"], row["left_out"]), ("unknown", "truncated", 100))


if __name__ == "__main__":
    unittest.main()
