"""The service-split call: splits on a hand-written graph made through the
test-only probe module (two modules tied by one call), its argument checks in
their order, and an unknown quotient answered with an absence."""

import json
import unittest

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr, quiet
from vocabulary import CATEGORY, CELL, KIND

MODULE, FUNCTION = KIND.MODULE, KIND.FUNCTION
CALLS = CATEGORY.CALLS
POSITION = CELL.POSITION

ANSWER_KEYS = ["mode", "quotient", "units", "parts", "cut_weight", "global_min_weight", "balanced",
               "cut_edges_total", "cut_edges", "arch", "shared_writes", "cycles", "tier", "absence"]
SIGNATURE = '($self, scope=None, parts=2, quotient="module", source=None, sink=None, min_share=0.1, seed=42)'


def pos(file, line):
    return [POSITION, "json", json.dumps({"file": file, "start_line": line, "end_line": line + 1})]


def node(node_id, qname, kind, file, parent=None):
    row = {"id": node_id, "kind": kind, "name": qname.split("::")[-1], "qname": qname, "cells": [pos(file, 0)]}
    if parent is not None:
        row["parent"] = parent
    return row


# Modules web and api, two functions each; web::render calls api::load once.
SPEC = {
    "repos": [{"repo": 1, "nodes": [
        node(1, "web", MODULE, "web/index.ts"), node(2, "api", MODULE, "api/index.ts"),
        node(10, "web::render", FUNCTION, "web/index.ts", 1), node(11, "web::paint", FUNCTION, "web/index.ts", 1),
        node(20, "api::load", FUNCTION, "api/index.ts", 2), node(21, "api::query", FUNCTION, "api/index.ts", 2),
    ], "edges": [[10, 11, CALLS], [20, 21, CALLS], [10, 20, CALLS]]}],
    "parse_errors": ["a.ts: boom", "b.ts: bang", "c.ts: bust"],
}


class Splits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = probe.graph_from_json(json.dumps(SPEC))

    def test_signature(self):
        self.assertEqual(vesk_py.PyGraph.splits.__text_signature__, SIGNATURE)

    def test_plan_and_marker(self):
        answer, err = quiet(lambda: self.g.splits())
        self.assertEqual(list(answer), ANSWER_KEYS)
        self.assertEqual((answer["mode"], answer["quotient"], answer["units"], answer["absence"]),
                         ("global", "module", 2, None))
        self.assertEqual([p["modules"] for p in answer["parts"]], [["api"], ["web"]])
        self.assertEqual((answer["cut_weight"], answer["global_min_weight"], answer["balanced"]), (4, 4, True))
        self.assertEqual([(e["from_qname"], e["to_qname"], e["file"], e["line"], e["basis"])
                          for e in answer["cut_edges"]], [("web::render", "api::load", "web/index.ts", 1, "from_node")])
        marker = [line for line in err.splitlines() if line.startswith("[splits] ")]
        self.assertEqual(len(marker), 1, err)
        self.assertTrue(marker[0].endswith(" surface=py"), marker[0])
        st, _ = quiet(lambda: self.g.splits(source="api", sink="web::paint"))
        self.assertEqual((st["mode"], [p["modules"] for p in st["parts"]]), ("st", [["api"], ["web"]]))

    def test_argument_checks_in_order(self):
        cases = [
            (lambda: self.g.splits(parts=9, source="a"), ValueError, "parts must be in 2..=8, got 9"),
            (lambda: self.g.splits(parts=1), ValueError, "parts must be in 2..=8, got 1"),
            (lambda: self.g.splits(sink="a", min_share=0.9), ValueError, "sink needs source: the source is not set"),
            (lambda: self.g.splits(source="a"), ValueError, "source needs sink: the sink is not set"),
            (lambda: self.g.splits(min_share=0.6), ValueError, "min_share must be a number in [0, 0.5], got 0.6"),
            (lambda: self.g.splits(min_share=float("nan")), ValueError,
             "min_share must be a number in [0, 0.5], got NaN"),
            (lambda: self.g.splits(seed=-1), ValueError, None),
            (lambda: self.g.splits(parts="2"), TypeError, None),
        ]
        for call, error, message in cases:
            with self.subTest(message=message or error.__name__), self.assertRaises(error) as caught:
                quiet(call)
            if message is not None:
                self.assertEqual(str(caught.exception), message)
        for share in (0, 0.5):
            with self.subTest(min_share=share):
                answer, _ = quiet(lambda: self.g.splits(min_share=share))
                self.assertIsNone(answer["absence"])

    def test_unknown_quotient_is_refused(self):
        with self.assertRaises(ValueError) as caught:
            quiet(lambda: self.g.splits(quotient="files"))
        self.assertEqual(str(caught.exception), "unknown split quotient `files` (expected module or community)")
        answer, _ = quiet(lambda: self.g.splits(quotient=" Communities "))
        self.assertEqual(answer["quotient"], "community")


if __name__ == "__main__":
    unittest.main()
