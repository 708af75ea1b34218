"""The load, staleness, save and merge calls: load_from_gmap, is_stale,
default_gmap_dir, PyGraph.save_to, PyGraph.save_to_default and merge_gmaps,
on small repositories written into temporary directories."""

import json
import os
import pathlib
import tempfile
import time
import unittest

import vesk_py
from stderr_capture import captured_stderr
from vocabulary import CATEGORY

API = {
    "src/server.ts": "export function handle() { return helper(); }\nfunction helper() { return 1; }\n",
    "src/util.ts": "import { handle } from './server';\nexport const x = handle();\n",
}
WEB = {"src/app.ts": "export function main() { return render(); }\nfunction render() { return 2; }\n"}


def write_repo(root, files):
    for rel, text in files.items():
        path = pathlib.Path(root) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(root)


def quietly(call):
    with captured_stderr() as err:
        value = call()
    return value, err[0]


def bump(path):
    """Touches a file (modification time now), after the file system clock moved on."""
    time.sleep(0.05)
    os.utime(path, None)


class RoundTrip(unittest.TestCase):
    def test_save_to_and_load_give_the_same_graph(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            out = str(pathlib.Path(tmp) / "out")
            self.assertIsNone(quietly(lambda: g.save_to(out))[0])
            h, err = quietly(lambda: vesk_py.load_from_gmap(out, repo))
            self.assertNotIn("[gmap] rebuilt", err)
            self.assertEqual(h.node_count(), g.node_count())
            self.assertEqual(h.edge_count(), g.edge_count())
            self.assertEqual(h.parse_errors, g.parse_errors)
            self.assertEqual(quietly(h.nodes_json)[0], quietly(g.nodes_json)[0])
            self.assertEqual(quietly(h.edges_json)[0], quietly(g.edges_json)[0])
            self.assertTrue(h.overlay_applied)
            manifest = json.loads((pathlib.Path(out) / "manifest.json").read_text())
            self.assertEqual(manifest["repos"][0]["root"], "../api")

    def test_a_loaded_graph_answers_as_the_built_one(self):
        # The build fills maps a layout does not keep: home modules (C#
        # declarations under a namespace two files share) and Go's field,
        # local and return types. No answer of a loaded graph may depend on
        # them, nor may the passes a merge runs again over a loaded graph.
        files = {
            "cs/Orders.cs": "namespace Shop.Core {\n  public class Orders {\n"
                            "    public int Create() { return Check(); }\n    public int Check() { return 1; }\n  }\n}\n",
            "cs/OrdersTests.cs": "namespace Shop.Core {\n  public class OrdersTests {\n"
                                 "    public void TestCreate() { Helper(); }\n    public void Helper() {}\n  }\n}\n",
            "go.mod": "module example.com/shop\n\ngo 1.21\n",
            "store/store.go": "package store\n\ntype Store struct{ rows map[string]int }\n\n"
                              "func (s *Store) Get(k string) int { v := s.rows[k]; return v }\n\n"
                              "func New() *Store { return &Store{rows: map[string]int{}} }\n",
            "store/store_test.go": "package store\n\nimport \"testing\"\n\n"
                                   "func TestGet(t *testing.T) { s := New(); s.Get(\"a\") }\n",
        }
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "shop", files)
            g, err = quietly(lambda: vesk_py.generate(repo))
            self.assertIn("[home-module] shared packages=1 members=", err)
            out = str(pathlib.Path(tmp) / "out")
            quietly(lambda: g.save_to(out))
            h, _ = quietly(lambda: vesk_py.load_from_gmap(out, rebuild=False))
            for answer in ("nodes_json", "edges_json", "dense_text", "hubs", "entry_flows", "gaps"):
                with self.subTest(answer=answer):
                    self.assertEqual(quietly(getattr(h, answer))[0], quietly(getattr(g, answer))[0])
            m, _ = quietly(lambda: vesk_py.merge_gmaps([out]))
            built = quietly(g.edges_json)[0]
            tests_edges = [e for e in json.loads(built) if e["category"] == CATEGORY.TESTS]
            self.assertGreaterEqual(len(tests_edges), 3)  # module and function tiers
            self.assertEqual(quietly(m.edges_json)[0], built)

    def test_save_to_with_repo_path_records_its_inputs(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", dict(API, **{".vesk/cells.jsonl": "{}\n"}))
            g, _ = quietly(lambda: vesk_py.generate(repo))
            out = str(pathlib.Path(tmp) / "out")
            quietly(lambda: g.save_to(out, repo))
            manifest = json.loads((pathlib.Path(out) / "manifest.json").read_text())
            self.assertEqual(list(manifest["external_inputs"]), [".vesk/cells.jsonl"])
            self.assertFalse(quietly(lambda: vesk_py.is_stale(out, repo))[0])
            write_repo(repo, {".vesk/cells.jsonl": "{}\n{}\n"})
            self.assertTrue(quietly(lambda: vesk_py.is_stale(out, repo))[0])

    def test_explicit_none_and_defaults(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            out = str(pathlib.Path(tmp) / "out")
            quietly(lambda: g.save_to(out, repo_path=None))
            h, _ = quietly(lambda: vesk_py.load_from_gmap(out, repo_path=None))
            self.assertEqual(h.node_count(), g.node_count())
            self.assertEqual(vesk_py.load_from_gmap.__text_signature__, "(dir, repo_path=None, rebuild=True)")
            self.assertEqual(vesk_py.is_stale.__text_signature__, "(gmap_dir, repo_path)")
            self.assertEqual(vesk_py.default_gmap_dir.__text_signature__, "(repo_path)")
            self.assertEqual(vesk_py.merge_gmaps.__text_signature__, "(dirs, out=None)")
            self.assertEqual(vesk_py.default_gmap_dir("rel/repo"), os.path.join("rel/repo", ".vesk", "graph"))


class DefaultDirectory(unittest.TestCase):
    def test_staleness_and_rebuild_on_load(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            d = vesk_py.default_gmap_dir(repo)
            _, err = quietly(lambda: g.save_to_default(repo))
            self.assertIn(f"[gmap] wrote {d} writer=py shards=1", err)
            self.assertEqual((pathlib.Path(d) / ".gitignore").read_bytes(),
                             b"# written by vesk - this directory is regenerated\n*\n")
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])

            # Saving again writes nothing new.
            before = os.stat(pathlib.Path(d) / "manifest.json").st_mtime_ns
            quietly(lambda: g.save_to_default(repo))
            self.assertEqual(os.stat(pathlib.Path(d) / "manifest.json").st_mtime_ns, before)

            bump(pathlib.Path(repo) / "src" / "server.ts")
            self.assertTrue(quietly(lambda: vesk_py.is_stale(d, repo))[0])
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: vesk_py.load_from_gmap(d, repo, rebuild=False))
            self.assertTrue(str(cm.exception).startswith("load_from_gmap: "), str(cm.exception))
            h, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            self.assertIn(f"[gmap] rebuilt {d} (stale: sources changed since the layout was written)", err)
            self.assertEqual(h.node_count(), g.node_count())
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])

    def test_an_edit_between_build_and_save_leaves_the_saved_graph_stale(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            time.sleep(0.05)
            write_repo(repo, {"src/server.ts": API["src/server.ts"].replace("helper()", "helper() + 1")})
            d = vesk_py.default_gmap_dir(repo)
            out = str(pathlib.Path(tmp) / "out")
            quietly(lambda: g.save_to_default(repo))
            quietly(lambda: g.save_to(out, repo))
            self.assertTrue(quietly(lambda: vesk_py.is_stale(d, repo))[0])
            self.assertTrue(quietly(lambda: vesk_py.is_stale(out, repo))[0])
            h, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            self.assertIn("[gmap] rebuilt", err)
            self.assertIn("helper() + 1", quietly(h.dense_text_full)[0])

            # A loaded graph saved elsewhere keeps the time of the layout it came from.
            h, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            self.assertNotIn("[gmap] rebuilt", err)
            again = str(pathlib.Path(tmp) / "again")
            time.sleep(0.05)
            quietly(lambda: h.save_to(again))
            self.assertEqual(os.stat(pathlib.Path(again) / "manifest.json").st_mtime_ns,
                             os.stat(pathlib.Path(d) / "manifest.json").st_mtime_ns)

    def test_deleted_renamed_or_added_entries_make_it_stale(self):
        def fresh_layout(tmp):
            repo = write_repo(pathlib.Path(tmp) / "api", dict(API, **{"top.ts": "export const t = 1;\n"}))
            os.makedirs(pathlib.Path(repo) / ".vscode")
            g, _ = quietly(lambda: vesk_py.generate(repo))
            quietly(lambda: g.save_to_default(repo))  # creates <repo>/.vesk after the build began
            d = vesk_py.default_gmap_dir(repo)
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])
            time.sleep(0.05)
            return pathlib.Path(repo), d

        changes = {
            "file deleted in a subdirectory": lambda r: os.remove(r / "src" / "util.ts"),
            "file deleted at the root": lambda r: os.remove(r / "top.ts"),
            "directory renamed": lambda r: os.rename(r / "src", r / "lib"),
            "empty directory added": lambda r: os.mkdir(r / "src" / "later"),
        }
        for what, change in changes.items():
            with self.subTest(change=what), tempfile.TemporaryDirectory() as tmp:
                repo, d = fresh_layout(tmp)
                change(repo)
                self.assertTrue(quietly(lambda: vesk_py.is_stale(d, str(repo)))[0])
        with tempfile.TemporaryDirectory() as tmp:  # deleted after the build read it, before the save
            repo = pathlib.Path(write_repo(pathlib.Path(tmp) / "api", API))
            g, _ = quietly(lambda: vesk_py.generate(str(repo)))
            time.sleep(0.05)
            os.remove(repo / "src" / "util.ts")
            quietly(lambda: g.save_to_default(str(repo)))
            self.assertTrue(quietly(lambda: vesk_py.is_stale(vesk_py.default_gmap_dir(str(repo)), str(repo)))[0])
        with tempfile.TemporaryDirectory() as tmp:
            repo, d = fresh_layout(tmp)
            (repo / ".vscode" / "settings.json").write_text("{}")
            (repo / ".vesk" / "cells.lock").write_text("")
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, str(repo)))[0])
            os.remove(repo / "src" / "util.ts")
            h, err = quietly(lambda: vesk_py.load_from_gmap(d, str(repo)))
            self.assertIn("[gmap] rebuilt", err)
            self.assertNotIn("src/util.ts", {r["path"] for r in json.loads(quietly(h.nodes_json)[0])})

    def test_a_repository_that_is_not_the_built_one_is_stale(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = write_repo(pathlib.Path(tmp) / "web", API)  # older than the layout, so nothing in it is newer
            repo = pathlib.Path(write_repo(pathlib.Path(tmp) / "api", API))
            g, _ = quietly(lambda: vesk_py.generate(str(repo)))
            d = vesk_py.default_gmap_dir(str(repo))
            quietly(lambda: g.save_to_default(str(repo)))
            cases = [
                (repo, False, ""),
                (repo / "src" / "..", False, ""),  # the same repository, written another way
                (pathlib.Path(tmp) / "gone", True, f"[gmap] stale: repository {tmp}/gone is not a directory"),
                (other, True, f"[gmap] stale: {other} is not a repository this layout was built from"),
                (repo / "src", True, f"[gmap] stale: {repo / 'src'} is not a repository this layout was built from"),
            ]
            for path, stale, line in cases:
                with self.subTest(repo_path=str(path)):
                    answer, err = quietly(lambda: vesk_py.is_stale(d, str(path)))
                    self.assertEqual(answer, stale)
                    self.assertIn(line, err)
            with self.assertRaises(ValueError) as cm:
                vesk_py.is_stale(d, "")
            self.assertEqual(str(cm.exception), "is_stale: repo_path is empty")

    def test_a_missing_shard_is_stale(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            d = vesk_py.default_gmap_dir(repo)
            quietly(lambda: g.save_to_default(repo))
            shard = json.loads((pathlib.Path(d) / "manifest.json").read_text())["shards"][0]["path"]
            os.remove(pathlib.Path(d) / shard)
            stale, err = quietly(lambda: vesk_py.is_stale(d, repo))
            self.assertTrue(stale)
            self.assertIn(f"[gmap] stale: shard {shard} missing - regenerating", err)
            with self.assertRaises(ValueError):  # what is_stale predicts
                quietly(lambda: vesk_py.load_from_gmap(d, repo, rebuild=False))

    def test_overlay_edit_makes_it_stale(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(repo))
            d = vesk_py.default_gmap_dir(repo)
            quietly(lambda: g.save_to_default(repo))
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])
            write_repo(repo, {".vesk/overlay.toml": "version = 1\n"})
            stale, err = quietly(lambda: vesk_py.is_stale(d, repo))
            self.assertTrue(stale)
            self.assertIn("[gmap] stale: external input changed (.vesk/overlay.toml) - regenerating", err)
            _, err = quietly(lambda: vesk_py.load_from_gmap(d))  # the recorded root rebuilds it
            self.assertIn(f"[gmap] rebuilt {d} (stale: sources changed since the layout was written)", err)
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])

    def test_inputs_past_their_cap_are_stamped_by_their_size_unread(self):
        # Sparse files: no byte on disk. The build refuses each by its size;
        # save_to_default, is_stale and load_from_gmap stop at the size too.
        sizes = {".vesk/overlay.toml": (16 << 20) + 1, ".vesk/cells.jsonl": (64 << 20) + 1,
                 ".vesk/vectors.jsonl": 4 << 30}
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            for rel, size in sizes.items():
                path = pathlib.Path(repo) / rel
                path.parent.mkdir(parents=True, exist_ok=True)
                with open(path, "wb") as f:
                    f.truncate(size)
            g, err = quietly(lambda: vesk_py.generate(repo))
            self.assertIn(".vesk/vectors.jsonl: cannot read: larger than 268435456 bytes", err)
            d = vesk_py.default_gmap_dir(repo)
            quietly(lambda: g.save_to_default(repo))
            manifest = json.loads((pathlib.Path(d) / "manifest.json").read_text())
            self.assertEqual(manifest["external_inputs"], {rel: "over-cap" for rel in sizes})
            self.assertFalse(quietly(lambda: vesk_py.is_stale(d, repo))[0])
            h, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            self.assertNotIn("[gmap] rebuilt", err)
            self.assertEqual(h.node_count(), g.node_count())

    def test_no_persist_rebuilds_without_writing(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            d = vesk_py.default_gmap_dir(repo)
            os.environ["VESK_NO_PERSIST"] = "1"
            try:
                h, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            finally:
                del os.environ["VESK_NO_PERSIST"]
            self.assertIn(f"[gmap] rebuilt {d} (no layout)", err)
            self.assertGreater(h.node_count(), 0)
            self.assertFalse(pathlib.Path(d, "manifest.json").exists())
            self.assertFalse(pathlib.Path(d, "parse_cache.bin").exists())
            # Explicit saves still write.
            os.environ["VESK_NO_PERSIST"] = "1"
            try:
                quietly(lambda: h.save_to_default(repo))
            finally:
                del os.environ["VESK_NO_PERSIST"]
            self.assertTrue(pathlib.Path(d, "manifest.json").exists())

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            d = vesk_py.default_gmap_dir(repo)
            bare, _ = quietly(lambda: vesk_py.generate(repo, overlay=False))
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: bare.save_to_default(repo))
            self.assertEqual(
                str(cm.exception),
                f"save_to_default({d}): this graph was built with overlay=False; the default gmap dir holds the "
                "overlay-applied graph (use save_to(dir) for an extraction-only graph)")
            self.assertFalse(pathlib.Path(d).exists())
            quietly(lambda: bare.save_to(str(pathlib.Path(tmp) / "bare")))

            # A symlinked .vesk is never written through.
            elsewhere = pathlib.Path(tmp) / "elsewhere"
            elsewhere.mkdir()
            os.symlink(elsewhere, pathlib.Path(repo) / ".vesk")
            g, _ = quietly(lambda: vesk_py.generate(repo))
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: g.save_to_default(repo))
            self.assertTrue(str(cm.exception).startswith(f"save_to_default({d}): py: persist to {d}: "))
            self.assertIn("symbolic link", str(cm.exception))
            self.assertEqual(list(elsewhere.iterdir()), [])
            _, err = quietly(lambda: vesk_py.load_from_gmap(d, repo))
            self.assertIn("but could not write it", err)
            self.assertEqual(list(elsewhere.iterdir()), [])

            self.assertTrue(quietly(lambda: vesk_py.is_stale(str(pathlib.Path(tmp) / "none"), repo))[0])
            with self.assertRaises(TypeError):
                vesk_py.load_from_gmap(os.fsencode(tmp))
            with self.assertRaises(TypeError):
                vesk_py.load_from_gmap(tmp, None, 1)


