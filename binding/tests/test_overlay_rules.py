"""Architecture rules declared in .vesk/overlay.toml, through whole builds of a
small TypeScript repository without any package manifest: folders as rule
scopes, every rule the check cannot decide named with why (in check() and as
an orphaned_rule row), and a candidate accepted twice written once."""

import os
import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

SOURCES = {
    "src/graphql/schema.ts": "export function resolveUser(id: string) { return { id }; }\n",
    "src/app/page.ts": 'import { resolveUser } from "../graphql/schema";\n'
                       "export function render() { return resolveUser(\"1\"); }\n",
    "src/lib/util.ts": "export function helper() { return 1; }\n",
    "src/cyc/a.ts": 'import { b } from "./b";\nexport function a() { return b(); }\n',
    "src/cyc/b.ts": 'import { a } from "./a";\nexport function b() { return a(); }\n',
    # d imports c only through the overlay's edge: a cycle with a heuristic hop.
    "src/cyc2/c.ts": 'import { d } from "./d";\nexport function c() { return d(); }\n',
    "src/cyc2/d.ts": "export function d() { return 1; }\n",
}
DECLARED_IMPORT = '[[edge]]\nfrom = "src::cyc2::d"\nto = "src::cyc2::c"\ncategory = "IMPORTS"\n'


# (id, stanza body, where it goes): "violated" and "kept" rules are checked,
# an error names the rest with a piece of its reason.
RULES = [
    ("no-graphql", 'kind = "forbid_edge"\nfrom = "src/app"\nto = "src/graphql"', ("violated", "forbid_edge")),
    ("lib-stays-pure", 'kind = "forbid_edge"\nfrom = "src/lib/"\nto = "./src/app"', ("kept", None)),
    ("no-cycles-in-cyc", 'kind = "no_cycle"\nscope = "src/cyc"', ("violated", "no_cycle")),
    ("no-cycles-in-cyc2", 'kind = "no_cycle"\nscope = "src/cyc2/"', ("violated", "no_cycle")),
    ("typo", 'kind = "forbid_edge"\nfrom = "src/app"\nto = "src/graphq"',
     ("error", "to scope `src/graphq` matches no located node")),
    ("bad-category", 'kind = "forbid_edge"\nfrom = "src/app"\nto = "src/graphql"\ncategories = ["IMPORT"]',
     ("error", 'not read: category "IMPORT" is not an edge category name')),
    ("bad-kind", 'kind = "forbid"\nfrom = "src/app"\nto = "src/graphql"',
     ("error", 'not read: kind "forbid" is not one of')),
    ("lost-anchor", 'kind = "invariant"\ntext = "no globals"\nanchor = "gone::f"', ("error", "anchor=gone::f")),
]


def write_repo(root, overlay=None):
    for rel, text in SOURCES.items():
        path = pathlib.Path(root, rel)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    if overlay is not None:
        pathlib.Path(root, ".vesk").mkdir(exist_ok=True)
        pathlib.Path(root, ".vesk", "overlay.toml").write_text(overlay, encoding="utf-8")


def rules_overlay():
    text, lines = "version = 1\n\n" + DECLARED_IMPORT, {}
    for rule_id, body, _ in RULES:
        text += "\n"
        lines[rule_id] = text.count("\n") + 1
        text += f'[[constraint]]\nid = "{rule_id}"\n{body}\n'
    return text, lines


class FolderScopedRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = cls.tmp.name
        overlay, cls.lines = rules_overlay()
        write_repo(cls.repo, overlay)
        with captured_stderr():
            g = vesk_py.generate(cls.repo)
            cls.report = g.check()
            cls.rows = g.gaps(category="orphaned_rule")["rows"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_declared_rule_is_checked_or_named(self):
        report = self.report
        self.assertEqual(report["rules"], len(RULES))
        errors = dict(report["errors"])
        violated = {v["rule_id"]: v for v in report["violations"]}
        for rule_id, _, (outcome, detail) in RULES:
            with self.subTest(rule=rule_id):
                if outcome == "error":
                    self.assertIn(detail, errors.get(rule_id, ""))
                    self.assertNotIn(rule_id, violated)
                else:
                    self.assertNotIn(rule_id, errors)
                    self.assertEqual(violated[rule_id]["rule_kind"] if rule_id in violated else None, detail)
        self.assertEqual(report["checked"], sum(1 for _, _, (o, _) in RULES if o != "error"))
        self.assertEqual(len(errors), len(report["errors"]))

    def test_folder_to_folder_forbid_edge_finds_the_import(self):
        [violation] = [v for v in self.report["violations"] if v["rule_id"] == "no-graphql"]
        self.assertEqual(violation["decl"], f".vesk/overlay.toml:{self.lines['no-graphql']}")
        self.assertIn(("src::app::page", "src::graphql::schema", "IMPORTS", "src/app/page.ts", 1),
                      [(e["from_qname"], e["to_qname"], e["category"], e["file"], e["line"])
                       for e in violation["evidence"]])

    def test_one_cycle_has_one_tier(self):
        with captured_stderr():
            cycles = {tuple(c["members"]): c["tier"] for c in vesk_py.generate(self.repo).cycles(kind="import")}
        for rule_id, members, tier in (("no-cycles-in-cyc", ("src::cyc::a", "src::cyc::b"), "derived"),
                                       ("no-cycles-in-cyc2", ("src::cyc2::c", "src::cyc2::d"), "heuristic")):
            with self.subTest(rule=rule_id):
                [violation] = [v for v in self.report["violations"] if v["rule_id"] == rule_id]
                self.assertEqual((violation["tier"], cycles[members]), (tier, tier))

    def test_each_unchecked_rule_is_an_orphaned_rule_row(self):
        rows = {r["detail"].split(" ")[2]: r for r in self.rows}
        expected = {rule_id: detail for rule_id, _, (outcome, detail) in RULES if outcome == "error"}
        self.assertEqual(sorted(rows), sorted(expected))
        for rule_id, detail in expected.items():
            row = rows[rule_id]
            self.assertEqual((row["kind"], row["line"], row["suggest"]), ("constraint", self.lines[rule_id], "remove"))
            self.assertIn(detail, row["detail"])
        # A row of a rule the reader dropped is removed by its gap id like any other.
        with captured_stderr():
            dry = vesk_py.overlay_accept(self.repo, remove=[rows["bad-kind"]["id"], rows["typo"]["id"]], dry_run=True)
        self.assertEqual((dry["removed"], dry["written"]), (2, False))
        self.assertIn('-id = "bad-kind"\n', dry["diff"])
        self.assertIn('-id = "typo"\n', dry["diff"])

    def test_each_unplaced_component_or_layer_is_an_error_and_a_row(self):
        overlay = ('version = 1\n\n[[component]]\nname = "app"\npaths = ["src/app"]\n\n'
                   '[[component]]\nname = "billing"\npaths = ["src/billing"]\n\n'
                   '[[layer]]\nname = "top"\ncomponents = ["app"]\n\n'
                   '[[layer]]\nname = "ghosts"\ncomponents = ["ghost"]\n')
        with tempfile.TemporaryDirectory() as repo:
            write_repo(repo, overlay)
            with captured_stderr():
                g = vesk_py.generate(repo)
                errors = g.check()["errors"]
                rows = g.gaps(category="orphaned_rule")["rows"]
            # (error id, line): a component with no code under its path, a
            # layer naming a component nobody declared.
            self.assertEqual([(e[0], e[1].split(" ")[0]) for e in errors],
                             [("component:billing", ".vesk/overlay.toml:7"), ("layer:ghosts", ".vesk/overlay.toml:15")])
            self.assertEqual([(r["kind"], r["qname"], r["line"], r["suggest"]) for r in rows],
                             [("component", "billing", 7, "remove"), ("layer", "ghosts", 15, "remove")])
            for row, (_, message) in zip(rows, errors):
                self.assertIn(message.split(" ", 1)[1], row["detail"])
            with captured_stderr():
                dry = vesk_py.overlay_accept(repo, remove=[r["id"] for r in rows], dry_run=True)
        self.assertEqual((dry["removed"], dry["written"]), (2, False))
        self.assertIn('-name = "billing"\n', dry["diff"])
        self.assertIn('-name = "ghosts"\n', dry["diff"])
        self.assertNotIn('-name = "app"\n', dry["diff"])

    def test_a_second_copy_the_reader_dropped_is_removed_and_the_first_kept(self):
        # The second of each pair is dropped by the reader (a name or id twice).
        stanzas = ['[[component]]\nname = "app"\npaths = ["src/app"]\n',
                   '[[layer]]\nname = "top"\ncomponents = ["app"]\n',
                   '[[constraint]]\nid = "c"\nkind = "no_cycle"\nscope = "src/cyc"\n']
        once = "version = 1\n" + "".join("\n" + s for s in stanzas)
        with tempfile.TemporaryDirectory() as repo:
            write_repo(repo, once + "".join("\n" + s for s in stanzas))
            with captured_stderr():
                rows = vesk_py.generate(repo).gaps(category="orphaned_rule")["rows"]
            self.assertEqual([(r["kind"], r["line"]) for r in rows],
                             [("component", 16), ("layer", 20), ("constraint", 24)])
            with captured_stderr():
                removed = vesk_py.overlay_accept(repo, remove=[r["id"] for r in rows])
            self.assertEqual((removed["removed"], removed["written"]), (3, True))
            self.assertEqual(pathlib.Path(repo, ".vesk", "overlay.toml").read_text(encoding="utf-8"), once)

    def test_a_rule_the_graph_does_not_hold_is_an_error(self):
        rule = '[[constraint]]\nid = "{}"\nkind = "no_cycle"\nscope = "src"\n'
        with tempfile.TemporaryDirectory() as repo:
            write_repo(repo, "version = 1\n" + rule.format("first"))
            with captured_stderr():
                g = vesk_py.generate(repo)
            # The file changes after the build: the graph holds the first rule only.
            write_repo(repo, "version = 1\n" + rule.format("first") + rule.format("second"))
            with captured_stderr():
                report = g.check()
        self.assertEqual((report["rules"], report["checked"]), (2, 1))
        self.assertEqual([e[0] for e in report["errors"]], ["second"])
        self.assertIn(".vesk/overlay.toml:6 not in this graph", report["errors"][0][1])

    def test_a_rule_applies_to_the_repository_that_declares_it(self):
        no_cycle = '[[constraint]]\nid = "{}"\nkind = "no_cycle"\n{}'
        with tempfile.TemporaryDirectory() as tmp:
            one, two = pathlib.Path(tmp, "one"), pathlib.Path(tmp, "two")
            write_repo(one, "version = 1\n" + no_cycle.format("one-cyc", 'scope = "src/cyc"\n'))
            (two / "src" / "cyc").mkdir(parents=True)
            (two / "src" / "cyc" / "a.ts").write_text("export function a() { return 1; }\n")
            (two / ".vesk").mkdir()
            (two / ".vesk" / "overlay.toml").write_text(
                "version = 1\n" + no_cycle.format("two-all", "") + no_cycle.format("two-cyc", 'scope = "src/cyc"\n'))
            with captured_stderr():
                report = vesk_py.generate_many([str(one), str(two)]).check()
        self.assertEqual((report["rules"], report["checked"], report["errors"]), (3, 3, []))
        self.assertEqual([v["rule_id"] for v in report["violations"]], ["one-cyc"])

    def test_a_file_set_aside_whole_is_an_error(self):
        with tempfile.TemporaryDirectory() as repo:
            write_repo(repo, 'version = 1\n[[constraint]]\nid = "x"\nkind = "no_cycle"\nseverity = "error"\n')
            with captured_stderr():
                report = vesk_py.generate(repo).check()
        self.assertEqual(report["rules"], 0)
        [(rule_id, message)] = report["errors"]
        self.assertEqual(rule_id, ".vesk/overlay.toml")
        self.assertTrue(message.startswith(".vesk/overlay.toml:5: unknown field `severity`"), message)
        self.assertTrue(message.endswith("the whole file is ignored; none of its rules is checked"), message)


CANDIDATE = """# gap: {gap}
[[edge]]
from = "src::app::page::render"
to = "src::lib::util::helper"
category = "CALLS"

[[wrapper]]
call = "apiPut"
kind = "http"
method = "PUT"
path_arg = 0

[[route_prefix]]
scope = "."
prefix = "/api"
"""

# The same stanzas, keys reordered, requoted and spaced otherwise.
AGAIN = """[[route_prefix]]
prefix='/api'
scope = "."

[[edge]]
category = 'CALLS'
to   =   "src::lib::util::helper"
from = "src::app::page::render"  # again

[[wrapper]]
path_arg = 0
method = "PUT"
kind = "http"
call = "apiPut"
"""


class AcceptedTwice(unittest.TestCase):
    def test_each_stanza_is_written_once(self):
        with tempfile.TemporaryDirectory() as repo:
            write_repo(repo)
            overlay = os.path.join(repo, ".vesk", "overlay.toml")
            with captured_stderr():
                rows = vesk_py.overlay_propose([repo], categories=["dead_symbol"])["rows"]
            candidate = CANDIDATE.format(gap=rows[0]["id"])
            with captured_stderr():
                first = vesk_py.overlay_accept(repo, candidate)
            self.assertEqual((first["added"], first["duplicates"], first["written"]),
                             ({"edge": 1, "route_prefix": 1, "wrapper": 1}, 0, True))
            with open(overlay, encoding="utf-8") as f:
                once = f.read()
            for text in (candidate, AGAIN):
                with self.subTest(candidate=text[:20]):
                    with captured_stderr():
                        again = vesk_py.overlay_accept(repo, text)
                    self.assertEqual((again["added"], again["duplicates"], again["written"], again["diff"]),
                                     ({}, 3, False, ""))
                    with open(overlay, encoding="utf-8") as f:
                        self.assertEqual(f.read(), once)

            # A copy left by a hand edit is a redundant_rule row, also when it
            # spells out the origin the reader gives it anyway; removing it by
            # its gap id keeps the first.
            copy_line = once.count("\n") + 2
            for extra in ("", "origin = \"llm\"\n"):
                with self.subTest(extra=extra):
                    with open(overlay, "a", encoding="utf-8") as f:
                        f.write("\n[[edge]]\ncategory = \"CALLS\"\nfrom = 'src::app::page::render'\n"
                                "to = \"src::lib::util::helper\"\n" + extra)
                    with captured_stderr():
                        rows = vesk_py.generate(repo).gaps(category="redundant_rule")["rows"]
                    [row] = [r for r in rows if r["detail"].endswith("(duplicate stanza)")]
                    self.assertEqual((row["kind"], row["line"], row["qname"], row["suggest"]),
                                     ("edge", copy_line, "src::app::page::render", "remove"))
                    with captured_stderr():
                        removed = vesk_py.overlay_accept(repo, remove=[row["id"]])
                    self.assertEqual((removed["removed"], removed["written"]), (1, True))
                    with open(overlay, encoding="utf-8") as f:
                        self.assertEqual(f.read(), once)


# A gateway mounts svc's routes under /gw; api's stay where they are.
MOUNTED = {
    ".vesk/overlay.toml": 'version = 1\n\n[[route_prefix]]\nscope = "svc"\nprefix = "/gw"\n',
    "svc/package.json": '{"name": "svc", "dependencies": {"express": "4"}}\n',
    "svc/index.js": "const express = require('express');\nconst app = express();\n"
                    "app.post('/users/register', (req, res) => res.send('ok'));\napp.listen(3000);\n",
    "api/package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "api/index.js": "const express = require('express');\nconst app = express();\n"
                    "app.get('/health', (req, res) => res.send('ok'));\napp.listen(3001);\n",
    "web/package.json": '{"name": "web"}\n',
    "web/src/signup.js": "export async function signup(user) {\n"
                         "  return fetch('/gw/users/register', { method: 'POST', body: JSON.stringify(user) });\n}\n",
}


class MountedRoutesServe(unittest.TestCase):
    """serves() answers a path a [[route_prefix]] stanza mounts, as the
    service map links the request sent to it."""

    def test_serves_answers_mounted_paths(self):
        # (request, the (file, line) of the routes that serve it)
        cases = [
            ("POST /gw/users/register", [("svc/index.js", 3)]),
            ("/gw/users/register", [("svc/index.js", 3)]),
            ("POST http://gateway/gw/users/register", [("svc/index.js", 3)]),
            ("POST /users/register", [("svc/index.js", 3)]),
            ("GET /gw/users/register", []),
            ("GET /gw/health", []),
            ("GET /health", [("api/index.js", 3)]),
        ]
        with tempfile.TemporaryDirectory() as repo:
            for rel, text in MOUNTED.items():
                path = pathlib.Path(repo, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            for overlay in (True, False):
                with captured_stderr():
                    g = vesk_py.generate(repo, overlay=overlay)
                    links = {(l["from"], l["to"]) for l in g.service_map()["links"]}
                self.assertEqual(links, {("web", "svc")} if overlay else set())
                for request, served in cases:
                    with self.subTest(overlay=overlay, request=request):
                        with captured_stderr():
                            answer = g.serves(request)
                        mounted = request.split()[-1].removeprefix("http://gateway").startswith("/gw/")
                        want = [] if mounted and not overlay else served
                        self.assertEqual([(r["file"], r["line"]) for r in answer["results"]], want)


if __name__ == "__main__":
    unittest.main()
