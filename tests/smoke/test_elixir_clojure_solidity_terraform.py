"""Smoke suite for the Clojure, Solidity, Elixir and Terraform parsers.

Real code: compojure 1.6.0 and clj-http 2.3.0 (Debian 12 packages whose jars
scripts/setup.sh unpacks under tests/corpus/debian, never installed) and
@openzeppelin/contracts 5.1.0 (npm, tests/corpus). No package ships Elixir
application or Terraform sources, so two hand-written fixtures stand in:
tests/fixtures/phoenix (router, controller, HTTP client) and
tests/fixtures/terraform (a root module calling a local module).

Each tree is built with `generate` in a child process, so that a crash shows
as an exit code. The parent checks that nothing crashed, that no file failed
with a PANIC, that the parse errors are exactly the checked-in lists
(elixir_clojure_solidity_terraform_expected.json), and facts checked by hand
against the sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_elixir_clojure_solidity_terraform.py
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile

import debian_corpus
from smoke_build import TreeSmoke, run_suite

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
TREES = {
    "compojure": DEBIAN / "libcompojure-clojure" / "src" / "compojure-1.6.0",
    "clj-http": DEBIAN / "libclj-http-clojure" / "src" / "clj-http-2.3.0",
    "openzeppelin": SOURCE_DIR / "tests" / "corpus" / "node_modules" / "@openzeppelin" / "contracts",
    "phoenix": SOURCE_DIR / "tests" / "fixtures" / "phoenix",
    "terraform": SOURCE_DIR / "tests" / "fixtures" / "terraform",
}
EXPECTED = json.loads((HERE / "elixir_clojure_solidity_terraform_expected.json").read_text())

ERC20 = "token::ERC20::ERC20::ERC20"
BILLING_TEST = "test::shop::billing_client_test::Shop.BillingClientTest"

# Hand-checked facts:
# compojure/core.clj: `route-request` calls `(route-matches route request)`;
# clj_http/client.clj: `(defn get ...)` calls `(request (merge req ...))`, where
# `request` is a `(def ^:dynamic request ...)`;
# token/ERC20/ERC20.sol: `transfer` calls `_transfer(owner, to, value)`, imports
# {IERC20} from "./IERC20.sol", and its NatSpec carries `@dev`;
# phoenix router.ex: `get "/users", UserController, :index` under scope "/api",
# the `if ... do ... end` block inside that scope, `resources "/products"` under
# "/admin"; billing_client.ex: HTTPoison.post to .../api/accounts/#{user_id},
# Req.get(url: "/api/invoices"), Finch.build(:get, "/health"); user_controller.ex:
# `create` calls `Shop.BillingClient.open_account(user.id)` by the module's full name;
# test/shop/billing_client_test.exs: the test "opens an account for the user" of
# describe "open_account" calls `BillingClient.open_account(42)` through the
# describe's `alias Shop.BillingClient`, and the describe's setup `BillingClient.ping()`;
# terraform main.tf: the ECS service refers to the cluster and depends on the
# logs bucket, the load balancer refers to the bucket twice (one edge).
FACTS = {
    "compojure": {"edges": [("CALLS", "compojure::core::route-request", "compojure::core::route-matches")]},
    "clj-http": {
        "edges": [("CALLS", "clj_http::client::get", "clj_http::client::request")],
        "line": "[doc] clojure docstrings attached=54 ns=1 path=clj_http/client.clj",
    },
    "openzeppelin": {
        "edges": [("CALLS", f"{ERC20}::transfer", f"{ERC20}::_transfer"),
                  ("IMPORTS", "token::ERC20::ERC20", "token::ERC20::IERC20")],
        "dev_tag": f"{ERC20}::transfer",
    },
    "phoenix": {
        "edges": [("CALLS", "lib::shop_web::controllers::user_controller::ShopWeb.UserController::create",
                   "lib::shop::billing_client::Shop.BillingClient::open_account"),
                  ("CALLS", f"{BILLING_TEST}::test open_account opens an account for the user",
                   "lib::shop::billing_client::Shop.BillingClient::open_account"),
                  ("CALLS", f"{BILLING_TEST}::test open_account opens an account for the user",
                   "lib::shop::billing_client::Shop.BillingClient::ping")],
        "routes": ["GET /api/users", "GET /api/users/:id", "POST /api/users", "GET /api/debug", "GET /api/health",
                   "GET /admin/products", "POST /admin/products", "PUT /admin/products", "PATCH /admin/products",
                   "DELETE /admin/products", "GET /"],
        "endpoints": ["endpoint:GET:/api/invoices", "endpoint:GET:/health",
                      "endpoint:POST:/api/accounts/${\u2026}"],
        "line": "[elixir-http-client] 3 endpoints in lib/shop/billing_client.ex",
    },
    "terraform": {
        "edges": [("INFRA_REFERENCES", "infra:service:api", "infra:aws_ecs_cluster:main"),
                  ("DEPENDS_ON", "infra:service:api", "infra:aws_s3_bucket:logs"),
                  ("INFRA_REFERENCES", "infra:ingress:front", "infra:aws_s3_bucket:logs"),
                  ("INFRA_REFERENCES", "infra:aws_subnet:private", "infra:aws_vpc:this")],
        "edge_counts": {"INFRA_REFERENCES": 3, "DEPENDS_ON": 1},
        "positions": {"infra:service:api": "main.tf:17-27"},
    },
}


def child_main(tree):
    """Builds one tree in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp) / tree
        shutil.copytree(TREES[tree], root, symlinks=True)
        g = vesk_py.generate(str(root))
        nodes = json.loads(g.nodes_json())
        cells = {}
        for n in nodes:
            if n["qname"] in FACTS[tree].get("positions", {}) or n["qname"] == FACTS[tree].get("dev_tag"):
                cells[n["qname"]] = {str(k): v for k, v in g.node_cells(n["id"])}
        out = {
            "parse_errors": g.parse_errors,
            "nodes": nodes,
            "edges": json.loads(g.edges_json()),
            "cells": cells,
            "kinds": {str(k): v for k, v in dict(vesk_py.kind_names()).items()},
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
            "cell_types": {str(k): v for k, v in dict(vesk_py.cell_type_names()).items()},
        }
    sys.stdout.write(json.dumps(out))
    return 0


