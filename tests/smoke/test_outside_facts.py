"""Outside facts on real code: a copy of the corpus's express package made a
git repository here, with a scripted history, an overlay, and the JUnit and
lcov reports of Node's own test runner over a node:test file for lib/view.js
with one test failing inside View. The history is synced and the reports
ingested through the host calls, then one build must carry every fact; the
expected cells were checked by hand against the scripted commits and what
the runner reports."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from git_fixture import git
from smoke_build import SOURCE_DIR, FixtureSmoke, run_suite

CORPUS = SOURCE_DIR / "tests" / "corpus" / "node_modules"

VIEW_TEST_JS = """const test = require('node:test');
const assert = require('node:assert');
const View = require('../lib/view');
test('resolves a view', () => {
  assert.ok(new View('index.ejs', { root: __dirname, engines: { '.ejs': function () {} } }));
});
test('needs an engine', () => {
  new View('index', { root: __dirname, engines: {} });
});
"""

OVERLAY = """version = 1

[entrypoints]
qnames = ["lib::express::createApplication"]

[[edge]]
from = "lib::view::View"
to = "lib::express::createApplication"
category = "USES"
origin = "human"
"""


def child_main():
    import vesk_py
    with tempfile.TemporaryDirectory() as tmp:
        repo = os.path.join(tmp, "express")
        shutil.copytree(CORPUS / "express", repo)
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        git(repo, "commit", "-qm", "import", when=1000)
        for i in range(3):
            for rel in ("lib/view.js", "lib/application.js"):
                with open(os.path.join(repo, rel), "a") as f:
                    f.write(f"// change {i}\n")
            git(repo, "commit", "-qam", f"change {i}", when=2000 + i)
        vesk_py.history_sync(repo)

        os.makedirs(os.path.join(repo, "test"))
        with open(os.path.join(repo, "test", "view.test.js"), "w") as f:
            f.write(VIEW_TEST_JS)
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        env = dict(os.environ, NODE_PATH=str(CORPUS))
        # The runner exits 1 for the failing test; the reports are written anyway.
        for reporter, dest in (("junit", "junit.xml"), ("lcov", "lcov.info")):
            extra = ["--experimental-test-coverage"] if reporter == "lcov" else []
            subprocess.run(["node", "--test", *extra, f"--test-reporter={reporter}",
                            f"--test-reporter-destination={out}/{dest}", "test/view.test.js"],
                           cwd=repo, capture_output=True, env=env, timeout=120)
        vesk_py.tests_ingest(repo, junit=[f"{out}/junit.xml"], lcov=[f"{out}/lcov.info"], run="ci-1")
        with open(os.path.join(repo, ".vesk", "overlay.toml"), "w") as f:
            f.write(OVERLAY)

        g = vesk_py.generate(repo)
        types = dict(vesk_py.cell_type_names())
        categories = dict(vesk_py.category_names())
        nodes = json.loads(g.nodes_json())
        qname = {n["id"]: n["qname"] for n in nodes}
        wanted = ("ATTN", "FAIL", "COVERAGE", "ENTRYPOINT")
        cells = {}
        for n in nodes:
            for t, payload in g.node_cells(n["id"]):
                if types.get(t) in wanted:
                    cells.setdefault(n["qname"], {})[types[t]] = json.loads(payload)
        print(json.dumps({
            "parse_errors": g.parse_errors,
            "co_changes": sorted([qname[e["from"]], qname[e["to"]]] for e in json.loads(g.edges_json())
                                 if categories.get(e["category"]) == "CO_CHANGES"),
            "declared": g.why("lib::view::View", "lib::express::createApplication")["edges"],
            "cells": cells,
        }))
    return 0


@unittest.skipUnless(shutil.which("node") and shutil.which("git") and (CORPUS / "express").is_dir(),
                     "node, git and the npm corpus are needed")
class OutsideFactsOnExpress(FixtureSmoke):
    SCRIPT = __file__

    def test_facts(self):
        out = self.outcome()
        self.assertEqual(out["parse_errors"], [])
        # lib/view.js and lib/application.js changed together in all four of their commits.
        self.assertEqual(out["co_changes"], [["lib::application", "lib::view"]])
        cells = out["cells"]
        churn = cells["lib::view"]["ATTN"]
        self.assertEqual((churn["source"], churn["commits"], churn["first"], churn["last"], churn["window_commits"]),
                         ("git", 4, 1000, 2002, 4))

        [declared] = out["declared"]
        self.assertEqual((declared["category"], declared["confidence"], declared["emitter"], declared["rule"]),
                         ("USES", "medium", "overlay:edge", "edge#1"))
        self.assertEqual(declared["site"], {"file": ".vesk/overlay.toml", "line": 6})
        self.assertIn("by overlay:human", declared["note"])

        self.assertEqual(cells["lib::express::createApplication"]["ENTRYPOINT"],
                         {"decl": ".vesk/overlay.toml:4", "pattern": "lib::express::createApplication",
                          "source": "config"})
        for fn in ("lib::view::View", "lib::view::tryStat"):
            coverage = cells[fn]["COVERAGE"]
            self.assertEqual((coverage["source"], coverage["run"]), ("lcov", "ci-1"))
            self.assertGreater(coverage["hits"], 0)
            self.assertLessEqual(coverage["hits"], coverage["lines"])

        # The failing test throws inside View: its trace implicates View.
        [entry] = cells["lib::view::View"]["FAIL"]
        self.assertEqual((entry["role"], entry["test"], entry["status"], entry["source"], entry["fails"]),
                         ("implicated", "test::needs an engine", "failed", "junit", 1))
        self.assertEqual(entry["message"], "No default engine was specified and no extension was provided.")


if __name__ == "__main__":
    run_suite(child_main)
