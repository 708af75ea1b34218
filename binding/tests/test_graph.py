"""PyGraph state, counts, cells, listings, traversal and answer conversion, on
hand-written graphs made through the test-only probe module (which carries the
whole binding)."""

import inspect
import json
import sys
import types
import unittest

import vesk_graph_probe as probe
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

U64_MAX = 2**64 - 1
ROUTE, FUNCTION, METHOD, CLASS = KIND.ROUTE, KIND.FUNCTION, KIND.METHOD, KIND.CLASS
CALLS, USES, IMPORTS, HTTP_CALLS = CATEGORY.CALLS, CATEGORY.USES, CATEGORY.IMPORTS, CATEGORY.HTTP_CALLS
POSITION, DOC, VECTOR, ROLE = CELL.POSITION, CELL.DOC, CELL.VECTOR, CELL.ROLE


def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end},
                                         separators=(",", ":"))]


COMPONENT_ROLE = [ROLE, "json", '{"roles":["COMPONENT"]}']

# Two repositories; node 3 is held by both (with different cells), 2 -> 8 is a cross edge.
SPEC = {
    "repos": [
        {"repo": 1, "nodes": [
            {"id": 1, "kind": ROUTE, "name": "GET /orders", "qname": "route:GET /orders",
             "cells": [pos("src/routes.ts", 0, 4)]},
            {"id": 2, "kind": FUNCTION, "name": "handler", "qname": "routes::handler",
             "cells": [pos("src/routes.ts", 6, 6)]},
            {"id": 3, "kind": FUNCTION, "name": 'we"ird\\name', "qname": "a::\tb", "confidence": "medium",
             "cells": [[DOC, "text", "first"]]},
            {"id": 4, "name": "anon", "cells": [COMPONENT_ROLE]},
            {"id": 5, "kind": FUNCTION, "name": "Widget", "qname": "ui::Widget", "cells": [COMPONENT_ROLE]},
            {"id": 6, "kind": METHOD, "name": "testThing", "qname": "t::testThing", "confidence": "weak"},
            {"id": 7, "kind": CLASS, "name": "Dead", "qname": "d::Dead",
             "cells": [[VECTOR, "bytes", "\u0001\u0002"], [DOC, "text", "dead class"],
                       [POSITION, "text", "d.tf:1-2"]]},
        ], "edges": [[1, 2, CALLS], [2, 3, CALLS], [3, 3, CALLS], [7, 2, USES]]},
        {"repo": 2, "nodes": [
            {"id": 3, "kind": FUNCTION, "name": "dup", "qname": "other::dup", "cells": [[DOC, "text", "second"]]},
            {"id": 8, "kind": FUNCTION, "name": "remote", "qname": "api::remote"},
        ], "edges": [[8, 3, IMPORTS]]},
    ],
    "cross": [[2, 8, HTTP_CALLS]],
    "parse_errors": ["a.ts: boom", "b.ts: bang"],
}


def make(spec=SPEC, **kw):
    return probe.graph_from_json(json.dumps(spec), **kw)


class ClassShape(unittest.TestCase):
    METHODS = {
        "node_count": "(self)", "edge_count": "(self)", "cross_edge_count": "(self)",
        "node_cells": "(self, node_id)", "nodes_json": "(self)", "edges_json": "(self)",
        "neighbours": '(self, node_id, direction="out", categories=None)',
        "bfs": '(self, node_id, direction="out", categories=None, depth=3)',
        "predecessors": "(self, node_id, categories=None, depth=3)",
        "reachable_by": "(self, sink_id, source_ids, categories=None, depth=6)",
        "shortest_path": '(self, from_id, to_id, direction="both", categories=None, depth=12)',
    }

    def test_methods_come_from_every_block_with_their_signatures(self):
        g = make()
        for name, signature in self.METHODS.items():
            with self.subTest(method=name):
                method = getattr(probe.PyGraph, name)
                self.assertEqual(method.__text_signature__, signature.replace("(self", "($self", 1))
                self.assertTrue(method.__doc__)
                bound = str(inspect.signature(getattr(g, name)))
                # The text signature writes text defaults in double quotes; inspect shows repr().
                self.assertEqual(bound, "(" + signature[len("(self"):].lstrip(", ").replace('"', "'"))

    def test_read_only_attributes(self):
        g = make()
        for name in ("parse_errors", "overlay_applied"):
            with self.subTest(attribute=name):
                with self.assertRaises(AttributeError):
                    setattr(g, name, None)

    def test_not_constructible_and_receiver_checked(self):
        with self.assertRaises(TypeError):
            probe.PyGraph()
        with self.assertRaises(TypeError) as cm:
            probe.PyGraph.node_count(5)
        self.assertIn("int", str(cm.exception))
        self.assertIn("PyGraph", str(cm.exception))


