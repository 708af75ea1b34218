"""The flow and trace calls from the host: cross_stack_trace, entry_flows,
feature_flows, write_feature_flows and duplicate_flows, their argument checks
and answer keys on hand-written graphs, and the shop example end to end."""

import json
import os
import pathlib
import tempfile
import unittest

import vesk_graph_probe as probe
from stderr_capture import captured_stderr
from vocabulary import CATEGORY, CELL, KIND

FUNCTION, ROUTE = KIND.FUNCTION, KIND.ROUTE
CALLS, HANDLED_BY, HTTP_CALLS = CATEGORY.CALLS, CATEGORY.HANDLED_BY, CATEGORY.HTTP_CALLS
POSITION = CELL.POSITION

TRACE_KEYS = ["seed", "target", "resolved_by", "hops", "paths", "truncated", "absence"]
HOP_KEYS = ["depth", "mechanism", "cross_service", "cross_repo", "from_qname", "to_qname", "to_kind", "to_live",
            "to_file", "to_line"]
PATH_KEYS = ["rank", "hops", "cross_service_hops", "mechanisms", "length", "directed"]
ENTRY_FLOW_KEYS = ["key", "entry", "reach", "cross_service", "mechanisms", "services", "hops"]
FEATURE_KEYS = ["feature", "services", "entries", "data_sources"]
STEP_KEYS = ["qname", "kind", "service", "via", "confidence", "cross_service", "depth", "file", "line"]
DUP_KEYS = ["entries", "flows", "hubs_ignored", "candidates", "oversized_buckets", "groups", "absence"]
GROUP_KEYS = ["kind", "tier", "entries", "jaccard", "shared", "union", "differing", "services"]


def pos(file, line):
    return [POSITION, "json", json.dumps({"file": file, "start_line": line, "end_line": line + 1})]


def node(node_id, name, qname, kind, file, line=0):
    return {"id": node_id, "kind": kind, "name": name, "qname": qname, "cells": [pos(file, line)]}


# Two routes of `api` on one handler, called from `web` over HTTP.
SPEC = {
    "repos": [
        {"repo": 1, "nodes": [node(1, "fetchOrders", "web::fetchOrders", FUNCTION, "src/api.ts", 3)], "edges": []},
        {"repo": 2,
         "nodes": [node(2, "GET /orders", "GET /orders", ROUTE, "src/routes.ts", 1),
                   node(3, "GET /v1/orders", "GET /v1/orders", ROUTE, "src/routes.ts", 2),
                   node(4, "list", "api::list", FUNCTION, "src/list.ts"),
                   node(5, "load", "api::load", FUNCTION, "src/list.ts", 9),
                   node(6, "format", "api::format", FUNCTION, "src/list.ts", 19)],
         "edges": [[2, 4, HANDLED_BY], [3, 4, HANDLED_BY], [4, 5, CALLS], [4, 6, CALLS]]},
    ],
    "cross": [[1, 2, HTTP_CALLS]],
    "labels": {"1": "web", "2": "api"},
    "roots": {"1": "/nonexistent/web", "2": "/nonexistent/api"},
    "parse_errors": ["x.ts: one"],
}


def make(spec=SPEC):
    return probe.graph_from_json(json.dumps(spec))


class Trace(unittest.TestCase):
    def test_keys_paths_and_absences(self):
        g = make()
        with captured_stderr() as err:
            answer = g.cross_stack_trace("fetchOrders")
        self.assertEqual(list(answer), TRACE_KEYS)
        self.assertEqual(answer["resolved_by"], "name")
        self.assertEqual(list(answer["hops"][0]), HOP_KEYS)
        first = answer["paths"][0]
        self.assertEqual(list(first), PATH_KEYS)
        self.assertEqual(first["mechanisms"], ["HTTP_CALLS", "HANDLED_BY", "CALLS"])
        self.assertTrue(first["hops"][0]["cross_service"])
        self.assertIn("[trace] seed=fetchOrders resolved_by=name paths=2", err[0])
        nope = g.cross_stack_trace("nope")
        self.assertEqual(nope["paths"], [])
        self.assertEqual(nope["absence"]["reason"], "unknown_symbol")
        self.assertIsNone(nope["seed"])
        one = g.cross_stack_trace("fetchOrders", max_paths=1, to="api::load")
        self.assertEqual(len(one["paths"]), 1)
        self.assertEqual(one["target"]["qname"], "api::load")
        with self.assertRaises(TypeError):
            g.cross_stack_trace()
        with self.assertRaises(ValueError):
            g.cross_stack_trace("x", depth=-1)

    def test_entry_flows(self):
        g = make()
        rows = g.entry_flows()
        self.assertEqual([r["key"] for r in rows], ["get_/orders", "get_/v1/orders"])
        self.assertEqual(list(rows[0]), ENTRY_FLOW_KEYS)
        self.assertEqual(rows[0]["reach"], len(rows[0]["hops"]))
        with captured_stderr() as err:
            self.assertEqual(g.entry_flows(depth=0), [])
        self.assertIn("[flows] entries=2 flows=0 cross_service=0 depth<=0", err[0])


