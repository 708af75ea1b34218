"""The context pack (pack, pack_ids) and spreading activation (activate): the
argument checks on a hand-written graph made through the test-only probe
module, and the answers on the bundled example built end to end."""

import json
import math
import os
import pathlib
import subprocess
import sys
import unittest

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr, quiet
from vocabulary import CATEGORY, CELL, KIND

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"
FUNCTION, CLASS = KIND.FUNCTION, KIND.CLASS
CALLS, USES = CATEGORY.CALLS, CATEGORY.USES
POSITION, CODE, DOC = CELL.POSITION, CELL.CODE, CELL.DOC

PACK_KEYS = ["query", "text", "budget_tokens", "used_tokens", "bytes", "bytes_per_token", "candidates", "nodes",
             "dropped", "rerenders", "absence"]
NODE_KEYS = ["id", "qname", "kind", "repo", "file", "line", "fidelity", "tokens", "rank", "tier", "reason", "matched"]
ABSENCE_KEYS = ["tier", "reason", "query", "note", "mechanisms", "caveats", "suggestions", "nodes_searched",
                "unparsed_files", "possible", "possible_rest"]


def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end},
                                         separators=(",", ":"))]


SPEC = {
    "repos": [{"repo": 1, "nodes": [
        {"id": 1, "kind": FUNCTION, "name": "charge", "qname": "billing::charge",
         "cells": [pos("src/billing.py", 0, 2), [DOC, "text", "Charges a card."],
                   [CODE, "text", "def charge(card):\n    post(card)\n    return 1\n"]]},
        {"id": 2, "kind": FUNCTION, "name": "post", "qname": "ledger::post",
         "cells": [pos("src/ledger.py", 4, 5), [CODE, "text", "def post(x):\n    pass\n"]]},
        {"id": 3, "kind": CLASS, "name": "Card", "qname": "billing::Card", "cells": [pos("src/card.py", 0, 9)]},
        {"id": 4, "kind": FUNCTION, "name": "unrelated", "qname": "misc::unrelated"},
    ], "edges": [[1, 2, CALLS], [1, 3, USES]]}],
    "parse_errors": ["a.ts: boom", "b.ts: bang", "c.ts: bust"],
}


def small():
    return probe.graph_from_json(json.dumps(SPEC))


class Signatures(unittest.TestCase):
    def test_text_signatures(self):
        g = small()
        self.assertEqual(g.pack.__text_signature__,
                         "($self, query, budget=8000, bytes_per_token=3.7, seeds=5, candidates=200, preset=None, "
                         "scope=None)")
        self.assertEqual(g.pack_ids.__text_signature__,
                         "($self, node_ids, budget=8000, bytes_per_token=3.7, candidates=200, preset=None, "
                         "scope=None)")
        self.assertEqual(g.activate.__text_signature__, "($self, seed_ids, top_k=None, profile=None)")


class Arguments(unittest.TestCase):
    def test_rate_is_checked_before_any_work(self):
        g = small()
        cases = [(0.9, "0.9"), (25, "25"), (float("nan"), "NaN"), (float("inf"), "inf"), (-1e-7, "-0.0000001"),
                 (1e300, "1" + "0" * 300), (0.99999, "0.99999")]
        for rate, shown in cases:
            with self.subTest(rate=rate):
                for call in (lambda: g.pack("charge", bytes_per_token=rate),
                             lambda: g.pack_ids([1], bytes_per_token=rate)):
                    with captured_stderr() as err:
                        with self.assertRaises(ValueError) as cm:
                            call()
                    self.assertEqual(str(cm.exception), f"bytes_per_token must be between 1.0 and 20.0, got {shown}")
                    self.assertEqual(err[0], "")

    def test_rate_bounds_and_rounding(self):
        g = small()
        for rate, text in [(20, "20.0"), (1, "1.0"), (3.75, "3.8"), (3.749, "3.7"), (True, "1.0")]:
            with self.subTest(rate=rate):
                with captured_stderr():
                    p = g.pack_ids([1], bytes_per_token=rate)
                self.assertEqual(p["bytes_per_token"], text)

    def test_type_refusals(self):
        g = small()
        cases = [
            ("node_ids", TypeError, lambda: g.pack_ids("12")),
            ("node_ids", TypeError, lambda: g.pack_ids([1, "2"])),
            ("node_ids", ValueError, lambda: g.pack_ids([-1])),
            ("query", TypeError, lambda: g.pack(b"charge")),
            ("budget", TypeError, lambda: g.pack("charge", budget=1.5)),
            ("budget", ValueError, lambda: g.pack("charge", budget=-1)),
            ("bytes_per_token", TypeError, lambda: g.pack("charge", bytes_per_token="3.7")),
            ("seeds", TypeError, lambda: g.pack("charge", seeds=None)),
            ("preset", TypeError, lambda: g.pack("charge", preset=1)),
            ("scope", TypeError, lambda: g.pack_ids([1], scope=pathlib.Path("src"))),
            ("seed_ids", TypeError, lambda: g.activate("12")),
            ("top_k", ValueError, lambda: g.activate([1], top_k=-1)),
            ("top_k", TypeError, lambda: g.activate([1], top_k=2.0)),
            ("profile", TypeError, lambda: g.activate([1], profile=3)),
        ]
        for param, exc, call in cases:
            with self.subTest(param=param, exc=exc):
                with captured_stderr() as err:
                    with self.assertRaises(exc) as cm:
                        call()
                self.assertTrue(str(cm.exception).startswith(f"argument '{param}': "), str(cm.exception))
                self.assertEqual(err[0], "")
        with self.assertRaises(TypeError):
            g.pack_ids([1], seeds=5)  # pack_ids has no seeds parameter


