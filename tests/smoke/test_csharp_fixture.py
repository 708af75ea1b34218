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
import sys

from smoke_build import FIXTURES, FixtureSmoke, graph_summary, qnames, run_suite

CS_REPOS = [FIXTURES / "csharp" / name for name in ["web-front", "orders-api"]]


def child_main():
    import vesk_py

    g = vesk_py.generate_many([str(p) for p in CS_REPOS])
    summary = graph_summary(g, vesk_py)
    # The data entities' cells, by cell type.
    entity_cells = {n["qname"]: {str(k): v for k, v in g.node_cells(n["id"])}
                    for n in summary["nodes"] if n["kind"] == "DATA_ENTITY"}
    sys.stdout.write(json.dumps({"parse_errors": summary["parse_errors"], "routes": qnames(summary, "ROUTE"),
                                 "entities": entity_cells, "http_calls": summary["edges"].get("HTTP_CALLS", []),
                                 "calls": summary["edges"].get("CALLS", [])}))
    return 0


class CsharpFixtureSmoke(FixtureSmoke):
    SCRIPT = __file__

    def outcome(self):
        out = super().outcome()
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

    def test_a_type_of_the_controllers_namespace_binds_without_a_using(self):
        # Controllers/Paging.cs declares Paging in the controller's namespace.
        self.assertIn("Orders::Api::Controllers::OrdersController::Get -> Orders::Api::Controllers::Paging::Clamp",
                      self.outcome()["calls"])


if __name__ == "__main__":
    run_suite(child_main)
