"""Smoke suite for the Dart parser over the hand-written two-repository
fixture of tests/fixtures/dart (no Debian or npm package ships Dart source): a
Flutter app (go_router pages, a Dio client with BaseOptions, package:http) and
a shelf_router server, built together with `generate_many` in a child process
so that a crash shows as an exit code.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_dart_fixture.py
"""

import json
import sys

from smoke_build import FIXTURES, FixtureSmoke, graph_summary, run_suite

DART_REPOS = [FIXTURES / "dart" / name for name in ["flutter-app", "shelf-server"]]


def child_main():
    import vesk_py

    g = vesk_py.generate_many([str(p) for p in DART_REPOS])
    sys.stdout.write(json.dumps(graph_summary(g, vesk_py)))
    return 0


class DartFixtureSmoke(FixtureSmoke):
    SCRIPT = __file__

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

    def test_imports_bind_relative_paths_and_the_packages_own_uris(self):
        # router.dart imports '../api/shop_client.dart'; bin/server.dart imports
        # 'package:shop_server/routes.dart', the server's own lib/routes.dart by
        # its pubspec name; package:dio and package:shelf are outside.
        out = self.outcome()
        self.assertEqual(out["edges"]["IMPORTS"], ["bin::server -> lib::routes",
                                                   "lib::screens::router -> lib::api::shop_client"])


if __name__ == "__main__":
    run_suite(child_main)