class SmallGraph(unittest.TestCase):
    def test_pack_ids_answer(self):
        g = small()
        with captured_stderr() as err:
            p = g.pack_ids((1, 1, 99))
        self.assertEqual(list(p), PACK_KEYS)
        self.assertIsNone(p["absence"])
        self.assertEqual(p["query"], "billing::charge, id:99")
        self.assertEqual([list(n) for n in p["nodes"]], [NODE_KEYS] * len(p["nodes"]))
        seed = p["nodes"][0]
        self.assertEqual((seed["id"], seed["fidelity"], seed["tier"], seed["reason"], seed["matched"], seed["rank"],
                          seed["file"], seed["line"]), (1, "full", "fact", "seed", None, 1, "src/billing.py", 1))
        self.assertEqual({n["id"] for n in p["nodes"]}, {1, 2, 3})  # 4 is not connected
        card = next(n for n in p["nodes"] if n["id"] == 3)
        self.assertEqual((card["fidelity"], card["tier"], card["reason"]), ("outline", "derived", "neighbour"))
        self.assertIn("### billing::charge (FUNCTION src/billing.py:1-3)\nCharges a card.\n```python\n", p["text"])
        self.assertIn("## links\nbilling::charge -CALLS-> ledger::post\nbilling::charge -USES-> billing::Card\n",
                      p["text"])
        self.assertLessEqual(p["used_tokens"], p["budget_tokens"])
        self.assertEqual(p["bytes"], len(p["text"].encode()))
        self.assertIn("[pack] query=billing::charge, id:99 seeds=1 candidates=3 packed=3 (full=2 preview=0 "
                      "outline=1 qname=0)", err[0])

    def test_absences_carry_the_parse_error_count(self):
        g = small()
        with captured_stderr() as err:
            empty = g.pack_ids([])
            unknown = g.pack_ids([7])
            tight = g.pack_ids([1], budget=0)
            nomatch = g.pack("zzqqxx")
        self.assertEqual(list(empty["absence"]), ABSENCE_KEYS)
        self.assertEqual((empty["absence"]["reason"], empty["absence"]["note"], empty["absence"]["unparsed_files"]),
                         ("no_match", "no seed id was given", 3))
        self.assertEqual(unknown["absence"]["note"], "none of the 1 seed id names a node in this graph")
        self.assertEqual(tight["absence"]["reason"], "budget_too_small")
        self.assertEqual(tight["absence"]["unparsed_files"], 3)
        self.assertEqual((tight["text"], tight["nodes"], tight["used_tokens"]), ("", [], 0))
        self.assertEqual(tight["candidates"], tight["dropped"])
        self.assertEqual(nomatch["absence"]["reason"], "no_match")
        self.assertEqual(nomatch["absence"]["unparsed_files"], 3)
        self.assertIn("[pack] query=zzqqxx seeds=0 candidates=0 packed=0", err[0])

    def test_activate(self):
        g = small()
        with captured_stderr() as err:
            rows = g.activate([1])
            self.assertEqual(g.activate((1,)), rows)
            self.assertEqual(g.activate([1], profile="default"), rows)
            self.assertEqual(g.activate([1], profile="no such profile"), rows)
            self.assertEqual(len(g.activate([1], top_k=2)), 2)
            self.assertEqual(g.activate([1], top_k=0), [])
            self.assertEqual(g.activate([]), [])
            self.assertEqual(g.activate([99]), [])
        self.assertEqual(err[0], "")  # activate prints nothing of its own
        self.assertEqual([r[0] for r in rows][:1], [1])
        for node, score in rows:
            self.assertIsInstance(node, int)
            self.assertIsInstance(score, float)
        self.assertEqual(sorted(rows, key=lambda r: (-r[1], r[0])), rows)
        self.assertAlmostEqual(sum(score for _, score in rows), 1.0, places=6)


