"""The structure calls hubs, communities and cycles from the host: argument
checks, answer keys and the absence's unparsed-file count, on hand-written
graphs made through the test-only probe module."""

import json
import math
import unittest

import vesk_graph_probe as probe
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

MODULE, FUNCTION = KIND.MODULE, KIND.FUNCTION
IMPORTS, CALLS, HTTP_CALLS = CATEGORY.IMPORTS, CATEGORY.CALLS, CATEGORY.HTTP_CALLS
POSITION = CELL.POSITION

HUBS_KEYS = ["fan_in", "fan_out", "cross_service", "nodes", "edges", "p99_in", "p99_out", "absence"]
HUB_ROW_KEYS = ["qname", "kind", "file", "line", "label", "fan_in", "fan_out", "by_category", "caller_services",
                "callee_services", "authority", "hub", "live", "tier"]
COMMUNITIES_KEYS = ["method", "seed", "resolution", "modularity", "total", "nodes", "isolated", "communities",
                    "absence"]
SUMMARY_KEYS = ["id", "size", "label", "tier", "cohesion", "files", "kinds", "top_members", "entries", "services",
                "sinks", "links"]
ROW_KEYS = ["kind", "tier", "services", "mechanisms", "channels", "size", "members", "witness", "note"]
HOP_KEYS = ["from_qname", "to_qname", "category", "channel", "file", "line"]


def pos(file, line):
    return [POSITION, "json", json.dumps({"file": file, "start_line": line, "end_line": line + 1})]


def fn(node_id, qname, file, line=0, kind=FUNCTION):
    return {"id": node_id, "kind": kind, "name": qname.split("::")[-1], "qname": qname, "cells": [pos(file, line)]}


# Two services calling each other over HTTP; in `a`, a hub called by six functions
# and two modules importing each other.
SPEC = {
    "repos": [
        {"repo": 1, "nodes": [fn(1, "a::send", "src/send.ts", 4), fn(2, "a::onReply", "src/reply.ts"),
                              fn(3, "a::util", "src/util.ts"),
                              fn(20, "a::m1", "src/m1.ts", kind=MODULE), fn(21, "a::m2", "src/m2.ts", kind=MODULE)]
         + [fn(10 + i, f"a::user{i}", "src/users.ts", i) for i in range(6)],
         "edges": [[2, 1, CALLS], [20, 21, IMPORTS], [21, 20, IMPORTS]] + [[10 + i, 3, CALLS] for i in range(6)]},
        {"repo": 2, "nodes": [fn(4, "b::handle", "app/handle.py"), fn(5, "b::reply", "app/reply.py")],
         "edges": [[4, 5, CALLS]]},
    ],
    "cross": [[1, 4, HTTP_CALLS], [5, 2, HTTP_CALLS]],
    "labels": {"1": "a", "2": "b"},
    "parse_errors": ["x.ts: one", "y.ts: two", "z.ts: three"],
}


def make():
    return probe.graph_from_json(json.dumps(SPEC))


class Hubs(unittest.TestCase):
    def test_rows_keys_and_labels(self):
        with captured_stderr() as err:
            answer = make().hubs()
        self.assertEqual(list(answer), HUBS_KEYS)
        self.assertIsNone(answer["absence"])
        self.assertEqual([r["qname"] for r in answer["fan_in"]], ["a::util"])
        row = answer["fan_in"][0]
        self.assertEqual(list(row), HUB_ROW_KEYS)
        self.assertEqual((row["label"], row["fan_in"], row["fan_out"]), ("utility", 6, 0))
        self.assertEqual(row["by_category"], [["CALLS", 6, 0]])
        self.assertIn("[hubs] nodes=13 edges=10 p99_in=6 p99_out=1 fan_in=1 fan_out=0 cross_service=0 hits_iters=20 "
                      "surface=py", err[0])

    def test_unknown_category_and_unparsed_files(self):
        g = make()
        with self.assertRaises(ValueError) as caught:
            g.hubs(category="nope")
        self.assertTrue(str(caught.exception).startswith("unknown edge category `nope`; valid: DEFINES, CONTAINS, "))
        with captured_stderr():
            answer = g.hubs(category="calls", min_degree=4294967295)
        self.assertEqual(answer["absence"]["reason"], "no_match")
        self.assertEqual(answer["absence"]["query"], "category=calls min_degree=4294967295 include_tests=false")
        self.assertEqual(answer["absence"]["unparsed_files"], 3)

    def test_argument_checks(self):
        g = make()
        with self.assertRaises(OverflowError):
            g.hubs(min_degree=4294967296)
        with self.assertRaises(TypeError):
            g.hubs(top=None)
        with captured_stderr():
            self.assertEqual(g.hubs(min_degree=4294967295, top=0)["fan_in"], [])


class Communities(unittest.TestCase):
    def test_keys_and_repeatable_answers(self):
        g = make()
        with captured_stderr():
            first = g.communities()
            second = g.communities()
        self.assertEqual(first, second)
        self.assertEqual(list(first), COMMUNITIES_KEYS)
        self.assertEqual(first["method"], "leiden")
        self.assertTrue(first["communities"])
        for summary in first["communities"]:
            self.assertEqual(list(summary), SUMMARY_KEYS)
            self.assertGreaterEqual(summary["size"], 2)

    def test_resolution_must_be_finite_and_positive(self):
        g = make()
        for value, text in [(0, "0"), (-0.0, "-0"), (math.nan, "NaN"), (-1.5, "-1.5"), (math.inf, "inf")]:
            with self.assertRaises(ValueError) as caught:
                g.communities(resolution=value)
            self.assertEqual(str(caught.exception), f"resolution must be a finite number > 0, got {text}")
        with captured_stderr():
            self.assertEqual(g.communities(resolution=1e-300)["resolution"], 0.001)

    def test_seed_range_and_refused_method(self):
        g = make()
        with self.assertRaises(ValueError):
            g.communities(seed=-1)
        with self.assertRaises(ValueError) as caught:
            g.communities(method="bogus")
        self.assertEqual(str(caught.exception),
                         "unknown community method `bogus` (expected leiden, lpa, label_propagation or auto)")


class Cycles(unittest.TestCase):
    def test_rows_and_witness_keys(self):
        with captured_stderr() as err:
            rows = make().cycles()
        self.assertEqual([r["kind"] for r in rows], ["call_loop", "import_cycle"])
        for row in rows:
            self.assertEqual(list(row), ROW_KEYS)
            for hop in row["witness"]:
                self.assertEqual(list(hop), HOP_KEYS)
        loop = rows[0]
        self.assertEqual(loop["services"], ["a", "b"])
        self.assertEqual(loop["witness"][0]["from_qname"], "a::send")
        self.assertEqual((loop["witness"][0]["file"], loop["witness"][0]["line"]), ("src/send.ts", 5))
        self.assertEqual(rows[1]["members"], ["a::m1", "a::m2"])
        self.assertIn("[cycles] event_loops=0 call_loops=1 possible=0 import_cycles=1", err[0])

    def test_kinds(self):
        g = make()
        with captured_stderr():
            self.assertEqual([r["kind"] for r in g.cycles(kind="import")], ["import_cycle"])
            self.assertEqual([r["kind"] for r in g.cycles("event", scope="src")], [])
        with self.assertRaises(ValueError) as caught:
            g.cycles(kind="Event")
        self.assertEqual(str(caught.exception), "unknown cycle kind `Event` (expected event, import or all)")
        with self.assertRaises(TypeError):
            g.cycles(kind=None)


if __name__ == "__main__":
    unittest.main()