class StateAndCounts(unittest.TestCase):
    def test_counts_match_the_listings(self):
        g = make()
        with captured_stderr():
            nodes = json.loads(g.nodes_json())
        edges = json.loads(g.edges_json())
        self.assertEqual(g.node_count(), 9)
        self.assertEqual(len(nodes), g.node_count())
        self.assertEqual(g.edge_count(), 6)
        self.assertEqual(len(edges), g.edge_count())
        self.assertEqual(g.cross_edge_count(), 1)
        self.assertLessEqual(g.cross_edge_count(), g.edge_count())

    def test_parse_errors_is_a_copy(self):
        g = make()
        first = g.parse_errors
        self.assertEqual(first, ["a.ts: boom", "b.ts: bang"])
        first.clear()
        self.assertEqual(g.parse_errors, ["a.ts: boom", "b.ts: bang"])

    def test_overlay_flag(self):
        self.assertIs(make().overlay_applied, True)
        self.assertIs(make(overlay_applied=False).overlay_applied, False)

    def test_node_cells(self):
        g = make()
        # The first repository holding the id answers.
        self.assertEqual(g.node_cells(3), [(DOC, "first")])
        self.assertEqual(g.node_cells(7), [(VECTOR, ""), (DOC, "dead class"), (POSITION, "d.tf:1-2")])
        self.assertEqual(g.node_cells(1), [(POSITION, '{"file":"src/routes.ts","start_line":0,"end_line":4}')])
        self.assertEqual(g.node_cells(U64_MAX), [])
        self.assertEqual(g.node_cells(node_id=8), [])
        with self.assertRaises(ValueError):
            g.node_cells(-1)
        with self.assertRaises(TypeError) as cm:
            g.node_cells("3")
        self.assertTrue(str(cm.exception).startswith("argument 'node_id': "))

    def test_empty_graph(self):
        g = make({})
        self.assertEqual((g.node_count(), g.edge_count(), g.cross_edge_count()), (0, 0, 0))
        with captured_stderr() as err:
            self.assertEqual(g.nodes_json(), "[]")
        self.assertIn("[live] annotate surface=nodes_json rows=0 live=0 entry_kinds=11\n", err[0])
        self.assertEqual(g.edges_json(), "[]")


class Listings(unittest.TestCase):
    def test_node_rows_exactly(self):
        g = make()
        with captured_stderr() as err:
            text = g.nodes_json()
        rows = text[1:-1]
        expected_first = ('{"id":1,"kind":%d,"name":"GET /orders","qname":"route:GET /orders","confidence":"strong",'
                          '"path":"src/routes.ts","start_line":1,"end_line":5,"roles":[],"entry":true,"live":true}'
                          % ROUTE)
        self.assertTrue(rows.startswith(expected_first + ","), text)
        self.assertIn('{"id":3,"kind":%d,"name":"we\\"ird\\\\name","qname":"a::\\tb","confidence":"medium",'
                      '"path":null,"start_line":null,"end_line":null,"roles":[],"entry":false,"live":true}' % FUNCTION,
                      text)
        self.assertTrue(text.endswith(
            '{"id":8,"kind":%d,"name":"remote","qname":"api::remote","confidence":"strong","path":null,'
            '"start_line":null,"end_line":null,"roles":[],"entry":false,"live":true}]' % FUNCTION), text)
        self.assertNotIn(" ", text.replace("GET /orders", ""))

        by_id = {}
        for row in json.loads(text):
            self.assertEqual(list(row), ["id", "kind", "name", "qname", "confidence", "path", "start_line",
                                         "end_line", "roles", "entry", "live"])
            by_id.setdefault(row["id"], row)
        # No kind recorded: kind 0, roles only from ROLE cells, an entry by role.
        self.assertEqual((by_id[4]["kind"], by_id[4]["roles"], by_id[4]["entry"]), (0, ["COMPONENT"], True))
        self.assertEqual((by_id[5]["roles"], by_id[5]["entry"]), (["COMPONENT"], True))
        self.assertEqual((by_id[6]["entry"], by_id[6]["confidence"]), (True, "weak"))  # test* method
        self.assertEqual((by_id[2]["start_line"], by_id[2]["end_line"]), (7, 7))
        # A text POSITION payload is no position; a class nothing reaches is dead.
        self.assertEqual((by_id[7]["path"], by_id[7]["entry"], by_id[7]["live"]), (None, False, False))
        self.assertEqual(err[0].count("[live] annotate"), 1)
        self.assertIn("[live] annotate surface=nodes_json rows=9 live=8 entry_kinds=11\n", err[0])

    def test_duplicate_node_gives_a_row_per_repository(self):
        with captured_stderr():
            rows = json.loads(make().nodes_json())
        self.assertEqual([r["id"] for r in rows], [1, 2, 3, 4, 5, 6, 7, 3, 8])
        self.assertEqual([r["name"] for r in rows if r["id"] == 3], ['we"ird\\name', "dup"])

    def test_live_set_is_computed_once_per_instance(self):
        g = make()
        with captured_stderr() as err:
            first = g.nodes_json()
            second = g.nodes_json()
        self.assertEqual(first, second)
        self.assertEqual(err[0].count("[live] profile=code "), 1, err[0])
        self.assertIn("[live] profile=code entrypoints=4 (kind=2 role=2 declared=0) owners=0 implementers=0 "
                      "reached=7/9\n", err[0])
        self.assertEqual(err[0].count("[live] annotate"), 2)
        with captured_stderr() as err:
            make().nodes_json()
        self.assertEqual(err[0].count("[live] profile=code "), 1)

    def test_edge_rows_exactly(self):
        g = make()
        with captured_stderr() as err:
            text = g.edges_json()
        self.assertEqual(text, '[{"from":1,"to":2,"category":%d},{"from":2,"to":3,"category":%d},'
                               '{"from":3,"to":3,"category":%d},{"from":7,"to":2,"category":%d},'
                               '{"from":8,"to":3,"category":%d},{"from":2,"to":8,"category":%d}]'
                               % (CALLS, CALLS, CALLS, USES, IMPORTS, HTTP_CALLS))
        self.assertEqual(err[0], "")

    def test_large_ids_stay_exact(self):
        spec = {"repos": [{"nodes": [{"id": U64_MAX, "kind": FUNCTION, "name": "main"}],
                           "edges": [[U64_MAX, U64_MAX - 1, CALLS]]}]}
        g = make(spec)
        with captured_stderr():
            row = json.loads(g.nodes_json())[0]
        self.assertEqual((row["id"], row["qname"], row["entry"], row["live"]), (U64_MAX, "", True, True))
        self.assertEqual(json.loads(g.edges_json())[0]["to"], U64_MAX - 1)


