"""The revision-based host calls: graph_delta, timeline_build, timeline_as_of and timeline_history."""

import os
import subprocess
import unittest

import git_fixture
import vesk_py
from stderr_capture import captured_stderr


def git(repo, *args, stdin=None, when=1700000000):
    return git_fixture.git(repo, *args, stdin=stdin, when=when)


def write(repo, rel, text):
    path = os.path.join(repo, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def commit(repo, message, when=1700000000):
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "--allow-empty", "-m", message, when=when)
    return git(repo, "rev-parse", "HEAD")


CALLER = "export function a() {{ {body} }}\nexport function b() {{ return 1; }}\n"
HELPER = "export function helper(x: number) {\n  return x + 1;\n}\n"


class HistoryCase(git_fixture.ScratchCase):
    prefix = "vesk_history_"

    def setUp(self):
        super().setUp()
        self.addCleanup(os.environ.pop, "VESK_NO_PERSIST", None)

    def repo(self, name="repo"):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        git(path, "init", "-q", "-b", "main")
        write(path, "package.json", '{"name": "t"}\n')
        return path

    def scratch_left(self):
        return [n for n in os.listdir(self.scratch) if n.startswith("vesk-delta-")]


class GraphDelta(HistoryCase):
    def test_working_tree_against_a_revision(self):
        repo = self.repo()
        write(repo, "src/a.ts", CALLER.format(body="return b();"))
        write(repo, "src/util.ts", HELPER)
        commit(repo, "one")
        with captured_stderr() as err:
            clean = vesk_py.graph_delta(repo)
        self.assertEqual(clean["base"], "HEAD")
        self.assertEqual((clean["nodes"], clean["edges"]), ([], []))
        self.assertEqual(set(clean["counts"].values()), {0})
        self.assertEqual(list(clean["counts"]), [
            "nodes_added", "nodes_removed", "nodes_modified", "nodes_moved", "edges_added", "edges_removed",
            "edges_reconfidenced", "regions_excluded", "moves_ignored"])
        self.assertIn("[delta] materialized 3 files from HEAD", err[0])
        self.assertIn("[delta] base=HEAD files: reused=", err[0])
        self.assertIn("[delta] surface=binding rows=0\n", err[0])
        self.assertEqual(self.scratch_left(), [])

        # An added function, against a relative revision kept as written.
        commit(repo, "two")
        write(repo, "src/a.ts", CALLER.format(body="return b();") + "export function c() { return 2; }\n")
        delta = vesk_py.graph_delta(repo, "HEAD~1")
        self.assertEqual(delta["base"], "HEAD~1")
        added = [n for n in delta["nodes"] if n["change"] == "added"]
        self.assertEqual([(n["qname"], n["kind"], n["side"], n["file"], n["line"]) for n in added],
                         [("src::a::c", "FUNCTION", "after", "src/a.ts", 3)])
        self.assertIsInstance(added[0]["id"], int)
        self.assertEqual(list(added[0]), ["change", "id", "before_id", "qname", "before_qname", "kind", "file",
                                          "line", "side"])

        # A moved file gives moved rows, not removed and added ones.
        commit(repo, "three")
        os.makedirs(os.path.join(repo, "src/lib"))
        git(repo, "mv", "src/util.ts", "src/lib/util.ts")
        moved = vesk_py.graph_delta(repo)
        rows = {(n["change"], n["qname"], n["before_qname"]) for n in moved["nodes"]}
        self.assertIn(("moved", "src::lib::util::helper", "src::util::helper"), rows)
        self.assertIn(("moved", "src::lib::util", "src::util"), rows)
        self.assertFalse([r for r in rows if r[0] in ("added", "removed") and "util" in r[1]], rows)
        self.assertEqual(self.scratch_left(), [])
        self.assertFalse(os.path.exists(os.path.join(repo, ".vesk", "graph", "manifest.json")))

    def test_bad_inputs(self):
        repo = self.repo()
        plain = os.path.join(repo, "package.json")
        with self.assertRaisesRegex(ValueError, "^not a directory: " + plain):
            vesk_py.graph_delta(plain)
        with self.assertRaisesRegex(ValueError, "^not a git work tree or unknown rev --output=x: "):
            vesk_py.graph_delta(repo, "--output=x")
        self.assertFalse(os.path.exists(os.path.join(repo, "x")))
        with self.assertRaises(TypeError):
            vesk_py.graph_delta(repo, base=1)


