"""An answer that finds no caller (or no test) of a node says so at tier FACT
only when the build saw no call it could not bind whose callee name is the
node's: otherwise the tier is HEURISTIC and the absence lists those call sites
in `possible` (a partial answer adds them as rows at tier heuristic). Each
language is built three ways, with two files: a method `run` and a caller
that the binder reads, one it cannot read, and a file that calls nothing of
that name."""

import os
import tempfile
import unittest

import vesk_py
from built_services import write_tree
from stderr_capture import quiet
from test_history import HistoryCase, commit, write

# language: (callee files, caller file, a call the binder reads (None: it reads
# none across files), a call it cannot read, that call's receiver and line, a
# caller of nothing named run)
FORMS = {
    "python": ({"app/t.py": "class T:\n    def run(self):\n        return 1\n"}, "app/c.py",
               "from app.t import T\n\n\ndef use():\n    T().run()\n",
               "def use(x):\n    x.run()\n", ("x", 2),
               "def use(x):\n    x.walk()\n"),
    "typescript": ({"src/t.ts": "export class T {\n  run(): number {\n    return 1;\n  }\n}\n"}, "src/c.tsx",
                   "import { T } from './t';\n\nexport function use(): void {\n  new T().run();\n}\n",
                   "export function Page(p: any) {\n  return <div onClick={() => p.run()} />;\n}\n", ("p", 2),
                   "export function use(x: any): void {\n  x.walk();\n}\n"),
    "javascript": ({"src/t.js": "class T {\n  run() {\n    return 1;\n  }\n}\nmodule.exports = { T };\n"}, "src/c.js",
                   "const { T } = require('./t');\n\nfunction use() {\n  new T().run();\n}\nmodule.exports = { use };\n",
                   "function use(x) {\n  x.run();\n}\nmodule.exports = { use };\n", ("x", 2),
                   "function use(x) {\n  x.walk();\n}\nmodule.exports = { use };\n"),
    "vue": ({"src/t.ts": "export class T {\n  run(): number {\n    return 1;\n  }\n}\n"}, "src/C.vue",
            "<script setup lang=\"ts\">\nimport { T } from './t';\nfunction use() {\n  new T().run();\n}\n</script>\n",
            "<script setup lang=\"ts\">\nfunction use(xs: any[]) {\n  xs.forEach((x) => x.run());\n}\n</script>\n",
            ("x", 3),
            "<script setup lang=\"ts\">\nfunction use(x: any) {\n  x.walk();\n}\n</script>\n"),
    "go": ({"go.mod": "module example.com/m\n\ngo 1.21\n",
            "t/t.go": "package t\n\ntype T struct{}\n\nfunc (T) Run() int {\n\treturn 1\n}\n"}, "c/c.go",
           "package c\n\nimport \"example.com/m/t\"\n\nfunc Use(v t.T) int {\n\treturn v.Run()\n}\n",
           "package c\n\nfunc Use(x any) int {\n\treturn x.(interface{ Run() int }).Run()\n}\n",
           ("x.(interface{ Run() int })", 4),
           "package c\n\nfunc Use(x any) any {\n\treturn x\n}\n"),
    "java": ({"src/main/java/com/x/T.java": "package com.x;\n\npublic class T {\n    public int run() {\n"
                                            "        return 1;\n    }\n}\n"}, "src/main/java/com/x/C.java",
             "package com.x;\n\npublic class C {\n    private final T t = new T();\n\n    public int use() {\n"
             "        return t.run();\n    }\n}\n",
             "package com.x;\n\nimport java.util.List;\n\npublic class C {\n    public void use(List<T> xs) {\n"
             "        xs.forEach(x -> x.run());\n    }\n}\n", ("x", 7),
             "package com.x;\n\npublic class C {\n    public int use() {\n        return 2;\n    }\n}\n"),
    "kotlin": ({"src/main/kotlin/com/x/T.kt": "package com.x\n\nclass T {\n    fun run(): Int = 1\n}\n"},
               "src/main/kotlin/com/x/C.kt",
               "package com.x\n\nclass C(private val t: T) {\n    fun use(): Int = t.run()\n}\n",
               "package com.x\n\nclass C {\n    fun use(xs: List<T>) {\n        xs.forEach { it.run() }\n    }\n}\n",
               ("it", 5),
               "package com.x\n\nclass C {\n    fun use(): Int = 2\n}\n"),
    "scala": ({"src/main/scala/x/T.scala": "package x\n\nclass T {\n  def run(): Int = 1\n}\n"},
              "src/main/scala/x/C.scala",
              "package x\n\nclass C {\n  def use(): Int = new T().run()\n}\n",
              "package x\n\nclass C {\n  def use(xs: List[T]): Unit = xs.foreach(x => x.run())\n}\n", ("x", 4),
              "package x\n\nclass C {\n  def use(): Int = 2\n}\n"),
    "csharp": ({"src/T.cs": "namespace X\n{\n    public class T\n    {\n        public int Run() { return 1; }\n    }\n}\n"},
               "src/C.cs",
               "namespace X\n{\n    public class C\n    {\n        private readonly T t = new T();\n"
               "        public int Use() { return t.Run(); }\n    }\n}\n",
               "using System.Collections.Generic;\nnamespace X\n{\n    public class C\n    {\n"
               "        public void Use(List<T> xs) { xs.ForEach(x => x.Run()); }\n    }\n}\n", ("x", 6),
               "namespace X\n{\n    public class C\n    {\n        public int Use() { return 2; }\n    }\n}\n"),
    "php": ({"src/T.php": "<?php\n\nnamespace App;\n\nclass T\n{\n    public static function run()\n    {\n"
                          "        return 1;\n    }\n}\n"}, "src/C.php",
            "<?php\n\nuse App\\T;\n\nclass C\n{\n    public function use()\n    {\n        return T::run();\n    }\n}\n",
            "<?php\n\nclass C\n{\n    public function use($xs)\n    {\n"
            "        return array_map(function ($x) { return $x->run(); }, $xs);\n    }\n}\n", ("$x", 7),
            "<?php\n\nclass C\n{\n    public function use($x)\n    {\n        return $x;\n    }\n}\n"),
    "ruby": ({"lib/t.rb": "class T\n  def run\n    1\n  end\nend\n"}, "lib/c.rb",
             None,
             "class C\n  def use\n    T.new.run\n  end\nend\n", ("T.new", 3),
             "class C\n  def use(x)\n    x\n  end\nend\n"),
    "dart": ({"lib/t.dart": "class T {\n  int run() {\n    return 1;\n  }\n}\n"}, "lib/c.dart",
             "import 't.dart';\n\nclass C {\n  final T t = T();\n  int use() {\n    return t.run();\n  }\n}\n",
             "class C {\n  void use(List xs) {\n    xs.forEach((x) => x.run());\n  }\n}\n", ("x", 3),
             "class C {\n  int use() {\n    return 2;\n  }\n}\n"),
    "swift": ({"Sources/App/T.swift": "class T {\n    func run() -> Int {\n        return 1\n    }\n}\n"},
              "Sources/App/C.swift",
              "class C {\n    let t: T = T()\n    func use() -> Int {\n        return t.run()\n    }\n}\n",
              "class C {\n    func use(xs: [T]) {\n        xs.forEach { $0.run() }\n    }\n}\n", ("$0", 3),
              "class C {\n    func use() -> Int {\n        return 2\n    }\n}\n"),
    "rust": ({"src/t.rs": "pub struct T;\n\nimpl T {\n    pub fn run(&self) -> i32 {\n        1\n    }\n}\n",
              "src/lib.rs": "pub mod t;\npub mod c;\n"}, "src/c.rs",
             "use crate::t::T;\n\npub fn use_it() -> i32 {\n    T.run()\n}\n",
             "pub fn use_it<R>(xs: Vec<R>) {\n    xs.iter().for_each(|x| { x.run(); });\n}\n", ("x", 2),
             "pub fn use_it() -> i32 {\n    2\n}\n"),
    "c_cpp": ({"src/t.h": "class T {\npublic:\n  int run() { return 1; }\n};\n"}, "src/c.cpp",
              "#include \"t.h\"\n\nint use(T& t) {\n  return t.run();\n}\n",
              "int use(int y) {\n  auto f = [](auto x) { return x.run(); };\n  return y;\n}\n", ("x", 2),
              "int use(int x) {\n  return x;\n}\n"),
    "elixir": ({"lib/t.ex": "defmodule T do\n  def run(x) do\n    x\n  end\nend\n"}, "lib/c.ex",
               "defmodule C do\n  def use(x) do\n    T.run(x)\n  end\nend\n",
               "defmodule C do\n  def use(m, x) do\n    f = fn y -> m.run(y) end\n    f.(x)\n  end\nend\n", ("m", 3),
               "defmodule C do\n  def use(x) do\n    x\n  end\nend\n"),
    "clojure": ({"src/app/t.clj": "(ns app.t)\n\n(defn run [x]\n  x)\n"}, "src/app/c.clj",
                "(ns app.c\n  (:require [app.t :as t]))\n\n(defn use-it [x]\n  (t/run x))\n",
                "(ns app.c\n  (:require [app.t :as t]))\n\n(defn use-it [xs]\n  (map (fn [x] (t/run x)) xs))\n",
                ("t", 5),
                "(ns app.c)\n\n(defn use-it [x]\n  (walk x))\n"),
    "solidity": ({"contracts/T.sol": "pragma solidity ^0.8.0;\n\ncontract T {\n    function run() public pure returns (uint) {\n"
                                     "        return 1;\n    }\n}\n"}, "contracts/C.sol",
                 None,
                 "pragma solidity ^0.8.0;\n\nimport \"./T.sol\";\n\ncontract C {\n    T t;\n\n"
                 "    function use() public view returns (uint) {\n        return t.run();\n    }\n}\n", ("t", 9),
                 "pragma solidity ^0.8.0;\n\ncontract C {\n    function use() public pure returns (uint) {\n"
                 "        return 2;\n    }\n}\n"),
}
NAME = {"go": "Run", "csharp": "Run"}
CALLER = {"typescript": "page", "rust": "use_it", "clojure": "use-it"}