def diag_lines(text):
    # The locator's once-per-process line depends on what ran before, not on the call.
    return [line for line in text.splitlines() if not line.startswith("[locate]")]


class HeldIndex(unittest.TestCase):
    """An instance that has already answered reuses its find index for pack:
    the answers and the diagnostics equal those of a fresh instance."""

    CALLS = [
        ("charge", {}),
        ("charg", {"budget": 300}),
        ("charge", {"scope": "src/billing.py", "seeds": 1}),
        ("post", {"budget": 0}),
        ("billing.charge", {"preset": "review"}),
        ("zzqqxx", {}),
        ("   ", {}),
    ]

    def test_warm_instance_answers_as_a_fresh_one(self):
        warm = small()
        with captured_stderr():
            for query, kw in self.CALLS:
                warm.find(query)
                warm.pack(query, **kw)
        for query, kw in self.CALLS:
            with self.subTest(query=query, **kw):
                with captured_stderr() as warm_err:
                    again = warm.pack(query, **kw)
                with captured_stderr() as fresh_err:
                    fresh = small().pack(query, **kw)
                self.assertEqual(json.dumps(again), json.dumps(fresh))
                self.assertEqual(diag_lines(warm_err[0]), diag_lines(fresh_err[0]))
                # The pack works out liveness on every call: one "[live]" line of
                # its own each time, however warm the instance.
                self.assertEqual(sum(1 for line in diag_lines(warm_err[0]) if line.startswith("[live] profile=")), 1)

    def test_a_changed_graph_is_searched_anew(self):
        g = small()
        with captured_stderr():
            before = g.pack("charge")
            probe.rename_node(g, 1, "bill")
            renamed = g.pack("bill")
            gone = g.pack("charge")
        spec = json.loads(json.dumps(SPEC))
        spec["repos"][0]["nodes"][0]["name"] = "bill"
        with captured_stderr():
            fresh = probe.graph_from_json(json.dumps(spec))
            expected_renamed, expected_gone = fresh.pack("bill"), fresh.pack("charge")
        self.assertIsNone(before["absence"])
        self.assertEqual(before["nodes"][0]["matched"], "exact_name")
        self.assertEqual(json.dumps(renamed), json.dumps(expected_renamed))
        self.assertEqual(renamed["nodes"][0]["matched"], "exact_name")
        self.assertEqual(json.dumps(gone), json.dumps(expected_gone))

    def test_a_changed_graph_has_its_liveness_worked_out_anew(self):
        # Renamed to test_charge, the function becomes an entry point: the
        # held live set must not outlive the change.
        g = small()
        with captured_stderr() as before_err:
            g.pack("charge")
        with captured_stderr() as after_err:
            probe.rename_node(g, 1, "test_charge")
            after = g.pack("test_charge")
        spec = json.loads(json.dumps(SPEC))
        spec["repos"][0]["nodes"][0]["name"] = "test_charge"
        with captured_stderr():
            fresh = probe.graph_from_json(json.dumps(spec))
        with captured_stderr() as fresh_err:
            expected = fresh.pack("test_charge")
        live = [[line for line in diag_lines(err[0]) if line.startswith("[live] ")]
                for err in (before_err, after_err, fresh_err)]
        self.assertIn("entrypoints=0 ", live[0][0])
        self.assertEqual(live[1], live[2])
        self.assertIn("entrypoints=1 ", live[1][0])
        self.assertEqual(json.dumps(after), json.dumps(expected))


def example_graph():
    with captured_stderr():
        return vesk_py.generate_many([str(EXAMPLE / "web"), str(EXAMPLE / "api")])


