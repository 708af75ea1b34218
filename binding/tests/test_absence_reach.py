"""An empty answer is a FACT only when nothing may reach what it denies: no call
the build could not bind names the node or a node its walk passed (listed with
the node it names, `via`), and no line of the repository writes one of their
names where the build read no use of it (listed as a `mention`, with the
line's text). Each row is a small repository whose node is used in a form no
parser reads as a call; the control's name is written nowhere else."""

import os
import tempfile
import unittest

import vesk_py
from built_services import write_tree
from stderr_capture import quiet

VIEWS = "def f(request):\n    return None\n"

# name: (files, the node asked about, the file and 1-based line that writes it)
FORMS = {
    "heex function component": (
        {"lib/app_web/components.ex": "defmodule AppWeb.Components do\n  use Phoenix.Component\n\n"
                                      "  def badge(assigns) do\n    ~H\"<span>x</span>\"\n  end\nend\n",
         "lib/app_web/page.html.heex": "<div>\n  <.badge kind={:new}/>\n</div>\n"},
        "badge", ("lib/app_web/page.html.heex", 2)),
    "razor @code and @onclick": (
        {"Services/Counter.cs": "namespace App\n{\n    public class Counter\n    {\n"
                                "        public void Increment() { }\n    }\n}\n",
         "Pages/Home.razor": "@inject App.Counter counter\n<button @onclick=\"() => counter.Increment()\">+</button>\n"
                             "@code {\n    void Click() => counter.Increment();\n}\n"},
        "Increment", ("Pages/Home.razor", 2)),
    "vue template event": (
        {"src/Items.vue": "<script setup lang=\"ts\">\nfunction remove(item: string) {\n  return item;\n}\n"
                          "</script>\n\n<template>\n  <button @click=\"remove(item)\">x</button>\n</template>\n"},
        "remove", ("src/Items.vue", 8)),
    "vue template interpolation": (
        {"src/Items.vue": "<script setup lang=\"ts\">\nfunction label(item: string) {\n  return item;\n}\n"
                          "</script>\n\n<template>\n  <li>{{ label(item) }}</li>\n</template>\n"},
        "label", ("src/Items.vue", 8)),
    "java method reference": (
        {"src/main/java/com/x/S.java": "package com.x;\n\nimport java.util.List;\n\npublic class S {\n"
                                       "    String norm(String s) {\n        return s.trim();\n    }\n\n"
                                       "    List<String> all(List<String> xs) {\n"
                                       "        return xs.stream().map(this::norm).toList();\n    }\n}\n"},
        "norm", ("src/main/java/com/x/S.java", 11)),
    "swift computed property read": (
        {"Sources/App/Project.swift": "struct Project {\n    var items: [Int] = []\n"
                                      "    var allTracked: [Int] {\n        return items\n    }\n}\n",
         "Sources/App/Use.swift": "func count(ps: [Project]) -> [Int] {\n    return ps.map { $0.allTracked.count }\n}\n"},
        "allTracked", ("Sources/App/Use.swift", 2)),
    "typescript getter read": (
        {"src/cart.ts": "export class Cart {\n  items: number[] = [];\n  get total(): number {\n"
                        "    return this.items.length;\n  }\n}\n",
         "src/use.ts": "export function show(c: any): number {\n  return c.total;\n}\n"},
        "total", ("src/use.ts", 2)),
    "commonjs require of a computed path called": (
        {"food.js": "function setup(app, ctx) {\n  return app;\n}\nmodule.exports = setup;\n",
         "index.js": "const app = {};\nconst name = 'food';\nrequire('./' + name)(app, {});\n"},
        "setup", ("food.js", 4)),
    "erb template predicate": (
        {"app/models/user.rb": "class User\n  def valid?\n    true\n  end\nend\n",
         "app/views/users/show.html.erb": "<p>\n<% if @user.valid? %>ok<% end %>\n</p>\n"},
        "valid?", ("app/views/users/show.html.erb", 2)),
}

# Written nowhere else but in whole-line comments, which say nothing of a use.
# Forms the build has come to read: their node has a caller, so the answer is no absence.
READ = {
    "swift computed property read on a typed parameter": (
        {"Sources/App/Project.swift": "struct Project {\n    var items: [Int] = []\n"
                                      "    var allTracked: [Int] {\n        return items\n    }\n}\n",
         "Sources/App/Use.swift": "func count(p: Project) -> Int {\n    return p.allTracked.count\n}\n"},
        "allTracked"),
    "commonjs require called": (
        {"food.js": "function setup(app, ctx) {\n  return app;\n}\nmodule.exports = setup;\n",
         "index.js": "const app = {};\nrequire('./food')(app, {});\n"},
        "setup"),
    "django path view=": (
        {"app/views.py": VIEWS, "app/__init__.py": "",
         "app/urls.py": "from django.urls import path\nfrom . import views\n\n"
                        "urlpatterns = [path(\"x/\", view=views.f)]\n"},
        "f"),
}

CONTROL = {"app/solo.py": "def solitary_helper():\n    return 1\n",
           "app/other.py": "# solitary_helper is not called here\ndef other():\n    return 2\n",
           "web/x.ts": "/* solitary_helper\n * solitary_helper\n */\n// solitary_helper\nexport const y = 1;\n"}