class Timeline(HistoryCase):
    def test_a_revision_that_does_not_build_is_skipped(self):
        repo = self.repo()
        write(repo, "src/a.ts", CALLER.format(body="return b();"))
        commit(repo, "A", when=1700000001)
        write(repo, "src/x.ts", HELPER)
        b = commit(repo, "B", when=1700000002)
        # C: B's tree plus a crafted vendor/.git/config.
        blob = git(repo, "hash-object", "-w", "--stdin", stdin=b"[core]\n")
        dot_git = git(repo, "mktree", stdin=f"100644 blob {blob}\tconfig\n".encode())
        vendor = git(repo, "mktree", stdin=f"040000 tree {dot_git}\t.git\n".encode())
        listing = git(repo, "ls-tree", b) + f"\n040000 tree {vendor}\tvendor\n"
        c = git(repo, "commit-tree", git(repo, "mktree", stdin=listing.encode()), "-p", b, "-m", "C")
        git(repo, "update-ref", "refs/heads/main", c)
        write(repo, "src/y.ts", HELPER)
        d = commit(repo, "D", when=1700000004)

        with captured_stderr() as err:
            built = vesk_py.timeline_build(repo, revs=3)
        self.assertEqual(list(built), ["revs", "skipped", "parse_errors", "nodes", "edges", "edge_spans", "closed",
                                       "moves", "written"])
        self.assertEqual([(r["index"], r["sha"], r["subject"]) for r in built["revs"]], [(0, b, "B"), (1, d, "D")])
        self.assertEqual(built["skipped"], [[c, "refusing unsafe path in the rev tree: vendor/.git/config"]])
        graph_dir = os.path.join(repo, ".vesk", "graph")
        self.assertEqual(built["written"], os.path.join(graph_dir, "timeline.gmap"))
        self.assertEqual(os.path.getsize(os.path.join(graph_dir, ".gitignore")), 52)
        self.assertIn(f"[timeline] repo=", err[0])
        self.assertIn(" revs=3 built=2 skipped=1 ", err[0])
        self.assertIn("[timeline] surface=binding build rows=2\n", err[0])
        self.assertEqual(self.scratch_left(), [])

        self.assertEqual(vesk_py.timeline_as_of(repo, "1")["rev"]["sha"], d)
        with self.assertRaisesRegex(ValueError, r"^timeline_as_of: no rev `2` in the timeline's 2 revs .*0\.\.=1 "):
            vesk_py.timeline_as_of(repo, "2")
        for revs in (0, 201):
            with self.assertRaisesRegex(ValueError, f"^timeline_build: revs must be 1..=200, not {revs}$"):
                vesk_py.timeline_build(repo, revs=revs)

    def test_spans_moves_and_queries(self):
        repo = self.repo()
        write(repo, "src/a.ts", CALLER.format(body="return b();"))
        write(repo, "src/util.ts", HELPER)
        write(repo, "src/other.ts", HELPER)
        commit(repo, "calls b", when=1700000001)
        write(repo, "src/a.ts", CALLER.format(body="return 0;"))
        commit(repo, "no call", when=1700000002)
        write(repo, "src/a.ts", CALLER.format(body="return b();"))
        third = commit(repo, "calls b again", when=1700000003)
        os.makedirs(os.path.join(repo, "src/lib"))
        git(repo, "mv", "src/util.ts", "src/lib/util.ts")
        commit(repo, "move util", when=1700000004)

        with self.assertRaisesRegex(RuntimeError, "^timeline_as_of: no timeline at "):
            vesk_py.timeline_as_of(repo, "0")
        os.environ["VESK_NO_PERSIST"] = "1"
        with captured_stderr() as err:
            dry = vesk_py.timeline_build(repo, revs=4)
        del os.environ["VESK_NO_PERSIST"]
        self.assertIsNone(dry["written"])
        self.assertIn(" wrote=none\n", err[0])
        self.assertFalse(os.path.exists(os.path.join(repo, ".vesk", "graph")))

        built = vesk_py.timeline_build(repo, revs=4)
        self.assertEqual(built, dict(dry, written=built["written"]))
        self.assertEqual(built["edge_spans"] - built["edges"], 1)  # a -> b went and came back
        self.assertGreaterEqual(built["closed"], 1)
        self.assertGreaterEqual(built["moves"], 2)  # the module and its function followed

        calls = vesk_py.timeline_history(repo, "src::a::a", "calls")
        self.assertIsNone(calls["absence"])
        spans = [(r["other_qname"], r["since"]["index"], r["until"] and r["until"]["index"], r["since_window_start"])
                 for r in calls["results"]]
        self.assertEqual(spans, [("src::a::b", 0, 1, True), ("src::a::b", 2, None, False)])
        self.assertEqual(calls["results"][0]["tier"], "derived")
        # The moved function kept one span from the window's start.
        helper = vesk_py.timeline_history(repo, "src::lib::util::helper")
        self.assertTrue(helper["results"])
        self.assertTrue(all(r["since"]["index"] == 0 for r in helper["results"]))

        bogus = vesk_py.timeline_history(repo, "src::a::a", "bogus")
        self.assertEqual((bogus["results"], bogus["absence"]["reason"]), ([], "no_edges"))
        self.assertEqual(bogus["absence"]["note"], "`bogus` is not an edge category")
        ambiguous = vesk_py.timeline_history(repo, "helper")
        self.assertEqual(ambiguous["absence"]["reason"], "unknown_symbol")
        self.assertIn("(src::lib::util::helper, src::other::helper): give the full qname",
                      ambiguous["absence"]["note"])

        for text, index in (("0", 0), (" 1 ", 1), (third[:7].upper(), 2)):
            with self.subTest(rev=text):
                self.assertEqual(vesk_py.timeline_as_of(repo, text)["rev"]["index"], index)
        at = vesk_py.timeline_as_of(repo, "1")
        self.assertEqual(list(at), ["rev", "nodes", "edges", "by_category"])
        self.assertNotIn("CALLS", at["by_category"])  # a() called nothing then
        self.assertEqual(self.scratch_left(), [])


