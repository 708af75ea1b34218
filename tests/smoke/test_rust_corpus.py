"""Real-code smoke suite for Rust: the build road over the crate sources of two
Debian 12 packages that scripts/setup.sh unpacks under tests/corpus/debian
(never installed; no Rust toolchain is needed).

Trees, one repository each: clap 4.0.32 (librust-clap-dev) and reqwest 0.11.13
(librust-reqwest-dev), each copied with its Cargo.toml so the build sees one
crate. Each tree is built with `generate` in a child process, so that a crash
cannot take the suite down. The parent checks that nothing crashed, that no
file failed with a PANIC, that the parse errors are exactly the checked-in
lists (rust_corpus_expected.json), and facts checked by hand against the
sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_rust_corpus.py
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile

import debian_corpus
from smoke_build import TreeSmoke, run_suite

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
REGISTRY = "usr/share/cargo/registry"
PACKAGES = {"clap": "librust-clap-dev", "reqwest": "librust-reqwest-dev"}
TREES = {
    "clap": DEBIAN / "librust-clap-dev" / REGISTRY / "clap-4.0.32",
    "reqwest": DEBIAN / "librust-reqwest-dev" / REGISTRY / "reqwest-0.11.13",
}
EXPECTED = json.loads((HERE / "rust_corpus_expected.json").read_text())

# Hand-checked facts:
# clap src/builder/command.rs:71: `pub struct Command {`; :489 `get_matches` calls
# `self.get_matches_from(env::args_os())`; :32 `use crate::builder::debug_asserts::assert_app;`
# and `_build_self` (:3828) calls `assert_app(self)`;
# reqwest examples/json_dynamic.rs:13: `.post("https://jsonplaceholder.typicode.com/posts")` in `main`.
COMMAND = "src::builder::command::Command"
WHY = {
    "clap": [("src::builder::command", "src::builder::debug_asserts", "IMPORTS", "graph:rust_paths", "crate")],
    "reqwest": [],
}
FACTS = {
    "clap": {
        "nodes": [("STRUCT", COMMAND, "src/builder/command.rs", 71)],
        "calls": [(COMMAND + "::get_matches", COMMAND + "::get_matches_from"),
                  (COMMAND + "::_build_self", "src::builder::debug_asserts::assert_app")],
    },
    "reqwest": {
        "nodes": [("ENDPOINT", "endpoint:POST:/posts", None, None)],
        "calls": [("examples::json_dynamic::main", "endpoint:POST:/posts")],
    },
}
# The client call in `main` is an outbound HTTP effect; a Rust client
# endpoint carries no host, so nothing is outside the build.
EFFECT_SEED = "examples::json_dynamic::main"


def child_main(tree):
    """Builds one tree in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp) / tree
        shutil.copytree(TREES[tree], root, symlinks=True)
        g = vesk_py.generate(str(root))
        out = {
            "parse_errors": g.parse_errors,
            "nodes": json.loads(g.nodes_json()),
            "edges": json.loads(g.edges_json()),
            "kinds": {str(k): v for k, v in dict(vesk_py.kind_names()).items()},
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
            "why": [g.why(f, t, c) for f, t, c, _, _ in WHY[tree]],
        }
        if tree == "reqwest":
            out["effects"] = g.effects([EFFECT_SEED])
            out["patterns"] = g.patterns()
    sys.stdout.write(json.dumps(out))
    return 0


class RustCorpusSmoke(TreeSmoke):
    SCRIPT = __file__
    TREES = list(TREES)

    @classmethod
    def check_inputs(cls):
        debian_corpus.skip_if_withdrawn(*PACKAGES.values())
        for package in PACKAGES.values():
            if not (DEBIAN / package).is_dir():
                raise AssertionError(f"{DEBIAN / package} missing; run scripts/setup.sh")

    def test_no_crash_no_panic_and_the_checked_in_parse_errors(self):
        for tree in TREES:
            with self.subTest(tree=tree):
                out = self.outcome(tree)
                self.assertGreater(len(out["nodes"]), 0)
                self.assert_clean_build(tree, out, EXPECTED["parse_errors"][tree])
                self.assertIn("[rust-items] inline_mods=", self.runs[tree].stderr)

    def test_known_facts(self):
        for tree, facts in FACTS.items():
            out = self.outcome(tree)
            kind = lambda n: out["kinds"].get(str(n["kind"]))
            qname = {n["id"]: n["qname"] for n in out["nodes"]}
            for want_kind, want_qname, path, line in facts["nodes"]:
                with self.subTest(tree=tree, node=want_qname):
                    hits = [n for n in out["nodes"] if n["qname"] == want_qname and kind(n) == want_kind]
                    self.assertEqual(len(hits), 1)
                    if path is not None:
                        self.assertEqual((hits[0]["path"], hits[0]["start_line"]), (path, line))
            calls = {(qname.get(e["from"], ""), qname.get(e["to"], "")) for e in out["edges"]
                     if out["categories"][str(e["category"])] == "CALLS"}
            for caller, callee in facts["calls"]:
                with self.subTest(tree=tree, call=(caller, callee)):
                    self.assertIn((caller, callee), calls)
            for (f, t, category, emitter, rule), why in zip(WHY[tree], out["why"]):
                with self.subTest(tree=tree, why=(f, t)):
                    self.assertTrue(why["found"])
                    self.assertIn((category, emitter, rule),
                                  [(e["category"], e["emitter"], e["rule"]) for e in why["edges"]])

    def test_effects_and_patterns(self):
        out = self.outcome("reqwest")
        rows = [r for r in out["effects"]["effects"] if r["class"] == "http_call" and r["qname"] == "endpoint:POST:/posts"]
        self.assertEqual(len(rows), 1, out["effects"])
        self.assertEqual(rows[0]["depth"], 1)
        self.assertEqual([(h["category"], h["site_file"], h["site_line"]) for h in rows[0]["path"]],
                         [("CALLS", "examples/json_dynamic.rs", 13)])
        self.assertEqual(rows[0]["external_hosts"], [])
        self.assertNotIn("[effects-external]", self.runs["reqwest"].stderr)
        self.assertEqual(out["patterns"]["handlers"], 0)


if __name__ == "__main__":
    run_suite(child_main)
