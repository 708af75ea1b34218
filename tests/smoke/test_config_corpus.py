"""Real-code smoke suite for configuration and package manifests: express 4.21.2
from the npm corpus (tests/corpus, installed by scripts/setup.sh) and the
Cargo.toml of Debian's librust-clap-dev 4.0.32-1 (downloaded and unpacked under
tests/corpus/debian; never installed nor committed).

Only the files under test are copied into a fresh folder and built, in a child
process so that a crash names its repository: a manifest needs no parser.

Checked by hand against the sources: express's package.json lists 31
dependencies and 16 devDependencies (47 packages, body-parser and ejs among
them); lib/application.js:78 reads process.env.NODE_ENV inside
defaultConfiguration; clap's Cargo.toml declares its dependencies as
[dependencies.NAME] tables (clap_lex) and [dev-dependencies.NAME] ones
(trybuild).

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_config_corpus.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
EXPRESS = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(SOURCE_DIR / "tests" / "corpus" / "node_modules"))) / "express"
CLAP = (SOURCE_DIR / "tests" / "corpus" / "debian" / "librust-clap-dev" / "usr" / "share" / "cargo" / "registry" /
        "clap-4.0.32")
REPOS = {"express": (EXPRESS, ["package.json", "lib/application.js"]), "clap": (CLAP, ["Cargo.toml"])}
CHILD_TIMEOUT = 300


def child_main(repo):
    import vesk_py

    source, files = REPOS[repo]
    with tempfile.TemporaryDirectory() as tmp:
        for rel in files:
            target = pathlib.Path(tmp) / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source / rel, target)
        g = vesk_py.generate(tmp)
        categories = {str(k): v for k, v in vesk_py.category_names()}
        nodes = json.loads(g.nodes_json())
        qname = {n["id"]: n["qname"] for n in nodes}
        packages = sorted(q for q in qname.values() if q.startswith("package:"))
        reads = sorted([qname.get(e["from"]), qname.get(e["to"])] for e in json.loads(g.edges_json())
                       if categories.get(str(e["category"])) == "READS_CONFIG")
        sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "packages": packages, "reads": reads}))
    return 0


class ConfigCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("librust-clap-dev")
        missing = [str(path) for path, _ in REPOS.values() if not path.is_dir()]
        if missing:
            raise AssertionError(f"corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        for repo in REPOS:
            cls.results[repo] = subprocess.run([sys.executable, __file__, "--child", repo],
                                               capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    def outcome(self, repo):
        proc = self.results[repo]
        self.assertEqual(proc.returncode, 0, f"{repo}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        return json.loads(proc.stdout)

    def test_express_packages_and_env_read(self):
        out = self.outcome("express")
        npm = [p for p in out["packages"] if p.startswith("package:npm:")]
        self.assertEqual(len(npm), 47, npm)
        self.assertIn("package:npm:body-parser", npm)
        self.assertIn("package:npm:ejs", npm)
        # lib/application.js:78 sits in a function expression assigned to a
        # property, so the module keeps the read
        line = (EXPRESS / "lib" / "application.js").read_text().splitlines()[77]
        self.assertIn("process.env.NODE_ENV", line)
        self.assertEqual(out["reads"], [["lib::application", "config:env:NODE_ENV"]])

    def test_clap_dependency_tables(self):
        out = self.outcome("clap")
        self.assertIn("package:cargo:clap_lex", out["packages"])
        self.assertIn("package:cargo:trybuild", out["packages"])
        self.assertNotIn("package:cargo:version", out["packages"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
