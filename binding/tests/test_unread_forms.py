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

# language: (label, files of one lone class with one method, class name, method name)
LANGUAGES = {
    "typescript": ("TypeScript and JavaScript",
                   {"src/lone.ts": "export class Lone {\n  go(): number {\n    return 1;\n  }\n}\n"}, "Lone", "go"),
    "python": ("Python", {"app/lone.py": "class Lone:\n    def go(self):\n        return 1\n"}, "Lone", "go"),
    "java": ("Java", {"src/main/java/com/x/Lone.java": "package com.x;\n\npublic class Lone {\n    public int go() {\n"
                                                       "        return 1;\n    }\n}\n"}, "Lone", "go"),
    "csharp": ("C#", {"src/Lone.cs": "namespace X\n{\n    public class Lone\n    {\n        public int Go() { return 1; }\n"
                                     "    }\n}\n"}, "Lone", "Go"),
    "swift": ("Swift", {"Sources/App/Lone.swift": "class Lone {\n    func go() -> Int {\n        return 1\n    }\n}\n"},
              "Lone", "go"),
    "kotlin": ("Kotlin", {"src/main/kotlin/com/x/Lone.kt": "package com.x\n\nclass Lone {\n    fun go(): Int = 1\n}\n"},
               "Lone", "go"),
    "scala": ("Scala", {"src/main/scala/x/Lone.scala": "package x\n\nclass Lone {\n  def go(): Int = 1\n}\n"}, "Lone", "go"),
    "dart": ("Dart", {"lib/lone.dart": "class Lone {\n  int go() {\n    return 1;\n  }\n}\n"}, "Lone", "go"),
    "elixir": ("Elixir", {"lib/lone.ex": "defmodule Lone do\n  def go(x) do\n    x\n  end\nend\n"}, None, "go"),
    "go": ("Go", {"go.mod": "module example.com/lone\n\ngo 1.21\n",
                  "lone/lone.go": "package lone\n\ntype Lone struct{}\n\nfunc (l Lone) Go() int {\n\treturn 1\n}\n"},
           "Lone", "Go"),
    "c_cpp": ("C and C++", {"src/lone.cpp": "class Lone {\npublic:\n  int go() { return 1; }\n};\n"}, "Lone", "go"),
    "ruby": ("Ruby", {"lib/lone.rb": "class Lone\n  def go\n    1\n  end\nend\n"}, "Lone", "go"),
}
# The edges each README form leaves out (as the engine's table says), by the
# words the form starts with: a form README gains needs its row here and there.
CALLS, IMPORTS, TESTS, HERITAGE = {"CALLS"}, {"IMPORTS"}, {"TESTS"}, {"IMPLEMENTS", "INHERITS_FROM"}
HANDLERS = {"HANDLED_BY", "HTTP_CALLS"}
LOSES = {
    "a top-level `const x = helper(": CALLS,
    "the methods of a class written as an expression": CALLS | HERITAGE,
    "a local typed by what a call returns (`const f": CALLS,
    "a `require` of a computed path": CALLS | IMPORTS,
    "a Next.js handler a library makes": HANDLERS,
    "NestJS controller methods": HANDLERS,
    "a function used only in a Vue `<template>`": CALLS,
    "an import under `if TYPE_CHECKING:`": CALLS | IMPORTS,
    "a local typed by what a call returns (`q = build()`)": CALLS,
    "routes added in a module-level block": HANDLERS,
    "a chain of re-exports longer than 64 modules": CALLS | IMPORTS,
    "a local typed by a call's result (`var f": CALLS,
    "star, nested-class and static imports": CALLS | IMPORTS | HERITAGE | {"USES"},
    "a method reference (`this::norm`": CALLS,
    "Play's `conf/routes` file": HANDLERS,
    "a local typed by a call's result, of a full name": CALLS,
    "`.razor` and `.cshtml` files are not read": CALLS,
    "an `HttpClient` call with a relative path": {"HTTP_CALLS"},
    "the folder a Package.swift `path:` gives": IMPORTS,
    "a local function (declared inside a function)": CALLS,
    "Flutter's fluro router": {"NAVIGATES_TO"},
    "Phoenix `resources` routes": HANDLERS,
    "Phoenix `live` routes are not read": HANDLERS,
    "a function component used in a HEEx template": CALLS,
    "a prefix that is no literal": {"HTTP_CALLS"},
    "a Ginkgo `It` is no test of its own": TESTS,
    "a C function defined once per platform": CALLS,
    "macro calls only a preprocessor reads": CALLS,
    "a test macro whose names other macros make": CALLS | TESTS,
    "methods written inside `class << self`": CALLS,
    "a call binds only on `self`": CALLS,
}
# The edges each answer over a lone node depends on.
BLAST, TESTS_FOR, IMPLEMENTORS = CALLS, {"TESTS", "CALLS", "HTTP_CALLS"}, HERITAGE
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