def build(files):
    # The tree stays on disk while the module's tests run: an empty answer searches its files for the names it
    # denies callers to (with the sources gone it is no FACT).
    tmp = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(tmp.cleanup)
    write_tree(tmp.name, files)
    g, _ = quiet(lambda: vesk_py.generate(tmp.name))
    return g


def node(g, name, kinds=("METHOD", "FUNCTION")):
    rows = [r for r in quiet(lambda: g.find(name))[0]["results"] if r["name"] == name and r["kind"] in kinds]
    return rows[0]["qname"] if rows else None


def callers(g, name):
    return quiet(lambda: g.blast_radius([node(g, name)], direction="backward"))[0]


class EachLanguage(unittest.TestCase):
    def test_fact_only_when_no_site_may_call_the_node(self):
        for language, (callee, path, read, unread, (receiver, line), none) in FORMS.items():
            name = NAME.get(language, "run")
            for case, text in (("read", read), ("unread", unread), ("none", none)):
                if text is None:
                    continue
                with self.subTest(language=language, case=case):
                    g = build(dict(callee, **{path: text}))
                    answer = callers(g, name)
                    absence = answer["absence"]
                    if case == "read":
                        self.assertIsNone(absence)
                        self.assertTrue(answer["results"])
                        self.assertEqual([r for r in answer["results"] if "tier" in r], [])
                        continue
                    self.assertEqual(answer["results"], [])
                    if case == "none":
                        self.assertEqual((absence["tier"], absence["possible"], absence["possible_rest"]),
                                         ("FACT", [], 0))
                        self.assertNotIn("could not bind", absence["note"])
                        continue
                    self.assertEqual(absence["tier"], "HEURISTIC")
                    [site] = absence["possible"]
                    self.assertEqual((site["file"], site["line"], site["callee"], site["receiver"]),
                                     (path, line, name, receiver))
                    self.assertEqual(absence["possible_rest"], 0)
                    self.assertEqual(site["caller"].rsplit("::", 1)[-1].lower(), CALLER.get(language, "use"))
                    self.assertIn(f"; 1 call site the build could not bind calls `{name}` by name, so it may have "
                                  "callers this answer leaves out (see `possible`)", absence["note"])


