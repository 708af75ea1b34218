"""The lookup and text calls: find, coverage, project_roots, dense_text,
dense_text_full, dense_text_subset and prose, on hand-written graphs made
through the test-only probe module, and on the bundled example and an empty
directory built end to end."""

import json
import os
import pathlib
import sys
import tempfile
import types
import unittest

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"

MODULE, CLASS, FUNCTION, METHOD, ROUTE = KIND.MODULE, KIND.CLASS, KIND.FUNCTION, KIND.METHOD, KIND.ROUTE
PROJECT = KIND.PROJECT
CALLS, HANDLED_BY, DEFINES = CATEGORY.CALLS, CATEGORY.HANDLED_BY, CATEGORY.DEFINES
CODE, DOC, POSITION, ORIGIN = CELL.CODE, CELL.DOC, CELL.POSITION, CELL.ORIGIN

FOUND_KEYS = ["id", "qname", "name", "kind", "live", "repo", "file", "line", "match"]
ABSENCE_KEYS = ["tier", "reason", "query", "note", "mechanisms", "caveats", "suggestions", "nodes_searched",
                "unparsed_files", "possible", "possible_rest"]
COVERAGE_KEYS = ["language", "edge_category", "note", "verify", "edges_found"]
PROJECT_KEYS = ["qname", "label", "ecosystem", "manifest", "path"]
EMPTY_DENSE = "[LEGEND]\n> depends    * entry point    @ external\n\n[TOPOLOGY]\n\n"
KIND_NAMES = ("MODULE, CLASS, FUNCTION, METHOD, ROUTE, PACKAGE, INTERFACE, STRUCT, ENDPOINT, ENUM, GRPC_SERVICE, "
              "GRPC_CLIENT, QUEUE_CONSUMER, QUEUE_PRODUCER, GRAPHQL_RESOLVER, GRAPHQL_OPERATION, WS_HANDLER, "
              "WS_CLIENT, EVENT_HANDLER, EVENT_EMITTER, CLI_COMMAND, CLI_INVOCATION, DATABASE, CACHE, BLOB_STORE, "
              "SEARCH_INDEX, EMAIL_SERVICE, COMPONENT, HOOK, SERVICE, DIRECTIVE, PIPE, GUARD, COMPOSABLE, "
              "ATTRIBUTE, DATA_ENTITY, CRON_JOB, CONFIG_KEY, INFRA_RESOURCE, PACKAGE_DEP, REGION, DOC_SECTION, "
              "STATE_VAR, DOC_SPACE, PROJECT, MESSAGE_TYPE, GRPC_SERVER, RPC_PROCEDURE, RPC_CALL")


def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end},
                                         separators=(",", ":"))]


SPEC = {
    "repos": [{"repo": 1, "nodes": [
        {"id": 1, "kind": FUNCTION, "name": "save", "qname": "svc::orders::save",
         "cells": [pos("api/src/services/orderService.ts", 21, 30), [CODE, "text", "export async function save() {\n}\n"]]},
        {"id": 2, "kind": METHOD, "name": "save", "qname": "repo::Memory::save", "cells": [pos("api/src/repo.ts", 7, 9)]},
        {"id": 3, "kind": ROUTE, "name": "POST /orders", "qname": "POST /orders"},
        {"id": 4, "kind": FUNCTION, "name": "saveAll", "qname": "svc::orders::saveAll",
         "cells": [pos("web/src/x.kt", 0, 1), [DOC, "text", "Saves them all.\nTwice."]]},
        {"id": 5, "kind": PROJECT, "name": "api", "qname": "project:api",
         "cells": [[ORIGIN, "json", '{"label":"shop-api","ecosystem":"npm","manifest":"api/package.json"}']]},
        {"id": 6, "kind": MODULE, "name": "orderService", "qname": "svc::orders"},
    ], "edges": [[3, 1, HANDLED_BY], [1, 2, CALLS], [6, 1, DEFINES]]}],
    "parse_errors": ["web/src/broken.ts: boom", "web/src/other.ts: bang", "x.ts: no"],
}


def make(spec=SPEC):
    return probe.graph_from_json(json.dumps(spec))


