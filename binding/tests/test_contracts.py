"""Contract analyses from the host: PyGraph.contract_fields on small fixture
repositories and contract_breaks_vs_rev on git repositories made in the test."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import vesk_py
from git_fixture import ScratchCase, git
from stderr_capture import captured_stderr


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def response(status, props):
    fields = "".join(f"\n                    {name}: {{type: {kind}}}" for name, kind in props)
    return f"""
        '{status}':
          description: r
          content:
            application/json:
              schema:
                type: object
                properties:{fields}"""


def openapi(paths):
    body = "".join(f"\n  {path}:\n    {method}:\n      responses:{''.join(responses)}" for path, method, responses in paths)
    return f"openapi: 3.0.0\ninfo:\n  title: t\n  version: '1'\npaths:{body}\n"


def asyncapi(channels):
    body = "".join(
        f"\n  {name!r}:\n    {action}:\n      message:\n        payload:\n          type: object\n"
        f"          properties:\n            id: {{type: string}}"
        for name, action in channels)
    return f"asyncapi: 2.6.0\ninfo:\n  title: t\n  version: '1'\nchannels:{body}\n"


def pact(interactions):
    return json.dumps({
        "consumer": {"name": "web"}, "provider": {"name": "api"},
        "interactions": [{"description": f"{m} {p}", "request": {"method": m, "path": p},
                          "response": {"status": s, "body": b}} for m, p, s, b in interactions],
        "metadata": {"pactSpecification": {"version": "2.0.0"}}})


def avro(fields):
    return json.dumps({"type": "record", "name": "User", "namespace": "shop",
                       "fields": [{"name": n, "type": t} for n, t in fields]})


class ContractFields(unittest.TestCase):
    """One build of a provider, a consumer and a schema copy for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vesk_contract_fields_")
        api = os.path.join(cls.tmp, "api")
        web = os.path.join(cls.tmp, "web")
        write(api, "openapi.yaml", openapi([
            ("/users/{id}", "get", [response(200, [("id", "integer")]), response("4XX", [("error", "string")])]),
            ("/users/me", "get", [response(200, [("id", "integer")])]),
        ]))
        write(api, "other/openapi.yaml", openapi([("/users/{userId}", "get", [response(200, [("id", "integer")])])]))
        write(api, "events/a.yaml", asyncapi([("orders", "publish"), ("orders", "subscribe")]))
        write(api, "schemas/user.avsc", avro([("a", "int")]))
        write(web, "pacts/web-api.json", pact([("GET", "/users/42", 200, {"id": 42}),
                                               ("GET", "/users/43", 404, {"error": "gone"}),
                                               ("GET", "/users/me", 200, {"id": 1})]))
        write(web, "events/b.yaml", asyncapi([("/orders/", "subscribe")]))
        write(web, "schemas/user.avsc", avro([("a", "int"), ("b", "int")]))
        cls.graph = vesk_py.generate_many([api, web])
        with captured_stderr() as box:
            cls.rows = cls.graph.contract_fields()
        cls.err = box[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def rows_of(self, pairing):
        return [r for r in self.rows if r["pairing"] == pairing]

    def test_routes_pair_by_fewest_placeholders(self):
        pairs = sorted((r["key"], r["consumer"]["qname"].rsplit(":", 1)[-1]) for r in self.rows_of("route"))
        self.assertEqual(pairs, [
            ("GET /users/me", "/users/me"),
            ("GET /users/{id}", "/users/42"), ("GET /users/{id}", "/users/43"),
            ("GET /users/{userId}", "/users/42"), ("GET /users/{userId}", "/users/43"),
        ])

    def test_response_falls_back_to_status_class_else_undeclared(self):
        by_key = {r["key"]: r for r in self.rows_of("route") if r["consumer"]["qname"].endswith("/users/43")}
        self.assertEqual(by_key["GET /users/{id}"]["status"], "identical")
        other = by_key["GET /users/{userId}"]
        self.assertEqual(other["status"], "unknown")
        self.assertEqual([(c["section"], c["rule"]) for c in other["changes"]], [("response:404", "section_undeclared")])

    def test_channels_trim_slashes_and_never_pair_one_file(self):
        rows = self.rows_of("channel")
        self.assertEqual([(r["key"], r["producer"]["file"], r["consumer"]["file"]) for r in rows],
                         [("orders", "events/a.yaml", "events/b.yaml")])

    def test_asymmetric_avro_copy_gives_two_rows(self):
        rows = self.rows_of("schema_copy")
        self.assertEqual(len(rows), 2)
        self.assertEqual(rows[0]["producer"], rows[1]["consumer"])
        self.assertEqual({r["status"] for r in rows}, {"breaking", "compatible"})
        self.assertEqual({r["key"] for r in rows}, {"shop.User"})

    def test_order_keys_and_lines(self):
        order = [r["pairing"] for r in self.rows]
        self.assertEqual(order, sorted(order))
        self.assertEqual(list(self.rows[0]), ["pairing", "key", "producer", "consumer", "status", "tier", "note",
                                              "changes"])
        self.assertEqual(list(self.rows[0]["producer"]), ["repo_id", "qname", "format", "file", "line"])
        self.assertIn(f"[contract-fields] pairs={len(self.rows)} schema_copy=2 topic=0 channel=1 route=5", self.err)
        self.assertIn(f"[contract-fields] surface=binding rows={len(self.rows)}", self.err)

    def test_graph_without_contracts(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(tmp, "a.ts", "export function f() { return 1; }\n")
            g = vesk_py.generate(tmp)
            with captured_stderr() as box:
                self.assertEqual(g.contract_fields(), [])
        self.assertIn("[contract-fields] surface=binding rows=0", box[0])
        self.assertNotIn("[contract-fields] pairs=", box[0])


PROTO = """syntax = "proto3";
package shop;
message Order {{
  string id = 1;
{extra}}}
"""

ENUMS = """syntax = "proto3";
package shop;
enum Status {{
{values}}}
service Orders {{
{rpcs}}}
"""

ROUTE = """import express from "express";
const app = express();
app.get("/orders/:id", (req, res) => res.json({}));
app.listen(3000);
"""
CLIENT = """export async function load(id: string) {
  return fetch(`http://orders/orders/${id}`);
}
"""


class ContractBreaks(ScratchCase):
    prefix = "vesk_contract_breaks_"

    def setUp(self):
        super().setUp()
        # Every call leaves its temporary folder empty, whatever it answered.
        self.addCleanup(lambda: self.assertEqual(os.listdir(self.scratch), []))

    def repo(self, name, files):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        git(path, "init", "-q", "-b", "main")
        for rel, text in files.items():
            write(path, rel, text)
        git(path, "add", "-A")
        git(path, "commit", "-q", "-m", "base")
        return path

    def test_removed_added_and_unchanged_contracts(self):
        repo = self.repo("r", {
            "orders.proto": PROTO.format(extra=""),
            "gone.proto": 'syntax = "proto3";\npackage shop;\nmessage Gone {\n  string id = 1;\n}\n',
        })
        os.remove(os.path.join(repo, "gone.proto"))
        write(repo, "openapi.yaml", openapi([("/orders", "post", [response(201, [("id", "string")])])]))
        with captured_stderr() as box:
            out = vesk_py.contract_breaks_vs_rev(repo)
        self.assertEqual(list(out), ["base", "schemas", "orphaned_clients", "breaking", "base_parse_errors", "absence"])
        rows = [(s["kind"], s["key"], s["change"], s["status"], s["tier"]) for s in out["schemas"]]
        self.assertEqual(rows, [("message", "shop.Gone", "removed", "breaking", "fact"),
                                ("operation", "POST /orders", "added", "compatible", "fact")])
        self.assertIsNone(out["schemas"][0]["after"])
        self.assertEqual(out["breaking"], 1)
        self.assertIsNone(out["absence"])
        self.assertIn("[contract-breaks] base=HEAD pairs=1 breaking=1 compatible=1", box[0])

    def test_proto_removal_reserved_or_not_and_rename(self):
        repo = self.repo("r", {"orders.proto": PROTO.format(extra="  string note = 2;\n")})
        write(repo, "orders.proto", PROTO.format(extra="  reserved 2;\n"))
        out = vesk_py.contract_breaks_vs_rev(repo)
        self.assertEqual([(s["status"], s["note"], [c["rule"] for c in s["changes"]]) for s in out["schemas"]],
                         [("compatible", None, ["field_removed_reserved"])])
        with captured_stderr() as box:
            only = vesk_py.contract_breaks_vs_rev(repo, breaking_only=True)
        self.assertEqual((only["schemas"], only["breaking"]), ([], 0))
        self.assertIn("left out by breaking_only", only["absence"]["note"])
        self.assertIn("[absence] primitive=contract_breaks", box[0])
        # Number 2 free again (a later field may take it with another type), or the field renamed
        # (its JSON name changes): both break readers.
        for extra, rule, note in (("", "field_removed_unreserved", "field_removed_unreserved"),
                                  ("  string remark = 2;\n", "field_renamed", None)):
            with self.subTest(rule=rule):
                write(repo, "orders.proto", PROTO.format(extra=extra))
                out = vesk_py.contract_breaks_vs_rev(repo)
                self.assertEqual([(s["status"], s["note"], [(c["rule"], c["breaking"]) for c in s["changes"]])
                                  for s in out["schemas"]], [("breaking", note, [(rule, True)])])
                self.assertEqual(out["breaking"], 1)

    def test_enum_and_service_changes(self):
        # (what the working tree makes of the revision's enum and service, the rows as (kind, key,
        # change, status) and their changes as (field, change, producer, consumer, rule, breaking))
        values = "  UNKNOWN = 0;\n  ACTIVE = 1;\n  GONE = 2;\n  NEG = -1;\n"
        rpcs = ("  rpc Get(GetReq) returns (Order);\n  rpc List(ListReq) returns (stream Order);\n"
                "  rpc Del(DelReq) returns (Empty);\n")
        base = ENUMS.format(values=values, rpcs=rpcs)
        enum = ("enum", "shop.Status", "modified")
        service = ("service", "shop.Orders", "modified")
        cases = [
            ("an enum value removed", base.replace("  GONE = 2;\n", ""),
             [enum + ("breaking",)], [("GONE", "producer_only", "2", None, "enum_value_removed", True)]),
            ("removed with its number and name reserved", base.replace("  GONE = 2;\n", '  reserved 2, "GONE";\n'),
             [enum + ("compatible",)], [("GONE", "reserved", "2", "reserved", "enum_value_removed_reserved", False)]),
            ("removed with only its number reserved", base.replace("  GONE = 2;\n", "  reserved 2;\n"),
             [enum + ("breaking",)], [("GONE", "producer_only", "2", None, "enum_value_removed", True)]),
            ("a negative value removed within a reserved range",
             base.replace("  NEG = -1;\n", '  reserved -5 to -1, "NEG";\n'),
             [enum + ("compatible",)], [("NEG", "reserved", "-1", "reserved", "enum_value_removed_reserved", False)]),
            ("an enum value renumbered", base.replace("GONE = 2", "GONE = 3"),
             [enum + ("breaking",)], [("GONE", "number", "2", "3", "enum_value_number_changed", True)]),
            ("an enum value renamed", base.replace("GONE = 2", "DELETED = 2"),
             [enum + ("breaking",)], [("GONE", "name", "GONE", "DELETED", "enum_value_renamed", True)]),
            ("an enum value added", base.replace("  GONE = 2;\n", "  GONE = 2;\n  HELD = 3;\n"),
             [enum + ("compatible",)], [("HELD", "consumer_only", None, "3", "enum_value_added", False)]),
            ("an rpc removed", base.replace("  rpc Del(DelReq) returns (Empty);\n", ""),
             [service + ("breaking",)], [("Del", "producer_only", "(DelReq) returns (Empty)", None, "rpc_removed", True)]),
            ("a request type changed", base.replace("Get(GetReq)", "Get(GetOrder)"),
             [service + ("breaking",)], [("Get", "request_type", "GetReq", "GetOrder", "rpc_request_type_changed", True)]),
            ("a response type changed", base.replace("returns (Empty)", "returns (Order)"),
             [service + ("breaking",)], [("Del", "response_type", "Empty", "Order", "rpc_response_type_changed", True)]),
            ("a response no longer streamed", base.replace("(stream Order)", "(Order)"),
             [service + ("breaking",)],
             [("List", "response_streaming", "stream", "unary", "rpc_server_streaming_changed", True)]),
            ("a request streamed", base.replace("List(ListReq)", "List(stream ListReq)"),
             [service + ("breaking",)],
             [("List", "request_streaming", "unary", "stream", "rpc_client_streaming_changed", True)]),
            ("an rpc added", base.replace("  rpc Del", "  rpc Put(PutReq) returns (Order);\n  rpc Del"),
             [service + ("compatible",)], [("Put", "consumer_only", None, "(PutReq) returns (Order)", "rpc_added", False)]),
            ("a type named with its package", base.replace("Get(GetReq)", "Get(shop.GetReq)"), [], []),
            ("the service removed", base[:base.index("service Orders")],
             [("service", "shop.Orders", "removed", "breaking")], []),
        ]
        for i, (name, after, rows, changes) in enumerate(cases):
            with self.subTest(name):
                repo = self.repo(f"r{i}", {"shop.proto": base})
                write(repo, "shop.proto", after)
                out = vesk_py.contract_breaks_vs_rev(repo)
                self.assertEqual([(s["kind"], s["key"], s["change"], s["status"]) for s in out["schemas"]], rows)
                self.assertEqual([(c["field"], c["change"], c["producer"], c["consumer"], c["rule"], c["breaking"])
                                  for s in out["schemas"] for c in s["changes"]], changes)
                self.assertEqual(out["breaking"], sum(r[3] == "breaking" for r in rows))
        # A reserved entry taken away frees its number for another value.
        repo = self.repo("freed", {"shop.proto": base.replace("  GONE = 2;\n", '  reserved 2, "GONE";\n')})
        write(repo, "shop.proto", base.replace("  GONE = 2;\n", '  reserved "GONE";\n'))
        out = vesk_py.contract_breaks_vs_rev(repo)
        self.assertEqual([(c["section"], c["field"], c["rule"], c["breaking"]) for c in out["schemas"][0]["changes"]],
                         [("reserved", "2", "enum_reserved_removed", True)])

    def test_avro_forward_shows_the_writer_field_as_consumer_only(self):
        repo = self.repo("r", {"user.avsc": avro([("a", "int")])})
        write(repo, "user.avsc", avro([("a", "int"), ("b", "int")]))
        out = vesk_py.contract_breaks_vs_rev(repo, avro="forward")
        changes = out["schemas"][0]["changes"]
        self.assertEqual([(c["change"], c["rule"], c["producer"], c["consumer"]) for c in changes],
                         [("consumer_only", "avro_writer_field_ignored", None, "int")])

    def test_argument_checks_come_before_git(self):
        not_git = os.path.join(self.tmp, "plain")
        os.mkdir(not_git)
        with self.assertRaisesRegex(ValueError, r"\Aunknown avro mode `Full`: expected one of backward, forward, "
                                                r"full\Z"):
            vesk_py.contract_breaks_vs_rev(not_git, avro="Full")
        with self.assertRaisesRegex(ValueError, r"\Anot a directory: /nonexistent\Z"):
            vesk_py.contract_breaks_vs_rev(not_git, with_repos=["/nonexistent"])
        with self.assertRaisesRegex(ValueError, "not a git work tree or unknown rev --output=x"):
            vesk_py.contract_breaks_vs_rev(not_git, base="--output=x")
        self.assertEqual(sorted(os.listdir(not_git)), [])
        with self.assertRaises(TypeError):
            vesk_py.contract_breaks_vs_rev(not_git, with_repos=not_git)

    def test_orphaned_client_across_repositories(self):
        provider = self.repo("orders", {"package.json": '{"name": "orders"}\n', "src/server.ts": ROUTE})
        client = self.repo("web", {"package.json": '{"name": "web"}\n', "src/load.ts": CLIENT})
        write(provider, "src/server.ts", ROUTE.replace('app.get("/orders/:id", (req, res) => res.json({}));\n', ""))
        again = os.path.join(client, "..", "orders")
        with captured_stderr() as box:
            out = vesk_py.contract_breaks_vs_rev(provider, with_repos=[client, again])
        rows = [(o["category"], o["reason"], o["tier"]) for o in out["orphaned_clients"]]
        self.assertEqual(rows, [("HTTP_CALLS", "target_removed", "fact")])
        self.assertEqual(out["breaking"], 1)
        self.assertIsNone(out["absence"])
        self.assertIn("[contract-breaks] clients=2 built_twice=1", box[0])


if __name__ == "__main__":
    unittest.main()
