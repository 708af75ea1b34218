"""Real-code smoke suite for Python: the build road over Debian 12's
python3-flask 2.2.2, python3-django 3.2.25 and python3-fastapi 0.92.0
(unpacked by scripts/setup.sh under tests/corpus/debian, never installed).

Each package directory is copied under a repository root of its own (so that
flask/app.py is the module flask::app) and built with `generate` in a child
process, so that a crash names its package. The parent checks that nothing
crashed, that no file failed with a PANIC, that the parse errors are exactly
the checked-in list (python_corpus_expected.json), and facts checked by hand
against the package sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_python_corpus.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
EXPECTED = json.loads((HERE / "python_corpus_expected.json").read_text())["packages"]
PACKAGES = sorted(EXPECTED)
CHILD_TIMEOUT = 600

# Hand-checked facts, one entry per package:
# - calls: (caller qname, callee qname) CALLS edges that the source plainly has;
# - imports: (importer qname, module qname, rule) IMPORTS edges with their binding rule;
# - tables: (entity qname, table) DATA_ENTITY nodes and the table their cell names;
# - routes: ROUTE qualified names.
FACTS = {
    "flask": {
        # flask/app.py, Flask.wsgi_app: `response = self.full_dispatch_request()`
        "calls": [("flask::app::Flask::wsgi_app", "flask::app::Flask::full_dispatch_request")],
        # flask/__init__.py: `from .app import Flask as Flask`
        "imports": [("flask::__init__", "flask::app", "symbol")],
        "tables": [],
        "routes": [],
    },
    "django": {
        "calls": [
            # django/views/generic/detail.py, BaseDetailView(SingleObjectMixin, View).get:
            # `self.object = self.get_object()`, declared by the first base
            ("django::views::generic::detail::BaseDetailView::get",
             "django::views::generic::detail::SingleObjectMixin::get_object"),
            # django/utils/translation/__init__.py, templatize: `from .template import templatize`
            # inside the function, then `return templatize(src, **kwargs)`
            ("django::utils::translation::__init__::templatize",
             "django::utils::translation::template::templatize"),
            # django/core/management/commands/makemigrations.py, write_migration_files:
            # `writer = MigrationWriter(migration, ...)`, then `writer.as_string()`
            ("django::core::management::commands::makemigrations::Command::write_migration_files",
             "django::db::migrations::writer::MigrationWriter::__init__"),
            ("django::core::management::commands::makemigrations::Command::write_migration_files",
             "django::db::migrations::writer::MigrationWriter::as_string"),
        ],
        "imports": [],
        # django/contrib/auth/models.py: `class Permission(models.Model)`, app label auth
        "tables": [("data_entity:sql:Permission", "auth_permission")],
        # django/contrib/auth/urls.py: `path('login/', views.LoginView.as_view(), name='login')`
        "routes": ["ANY login/"],
    },
    "fastapi": {
        # fastapi/routing.py, APIRouter.get: `return self.api_route(...)`
        "calls": [("fastapi::routing::APIRouter::get", "fastapi::routing::APIRouter::api_route")],
        "imports": [],
        "tables": [],
        "routes": [],
    },
}


def package_dir(package):
    return DEBIAN / f"python3-{package}" / "usr" / "lib" / "python3" / "dist-packages" / package


def child_main(package):
    """Builds one package in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp) / package
        shutil.copytree(package_dir(package), repo / package, symlinks=True)
        g = vesk_py.generate(str(repo))
        kinds = {str(k): v for k, v in dict(vesk_py.kind_names()).items()}
        nodes = json.loads(g.nodes_json())
        out = {
            "parse_errors": g.parse_errors,
            "node_count": g.node_count(),
            "nodes": nodes,
            "edges": json.loads(g.edges_json()),
            "kinds": kinds,
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
            "cells": {},
            "import_rules": {},
        }
        for entity, _ in FACTS[package]["tables"]:
            for n in nodes:
                if n["qname"] == entity:
                    out["cells"][entity] = [text for _, text in g.node_cells(n["id"])]
        for importer, module, _ in FACTS[package]["imports"]:
            why = g.why(importer, module, category="imports")
            out["import_rules"][f"{importer} {module}"] = [e["rule"] for e in why.get("edges", [])]
    sys.stdout.write(json.dumps(out))
    return 0


def missing_packages():
    return [p for p in PACKAGES if not package_dir(p).is_dir()]


class PythonCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("python3-flask", "python3-django", "python3-fastapi")
        missing = missing_packages()
        if missing:
            raise AssertionError(f"Debian corpus packages missing under {DEBIAN}: {', '.join(missing)}; "
                                 "run scripts/setup.sh")
        for package in PACKAGES:
            cls.results[package] = subprocess.run([sys.executable, __file__, "--child", package],
                                                  capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    def outcome(self, package):
        proc = self.results[package]
        self.assertEqual(proc.returncode, 0, f"{package}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        return json.loads(proc.stdout)

    def test_every_package_has_facts(self):
        self.assertEqual(sorted(FACTS), PACKAGES)

    def test_no_crash_and_no_panic(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                self.assertGreater(out["node_count"], 0)
                self.assertEqual([e for e in out["parse_errors"] if "PANIC" in e], [])
                self.assertNotIn("PANIC", self.results[package].stderr)

    def test_parse_errors_are_the_checked_in_list(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                pairs = [list(e.split(": ", 1)) if ": " in e else [e, ""] for e in out["parse_errors"]]
                self.assertEqual(pairs, EXPECTED[package]["parse_errors"])

    def test_known_call_edges_exist(self):
        for package in PACKAGES:
            out = self.outcome(package)
            qname = {n["id"]: n["qname"] for n in out["nodes"]}
            calls = {(qname.get(e["from"]), qname.get(e["to"])) for e in out["edges"]
                     if out["categories"][str(e["category"])] == "CALLS"}
            for edge in FACTS[package]["calls"]:
                with self.subTest(package=package, edge=edge):
                    self.assertIn(tuple(edge), calls)

    def test_known_imports_bind_by_their_rule(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for importer, module, rule in FACTS[package]["imports"]:
                with self.subTest(package=package, importer=importer, module=module):
                    self.assertIn(rule, out["import_rules"][f"{importer} {module}"])

    def test_known_tables_and_routes(self):
        for package in PACKAGES:
            out = self.outcome(package)
            qnames = {n["qname"] for n in out["nodes"]}
            for entity, table in FACTS[package]["tables"]:
                with self.subTest(package=package, entity=entity):
                    tables = [json.loads(c).get("table") for c in out["cells"].get(entity, []) if c.startswith("{")]
                    self.assertIn(table, tables)
            for route in FACTS[package]["routes"]:
                with self.subTest(package=package, route=route):
                    self.assertIn(route, qnames)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
