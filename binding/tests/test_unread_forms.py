"""An empty answer stated over a node (no callers, no tests, no implementors)
names the forms of the node's language the build does not read, in the words
of README's "What vesk does not do", so a reader knows what "none" covers.
One lone class with one method per language, built whole; then the words are
checked against README, and README's lines against the table."""

import os
import pathlib
import re
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
LEAD = "; vesk does not read these {} forms: "

# language: (label, files, class name, method name, forms, README phrases beyond the forms' code spans)
LANGUAGES = {
    "typescript": ("TypeScript and JavaScript",
                   {"src/lone.ts": "export class Lone {\n  go(): number {\n    return 1;\n  }\n}\n"},
                   "Lone", "go",
                   "what a wrapping call returns (`const x = helper(() => ...)` is read as a function), the methods "
                   "of a class expression (`const C = class {...}`), a receiver typed by what a call returns "
                   "(`const f = makeFoo(); f.bar()`), a `require` of a computed path and exports assigned at run "
                   "time, a Next.js handler a library makes (`export default NextAuth(options)`), and NestJS "
                   "controller methods as route handlers",
                   ["what a wrapping call returns", "a `require` of a computed path", "NestJS controller methods"]),
    "python": ("Python", {"app/lone.py": "class Lone:\n    def go(self):\n        return 1\n"}, "Lone", "go",
               "an import under `if TYPE_CHECKING:`, routes added in a module-level block "
               "(`if settings.DEBUG: urlpatterns += [...]`), and a chain of re-exports longer than 64 modules",
               ["routes added in a module-level block", "a chain of re-exports longer than 64 modules"]),
    "java": ("Java",
             {"src/main/java/com/x/Lone.java": "package com.x;\n\npublic class Lone {\n    public int go() {\n"
                                               "        return 1;\n    }\n}\n"},
             "Lone", "go",
             "calls on a local typed by a call's result (`var f = make(); f.bar()`), star, nested-class and "
             "static imports by package, a package's names as types or supertypes, and Play's `conf/routes`",
             ["Java binds no call on a local typed by a call's result",
              "star, nested-class and static imports bind nothing by package",
              "a package's names bind calls only (not types or supertypes)", "Scala and Java Play applications"]),
    "csharp": ("C#", {"src/Lone.cs": "namespace X\n{\n    public class Lone\n    {\n        public int Go() { return 1; }\n"
                                     "    }\n}\n"},
               "Lone", "Go",
               "calls on a local typed by a call's result, of a full name (`new A.B.T()`) or by another file's "
               "`global using`",
               ["C# binds no call on a local typed by a call's result, of a full name"]),
    "swift": ("Swift", {"Sources/App/Lone.swift": "class Lone {\n    func go() -> Int {\n        return 1\n    }\n}\n"},
              "Lone", "go", "a target's folder a Package.swift `path:` names",
              ["Swift reads no Package.swift `path:`"]),
    "kotlin": ("Kotlin", {"src/main/kotlin/com/x/Lone.kt": "package com.x\n\nclass Lone {\n    fun go(): Int = 1\n}\n"},
               "Lone", "go",
               "star, nested-class and static imports by package, and a package's names as types or supertypes",
               ["Java and Kotlin star, nested-class and static imports bind nothing by package",
                "a package's names bind calls only (not types or supertypes)"]),
    "scala": ("Scala", {"src/main/scala/x/Lone.scala": "package x\n\nclass Lone {\n  def go(): Int = 1\n}\n"},
              "Lone", "go", "Play's `conf/routes`", ["Scala and Java Play applications have no routes"]),
    "dart": ("Dart", {"lib/lone.dart": "class Lone {\n  int go() {\n    return 1;\n  }\n}\n"}, "Lone", "go",
             "Flutter's fluro router (`router.define`)", ["Flutter's fluro router"]),
    "elixir": ("Elixir", {"lib/lone.ex": "defmodule Lone do\n  def go(x) do\n    x\n  end\nend\n"}, None, "go",
               "the controller actions a Phoenix `resources` route is handled by",
               ["Phoenix `resources` routes", "controller actions that handle them"]),
    "go": ("Go", {"go.mod": "module example.com/lone\n\ngo 1.21\n",
                  "lone/lone.go": "package lone\n\ntype Lone struct{}\n\nfunc (l Lone) Go() int {\n\treturn 1\n}\n"},
           "Lone", "Go",
           "a route prefix that is no literal, one chi router variable mounted twice (`r.Mount(\"/a\", s); "
           "r.Mount(\"/b\", s)`), and a Ginkgo `It` as a test of its own",
           ["a prefix that is no literal", "one chi router variable mounted", "is no test of its own"]),
    "c_cpp": ("C and C++", {"src/lone.cpp": "class Lone {\npublic:\n  int go() { return 1; }\n};\n"}, "Lone", "go",
              "a C function defined once per platform, macro calls only a preprocessor reads, and a test macro whose "
              "names other macros make (`TEST_P(PREFIX(A), PREFIX(B))`)",
              ["A C function defined once per platform", "C and C++ macro calls only a preprocessor reads",
               "A test macro whose names other macros make"]),
    "ruby": ("Ruby", {"lib/lone.rb": "class Lone\n  def go\n    1\n  end\nend\n"}, "Lone", "go",
             "methods written inside `class << self` and methods defined at run time (`class_eval` of a string, "
             "`define_method`)",
             ["Ruby methods written inside", "methods defined at run time"]),
}
# Languages README lists no unread form of: their notes stay as they were.
NO_ROW = {
    "php": ({"src/Lone.php": "<?php\n\nclass Lone\n{\n    public function go()\n    {\n        return 1;\n    }\n}\n"},
            "Lone", "go"),
    "rust": ({"src/lib.rs": "pub struct Lone;\n\nimpl Lone {\n    pub fn go(&self) -> i32 {\n        1\n    }\n}\n"},
             "Lone", "go"),
}
# README's sub-bullets that name no one language's unread forms (README words, at their start).
GENERAL_BULLETS = ["A URL built from a base variable", "A route mounted under a prefix computed at run time",
                   "A walk forward from a call through an interface", "`app.get(\"/path\", h)`"]


