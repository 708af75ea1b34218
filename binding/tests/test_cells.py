"""Sidecar cell calls: module functions over a repository path and PyGraph
methods that also change the graph in memory."""

import json
import os
import shutil
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

KEYS = ["qname", "cell", "kind", "hint", "entry_id", "entry", "rows", "target", "tier", "node", "write_through",
        "redacted"]


def write_repo(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class CellCalls(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vesk_cells_")
        self.a = os.path.join(self.tmp, "a")
        self.b = os.path.join(self.tmp, "b")
        write_repo(self.a, {"m.py": "def f():\n    return 1\n"})
        write_repo(self.b, {"m.py": "class f:\n    pass\n"})

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, *paths):
        with captured_stderr():
            if len(paths) == 1:
                return vesk_py.generate(paths[0], False, False)
            return vesk_py.generate_many(list(paths))

    def test_set_cell_on_one_repository(self):
        g = self.build(self.a)
        with captured_stderr() as err:
            out = g.set_cell("m::f", "CONV", '{"text":"note"}')
        self.assertEqual(list(out), KEYS)
        self.assertEqual(out["entry_id"], "000001")
        self.assertEqual(out["entry"], {"id": "000001", "source": "api", "text": "note"})
        self.assertEqual(out["target"], "bound")
        self.assertIn("[cells] write qname=m::f cell=CONV id=000001 rows=1 target=bound "
                      "write_through=no_gmap surface=binding\n", err[0])
        cells = g.node_cells(out["node"])
        self.assertIn((13, '[{"id":"000001","source":"api","text":"note"}]'), cells)
        with open(os.path.join(self.a, ".vesk", "cells.jsonl")) as f:
            self.assertEqual(len(f.read().splitlines()), 1)

        with captured_stderr():
            vec = g.set_cell("m::f", "VECTOR", b"\x00\x00\x80\x3f", dims=1)
        self.assertEqual(vec["entry_id"], None)
        self.assertEqual(g.node_cell_bytes(vec["node"], "VECTOR"), b"\x00\x00\x80\x3f")
        self.assertIsNone(g.node_cell_bytes(vec["node"], "CONV"))
        self.assertIsNone(g.node_cell_bytes(2**64 - 1, "VECTOR"))

        with captured_stderr() as err:
            self.assertTrue(g.remove_cell("m::f", "CONV", "000001"))
            self.assertFalse(g.remove_cell("m::f", "CONV", "000001"))
        self.assertEqual(err[0].count("[cells] remove "), 1)
        self.assertNotIn((13, '[{"id":"000001","source":"api","text":"note"}]'), g.node_cells(out["node"]))

    def test_refusals(self):
        g = self.build(self.a)
        cases = [
            (TypeError, lambda: g.set_cell("m::f", "CONV", 5), "payload must be str"),
            (ValueError, lambda: g.set_cell("m::f", "vector", b"abcd"),
             'unknown cell type "vector" (see cell_type_names())'),
            (ValueError, lambda: g.set_cell("m::f", "CONV", b"abcd"), "a CONV payload is a JSON entry str"),
            (ValueError, lambda: g.set_cell("m::f", "VECTOR", "{}"), "a VECTOR payload is bytes, not a JSON str"),
            (ValueError, lambda: g.set_cell("m::f", "CONV", "{}", model="m"),
             "model / dims apply to a VECTOR (bytes) payload only"),
            (ValueError, lambda: g.set_cell("m::f", "CONV", "{nope"), "the CONV payload is not JSON: "),
            (ValueError, lambda: g.set_cell("m::f", "CONV", "[" * 100000), "the CONV payload is not JSON: "),
            (OverflowError, lambda: g.set_cell("m::f", "VECTOR", b"abcd", dims=2**32), "argument 'dims'"),
            (ValueError, lambda: g.set_cell("m::f", "ENV", "{}"), "invalid cell write: cell type ENV is not writable"),
        ]
        for exc, call, text in cases:
            with self.subTest(text=text):
                with captured_stderr():
                    with self.assertRaises(exc) as cm:
                        call()
                self.assertIn(text, str(cm.exception))

    def test_two_repositories(self):
        g = self.build(self.a, self.b)
        with captured_stderr():
            with self.assertRaises(ValueError) as cm:
                g.set_cell("m::f", "CONV", '{"text":"x"}')
            self.assertIn('"m::f" names a node in 2 of this graph\'s repos; ', str(cm.exception))
            with self.assertRaises(ValueError) as cm:
                g.set_cell("m::zz", "CONV", '{"text":"x"}')
            self.assertIn("no node \"m::zz\" in this graph's 2 repos", str(cm.exception))
            out = g.set_cell("m::f", "CONV", '{"text":"x"}', kind="CLASS")
        self.assertEqual(out["target"], "bound")
        self.assertTrue(os.path.exists(os.path.join(self.b, ".vesk", "cells.jsonl")))
        self.assertFalse(os.path.exists(os.path.join(self.a, ".vesk", "cells.jsonl")))

    def test_module_functions(self):
        with captured_stderr() as err:
            out = vesk_py.write_cell(self.a, "m::f", "DECISION", '{"id":"adr-1","title":"Use queues"}')
            self.assertEqual((out["target"], out["node"], out["write_through"]), ("pending", None, "no_gmap"))
            self.assertTrue(vesk_py.remove_cell(self.a, "m::f", "DECISION", "adr-1"))
            self.assertFalse(vesk_py.remove_cell(self.a, "m::f", "DECISION", "nothing"))
        self.assertIn("[cells] write qname=m::f cell=DECISION", err[0])


if __name__ == "__main__":
    unittest.main()