class RepositoryGone(unittest.TestCase):
    def test_the_refusal_names_the_build_that_wrote_it_and_what_to_do(self):
        # A stored graph whose repository was moved away: the refusal says which build wrote the
        # graph and how to load it again, whether the folder is gone or named by repo_path.
        with tempfile.TemporaryDirectory() as tmp:
            repo = write_repo(pathlib.Path(tmp) / "api", API)
            graph_dir = str(pathlib.Path(tmp) / "graph")
            g, _ = quietly(lambda: vesk_py.generate(repo))
            quietly(lambda: g.save_to(graph_dir, repo))
            moved = str(pathlib.Path(tmp) / "moved")
            os.rename(repo, moved)
            for name, call in (("recorded root", lambda: vesk_py.load_from_gmap(graph_dir)),
                               ("repo_path given", lambda: vesk_py.load_from_gmap(graph_dir, repo))):
                with self.subTest(name):
                    with self.assertRaises(ValueError) as cm:
                        quietly(call)
                    text = str(cm.exception)
                    self.assertIn(f"cannot rebuild: repo root {repo} does not exist", text)
                    self.assertIn(f"written by vesk {vesk_py.build_stamp()}", text)
                    self.assertIn("pass repo_path naming the repository where it is now", text)
            loaded, _ = quietly(lambda: vesk_py.load_from_gmap(graph_dir, moved))
            self.assertEqual(loaded.node_count(), g.node_count())


