"""Smoke suite for the Dart parser over the hand-written two-repository
fixture of tests/fixtures/dart (no Debian or npm package ships Dart source): a
Flutter app (go_router pages, a Dio client with BaseOptions, package:http) and
a shelf_router server, built together with `generate_many` in a child process
so that a crash shows as an exit code.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_dart_fixture.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
FIXTURE = SOURCE_DIR / "tests" / "fixtures" / "dart"
DART_REPOS = [FIXTURE / "flutter-app", FIXTURE / "shelf-server"]
CHILD_TIMEOUT = 300


def graph_facts(g, vesk_py):
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    edges = {}
    for e in json.loads(g.edges_json()):
        edges.setdefault(categories.get(str(e["category"])), []).append(
            f"{qname.get(e['from'], '')} -> {qname.get(e['to'], '')}")
    return {
        "parse_errors": g.parse_errors,
        "nodes": [{"kind": kinds.get(str(n["kind"])), "qname": n["qname"], "path": n.get("path"),
                   "start_line": n.get("start_line"), "confidence": n["confidence"]} for n in nodes],
        "edges": {k: sorted(v) for k, v in edges.items()},
    }


def child_main():
    import vesk_py

    g = vesk_py.generate_many([str(p) for p in DART_REPOS])
    sys.stdout.write(json.dumps(graph_facts(g, vesk_py)))
    return 0


class DartFixtureSmoke(unittest.TestCase):
    proc = None

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        self.assertNotIn("PANIC", self.proc.stderr)
        return json.loads(self.proc.stdout)

    def test_app_calls_pair_with_the_server_routes(self):
        out = self.outcome()
        self.assertEqual(out["parse_errors"], [])
        routes = {n["qname"] for n in out["nodes"] if n["kind"] == "ROUTE"}
        self.assertTrue({"page:/", "page:/items", "GET /items", "POST /items", "GET /health"} <= routes)
        endpoints = {n["qname"] for n in out["nodes"] if n["kind"] == "ENDPOINT"}
        self.assertEqual(endpoints, {"endpoint:GET:/items", "endpoint:POST:/items", "endpoint:GET:/health"})
        self.assertEqual(out["edges"]["HTTP_CALLS"],
                         ["endpoint:GET:/health -> GET /health",
                          "endpoint:GET:/items -> GET /items",
                          "endpoint:POST:/items -> POST /items"])
        # Navigation pages never pair with client calls.
        self.assertFalse(any("page:" in e for e in out["edges"]["HTTP_CALLS"]))

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