PY_T = {"app/t.py": "class T:\n    def run(self):\n        return 1\n\n\ndef run():\n    return 2\n"}


class WhatMayCall(unittest.TestCase):
    def test_the_forms_a_site_may_call_a_method_or_a_function_by(self):
        # (caller file text, may it call the method T.run, may it call the function run)
        cases = [
            ("def use(x):\n    x.run()\n", True, True),    # a member call: a method, or a module's function
            ("def use():\n    run()\n", False, True),     # bare: Python calls no method without a receiver
            ("class U:\n    def use(self):\n        self.run()\n", True, False),  # on self: a method only
            ("def use(x):\n    x.walk()\n", False, False),
        ]
        for text, method, function in cases:
            with self.subTest(text=text):
                g = build(dict(PY_T, **{"app/c.py": text}))
                for qname, expected in (("app::t::T::run", method), ("app::t::run", function)):
                    answer = quiet(lambda: g.blast_radius([qname], direction="backward"))[0]
                    sites = answer["absence"]["possible"] if answer["absence"] else None
                    self.assertEqual(bool(sites), expected, (qname, answer))

    def test_a_bare_call_may_call_a_method_where_the_language_calls_members_bare(self):
        files = {"src/main/java/com/x/T.java": "package com.x;\n\npublic class T {\n    public int run() {\n"
                                               "        return 1;\n    }\n}\n",
                 "src/main/java/com/x/U.java": "package com.x;\n\nimport java.util.List;\n\n"
                                               "public class U extends Base {\n    public void use(List<U> xs) {\n"
                                               "        xs.forEach(x -> run());\n    }\n}\n"}
        g = build(files)
        [site] = callers(g, "run")["absence"]["possible"]
        # The lambda's call is its method's call on itself.
        self.assertEqual((site["line"], site["receiver"]), (7, "this"))

    def test_a_jsx_element_may_render_its_component(self):
        # An element the walk reads is a call of its component (one in a function declared in its body too);
        # one in a method of a class written as an expression is read as a site.
        g = build({"src/row.tsx": "export function Row() {\n  return <div />;\n}\n",
                   "src/page.tsx": "import { Row } from './row';\n\nfunction Cell() {\n  return <div />;\n}\n\n"
                                   "export function Page() {\n  function inner() {\n    return <Cell />;\n  }\n"
                                   "  return <><Row />{inner()}</>;\n}\n"
                                   "function Box() {\n  return <div />;\n}\n"
                                   "export function Grid() {\n  const C = class {\n    render() {\n"
                                   "      return <Box />;\n    }\n  };\n  return C;\n}\n"})
        self.assertEqual([r["qname"] for r in callers(g, "Row")["results"]], ["src::page::Page"])
        self.assertEqual([r["qname"] for r in callers(g, "Cell")["results"]], ["src::page::Page"])
        absence = callers(g, "Box")["absence"]
        self.assertEqual([(s["caller"], s["line"], s["receiver"]) for s in absence["possible"]],
                         [("src::page::Grid", 19, None)])

    def test_a_dynamic_import_may_load_its_member(self):
        # next/dynamic loads a component by a member of the module import() gives.
        g = build({"src/plugin.tsx": "export function PluginPage() {\n  return <div />;\n}\n",
                   "src/sd.tsx": "export function Sd() {\n  return <div />;\n}\n",
                   "src/home.tsx": "import dynamic from 'next/dynamic';\n\n"
                                   "const PluginPage = dynamic(async () => (await import('./plugin')).PluginPage);\n"
                                   "const Sd = dynamic(() => import('./sd').then((m) => m.Sd));\n"})
        for qname, line, caller, receiver in (
                ("src::plugin::PluginPage", 3, "src::home::PluginPage", "(await import('./plugin'))"),
                ("src::sd::Sd", 4, "src::home::Sd", "m")):
            with self.subTest(qname=qname):
                absence = quiet(lambda: g.blast_radius([qname], direction="backward"))[0]["absence"]
                self.assertEqual(absence["tier"], "HEURISTIC")
                self.assertEqual([(s["file"], s["line"], s["caller"], s["receiver"]) for s in absence["possible"]],
                                 [("src/home.tsx", line, caller, receiver)])

    def test_sites_of_another_language_family_are_left_out(self):
        g = build(dict(PY_T, **{"web/c.ts": "export function use(x: any) {\n  x.run();\n}\n"}))
        answer = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]
        self.assertEqual((answer["absence"]["tier"], answer["absence"]["possible"]), ("FACT", []))

    def test_a_partial_answer_adds_the_sites_as_heuristic_rows(self):
        g = build(dict(PY_T, **{"app/c.py": "from app.t import T\n\n\ndef bound():\n    T().run()\n\n\n"
                                            "def unbound(x):\n    x.run()\n"}))
        answer = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]
        self.assertIsNone(answer["absence"])
        rows = {r["qname"]: r for r in answer["results"]}
        self.assertNotIn("tier", rows["app::c::bound"])
        extra = rows["app::c::unbound"]
        self.assertEqual((extra["tier"], extra["reason"], extra["depth"], extra["direction"], extra["seed"]),
                         ("heuristic", "CALLS", 1, "backward", "app::t::T::run"))
        self.assertEqual(extra["site"], {"caller": "app::c::unbound", "repo": extra["repo"], "file": "app/c.py",
                                         "line": 9, "callee": "run", "receiver": "x", "bound_to": None,
                                         "via": None, "reason": "unbound_call", "text": None})
        self.assertEqual(answer["possible_rest"], 0)
        # Forward, the seed's callers are not asked for.
        forward = quiet(lambda: g.blast_radius(["app::c::unbound"], direction="forward"))[0]
        self.assertEqual(forward["absence"]["tier"], "FACT")

    def test_an_override_answers_the_calls_bound_to_the_method_it_overrides(self):
        g = build({"app/t.py": "class Base:\n    def run(self):\n        return 1\n\n\nclass Sub(Base):\n"
                               "    def run(self):\n        return 2\n",
                   "app/c.py": "from app.t import Base\n\n\ndef use(b: Base):\n    return b.run()\n"})
        base = quiet(lambda: g.blast_radius(["app::t::Base::run"], direction="backward"))[0]
        self.assertEqual([r["qname"] for r in base["results"]], ["app::c::use"])
        sub = quiet(lambda: g.blast_radius(["app::t::Sub::run"], direction="backward"))[0]
        self.assertEqual(sub["absence"]["tier"], "HEURISTIC")
        self.assertEqual([(s["caller"], s["file"], s["line"], s["receiver"], s["bound_to"])
                          for s in sub["absence"]["possible"]],
                         [("app::c::use", "app/c.py", 5, None, "app::t::Base::run")])
        self.assertIn("; 1 call site may call `run` though no edge says so (0 the build could not bind, 1 bound to "
                      "a method it overrides)", sub["absence"]["note"])

    def test_the_likelier_sites_come_first(self):
        # Past the cap, a site whose caller makes the owner, or whose file imports its module, comes first.
        others = "".join(f"def other{i}(x):\n    x.run()\n\n\n" for i in range(12))
        g = build(dict(PY_T, **{"app/a.py": others,
                                "app/z.py": "from app.t import T\n\n\ndef make(x):\n    T()\n    x.run()\n"}))
        absence = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]["absence"]
        self.assertEqual((absence["possible"][0]["caller"], absence["possible_rest"]), ("app::z::make", 3))

    def test_many_sites_are_capped_with_a_count_of_the_rest(self):
        text = "".join(f"def use{i}(x):\n    x.run()\n\n\n" for i in range(13))
        g = build(dict(PY_T, **{"app/c.py": text}))
        absence = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]["absence"]
        self.assertEqual((len(absence["possible"]), absence["possible_rest"]), (10, 3))
        self.assertEqual([s["caller"] for s in absence["possible"]], [f"app::c::use{i}" for i in range(10)])
        self.assertIn("; 13 call sites the build could not bind call `run` by name", absence["note"])
        # With a bound caller, the rows stop at the cap too, and count the rest.
        g = build(dict(PY_T, **{"app/c.py": "from app.t import T\n\n\ndef bound():\n    T().run()\n\n\n" + text}))
        answer = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]
        self.assertEqual((len([r for r in answer["results"] if "tier" in r]), answer["possible_rest"]), (10, 3))

    def test_the_stored_graph_keeps_the_sites(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, dict(PY_T, **{"app/c.py": "def use(x):\n    x.run()\n"}))
            built, _ = quiet(lambda: vesk_py.generate(tmp))
            out = os.path.join(tmp, "stored")
            quiet(lambda: built.save_to(out, tmp))
            loaded, _ = quiet(lambda: vesk_py.load_from_gmap(out, tmp))
            for g in (built, loaded):
                absence = quiet(lambda: g.blast_radius(["app::t::T::run"], direction="backward"))[0]["absence"]
                self.assertEqual([(s["file"], s["line"], s["receiver"]) for s in absence["possible"]],
                                 [("app/c.py", 2, "x")])

    def test_a_dead_symbol_row_counts_the_sites_that_may_call_it(self):
        g = build({"app/t.py": "class T:\n    def run(self):\n        return 1\n",
                   "app/c.py": "def use(x):\n    x.run()\n\n\ndef again(y):\n    y.run()\n"})
        rows = {r["qname"]: r["detail"] for r in quiet(lambda: g.gaps(category="dead_symbol"))[0]["rows"]}
        self.assertEqual(rows["app::t::T::run"], "no entrypoint reaches it; no incoming call or use; 2 call sites the "
                                                 "build could not bind call `run` by name (the first at app/c.py:2)")
        # No site names use: its row stays as it was.
        self.assertEqual(rows["app::c::use"], "no entrypoint reaches it; no incoming call or use")

    def test_why_names_a_site_of_the_one_that_may_call_the_other(self):
        g = build(dict(PY_T, **{"app/c.py": "def use(x):\n    x.run()\n\n\ndef other(x):\n    x.walk()\n"}))
        maybe = quiet(lambda: g.why("app::c::use", "app::t::T::run"))[0]
        self.assertFalse(maybe["found"])
        self.assertEqual((maybe["absence"]["tier"], [s["line"] for s in maybe["absence"]["possible"]]),
                         ("HEURISTIC", [2]))
        self.assertIn("`app::c::use` may call `app::t::T::run` there (see `possible`)", maybe["absence"]["note"])
        for source, category in (("app::c::other", None), ("app::c::use", "USES")):
            with self.subTest(source=source, category=category):
                none = quiet(lambda: g.why(source, "app::t::T::run", category))[0]
                self.assertEqual((none["absence"]["tier"], none["absence"]["possible"]), ("FACT", []))


