"""Smoke suite for the C# parser over the hand-written two-repository fixture
of tests/fixtures/csharp (no Debian or npm package ships ASP.NET application
source): an orders API (controller, minimal API, Entity Framework Core
context) and a web front end (typed HttpClient service, refit interface),
built together in a child process so that a crash shows as an exit code.

Checked by hand against the fixture: the controller and MapGroup routes, the
Order entity under its ToTable name, and the front end's GET /api/orders
paired with the API's route.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_csharp_fixture.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
FIXTURE = SOURCE_DIR / "tests" / "fixtures" / "csharp"
CS_REPOS = [FIXTURE / "web-front", FIXTURE / "orders-api"]
CHILD_TIMEOUT = 300


def child_main():
    import vesk_py

    g = vesk_py.generate_many([str(p) for p in CS_REPOS])
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    by_kind = {}
    entity_cells = {}
    for n in nodes:
        kind = kinds.get(str(n["kind"]))
        by_kind.setdefault(kind, []).append(n["qname"])
        if kind == "DATA_ENTITY":
            entity_cells[n["qname"]] = {str(k): v for k, v in g.node_cells(n["id"])}
    http_calls = sorted({f"{qname.get(e['from'])} -> {qname.get(e['to'])}" for e in json.loads(g.edges_json())
                         if categories.get(str(e["category"])) == "HTTP_CALLS"})
    sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "routes": sorted(by_kind.get("ROUTE", [])),
                                 "entities": entity_cells, "http_calls": http_calls}))
    return 0


class CsharpFixtureSmoke(unittest.TestCase):
    out = None

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        self.assertNotIn("PANIC", self.proc.stderr)
        out = json.loads(self.proc.stdout)
        self.assertEqual(out["parse_errors"], [])
        return out

    def test_routes_of_controller_and_minimal_api(self):
        routes = self.outcome()["routes"]
        for route in ("ANY /api/orders", "GET /api/orders", "GET /api/orders/{id}", "POST /api/orders",
                      "GET /api/stock/{sku}", "GET /health"):
            self.assertIn(route, routes)

    def test_entity_takes_its_to_table_name(self):
        entities = self.outcome()["entities"]
        # CODE (1) of a data entity: its table
        self.assertEqual(json.loads(entities["data_entity:sql:Order"]["1"]), {"orm": "efcore", "table": "sales_orders"})
        self.assertEqual(json.loads(entities["data_entity:sql:Customer"]["1"]), {"orm": "efcore", "table": "Customers"})

    def test_front_end_calls_pair_with_the_api(self):
        calls = self.outcome()["http_calls"]
        self.assertIn("endpoint:GET:/api/orders -> GET /api/orders", calls)
        self.assertIn("endpoint:POST:/api/orders -> POST /api/orders", calls)
        self.assertIn("endpoint:GET:/api/stock/{sku} -> GET /api/stock/{sku}", calls)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