class Find(unittest.TestCase):
    def test_rows_and_key_order(self):
        g = make()
        with captured_stderr() as err:
            answer = g.find("save")
        self.assertEqual(list(answer), ["results", "absence"])
        self.assertIsNone(answer["absence"])
        rows = answer["results"]
        for row in rows:
            self.assertEqual(list(row), FOUND_KEYS)
        first = rows[0]
        self.assertEqual((first["id"], first["kind"], first["match"]), (1, "FUNCTION", "exact_name"))
        self.assertEqual((first["file"], first["line"]), ("api/src/services/orderService.ts", 22))
        self.assertTrue(first["live"])  # the route reaches it
        self.assertEqual([r["match"] for r in rows], ["exact_name", "exact_name", "name_prefix"])
        self.assertIn("[find] query='save' matched=3 tiers=exact_name:2,name_prefix:1 top_k=20", err[0])
        self.assertIn("[live] annotate surface=find rows=3 live=", err[0])

    def test_live_set_is_computed_once(self):
        g = make()
        with captured_stderr() as err:
            g.find("save")
            g.find("order")
        self.assertEqual(err[0].count("[live] profile=code"), 1)

    def test_repeated_finds_agree_with_a_fresh_instance(self):
        # One instance keeps its search index across calls; every answer must
        # equal the same call's answer on a fresh instance, whatever came before
        # (a one-row search first leaves the degrees to a later call).
        calls = [("saveAll", {}), ("save", {}), ("order", {"top_k": 0}), ("save", {"kinds": ["METHOD"]}),
                 ("save", {"scope": "api"}), ("svc", {"top_k": 1}), ("   ", {}), ("save", {})]
        g = make()
        answers = [g.find(q, **kw) for q, kw in calls]
        self.assertEqual(answers[1], answers[-1])
        for (q, kw), got in zip(calls, answers):
            self.assertEqual(got, make().find(q, **kw), (q, kw))

    def test_find_after_a_graph_change_sees_it(self):
        def matches(answer):
            return {r["id"]: (r["name"], r["match"]) for r in answer["results"]}

        g = make()
        self.assertEqual(matches(g.find("save"))[2], ("save", "exact_name"))
        probe.rename_node(g, 2, "store")
        self.assertEqual(matches(g.find("save"))[2], ("store", "qname_suffix"))  # repo::Memory::save
        rows = g.find("store")["results"]
        self.assertEqual((rows[0]["id"], rows[0]["name"], rows[0]["match"]), (2, "store", "exact_name"))
        renamed = json.loads(json.dumps(SPEC))
        renamed["repos"][0]["nodes"][1]["name"] = "store"
        fresh = make(renamed)
        for q in ("save", "store", "sto", "Memory"):
            self.assertEqual(g.find(q, top_k=0), fresh.find(q, top_k=0), q)

    def test_positional_keyword_and_top_k(self):
        g = make()
        self.assertEqual(g.find("save", 1), g.find(query="save", top_k=1))
        self.assertEqual(len(g.find("save", top_k=1)["results"]), 1)
        self.assertEqual(len(g.find("save", top_k=0)["results"]), 3)
        self.assertEqual(g.find("save", top_k=True), g.find("save", top_k=1))

    def test_blank_query_is_an_absence(self):
        g = make()
        answer = g.find("   ")
        self.assertEqual(answer["results"], [])
        absence = answer["absence"]
        self.assertEqual(list(absence), ABSENCE_KEYS)
        self.assertEqual(absence["note"], "the query is empty, so it matches nothing")
        self.assertEqual((absence["tier"], absence["reason"], absence["query"]), ("FACT", "no_match", "   "))
        self.assertEqual(absence["unparsed_files"], 3)
        self.assertEqual(absence["nodes_searched"], 6)

    def test_kinds(self):
        g = make()
        rows = g.find("save", kinds=["function", "Method"])["results"]
        self.assertEqual(sorted(r["kind"] for r in rows), ["FUNCTION", "FUNCTION", "METHOD"])
        self.assertEqual([r["id"] for r in g.find("save", kinds=["METHOD"])["results"]], [2])
        self.assertEqual(g.find("save", kinds=[]), g.find("save", kinds=None))
        with self.assertRaises(ValueError) as ctx:
            g.find("save", kinds=["function", " function"])
        self.assertEqual(str(ctx.exception), f"unknown kind ' function'; valid kinds: {KIND_NAMES}")
        with self.assertRaises(TypeError):
            g.find("x", kinds="FUNCTION")
        none = g.find("nothing", kinds=["FUNCTION", "class"])["absence"]
        self.assertEqual(none["note"], "no FUNCTION / CLASS node matches `nothing` by name or qname in any find tier")

    def test_scope(self):
        g = make()
        rows = g.find("save", scope="api")["results"]  # the project path
        self.assertEqual({r["id"] for r in rows}, {1, 2})
        rows = g.find("save", scope="shop-api")["results"]  # the project label
        self.assertEqual({r["id"] for r in rows}, {1, 2})
        emptied = g.find("saveAll", scope="api/src")["absence"]
        self.assertEqual(emptied["note"], "1 result outside scope `api/src`")
        self.assertEqual(emptied["unparsed_files"], 3)

    def test_argument_errors(self):
        g = make()
        # The wording of these two is the shared argument unpacker's.
        with self.assertRaises(TypeError) as ctx:
            g.find()
        self.assertIn("'query'", str(ctx.exception))
        with self.assertRaises(TypeError) as ctx:
            g.find("x", top_k=5, query="y")
        self.assertIn("query", str(ctx.exception))
        with self.assertRaises(ValueError):
            g.find("x", top_k=-1)
        with self.assertRaises(TypeError) as ctx:
            g.find("x", top_k=2.0)
        self.assertTrue(str(ctx.exception).startswith("argument 'top_k': "))
        with self.assertRaises(TypeError):
            g.find("x", top_k=None)
        self.assertEqual(g.find("x", scope=None), g.find("x"))


