"""Real-code smoke suite for Go: the build road over two Go libraries taken
from Debian's source packages at pinned versions (scripts/setup.sh downloads
and unpacks them under tests/corpus/debian; they are never installed nor
committed), one package directory per repository.

Each package is built with `generate` in a child process, so that a crash names
its package instead of taking the whole suite down. The parent checks that
nothing crashed, that no file failed with a PANIC, that the parse errors are
exactly the checked-in list (go_corpus_expected.json), and facts checked by
hand against the package sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_go_corpus.py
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
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
GOCODE = "usr/share/gocode/src/github.com"
PACKAGES = {
    # golang-github-gin-gonic-gin-dev 1.8.1-1
    "gin": DEBIAN / "golang-github-gin-gonic-gin-dev" / GOCODE / "gin-gonic" / "gin",
    # golang-github-spf13-cobra-dev 1.6.1-1
    "cobra": DEBIAN / "golang-github-spf13-cobra-dev" / GOCODE / "spf13" / "cobra",
}
EXPECTED = json.loads((HERE / "go_corpus_expected.json").read_text())["packages"]
CHILD_TIMEOUT = 300

# Hand-checked facts, one entry per package:
# - functions: (name, kind, file, line) that `find` must answer with an exact_name row;
# - calls: (caller qname, callee qname) CALLS edges that the source plainly has;
# - routes: ROUTE qualified names the source registers;
# - rules: (from qname, to qname, category, rule, file, line) edges with the
#   rule that bound them and the site they were bound at (line 0-based);
# - no_edges: (from qname, to qname, category) pairs that must stay apart;
# - tests: (seed qname, test qname, path) rows that tests_for(seed,
#   module_level=False) must answer, the path as the row gives it.
FACTS = {
    "gin": {
        # gin.go:566 `func (engine *Engine) ServeHTTP(w http.ResponseWriter, req *http.Request)`
        "functions": [("ServeHTTP", "METHOD", "gin.go", 566)],
        # gin.go:214 `engine := New()` inside Default(); context_test.go:319-326
        # `c, _ := CreateTestContext(...)` then `cp := c.Copy()`, the handler
        # literal `func(c *Context) {}` at line 322 declaring a c of its own
        "calls": [("gin::Default", "gin::New"), ("context_test::TestContextCopy", "context::Context::Copy")],
        # context_test.go:2058-2062: `nameGroup := router.Group("/:name")` then
        # nameGroup.GET("/api", ...); routergroup_test.go:172-181:
        # testRoutesInterface(t, r IRoutes) registers r.GET("/", ...) and
        # r.Any("/any", ...) on its second parameter, called with router.Group("/v1")
        "routes": ["GET /:name/api", "GET /v1", "ANY /v1/any"],
        "rules": [
            # gin.go:213 `debugPrintWARNINGDefault()`, declared in debug.go
            ("gin::Default", "debug::debugPrintWARNINGDefault", "calls", "package_sibling", "gin.go", 213),
            # gin.go:214-215 `engine := New()` then `engine.Use(Logger(), Recovery())`
            ("gin::Default", "gin::Engine::Use", "calls", "receiver_local", "gin.go", 215),
            # gin.go:81 Engine embeds RouterGroup (routergroup.go)
            ("gin::Engine", "routergroup::RouterGroup", "inherits_from", "embed_package", "gin.go", 81),
            # RouterGroup has every method IRouter asks for, with the same signatures
            ("routergroup::RouterGroup", "routergroup::IRouter", "implements", "method_signature", "routergroup.go",
             54),
            # gin.go:18 `"github.com/gin-gonic/gin/render"`, a package directory
            ("gin", "render::render", "imports", "package_dir", "gin.go", 18),
        ],
        # gin.go imports the standard library's "path" and "errors"; gin's own
        # path.go and errors.go are other files
        "no_edges": [("gin", "path", "imports"), ("gin", "errors", "imports")],
        # routergroup_test.go:190 testRoutesInterface calls r.StaticFile on its
        # IRoutes parameter (routergroup.go:46), which RouterGroup implements
        # (routergroup.go:156)
        "tests": [("routergroup::RouterGroup::StaticFile", "routergroup_test::TestRouterGroupPipeline",
                   [["routergroup_test::testRoutesInterface", "CALLS"], ["routergroup::IRoutes::StaticFile", "CALLS"],
                    ["routergroup::RouterGroup::StaticFile", "IMPLEMENTS"]])],
    },
    "cobra": {
        # command.go:967 `func (c *Command) Execute() error`
        "functions": [("Execute", "METHOD", "command.go", 967)],
        # command.go:968 `_, err := c.ExecuteC()`; command.go:689
        # `return innerfind(cmd, argsMinusFirstX(innerArgs, nextSubCmd))`, inside the
        # function literal `innerfind` of Find; completions.go:710-711 `RunE:
        # func(cmd *Command, ...) { return cmd.Root().GenBashCompletionV2(...) }`,
        # one of four literals that each declare a cmd of their own
        "calls": [("command::Command::Execute", "command::Command::ExecuteC"),
                  ("command::Command::Find", "command::argsMinusFirstX"),
                  ("completions::Command::InitDefaultCompletionCmd",
                   "bash_completionsV2::Command::GenBashCompletionV2")],
        "routes": [],
        "rules": [
            # command.go:696 `legacyArgs(commandFound, stripFlags(innerArgs, commandFound))`, args.go
            ("command::Command::Find", "args::legacyArgs", "calls", "package_sibling", "command.go", 696),
        ],
        "no_edges": [],
        "tests": [],
    },
}


def child_main(repo, names):
    """Builds one package and prints one JSON object describing the outcome."""
    import vesk_py

    g = vesk_py.generate(repo)
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    edges = json.loads(g.edges_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    out = {
        "parse_errors": g.parse_errors,
        "node_count": g.node_count(),
        "routes": sorted(n["qname"] for n in nodes if kinds.get(str(n["kind"])) == "ROUTE"),
        "calls": sorted({f"{qname.get(e['from'])} -> {qname.get(e['to'])}" for e in edges
                         if categories.get(str(e["category"])) == "CALLS"}),
        "find": {name: g.find(name, top_k=5) for name in names},
        "why": {},
    }
    package = next(p for p, path in PACKAGES.items() if str(path) == repo)
    for a, b, category, *_ in FACTS[package]["rules"] + FACTS[package]["no_edges"]:
        why = g.why(a, b, category=category)
        out["why"][f"{a} {b} {category}"] = [(e["rule"], e["site"]["file"] if e.get("site") else None,
                                               e["site"]["line"] if e.get("site") else None)
                                              for e in why.get("edges", [])]
    out["tests_for"] = {}
    for seed, *_ in FACTS[package]["tests"]:
        answer = g.tests_for([seed], module_level=False)
        out["tests_for"][seed] = [[t["qname"], t["path"]] for t in answer["tests"]]
    sys.stdout.write(json.dumps(out))
    return 0


def build_in_child(package):
    names = [f[0] for f in FACTS[package]["functions"]]
    return subprocess.run([sys.executable, __file__, "--child", str(PACKAGES[package]), *names],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT)


class GoCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("golang-github-gin-gonic-gin-dev", "golang-github-spf13-cobra-dev")
        missing = [p for p, path in PACKAGES.items() if not path.is_dir()]
        if missing:
            raise AssertionError(f"Go corpus packages not unpacked under {DEBIAN}: {', '.join(missing)}; "
                                 "run scripts/setup.sh")
        for package in PACKAGES:
            cls.results[package] = build_in_child(package)

    def outcome(self, package):
        proc = self.results[package]
        self.assertEqual(proc.returncode, 0, f"{package}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        return json.loads(proc.stdout)

    def test_every_package_has_expectations(self):
        self.assertEqual(sorted(EXPECTED), sorted(PACKAGES))
        self.assertEqual(sorted(FACTS), sorted(PACKAGES))

    def test_no_crash_no_panic_and_the_checked_in_parse_errors(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                self.assertGreater(out["node_count"], 0)
                self.assertNotIn("PANIC", self.results[package].stderr)
                pairs = [list(e.split(": ", 1)) if ": " in e else [e, ""] for e in out["parse_errors"]]
                self.assertEqual(pairs, EXPECTED[package]["parse_errors"])

    def test_known_functions_are_found(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for name, kind, file, line in FACTS[package]["functions"]:
                with self.subTest(package=package, name=name):
                    rows = [(r["name"], r["kind"], r["file"], r["line"]) for r in out["find"][name]["results"]
                            if r["match"] == "exact_name"]
                    self.assertIn((name, kind, file, line), rows)

    def test_known_call_edges_exist(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for caller, callee in FACTS[package]["calls"]:
                with self.subTest(package=package, edge=(caller, callee)):
                    self.assertIn(f"{caller} -> {callee}", out["calls"])

    def test_known_routes_exist(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for route in FACTS[package]["routes"]:
                with self.subTest(package=package, route=route):
                    self.assertIn(route, out["routes"])

    def test_no_route_keeps_a_mount_marker(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual([r for r in self.outcome(package)["routes"] if "<mount:" in r], [])

    def test_edges_bind_by_their_rule_at_their_site(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for a, b, category, rule, file, line in FACTS[package]["rules"]:
                with self.subTest(package=package, edge=(a, b, category)):
                    self.assertIn([rule, file, line], out["why"][f"{a} {b} {category}"])
            for a, b, category in FACTS[package]["no_edges"]:
                with self.subTest(package=package, absent=(a, b, category)):
                    self.assertEqual(out["why"][f"{a} {b} {category}"], [])

    def test_tests_are_found_through_the_calls_they_make(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for seed, test, path in FACTS[package]["tests"]:
                with self.subTest(package=package, seed=seed, test=test):
                    self.assertIn([test, path], out["tests_for"][seed])

    def test_a_cli_library_declares_no_routes(self):
        self.assertEqual(self.outcome("cobra")["routes"], [])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2], sys.argv[3:]))
    unittest.main()