@unittest.skipUnless((EXAMPLE / "web").is_dir() and (EXAMPLE / "api").is_dir(), "bundled example missing")
class BundledExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.graph = example_graph()

    def test_pack_answer(self):
        with captured_stderr() as err:
            spaced = self.graph.pack("list orders", budget=2000)
            p = self.graph.pack("listOrders", budget=2000)
        self.assertEqual(list(spaced), PACK_KEYS)
        # No find tier matches a two-word query against listOrders, so the pack
        # carries find's own absence and packs nothing.
        self.assertEqual((spaced["absence"]["reason"], spaced["absence"]["note"], spaced["nodes"]),
                         ("no_match", "no node matches `list orders` by name or qname in any find tier", []))
        self.assertIn("[pack] query=list orders seeds=0 candidates=0 packed=0 ", err[0])
        self.assertEqual(list(p), PACK_KEYS)
        self.assertIsNone(p["absence"])
        self.assertTrue(p["nodes"])
        for n in p["nodes"]:
            self.assertEqual(list(n), NODE_KEYS)
            self.assertIn(n["fidelity"], ("qname", "outline", "preview", "full"))
            self.assertIn(n["tier"], ("fact", "heuristic", "derived"))
            self.assertIn(n["reason"], ("seed", "neighbour"))
            self.assertGreater(n["tokens"], 0)
        seeds = [n for n in p["nodes"] if n["reason"] == "seed"]
        self.assertTrue(seeds)
        self.assertTrue(all(n["matched"] == "exact_name" and n["tier"] == "fact" for n in seeds))
        self.assertLessEqual(p["used_tokens"], p["budget_tokens"])
        ranks = [n["rank"] for n in p["nodes"]]
        self.assertEqual(ranks, sorted(ranks))
        self.assertRegex(err[0], r"\[pack\] query=listOrders seeds=\d+ candidates=\d+ packed=\d+ \(full=\d+ "
                                 r"preview=\d+ outline=\d+ qname=\d+\) tokens=\d+/2000 bytes=\d+ bpt=3\.7 "
                                 r"rerenders=\d+")

    def test_each_nodes_code_appears_once(self):
        # A function and its module both packed (two seeds of one query, or a seed and a neighbour):
        # the function's code shows once, inside the module's full block.
        nodes = {n["id"]: n for n in json.loads(quiet(self.graph.nodes_json)[0])}
        for query, budget in (("Order", 1500), ("Order", 8000), ("save", 4000), ("OrderRepository", 8000)):
            p, _ = quiet(lambda: self.graph.pack(query, budget=budget))
            blocks = {}  # file -> the text of its blocks (another file may hold the same lines)
            for block in p["text"].split("\n### ")[1:]:
                file = block.split("\n", 1)[0].rsplit(" ", 1)[-1].split(":")[0]  # "qname (KIND file:a-b)"
                blocks[file] = blocks.get(file, "") + block
            for packed in p["nodes"]:
                node = nodes[packed["id"]]
                path = node.get("path")
                root = next((r for r in (EXAMPLE / "web", EXAMPLE / "api") if path and (r / path).is_file()), None)
                if root is None or node["end_line"] - node["start_line"] < 2:
                    continue
                lines = (root / path).read_text().splitlines()
                # Past its first line (a member's own code starts mid-line), as every block shows it.
                body = "\n".join(lines[node["start_line"]:node["end_line"]])
                with self.subTest(query=query, budget=budget, node=node["qname"]):
                    self.assertLessEqual(blocks.get(path, "").count(body), 1)
            self.assertLessEqual(p["used_tokens"], budget)

    def test_empty_answers(self):
        with captured_stderr():
            none = self.graph.pack_ids([])
            small_budget = self.graph.pack("listOrders", budget=0)
        self.assertEqual((none["absence"]["reason"], none["absence"]["note"]), ("no_match", "no seed id was given"))
        self.assertEqual(small_budget["absence"]["reason"], "budget_too_small")

    def test_activate(self):
        with captured_stderr():
            seeds = [n["id"] for n in self.graph.pack("listOrders")["nodes"] if n["reason"] == "seed"]
        rows = self.graph.activate(seeds, top_k=3)
        self.assertLessEqual(len(rows), 3)
        self.assertEqual(self.graph.activate(seeds, profile="default"), self.graph.activate(seeds))
        self.assertLessEqual(len(self.graph.activate(seeds)), 50)

    def test_identical_across_runs_and_thread_counts(self):
        script = (
            "import json, sys, vesk_py\n"
            f"g = vesk_py.generate_many([{str(EXAMPLE / 'web')!r}, {str(EXAMPLE / 'api')!r}])\n"
            "out = [g.pack('listOrders', budget=2000), g.pack('order', budget=600, preset='review'),\n"
            "       g.activate([n['id'] for n in g.pack('listOrders')['nodes']][:3], top_k=10)]\n"
            "sys.stdout.write(json.dumps(out))\n")
        outputs = []
        for threads in ("1", "4"):
            env = dict(os.environ, VESK_THREADS=threads, VESK_NO_PERSIST="1")
            run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace")[-2000:])
            outputs.append(run.stdout)
        self.assertEqual(outputs[0], outputs[1])
        with captured_stderr():
            again = json.dumps([self.graph.pack("listOrders", budget=2000),
                                self.graph.pack("order", budget=600, preset="review")])
        self.assertEqual(json.loads(outputs[0])[:2], json.loads(again))


if __name__ == "__main__":
    unittest.main()