def build(files):
    tmp = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(tmp.cleanup)
    write_tree(tmp.name, files)
    g, _ = quiet(lambda: vesk_py.generate(tmp.name))
    return g, tmp.name


def qname_of(g, name):
    rows = [r for r in quiet(lambda: g.find(name))[0]["results"] if r["name"] == name]
    return rows[0]["qname"] if rows else None


class EachForm(unittest.TestCase):
    def test_a_name_written_where_no_parser_reads_it_is_no_fact(self):
        for form, (files, name, (file, line)) in FORMS.items():
            with self.subTest(form=form):
                g, _ = build(files)
                qname = qname_of(g, name)
                self.assertIsNotNone(qname, form)
                for ask in ("blast_radius", "tests_for"):
                    if ask == "blast_radius":
                        answer = quiet(lambda: g.blast_radius([qname], direction="backward"))[0]
                        self.assertEqual([r for r in answer["results"] if "tier" not in r], [], (form, answer))
                    else:
                        answer = quiet(lambda: g.tests_for([qname]))[0]
                        self.assertEqual(answer["tests"], [])
                    absence = answer["absence"]
                    self.assertEqual(absence["tier"], "HEURISTIC", (form, ask, absence))
                    listed = [(s["file"], s["line"]) for s in absence["possible"]]
                    self.assertIn((file, line), listed, (form, ask, absence))
                    [row] = [s for s in absence["possible"] if (s["file"], s["line"]) == (file, line)]
                    if row["reason"] == "mention":
                        self.assertEqual((row["caller"], row["callee"], row["via"]), ("", name, None))
                        self.assertIn(name, row["text"])
                        self.assertIn(f"`{name}` where the build read no use of it", absence["note"])

    def test_a_form_the_build_reads_gives_the_caller(self):
        for form, (files, name) in READ.items():
            with self.subTest(form=form):
                g, _ = build(files)
                answer = quiet(lambda: g.blast_radius([qname_of(g, name)], direction="backward"))[0]
                self.assertIsNone(answer["absence"])
                self.assertTrue([r for r in answer["results"] if "tier" not in r], answer)

    def test_a_default_export_is_no_fact_of_no_caller(self):
        # Imported under any name, it is written by no use: no search can clear it.
        g, _ = build({"src/fmt.ts": "export default function (v: string) {\n  return v;\n}\n",
                      "src/main.ts": "import fmt from './fmt';\n\nexport const filters = { fmt };\n"})
        [qname] = [r["qname"] for r in quiet(lambda: g.find("default"))[0]["results"] if r["name"] == "default"]
        absence = quiet(lambda: g.blast_radius([qname], direction="backward"))[0]["absence"]
        self.assertEqual((absence["tier"], absence["possible"]), ("HEURISTIC", []))
        self.assertIn("a default export is imported under any name, so no search of the text finds a use of "
                      "`default`", absence["note"])

    def test_the_control_written_nowhere_else_stays_fact(self):
        g, _ = build(CONTROL)
        for answer in (quiet(lambda: g.blast_radius(["app::solo::solitary_helper"], direction="backward"))[0],
                       quiet(lambda: g.tests_for(["app::solo::solitary_helper"]))[0]):
            self.assertEqual((answer["absence"]["tier"], answer["absence"]["possible"],
                              answer["absence"]["possible_rest"]), ("FACT", [], 0))

    def test_a_long_line_is_cut_and_the_rest_counted(self):
        files = {"app/solo.py": "def solitary_helper():\n    return 1\n",
                 "conf/jobs.yaml": "".join(f"job{i}: solitary_helper {'x' * 200}\n" for i in range(12)),
                 "web/x.ts": "export const jobs = 'solitary_helper';\n"}
        g, _ = build(files)
        absence = quiet(lambda: g.blast_radius(["app::solo::solitary_helper"], direction="backward"))[0]["absence"]
        # A string is kept: a name written as text may be reached by it.
        self.assertEqual((len(absence["possible"]), absence["possible_rest"]), (10, 3))
        first = absence["possible"][0]
        self.assertEqual((first["file"], first["line"], first["reason"]), ("conf/jobs.yaml", 1, "mention"))
        self.assertTrue(first["text"].endswith("...") and len(first["text"].encode()) <= 123, first["text"])

    def test_a_type_extended_where_no_parser_reads_it_has_no_fact_of_no_implementor(self):
        g, _ = build({"src/base.ts": "export class Base {\n  x = 1;\n}\nexport const C = class extends Base {};\n",
                      "src/lone.ts": "export class Lone {\n  y = 1;\n}\n"})
        base = quiet(lambda: g.implementors("src::base::Base"))[0]
        self.assertEqual(base["results"], [])
        self.assertEqual((base["absence"]["tier"], [(s["file"], s["line"], s["reason"])
                                                    for s in base["absence"]["possible"]]),
                         ("HEURISTIC", [("src/base.ts", 4, "mention")]))
        self.assertIn("so a type may extend or implement it there (see `possible`)", base["absence"]["note"])
        lone = quiet(lambda: g.implementors("src::lone::Lone"))[0]
        self.assertEqual((lone["absence"]["tier"], lone["absence"]["possible"]), ("FACT", []))

    def test_a_dead_symbol_row_counts_the_lines_that_write_its_name(self):
        g, _ = build({"app/l.py": "def lonely():\n    return 3\n\n\ndef alone():\n    return 4\n",
                      "web/page.html": "<button onclick=\"lonely()\">x</button>\n<a onclick=\"lonely()\">y</a>\n"})
        rows = {r["qname"]: r["detail"] for r in quiet(lambda: g.gaps(category="dead_symbol"))[0]["rows"]}
        self.assertEqual(rows["app::l::lonely"], "no entrypoint reaches it; no incoming call or use; 2 lines of the "
                                                 "repository write `lonely` where the build read no use of it (the "
                                                 "first at web/page.html:1)")
        self.assertEqual(rows["app::l::alone"], "no entrypoint reaches it; no incoming call or use")

    def test_a_loaded_graph_answers_as_the_build_that_stored_it(self):
        files, name, _ = FORMS["vue template event"]
        built, root = build(files)
        stored = tempfile.TemporaryDirectory()
        self.addCleanup(stored.cleanup)
        out = os.path.join(stored.name, "graph")
        quiet(lambda: built.save_to(out, root))
        loaded, _ = quiet(lambda: vesk_py.load_from_gmap(out, root))
        said = [quiet(lambda: g.blast_radius([qname_of(g, name)], direction="backward"))[0]["absence"]
                for g in (built, loaded)]
        self.assertEqual(said[0]["tier"], "HEURISTIC")
        self.assertEqual(said[0], said[1])

    def test_a_type_extended_after_many_other_lines_writing_its_name_has_no_fact_of_no_implementor(self):
        # 70 lines of a file walked first write Base and declare no type.
        g, _ = build({"src/a.yaml": "".join(f"k{i}: Base\n" for i in range(70)),
                      "src/base.ts": "export class Base {\n  x = 1;\n}\nexport const C = class extends Base {};\n"})
        base = quiet(lambda: g.implementors("src::base::Base"))[0]
        self.assertEqual((base["absence"]["tier"], [(s["file"], s["line"], s["reason"])
                                                    for s in base["absence"]["possible"]]),
                         ("HEURISTIC", [("src/base.ts", 4, "mention")]))

    def test_sources_gone_give_no_fact(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, CONTROL)
            g, _ = quiet(lambda: vesk_py.generate(tmp))
        absence = quiet(lambda: g.blast_radius(["app::solo::solitary_helper"], direction="backward"))[0]["absence"]
        self.assertEqual((absence["tier"], absence["possible"]), ("HEURISTIC", []))
        self.assertIn("are not on disk, so where the names are written was not searched", absence["note"])