class FeatureFlows(unittest.TestCase):
    def test_records_and_grouping(self):
        g = make()
        records = g.feature_flows()
        self.assertEqual([r["feature"] for r in records], ["orders"])
        self.assertEqual(list(records[0]), FEATURE_KEYS)
        self.assertEqual(records[0]["services"], ["api", "web"])
        entry = records[0]["entries"][0]
        self.assertEqual(list(entry["entry"]), STEP_KEYS)
        self.assertEqual(entry["callers"][0]["via"], "HTTP_CALLS")
        self.assertEqual(len(g.feature_flows(group_by=" Entry ")), 2)
        self.assertEqual(g.feature_flows(feature="nothing"), [])
        for bad in ("api", ""):
            with self.assertRaises(ValueError) as caught:
                g.feature_flows(group_by=bad)
            self.assertTrue(str(caught.exception).endswith(f'not "{bad}"'), str(caught.exception))

    def test_write_checks(self):
        g = make()
        with self.assertRaises(ValueError) as caught:
            g.write_feature_flows()
        self.assertIn("holds 2 repos", str(caught.exception))
        with self.assertRaises(ValueError) as caught:
            g.write_feature_flows(group_by="api")
        self.assertTrue(str(caught.exception).endswith('not "api"'))
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaises(TypeError):
                g.write_feature_flows(out_dir=os.fsencode(tmp))
            out = os.path.join(tmp, "flows")
            with captured_stderr():
                first = g.write_feature_flows(out_dir=out)
                second = g.write_feature_flows(out_dir=out)
            self.assertEqual(first, {"written": 1, "unchanged": 0, "removed": 0, "dir": out})
            self.assertEqual(second, {"written": 0, "unchanged": 1, "removed": 0, "dir": out})
            self.assertTrue(os.path.isfile(os.path.join(out, "orders.yaml")))
            # A directory inside a recorded repository, outside its .vesk/, is refused.
            spec = dict(SPEC, roots={"1": tmp})
            with self.assertRaises(ValueError) as caught:
                make(spec).write_feature_flows(out_dir=os.path.join(tmp, "docs"))
            self.assertTrue(str(caught.exception).startswith(f"write_feature_flows({os.path.join(tmp, 'docs')}): "
                                                             "feature flows: refusing to write to "))
        no_roots = make(dict(SPEC, roots={}))
        with self.assertRaises(ValueError) as caught:
            no_roots.write_feature_flows()
        self.assertIn("records no repo roots", str(caught.exception))


class DuplicateFlows(unittest.TestCase):
    def test_groups_threshold_and_determinism(self):
        g = make()
        answer = g.duplicate_flows(min_size=1)
        self.assertEqual(list(answer), DUP_KEYS)
        self.assertEqual(len(answer["groups"]), 1)
        group = answer["groups"][0]
        self.assertEqual(list(group), GROUP_KEYS)
        self.assertEqual((group["kind"], group["jaccard"], group["services"]), ("exact", 1.0, ["api"]))
        self.assertEqual(g.duplicate_flows(min_size=1, threshold=1), answer)
        for bad, text in ((0, "0"), (1.0000001, "1.0000001"), (float("nan"), "NaN")):
            with self.assertRaises(ValueError) as caught:
                g.duplicate_flows(threshold=bad)
            self.assertEqual(str(caught.exception), f"threshold must be in (0, 1], got {text}")
        none = g.duplicate_flows(min_size=50)
        self.assertEqual(none["absence"]["unparsed_files"], 1)


SHOP = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2])) / "examples/shop"


class Shop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        with captured_stderr():
            cls.g = vesk_py.generate_many([str(SHOP / "api"), str(SHOP / "web")])

    def test_create_order_trace(self):
        with captured_stderr():
            answer = self.g.cross_stack_trace("createOrder")
        self.assertEqual(answer["resolved_by"], "name")
        hops = answer["paths"][0]["hops"]
        self.assertEqual(answer["paths"][0]["rank"], 1)
        self.assertEqual(answer["seed"]["name"], "createOrder")
        self.assertEqual([(h["to_qname"], h["mechanism"]) for h in hops[:3]],
                         [("endpoint:POST:/api/orders", "CALLS"), ("POST /api/orders", "HTTP_CALLS"),
                          ("src::routes::orders::createOrderHandler", "HANDLED_BY")])
        self.assertEqual((hops[1]["cross_service"], hops[1]["cross_repo"]), (True, True))

    def test_feature_records(self):
        with captured_stderr():
            records = {r["feature"]: r for r in self.g.feature_flows()}
        self.assertEqual(records["health"]["services"], ["api"])
        orders = records["orders"]
        self.assertEqual(orders["services"], ["api", "web"])
        self.assertEqual([e["entry"]["qname"] for e in orders["entries"]],
                         ["GET /api/orders", "GET /api/orders/:id", "POST /api/orders"])
        post = [e for e in orders["entries"] if e["entry"]["qname"] == "POST /api/orders"][0]
        self.assertIn(("HTTP_CALLS", "web"), [(c["via"], c["service"]) for c in post["callers"]])

    def test_a_stored_repository_writes_under_its_graph_directory(self):
        import shutil
        import vesk_py
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "api")
            shutil.copytree(SHOP / "api", repo)
            flows = os.path.join(repo, ".vesk", "graph", "flows")
            with captured_stderr():
                vesk_py.generate(repo).save_to_default(repo)
                loaded = vesk_py.load_from_gmap(os.path.join(repo, ".vesk", "graph"))
                first = loaded.write_feature_flows()
                second = loaded.write_feature_flows()
            self.assertEqual(first, {"written": 2, "unchanged": 0, "removed": 0, "dir": flows})
            self.assertEqual(second, {"written": 0, "unchanged": 2, "removed": 0, "dir": flows})
            self.assertEqual(sorted(os.listdir(flows)), ["health.yaml", "index.json", "orders.yaml"])


if __name__ == "__main__":
    unittest.main()