class Merge(unittest.TestCase):
    def test_merge_two_stored_repositories(self):
        with tempfile.TemporaryDirectory() as tmp:
            api = write_repo(pathlib.Path(tmp) / "x" / "api", API)
            web = write_repo(pathlib.Path(tmp) / "y" / "my web", WEB)
            ga, _ = quietly(lambda: vesk_py.generate(api))
            gw, _ = quietly(lambda: vesk_py.generate(web))
            quietly(lambda: ga.save_to_default(api))
            dw = str(pathlib.Path(tmp) / "stored-web") + "/"
            quietly(lambda: gw.save_to(dw))
            out = str(pathlib.Path(tmp) / "merged")
            m, err = quietly(lambda: vesk_py.merge_gmaps([vesk_py.default_gmap_dir(api), dw], out))
            self.assertIs(m.overlay_applied, True)
            self.assertIn("[merge] members=2 (gmap=2 repo=0) repos=2 code_shards=2", err)
            self.assertIn(f"[merge] wrote {out} writer=py shards=2 foreign=0 members=2", err)
            self.assertEqual(m.node_count(), ga.node_count() + gw.node_count())
            # The merge was read no later than its earliest member.
            times = [os.stat(pathlib.Path(p) / "manifest.json").st_mtime_ns for p in (vesk_py.default_gmap_dir(api), dw)]
            self.assertEqual(os.stat(pathlib.Path(out) / "manifest.json").st_mtime_ns, min(times))
            manifest = json.loads((pathlib.Path(out) / "manifest.json").read_text())
            self.assertEqual([mm["name"] for mm in manifest["members"]], ["api", "stored-web"])
            self.assertEqual([mm["source"] for mm in manifest["members"]], ["gmap", "gmap"])
            back, _ = quietly(lambda: vesk_py.load_from_gmap(out))
            self.assertEqual(back.node_count(), m.node_count())
            self.assertEqual(back.edge_count(), m.edge_count())

    def test_a_member_whose_sources_changed_is_refused_as_its_load_would_be(self):
        with tempfile.TemporaryDirectory() as tmp:
            api = write_repo(pathlib.Path(tmp) / "x" / "api", API)
            web = write_repo(pathlib.Path(tmp) / "y" / "web", WEB)
            for repo in (api, web):
                g, _ = quietly(lambda: vesk_py.generate(repo))
                quietly(lambda: g.save_to_default(repo))
            time.sleep(0.05)
            write_repo(api, {"src/server.ts": API["src/server.ts"].replace("helper()", "helper() * 2")})
            dirs = [vesk_py.default_gmap_dir(api), vesk_py.default_gmap_dir(web)]
            with self.assertRaises(ValueError) as load:
                quietly(lambda: vesk_py.load_from_gmap(dirs[0], rebuild=False))
            refusal = str(load.exception).removeprefix("load_from_gmap: ")
            self.assertIn("stale", refusal)
            out = str(pathlib.Path(tmp) / "merged")
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: vesk_py.merge_gmaps(dirs, out))
            self.assertEqual(str(cm.exception), f"merge_gmaps: member 'api': {refusal}")
            self.assertFalse(pathlib.Path(out).exists())

    def test_a_member_whose_repository_is_not_here_is_still_merged(self):
        # Layouts are often merged where their sources are not: nothing to judge them by.
        with tempfile.TemporaryDirectory() as tmp:
            api = write_repo(pathlib.Path(tmp) / "x" / "api", dict(API, **{".vesk/overlay.toml": "version = 1\n"}))
            web = write_repo(pathlib.Path(tmp) / "y" / "web", WEB)
            ga, _ = quietly(lambda: vesk_py.generate(api))
            gw, _ = quietly(lambda: vesk_py.generate(web))
            stored = str(pathlib.Path(tmp) / "stored" / "api")
            quietly(lambda: ga.save_to(stored, api))
            quietly(lambda: gw.save_to_default(web))
            os.rename(api, str(pathlib.Path(tmp) / "x" / "gone"))
            m, err = quietly(lambda: vesk_py.merge_gmaps([stored, vesk_py.default_gmap_dir(web)]))
            self.assertEqual(m.node_count(), ga.node_count() + gw.node_count())
            # Its code cannot be read back from the sources: it is absent, never a span reference.
            self.assertIn("[gmap] code spans: rehydrated=0 unresolved=", err)
            full = quietly(m.dense_text_full)[0]
            self.assertIn("function render", full)  # the other member's code is there
            self.assertNotIn("code_span", full)
            self.assertNotIn("code_span", quietly(lambda: m.pack("handle"))[0]["text"])

    def test_member_naming_rule(self):
        # Names are checked before any member is read, so two directories whose
        # names collide fail at once and the message shows the name both got.
        cases = [
            ("a/b/.vesk/graph", "q/b", "b"),
            ("a/b/.vesk/graph/", "q/b", "b"),
            ("a/b", "q/b/", "b"),
            ("a/.b", "q/b", "b"),
            ("a/x y+z", "q/x_y_z", "x_y_z"),
            ("a/\u00fcmlaut", "q/_mlaut", "_mlaut"),
            ("a/b-1.2_c", "q/b-1.2_c", "b-1.2_c"),
        ]
        for first, second, name in cases:
            with self.subTest(dir=first):
                with captured_stderr() as err:
                    with self.assertRaises(ValueError) as cm:
                        vesk_py.merge_gmaps([first, second])
                self.assertEqual(str(cm.exception), f"merge_gmaps: two members are named '{name}'")
                self.assertEqual(err[0], "")

    def test_member_names_and_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            api = write_repo(pathlib.Path(tmp) / "x" / "api", API)
            g, _ = quietly(lambda: vesk_py.generate(api))
            quietly(lambda: g.save_to_default(api))
            other = str(pathlib.Path(tmp) / "y" / "api")
            quietly(lambda: g.save_to(other))
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: vesk_py.merge_gmaps([vesk_py.default_gmap_dir(api), other]))
            self.assertEqual(str(cm.exception), "merge_gmaps: two members are named 'api'")
            with self.assertRaises(ValueError) as cm:
                quietly(lambda: vesk_py.merge_gmaps([]))
            self.assertEqual(str(cm.exception), "merge_gmaps: no members to merge")
            odd = str(pathlib.Path(tmp) / ".hid den+ü")
            quietly(lambda: g.save_to(odd))
            with self.assertRaises(ValueError) as cm:  # one repository in two layouts
                quietly(lambda: vesk_py.merge_gmaps([other, odd]))
            self.assertIn("members 'api' and 'hid_den__' both hold repo", str(cm.exception))
            with self.assertRaises(TypeError):
                vesk_py.merge_gmaps(other)


if __name__ == "__main__":
    unittest.main()
