"""Careless and hostile arguments and directories: NUL bytes in path arguments,
a repository root given as the graph directory, damaged layout entries,
changes made within the timestamp tick of a save, and inputs whose cost must
follow their size."""

import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import git_fixture
import vesk_py
from stderr_capture import captured_stderr

import test_layout  # the module only: its test classes are not collected again here

API = test_layout.API
write_repo = test_layout.write_repo
quietly = test_layout.quietly
# An overlay stanza naming the fixture's handler.
ENTRYPOINT = "[entrypoints]\nqnames = [\"src::server::handle\"]\n"


def tree(root):
    """Every entry under root with its bytes (None for a directory)."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = None
        for f in files:
            p = os.path.join(dirpath, f)
            out[os.path.relpath(p, root)] = pathlib.Path(p).read_bytes()
    return out


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = write_repo(pathlib.Path(cls.tmp.name) / "api", API)
        cls.graph, _ = quietly(lambda: vesk_py.generate(cls.repo))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class NulBytesInPaths(Fixture):
    def test_every_path_argument_refuses_a_nul_before_touching_the_disk(self):
        base = pathlib.Path(self.tmp.name) / "nul"
        base.mkdir()
        bad = str(base / "a\x00b")
        g = self.graph
        calls = {
            "load_from_gmap dir": lambda: vesk_py.load_from_gmap(bad, repo_path=self.repo),
            "load_from_gmap repo_path": lambda: vesk_py.load_from_gmap(str(base / "x"), repo_path=bad),
            "save_to": lambda: g.save_to(bad),
            "save_to repo_path": lambda: g.save_to(str(base / "y"), repo_path=bad),
            "save_to_default": lambda: g.save_to_default(bad),
            "generate": lambda: vesk_py.generate(bad),
            "generate_many": lambda: vesk_py.generate_many([self.repo, bad]),
            "is_stale gmap_dir": lambda: vesk_py.is_stale(bad, self.repo),
            "is_stale repo_path": lambda: vesk_py.is_stale(str(base / "z"), bad),
            "default_gmap_dir": lambda: vesk_py.default_gmap_dir(bad),
            "merge_gmaps dirs": lambda: vesk_py.merge_gmaps([bad]),
            "merge_gmaps out": lambda: vesk_py.merge_gmaps([str(base / "w")], out=bad),
            "write_cell": lambda: vesk_py.write_cell(bad, "src::server::handle", "DECISION", "why"),
            "remove_cell": lambda: vesk_py.remove_cell(bad, "src::server::handle", "DECISION", "x"),
        }
        for name, call in calls.items():
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    quietly(call)
                self.assertTrue(str(caught.exception).startswith("argument '"), str(caught.exception))
                self.assertTrue(str(caught.exception).endswith("embedded null byte"), str(caught.exception))
        self.assertEqual(os.listdir(base), [])


def git_repo(path):
    """A committed repository with a .gitignore of its own; its path."""
    write_repo(path, {".gitignore": "build/\n", "src/orders.ts": "export function total() { return 1; }\n"})
    git_fixture.git(path, "init", "-q", "-b", "main")
    git_fixture.git(path, "add", "-A")
    git_fixture.git(path, "commit", "-q", "-m", "one")
    return str(path)


class NulBytesInRepositoryPaths(Fixture):
    """A path cut by a NUL names its prefix to the system: "repo\\0x" is the
    repository itself. Every argument that names a path or a revision refuses
    it before anything is read, written or run."""

    def test_every_path_and_revision_argument_refuses_a_nul(self):
        repo = git_repo(pathlib.Path(self.tmp.name) / "committed")
        cut, rev = repo + "\x00x", "HEAD\x00x"
        g, gmap = self.graph, vesk_py.default_gmap_dir(self.repo)
        report = str(pathlib.Path(self.tmp.name) / "report.xml")
        calls = [
            ("repo_path", lambda: vesk_py.generate(cut)),
            ("repo_paths[1]", lambda: vesk_py.generate_many([repo, cut])),
            ("repo_path", lambda: vesk_py.purge_parse_cache(cut)),
            ("path", lambda: vesk_py.parse_file_to_json("x = 1\n", "a\x00.py", "python")),
            ("dir", lambda: vesk_py.load_from_gmap(cut)),
            ("repo_path", lambda: vesk_py.load_from_gmap(gmap, cut)),
            ("repo_path", lambda: vesk_py.default_gmap_dir(cut)),
            ("gmap_dir", lambda: vesk_py.is_stale(cut + "/.vesk/graph", repo)),
            ("repo_path", lambda: vesk_py.is_stale(gmap, cut)),
            ("dirs[0]", lambda: vesk_py.merge_gmaps([cut])),
            ("out", lambda: vesk_py.merge_gmaps([gmap], out=cut)),
            ("dir", lambda: g.save_to(cut)),
            ("repo_path", lambda: g.save_to(gmap, repo_path=cut)),
            ("repo_path", lambda: g.save_to_default(cut)),
            ("out_dir", lambda: g.write_feature_flows(out_dir=cut)),
            ("repo_path", lambda: vesk_py.write_cell(cut, "src::orders::total", "DECISION", "why")),
            ("repo_path", lambda: vesk_py.remove_cell(cut, "src::orders::total", "DECISION", "x")),
            ("repo_paths[0]", lambda: vesk_py.overlay_delta([cut])),
            ("repo_paths[0]", lambda: vesk_py.overlay_propose([cut])),
            ("repo_paths[0]", lambda: vesk_py.overlay_try([cut], "")),
            ("repo_path", lambda: vesk_py.overlay_accept(cut)),
            ("repo_path", lambda: vesk_py.timeline_build(cut)),
            ("head", lambda: vesk_py.timeline_build(repo, head=rev)),
            ("repo_path", lambda: vesk_py.timeline_as_of(cut, "0")),
            ("rev", lambda: vesk_py.timeline_as_of(repo, "0\x00x")),
            ("repo_path", lambda: vesk_py.timeline_history(cut, "src::orders::total")),
            ("repo_path", lambda: vesk_py.history_sync(cut)),
            ("since", lambda: vesk_py.history_sync(repo, since="2020-01-01\x00x")),
            ("repo_path", lambda: vesk_py.tests_ingest(cut, junit=[report])),
            ("junit[0]", lambda: vesk_py.tests_ingest(repo, junit=[cut])),
            ("with_repos[0]", lambda: vesk_py.contract_breaks_vs_rev(repo, with_repos=[cut])),
        ]
        for name in ("graph_delta", "tests_for_rev", "diff_impact_vs_rev", "patterns_vs_rev",
                     "patterns_vs_rev_experimental", "review_vs_rev", "contract_breaks_vs_rev", "cochange_vs_rev"):
            call = getattr(vesk_py, name)
            calls.append(("repo_path", lambda call=call: call(cut)))
            calls.append(("base", lambda call=call: call(repo, rev)))
        before = tree(repo)
        for param, call in calls:
            with self.subTest(param=param, call=call):
                with captured_stderr() as err, self.assertRaises(ValueError) as caught:
                    call()
                name, _, index = param.rstrip("]").partition("[")
                item = f"item {index}: " if index else ""
                self.assertEqual(str(caught.exception), f"argument '{name}': {item}embedded null byte")
                self.assertEqual(err[0], "")
                self.assertEqual(tree(repo), before)


class PathObjects(Fixture):
    def test_path_objects_name_paths_and_other_objects_are_refused(self):
        tmp = pathlib.Path(self.tmp.name)
        repo = pathlib.Path(git_repo(tmp / "pathlike"))

        class Where:  # an os.PathLike that is no pathlib path
            def __init__(self, path):
                self.path = str(path)

            def __fspath__(self):
                return self.path

        g, _ = quietly(lambda: vesk_py.generate(repo))
        self.assertEqual(g.node_count(), quietly(lambda: vesk_py.generate(str(repo)))[0].node_count())
        self.assertEqual(quietly(lambda: vesk_py.generate_many([Where(repo)]))[0].node_count(), g.node_count())
        out = tmp / "saved"
        quietly(lambda: g.save_to(out, repo_path=repo))
        self.assertEqual(quietly(lambda: vesk_py.load_from_gmap(Where(out), repo, rebuild=False))[0].node_count(),
                         g.node_count())
        self.assertFalse(quietly(lambda: vesk_py.is_stale(out, Where(repo)))[0])
        self.assertEqual(vesk_py.default_gmap_dir(repo), vesk_py.default_gmap_dir(str(repo)))
        self.assertEqual(quietly(lambda: vesk_py.graph_delta(repo))[0]["counts"]["nodes_added"], 0)
        for call in (lambda: vesk_py.generate(os.fsencode(repo)), lambda: vesk_py.graph_delta(7),
                     lambda: vesk_py.graph_delta(repo, pathlib.Path("HEAD"))):
            with self.subTest(), self.assertRaises(TypeError) as caught:
                call()
            self.assertRegex(str(caught.exception), r"^argument '(repo_path|base)': expected str")


class NoWriteBackOverAUsersDirectory(Fixture):
    def test_a_repository_root_given_as_the_graph_directory_is_refused_untouched(self):
        root = pathlib.Path(self.tmp.name) / "user"
        write_repo(root, {"main.py": "def main():\n    return 1\n", ".gitignore": "build/\n", "repo-1.gmap": "mine"})
        before = tree(root)
        for call in (lambda: vesk_py.load_from_gmap(str(root), str(root)),
                     lambda: self.graph.save_to(str(root)),
                     lambda: self.graph.save_to(str(root), repo_path=self.repo)):
            with self.assertRaises(ValueError) as caught:
                quietly(call)
            self.assertIn(f"{root} is not a graph directory", str(caught.exception))
            self.assertEqual(tree(root), before)


class DamagedLayoutEntries(Fixture):
    def saved(self, name):
        out = pathlib.Path(self.tmp.name) / name
        quietly(lambda: self.graph.save_to(str(out)))
        return out

    def test_an_entry_replaced_by_a_fifo_or_directory_is_named_or_replaced(self):
        cases = {
            "manifest fifo": lambda out: (os.remove(out / "manifest.json"), os.mkfifo(out / "manifest.json")),
            "manifest dir": lambda out: (os.remove(out / "manifest.json"), os.mkdir(out / "manifest.json")),
            "shard dir": lambda out: [(os.remove(p), os.mkdir(p)) for p in out.glob("repo-*.gmap")],
            "shard fifo": lambda out: [(os.remove(p), os.mkfifo(p)) for p in out.glob("repo-*.gmap")],
        }
        for name, damage in cases.items():
            with self.subTest(name):
                out = self.saved(name.replace(" ", "-"))
                damage(out)
                with self.assertRaises(ValueError) as caught:
                    quietly(lambda: vesk_py.load_from_gmap(str(out), self.repo, rebuild=False))
                self.assertIn("remove it, or load with rebuild=True", str(caught.exception))
                g, _ = quietly(lambda: vesk_py.load_from_gmap(str(out), self.repo, rebuild=True))
                self.assertEqual(g.node_count(), self.graph.node_count())
                h, err = quietly(lambda: vesk_py.load_from_gmap(str(out), self.repo, rebuild=False))
                self.assertNotIn("rebuilt", err)
                self.assertEqual(h.node_count(), self.graph.node_count())
                self.assertTrue((out / "manifest.json").is_file())


class UnknownWords(Fixture):
    def test_every_word_argument_refuses_an_unknown_word_naming_the_valid_ones(self):
        g = self.graph
        calls = {
            "blast_radius direction": (lambda w: g.blast_radius("x", direction=w), "forward|backward|both"),
            "diff_impact direction": (lambda w: g.diff_impact("", direction=w), "forward|backward|both"),
            "cycles kind": (lambda w: g.cycles(kind=w), "(expected event, import or all)"),
            "feature_flows group_by": (lambda w: g.feature_flows(group_by=w), '"feature" or "entry"'),
            "gaps category": (lambda w: g.gaps(category=w), "(one of: unpaired_endpoint, "),
            "hotspots level": (lambda w: g.hotspots(level=w), "valid levels: module, symbol, both"),
            "implementors direction": (lambda w: g.implementors("x", direction=w), "valid: down, up"),
            "patterns group_by": (lambda w: g.patterns(group_by=w), '"service" or "package"'),
            "serves mechanism": (lambda w: g.serves("x", mechanism=w), "valid: auto, http, queue"),
            "why category": (lambda w: g.why("a", "b", category=w), "; valid: DEFINES, CONTAINS, "),
            "hubs category": (lambda w: g.hubs(category=w), "; valid: DEFINES, CONTAINS, "),
            "communities method": (lambda w: g.communities(method=w),
                                   "(expected leiden, lpa, label_propagation or auto)"),
            "splits quotient": (lambda w: g.splits(quotient=w), "(expected module or community)"),
            "resolve kind": (lambda w: g.resolve("x", kind=w), "(expected stacktrace, test, diff or auto)"),
        }
        # A blank word is a mistake too (the argument left out gives the
        # default): each call is made with it as well as with "bogus".
        for name, (call, valid) in calls.items():
            for word in ("bogus", "", "  "):
                with self.subTest(name, word=word):
                    with self.assertRaises(ValueError) as caught:
                        quietly(lambda: call(word))
                    if word.strip():
                        self.assertIn(word, str(caught.exception))
                    self.assertIn(valid, str(caught.exception))


class NegativeCounts(Fixture):
    def test_a_negative_count_or_id_is_a_bad_value(self):
        # One call per converter and kind of count: sizes, depths, limits, seeds, ids and id lists,
        # on a graph and as module functions; each raises ValueError naming its argument.
        g, repo = self.graph, str(self.repo)
        calls = {
            "depth": lambda: g.blast_radius(["x"], depth=-1),
            "top_k": lambda: g.find("x", top_k=-1),
            "limit": lambda: g.tests_for(["x"], limit=-1),
            "top": lambda: g.hubs(top=-2),
            "min_degree": lambda: g.hubs(min_degree=-1),
            "min_churn": lambda: g.hotspots(min_churn=-1),
            "quiet_days": lambda: g.flags(quiet_days=-1),
            "members": lambda: g.communities(members=-1),
            "seed": lambda: g.splits(seed=-1),
            "parts": lambda: g.splits(parts=-1),
            "budget": lambda: g.pack("x", budget=-1),
            "seeds": lambda: g.pack("x", seeds=-1),
            "candidates": lambda: g.pack("x", candidates=-1),
            "max_paths": lambda: g.cross_stack_trace("x", max_paths=-1),
            "min_size": lambda: g.duplicate_flows(min_size=-1),
            "node_id": lambda: g.bfs(-1),
            "node_ids": lambda: g.pack_ids([1, -2]),
            "seed_ids": lambda: g.activate([-1]),
            "dims": lambda: g.set_cell("x", "VECTOR", b"abcd", dims=-1),
            "revs": lambda: vesk_py.timeline_build(repo, revs=-1),
            "max_commits": lambda: vesk_py.history_sync(repo, max_commits=-1),
            "window": lambda: vesk_py.tests_ingest(repo, window=-1),
            "markdown_rows": lambda: vesk_py.review_vs_rev(repo, markdown_rows=-1),
            "snippet_lines": lambda: vesk_py.overlay_propose([repo], snippet_lines=-1),
            "min_support": lambda: vesk_py.cochange_vs_rev(repo, min_support=-1),
        }
        for param, call in calls.items():
            with self.subTest(param):
                with self.assertRaises(ValueError) as caught:
                    quietly(call)
                self.assertTrue(str(caught.exception).startswith(f"argument '{param}'"), str(caught.exception))
                self.assertIn("0 or more", str(caught.exception))
        # Past the top of the range is still an overflow.
        with self.assertRaises(OverflowError):
            g.find("x", top_k=2**64)


class ByteStrings(Fixture):
    def test_bytes_are_no_list_of_ids(self):
        # b"ab" is a sequence of the ints 97 and 98: refused as a list, as a str is.
        g = self.graph
        calls = {
            "node_ids": lambda ids: g.pack_ids(ids),
            "seed_ids": lambda ids: g.activate(ids),
            "source_ids": lambda ids: g.reachable_by(1, ids),
        }
        for param, call in calls.items():
            for ids in (b"ab", bytearray(b"ab"), memoryview(b"ab")):
                with self.subTest(param, kind=type(ids).__name__):
                    with self.assertRaises(TypeError) as caught:
                        quietly(lambda: call(ids))
                    self.assertEqual(str(caught.exception),
                                     f"argument '{param}': a {type(ids).__name__} cannot be taken as a list of int")


class CellQnames(Fixture):
    def test_a_qname_no_node_can_have_is_refused_before_anything_is_written(self):
        repo = write_repo(pathlib.Path(self.tmp.name) / "qnames", API)
        g, _ = quietly(lambda: vesk_py.generate(repo))
        entry = '{"id": "d1", "title": "why"}'
        calls = {
            "write_cell": lambda q: vesk_py.write_cell(repo, q, "DECISION", entry),
            "set_cell": lambda q: g.set_cell(q, "DECISION", entry),
            "remove_cell": lambda q: vesk_py.remove_cell(repo, q, "DECISION", "d1"),
            "PyGraph.remove_cell": lambda q: g.remove_cell(q, "DECISION", "d1"),
        }
        refused = {"src::a\x00b": "qname holds a NUL byte",
                   "x" * (64 * 1024 + 1): f"qname is {64 * 1024 + 1} bytes; a qname is at most {64 * 1024}"}
        for name, call in calls.items():
            for qname, message in refused.items():
                with self.subTest(name, qname=qname[:8]):
                    with self.assertRaises(ValueError) as caught:
                        quietly(lambda: call(qname))
                    self.assertEqual(str(caught.exception), message)
        self.assertFalse(os.path.exists(os.path.join(repo, ".vesk", "cells.jsonl")))
        # A name of the largest size is written (for no node of the graph).
        out, _ = quietly(lambda: vesk_py.write_cell(repo, "x" * (64 * 1024), "DECISION", entry))
        self.assertEqual((out["target"], out["rows"]), ("pending", 1))


class EmptyRepoPaths(Fixture):
    def test_an_empty_repo_path_is_refused_before_the_current_directory_is_touched(self):
        g = self.graph
        calls = {
            "save_to_default": lambda: g.save_to_default(""),
            "purge_parse_cache": lambda: vesk_py.purge_parse_cache(""),
            "is_stale": lambda: vesk_py.is_stale(str(pathlib.Path(self.tmp.name) / "none"), ""),
            "timeline_build": lambda: vesk_py.timeline_build(""),
            "timeline_as_of": lambda: vesk_py.timeline_as_of("", "0"),
            "timeline_history": lambda: vesk_py.timeline_history("", "src::server::handle"),
            # An optional repo_path given empty names no repository either.
            "save_to": lambda: g.save_to(str(pathlib.Path(self.tmp.name) / "empty-saved"), repo_path=""),
            "load_from_gmap": lambda: vesk_py.load_from_gmap(str(pathlib.Path(self.tmp.name) / "none"), ""),
            "overlay_accept": lambda: vesk_py.overlay_accept("", ENTRYPOINT),
        }
        here = pathlib.Path(self.tmp.name) / "cwd"
        here.mkdir()
        (here / ".vesk" / "graph").mkdir(parents=True)
        (here / ".vesk" / "parse_cache.bin").write_bytes(b"kept")
        (here / ".vesk" / "graph" / "timeline.gmap").write_bytes(b"kept")
        before = tree(here)
        old = os.getcwd()
        os.chdir(here)
        try:
            for name, call in calls.items():
                with self.subTest(name):
                    with self.assertRaises(ValueError) as caught:
                        quietly(call)
                    self.assertEqual(str(caught.exception), f"{name}: repo_path is empty")
        finally:
            os.chdir(old)
        self.assertEqual(tree(here), before)


class MistypedRepoPaths(Fixture):
    def test_a_repo_path_that_is_no_directory_gets_no_folder_and_no_graph(self):
        here = pathlib.Path(self.tmp.name) / "typos"
        here.mkdir()
        (here / "file").write_text("x")
        stored = pathlib.Path(self.tmp.name) / "typos-stored"
        quietly(lambda: self.graph.save_to(str(stored), repo_path=self.repo))
        saved = pathlib.Path(self.tmp.name) / "typos-saved"
        old = os.getcwd()
        os.chdir(here)
        try:
            calls = {
                "save_to_default": lambda path: self.graph.save_to_default(path),
                "timeline_build": lambda path: vesk_py.timeline_build(path),
                "timeline_as_of": lambda path: vesk_py.timeline_as_of(path, "0"),
                "timeline_history": lambda path: vesk_py.timeline_history(path, "src::server::handle"),
                # Purging a mistyped repository's cache purges nothing: no success to report.
                "purge_parse_cache": lambda path: vesk_py.purge_parse_cache(path),
                # A layout saved for, or loaded as, a repository that is not there.
                "save_to": lambda path: self.graph.save_to(str(saved), repo_path=path),
                "load_from_gmap": lambda path: vesk_py.load_from_gmap(str(stored), repo_path=path),
                # The overlay loop: a mistyped repository beside a real one is
                # no repository left out of the answer.
                "overlay_delta": lambda path: vesk_py.overlay_delta([self.repo, path]),
                "overlay_propose": lambda path: vesk_py.overlay_propose([self.repo, path]),
                "overlay_try": lambda path: vesk_py.overlay_try([self.repo, path], ENTRYPOINT),
                "overlay_accept": lambda path: vesk_py.overlay_accept(path, ENTRYPOINT),
            }
            # A layout loaded for a repository that is not there says how to load it again.
            refusals = {"load_from_gmap": "load_from_gmap: {stored}: needs rebuild (repository {path} is not a "
                                          "directory); cannot rebuild: repo root {path} does not exist; the graph "
                                          "was written by vesk"}
            for name, call in calls.items():
                for path in ("nonexist/typo", "  ", "file", str(here / "gone")):
                    with self.subTest(name, path=path):
                        with self.assertRaises(ValueError) as caught:
                            quietly(lambda: call(path))
                        refusal = refusals.get(name, "{name}: not a directory: {path}")
                        self.assertTrue(str(caught.exception).startswith(
                            refusal.format(name=name, path=path, stored=stored)), str(caught.exception))
        finally:
            os.chdir(old)
        self.assertEqual(sorted(os.listdir(here)), ["file"])
        self.assertFalse(saved.exists())


def deep_directory(root, length):
    """Directories below root down to a path of exactly `length` bytes, made
    through directory descriptors (a path near the system's limit cannot be
    made whole); returns (its descriptor, its path relative to root)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    rel, at = [], len(root)
    while at < length:
        name = ("d" * 200)[:min(200, length - at - 1)]
        os.mkdir(name, dir_fd=fd)
        child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
        rel.append(name)
        at += 1 + len(name)
    return fd, "/".join(rel)


