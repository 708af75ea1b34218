"""Which way impact goes: blast_radius, diff_impact, diff_impact_vs_rev and
review_vs_rev walk "both" as a backward walk (what reaches the seeds) plus a
forward walk (what they reach), never sideways from a callee to its other
callers. A four-function zig-zag built end to end, then real packages."""

import json
import os
import pathlib
import unittest

import vesk_py
from stderr_capture import quiet
from test_history import HistoryCase, commit, write
from test_unread_forms import forms_clause

SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
CORPUS = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(SOURCE_DIR / "tests" / "corpus" / "node_modules")))
GIN = SOURCE_DIR / "tests" / "corpus" / "debian" / "golang-github-gin-gonic-gin-dev" / "usr/share/gocode/src/github.com/gin-gonic"

# a -> b <- c -> d: a's callee b has another caller c, which also calls d.
ZIGZAG = """def a():
    return b()


def b():
    return 1


def c():
    return b() + d()


def d():
    return 2
"""
FUNCTION, METHOD = 3, 4


def rows(answer):
    return {r["qname"]: (r["direction"], r["depth"]) for r in answer["results"]}


def one_way_rows_hold(test, g, qname):
    """Every row of the default ("both") answer is the same row in the backward
    or the forward answer, as its direction says."""
    both, _ = quiet(lambda: g.blast_radius(qname))
    one_way = {d: {r["id"]: r for r in quiet(lambda: g.blast_radius(qname, direction=d))[0]["results"]}
               for d in ("backward", "forward")}
    for row in both["results"]:
        test.assertEqual(one_way[row["direction"]].get(row["id"]), row, (qname, row["qname"]))
    return len(both["results"])


class ZigZag(HistoryCase):
    def zigzag_repo(self):
        repo = self.repo()
        write(repo, "zz.py", ZIGZAG)
        commit(repo, "zz")
        return repo

    def test_both_never_reaches_a_callees_other_callers(self):
        repo = self.zigzag_repo()
        g, _ = quiet(lambda: vesk_py.generate(repo))
        cases = {
            "zz::a": {"zz::b": ("forward", 1)},
            "zz::b": {"zz::a": ("backward", 1), "zz::c": ("backward", 1)},
            "zz::c": {"zz::b": ("forward", 1), "zz::d": ("forward", 1)},
            "zz::d": {"zz::c": ("backward", 1)},
        }
        for qname, expected in cases.items():
            with self.subTest(seed=qname):
                answer, _ = quiet(lambda: g.blast_radius(qname))
                self.assertEqual(rows(answer), expected)
                one_way_rows_hold(self, g, qname)
        # Seeds whose only carry edge joins them: the note names no missing edge beside the link.
        pair, _ = quiet(lambda: g.blast_radius(["zz::a", "zz::b"], direction="forward"))
        self.assertEqual(pair["seeds"][0]["linked_seeds"], ["zz::b"])
        self.assertEqual(pair["absence"]["note"],
                         "no carry edge leaves any of `zz::a`, `zz::b` from outside them: their carry edges only "
                         "join them to each other (each seed's linked_seeds)" + forms_clause("python"))

    def test_a_change_impacts_along_directions(self):
        repo = self.zigzag_repo()
        g, _ = quiet(lambda: vesk_py.generate(repo))
        diff = "--- a/zz.py\n+++ b/zz.py\n@@ -1,2 +1,2 @@\n def a():\n-    return b()\n+    return b() + 0\n"
        held, _ = quiet(lambda: g.diff_impact(diff))
        self.assertEqual(rows(held["impact"]), {"zz::b": ("forward", 1)})
        write(repo, "zz.py", ZIGZAG.replace("return b()\n", "return b() + 0\n", 1))
        rev, _ = quiet(lambda: vesk_py.diff_impact_vs_rev(repo))
        self.assertEqual(rows(rev["impact"]), {"zz::b": ("forward", 1)})
        review, _ = quiet(lambda: vesk_py.review_vs_rev(repo))
        self.assertEqual((rows(review["impact"]), review["counts"]["impact"]), ({"zz::b": ("forward", 1)}, 1))
        text, _ = quiet(lambda: vesk_py.review_vs_rev(repo, format="markdown"))
        self.assertIn("| `zz::b` | 1 | forward | CALLS | `zz::a` |", text)
        self.assertNotIn("zz::c", text)


# work gains (or loses) a call to debug, which other code and tests call too.
LOGGED = """def log(x):
    return x


def debug(x):
    return log(x)


def other(x):
    return debug(x) + 1


def work(x):
    return {body}


def serve(x):
    return work(x)
"""
LOGGED_TESTS = """from app import debug, other, work


def test_work():
    assert work(1)


def test_other():
    assert other(1)


def test_debug():
    assert debug(1)
"""
PLAIN, CALLING = "x * 2", "debug(x) * 2"


class GainedCall(HistoryCase):
    """The unchanged end of a call the change gains or loses walks forward
    only: the change does not touch its other callers nor their tests."""

    def test_the_callee_of_a_changed_call_walks_forward_only(self):
        # (form, body at the base, body in the working tree)
        forms = [("a call gained", PLAIN, CALLING), ("a call lost", CALLING, PLAIN)]
        impact = {"app::serve": ("backward", 1), "tests::test_calls::test_work": ("backward", 1),
                  "app::log": ("forward", 1)}
        tests = ["tests::test_calls::test_work"]
        for i, (form, before, after) in enumerate(forms):
            with self.subTest(form):
                repo = self.repo(f"repo{i}")
                write(repo, "app.py", LOGGED.format(body=before))
                write(repo, "tests/test_calls.py", LOGGED_TESTS)
                commit(repo, "app")
                write(repo, "app.py", LOGGED.format(body=after))
                rev, _ = quiet(lambda: vesk_py.diff_impact_vs_rev(repo))
                self.assertEqual({(c["qname"], c["change"], c["seed"]) for c in rev["changed"]},
                                 {("app", "modified", False), ("app::work", "modified", True),
                                  ("app::debug", "edge_endpoint", True)})
                self.assertEqual(rows(rev["impact"]), impact)
                answer, _ = quiet(lambda: vesk_py.tests_for_rev(repo, signals=False))
                self.assertEqual([t["qname"] for t in answer["tests"]], tests)
                self.assertEqual(answer["untested"], [])
                review, _ = quiet(lambda: vesk_py.review_vs_rev(repo))
                self.assertEqual(rows(review["impact"]), impact)
                self.assertEqual([t["qname"] for t in review["tests"]["tests"]], tests)


@unittest.skipUnless((CORPUS / "express" / "lib").is_dir() and GIN.is_dir(), "corpus packages not installed")
class Packages(unittest.TestCase):
    def test_every_both_row_is_a_backward_or_a_forward_row(self):
        for root in (CORPUS / "express", GIN):
            g, _ = quiet(lambda: vesk_py.generate(str(root)))
            seeds = [n["qname"] for n in json.loads(g.nodes_json()) if n["kind"] in (FUNCTION, METHOD)][:60]
            with self.subTest(package=root.name):
                self.assertGreater(sum(one_way_rows_hold(self, g, q) for q in seeds), 0)


if __name__ == "__main__":
    unittest.main()