def build(files):
    # The tree stays on disk while the module's tests run: an empty answer searches its files for the names it
    # denies callers to (with the sources gone it is no FACT, and says so).
    tmp = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(tmp.cleanup)
    for rel, text in files.items():
        path = pathlib.Path(tmp.name) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    g, _ = quiet(lambda: vesk_py.generate(tmp.name))
    return g


def exact(g, name, kinds):
    rows = [r for r in quiet(lambda: g.find(name))[0]["results"] if r["name"] == name and r["kind"] in kinds]
    return rows[0]["qname"] if rows else None


def empty_notes(test, g, class_name, method_name):
    """The notes of the three absences over a lone node: (answer, its mechanisms, base sentence end, note)."""
    method = exact(g, method_name, ("METHOD", "FUNCTION"))
    test.assertIsNotNone(method, method_name)
    out = []
    blast, _ = quiet(lambda: g.blast_radius([method], direction="backward"))
    out.append(("blast_radius", BLAST, f"no carry edge reaches `{method}` in this graph", blast))
    tests, _ = quiet(lambda: g.tests_for([method]))
    out.append(("tests_for", TESTS_FOR, "no test module is paired with its module", tests))
    if class_name:
        cls = exact(g, class_name, ("CLASS", "STRUCT"))
        test.assertIsNotNone(cls, class_name)
        down, _ = quiet(lambda: g.implementors(cls))
        out.append(("implementors", IMPLEMENTORS, "so nothing implements or extends it", down))
    for answer, _, _, said in out:
        rows = said.get("results", said.get("tests"))
        test.assertEqual(rows, [], answer)
        test.assertEqual(said["absence"]["reason"], "no_edges", answer)
    return [(answer, mechanisms, end, said["absence"]["note"]) for answer, mechanisms, end, said in out]


def normalised(text):
    return " ".join(text.split())


def readme_section():
    text = (SOURCE_DIR / "README.md").read_text()
    start = text.index("## What vesk does not do")
    end = text.index("\n## ", start)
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


def split_top(text, sep="; "):
    """The text cut at each `sep` outside code spans and brackets."""
    parts, depth, code, start, i = [], 0, False, 0, 0
    while i < len(text):
        c = text[i]
        if c == "`":
            code = not code
        elif not code and c in "([{":
            depth += 1
        elif not code and c in ")]}":
            depth -= 1
        elif not code and depth == 0 and text.startswith(sep, i):
            parts.append(text[start:i])
            start = i + len(sep)
            i = start
            continue
        i += 1
    parts.append(text[start:])
    return parts


def languages_of(label):
    """The languages a bullet's label names ("Java and Kotlin": both), or none."""
    by_label = {row[0]: language for language, row in LANGUAGES.items()}
    if label in by_label:
        return [by_label[label]]
    names = label.split(" and ")
    return [by_label[n] for n in names] if all(n in by_label for n in names) else []


