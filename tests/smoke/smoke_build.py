"""What the smoke suites share: each builds its repositories in a child process
of the suite's own script (so a crash shows as an exit code, not as a dead test
runner), which prints a JSON summary of the graph for the parent's checks."""
import json
import os
import pathlib
import subprocess
import sys
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
CHILD_TIMEOUT = 300


def graph_summary(g, vesk_py):
    """Parse errors, every node (kind name, qualified name, place, confidence)
    and every edge as "from -> to" by qualified name, sorted per category."""
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    edges = {}
    for e in json.loads(g.edges_json()):
        edges.setdefault(categories.get(str(e["category"])), []).append(
            f"{qname.get(e['from'], '')} -> {qname.get(e['to'], '')}")
    return {
        "parse_errors": g.parse_errors,
        "nodes": [{"id": n["id"], "kind": kinds.get(str(n["kind"])), "qname": n["qname"], "path": n.get("path"),
                   "start_line": n.get("start_line"), "confidence": n["confidence"]} for n in nodes],
        "edges": {k: sorted(v) for k, v in edges.items()},
    }


def qnames(summary, kind):
    """The qualified names of the summary's nodes of that kind, sorted."""
    return sorted(n["qname"] for n in summary["nodes"] if n["kind"] == kind)


def run_suite(child_main):
    """The script's entry: the child build when called with --child (and the
    tree's name, for suites over several trees), else the tests."""
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child_main(*sys.argv[2:]))
    unittest.main()


class FixtureSmoke(unittest.TestCase):
    """Runs SCRIPT (the suite's own file) with --child once per class."""
    SCRIPT = None
    proc = None

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.run([sys.executable, cls.SCRIPT, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr[-2000:])
        self.assertNotIn("PANIC", self.proc.stderr)
        return json.loads(self.proc.stdout)


class TreeSmoke(unittest.TestCase):
    """Runs SCRIPT with --child and each name of TREES, once per class, after
    check_inputs (which skips or fails when the packages are not there)."""
    SCRIPT = None
    TREES = ()
    TIMEOUT = 600  # a whole package tree per child
    runs = None

    @classmethod
    def check_inputs(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.check_inputs()
        cls.runs = {tree: subprocess.run([sys.executable, cls.SCRIPT, "--child", tree], capture_output=True,
                                         text=True, timeout=cls.TIMEOUT) for tree in cls.TREES}

    def outcome(self, tree):
        proc = self.runs[tree]
        self.assertEqual(proc.returncode, 0, f"{tree}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        return json.loads(proc.stdout)

    def assert_clean_build(self, tree, out, expected_errors):
        """No PANIC, and exactly the checked-in [file, reason] parse errors."""
        self.assertNotIn("PANIC", self.runs[tree].stderr)
        pairs = [list(e.split(": ", 1)) if ": " in e else [e, ""] for e in out["parse_errors"]]
        self.assertEqual(pairs, expected_errors)
