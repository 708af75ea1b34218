"""PyGraph.check: the architecture rules a hand-written graph holds in a
CONSTRAINT cell, evaluated through the test-only probe module."""

import json
import unittest

import vesk_graph_probe as probe
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

FUNCTION = KIND.FUNCTION
POSITION, CONSTRAINT = CELL.POSITION, CELL.CONSTRAINT
CALLS = CATEGORY.CALLS
KEYS = ["rules", "checked", "unchecked", "errors", "violations", "reflexion"]


def fn(node_id, qname, file, cells=()):
    return {"id": node_id, "kind": FUNCTION, "name": qname.split("::")[-1], "qname": qname,
            "cells": [[POSITION, "json", json.dumps({"file": file, "start_line": 0, "end_line": 0})], *cells]}


def graph(rules, edges=()):
    holder = [CONSTRAINT, "json", json.dumps(rules)]
    nodes = [fn(1, "web::w", "src/web/w.ts", [holder]), fn(2, "api::a", "src/api/a.ts"), fn(3, "db::d", "src/db/d.ts")]
    return probe.graph_from_json(json.dumps({"repos": [{"repo": 1, "nodes": nodes, "edges": list(edges)}]}))


class Check(unittest.TestCase):
    def test_no_rule(self):
        with captured_stderr() as err:
            answer = graph([]).check()
        self.assertEqual(answer, {"rules": 0, "checked": 0, "unchecked": [], "errors": [], "violations": [],
                                  "reflexion": None})
        self.assertEqual(list(answer), KEYS)
        self.assertIn("[check] rules=0 checked=0 violations=0 (forbid_edge=0 no_cycle=0) unchecked=0 errors=0\n",
                      err[0])
        self.assertNotIn("[check] tiers", err[0])

    def test_rules_from_the_cell(self):
        rules = [
            {"id": "no-web-api", "source": "api", "kind": "forbid_edge", "from": "src/web", "to": "src/api",
             "decl": "web stays off api"},
            {"id": "inv", "source": "api", "kind": "invariant", "text": "no globals"},
            {"id": "web", "source": "api", "kind": "component", "name": "web", "paths": ["src/web"]},
            {"id": "api", "source": "api", "kind": "component", "name": "api", "paths": ["src/api"]},
            {"id": "ops", "source": "api", "kind": "layer", "name": "ops", "rank": 0, "components": ["api"]},
            {"id": "io", "source": "api", "kind": "layer", "name": "io", "rank": 1,
             "components": ["web", "ghost"]},
        ]
        with captured_stderr() as err:
            answer = graph(rules, [[1, 2, CALLS]]).check()
        self.assertEqual(list(answer), KEYS)
        self.assertEqual((answer["rules"], answer["checked"], answer["unchecked"]), (2, 1, ["inv"]))
        self.assertEqual(answer["errors"], [["io", "component `ghost` is not declared (rejected or orphaned at "
                                                   "build, or never written); the layer leaves it out"]])
        self.assertEqual([v["rule_id"] for v in answer["violations"]], ["no-web-api", "reflexion:web->api"])
        forbid = answer["violations"][0]
        self.assertEqual((forbid["decl"], forbid["count"], forbid["evidence"][0]["file"]),
                         ("web stays off api", 1, "src/web/w.ts"))
        self.assertEqual(answer["reflexion"]["matrix"],
                         [{"from": "web", "to": "api", "edges": 1, "status": "divergence", "tier": "derived",
                           "allowed_by": None}])
        self.assertIn("[check] tiers fact=0 derived=2 heuristic=0\n", err[0])

    def test_refuses_arguments(self):
        g = graph([])
        with self.assertRaises(TypeError):
            g.check(1)
        with self.assertRaises(TypeError):
            g.check(rules=[])


if __name__ == "__main__":
    unittest.main()