def readme_forms():
    """Per language, README's forms in README order: each language bullet is
    "Label: form; form; form." (a label may name two languages)."""
    forms = {language: [] for language in LANGUAGES}
    for bullet in sub_bullets(readme_section()):
        label, _, rest = bullet.partition(": ")
        languages = languages_of(label)
        if not languages:
            continue
        for form in split_top(rest.rstrip(".")):
            for language in languages:
                forms[language].append(form)
    return forms


def loses(form):
    keys = [k for k in LOSES if form.startswith(k)]
    return LOSES[keys[0]] if len(keys) == 1 else None


def expected_clause(language, mechanisms):
    named = [f for f in readme_forms()[language] if loses(f) & mechanisms]
    return LEAD.format(LANGUAGES[language][0]) + "; ".join(named) if named else ""


def forms_clause(language, mechanisms=BLAST):
    """What a note over a node of the language ends with, for an answer over those mechanisms."""
    return expected_clause(language, mechanisms)


class LoneNodes(unittest.TestCase):
    def test_each_language_names_its_unread_forms(self):
        named = set()
        for language, (label, files, class_name, method_name) in LANGUAGES.items():
            g = build(files)
            for answer, mechanisms, end, note in empty_notes(self, g, class_name, method_name):
                with self.subTest(language=language, answer=answer):
                    clause = expected_clause(language, mechanisms)
                    self.assertTrue(note.endswith(end + clause), note)
                    self.assertEqual(note.count("; vesk does not read these "), 1 if clause else 0, note)
                    if clause:
                        named.add(language)
        # An answer about calls or tests names no form of Go, Dart or Swift beyond what it depends on.
        self.assertTrue({"typescript", "python", "go", "c_cpp", "ruby"} <= named, named)
        self.assertNotIn("dart", named)

    def test_a_language_with_no_listed_form_keeps_its_note(self):
        for language, (files, class_name, method_name) in NO_ROW.items():
            g = build(files)
            for answer, _, end, note in empty_notes(self, g, class_name, method_name):
                with self.subTest(language=language, answer=answer):
                    self.assertTrue(note.endswith(end), note)

    def test_absences_not_over_a_lone_node_keep_their_notes(self):
        label, files, _, method_name = LANGUAGES["python"]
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
            self.assertIn(expected_clause(language, BLAST), note)


class AgreesWithReadme(unittest.TestCase):
    def test_each_language_line_of_readme_is_in_the_table(self):
        # Every sub-bullet names one language's forms (its label first) or is a general one.
        for bullet in sub_bullets(readme_section()):
            label, _, rest = bullet.partition(": ")
            with self.subTest(bullet=bullet[:60]):
                if not languages_of(label):
                    self.assertTrue(any(bullet.startswith(g) for g in GENERAL_BULLETS),
                                    "a README line that is no language's forms: start it with its language's "
                                    "label, or list it in GENERAL_BULLETS")
                    continue
                self.assertTrue(rest.endswith("."), bullet)
                for form in split_top(rest.rstrip(".")):
                    self.assertIsNotNone(loses(form), f"give the edges this form leaves out in LOSES and in "
                                                      f"engine/src/answers/unread.cc: {form}")

    def test_each_form_is_in_readme(self):
        forms = readme_forms()
        for key in LOSES:
            with self.subTest(form=key):
                self.assertTrue(any(f.startswith(key) for fs in forms.values() for f in fs),
                                "a form README no longer lists: drop it here and in engine/src/answers/unread.cc")

    def test_capabilities_name_the_languages_of_the_table(self):
        text = normalised((SOURCE_DIR / "docs" / "capabilities.md").read_text())
        named = re.search(r"in the words of README's \"What vesk does not do\" \(([^;]+);", text)
        self.assertIsNotNone(named)
        self.assertEqual(named.group(1).split(", "), [row[0] for row in LANGUAGES.values()])


if __name__ == "__main__":
    unittest.main()
