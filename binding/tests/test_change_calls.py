"""The change calls: diff_impact, diff_impact_vs_rev, cochange, cochange_vs_rev,
hotspots and flags, with their argument checks on a hand-written graph, and the
revision and history forms on small git repositories made here."""

import json
import math
import os
import pathlib
import subprocess
import tempfile
import unittest

import vesk_graph_probe as probe
import vesk_py
from git_fixture import git
from stderr_capture import captured_stderr, quiet
from vocabulary import CATEGORY, CELL, KIND

MODULE, FUNCTION = KIND.MODULE, KIND.FUNCTION
CALLS, CO_CHANGES = CATEGORY.CALLS, CATEGORY.CO_CHANGES
POSITION, ATTN = CELL.POSITION, CELL.ATTN

SIGNATURES = {
    "diff_impact": '($self, diff_text, direction="both", depth=4, top_k=None, live_only=False, scope=None)',
    "cochange": "($self, files, min_confidence=0.3, min_support=3, top=20, unlinked_only=False)",
    "hotspots": '($self, level="both", top=20, min_churn=2, include_tests=False, scope=None)',
    "flags": "($self, quiet_days=90, scope=None)",
}
FUNCTIONS = {
    "diff_impact_vs_rev": '(repo_path, base="HEAD", direction="both", depth=4, top_k=None, live_only=False, '
                          'scope=None)',
    "cochange_vs_rev": '(repo_path, base="HEAD", min_confidence=0.3, min_support=3, top=20, unlinked_only=False)',
}
def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end}, separators=(",", ":"))]


def attn(payload):
    return [ATTN, "json", json.dumps(payload, separators=(",", ":"))]


# svc/report.py (MODULE 1, 10 commits) changed with svc/mail.py (MODULE 2) in 2
# commits; pay (3) in svc/report.py is called by run (4) in svc/mail.py.
SPEC = {
    "repos": [{"repo": 1, "nodes": [
        {"id": 1, "kind": MODULE, "name": "report", "qname": "svc.report",
         "cells": [pos("svc/report.py", 0, 20), attn({"source": "git", "commits": 10, "lines_added": 1,
                                                     "lines_deleted": 1, "window_commits": 50, "first": 1,
                                                     "last": 5})]},
        {"id": 2, "kind": MODULE, "name": "mail", "qname": "svc.mail", "cells": [pos("svc/mail.py", 0, 9)]},
        {"id": 3, "kind": FUNCTION, "name": "pay", "qname": "svc.report::pay", "cells": [pos("svc/report.py", 2, 4)]},
        {"id": 4, "kind": FUNCTION, "name": "run", "qname": "svc.mail::run", "cells": [pos("svc/mail.py", 1, 3)]},
    ], "edges": [[4, 3, CALLS], [1, 2, CO_CHANGES, [attn({"cochanges": 2, "ratio_permille": 200,
                                                          "window_commits": 50})]]]}],
    "parse_errors": ["a.py: boom", "b.py: bang"],
}


class Surface(unittest.TestCase):
    def test_signatures(self):
        for name, signature in SIGNATURES.items():
            with self.subTest(method=name):
                self.assertEqual(getattr(vesk_py.PyGraph, name).__text_signature__, signature)
        for name, signature in FUNCTIONS.items():
            with self.subTest(function=name):
                self.assertEqual(getattr(vesk_py, name).__text_signature__, signature)