def forms_clause(language):
    """What a note over a node of the language ends with."""
    return LEAD.format(LANGUAGES[language][0]) + LANGUAGES[language][4]


def build(files):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in files.items():
            path = pathlib.Path(tmp) / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        g, _ = quiet(lambda: vesk_py.generate(tmp))
    return g


def exact(g, name, kinds):
    rows = [r for r in quiet(lambda: g.find(name))[0]["results"] if r["name"] == name and r["kind"] in kinds]
    return rows[0]["qname"] if rows else None


def empty_notes(test, g, class_name, method_name):
    """The notes of the three absences over a lone node: (answer, base sentence end, note)."""
    method = exact(g, method_name, ("METHOD", "FUNCTION"))
    test.assertIsNotNone(method, method_name)
    out = []
    blast, _ = quiet(lambda: g.blast_radius([method], direction="backward"))
    out.append(("blast_radius", f"no carry edge reaches `{method}` in this graph", blast))
    tests, _ = quiet(lambda: g.tests_for([method]))
    out.append(("tests_for", "no test module is paired with its module", tests))
    if class_name:
        cls = exact(g, class_name, ("CLASS", "STRUCT"))
        test.assertIsNotNone(cls, class_name)
        down, _ = quiet(lambda: g.implementors(cls))
        out.append(("implementors", "so nothing implements or extends it", down))
    for answer, _, said in out:
        rows = said.get("results", said.get("tests"))
        test.assertEqual(rows, [], answer)
        test.assertEqual(said["absence"]["reason"], "no_edges", answer)
    return [(answer, end, said["absence"]["note"]) for answer, end, said in out]


def normalised(text):
    return " ".join(text.split())


