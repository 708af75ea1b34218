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
import sys

from smoke_build import FIXTURES, FixtureSmoke, graph_summary, qnames, run_suite

FIXTURE = FIXTURES / "jvm"
JVM_REPOS = ["spring-kotlin", "ktor-server", "android-app", "play-app", "akka-http", "http4s-app"]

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

    out = {}
    for repo in JVM_REPOS:
        summary = graph_summary(vesk_py.generate(str(FIXTURE / repo)), vesk_py)
        out[repo] = {"parse_errors": summary["parse_errors"], "routes": qnames(summary, "ROUTE"),
                     "endpoints": qnames(summary, "ENDPOINT"), "calls": summary["edges"].get("CALLS", []),
                     "imports": summary["edges"].get("IMPORTS", [])}
    sys.stdout.write(json.dumps(out))
    return 0


class JvmFixtureSmoke(FixtureSmoke):
    SCRIPT = __file__

    def test_each_repository_builds_without_parse_errors(self):
        # The pinned Scala grammar cannot read a second parameter list after an
        # annotated constructor (`class C @Inject() (ws: WSClient)(implicit ec: …)`,
        # Play's usual controller): the file is listed, its declarations kept.
        listed = {"play-app": ["app/controllers/UserController.scala: syntax error at line 11"]}
        out = self.outcome()
        for repo in JVM_REPOS:
            self.assertEqual(out[repo]["parse_errors"], listed.get(repo, []), repo)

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
    run_suite(child_main)
