"""Real-code smoke suite for gRPC: the examples of Debian's golang-google-grpc-dev
1.33.3-2 (scripts/setup.sh downloads and unpacks it under tests/corpus/debian;
never installed nor committed), each example directory built as one repository
in a child process so that a crash names its example.

Checked by hand against the example sources: the services and rpcs of the
.proto files with their package cells, the client stub of greeter_client (no
host: its dial target is a constant) and the server of greeter_server handled
by its SayHello method.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_rpc_corpus.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
EXAMPLES = (SOURCE_DIR / "tests" / "corpus" / "debian" / "golang-google-grpc-dev" / "usr" / "share" / "doc" /
            "golang-google-grpc-dev" / "examples")
OCTOKIT = SOURCE_DIR / "tests" / "corpus" / "node_modules" / "@octokit" / "graphql-schema"
REPOS = {"helloworld": EXAMPLES / "helloworld", "route_guide": EXAMPLES / "route_guide",
         # npm @octokit/graphql-schema 15.26.1: GitHub's public schema
         "octokit": OCTOKIT}
CHILD_TIMEOUT = 300
# index.d.ts:17 `export type * from './schema.d.ts'` is TypeScript 5.0, newer than the pinned grammar.
PARSE_ERRORS = {"octokit": ["index.d.ts: syntax error at line 17"]}
FACT_KINDS = ("GRPC_SERVICE", "GRPC_CLIENT", "GRPC_SERVER")


def child_main(repo):
    import vesk_py

    g = vesk_py.generate(repo)
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    facts = {}
    for n in nodes:
        kind = kinds.get(str(n["kind"]))
        if kind in FACT_KINDS or (kind == "METHOD" and n["qname"].startswith("grpc:")):
            facts[n["qname"]] = {str(k): v for k, v in g.node_cells(n["id"])}
        elif kind == "GRAPHQL_RESOLVER":
            facts[n["qname"]] = {}
    edges = sorted({f"{categories.get(str(e['category']))} {qname.get(e['from'])} -> {qname.get(e['to'])}"
                    for e in json.loads(g.edges_json())
                    if qname.get(e["from"], "").startswith(("grpc_server:", "grpc_client:"))})
    sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "facts": facts, "edges": edges}))
    return 0


class RpcCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("golang-google-grpc-dev")
        missing = [str(path) for path in REPOS.values() if not path.is_dir()]
        if missing:
            raise AssertionError(f"RPC corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        for repo, path in REPOS.items():
            cls.results[repo] = subprocess.run([sys.executable, __file__, "--child", str(path)],
                                               capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    def outcome(self, repo):
        proc = self.results[repo]
        self.assertEqual(proc.returncode, 0, f"{repo}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        out = json.loads(proc.stdout)
        self.assertEqual(out["parse_errors"], PARSE_ERRORS.get(repo, []))
        return out

    def test_helloworld_service_client_and_server(self):
        out = self.outcome("helloworld")
        service = out["facts"]["grpc:helloworld.Greeter"]
        # RPC_PACKAGE (18) from helloworld.proto's package and options
        self.assertEqual(json.loads(service["18"]),
                         {"package": "helloworld",
                          "go_package": "google.golang.org/grpc/examples/helloworld/helloworld",
                          "java_package": "io.grpc.examples.helloworld"})
        self.assertIn("grpc:helloworld.Greeter::SayHello", out["facts"])
        # greeter_client/main.go dials `address`, a constant: the hit has no host
        client = out["facts"]["grpc_client:Greeter"]
        self.assertEqual(json.loads(client["6"]), {"via": "grpc"})
        self.assertIn("grpc_server:Greeter", out["facts"])
        self.assertIn("HANDLED_BY grpc_server:Greeter -> greeter_server::main::server::SayHello", out["edges"])
        self.assertIn("GRPC_CALLS grpc_client:Greeter -> grpc:helloworld.Greeter", out["edges"])

    def test_route_guide_streaming_rpc(self):
        out = self.outcome("route_guide")
        chat = out["facts"]["grpc:routeguide.RouteGuide::RouteChat"]
        self.assertEqual(chat["4"], "rpc RouteChat(stream RouteNote) returns (stream RouteNote)")

    def test_public_schema_roots_and_fields_without_argument_or_description_words(self):
        out = self.outcome("octokit")
        for name in ("graphql_resolver:Mutation", "graphql_resolver:addComment", "graphql_resolver:Query",
                     "graphql_resolver:viewer"):
            self.assertIn(name, out["facts"])
        # `input:` is an argument of addComment; "Parameters" opens its descriptions
        for name in ("graphql_resolver:input", "graphql_resolver:Parameters"):
            self.assertNotIn(name, out["facts"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