class ElixirClojureSolidityTerraformSmoke(TreeSmoke):
    SCRIPT = __file__
    TREES = list(TREES)

    @classmethod
    def check_inputs(cls):
        debian_corpus.skip_if_withdrawn("libcompojure-clojure", "libclj-http-clojure")
        for tree, path in TREES.items():
            if not path.is_dir():
                raise AssertionError(f"{path} missing; run scripts/setup.sh")

    def test_no_crash_no_panic_and_the_checked_in_parse_errors(self):
        for tree in TREES:
            with self.subTest(tree=tree):
                out = self.outcome(tree)
                self.assertGreater(len(out["nodes"]), 0)
                self.assert_clean_build(tree, out, EXPECTED["parse_errors"][tree])

    def test_known_facts(self):
        for tree, facts in FACTS.items():
            out = self.outcome(tree)
            kind = lambda n: out["kinds"].get(str(n["kind"]))
            qname = {n["id"]: n["qname"] for n in out["nodes"]}
            edges = {}
            for e in out["edges"]:
                edges.setdefault(out["categories"][str(e["category"])], []).append(
                    (qname.get(e["from"], ""), qname.get(e["to"], "")))
            for category, source, target in facts.get("edges", []):
                with self.subTest(tree=tree, edge=(category, source, target)):
                    self.assertIn((source, target), edges.get(category, []))
            for category, count in facts.get("edge_counts", {}).items():
                with self.subTest(tree=tree, count=category):
                    self.assertEqual(len(edges.get(category, [])), count)
            if "routes" in facts:
                routes = sorted(n["qname"] for n in out["nodes"] if kind(n) == "ROUTE")
                self.assertEqual(routes, sorted(facts["routes"]))
            if "endpoints" in facts:
                endpoints = sorted(n["qname"] for n in out["nodes"] if kind(n) == "ENDPOINT")
                self.assertEqual(endpoints, sorted(facts["endpoints"]))
            if "line" in facts:
                self.assertIn(facts["line"], self.runs[tree].stderr)
            by_type = lambda name: {out["cell_types"].get(k): v for k, v in out["cells"].get(name, {}).items()}
            for name, position in facts.get("positions", {}).items():
                with self.subTest(tree=tree, position=name):
                    self.assertEqual(by_type(name).get("POSITION"), position)
            if "dev_tag" in facts:
                tags = json.loads(by_type(facts["dev_tag"]).get("DOC_TAGS", "{}"))
                self.assertIn("dev", [t["tag"] for t in tags.get("tags", [])])


if __name__ == "__main__":
    run_suite(child_main)
