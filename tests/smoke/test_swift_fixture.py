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
import sys

from smoke_build import FIXTURES, FixtureSmoke, graph_summary, run_suite

SWIFT_REPOS = [FIXTURES / "swift" / name for name in ["ios-client", "vapor-server"]]


def child_main():
    import vesk_py

    g = vesk_py.generate_many([str(p) for p in SWIFT_REPOS])
    sys.stdout.write(json.dumps(graph_summary(g, vesk_py)))
    return 0


class SwiftFixtureSmoke(FixtureSmoke):
    SCRIPT = __file__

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
        # The server target's routes call pageLimit of another folder of the target.
        self.assertIn("Sources::App::routes::routes -> Sources::App::Support::Paging::pageLimit", out["edges"]["CALLS"])
        # main.swift's top-level code calls routes(app): the module of main.swift is the caller.
        self.assertIn("Sources::App::main -> Sources::App::routes::routes", out["edges"]["CALLS"])


if __name__ == "__main__":
    run_suite(child_main)
