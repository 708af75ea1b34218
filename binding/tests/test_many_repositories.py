"""Rows of a graph of several repositories name their repository, and scope=
takes the service ids service_map() prints: two repositories holding the same
src/util.ts, a route of one path and a test each, built together
(generate_many) and stored and merged (merge_gmaps)."""

import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

UTIL = "export function util() {{ return {n}; }}\n"
SERVER = ('import express from "express";\nimport {{ util }} from "./util";\nconst app = express();\n'
          'app.get("/users", (req, res) => res.json({{ n: util() + {n} }}));\napp.listen(3000);\n')
TEST = "import {{ util }} from './util';\ntest('util', () => {{ expect(util()).toBe({n}); }});\n"


def write_repo(root, n):
    for rel, text in (("src/util.ts", UTIL), ("src/server.ts", SERVER), ("src/util.test.ts", TEST)):
        path = pathlib.Path(root) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text.format(n=n))
    return str(root)


class ManyRepositories(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.tmp.name)
        cls.repos = [write_repo(root / "shop-api", 1), write_repo(root / "web", 2)]
        cls.built, _ = quiet(lambda: vesk_py.generate_many(cls.repos))
        dirs = []
        for repo in cls.repos:
            g, _ = quiet(lambda: vesk_py.generate(repo))
            quiet(lambda: g.save_to_default(repo))
            dirs.append(vesk_py.default_gmap_dir(repo))
        cls.merged, _ = quiet(lambda: vesk_py.merge_gmaps(dirs))
        cls.single, _ = quiet(lambda: vesk_py.generate(cls.repos[0]))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def rows_of(self, g):
        # (call, its rows)
        return {
            "find": g.find("util")["results"],
            "blast_radius results": g.blast_radius("src::util::util", direction="backward")["results"],
            "blast_radius seeds": g.blast_radius("util")["seeds"],
            "tests_for": g.tests_for(["src::util::util"])["tests"],
            "serves": g.serves("GET /users")["results"],
            "pack": g.pack("util", budget=2000)["nodes"],
        }

    def test_every_row_names_its_repository_and_scope_takes_service_ids(self):
        for name, g in (("generate_many", self.built), ("merge_gmaps", self.merged)):
            services = [s["id"] for s in quiet(g.service_map)[0]["services"]]
            self.assertEqual(services, ["shop-api", "web"])
            rows, _ = quiet(lambda: self.rows_of(g))
            for call, found in rows.items():
                with self.subTest(name, call=call):
                    self.assertTrue(found)
                    self.assertLessEqual({r["repo"] for r in found}, set(services), found)
            # A name both repositories declare is found in both, and a path both serve is served by both.
            for call in ("find", "serves"):
                self.assertEqual({r["repo"] for r in rows[call]}, set(services), call)
            # Two repositories' src/util.ts no longer give identical rows.
            util = [r for r in rows["find"] if r["kind"] == "FUNCTION"]
            self.assertEqual(len({tuple(sorted(r.items())) for r in util}), 2)
            for service in services:
                with self.subTest(name, scope=service):
                    scoped, _ = quiet(lambda: {
                        "find": g.find("util", scope=service)["results"],
                        "blast_radius": g.blast_radius("util", direction="backward", scope=service)["results"],
                        "tests_for": g.tests_for(["util"], scope=service)["tests"],
                        "pack": g.pack("util", budget=2000, scope=service)["nodes"],
                        "diff_impact": g.diff_impact("src/util.ts", scope=service)["impact"]["results"],
                    })
                    for call, found in scoped.items():
                        self.assertTrue(found, call)
                        self.assertEqual({r["repo"] for r in found}, {service}, call)

    def test_a_single_repository_names_its_own(self):
        rows, _ = quiet(lambda: self.rows_of(self.single))
        for call, found in rows.items():
            with self.subTest(call):
                self.assertTrue(found)
                self.assertEqual({r["repo"] for r in found}, {"shop-api"})


if __name__ == "__main__":
    unittest.main()