class OversizedVeskInputs(unittest.TestCase):
    def test_a_vesk_input_over_its_cap_is_refused_by_its_size_with_a_trace(self):
        # (file, its cap, the trace a build prints); sparse files, so that
        # their size costs no disk.
        cases = [
            (".vesk/cells.jsonl", 64 << 20, "[cells] rejected {path}: cannot read: larger than {cap} bytes"),
            (".vesk/vectors.jsonl", 256 << 20, "[cells] rejected {path}: cannot read: larger than {cap} bytes"),
            (".vesk/overlay.toml", 16 << 20, "[overlay] error: .vesk/overlay.toml: cannot read: larger than {cap} bytes"),
            (".vesk/test-snapshot/meta.json", 256 << 20,
             "[tests] snapshot incomplete dir={dir} reason=meta.json: larger than {cap} bytes"),
            (".vesk/history-snapshot/meta.json", 256 << 20,
             "[history] snapshot incomplete dir={dir} reason=meta.json: larger than {cap} bytes"),
        ]
        for rel, cap, trace in cases:
            with self.subTest(rel), tempfile.TemporaryDirectory() as tmp:
                repo = write_repo(pathlib.Path(tmp) / "api", API)
                path = pathlib.Path(repo, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                with open(path, "wb") as f:
                    f.truncate(cap + 1)
                g, err = quietly(lambda: vesk_py.generate(repo))
                self.assertIn(trace.format(path=path, dir=path.parent, cap=cap) + "\n", err)
                self.assertGreater(g.node_count(), 0)
                if rel == ".vesk/cells.jsonl":
                    with self.assertRaises(ValueError) as caught:
                        quietly(lambda: vesk_py.write_cell(repo, "src::server::handle", "DECISION",
                                                           '{"id":"a","title":"t"}'))
                    self.assertIn(f"cannot read: larger than {cap} bytes", str(caught.exception))
                    self.assertEqual(path.stat().st_size, cap + 1)


def linked_folders(root, n):
    """n folders, each with one module and a link to every folder (itself
    included), and a link `a` sorting before them all to the first."""
    files = {f"d{i}/m{i}.py": f"def f{i}():\n    return {i}\n" for i in range(n)}
    write_repo(root, files)
    for i in range(n):
        for j in range(n):
            os.symlink(f"../d{j}", root / f"d{i}" / f"l{j}")
    os.symlink("d0", root / "a")
    return sorted(files)


class FolderLinks(unittest.TestCase):
    def test_each_folder_is_built_once_under_its_own_path_in_a_build_and_a_revision_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = pathlib.Path(tmp) / "r"
            files = linked_folders(repo, 6)
            g, err = quietly(lambda: vesk_py.generate(str(repo)))
            module_files = sorted({n["path"] for n in json.loads(g.nodes_json()) if n.get("path")})
            self.assertEqual(module_files, files)
            self.assertIn("[walk] passed over 37 links: walked_already=37 outside_repo=0\n", err)
            # A revision tree holds the links as links: its build walks each folder once too.
            git_fixture.git(repo, "init", "-q", "-b", "main")
            git_fixture.git(repo, "add", "-A")
            git_fixture.git(repo, "commit", "-q", "-m", "one")
            (repo / "d1" / "m1.py").write_text("def f1():\n    return 10\n")
            delta, err = quietly(lambda: vesk_py.graph_delta(str(repo), "HEAD"))
            self.assertEqual(sum(delta["files"].values()) - delta["files"]["evicted"], len(files), delta["files"])
            self.assertEqual({r["file"] for r in delta["nodes"]}, {"d1/m1.py"}, delta["nodes"])


class PartialClones(unittest.TestCase):
    """A blobless clone lacks the files of every revision but the one checked
    out: a revision call says which it lacks and how to fetch them, and git is
    never let fetch them itself."""

    def test_a_revision_call_names_what_a_partial_clone_lacks_and_fetches_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            source = git_repo(tmp / "source")
            pathlib.Path(source, "src", "orders.ts").write_text("export function total() { return 2; }\n")
            git_fixture.git(source, "commit", "-q", "-am", "two")
            git_fixture.git(source, "config", "uploadpack.allowFilter", "true")
            repo = str(tmp / "clone")
            git_fixture.git(tmp, "clone", "-q", "--filter=blob:none", f"file://{source}", repo)
            pathlib.Path(repo, "src", "orders.ts").write_text("export function total() { return 3; }\n")

            def missing():
                out = git_fixture.git(repo, "rev-list", "--objects", "--missing=print", "HEAD~1")
                return [line for line in out.splitlines() if line.startswith("?")]

            self.assertEqual(len(missing()), 1)
            calls = {
                "graph_delta": lambda: vesk_py.graph_delta(repo, "HEAD~1"),
                "diff_impact_vs_rev": lambda: vesk_py.diff_impact_vs_rev(repo, "HEAD~1"),
                "review_vs_rev": lambda: vesk_py.review_vs_rev(repo, "HEAD~1"),
                "tests_for_rev": lambda: vesk_py.tests_for_rev(repo, "HEAD~1"),
                "contract_breaks_vs_rev": lambda: vesk_py.contract_breaks_vs_rev(repo, "HEAD~1"),
                "patterns_vs_rev": lambda: vesk_py.patterns_vs_rev(repo, "HEAD~1"),
                "timeline_build": lambda: vesk_py.timeline_build(repo, revs=2)["skipped"][0][1],
                "history_sync": lambda: vesk_py.history_sync(repo),
            }
            lacks = {"history_sync": "history_sync over the last 2000 commits needs 1 file version that this "
                                     "partial clone has not fetched from its remote origin"}
            fixes = {}
            for name, call in calls.items():
                with self.subTest(name):
                    if name == "timeline_build":
                        message, _ = quietly(call)
                    else:
                        with self.assertRaises(ValueError) as caught:
                            quietly(call)
                        message = str(caught.exception)
                    self.assertIn(lacks.get(name, "needs 1 file (src/orders.ts) that this partial clone has not "
                                                  "fetched from its remote origin"), message)
                    self.assertIn("and vesk never lets git fetch: fetch them with `git -C ", message)
                    self.assertTrue(message.endswith(", or use a full clone (git clone without --filter)"), message)
                    fixes[name] = message.split("`")[1]
            # Nothing was fetched; the command the message gives fetches what the call needs.
            self.assertEqual(len(missing()), 1)
            for name in ("graph_delta", "history_sync"):
                subprocess.run(fixes[name], shell=True, check=True, capture_output=True,
                               env=dict(os.environ, **git_fixture.GIT_ENV))
                answer, _ = quietly(calls[name])
                self.assertTrue(answer, name)
            self.assertEqual(missing(), [])


class UnreadFilesTrace(unittest.TestCase):
    def test_a_source_file_that_is_not_utf8_is_listed(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "r", {"app/main.py": "def main():\n    return 1\n"})
            (pathlib.Path(repo) / "app" / "latin.py").write_bytes(b"# caf\xe9\ndef f():\n    return 2\n")
            g, _ = quietly(lambda: vesk_py.generate(repo))
            self.assertIn("app/latin.py: not valid UTF-8", g.parse_errors)
            self.assertGreater(g.node_count(), 0)

    def test_files_too_large_or_too_deep_to_read_are_listed(self):
        cap = 16 << 20
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "r", {"app/main.py": "def main():\n    return 1\n",
                                                        "app/small.py": "def small():\n    return 2\n"})
            # Sparse files: their size costs no disk, and none of it is read.
            for name, size in (("big.py", cap + 1), ("huge.ts", 24 << 20)):
                with open(pathlib.Path(repo) / "app" / name, "wb") as f:
                    f.truncate(size)
            length = 3950
            fd, rel = deep_directory(repo, length)
            try:
                long_name = "f" * (4096 - length - 1 - 3) + ".py"  # its path: exactly 4096 bytes
                os.close(os.open(long_name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
                os.mkdir("e" * 200, dir_fd=fd)
                os.close(os.open("ok.py", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
            finally:
                os.close(fd)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            errors = g.parse_errors
            self.assertIn(f"app/big.py: {cap + 1} bytes, over the 16 MiB cap on a source file; not parsed", errors)
            self.assertIn(f"app/huge.ts: {24 << 20} bytes, over the 16 MiB cap on a source file; not parsed", errors)
            self.assertIn(f"{rel}/{long_name}: path of 4096 bytes, over the system's 4096-byte limit; not read",
                          errors)
            self.assertIn(f"{rel}/{'e' * 200}/: path of {length + 201} bytes, over the system's 4096-byte limit; "
                          "nothing under it was read", errors)
            self.assertFalse([e for e in errors if "ok.py" in e])
            files = {r["path"] for r in json.loads(g.nodes_json()) if r.get("path")}
            self.assertIn("app/small.py", files)
            self.assertIn(f"{rel}/ok.py", files)


class ChangeWithinTheTickOfASave(unittest.TestCase):
    def test_a_root_file_removed_right_after_a_save_makes_the_layout_stale(self):
        with tempfile.TemporaryDirectory() as tmp:
            missed = 0
            for round_ in range(8):
                repo = write_repo(pathlib.Path(tmp) / f"r{round_}", dict(API, **{"extra.py": "x = 1\n"}))
                g, _ = quietly(lambda: vesk_py.generate(repo))
                quietly(lambda: g.save_to_default(repo))
                self.assertFalse(quietly(lambda: vesk_py.is_stale(vesk_py.default_gmap_dir(repo), repo))[0])
                os.remove(pathlib.Path(repo) / "extra.py")
                if not quietly(lambda: vesk_py.is_stale(vesk_py.default_gmap_dir(repo), repo))[0]:
                    missed += 1
            self.assertEqual(missed, 0)


CHILD_PATH = [p for p in sys.path if p]


def child(code, *args):
    """A Python child with the module importable, running `code`."""
    return subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(CHILD_PATH)))


# Two graphs of one repository (one shard name, different bytes), its
# sources then removed so that a stored graph is taken as it is; saved in
# turn into one directory until the process is killed.
SAVER = """
import pathlib, shutil, sys, vesk_py
out, repo = sys.argv[1:3]
def write(n, body):
    for i in range(n):
        p = pathlib.Path(repo, "src", f"m{i}.ts")
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(body.format(i=i))
write(60, "export function f{i}() {{ return {i}; }}\\n")
ga = vesk_py.generate(repo)
shutil.rmtree(repo)
write(90, "export function g{i}() {{ return h{i}(); }}\\nfunction h{i}() {{ return {i}; }}\\n")
gb = vesk_py.generate(repo)
shutil.rmtree(repo)
print(ga.node_count(), gb.node_count(), flush=True)
while True:
    ga.save_to(out)
    gb.save_to(out)
"""


class InterruptedSaves(unittest.TestCase):
    def test_a_save_killed_at_any_moment_leaves_a_loadable_graph_and_its_temporaries_go(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = str(pathlib.Path(tmp) / "r")
            out = pathlib.Path(tmp) / "out"
            for round_, delay in enumerate((0.05, 0.11, 0.17, 0.23, 0.31)):
                p = child(SAVER, str(out), repo)
                counts = {int(n) for n in p.stdout.readline().split()}
                time.sleep(delay)
                p.send_signal(signal.SIGKILL)
                p.wait()
                p.stdout.close()
                p.stderr.close()
                if not (out / "manifest.json").exists():
                    continue
                g, err = quietly(lambda: vesk_py.load_from_gmap(str(out), rebuild=False))
                self.assertIn(g.node_count(), counts, f"round {round_}")
            (out / "repo-1.gmap.999999999.7.tmp").write_bytes(b"partial")
            g, _ = quietly(lambda: vesk_py.generate(write_repo(pathlib.Path(tmp) / "other", API)))
            quietly(lambda: g.save_to(str(out)))
            self.assertEqual(sorted(p.name for p in out.glob("*.tmp")), [])
            self.assertEqual(quietly(lambda: vesk_py.load_from_gmap(str(out), rebuild=False))[0].node_count(),
                             g.node_count())


class KilledWriters(Fixture):
    """A writer killed before its rename (kill -9 mid-accept, mid-write)
    leaves "<file>.<pid>.<n>.tmp" beside its file: the next writer of that
    file removes those whose writer is gone, and never one still running or
    one of another file."""

    def test_the_next_writer_removes_a_dead_writers_temporary(self):
        dead = subprocess.Popen([sys.executable, "-c", "pass"])
        dead.wait()
        live = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        self.addCleanup(live.wait)
        self.addCleanup(live.kill)
        repo = write_repo(pathlib.Path(self.tmp.name) / "killed", API)
        vesk = pathlib.Path(repo, ".vesk")
        vesk.mkdir(exist_ok=True)
        writers = {
            "overlay.toml": lambda: vesk_py.overlay_accept(repo, ENTRYPOINT),
            "cells.jsonl": lambda: vesk_py.write_cell(repo, "src::server::handle", "DECISION",
                                                      '{"id": "d1", "title": "why"}'),
            "vectors.jsonl": lambda: vesk_py.write_cell(repo, "src::server::handle", "VECTOR", b"\0\0\0\0"),
        }
        for name, write in writers.items():
            with self.subTest(name):
                left = {f"{name}.{dead.pid}.3.tmp": False, f"{name}.{live.pid}.4.tmp": True,
                        f"{name}.bak.{dead.pid}.5.tmp": True}
                for temp in left:
                    (vesk / temp).write_bytes(b"partial")
                quietly(write)
                self.assertTrue((vesk / name).exists())
                for temp, kept in left.items():
                    self.assertEqual((vesk / temp).exists(), kept, temp)


SLOW_BUILD = """
import signal, sys, vesk_py
signal.signal(signal.SIGINT, signal.default_int_handler)
print("building", flush=True)
try:
    vesk_py.generate(sys.argv[1], incremental=True)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


class CtrlC(unittest.TestCase):
    def test_sigint_during_a_build_ends_it_with_keyboard_interrupt_and_keeps_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A one-line Scala file the grammar takes quadratic time over: the
            # build is still parsing it when the signal comes.
            repo = write_repo(pathlib.Path(tmp) / "r", {
                "src/A.scala": "object A { " + "val x = foo(1, 2); " * 12000 + "}",
                "src/b.py": "def b():\n    return 1\n",
            })
            p = child(SLOW_BUILD, repo)
            self.assertEqual(p.stdout.readline().strip(), "building")
            time.sleep(0.3)
            p.send_signal(signal.SIGINT)
            out, _ = p.communicate(timeout=60)
            self.assertEqual(out.strip(), "interrupted")
            self.assertFalse((pathlib.Path(repo) / ".vesk" / "graph" / "parse_cache.bin").exists())


# A `git` first on PATH that, for the one subcommand named by
# VESK_TEST_STALL, notes its pid and then prints a byte every two seconds
# (never silent long enough for the silence deadline); the real git otherwise.
STALLING_GIT = """#!/bin/sh
case " $* " in *" $VESK_TEST_STALL "*)
  echo $$ > "$VESK_TEST_PID"
  while :; do printf x; sleep 2; done;;
esac
PATH="${PATH#*:}" exec git "$@"
"""

REV_CALL = """
import os, signal, sys, vesk_py
signal.signal(signal.SIGINT, signal.default_int_handler)
call, repo, pid_file = sys.argv[1:4]
calls = {
    "graph_delta": lambda: vesk_py.graph_delta(repo, "HEAD~1"),
    "tests_for_rev": lambda: vesk_py.tests_for_rev(repo, "HEAD~1"),
    "cochange_vs_rev": lambda: vesk_py.cochange_vs_rev(repo, "HEAD~1"),
    "timeline_build": lambda: vesk_py.timeline_build(repo, revs=2),
    "history_sync": lambda: vesk_py.history_sync(repo, blame=True),
}
try:
    calls[call]()
    print("finished", flush=True)
except KeyboardInterrupt:
    pid = int(open(pid_file).read())
    print("interrupted", os.path.exists(f"/proc/{pid}"), sorted(os.listdir(os.environ["TMPDIR"])), flush=True)
"""


def stop(p, pid_file):
    """Ends a child still running after a failed check, and the git it left."""
    if p.poll() is None:
        p.kill()
        p.communicate()
    try:
        os.killpg(int(pid_file.read_text()), signal.SIGKILL)
    except (OSError, ValueError):
        pass


class CtrlCInRevisionCalls(unittest.TestCase):
    def test_sigint_while_git_trickles_ends_the_call_with_its_child_and_scratch_gone(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            repo = git_repo(tmp / "r")
            pathlib.Path(repo, "src", "util.ts").write_text("export function helper() { return 2; }\n")
            git_fixture.git(repo, "add", "-A")
            git_fixture.git(repo, "commit", "-q", "-m", "two")
            pathlib.Path(repo, "src", "orders.ts").write_text("export function total() { return 3; }\n")
            fake = tmp / "bin"
            fake.mkdir()
            (fake / "git").write_text(STALLING_GIT)
            (fake / "git").chmod(0o755)
            # The subcommand each call is stopped in: the blobs of a revision
            # tree (its scratch tree exists by then), the working tree's
            # diff, the blame of the history capture.
            cases = {"graph_delta": "cat-file", "tests_for_rev": "cat-file", "cochange_vs_rev": "diff",
                     "timeline_build": "cat-file", "history_sync": "blame"}
            for call, stall in cases.items():
                with self.subTest(call):
                    scratch = tmp / f"scratch-{call}"
                    scratch.mkdir()
                    pid_file = tmp / f"{call}.pid"
                    p = subprocess.Popen(
                        [sys.executable, "-c", REV_CALL, call, repo, str(pid_file)], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True,
                        env=dict(os.environ, **git_fixture.GIT_ENV, PYTHONPATH=os.pathsep.join(CHILD_PATH),
                                 PATH=f"{fake}{os.pathsep}{os.environ['PATH']}", TMPDIR=str(scratch),
                                 VESK_TEST_STALL=stall, VESK_TEST_PID=str(pid_file)))
                    self.addCleanup(stop, p, pid_file)
                    deadline = time.monotonic() + 60
                    while not (pid_file.exists() and pid_file.read_text().endswith("\n")) and p.poll() is None:
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.02)
                    time.sleep(0.1)
                    signalled = time.monotonic()
                    p.send_signal(signal.SIGINT)
                    out, _ = p.communicate(timeout=10)
                    self.assertLess(time.monotonic() - signalled, 2.0)
                    # The stalled git was reaped; no scratch tree is left.
                    self.assertEqual(out.strip(), "interrupted False []")


# Runs `sys.argv[1]` (a statement over `args`, the arguments after it) once
# vesk_py is imported, and prints the CPU seconds of every thread it took and
# the process's peak memory in kilobytes.
COST = """
import json, resource, sys, time
import vesk_py
args = sys.argv[2:]
start = time.process_time()
exec(sys.argv[1])
print(json.dumps([time.process_time() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss]))
"""


def cost(statement, *args, cpu_limit=None):
    """(CPU seconds, peak KB) of `statement` run in a child; None when the
    child ran past `cpu_limit` seconds of CPU and was stopped."""
    def limit():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu_limit, cpu_limit + 1))
    p = subprocess.run([sys.executable, "-c", COST, statement, *args], capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join(CHILD_PATH), VESK_NO_PERSIST="1"),
                       preexec_fn=limit if cpu_limit else None)
    if p.returncode in (-signal.SIGXCPU, -signal.SIGKILL):
        return None
    if p.returncode != 0:
        raise AssertionError(p.stderr[-2000:])
    return json.loads(p.stdout.strip().splitlines()[-1])


BUILD = "vesk_py.generate(args[0])"


class CostFollowsSize(unittest.TestCase):
    """Each hostile shape at one size and four times it: the larger within six
    times the smaller's CPU (a quadratic read takes sixteen). The larger runs
    under a CPU limit, so a quadratic read fails the check rather than the
    clock."""

    def assert_linear(self, write, statement=BUILD):
        with tempfile.TemporaryDirectory() as tmp:
            small = write(pathlib.Path(tmp) / "x1", 1)
            large = write(pathlib.Path(tmp) / "x4", 4)
            one = max(cost(statement, *small)[0], 0.05)
            four = cost(statement, *large, cpu_limit=int(6 * one) + 3)
            self.assertIsNotNone(four, f"four times the input ran past {int(6 * one) + 3} s of CPU ({one:.2f} s at one)")
            self.assertLess(four[0], 6 * one, f"{four[0]:.2f} s at four times the input, {one:.2f} s at one")

    def test_a_template_only_vue_file_costs_what_its_size_does(self):
        self.assert_linear(lambda root, k: [write_repo(root, {"src/App.vue": vue_template(4 * k)})])

    def test_a_path_summed_from_many_constants_is_read_in_linear_time(self):
        forms = {
            "typescript": lambda n: ("a.ts", "".join(f'const C{i} = "/s{i}";\n' for i in range(n))
                                     + "const URL = " + " + ".join(f"C{i}" for i in range(n)) + ";\n"
                                     + "export function go() { return fetch(URL); }\n"),
            "python": lambda n: ("a.py", "import requests\n" + "".join(f'C{i} = "/s{i}"\n' for i in range(n))
                                 + "URL = " + " + ".join(f"C{i}" for i in range(n)) + "\n"
                                 + "def go():\n    return requests.get(URL)\n"),
        }
        for language, form in forms.items():
            with self.subTest(language):
                self.assert_linear(lambda root, k: [write_repo(root, dict([form(10_000 * k)]))])

    def test_star_chains_of_modules_that_re_export_from_themselves_resolve_in_linear_time(self):
        def modules(root, n, ring):
            files = {}
            for i in range(n):
                body = f"export function fn{i}() {{ return {i}; }}\n"
                if ring or i + 1 < n:
                    body += f"export * from './m{(i + 1) % n}';\n"
                files[f"src/m{i}.ts"] = body + f"export {{ fn{i} as y{i} }} from './m{i}';\n"
            files["src/main.ts"] = (f"import {{ fn{n - 1} }} from './m0';\n"
                                    f"export function run() {{ return fn{n - 1}(); }}\n")
            return [write_repo(root, files)]
        for shape in ("chain", "ring"):
            with self.subTest(shape):
                self.assert_linear(lambda root, k: modules(root, 1_000 * k, shape == "ring"))

    def test_many_missing_repository_paths_are_refused_in_linear_time(self):
        many = ("try:\n    vesk_py.generate_many([f'{args[0]}/r{i}' for i in range(int(args[1]))])\n"
                "except ValueError as e:\n    assert str(e).startswith(f'no graphs produced from {args[1]} paths'), e\n")
        self.assert_linear(lambda root, k: [str(root), str(25_000 * k)], many)
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaises(ValueError) as caught:
                quietly(lambda: vesk_py.generate_many([f"{tmp}/r{i}" for i in range(3)]))
            self.assertEqual(str(caught.exception), f"no graphs produced from 3 paths; first error: not a directory: {tmp}/r0")


def unbound_calls(root, sites):
    """A repository of `sites` unbound calls of one name (`x.handle()`), in
    functions of 100 calls, beside the function `handle` and one that calls
    it once unbound (`few`)."""
    files = {"src/target.py": "def handle():\n    return 1\n\ndef entry():\n    return 2\n",
             "src/few.py": "def few(x):\n    x.handle()\n"}
    for f in range(10):
        files[f"src/m{f}.py"] = "".join(f"def g{f}_{j}(x):\n" + "    x.handle()\n" * 100 for j in range(sites // 1000))
    return [write_repo(root, files)]


class WhyReadsTheFromNodesSites(unittest.TestCase):
    """why() looks the unbound calls up among the `from` node's own sites:
    its cost does not grow with the sites elsewhere that call the same name."""

    def test_why_costs_the_same_over_four_times_the_sites_elsewhere(self):
        # Built first; only the questions are measured.
        asks = ("g = vesk_py.generate(args[0])\n"
                "start = time.process_time()\n"
                "for _ in range(20):\n"
                "    a = g.why('src::few::few', 'src::target::handle')\n"
                "    assert a['absence']['tier'] == 'HEURISTIC' and len(a['absence']['possible']) == 1, a\n"
                "    g.why('src::target::entry', 'src::target::handle')\n")
        with tempfile.TemporaryDirectory() as tmp:
            one = cost(asks, *unbound_calls(pathlib.Path(tmp) / "x1", 25_000))[0]
            four = cost(asks, *unbound_calls(pathlib.Path(tmp) / "x4", 100_000))[0]
            self.assertLess(four, 2 * max(one, 0.1), f"{four:.2f} s over four times the sites, {one:.2f} s over one")


def vue_template(megabytes):
    """A Vue template of about `megabytes` MB: rows of bound text and links."""
    row = '    <div class="row r{n}"><span :title="item{n}.name">{{{{ item{n}.label }}}}</span>' \
          '<router-link to="/p/{n}">go</router-link></div>\n'
    rows, size, n = [], 0, 0
    while size < megabytes * 1_000_000:
        rows.append(row.format(n=n))
        size += len(rows[-1])
        n += 1
    return "<template>\n  <section>\n" + "".join(rows) + "  </section>\n</template>\n"


class TemplateOnlyVueFiles(unittest.TestCase):
    def test_a_template_alone_costs_no_more_than_the_same_file_with_a_script_block(self):
        template = vue_template(4)
        with tempfile.TemporaryDirectory() as tmp:
            alone = write_repo(pathlib.Path(tmp) / "alone", {"src/App.vue": template})
            scripted = write_repo(pathlib.Path(tmp) / "scripted",
                                  {"src/App.vue": template + "<script setup>\nconst shown = 1\n</script>\n"})
            base = cost(BUILD, scripted)
            alone_cost = cost(BUILD, alone, cpu_limit=int(3 * max(base[0], 0.05)) + 3)
            self.assertIsNotNone(alone_cost, f"the template alone ran past three times {base[0]:.2f} s of CPU")
            self.assertLess(alone_cost[0], 3 * max(base[0], 0.05), (alone_cost, base))
            self.assertLess(alone_cost[1], 1.5 * base[1], (alone_cost, base))

    def test_a_template_alone_is_its_module_and_component(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "r", {"src/Card.vue": (
                "\n<template>\n  <div @click=\"save(item)\">{{ format(item) }}</div>\n</template>\n"
                "<style>\n.card { color: red }\n</style>\n")})
            g, _ = quietly(lambda: vesk_py.generate(repo))
            nodes = sorted((n["qname"], n["kind"], n["start_line"], n["end_line"]) for n in json.loads(g.nodes_json()))
            # The module spans the file from its first line that is not blank;
            # the template's calls are no calls of the module.
            self.assertEqual(nodes, [("src::Card", 1, 2, 8), ("src::Card::Card", 28, None, None)])
            self.assertEqual(json.loads(g.edges_json()), [])
            self.assertEqual(g.parse_errors, [])


if __name__ == "__main__":
    unittest.main()