class HostJson(unittest.TestCase):
    def test_answers_go_through_the_hosts_json_module(self):
        # Every answer is JSON text handed to the json module's loads, looked up
        # on each call, so a replaced module answers instead.
        g = make()
        calls = {
            "find": lambda: g.find("save"),
            "coverage": g.coverage,
            "project_roots": g.project_roots,
            "pack_ids": lambda: g.pack_ids([1]),
            "why": lambda: g.why("svc::orders::save", "repo::Memory::save"),
            "implementors": lambda: g.implementors("svc::orders::save"),
            "resolve": lambda: g.resolve("x"),
            "blast_radius": lambda: g.blast_radius(["svc::orders::save"]),
            "governing_docs": lambda: g.governing_docs("svc::orders::save"),
        }
        with captured_stderr():
            real = {name: call() for name, call in calls.items()}
        fake = types.ModuleType("json")
        fake.loads = lambda text: ("fake", text)
        saved = sys.modules["json"]
        sys.modules["json"] = fake
        try:
            with captured_stderr():
                got = {name: call() for name, call in calls.items()}
        finally:
            sys.modules["json"] = saved
        for name, answer in got.items():
            with self.subTest(call=name):
                self.assertEqual(answer[0], "fake")
                self.assertEqual(json.loads(answer[1]), real[name])


class CoverageAndRoots(unittest.TestCase):
    def test_coverage(self):
        g = make()
        with captured_stderr() as err:
            notes = g.coverage()
        self.assertIsInstance(notes, list)
        for n in notes:
            self.assertEqual(list(n), COVERAGE_KEYS)
        languages = {n["language"] for n in notes}
        self.assertEqual(languages, {"*", "typescript", "kotlin"})
        calls = [n for n in notes if n["language"] == "*" and n["edge_category"] == "CALLS"]
        self.assertEqual(calls[0]["edges_found"], 1)
        self.assertIn("[coverage] kotlin: residual rows declared", err[0])

    def test_project_roots(self):
        g = make()
        roots = g.project_roots()
        self.assertEqual(roots, [{"qname": "project:api", "label": "shop-api", "ecosystem": "npm",
                                  "manifest": "api/package.json", "path": "api"}])
        self.assertEqual(list(roots[0]), PROJECT_KEYS)
        self.assertEqual(make({"repos": []}).project_roots(), [])


class Text(unittest.TestCase):
    def test_dense_text(self):
        g = make()
        text = g.dense_text()
        self.assertTrue(text.startswith("[LEGEND]\n> depends    * entry point    @ external\n"))
        self.assertIn("\n[TOPOLOGY]\nPOST /orders * > svc::orders::save\nsvc::orders::save > repo::Memory::save\n",
                      text)
        self.assertIn(":code       export async function save() {…\n", text)
        self.assertIn(":code\n  export async function save() {\n  }\n", g.dense_text_full())
        self.assertEqual(make({"repos": []}).dense_text(), EMPTY_DENSE)

    def test_dense_text_subset(self):
        g = make()
        self.assertEqual(g.dense_text_subset([]), EMPTY_DENSE)
        self.assertEqual(g.dense_text_subset([999]), EMPTY_DENSE)
        part = g.dense_text_subset((1, 2), full=True)
        self.assertIn("[svc::orders::save]\n", part)
        self.assertNotIn("saveAll", part)
        self.assertIn(":code\n  export", part)
        self.assertIn(":code       export", g.dense_text_subset([1, 2]))
        with self.assertRaises(TypeError):
            g.dense_text_subset("12")
        with self.assertRaises(TypeError):
            g.dense_text_subset([1], full=1)
        with self.assertRaises(ValueError):
            g.dense_text_subset([-1])

    def test_prose(self):
        g = make()
        self.assertEqual(g.prose([4, 6]),
                         "FUNCTION svc::orders::saveAll [web/src/x.kt:1-2]\n    Saves them all.\n    Twice.\n\n"
                         "MODULE svc::orders\n\n")
        self.assertEqual(g.prose([]), "")
        with self.assertRaises(TypeError):
            g.prose("4")


