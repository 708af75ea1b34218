"""The service calls: service_map, serves, page_flow and contracts, on
hand-written graphs made through the test-only probe module, and on the
bundled example's four services built together."""

import json
import os
import pathlib
import unittest

import vesk_graph_probe as probe
from stderr_capture import captured_stderr
from vocabulary import CELL, KIND

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"

FUNCTION, ROUTE, PROJECT = KIND.FUNCTION, KIND.ROUTE, KIND.PROJECT
ORIGIN = CELL.ORIGIN

MAP_KEYS = ["keying", "services", "links", "self_links", "unlocated_nodes"]
SERVER_KEYS = ["id", "qname", "kind", "repo", "file", "line", "live", "match", "confidence", "handlers", "external_hosts"]
PAGE_FLOW_KEYS = ["pages", "links", "dead", "unlinked"]
ROW_KEYS = ["topic", "topic_is_tag", "pattern", "producer", "consumer", "status", "confidence", "note"]
SIDE_KEYS = ["node_id", "repo_id", "qname", "topic", "module", "file", "line", "message_type", "message_type_raw",
             "form", "window", "types_seen", "conflicting"]


def make(spec):
    return probe.graph_from_json(json.dumps(spec))


def project(node_id, path, ecosystem):
    return {"id": node_id, "kind": PROJECT, "name": path, "qname": f"project:{path}",
            "cells": [[ORIGIN, "json", json.dumps({"label": path, "ecosystem": ecosystem})]]}


class HandMade(unittest.TestCase):
    def test_service_map_of_an_empty_graph(self):
        with captured_stderr() as err:
            answer = make({"repos": [{"repo": 1}]}).service_map()
        self.assertEqual(answer, {"keying": "top_level_dir", "services": [], "links": [], "self_links": 0,
                                  "unlocated_nodes": 0})
        self.assertEqual(list(answer), MAP_KEYS)
        self.assertIn("[arch] 0 services, 0 links (keying=top_level_dir buckets=0 unplaced=0 self=0 unlocated=0)",
                      err[0])

    def test_service_map_folds_platform_hosts(self):
        nodes = [project(1, "app", "npm"), project(2, "app/android", "gradle"), project(3, "app/ios", "swift"),
                 project(4, "app/android/app", "gradle"), project(5, "tools/linux", "cmake")]
        with captured_stderr() as err:
            answer = make({"repos": [{"repo": 1, "nodes": nodes}]}).service_map()
        self.assertEqual(answer["keying"], "project_roots")
        self.assertIn("[arch] platform hosts folded: 3 (app/android->app, app/android/app->app, app/ios->app)",
                      err[0])

    def test_serves_fills_unparsed_files_and_checks_the_mechanism(self):
        g = make({"repos": [{"repo": 1, "nodes": [{"id": 1, "kind": FUNCTION, "name": "f", "qname": "f"}]}],
                  "parse_errors": ["a.ts: x", "b.ts: y", "c.ts: z"]})
        with captured_stderr():
            answer = g.serves("GET /x")
            topic = g.serves(channel="orders", mechanism=" HTTP ")
        self.assertEqual(list(answer), ["results", "absence"])
        self.assertEqual(answer["absence"]["unparsed_files"], 3)
        self.assertEqual(answer["absence"]["reason"], "unserved_channel")
        self.assertEqual(answer["absence"]["note"], "no route serves `GET /x`: the build holds no server ROUTE")
        self.assertEqual(topic["absence"]["query"], "orders")
        with self.assertRaises(ValueError) as cm:
            g.serves("orders", "grpc")
        self.assertEqual(str(cm.exception), "unknown mechanism 'grpc'; valid: auto, http, queue")
        with self.assertRaises(TypeError):
            g.serves(None)

    def test_page_flow_counts_repositories(self):
        g = make({"repos": [{"repo": 1}, {"repo": 2}, {"repo": 2}]})
        with captured_stderr() as err:
            answer = g.page_flow()
        self.assertEqual(answer, {"pages": [], "links": [], "dead": [], "unlinked": []})
        self.assertEqual(list(answer), PAGE_FLOW_KEYS)
        self.assertIn("[pages] surface=binding repos=2 pages=0 links=0 dead=0 unlinked=0\n", err[0])

    def test_contracts_without_queue_nodes(self):
        with captured_stderr() as err:
            rows = make({"repos": [{"repo": 1}]}).contracts()
        self.assertEqual(rows, [])
        self.assertIn("[contracts] surface=binding repos=1\n", err[0])
        self.assertNotIn("[contracts] topics=", err[0])


@unittest.skipUnless(all((EXAMPLE / s).is_dir() for s in ("api", "web", "payments", "recommendations")),
                     "bundled example missing")
class Example(unittest.TestCase):
    """The four services of the bundled example built into one graph."""

    @classmethod
    def setUpClass(cls):
        import vesk_py
        with captured_stderr():
            cls.g = vesk_py.generate_many([str(EXAMPLE / s) for s in ("api", "web", "payments", "recommendations")])

    def test_service_map(self):
        with captured_stderr():
            answer = self.g.service_map()
        self.assertEqual(answer["keying"], "per_repo")
        self.assertEqual([s["id"] for s in answer["services"]], ["api", "payments", "recommendations", "web"])
        for s in answer["services"]:
            self.assertEqual(s["repo"], s["id"])
        links = {(l["from"], l["to"], l["mechanism"], l["channel"]) for l in answer["links"]}
        for link in (("web", "api", "HTTP_CALLS", "POST /api/orders"),
                     ("api", "recommendations", "QUEUE_FLOWS", "order-created"),
                     ("recommendations", "payments", "GRPC_CALLS", "PaymentService")):
            self.assertIn(link, links)

    def test_serves_a_route(self):
        with captured_stderr() as err:
            answer = self.g.serves("POST /api/orders")
        self.assertIsNone(answer["absence"])
        self.assertEqual(len(answer["results"]), 1, answer)
        row = answer["results"][0]
        self.assertEqual(list(row), SERVER_KEYS)
        self.assertEqual(row["match"], "exact")
        self.assertEqual([(h["name"], h["file"], h["line"]) for h in row["handlers"]],
                         [("createOrderHandler", "src/routes/orders.ts", 16)])
        self.assertIn("[serves] mechanism=http channel='POST /api/orders' servers=1 match=exact", err[0])

    def test_contracts(self):
        with captured_stderr() as err:
            rows = self.g.contracts()
        self.assertEqual(len(rows), 1, rows)
        row = rows[0]
        self.assertEqual(list(row), ROW_KEYS)
        self.assertEqual(list(row["producer"]), SIDE_KEYS)
        self.assertEqual((row["topic"], row["status"], row["confidence"], row["note"]),
                         ("order-created", "unknown", "none", "neither side has a detectable message type"))
        self.assertTrue(row["producer"]["file"].startswith("src/"))
        self.assertTrue(row["consumer"]["file"].startswith("app/"))
        self.assertIn("[contracts] surface=binding repos=4\n", err[0])
        self.assertIn("[contracts] topics=1 match=0 mismatch=0 unknown=1 literal=1 tag=0 rows=1\n", err[0])


if __name__ == "__main__":
    unittest.main()