class HeldGraph(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = probe.graph_from_json(json.dumps(SPEC))

    def test_diff_impact_keys_walk_and_direction(self):
        diff = "--- a/svc/report.py\n+++ b/svc/report.py\n@@ -3,0 +4,1 @@\n+    x = 1\n"
        answer, err = quiet(lambda: self.g.diff_impact(diff, direction="backward"))
        self.assertEqual(list(answer), ["base", "changed", "edges_added", "edges_removed", "impact",
                                        "unresolved_diff_files"])
        self.assertEqual([(c["qname"], c["change"], c["seed"]) for c in answer["changed"]],
                         [("svc.report::pay", "diff_hit", True)])
        self.assertEqual([r["qname"] for r in answer["impact"]["results"]], ["svc.mail::run"])
        self.assertIn("[diff-impact] mode=diff base=- changed=1 seeds=1 impact=1 edges +0 -0 unresolved_files=0", err)
        with self.assertRaises(ValueError) as caught:
            quiet(lambda: self.g.diff_impact(diff, direction="Forward"))
        self.assertEqual(str(caught.exception), "direction must be forward|backward|both, got `Forward`")

    def test_an_unplaced_diff_reports_the_parse_errors(self):
        answer, _ = quiet(lambda: self.g.diff_impact("--- a/x.py\n+++ b/x.py\n@@ -0,0 +1 @@\n+x\n"))
        absence = answer["impact"]["absence"]
        self.assertEqual((absence["reason"], absence["query"], absence["unparsed_files"]), ("no_match", "diff: x.py", 2))
        self.assertEqual(answer["unresolved_diff_files"], ["x.py"])

    def test_cochange_normalises_and_links(self):
        answer, err = quiet(lambda: self.g.cochange(["./svc/report.py", " svc/report.py ", ""], min_support=2,
                                                    min_confidence=0.2))
        self.assertEqual(answer["query_files"], ["svc/report.py"])
        self.assertEqual([(r["file"], r["support"], r["confidence_permille"], r["link"], r["source"])
                          for r in answer["rows"]], [("svc/mail.py", 2, 200, "direct", "pairwise")])
        self.assertIsNone(answer["absence"])
        self.assertIn("[cochange-suggest] query_files=1 unmapped=0 candidates=1 rows=1 unlinked=0 source=multi "
                      "antecedents=0 commits_scanned=0", err)

    def test_cochange_share_checks_and_floors(self):
        for share, text in ((1.5, "1.5"), (math.nan, "NaN"), (-0.1, "-0.1"), (2, "2"), (math.inf, "inf")):
            with self.subTest(share=share), self.assertRaises(ValueError) as caught:
                quiet(lambda: self.g.cochange(["svc/report.py"], min_confidence=share))
            self.assertEqual(str(caught.exception), f"min_confidence must be a share in [0, 1], got {text}")
        for share, permille in ((0.0005, 1), (0.0004, 0)):
            answer, _ = quiet(lambda: self.g.cochange(["svc/report.py"], min_confidence=share, min_support=9))
            with self.subTest(share=share):
                self.assertTrue(answer["absence"]["note"].endswith(f"min_confidence_permille={permille}"))
                self.assertEqual(answer["absence"]["unparsed_files"], 2)
        with self.assertRaises(TypeError):
            quiet(lambda: self.g.cochange("svc/report.py"))

    def test_hotspots_level_check_and_flags_absence(self):
        with self.assertRaises(ValueError) as caught:
            quiet(lambda: self.g.hotspots(level="modules"))
        self.assertEqual(str(caught.exception), "unknown level 'modules'; valid levels: module, symbol, both")
        hot, _ = quiet(lambda: self.g.hotspots(level="module", min_churn=1))
        self.assertEqual([(r["qname"], r["churn"], r["ranked"]) for r in hot["modules"]], [("svc.report", 10, 1)])
        self.assertEqual(hot["history_head"], 5)
        flags, err = quiet(lambda: self.g.flags())
        self.assertEqual(list(flags), ["flags", "definitions_in_graph", "quiet_evaluated", "history_now", "quiet_days",
                                       "counts", "absence"])
        self.assertEqual((flags["absence"]["query"], flags["absence"]["unparsed_files"]), ("quiet_days=90", 2))
        self.assertEqual(flags["absence"]["mechanisms"], ["READS_CONFIG", "DEFINES_CONFIG"])
        self.assertIn("[flags] keys=0 defined_files=0 dead=0 undefined=0 single_site=0 quiet=0 "
                      "quiet_evaluated=false", err)


SHOP = """export class Cart {
  total(items: number[]): number {
    return sum(items);
  }
  count(items: number[]): number {
    return items.length;
  }
}

export function sum(xs: number[]): number {
  return xs.reduce((a, b) => a + b, 0);
}

function unused(): number {
  return 1;
}
"""


class Revisions(unittest.TestCase):
    """A TypeScript repository with one commit, edited in each test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.repo = pathlib.Path(self.tmp.name) / "shop"
        (self.repo / "src").mkdir(parents=True)
        (self.repo / "package.json").write_text('{"name": "shop", "version": "1.0.0"}\n')
        (self.repo / ".gitignore").write_text(".vesk/\n")
        (self.repo / "src" / "cart.ts").write_text(SHOP)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "shop")

    def edit(self, old, new):
        path = self.repo / "src" / "cart.ts"
        text = path.read_text()
        self.assertIn(old, text)
        path.write_text(text.replace(old, new))

    def impact(self, **kw):
        answer, _ = quiet(lambda: vesk_py.diff_impact_vs_rev(str(self.repo), **kw))
        return answer, {(c["change"], c["qname"]): c["seed"] for c in answer["changed"]}

    def test_a_clean_tree_changes_nothing(self):
        answer, rows = self.impact()
        self.assertEqual((answer["base"], rows), ("HEAD", {}))
        absence = answer["impact"]["absence"]
        self.assertEqual((absence["query"], absence["note"], absence["unparsed_files"]),
                         ("rev HEAD", "no graph change vs HEAD", 0))

    def test_a_method_edit_seeds_the_method_not_its_class(self):
        self.edit("return items.length;", "return items.length + 0;")
        _, rows = self.impact()
        self.assertTrue(rows[("modified", "src::cart::Cart::count")])
        self.assertFalse(rows[("modified", "src::cart::Cart")])

    def test_a_deleted_call_seeds_the_unchanged_callee(self):
        self.edit("return sum(items);", "return 0;")
        answer, rows = self.impact(direction="backward")
        self.assertTrue(rows[("edge_endpoint", "src::cart::sum")])
        self.assertEqual([(e["from_qname"], e["to_qname"]) for e in answer["edges_removed"]],
                         [("src::cart::Cart::total", "src::cart::sum")])

    def test_removing_an_uncalled_function_seeds_nothing(self):
        self.edit("function unused(): number {\n  return 1;\n}\n", "")
        answer, rows = self.impact()
        # The module's own code is unchanged once its children are cut out.
        self.assertEqual(rows, {("removed", "src::cart::unused"): False, ("modified", "src::cart"): False})
        removed = next(c for c in answer["changed"] if c["change"] == "removed")
        self.assertEqual((removed["file"], removed["line"]), ("src/cart.ts", 14))
        self.assertTrue(answer["impact"]["absence"]["note"].endswith(
            ": it removes 1 node and changes no node or carry edge a blast radius walks from"))

    def test_unparsed_files_and_early_checks(self):
        (self.repo / "src" / "broken.ts").write_text("export function (((\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "broken")
        answer, _ = self.impact()
        built, _ = quiet(lambda: vesk_py.generate(str(self.repo)))
        self.assertEqual(answer["impact"]["absence"]["unparsed_files"], len(built.parse_errors))
        with self.assertRaises(ValueError) as caught:
            quiet(lambda: vesk_py.diff_impact_vs_rev("/nonexistent/nowhere", direction="up"))
        self.assertEqual(str(caught.exception), "direction must be forward|backward|both, got `up`")
        with self.assertRaises(ValueError) as caught:
            quiet(lambda: vesk_py.cochange_vs_rev("/nonexistent/nowhere"))
        self.assertEqual(str(caught.exception), "not a directory: /nonexistent/nowhere")


class History(unittest.TestCase):
    """a.ts imports b.ts; both are committed together four times, c.ts alone twice."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        repo = cls.repo = pathlib.Path(cls.tmp.name) / "hist"
        repo.mkdir()
        (repo / "package.json").write_text('{"name": "hist", "version": "1.0.0"}\n')
        (repo / ".gitignore").write_text(".vesk/\n")
        git(repo, "init", "-q", "-b", "main")
        for i in range(4):
            (repo / "b.ts").write_text(f"export function b(): number {{\n  return {i};\n}}\n")
            (repo / "a.ts").write_text(f'import {{ b }} from "./b";\n\nexport function a(): number {{\n'
                                       f"  return b() + {i};\n}}\n")
            git(repo, "add", "-A")
            git(repo, "commit", "-q", "-m", f"ab {i}")
        for i in range(2):
            (repo / "c.ts").write_text(f"export const c = {i};\n")
            git(repo, "add", "-A")
            git(repo, "commit", "-q", "-m", f"c {i}")
        quiet(lambda: vesk_py.history_sync(str(repo)))
        cls.g, _ = quiet(lambda: vesk_py.generate(str(repo)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_cochange_suggests_the_imported_file(self):
        answer, _ = quiet(lambda: self.g.cochange(["a.ts"]))
        rows = [(r["file"], r["support"], r["source"], r["link"]) for r in answer["rows"]]
        self.assertEqual(rows[0], ("b.ts", 4, "pairwise", "direct"))

    def test_hotspots_rank_churn(self):
        answer, _ = quiet(lambda: self.g.hotspots(level="module", min_churn=1))
        files = [r["file"] for r in answer["modules"]]
        self.assertEqual(set(files[:2]), {"a.ts", "b.ts"}, answer["modules"])
        self.assertEqual(files[-1], "c.ts")

    def test_cochange_vs_rev_on_a_clean_tree(self):
        answer, _ = quiet(lambda: vesk_py.cochange_vs_rev(str(self.repo)))
        absence = answer["absence"]
        self.assertEqual((absence["reason"], absence["query"], absence["note"]),
                         ("no_match", "rev HEAD", "the working tree has no change against HEAD"))


if __name__ == "__main__":
    unittest.main()