class Example(unittest.TestCase):
    """The bundled example and an empty directory through the real build."""

    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.vesk_py = vesk_py

    def build(self, *paths):
        with captured_stderr():
            return self.vesk_py.generate_many([str(p) for p in paths]) if len(paths) > 1 \
                else self.vesk_py.generate(str(paths[0]))

    @unittest.skipUnless((EXAMPLE / "web").is_dir() and (EXAMPLE / "api").is_dir(), "bundled example missing")
    def test_find_save_on_the_example(self):
        g = self.build(EXAMPLE / "web", EXAMPLE / "api")
        with captured_stderr():
            rows = g.find("save")["results"]
            blank = g.find(" \t ")
        self.assertEqual(blank["results"], [])
        self.assertEqual((blank["absence"]["reason"], blank["absence"]["note"]),
                         ("no_match", "the query is empty, so it matches nothing"))
        self.assertTrue(rows)
        for row in rows:
            self.assertEqual(list(row), FOUND_KEYS)
        functions = [r for r in rows if r["kind"] == "FUNCTION" and r["name"] == "save"]
        self.assertEqual(len(functions), 1, rows)
        self.assertEqual(functions[0]["match"], "exact_name")
        self.assertTrue(functions[0]["file"].endswith("src/services/orderService.ts"))
        self.assertEqual(functions[0]["line"], 22)
        with captured_stderr():
            self.assertEqual(g.find("save", kinds=["function"])["results"][0]["id"], functions[0]["id"])
            roots = g.project_roots()
            notes = g.coverage()
        for root in roots:
            self.assertEqual(list(root), PROJECT_KEYS)
        self.assertTrue(any(n["language"] == "typescript" for n in notes))
        for n in notes:
            self.assertEqual(list(n), COVERAGE_KEYS)
        with captured_stderr():
            self.assertIn(functions[0]["name"], g.dense_text())
        prose = g.prose([functions[0]["id"]])
        self.assertTrue(prose.startswith(f"FUNCTION {functions[0]['qname']} ["), prose)

    def test_dense_text_of_an_empty_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            g = self.build(tmp)
            self.assertEqual(g.node_count(), 0)
            self.assertEqual(g.dense_text(), EMPTY_DENSE)
            self.assertEqual(g.dense_text_full(), EMPTY_DENSE)
            self.assertEqual(g.prose([]), "")
            self.assertEqual(g.project_roots(), [])
            self.assertEqual(g.coverage()[0]["language"], "*")


class ScopesAcrossRepositories(unittest.TestCase):
    """Every repository's root project has the path "."; a scope naming one by
    its label must still keep to that repository."""

    PAY = "export function charge() {{ return total(); }}\nexport function total() {{ return {}; }}\n"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.tmp.name)
        for name, value in (("billing", 1), ("shipping", 2)):
            (root / name / "src").mkdir(parents=True)
            (root / name / "package.json").write_text(json.dumps({"name": name}))
            (root / name / "src" / "pay.ts").write_text(cls.PAY.format(value))
        with captured_stderr():
            cls.g = vesk_py.generate_many([str(root / "billing"), str(root / "shipping")])
            # A repository built alone gets the same node ids as in the pair.
            cls.ids = {name: {r["qname"]: r["id"] for r in json.loads(vesk_py.generate(str(root / name)).nodes_json())}
                       for name in ("billing", "shipping")}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def quiet(self, call):
        with captured_stderr() as err:
            value = call()
        return value, err[0]

    def test_find_keeps_to_the_named_project(self):
        for scope in ("billing", "shipping"):
            found, _ = self.quiet(lambda: self.g.find("charge", scope=scope))
            self.assertEqual([r["id"] for r in found["results"]], [self.ids[scope]["src::pay::charge"]], scope)
        both, _ = self.quiet(lambda: self.g.find("charge", scope="src"))  # a path keeps its meaning
        self.assertEqual(len(both["results"]), 2)

    def test_blast_radius_seeds_and_rows_stay_in_the_named_project(self):
        for scope in ("billing", "shipping"):
            answer, _ = self.quiet(lambda: self.g.blast_radius("total", direction="backward", scope=scope))
            self.assertEqual([s["id"] for s in answer["seeds"]], [self.ids[scope]["src::pay::total"]], scope)
            self.assertEqual([r["id"] for r in answer["results"]], [self.ids[scope]["src::pay::charge"]], scope)

    def test_pack_holds_only_the_named_project(self):
        packed, _ = self.quiet(lambda: self.g.pack("charge", scope="billing"))
        self.assertIn("return 1;", packed["text"])
        self.assertNotIn("return 2;", packed["text"])


if __name__ == "__main__":
    unittest.main()
