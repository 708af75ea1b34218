"""Snapshots from real tools: reports written by Node's own test runner and by
Debian's pytest are ingested, and a scripted git history is synced with blame.

The reports come from running the real runners on a small module in a git
repository made here; the expected rows were checked by hand against what
those runners print."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import vesk_py
from git_fixture import git

PYTEST = "/usr/bin/python3"

CALC_JS = """function add(a, b) { return a + b; }
function sub(a, b) {
  return a - b;
}
module.exports = { add, sub };
"""

CALC_TEST_JS = """const test = require('node:test');
const assert = require('node:assert');
const { add, sub } = require('./calc.js');
test('adds', () => { assert.strictEqual(add(1, 2), 3); });
test('subtracts', () => { assert.strictEqual(sub(5, 2), 4); });
"""

TEST_CALC_PY = """def test_passes():
    assert 1 + 1 == 2


def test_fails():
    assert 2 + 2 == 5
"""


def have_pytest():
    return os.path.exists(PYTEST) and subprocess.run(
        [PYTEST, "-c", "import pytest"], capture_output=True).returncode == 0


def write(repo, rel, text, mode="w"):
    path = os.path.join(repo, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


@unittest.skipUnless(shutil.which("node") and shutil.which("git"), "node and git are needed")
class RealCodeSnapshots(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.tmp.name, "calc")
        os.makedirs(self.repo)
        git(self.repo, "init", "-q")

    def tearDown(self):
        self.tmp.cleanup()

    def run_quietly(self, args, **kw):
        return subprocess.run(args, cwd=self.repo, capture_output=True, text=True, **kw)

    @unittest.skipUnless(have_pytest(), "Debian's python3-pytest is needed")
    def test_ingest_node_and_pytest_reports(self):
        write(self.repo, "calc.js", CALC_JS)
        write(self.repo, "calc.test.js", CALC_TEST_JS)
        write(self.repo, "test_calc.py", TEST_CALC_PY)
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-qm", "calc", when=1700000000)
        out = os.path.join(self.repo, "out")
        os.makedirs(out)
        # Node's runner exits 1 when a test fails; the reports are written anyway.
        self.run_quietly(["node", "--test", "--test-reporter=junit",
                          f"--test-reporter-destination={out}/junit.xml", "calc.test.js"])
        self.run_quietly(["node", "--test", "--experimental-test-coverage", "--test-reporter=lcov",
                          f"--test-reporter-destination={out}/lcov.info", "calc.test.js"])
        log = self.run_quietly([PYTEST, "-m", "pytest", "-p", "no:cacheprovider", "test_calc.py"])
        write(self.repo, "out/pytest.log", log.stdout + log.stderr)

        summary = vesk_py.tests_ingest(self.repo, junit=[f"{out}/junit.xml"], logs=[f"{out}/pytest.log"],
                                       lcov=[f"{out}/lcov.info"], run="ci-1")
        self.assertEqual(summary["reports"], ["out/junit.xml", "out/lcov.info", "out/pytest.log"])
        self.assertEqual((summary["failed"], summary["passed"], summary["errors"]), (2, 1, 0))
        self.assertEqual(summary["report_errors"], [])

        snapshot = os.path.join(self.repo, ".vesk", "test-snapshot")
        with open(os.path.join(snapshot, "cases.jsonl")) as f:
            rows = [json.loads(line) for line in f]
        node = next(r for r in rows if r["source"] == "junit")
        self.assertEqual(node["name"], "subtracts")
        self.assertEqual(node["classname"], "test")
        self.assertEqual(node["message"], "Expected values to be strictly equal:3 !== 4")
        self.assertIn("calc.test.js:5", node["trace"])
        py = next(r for r in rows if r["source"] == "log")
        self.assertEqual((py["file"], py["classname"], py["name"], py["status"]),
                         ("test_calc.py", "test_calc", "test_fails", "failed"))
        self.assertEqual(py["message"], "assert (2 + 2) == 5")
        with open(os.path.join(snapshot, "lcov.jsonl")) as f:
            coverage = {json.loads(line)["rel"]: json.loads(line)["lines"] for line in f}
        self.assertEqual(coverage["calc.js"], [[1, 1], [2, 1], [3, 1], [4, 1], [5, 1]])

    def test_history_sync_with_blame(self):
        write(self.repo, "a.txt", "one\ntwo\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-qm", "first", when=1000)
        write(self.repo, "a.txt", "one\ntwo\nthree\n")
        write(self.repo, "b.txt", "bee\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-qm", "second", when=2000)
        git(self.repo, "mv", "b.txt", "c.txt")
        git(self.repo, "commit", "-qm", "rename", when=3000)
        write(self.repo, "logo.bin", b"\x00\x01\x02\x03", mode="wb")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-qm", "binary", when=4000)

        summary = vesk_py.history_sync(self.repo, blame=True)
        self.assertEqual((summary["commits"], summary["renames"], summary["binary"]), (4, 1, 1))
        self.assertEqual(summary["files"], 3)  # a.txt, c.txt (b.txt renamed) and logo.bin
        with open(os.path.join(self.repo, ".vesk", "history-snapshot", "blame.jsonl")) as f:
            blame = {row["p"]: row["runs"] for row in map(json.loads, f)}
        # a.txt: lines 1-2 from the first commit, line 3 from the second; c.txt
        # keeps the second commit's line through the rename; logo.bin is binary.
        self.assertEqual(blame, {"a.txt": [[1, 2, 1000], [3, 3, 2000]], "c.txt": [[1, 1, 2000]]})
        self.assertEqual(summary["blame_files"], 2)
        self.assertEqual(summary["runs"], 3)


if __name__ == "__main__":
    unittest.main()
