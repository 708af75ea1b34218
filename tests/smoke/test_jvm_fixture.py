"""Smoke suite for the Kotlin and Scala parsers over the hand-written
repositories of tests/fixtures/jvm (no Debian or npm package ships Kotlin or
Scala application sources): Spring Boot in Kotlin, Ktor, an Android app with
Retrofit, Play, Akka HTTP and http4s with sttp. Each is built alone with
`generate` in a child process, so that a crash shows as an exit code.

Checked by hand against the fixtures: one route each framework declares in
code (Play's conf/routes file is read by no parser, and an Android app serves
none), one client endpoint with the CALLS edge from the function making the
call, and the import of com.acme.model.User bound to that type's file.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_jvm_fixture.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
FIXTURE = SOURCE_DIR / "tests" / "fixtures" / "jvm"
JVM_REPOS = ["spring-kotlin", "ktor-server", "android-app", "play-app", "akka-http", "http4s-app"]
CHILD_TIMEOUT = 300

# repository: (a route it serves or None, a client endpoint, the function
# calling it, its qualified name without the source root the module names
# start with)
JVM_EXPECTED = {
    "spring-kotlin": ("GET /api/users/{id}", "endpoint:GET:/api/invoices/${\u2026}",
                      "com::acme::web::UserController::invoices"),
    "ktor-server": ("GET /api/users/{id}", "endpoint:GET:/api/invoices/${\u2026}",
                    "com::acme::BillingClient::invoices"),
    "android-app": (None, "endpoint:GET:/api/users/{id}", "com::acme::app::api::UserApi::user"),
    "play-app": (None, "endpoint:GET:/api/invoices", "controllers::UserController::invoices"),
    "akka-http": ("ANY /users", "endpoint:POST:/api/invoices", "com::acme::http::UserRoutes::notifyBilling"),
    "http4s-app": ("GET /users/:id", "endpoint:GET:/api/invoices/${\u2026}",
                   "com::acme::http::UserRoutes::fetchInvoices"),
}


def child_main():
    import vesk_py

    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    out = {}
    for repo in JVM_REPOS:
        g = vesk_py.generate(str(FIXTURE / repo))
        nodes = json.loads(g.nodes_json())
        qname = {n["id"]: n["qname"] for n in nodes}
        by_kind = {}
        for n in nodes:
            by_kind.setdefault(kinds.get(str(n["kind"])), []).append(n["qname"])
        edges = {}
        for e in json.loads(g.edges_json()):
            edges.setdefault(categories.get(str(e["category"])), []).append(
                f"{qname.get(e['from'])} -> {qname.get(e['to'])}")
        out[repo] = {"parse_errors": g.parse_errors, "routes": sorted(by_kind.get("ROUTE", [])),
                     "endpoints": sorted(by_kind.get("ENDPOINT", [])), "calls": sorted(edges.get("CALLS", [])),
                     "imports": sorted(edges.get("IMPORTS", []))}
    sys.stdout.write(json.dumps(out))
    return 0


class JvmFixtureSmoke(unittest.TestCase):
    proc = None

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        self.assertNotIn("PANIC", self.proc.stderr)
        return json.loads(self.proc.stdout)

    def test_each_repository_builds_without_parse_errors(self):
        out = self.outcome()
        for repo in JVM_REPOS:
            self.assertEqual(out[repo]["parse_errors"], [], repo)

    def test_routes_clients_and_their_callers(self):
        out = self.outcome()
        for repo, (route, endpoint, caller) in JVM_EXPECTED.items():
            with self.subTest(repo=repo):
                if route is not None:
                    self.assertIn(route, out[repo]["routes"])
                self.assertIn(endpoint, out[repo]["endpoints"])
                callers = [e for e in out[repo]["calls"] if e.endswith(f"::{caller} -> {endpoint}")]
                self.assertTrue(callers, out[repo]["calls"])

    def test_model_import_is_bound(self):
        out = self.outcome()
        for repo in JVM_REPOS:
            with self.subTest(repo=repo):
                bound = [e for e in out[repo]["imports"] if e.endswith("com::acme::model::User")]
                self.assertTrue(bound, out[repo]["imports"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
