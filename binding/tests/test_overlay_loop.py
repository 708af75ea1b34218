"""overlay_propose, overlay_try and overlay_accept: argument checks and
refusals on a scratch directory, then the whole loop on a copy of express from
the smoke corpus (propose, try, accept, rebuild)."""

import json
import os
import pathlib
import shutil
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

SOURCE = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
EXPRESS = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(SOURCE / "tests" / "corpus" / "node_modules"))) / "express"
BAD_CANDIDATE = "[[wrapper]]\ncall = 1\n"
ENTRY = "lib::express::createApplication"


class Arguments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_try_without_paths_fails_before_the_candidate(self):
        with captured_stderr() as err:
            with self.assertRaisesRegex(ValueError, "^overlay try: no repo paths$"):
                vesk_py.overlay_try([], "x")
        self.assertNotIn("[overlay] candidate", err[0])

    def test_refused_candidates_build_nothing(self):
        calls = [(lambda: vesk_py.overlay_try([self.repo], BAD_CANDIDATE), "overlay try: candidate refused: "),
                 (lambda: vesk_py.overlay_accept(self.repo, BAD_CANDIDATE),
                  "overlay accept: candidate refused, nothing written: ")]
        for call, prefix in calls:
            with self.subTest(prefix=prefix):
                with captured_stderr() as err:
                    with self.assertRaises(ValueError) as caught:
                        call()
                self.assertTrue(str(caught.exception).startswith(prefix + "candidate"), str(caught.exception))
                self.assertIn("[overlay] candidate file=- stanzas=1 (route_prefix=0 wrapper=1 ", err[0])
                self.assertIn(" errors=1\n", err[0])
                self.assertNotIn("[parallel]", err[0])
        self.assertFalse(os.path.exists(os.path.join(self.repo, ".vesk")))

    def test_accept_needs_something_to_accept(self):
        with captured_stderr():
            with self.assertRaisesRegex(ValueError, r"^overlay accept: nothing to accept \(give a candidate, gap ids "
                                                    r"to remove, or both\)$"):
                vesk_py.overlay_accept(self.repo)
        self.assertFalse(os.path.exists(os.path.join(self.repo, ".vesk")))

    def test_argument_kinds(self):
        for call in (lambda: vesk_py.overlay_propose(self.repo), lambda: vesk_py.overlay_try(self.repo, "x"),
                     lambda: vesk_py.overlay_accept(self.repo, remove="gap:0123456789abcdef"),
                     lambda: vesk_py.overlay_propose([self.repo], top_k=-1),
                     lambda: vesk_py.overlay_try([self.repo], "x", leave_one_out=1)):
            with self.assertRaises((TypeError, ValueError)):
                call()

    def test_unknown_category(self):
        with self.assertRaisesRegex(ValueError, r"^unknown gaps category `nope` \(one of: unpaired_endpoint, "):
            vesk_py.overlay_propose([self.repo], categories=["nope"])


