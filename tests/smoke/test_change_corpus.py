"""The change calls over real code: zod's lib/types.js (the smoke corpus's zod
3.23.8) in a fresh git repository, one line added to ZodType.safeParse as a
diff over the built graph, and line 157 of ZodType.parse edited to call
safeParseAsync against HEAD; and the flag report of a TypeScript file reading
an OpenFeature flag beside a Flipt flags file.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_change_corpus.py
"""

import contextlib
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
PARSE = "lib::types::ZodType::parse"
SAFE_PARSE = "lib::types::ZodType::safeParse"
SAFE_PARSE_ASYNC = "lib::types::ZodType::safeParseAsync"


@contextlib.contextmanager
def quiet():
    saved = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)


@unittest.skipUnless(TYPES.is_file(), "the npm corpus is not installed (scripts/setup.sh)")
class ZodChange(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="vesk_zod_change_")
        self.addCleanup(shutil.rmtree, self.repo, True)
        os.makedirs(os.path.join(self.repo, "lib"))
        self.types = os.path.join(self.repo, "lib", "types.js")
        shutil.copyfile(TYPES, self.types)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "zod 3.23.8 types")

    def test_a_diff_over_the_built_graph(self):
        with quiet():
            g = vesk_py.generate(self.repo)
            diff = "--- a/lib/types.js\n+++ b/lib/types.js\n@@ -163,0 +164,1 @@\n+        const x = 1;\n"
            answer = g.diff_impact(diff, direction="backward")
        self.assertEqual([(c["qname"], c["change"], c["seed"]) for c in answer["changed"]],
                         [(SAFE_PARSE, "diff_hit", True)])
        self.assertIn(PARSE, {r["qname"] for r in answer["impact"]["results"]})

    def test_the_working_tree_against_head(self):
        lines = pathlib.Path(self.types).read_text().splitlines(keepends=True)
        lines[156] = lines[156].replace("this.safeParse(", "this.safeParseAsync(")
        pathlib.Path(self.types).write_text("".join(lines))
        with quiet():
            answer = vesk_py.diff_impact_vs_rev(self.repo)
        rows = {(c["change"], c["qname"]): c["seed"] for c in answer["changed"]}
        self.assertTrue(rows[("modified", PARSE)])
        self.assertTrue(rows[("edge_endpoint", SAFE_PARSE)])
        self.assertTrue(rows[("edge_endpoint", SAFE_PARSE_ASYNC)])
        calls = lambda edges: [(e["from_qname"], e["to_qname"]) for e in edges if e["category"] == "CALLS"]
        self.assertEqual(calls(answer["edges_added"]), [(PARSE, SAFE_PARSE_ASYNC)])
        self.assertEqual(calls(answer["edges_removed"]), [(PARSE, SAFE_PARSE)])


CHECKOUT = """import { OpenFeature } from "@openfeature/server-sdk";

const client = OpenFeature.getClient();

export async function checkout(): Promise<boolean> {
  return client.getBooleanValue('new-checkout', false);
}
"""
FLIPT = """flags:
  - key: old-banner
    name: Old banner
    enabled: true
"""


class FeatureFlags(unittest.TestCase):
    def test_openfeature_read_and_flipt_definition(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "package.json").write_text('{"name": "shop", "version": "1.0.0"}\n')
            (root / "src").mkdir()
            (root / "src" / "checkout.ts").write_text(CHECKOUT)
            (root / "flags.yaml").write_text(FLIPT)
            with quiet():
                report = vesk_py.generate(str(root)).flags()
        rows = {r["key"]: r for r in report["flags"]}
        self.assertEqual(set(rows), {"new-checkout", "old-banner"}, report)
        checkout = rows["new-checkout"]
        self.assertEqual(checkout["providers"], ["openfeature"])
        self.assertEqual([f["status"] for f in checkout["findings"]], ["undefined", "single_site"])
        self.assertEqual([f["status"] for f in rows["old-banner"]["findings"]], ["dead"])
        self.assertEqual(report["definitions_in_graph"], 1)


if __name__ == "__main__":
    unittest.main()
