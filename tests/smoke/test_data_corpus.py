"""Real-code smoke suite for data entities: files of Debian's python3-django
3.2.25 (scripts/setup.sh downloads and unpacks it under tests/corpus/debian;
never installed nor committed), copied with their paths into one repository
and built in a child process so that a crash is reported, not fatal.

Checked by hand against the sources: contrib/admin/models.py sets
`db_table = 'django_admin_log'`; db/migrations/recorder.py sets
`db_table = 'django_migrations'`; the sessions app's first migration creates
the model Session; the SQLite introspection's get_relations runs
"SELECT sql FROM sqlite_master ..." (line 155); the PostgreSQL backend imports
psycopg2 and names psycopg in its module docstring (dropped by the code guard).

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_data_corpus.py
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
DJANGO = (SOURCE_DIR / "tests" / "corpus" / "debian" / "python3-django" / "usr" / "lib" / "python3" /
          "dist-packages" / "django")
FILES = [
    "contrib/admin/models.py",
    "db/migrations/recorder.py",
    "contrib/sessions/migrations/0001_initial.py",
    "db/backends/sqlite3/introspection.py",
    "db/backends/postgresql/base.py",
]
CHILD_TIMEOUT = 300


def child_main():
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp) / "django_data"
        for rel in FILES:
            dest = repo / "django" / rel
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(DJANGO / rel, dest)
        g = vesk_py.generate(str(repo))
        out = {
            "parse_errors": g.parse_errors,
            "nodes": json.loads(g.nodes_json()),
            "edges": json.loads(g.edges_json()),
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
        }
    sys.stdout.write(json.dumps(out))
    return 0


class DataCorpusSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("python3-django")
        if not DJANGO.is_dir():
            raise AssertionError(f"Debian corpus package missing: {DJANGO}; run scripts/setup.sh")
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        return json.loads(self.proc.stdout)

    def test_no_crash_and_no_panic(self):
        out = self.outcome()
        self.assertEqual([e for e in out["parse_errors"] if "PANIC" in e], [])
        self.assertNotIn("PANIC", self.proc.stderr)

    def test_declared_entities_and_clients(self):
        qnames = {n["qname"] for n in self.outcome()["nodes"]}
        for q in ["data_entity:sql:django_admin_log", "data_entity:sql:django_migrations",
                  "data_entity:sql:Session", "data_source:postgres"]:
            with self.subTest(qname=q):
                self.assertIn(q, qnames)
        self.assertIn("[migrations] dsl framework=django tables=1", self.proc.stderr)
        guard = [line for line in self.proc.stderr.splitlines()
                 if line.startswith("[code-guard] data_sources lang=python")
                 and line.endswith("path=django/db/backends/postgresql/base.py")]
        self.assertEqual(len(guard), 1, self.proc.stderr[-2000:])

    def test_sqlite_master_is_read_by_its_method(self):
        out = self.outcome()
        qname = {n["id"]: n["qname"] for n in out["nodes"]}
        readers = {qname.get(e["from"]) for e in out["edges"]
                   if out["categories"][str(e["category"])] == "ACCESSES_DATA"
                   and qname.get(e["to"]) == "data_entity:sql:sqlite_master"}
        self.assertIn("django::db::backends::sqlite3::introspection::DatabaseIntrospection::get_relations", readers)


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