# The walk's reach: `inner` is called bound by `match`, `match` by `outer`; a test calls one of them on a local
# typed by a call's result, which the build cannot bind.
HOPS = {"app/__init__.py": "",
        "app/m.py": "class M:\n    def inner(self, x):\n        return x\n\n    def match(self, x):\n"
                    "        return self.inner(x)\n\n    def outer(self, x):\n        return self.match(x)\n\n\n"
                    "def make():\n    return M()\n"}


class Hops(unittest.TestCase):
    def test_an_unbound_site_up_the_walk_is_listed_with_the_node_it_names(self):
        # (the method the test calls unbound, the node `via` names for tests_for(inner))
        for called, via in (("inner", None), ("match", "app::m::M::match"), ("outer", "app::m::M::outer")):
            with self.subTest(called=called):
                g, _ = build(dict(HOPS, **{"tests/test_m.py": "from app.m import make\n\n\ndef test_it():\n"
                                                              f"    m = make()\n    m.{called}(1)\n"}))
                answer = quiet(lambda: g.tests_for(["app::m::M::inner"], module_level=False))[0]
                rows = [t for t in answer["tests"] if t["reason"] == "possible_call"]
                if via is None:
                    # A site naming the node itself leads to its test.
                    self.assertEqual([t["qname"] for t in rows], ["tests::test_m::test_it"])
                    continue
                self.assertEqual(answer["tests"], [])
                absence = answer["absence"]
                self.assertEqual(absence["tier"], "HEURISTIC")
                self.assertEqual([(s["file"], s["line"], s["callee"], s["via"], s["reason"])
                                  for s in absence["possible"]],
                                 [("tests/test_m.py", 6, called, via, "unbound_call")])
                self.assertIn(f"; 1 call site may call `{called}`, which the walk passes, though no edge says so, so a "
                              "test may reach it through a caller the graph does not show (see `possible`)",
                              absence["note"])
                # Within one hop the walk passes no caller: nothing up it is asked about.
                near = quiet(lambda: g.tests_for(["app::m::M::inner"], depth=1, module_level=False))[0]
                self.assertEqual(near["absence"]["possible"], [])
                self.assertEqual(near["absence"]["tier"], "FACT")


if __name__ == "__main__":
    unittest.main()
