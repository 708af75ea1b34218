"""The handler-pattern and effect calls: patterns, patterns_experimental,
effects, patterns_vs_rev and its twin, on hand-written graphs made through
the test-only probe module, on a git repository made here, and on the bundled
example's web and api services built together."""

import json
import os
import pathlib
import tempfile
import unittest
import warnings

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr, quiet
from test_history import commit, git, write
from vocabulary import CATEGORY, CELL, KIND

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"

FUNCTION, ROUTE, DATA_ENTITY = KIND.FUNCTION, KIND.ROUTE, KIND.DATA_ENTITY
CALLS, HANDLED_BY, ACCESSES_DATA = CATEGORY.CALLS, CATEGORY.HANDLED_BY, CATEGORY.ACCESSES_DATA
POSITION = CELL.POSITION

REPORT_KEYS = ["delta_mode", "handlers", "judged", "skipped_small", "excluded", "role_sources", "populations",
               "divergences", "blind"]
EFFECTS_KEYS = ["seeds", "effects", "counts", "writes", "unresolved", "absence"]
SIGNATURES = {
    "patterns": '($self, min_support=5, min_share=75, scope=None, group_by="service")',
    "patterns_experimental": '($self, min_support=5, min_share=75, scope=None, group_by="service")',
    "effects": "($self, qnames, depth=8, classes=None, writes_only=False, cross_service=False, scope=None)",
}
FUNCTION_SIGNATURES = {
    "patterns_vs_rev": '(repo_path, base="HEAD", min_support=5, min_share=75, scope=None, group_by="service")',
    "patterns_vs_rev_experimental":
        '(repo_path, base="HEAD", min_support=5, min_share=75, scope=None, group_by="service")',
}
PATTERNS_WARNING = "patterns_experimental is deprecated: use patterns (removed in 0.5.2)"
REV_WARNING = "patterns_vs_rev_experimental is deprecated: use patterns_vs_rev (removed in 0.5.2)"


def pos(file, line):
    return [POSITION, "json", json.dumps({"file": file, "start_line": line, "end_line": line + 1})]


def fn(node_id, qname, kind=FUNCTION, cells=()):
    return {"id": node_id, "kind": kind, "name": qname.split("::")[-1], "qname": qname, "cells": list(cells)}


# Two handlers: api::save writes db:orders, api::ping reaches nothing.
SPEC = {
    "repos": [{"repo": 1, "nodes": [
        fn(1, "api::save", cells=[pos("api/h.ts", 1)]), fn(2, "api::ping", cells=[pos("api/h.ts", 5)]),
        fn(10, "POST /orders", ROUTE), fn(11, "GET /ping", ROUTE), fn(20, "db:orders", DATA_ENTITY),
    ], "edges": [[10, 1, HANDLED_BY], [11, 2, HANDLED_BY], [1, 20, ACCESSES_DATA]]}],
    "parse_errors": ["a.ts: boom", "b.ts: bang"],
}


class Surface(unittest.TestCase):
    def test_signatures(self):
        for name, signature in SIGNATURES.items():
            with self.subTest(method=name):
                self.assertEqual(getattr(vesk_py.PyGraph, name).__text_signature__, signature)
        for name, signature in FUNCTION_SIGNATURES.items():
            with self.subTest(function=name):
                self.assertEqual(getattr(vesk_py, name).__text_signature__, signature)
        names = list(vesk_py.__all__)
        self.assertLess(names.index("patterns_vs_rev"), names.index("patterns_vs_rev_experimental"))


class HandMade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = probe.graph_from_json(json.dumps(SPEC))

    def test_report_keys_and_marker(self):
        report, err = quiet(lambda: self.g.patterns(min_support=2))
        self.assertEqual(list(report), REPORT_KEYS)
        self.assertFalse(report["delta_mode"])
        pop = report["populations"][0]
        self.assertEqual((pop["service"], pop["package"], pop["size"], pop["sighted"], pop["status"]),
                         ("api", None, 2, 1, "blind"))
        self.assertEqual(pop["signatures"], [["handler>(no effect)", 1], ["handler>db", 1]])
        self.assertEqual(pop["blind"], [{"handler": "api::ping", "file": "api/h.ts", "line": 6, "route_method": "GET",
                                         "route_path": "/ping"}])
        self.assertIn("[patterns] populations=1 judged=0 handlers=2 divergences=0", err)
        self.assertTrue(err.rstrip().endswith("[patterns] surface=binding mode=graph"), err)
        by_package, _ = quiet(lambda: self.g.patterns(group_by="package"))
        self.assertEqual(by_package["populations"][0]["package"], "api")

    def test_argument_errors(self):
        cases = [
            (lambda: self.g.patterns(min_share=101), ValueError, "min_share is a percentage (0-100), got 101"),
            (lambda: self.g.patterns(min_share=-1), ValueError, None),
            (lambda: self.g.patterns(min_share=75.0), TypeError, None),
            (lambda: self.g.patterns(group_by="Service"), ValueError,
             'group_by is "service" or "package", got "Service"'),
            (lambda: self.g.effects("a.b"), TypeError, None),
            (lambda: self.g.effects([" "]), ValueError, "effects: no seed qname given"),
            (lambda: self.g.effects(["api::save"], classes=["mail"]), ValueError,
             "unknown effect class `mail`; valid: db, email, queue_produce, http_call, event_emit, rpc_call, ws_send, "
             "graphql_op"),
            (lambda: vesk_py.patterns_vs_rev(b".", "HEAD"), TypeError, None),
        ]
        for call, error, message in cases:
            with self.subTest(message=message or error.__name__), self.assertRaises(error) as caught:
                quiet(call)
            if message is not None:
                self.assertEqual(str(caught.exception), message)

    def test_effects_rows_and_absence(self):
        answer, err = quiet(lambda: self.g.effects(["api::save"], writes_only=False))
        self.assertEqual(list(answer), EFFECTS_KEYS)
        self.assertEqual([(r["class"], r["qname"], r["depth"]) for r in answer["effects"]], [("db", "db:orders", 1)])
        self.assertIn("[effects] seeds=1 reached=1 effects=1 (db=1", err)
        empty, _ = quiet(lambda: self.g.effects(["api::ping"]))
        self.assertEqual((empty["absence"]["reason"], empty["absence"]["unparsed_files"]), ("no_edges", 2))
        self.assertEqual(empty["absence"]["note"], "no effect sink is reachable from api::ping within 8 hops")

    def test_experimental_names_warn_once(self):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            report, _ = quiet(lambda: self.g.patterns_experimental(min_support=2))
        self.assertEqual([(w.category, str(w.message)) for w in seen], [(DeprecationWarning, PATTERNS_WARNING)])
        self.assertEqual(report, quiet(lambda: self.g.patterns(min_support=2))[0])
        for call, text in ((lambda: self.g.patterns_experimental(), PATTERNS_WARNING),
                           (lambda: vesk_py.patterns_vs_rev_experimental("/nonexistent/repo"), REV_WARNING)):
            with self.subTest(text=text), warnings.catch_warnings():
                warnings.simplefilter("error")
                with captured_stderr() as err, self.assertRaises(DeprecationWarning) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)
                self.assertNotIn("[patterns]", err[0])
                self.assertNotIn("[delta]", err[0])


