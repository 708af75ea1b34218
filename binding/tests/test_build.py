"""The build calls: generate, generate_many, purge_parse_cache and
parse_file_to_json, on small repositories written into temporary directories
and on the bundled example."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"
KINDS = dict(vesk_py.kind_names())
CATEGORIES = dict(vesk_py.category_names())


def write_repo(root, files):
    for rel, text in files.items():
        path = pathlib.Path(root) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(root)


SMALL = {"src/a.ts": "export function main() { helper(); }\nfunction helper() { return 1; }\n"}


class Arguments(unittest.TestCase):
    def test_type_refusals(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ("repo_path", lambda: vesk_py.generate(os.fsencode(tmp))),
                ("incremental", lambda: vesk_py.generate(tmp, incremental=1)),
                ("overlay", lambda: vesk_py.generate(tmp, True, None)),
                ("repo_paths", lambda: vesk_py.generate_many(tmp)),
                ("repo_paths", lambda: vesk_py.generate_many([tmp, os.fsencode(tmp)])),
                ("repo_path", lambda: vesk_py.purge_parse_cache(os.fsencode(tmp))),
                ("lang", lambda: vesk_py.parse_file_to_json("x", "a.ts", None)),
            ]
            for param, call in cases:
                with self.subTest(param=param):
                    with captured_stderr() as err:
                        with self.assertRaises(TypeError) as cm:
                            call()
                    self.assertTrue(str(cm.exception).startswith(f"argument '{param}': "), str(cm.exception))
                    self.assertEqual(err[0], "")  # refused before any work
            with self.assertRaises(TypeError) as cm:
                vesk_py.generate_many(tmp)
            self.assertIn("a str cannot be taken as a list", str(cm.exception))

    def test_signatures(self):
        self.assertEqual(vesk_py.generate.__text_signature__, "(repo_path, incremental=False, overlay=True)")
        self.assertEqual(vesk_py.generate_many.__text_signature__, "(repo_paths, incremental=False, overlay=True)")
        self.assertEqual(vesk_py.purge_parse_cache.__text_signature__, "(repo_path)")
        self.assertEqual(vesk_py.parse_file_to_json.__text_signature__, "(source, path, lang)")


class Generate(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.repo = write_repo(self.tmp, SMALL)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_build_returns_a_graph(self):
        with captured_stderr() as err:
            g = vesk_py.generate(self.repo)
        self.assertIsInstance(g, vesk_py.PyGraph)
        self.assertTrue(err[0].startswith("[build] surface=binding repos=1 incremental=false\n"), err[0])
        self.assertNotIn("[overlay]", err[0])
        self.assertIs(g.overlay_applied, True)
        self.assertEqual(g.parse_errors, [])
        with captured_stderr():
            rows = json.loads(g.nodes_json())
        self.assertEqual(len(rows), g.node_count())
        by_name = {r["name"]: r for r in rows}
        self.assertEqual((by_name["main"]["entry"], by_name["main"]["live"]), (True, True))
        self.assertEqual((by_name["helper"]["entry"], by_name["helper"]["live"]), (False, True))
        self.assertEqual(by_name["helper"]["path"], "src/a.ts")
        self.assertEqual(len(json.loads(g.edges_json())), g.edge_count())
        # Not incremental: nothing is written under the repository.
        self.assertFalse(os.path.exists(os.path.join(self.repo, ".vesk")))

    def test_overlay_false_prints_its_line_second(self):
        with captured_stderr() as err:
            g = vesk_py.generate(self.repo, False, False)
        lines = err[0].splitlines()
        self.assertEqual(lines[:2], ["[build] surface=binding repos=1 incremental=false",
                                     "[overlay] disabled (overlay=False): not persisting to the default gmap dir"])
        self.assertIs(g.overlay_applied, False)

    def test_driver_failure_is_a_value_error(self):
        with captured_stderr():
            with self.assertRaises(ValueError) as cm:
                vesk_py.generate(os.path.join(self.repo, "src", "a.ts"))
        self.assertIn("a.ts", str(cm.exception))

    def test_generate_many_counts_its_paths(self):
        other = write_repo(os.path.join(self.tmp, "other"), SMALL)
        with captured_stderr() as err:
            g = vesk_py.generate_many((self.repo + "/src", other), incremental=False)
        self.assertTrue(err[0].startswith("[build] surface=binding repos=2 incremental=false\n"), err[0])
        self.assertGreaterEqual(g.node_count(), 4)
        with captured_stderr() as err:
            try:
                vesk_py.generate_many([])
            except ValueError:
                pass  # whatever the driver answers for no repositories
        self.assertTrue(err[0].startswith("[build] surface=binding repos=0 incremental=false\n"), err[0])

    def test_generate_many_builds_a_repeated_path_once(self):
        link = os.path.join(self.tmp, "link")
        os.symlink(self.repo, link)
        with captured_stderr():
            one = vesk_py.generate(self.repo)
        with captured_stderr() as err:
            g = vesk_py.generate_many([self.repo, self.repo + "/", link])
        self.assertEqual(g.node_count(), one.node_count())
        self.assertEqual(g.edge_count(), one.edge_count())
        with captured_stderr():
            self.assertEqual(len(g.project_roots()), len(one.project_roots()))
        dropped = [line for line in err[0].splitlines() if "repeated repository path" in line]
        self.assertEqual(dropped, [
            f"[build] repeated repository path {self.repo}/ dropped (the same directory as {self.repo})",
            f"[build] repeated repository path {link} dropped (the same directory as {self.repo})",
        ])

    def test_incremental_cache_and_purge(self):
        cache = pathlib.Path(self.repo) / ".vesk" / "graph" / "parse_cache.bin"
        self.assertIsNone(vesk_py.purge_parse_cache(self.repo))  # no .vesk at all
        with captured_stderr() as err:
            first = vesk_py.generate(self.repo, incremental=True)
            second = vesk_py.generate(self.repo, incremental=True)
        self.assertIn("repos=1 incremental=true", err[0])
        self.assertTrue(cache.is_file())
        with captured_stderr():
            self.assertEqual(first.nodes_json(), second.nodes_json())
        self.assertEqual(first.edges_json(), second.edges_json())
        self.assertIsNone(vesk_py.purge_parse_cache(self.repo))
        self.assertFalse(cache.exists())
        self.assertIsNone(vesk_py.purge_parse_cache(repo_path=self.repo))  # already gone
        (cache / "blocker").mkdir(parents=True)
        with self.assertRaises(OSError) as cm:
            vesk_py.purge_parse_cache(self.repo)
        self.assertTrue(str(cm.exception).startswith(f"purge_parse_cache({self.repo}): "), str(cm.exception))

    def test_no_change_rebuild_starts_no_thread(self):
        # With a pool of four configured, a rebuild that changes nothing is
        # served from the memo in a fresh process without starting a thread:
        # its records are checked and its graph decoded on the calling thread,
        # from the memo mapped (and held), not copied.
        script = (
            "import os, sys, vesk_py\n"
            "before = len(os.listdir('/proc/self/task'))\n"
            "vesk_py.generate(sys.argv[1], incremental=True)\n"
            "maps = open('/proc/self/maps').read()\n"
            "print(before, len(os.listdir('/proc/self/task')), int('build_memo.bin' in maps))\n")
        env = dict(os.environ, VESK_THREADS="4")
        runs = []
        # A cold build, one that may take its records again, then the one checked.
        for _ in range(3):
            run = subprocess.run([sys.executable, "-c", script, self.repo], env=env, capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr[-2000:])
            runs.append(run)
        self.assertIn("inputs unchanged, the last build served", runs[-1].stderr)
        before, after, mapped = runs[-1].stdout.split()
        self.assertEqual(after, before, runs[-1].stderr)
        self.assertEqual(mapped, "1")

    def test_memory_is_released_with_the_graph(self):
        # About a thousand nodes: fifty graphs kept alive would more than double the
        # process's heap, so a graph that is not released shows well above 10%.
        files = {}
        for f in range(40):
            files[f"src/m{f}.ts"] = "".join(
                f"export function f{f}_{i}(x: number): number {{ return f{f}_{(i + 1) % 25}(x) + {i}; }}\n"
                for i in range(25))
        repo = write_repo(os.path.join(self.tmp, "big"), files)
        # The rounds run in a child whose C allocator keeps no per-thread caches
        # or arenas: with them, blocks the parse workers free stay parked in their
        # threads' caches (counted as in use) and in arenas of their own (pages
        # kept resident), which grows by 10-20% over fifty rounds on eight cores
        # without any leak. Without them both measures stay within about 1%, and a
        # graph kept alive per round shows as well over 100%.
        script = (
            "import gc, json, sys\n"
            f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
            "import vesk_py\n"
            "from stderr_capture import captured_stderr\n"
            "from test_build import heap_in_use, rss_bytes\n"
            "def one_round():\n"
            "    with captured_stderr():\n"
            f"        g = vesk_py.generate({repo!r})\n"
            "        g.nodes_json()\n"
            "        g.bfs(1)\n"
            "    del g\n"
            "    gc.collect()\n"
            "one_round()\n"
            "first = (heap_in_use(), rss_bytes())\n"
            "for _ in range(50):\n"
            "    one_round()\n"
            "print(json.dumps([first, (heap_in_use(), rss_bytes())]))\n")
        env = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1")
        run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace")[-2000:])
        (heap, rss), (heap_after, rss_after) = json.loads(run.stdout)
        if heap is not None:
            self.assertLessEqual(heap_after, heap * 1.10, (heap, heap_after))
        self.assertLessEqual(rss_after, rss * 1.10, (rss, rss_after))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def heap_in_use():
    """Bytes the C allocator has handed out and not had back (glibc), or None."""
    import ctypes

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
            "keepcost")]

    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = Mallinfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


class ParseFileToJson(unittest.TestCase):
    def test_rows(self):
        text = vesk_py.parse_file_to_json("export function f() {}\nclass A { m() {} }\n", "src/x.ts", "typescript")
        self.assertNotIn(" ", text)
        rows = json.loads(text)
        for row in rows:
            self.assertEqual(list(row), ["id", "kind", "name", "qname", "confidence"])
        self.assertEqual([(KINDS[r["kind"]], r["qname"]) for r in rows],
                         [("MODULE", "src::x"), ("FUNCTION", "src::x::f"), ("CLASS", "src::x::A"),
                          ("METHOD", "src::x::A::m")])
        self.assertTrue(all(0 < r["id"] < 2**64 and r["confidence"] == "strong" for r in rows))
        # The file is not read, and the same text always gives the same ids.
        self.assertEqual(vesk_py.parse_file_to_json("export function f() {}\nclass A { m() {} }\n", "src/x.ts",
                                                    "typescript"), text)

    def test_any_text_parses(self):
        for source in ("", "}}}{{{ (( garbage", "\x00\x01"):
            with self.subTest(source=source):
                self.assertIsInstance(json.loads(vesk_py.parse_file_to_json(source, "a.ts", "typescript")), list)

    def test_unknown_language(self):
        with captured_stderr() as err:
            with self.assertRaises(ValueError) as cm:
                vesk_py.parse_file_to_json("x", "a.cob", "cobol")
        self.assertEqual(str(cm.exception), "unsupported language: cobol")
        self.assertEqual(err[0], "")


SHOP_SERVICES = ("web", "api", "payments", "recommendations")


@unittest.skipUnless(all((EXAMPLE / s).is_dir() for s in SHOP_SERVICES), "bundled example missing")
class BundledExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with captured_stderr():
            cls.graph = vesk_py.generate_many([str(EXAMPLE / s) for s in SHOP_SERVICES])
            cls.nodes = json.loads(cls.graph.nodes_json())
        cls.edges = json.loads(cls.graph.edges_json())

    def kinds(self, name):
        return [n for n in self.nodes if KINDS.get(n["kind"]) == name]

    def test_listings_hold_functions_and_client_calls(self):
        g = self.graph
        self.assertEqual(len(self.nodes), g.node_count())
        self.assertEqual(len(self.edges), g.edge_count())
        qnames = {n["qname"] for n in self.kinds("FUNCTION")}
        self.assertTrue({"src::api::orders::fetchOrders", "src::services::orderService::listOrders"} <= qnames)
        self.assertTrue(self.kinds("ENDPOINT"), "client endpoints listed")

    def test_routes_pair_with_client_endpoints(self):
        g = self.graph
        routes = {n["id"] for n in self.kinds("ROUTE")}
        self.assertTrue(routes, "server routes listed")
        self.assertGreaterEqual(g.cross_edge_count(), 1)
        self.assertLessEqual(g.cross_edge_count(), g.edge_count())
        endpoints = {n["id"] for n in self.kinds("ENDPOINT")}
        http = [(e["from"], e["to"]) for e in self.edges if CATEGORIES[e["category"]] == "HTTP_CALLS"]
        for endpoint in endpoints:
            with self.subTest(endpoint=endpoint):
                self.assertTrue(any(f == endpoint and t in routes for f, t in http), http)


if __name__ == "__main__":
    unittest.main()