@unittest.skipUnless((EXPRESS / "lib").is_dir(), "express corpus package not installed")
class ExpressLoop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = str(pathlib.Path(cls.tmp.name) / "express")
        os.mkdir(cls.repo)
        shutil.copy(EXPRESS / "index.js", cls.repo)
        shutil.copytree(EXPRESS / "lib", os.path.join(cls.repo, "lib"))
        with captured_stderr() as err:
            cls.proposal = vesk_py.overlay_propose([cls.repo])
        cls.propose_err = err[0]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def dead_row(self):
        rows = [r for r in self.proposal["rows"] if r["category"] == "dead_symbol" and r["qname"] == ENTRY]
        self.assertEqual(len(rows), 1)
        return rows[0]

    def test_proposal_shape(self):
        p = self.proposal
        self.assertEqual(list(p), ["rows", "counts", "snippets", "ambiguous_root", "guide"])
        self.assertEqual(len(p["guide"].encode()), 1221)
        self.assertEqual(list(p["counts"]), sorted(p["counts"]))
        self.assertEqual(len(p["counts"]), 11)
        self.assertNotIn("wrapped_sink", p["counts"])
        self.assertEqual(p["snippets"], sum(1 for r in p["rows"] if r["snippet"] is not None))
        self.assertEqual(p["ambiguous_root"], 0)
        self.assertIn(f"[overlay] propose repo={self.repo} rows={len(p['rows'])} snippets={p['snippets']} "
                      "ambiguous_root=0 surface=py\n", self.propose_err)

    def test_dead_symbol_row_with_its_snippet(self):
        row = self.dead_row()
        self.assertEqual(list(row)[-1], "snippet")
        self.assertEqual((row["file"], row["line"], row["suggest"]), ("lib/express.js", 37, "entrypoints"))
        snippet = row["snippet"]
        self.assertEqual((snippet["file"], snippet["start_line"]), ("lib/express.js", 34))
        self.assertEqual(snippet["lines"][3], "function createApplication() {")
        self.assertEqual(len(snippet["lines"]), 7)

    def test_the_loop_closes_the_dead_symbol(self):
        gap = self.dead_row()["id"]
        candidate = f"# gap: {gap}\n[entrypoints]\nqnames = [\"{ENTRY}\"]\n"
        # Try: the gap closes and the verdict keeps it; no overlay file yet.
        with captured_stderr() as err:
            report = vesk_py.overlay_try([self.repo], candidate)
        self.assertEqual(list(report), ["stanzas", "base", "with", "delta", "verdict", "closed", "builds"])
        self.assertEqual((report["closed"], report["verdict"]), ([gap], "keep"))
        self.assertEqual([s["stanza"] for s in report["stanzas"]], ["entrypoints#1"])
        self.assertIn("[overlay] candidate file=- stanzas=1 ", err[0])
        self.assertIn(f"[overlay] try repo={self.repo} stanzas=1 builds=", err[0])
        overlay = os.path.join(self.repo, ".vesk", "overlay.toml")
        self.assertFalse(os.path.exists(overlay))

        # Accept: written as the diff says.
        with captured_stderr() as err:
            summary = vesk_py.overlay_accept(self.repo, candidate)
        self.assertEqual(list(summary), ["added", "removed", "duplicates", "file", "dry_run", "written", "diff"])
        self.assertEqual((summary["added"], summary["written"], summary["file"]),
                         ({"entrypoints": 1}, True, overlay))
        with open(overlay, encoding="utf-8") as f:
            written = f.read()
        self.assertEqual(written, f"version = 1\n\n[entrypoints]\nqnames = [\n    # gap: {gap}\n    \"{ENTRY}\",\n]\n")
        self.assertEqual(summary["diff"], "--- /dev/null\n+++ b/.vesk/overlay.toml\n@@ -0,0 +1,7 @@\n"
                         + "".join("+" + line + "\n" for line in written.splitlines()))
        self.assertIn("[overlay] accept repo=" + self.repo + " added=1 (route_prefix=0 wrapper=0 edge=0 constants=0 "
                      "entrypoints=1) removed=0 duplicates=0 file=.vesk/overlay.toml dry_run=false surface=py\n", err[0])

        # Rebuild: the entry point is marked and the row is gone.
        with captured_stderr():
            g = vesk_py.generate(self.repo)
            rows = g.gaps(category="dead_symbol")["rows"]
        self.assertNotIn(ENTRY, [r["qname"] for r in rows])
        [node] = [n for n in json.loads(g.nodes_json()) if n["qname"] == ENTRY]
        types = dict(vesk_py.cell_type_names())
        entry = [json.loads(p) for t, p in g.node_cells(node["id"]) if types.get(t) == "ENTRYPOINT"]
        self.assertEqual(entry, [{"decl": ".vesk/overlay.toml:6", "pattern": ENTRY, "source": "config"}])

        # A rule naming no node is an orphaned_rule row, removed by its gap id.
        edge = "[[edge]]\nfrom = \"gone::a\"\nto = \"gone::b\"\ncategory = \"CALLS\"\n"
        with captured_stderr():
            vesk_py.overlay_accept(self.repo, "# gap: gap:0123456789abcdef\n" + edge)
            orphans = vesk_py.overlay_propose([self.repo], categories=["orphaned_rule"])["rows"]
        self.assertEqual([r["qname"] for r in orphans], ["gone::a"])
        with captured_stderr():
            dry = vesk_py.overlay_accept(self.repo, remove=[orphans[0]["id"]], dry_run=True)
        self.assertEqual((dry["removed"], dry["written"], dry["dry_run"]), (1, False, True))
        self.assertIn("-[[edge]]\n", dry["diff"])
        with open(overlay, encoding="utf-8") as f:
            self.assertIn("[[edge]]", f.read())


if __name__ == "__main__":
    unittest.main()