TESTED = {"app/t.py": "class T:\n    def run(self):\n        return 1\n",
          "app/c.py": "def use(x):\n    return x.run()\n"}


class Tests(unittest.TestCase):
    def test_a_test_that_holds_or_reaches_a_site_is_a_heuristic_test(self):
        # (test file, the test found, its depth and path) or None: no test, and why
        cases = [
            ("def test_run(x):\n    x.run()\n", "tests::test_other::test_run", 1, [["app::t::T::run", "CALLS"]]),
            # A helper of the test file holds the site: the test reaching it is a test of the node.
            ("def helper(x):\n    x.run()\n\n\ndef test_use():\n    helper(object())\n", "tests::test_other::test_use", 2,
             [["tests::test_other::helper", "CALLS"], ["app::t::T::run", "CALLS"]]),
            # A test reaching code outside test files that holds one is no row: the absence names the site.
            ("from app.c import use\n\n\ndef test_use():\n    use(object())\n", None, None, None),
            ("def test_other(x):\n    x.walk()\n", None, None, None),
        ]
        for test, found, depth, path in cases:
            with self.subTest(test=test):
                g = build(dict(TESTED, **{"tests/test_other.py": test}))
                answer = quiet(lambda: g.tests_for(["app::t::T::run"]))[0]
                if found is None:
                    self.assertEqual([t for t in answer["tests"] if t["reason"] == "possible_call"], [])
                    self.assertEqual(answer["untested"], ["app::t::T::run"])
                    # The site in app/c.py is no test's, yet a test may reach it.
                    self.assertEqual(answer["absence"]["tier"], "HEURISTIC")
                    self.assertEqual([s["file"] for s in answer["absence"]["possible"]], ["app/c.py"])
                    self.assertIn("so a test may reach it through a caller the graph does not show",
                                  answer["absence"]["note"])
                    continue
                [row] = [t for t in answer["tests"] if t["qname"] == found]
                self.assertEqual((row["tier"], row["reason"], row["depth"], row["path"]),
                                 ("heuristic", "possible_call", depth, path))
                self.assertEqual(answer["untested"], [])

    def test_untested_at_fact_only_without_a_site(self):
        g = build({"app/t.py": TESTED["app/t.py"], "tests/test_other.py": "def test_other(x):\n    x.walk()\n"})
        answer = quiet(lambda: g.tests_for(["app::t::T::run"]))[0]
        self.assertEqual((answer["untested"], answer["absence"]["tier"], answer["absence"]["possible"]),
                         (["app::t::T::run"], "FACT", []))


class Review(HistoryCase):
    def test_a_seed_a_test_may_call_is_not_untested(self):
        for test, untested in (("def test_run(x):\n    x.run()\n", 0), ("def test_run(x):\n    x.walk()\n", 1)):
            with self.subTest(test=test):
                repo = self.repo(f"repo{untested}")
                write(repo, "app/t.py", TESTED["app/t.py"])
                write(repo, "tests/test_other.py", test)
                commit(repo, "one")
                write(repo, "app/t.py", TESTED["app/t.py"].replace("return 1", "return 2"))
                answer, _ = quiet(lambda: vesk_py.review_vs_rev(repo))
                self.assertEqual((answer["counts"]["untested_seeds"], len(answer["tests"]["untested"])),
                                 (untested, untested))


if __name__ == "__main__":
    unittest.main()
