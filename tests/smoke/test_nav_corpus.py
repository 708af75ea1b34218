"""Real-code smoke suite for front-end navigation: the project templates that
create-vue 3.24.0 and create-next-app 16.4.3 ship, and @tanstack/react-query
5.108.0's sources (pinned in tests/corpus/package.json; scripts/setup.sh
installs them with npm ci --ignore-scripts, never committed).

The Next.js templates are copied to a temporary directory beside a package.json
that depends on next, as the tool writes one at install time. Each repository
is built in a child process so that a crash names it.

Checked by hand against the sources: the Vue router template declares '/' and
'/about' (AboutView through a lazy import) and App.vue links to both with
RouterLink; both Next.js templates default-export Home from their index page;
react-query's src/useQuery.ts and src/QueryClientProvider.tsx declare the hooks
useQuery and useQueryClient.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_nav_corpus.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
MODULES = SOURCE_DIR / "tests" / "corpus" / "node_modules"
VUE_ROUTER = MODULES / "create-vue" / "template" / "code" / "typescript-router"
NEXT_TEMPLATES = {"pages": MODULES / "create-next-app" / "dist" / "templates" / "default" / "ts",
                  "app": MODULES / "create-next-app" / "dist" / "templates" / "app" / "ts"}
REACT_QUERY = MODULES / "@tanstack" / "react-query"
CHILD_TIMEOUT = 300


def child_main(repo):
    import vesk_py

    g = vesk_py.generate(repo)
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    wanted = ("ROUTE", "COMPONENT", "HOOK", "COMPOSABLE")
    # A declaration with a host of its name folds onto it as a role.
    declared = sorted({f"{kind} {n['qname']}" for n in nodes
                       for kind in [kinds.get(str(n["kind"]))] + list(n.get("roles") or []) if kind in wanted})
    edges = sorted({f"{categories.get(str(e['category']))} {qname.get(e['from'])} -> {qname.get(e['to'])}"
                    for e in json.loads(g.edges_json())
                    if categories.get(str(e["category"])) in ("NAVIGATES_TO", "HANDLED_BY")})
    sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "nodes": declared, "edges": edges}))
    return 0


class NavCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        paths = [VUE_ROUTER, REACT_QUERY / "src", *NEXT_TEMPLATES.values()]
        missing = [str(p) for p in paths if not p.is_dir()]
        if missing:
            raise AssertionError(f"navigation corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        cls.scratch = tempfile.TemporaryDirectory(prefix="vesk-nav-corpus-")
        repos = {"vue": VUE_ROUTER, "react-query": REACT_QUERY}
        for name, template in NEXT_TEMPLATES.items():
            copy = pathlib.Path(cls.scratch.name) / f"next-{name}"
            shutil.copytree(template, copy)
            (copy / "package.json").write_text(json.dumps({"name": f"next-{name}", "private": True,
                                                           "dependencies": {"next": "16.4.3"}}))
            repos[f"next-{name}"] = copy
        for name, path in repos.items():
            cls.results[name] = subprocess.run([sys.executable, __file__, "--child", str(path)],
                                               capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def outcome(self, repo):
        proc = self.results[repo]
        self.assertEqual(proc.returncode, 0, f"{repo}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        return json.loads(proc.stdout), proc.stderr

    def test_vue_router_template(self):
        out, err = self.outcome("vue")
        for q in ("ROUTE page:/", "ROUTE page:/about", "COMPONENT src::App::App"):
            self.assertIn(q, out["nodes"])
        self.assertIn("(bound=2 redirects=0", err)
        self.assertIn("NAVIGATES_TO src::App::App -> page:/", out["edges"])
        self.assertIn("NAVIGATES_TO src::App::App -> page:/about", out["edges"])
        self.assertEqual(out["parse_errors"], [])

    def test_next_pages_router_template(self):
        out, err = self.outcome("next-pages")
        self.assertEqual([n for n in out["nodes"] if n.startswith("ROUTE page:")], ["ROUTE page:/"])
        self.assertTrue(any(e.startswith("HANDLED_BY page:/ -> ") and e.endswith("Home") for e in out["edges"]),
                        out["edges"])
        self.assertRegex(err, r"\[nav-pages\] next roots=1 pages=1 \(pages_dir=1 app_dir=0 catchall=0\)")

    def test_next_app_router_template(self):
        out, err = self.outcome("next-app")
        self.assertEqual([n for n in out["nodes"] if n.startswith("ROUTE page:")], ["ROUTE page:/"])
        self.assertTrue(any(e.startswith("HANDLED_BY page:/ -> ") and e.endswith("Home") for e in out["edges"]),
                        out["edges"])
        self.assertRegex(err, r"\[nav-pages\] next roots=1 pages=1 \(pages_dir=0 app_dir=1 catchall=0\)")

    def test_react_query_hooks(self):
        out, _ = self.outcome("react-query")
        self.assertIn("HOOK src::useQuery::useQuery", out["nodes"])
        self.assertIn("HOOK src::QueryClientProvider::useQueryClient", out["nodes"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