class Traversal(unittest.TestCase):
    def setUp(self):
        self.g = make()

    def quiet(self, fn, *args, **kwargs):
        with captured_stderr() as err:
            result = fn(*args, **kwargs)
        return result, err[0]

    def test_neighbours(self):
        g = self.g
        self.assertEqual(g.neighbours(2), [(3, CALLS, "out"), (8, HTTP_CALLS, "out")])
        self.assertEqual(g.neighbours(2, "in"), [(1, CALLS, "in"), (7, USES, "in")])
        # A self-loop is listed once, as "out".
        self.assertEqual(g.neighbours(3, "both"), [(2, CALLS, "in"), (3, CALLS, "out"), (8, IMPORTS, "in")])
        self.assertEqual(g.neighbours(3, "both", [IMPORTS]), [(8, IMPORTS, "in")])
        self.assertEqual(g.neighbours(U64_MAX), [])
        _, err = self.quiet(g.neighbours, 2)
        self.assertEqual(err, "")

    def test_bfs(self):
        g = self.g
        rows, err = self.quiet(g.bfs, 1)
        self.assertEqual(rows, [(2, 1, CALLS, 1), (3, 2, CALLS, 2), (8, 2, HTTP_CALLS, 2)])
        self.assertIn("[traverse] op=bfs walk=Forward seeds=1 reached=3 index_nodes=8", err)
        self.assertEqual(self.quiet(g.bfs, 1, categories=(CALLS,))[0], [(2, 1, CALLS, 1), (3, 2, CALLS, 2)])
        self.assertEqual(self.quiet(g.bfs, 1, depth=1)[0], [(2, 1, CALLS, 1)])
        self.assertEqual(self.quiet(g.bfs, 1, depth=0)[0], [])
        self.assertEqual(self.quiet(g.bfs, 1, categories=[])[0], [])
        self.assertEqual(self.quiet(g.bfs, 8, "in", None, 1)[0], [(2, 1, HTTP_CALLS, 8)])
        self.assertEqual(self.quiet(g.bfs, 12345)[0], [])

    def test_predecessors(self):
        g = self.g
        self.assertEqual(self.quiet(g.predecessors, 3)[0], [2, 8, 1, 7])
        self.assertEqual(self.quiet(g.predecessors, 3, [CALLS], 1)[0], [2])
        self.assertEqual(self.quiet(g.predecessors, 3, depth=0)[0], [])

    def test_reachable_by(self):
        g = self.g
        self.assertEqual(self.quiet(g.reachable_by, 3, [8, 1])[0], [8, 1])
        self.assertEqual(self.quiet(g.reachable_by, 3, (1, 8))[0], [1, 8])
        self.assertEqual(self.quiet(g.reachable_by, 3, [3])[0], [])  # the sink is never its own hit
        self.assertEqual(self.quiet(g.reachable_by, 3, [7, 1], [USES])[0], [])
        rows, err = self.quiet(g.reachable_by, 3, [])
        self.assertEqual(rows, [])
        self.assertIn("[traverse] op=reachable_by walk=Backward seeds=1 reached=0 index_nodes=0", err)

    def test_shortest_path(self):
        g = self.g
        self.assertEqual(self.quiet(g.shortest_path, 1, 8)[0], [(1, None), (2, CALLS), (8, HTTP_CALLS)])
        self.assertEqual(self.quiet(g.shortest_path, 8, 1, "in")[0], [(8, None), (2, HTTP_CALLS), (1, CALLS)])
        self.assertIsNone(self.quiet(g.shortest_path, 7, 1, "out")[0])
        self.assertIsNone(self.quiet(g.shortest_path, 1, 8, depth=1)[0])
        self.assertEqual(self.quiet(g.shortest_path, U64_MAX, U64_MAX)[0], [(U64_MAX, None)])

    def test_value_errors_run_before_any_walk(self):
        g = self.g
        direction = "unknown direction '{}'; valid directions: \"out\", \"in\", \"both\""
        category = "unknown edge category id {}; valid ids are those category_names() lists"
        cases = [
            (lambda: g.neighbours(1, "OUT"), direction.format("OUT")),
            (lambda: g.bfs(1, "sideways"), direction.format("sideways")),
            (lambda: g.shortest_path(5, 5, "up"), direction.format("up")),
            (lambda: g.neighbours(1, "o\0ut"), direction.format("o\0ut")),
            (lambda: g.bfs(1, categories=[CALLS, 0]), category.format(0)),
            (lambda: g.predecessors(1, [37]), category.format(37)),
            (lambda: g.reachable_by(1, [2], [U64_MAX]), category.format(U64_MAX)),
            (lambda: g.neighbours(1, "both", [CATEGORY.CO_CHANGES, 99, 0]), category.format(99)),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with captured_stderr() as err:
                    with self.assertRaises(ValueError) as cm:
                        call()
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(err[0], "")

    def test_argument_types(self):
        g = self.g
        cases = [
            (ValueError, None, lambda: g.bfs(1, depth=-1)),
            (ValueError, None, lambda: g.bfs(-1)),
            (ValueError, None, lambda: g.reachable_by(1, [-2])),
            (TypeError, "categories", lambda: g.bfs(1, categories="4")),
            (TypeError, "source_ids", lambda: g.reachable_by(1, "12")),
            (TypeError, "direction", lambda: g.neighbours(1, None)),
            (TypeError, "depth", lambda: g.bfs(1, depth=2.0)),
            # Conversion of a later argument fails before the value check of an earlier one.
            (TypeError, "categories", lambda: g.bfs(1, "OUT", "x")),
        ]
        for exc, param, call in cases:
            with self.subTest(param=param, exc=exc):
                with self.assertRaises(exc) as cm:
                    call()
                if param:
                    self.assertTrue(str(cm.exception).startswith(f"argument '{param}': "), str(cm.exception))
        with self.assertRaises(TypeError):
            g.bfs()
        with self.assertRaises(TypeError):
            g.bfs(1, node_id=1)
        with self.assertRaises(TypeError):
            g.bfs(1, sideways=1)


class AnswerConversion(unittest.TestCase):
    def test_values(self):
        self.assertIsNone(probe.to_py("null"))
        self.assertEqual(probe.to_py("[]"), [])
        self.assertEqual(probe.to_py('{"b":1,"a":[18446744073709551615,0.5,true,null,"x"]}'),
                         {"b": 1, "a": [U64_MAX, 0.5, True, None, "x"]})
        self.assertEqual(list(probe.to_py('{"z":1,"a":2}')), ["z", "a"])

    def test_failures(self):
        with self.assertRaises(ValueError) as cm:
            probe.to_py_failure("cannot write the answer")
        self.assertEqual(str(cm.exception), "cannot write the answer")
        with self.assertRaises(json.JSONDecodeError):
            probe.to_py("{")

    def test_replaced_json_module_is_used(self):
        fake = types.ModuleType("json")
        fake.loads = lambda text: ("fake", text)
        saved = sys.modules["json"]
        sys.modules["json"] = fake
        try:
            self.assertEqual(probe.to_py("[1]"), ("fake", "[1]"))
            del fake.loads
            with self.assertRaises(AttributeError):
                probe.to_py("[1]")
        finally:
            sys.modules["json"] = saved
        self.assertEqual(probe.to_py("[1]"), [1])


if __name__ == "__main__":
    unittest.main()