def readme_section():
    text = (SOURCE_DIR / "README.md").read_text()
    start = text.index("## What vesk does not do")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def sub_bullets(section):
    bullets, current = [], None
    for line in section.splitlines():
        if line.startswith("  - "):
            current = [line[4:]]
            bullets.append(current)
        elif line.startswith("    ") and current is not None:
            current.append(line.strip())
        else:
            current = None
    return [normalised(" ".join(b)) for b in bullets]


class LoneNodes(unittest.TestCase):
    def test_each_language_names_its_unread_forms(self):
        for language, (label, files, class_name, method_name, forms, _) in LANGUAGES.items():
            g = build(files)
            for answer, end, note in empty_notes(self, g, class_name, method_name):
                with self.subTest(language=language, answer=answer):
                    self.assertIn(LEAD.format(label), note)
                    said, clause = note.split(LEAD.format(label))
                    self.assertEqual(clause, forms)
                    self.assertTrue(said.endswith(end), note)

    def test_a_language_with_no_listed_form_keeps_its_note(self):
        for language, (files, class_name, method_name) in NO_ROW.items():
            g = build(files)
            for answer, end, note in empty_notes(self, g, class_name, method_name):
                with self.subTest(language=language, answer=answer):
                    self.assertTrue(note.endswith(end), note)

    def test_absences_not_over_a_lone_node_keep_their_notes(self):
        label, files, _, method_name, _, _ = LANGUAGES["python"]
        g = build(files)
        method = exact(g, method_name, ("METHOD",))
        cases = [
            (lambda: g.blast_radius([method], depth=0), f"depth 0 follows no edge, so nothing is in radius of `{method}`"),
            (lambda: g.blast_radius(["no_such_name"]), "no node has the qname or name `no_such_name` in this graph"),
            (lambda: g.tests_for(["no_such_name"]), None),
            (lambda: g.implementors("no_such_name"), "no node has the qname or name `no_such_name` in this graph"),
        ]
        for call, said in cases:
            answer, _ = quiet(call)
            self.assertNotIn("vesk does not read", answer["absence"]["note"])
            if said:
                self.assertEqual(answer["absence"]["note"], said)

    def test_seeds_of_two_languages_name_both(self):
        files = dict(LANGUAGES["python"][1])
        files.update(LANGUAGES["ruby"][1])
        g = build(files)
        seeds = [r["qname"] for r in quiet(lambda: g.find("go"))[0]["results"] if r["name"] == "go"]
        self.assertEqual(len(seeds), 2)
        note = quiet(lambda: g.blast_radius(seeds, direction="backward"))[0]["absence"]["note"]
        self.assertEqual(note.count("; vesk does not read these "), 2, note)
        for language in ("python", "ruby"):
            self.assertIn(LEAD.format(LANGUAGES[language][0]) + LANGUAGES[language][4], note)


class AgreesWithReadme(unittest.TestCase):
    def test_each_form_is_in_readme(self):
        section = normalised(readme_section())
        for language, (label, _, _, _, forms, phrases) in LANGUAGES.items():
            for phrase in re.findall(r"`[^`]+`", forms) + phrases:
                with self.subTest(language=language, phrase=phrase):
                    self.assertIn(normalised(phrase), section)

    def test_capabilities_name_the_languages_of_the_table(self):
        text = normalised((SOURCE_DIR / "docs" / "capabilities.md").read_text())
        named = re.search(r"in the words of README's \"What vesk does not do\" \(([^;]+);", text)
        self.assertIsNotNone(named)
        self.assertEqual(named.group(1).split(", "), [row[0] for row in LANGUAGES.values()])

    def test_each_language_line_of_readme_is_in_the_table(self):
        every = [p for row in LANGUAGES.values() for p in re.findall(r"`[^`]+`", row[4]) + row[5]]
        for bullet in sub_bullets(readme_section()):
            if any(bullet.startswith(g) for g in GENERAL_BULLETS):
                continue
            with self.subTest(bullet=bullet[:60]):
                self.assertTrue(any(normalised(p) in bullet for p in every),
                                "a README line no language's unread forms name: add it to the table "
                                "(engine/src/answers/unread.cc and this test)")


if __name__ == "__main__":
    unittest.main()
