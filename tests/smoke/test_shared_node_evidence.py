"""Evidence of edges at a node that two files declare, full and incremental.

A C# partial class is one node held by both of its files; the first file of
the build holds its site, so an edge that another file emits towards it is
placed at the first file. Every rebuild below (nothing changed, the second
holder changed, the first holder's lines moved) must give the evidence of
every edge (emitter, basis, file and line) and the graph itself exactly as a
full build of the same tree does.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_shared_node_evidence.py
"""

import json
import pathlib
import shutil
import tempfile
import unittest

import vesk_py

FIRST = "src/A.cs"
SECOND = "src/B.cs"
SOURCES = {
    FIRST: "namespace Store {\n  public partial class Shop {\n    public void Open() { Close(); }\n  }\n}\n",
    SECOND: "\n\nnamespace Store {\n  public partial class Shop {\n    public void Close() { Open(); }\n  }\n}\n",
}
# (what changes before the rebuild, file, text put before its first line)
EDITS = [
    ("nothing", None, ""),
    ("the second holder", SECOND, "// moved\n"),
    ("the first holder's lines", FIRST, "// one\n// two\n// three\n"),
]


def answers(graph):
    """The graph's outputs and every edge's evidence, in a comparable form."""
    nodes = json.loads(graph.nodes_json())
    qnames = {n["id"]: n["qname"] for n in nodes}
    evidence = []
    pairs = sorted({(qnames[e["from"]], qnames[e["to"]]) for e in json.loads(graph.edges_json())})
    for from_q, to_q in pairs:
        for e in graph.why(from_q, to_q, None)["edges"]:
            evidence.append((from_q, to_q, e["category"], e["emitter"], e["basis"],
                             json.dumps(e["site"], sort_keys=True)))
    cells = [(n["id"], graph.node_cells(n["id"])) for n in nodes]
    return {"nodes": graph.nodes_json(), "edges": graph.edges_json(), "cells": cells,
            "errors": [str(e) for e in graph.parse_errors], "evidence": sorted(evidence)}


class SharedNodeEvidence(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.repo = self.tmp / "repo"
        for rel, text in SOURCES.items():
            (self.repo / rel).parent.mkdir(parents=True, exist_ok=True)
            (self.repo / rel).write_text(text)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_rebuilds_place_edges_at_the_first_holder_as_a_full_build_does(self):
        first = answers(vesk_py.generate(str(self.repo)))
        # Both files' edges to the shared class are placed at the first holder.
        to_shop = [e for e in first["evidence"] if e[:2] == ("Store", "Store::Shop")]
        self.assertEqual(len(to_shop), 2, first["evidence"])
        for e in to_shop:
            self.assertEqual(json.loads(e[5]), {"file": FIRST, "line": 2}, e)
        for label, rel, prefix in EDITS:
            with self.subTest(changed=label):
                if rel:
                    path = self.repo / rel
                    path.write_text(prefix + path.read_text())
                rebuilt = answers(vesk_py.generate(str(self.repo), incremental=True))
                self.assertEqual(rebuilt, answers(vesk_py.generate(str(self.repo))))
        # After the first holder moved down three lines, so did both edges.
        for e in rebuilt["evidence"]:
            if e[:2] == ("Store", "Store::Shop"):
                self.assertEqual(json.loads(e[5]), {"file": FIRST, "line": 5}, e)


if __name__ == "__main__":
    unittest.main()
