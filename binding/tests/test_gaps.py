"""PyGraph.gaps and overlay_delta: the blind-spot report of a hand-made graph
(through the test-only probe module), of express built from the smoke corpus,
and the overlay delta of a small repository."""

import json
import os
import pathlib
import shutil
import tempfile
import unittest

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

FUNCTION, ENDPOINT = KIND.FUNCTION, KIND.ENDPOINT
POSITION = CELL.POSITION
CALLS = CATEGORY.CALLS
CORPUS = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
EXPRESS = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(CORPUS / "tests" / "corpus" / "node_modules"))) / "express"
ROW_KEYS = ["id", "category", "qname", "kind", "file", "line", "detail", "suggest", "tier"]


def node(node_id, qname, kind, file):
    return {"id": node_id, "kind": kind, "name": qname.split("::")[-1], "qname": qname,
            "cells": [[POSITION, "json", json.dumps({"file": file, "start_line": 2, "end_line": 2})]]}


def small_graph():
    nodes = [node(1, "web::load", FUNCTION, "src/web.ts"), node(2, "endpoint:GET:/api/users", ENDPOINT, "src/web.ts"),
             node(3, "web::unused", FUNCTION, "src/web.ts")]
    return probe.graph_from_json(json.dumps({"repos": [{"repo": 1, "nodes": nodes, "edges": [[1, 2, CALLS]]}]}))


class HandMade(unittest.TestCase):
    def test_report_without_roots(self):
        with captured_stderr() as err:
            answer = small_graph().gaps()
        self.assertEqual(list(answer), ["counts", "skipped", "rows"])
        self.assertEqual(answer["skipped"], ["wrapped_sink", "orphaned_rule", "redundant_rule", "orphaned_cell"])
        self.assertEqual(list(answer["counts"]), sorted(answer["counts"]))
        self.assertEqual(len(answer["counts"]), 8)
        self.assertEqual([(r["category"], r["qname"]) for r in answer["rows"]],
                         [("unpaired_endpoint", "endpoint:GET:/api/users"), ("dead_symbol", "web::load"),
                          ("dead_symbol", "web::unused")])
        first = answer["rows"][0]
        self.assertEqual(list(first), ROW_KEYS)
        self.assertEqual((first["detail"], first["file"], first["line"]),
                         ("no HTTP_CALLS target; caller=web::load", "src/web.ts", 3))
        self.assertRegex(first["id"], "^gap:[0-9a-f]{16}$")
        self.assertIn("wrapped_sink=skipped", err[0])
        self.assertIn("surface=py\n", err[0])

    def test_options(self):
        with captured_stderr():
            g = small_graph()
            none = g.gaps(top_k=0)
            dead = g.gaps(top_k=1, category="dead_symbol")
        self.assertEqual((none["rows"], none["counts"]["dead_symbol"]), ([], 2))
        self.assertEqual([r["qname"] for r in dead["rows"]], ["web::load"])
        with self.assertRaises(ValueError) as caught:
            g.gaps(category="Dead_Symbol")
        self.assertTrue(str(caught.exception).startswith(
            "unknown gaps category `Dead_Symbol` (one of: unpaired_endpoint, ambiguous_endpoint, "))
        with self.assertRaises(TypeError):
            g.gaps(top_k="3")

    def test_overlay_delta_needs_paths(self):
        with self.assertRaisesRegex(ValueError, "^overlay_delta: no repo paths$"):
            vesk_py.overlay_delta([])


@unittest.skipUnless((EXPRESS / "lib").is_dir(), "express corpus package not installed")
class Express(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = pathlib.Path(cls.tmp.name) / "express"
        cls.repo.mkdir()
        shutil.copy(EXPRESS / "index.js", cls.repo / "index.js")
        shutil.copytree(EXPRESS / "lib", cls.repo / "lib")
        with captured_stderr():
            cls.answer = vesk_py.generate(str(cls.repo)).gaps()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_dead_symbols(self):
        self.assertEqual(len(self.answer["counts"]), 12)
        self.assertEqual(self.answer["skipped"], [])
        dead = {r["qname"]: r for r in self.answer["rows"] if r["category"] == "dead_symbol"}
        row = dead["lib::express::createApplication"]
        self.assertEqual((row["file"], row["line"], row["suggest"], row["tier"]),
                         ("lib/express.js", 37, "entrypoints", "heuristic"))
        self.assertNotIn("lib::view::tryStat", dead)

    def test_a_second_build_gives_the_same_rows(self):
        with captured_stderr():
            again = vesk_py.generate(str(self.repo)).gaps()
        self.assertEqual(again, self.answer)

    def test_overlay_delta_without_overlay(self):
        with captured_stderr() as err:
            delta = vesk_py.overlay_delta([str(self.repo)])
        self.assertEqual(list(delta), ["rules", "edges_without", "edges_with", "added_by_category", "orphans_without",
                                       "orphans_with", "without", "with", "nodes_added_by_kind", "verdict"])
        self.assertEqual((delta["rules"], delta["added_by_category"], delta["nodes_added_by_kind"], delta["verdict"]),
                         (0, {}, {}, "drop"))
        self.assertEqual(delta["without"], delta["with"])
        self.assertEqual(len(delta["with"]["gaps_by_category"]), 8)
        gaps = sum(delta["with"]["gaps_by_category"].values())
        orphans = delta["orphans_with"]
        self.assertIn(f"[overlay] 0 rules, +0 edges, orphans {orphans}\u2192{orphans}, gaps {gaps}\u2192{gaps}, "
                      "verdict=drop\n", err[0])


if __name__ == "__main__":
    unittest.main()