ROUTES = """import { Router, Request, Response } from "express";

export async function listUsers(req: Request, res: Response): Promise<void> {
  res.json([]);
}

export async function getUser(req: Request, res: Response): Promise<void> {
  res.json({ id: req.params.id });
}

const router = Router();
router.get("/users", listUsers);
router.get("/users/:id", getUser);
export default router;
"""


class AgainstARevision(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = os.path.join(cls.tmp.name, "repo")
        os.makedirs(cls.repo)
        git(cls.repo, "init", "-q")
        write(cls.repo, "package.json", '{"name": "users", "version": "1.0.0"}\n')
        write(cls.repo, "src/routes.ts", ROUTES)
        commit(cls.repo, "routes")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def stored_graph(self):
        return os.path.exists(os.path.join(self.repo, ".vesk", "graph", "manifest.json"))

    def test_clean_tree_keeps_the_populations_and_drops_the_rows(self):
        delta, err = quiet(lambda: vesk_py.patterns_vs_rev(self.repo))
        graph, _ = quiet(lambda: vesk_py.generate(self.repo).patterns())
        self.assertTrue(delta["delta_mode"])
        self.assertEqual(delta["divergences"], [])
        self.assertEqual(delta["blind"], 0)
        strip = lambda pops: [{k: v for k, v in p.items() if k != "blind"} for p in pops]
        self.assertEqual(strip(delta["populations"]), strip(graph["populations"]))
        self.assertGreater(graph["handlers"], 0)
        self.assertIn("[patterns] delta touched_nodes=0 added_edges=0", err)
        self.assertTrue(err.rstrip().endswith("[patterns] surface=binding mode=delta"), err)
        self.assertFalse(self.stored_graph())

    def test_bad_revisions_raise_and_write_nothing(self):
        for base in ("no-such-rev", "--output=x"):
            with self.subTest(base=base), self.assertRaises(ValueError) as caught:
                quiet(lambda: vesk_py.patterns_vs_rev(self.repo, base=base))
            self.assertIn(f"unknown rev {base}", str(caught.exception))
            self.assertFalse(self.stored_graph())
            self.assertFalse(os.path.exists(os.path.join(self.repo, "x")))
            self.assertFalse(os.path.exists("x"))


@unittest.skipUnless(all((EXAMPLE / s).is_dir() for s in ("api", "web")), "the bundled example is missing")
class WholeRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g, _ = quiet(lambda: vesk_py.generate_many([str(EXAMPLE / "web"), str(EXAMPLE / "api")]))

    def test_fetch_order_calls_the_orders_endpoint(self):
        answer, _ = quiet(lambda: self.g.effects(["fetchOrder"]))
        self.assertEqual(len(answer["effects"]), 1, answer)
        row = answer["effects"][0]
        self.assertEqual((row["class"], row["qname"], row["depth"]), ("http_call", "endpoint:GET:/api/orders/${…}", 1))
        self.assertEqual([(h["category"], h["site_file"], h["site_line"]) for h in row["path"]],
                         [("CALLS", "src/api/orders.ts", 15)])
        self.assertEqual([(d["qname"], d["kind"], d["category"]) for d in row["downstream"]],
                         [("GET /api/orders/:id", "ROUTE", "HTTP_CALLS")])
        self.assertEqual(answer["writes"], 1)

    def test_api_handlers_reach_the_store_through_the_repository_interface(self):
        # The service holds an OrderRepository, an interface: its calls bind
        # to the interface's methods, which the implementations implement.
        # The health check's handler, written inline, reaches nothing.
        report, _ = quiet(lambda: self.g.patterns())
        self.assertEqual(len(report["populations"]), 1)
        pop = report["populations"][0]
        self.assertEqual((pop["service"], pop["size"], pop["status"]), ("api", 4, "too_small"))
        self.assertEqual(pop["signatures"], [["handler>service>repository>db", 3], ["handler>(no effect)", 1]])
        self.assertEqual([b["handler"] for b in pop["blind"]], ["src::server::createApp::GET /health"])


if __name__ == "__main__":
    unittest.main()