SOURCE_CAP = 16 << 20


class PastTheSourceCap(HistoryCase):
    """A revision holding files past the 16 MiB source cap (zeros, a few
    kilobytes in git): every call that builds the revision names the source
    file in its answer, as a build of the working tree names it, and the
    revision's tree gets no byte of either file."""

    def test_every_revision_call_names_the_file(self):
        repo = self.repo()
        write(repo, "src/a.ts", CALLER.format(body="return b();"))
        for rel in ("src/big.py", "data/zeros.bin"):
            os.makedirs(os.path.join(repo, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(repo, rel), "wb") as f:
                f.truncate(SOURCE_CAP + 1)  # sparse: no disk, made at once
        old = commit(repo, "big", when=1700000001)
        git(repo, "rm", "-q", "src/big.py", "data/zeros.bin")
        commit(repo, "small", when=1700000002)
        listed = [f"src/big.py: {SOURCE_CAP + 1} bytes, over the 16 MiB cap on a source file; not parsed"]
        calls = {
            "graph_delta": lambda: vesk_py.graph_delta(repo, "HEAD~1"),
            "review_vs_rev": lambda: vesk_py.review_vs_rev(repo, "HEAD~1"),
            "tests_for_rev": lambda: vesk_py.tests_for_rev(repo, "HEAD~1"),
            "diff_impact_vs_rev": lambda: vesk_py.diff_impact_vs_rev(repo, "HEAD~1"),
            "contract_breaks_vs_rev": lambda: vesk_py.contract_breaks_vs_rev(repo, "HEAD~1"),
            "patterns_vs_rev": lambda: vesk_py.patterns_vs_rev(repo, "HEAD~1"),
        }
        for name, call in calls.items():
            with self.subTest(name):
                with captured_stderr() as err:
                    answer = call()
                self.assertEqual(answer["base_parse_errors"], listed)
                self.assertIn(" past_cap=2)\n", err[0])
                self.assertEqual(self.scratch_left(), [])
        markdown = vesk_py.review_vs_rev(repo, "HEAD~1", format="markdown")
        self.assertIn("### Not parsed in `HEAD~1`\n", markdown)
        self.assertIn(listed[0], markdown)
        # Against a revision without such files the list is empty.
        self.assertEqual(vesk_py.graph_delta(repo)["base_parse_errors"], [])

        os.environ["VESK_NO_PERSIST"] = "1"
        built = vesk_py.timeline_build(repo, revs=2)
        self.assertEqual(built["skipped"], [])
        self.assertEqual(built["parse_errors"], [[old, listed[0]]])
        self.assertEqual(self.scratch_left(), [])


if __name__ == "__main__":
    unittest.main()
