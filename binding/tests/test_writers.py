"""Writers of a repository's `.vesk` files: two processes writing at once keep
every change each of them reported, and nothing is written through a `.vesk`
that is a symbolic link out of the repository."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

CHILD_PATH = [p for p in sys.path if p]

# One writer process: `n` writes of one kind, each naming its own item.
WRITER = r"""
import os, sys, vesk_py
kind, repo, tag, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
for i in range(n):
    item = f"{tag}{i}"
    if kind == "overlay_accept":
        vesk_py.overlay_accept(repo, f'# gap: gap:0123456789abcdef\n[[edge]]\nfrom = "m::{item}"\n'
                                     f'to = "m::sink"\ncategory = "CALLS"\n')
    elif kind == "tests_ingest":
        report = os.path.join(repo, f"{item}.xml")
        with open(report, "w") as f:
            f.write(f'<testsuite name="s"><testcase name="{item}"><failure message="x"/></testcase></testsuite>')
        vesk_py.tests_ingest(repo, junit=[report], run=item, window=1000)
    elif kind == "write_cell":
        vesk_py.write_cell(repo, f"m::{item}", "DECISION", '{"id":"%s","title":"t"}' % item)
"""


def edges_kept(repo):
    text = (pathlib.Path(repo) / ".vesk" / "overlay.toml").read_text()
    return {line.split('"')[1] for line in text.splitlines() if line.startswith("from = ")}


def runs_kept(repo):
    meta = json.loads((pathlib.Path(repo) / ".vesk" / "test-snapshot" / "meta.json").read_text())
    return {run["run"] for run in meta["runs"]}


def cells_kept(repo):
    rows = (pathlib.Path(repo) / ".vesk" / "cells.jsonl").read_text().splitlines()
    return {json.loads(row)["qname"] for row in rows}


class ConcurrentWriters(unittest.TestCase):
    # (writer, writes per process, what the repository holds afterwards, how an item is named there)
    CASES = [
        ("overlay_accept", 40, edges_kept, "m::{}"),
        ("tests_ingest", 20, runs_kept, "{}"),
        ("write_cell", 40, cells_kept, "m::{}"),
    ]

    def test_two_processes_keep_every_write(self):
        for kind, n, kept, named in self.CASES:
            with self.subTest(kind), tempfile.TemporaryDirectory() as repo:
                env = dict(os.environ, PYTHONPATH=os.pathsep.join(CHILD_PATH))
                children = [subprocess.Popen([sys.executable, "-c", WRITER, kind, repo, tag, str(n)],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
                            for tag in ("a", "b")]
                for child in children:
                    _, err = child.communicate()
                    self.assertEqual(child.returncode, 0, err[-2000:])
                expected = {named.format(f"{tag}{i}") for tag in ("a", "b") for i in range(n)}
                self.assertEqual(kept(repo), expected)


class LinkedVesk(unittest.TestCase):
    def test_write_feature_flows_refuses_a_vesk_linked_out_of_the_repository(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = pathlib.Path(tmp) / "repo"
            outside = pathlib.Path(tmp) / "outside"
            (repo / "src").mkdir(parents=True)
            outside.mkdir()
            (repo / "src" / "server.ts").write_text(
                "import express from 'express';\nconst app = express();\n"
                "app.get('/orders', (req, res) => res.send('ok'));\n")
            os.symlink(outside, repo / ".vesk")
            with captured_stderr():
                g = vesk_py.generate(str(repo))
                with self.assertRaises(ValueError) as caught:
                    g.write_feature_flows()
            self.assertIn(f"{repo / '.vesk'} is a symbolic link inside a repo", str(caught.exception))
            self.assertEqual(os.listdir(outside), [])


if __name__ == "__main__":
    unittest.main()
