"""Smoke suite for the Swift parser over the hand-written two-repository
fixture of tests/fixtures/swift (no package ships server-side Swift): an iOS
client (URL literals relative to a base, a URLRequest with httpMethod, an
Alamofire call that stays a plain call, a method declared in an extension in
another file) and a Vapor server, built together with `generate_many` in a
child process so that a crash shows as an exit code. The iOS sources of
@capacitor/ios are built by the npm corpus suite (test_corpus.py).

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_swift_fixture.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
FIXTURE = SOURCE_DIR / "tests" / "fixtures" / "swift"
SWIFT_REPOS = [FIXTURE / "ios-client", FIXTURE / "vapor-server"]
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

    g = vesk_py.generate_many([str(p) for p in SWIFT_REPOS])
    sys.stdout.write(json.dumps(graph_facts(g, vesk_py)))
    return 0


class SwiftFixtureSmoke(unittest.TestCase):
    proc = None

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        self.assertNotIn("PANIC", self.proc.stderr)
        return json.loads(self.proc.stdout)

    def test_fixture_client_endpoints_pair_with_the_server_routes(self):
        out = self.outcome()
        self.assertEqual(out["parse_errors"], [])
        routes = {n["qname"] for n in out["nodes"] if n["kind"] == "ROUTE"}
        self.assertTrue({"GET /health", "GET /api/users", "POST /api/users", "GET /api/users/:id"} <= routes)
        endpoints = {n["qname"]: n["confidence"] for n in out["nodes"] if n["kind"] == "ENDPOINT"}
        # The Alamofire request is a plain call: no endpoint for /api/avatars.
        self.assertEqual(endpoints, {"endpoint:GET:/api/users": "strong", "endpoint:POST:/api/users": "medium",
                                     "endpoint:GET:/api/users/${\u2026}": "medium"})
        self.assertEqual(out["edges"]["HTTP_CALLS"],
                         ["endpoint:GET:/api/users -> GET /api/users",
                          "endpoint:GET:/api/users/${\u2026} -> GET /api/users/:id",
                          "endpoint:POST:/api/users -> POST /api/users"])
        # A bare call of a method declared in an extension in another file binds on the class.
        self.assertIn("App::Networking::UserService::user -> App::Networking::UserService::logRequest",
                      out["edges"]["CALLS"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
