"""The graph delta and the timeline over real code: zod's lib/types.js (the
smoke corpus's zod 3.23.8) committed into a fresh repository, then line 157
`this.safeParse(data, params)` in ZodType.parse edited to call safeParseAsync.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_history_corpus.py
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import vesk_py
from git_fixture import git

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
MODULES = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(SOURCE_DIR / "tests" / "corpus" / "node_modules")))
TYPES = MODULES / "zod" / "lib" / "types.js"
BEFORE = "        const result = this.safeParse(data, params);\n"
AFTER = "        const result = this.safeParseAsync(data, params);\n"
PARSE = "lib::types::ZodType::parse"


@unittest.skipUnless(TYPES.is_file(), "the npm corpus is not installed (scripts/setup.sh)")
class ZodHistory(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="vesk_zod_history_")
        self.addCleanup(shutil.rmtree, self.repo, True)
        os.makedirs(os.path.join(self.repo, "lib"))
        self.types = os.path.join(self.repo, "lib", "types.js")
        shutil.copyfile(TYPES, self.types)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "zod 3.23.8 types")

    def test_delta_then_timeline_of_one_edited_call(self):
        lines = pathlib.Path(self.types).read_text().splitlines(keepends=True)
        self.assertEqual(lines[156], BEFORE)
        lines[156] = AFTER
        pathlib.Path(self.types).write_text("".join(lines))

        delta = vesk_py.graph_delta(self.repo)
        nodes = {(n["change"], n["qname"]) for n in delta["nodes"]}
        self.assertIn(("modified", PARSE), nodes)
        edges = {(e["change"], e["category"], e["from_qname"], e["to_qname"]): e for e in delta["edges"]}
        added = edges.get(("added", "CALLS", PARSE, "lib::types::ZodType::safeParseAsync"))
        removed = edges.get(("removed", "CALLS", PARSE, "lib::types::ZodType::safeParse"))
        self.assertIsNotNone(added, sorted(edges))
        self.assertIsNotNone(removed, sorted(edges))
        for row in (added, removed):
            self.assertEqual((row["site_file"], row["site_line"]), ("lib/types.js", 157))

        git(self.repo, "commit", "-q", "-am", "parse through safeParseAsync")
        built = vesk_py.timeline_build(self.repo, revs=2)
        self.assertEqual(len(built["revs"]), 2)
        history = vesk_py.timeline_history(self.repo, PARSE, "CALLS")
        rows = {r["other_qname"]: r for r in history["results"]}
        sync = rows["lib::types::ZodType::safeParse"]
        self.assertTrue(sync["since_window_start"])
        self.assertEqual(sync["until"]["index"], 1)
        later = rows["lib::types::ZodType::safeParseAsync"]
        self.assertEqual(later["since"]["index"], 1)
        self.assertIsNone(later["until"])


if __name__ == "__main__":
    unittest.main()
