"""Real-code smoke suite for C and C++: the build road over the tree-sitter
runtime sources (node_modules/tree-sitter 0.25.1, vendor/tree-sitter, pinned by
package.json) and googletest 1.12.1 (Debian googletest 1.12.1-0.2, which
scripts/setup.sh installs as a build dependency; its /usr/src/googletest tree
is copied under a repository root of its own).

Each tree is built with `generate` in a child process, so that a crash cannot
take the suite down. The parent checks that nothing crashed, that no file
failed with a PANIC, that the parse errors are exactly the checked-in lists
(cpp_corpus_expected.json), and facts checked by hand against the sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_cpp_corpus.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from smoke_build import TreeSmoke, run_suite

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
TREE_SITTER = SOURCE_DIR / "node_modules" / "tree-sitter"
GOOGLETEST = pathlib.Path("/usr/src/googletest")
TREES = {
    "tree-sitter": TREE_SITTER / "vendor" / "tree-sitter",
    "googletest": GOOGLETEST,
}
EXPECTED = json.loads((HERE / "cpp_corpus_expected.json").read_text())
FILEPATH_CC = "googletest::src::gtest-filepath.cc::testing::internal"

# Hand-checked facts:
# lib/src/parser.c: ts_parser_parse calls ts_parser__advance in its loop;
# ts_parser_delete calls ts_stack_delete, declared in stack.h (included by
# parser.c) and defined in stack.c;
# googletest/src/gtest-filepath.cc:87 `static bool IsPathSeparator(char c)`,
# called by `FilePath::IsRootDirectory` (line 250), a member of the class
# `class GTEST_API_ FilePath` of gtest/internal/gtest-filepath.h (an export
# macro before the class's name).
# (caller, callee, emitter, rule, site file, site line as `why` reports it, 1-based, or None)
RULES = {
    "tree-sitter": [
        ("lib::src::parser.c::ts_parser_parse", "lib::src::parser.c::ts_parser__advance", "graph:calls",
         "module_symbol", "lib/src/parser.c", None),
        ("lib::src::parser.c::ts_parser_delete", "lib::src::stack.c::ts_stack_delete", "graph:cpp_scope",
         "prototype", "lib/src/parser.c", 1976),
    ],
    "googletest": [
        ("testing::internal::FilePath::IsRootDirectory", f"{FILEPATH_CC}::IsPathSeparator", None, None,
         "googletest/src/gtest-filepath.cc", 254),
    ],
}
# (qualified name, kind, 1-based start line)
NODES = {
    "tree-sitter": [("lib::src::parser.c::ts_parser__advance", "FUNCTION", None)],
    "googletest": [(f"{FILEPATH_CC}::IsPathSeparator", "FUNCTION", 87),
                   ("testing::internal::FilePath::IsRootDirectory", "METHOD", 250),
                   ("testing::internal::FilePath", "CLASS", 64),
                   # `class GTEST_API_ UnitTest {` of gtest/gtest.h, misread
                   # as a block of declarations holding its inline methods.
                   ("testing::UnitTest", "CLASS", 1093)],
}


def installed_version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                          timeout=30)
    return proc.stdout.strip() if proc.returncode == 0 else None


def child_main(tree):
    """Builds one tree in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp) / tree
        shutil.copytree(TREES[tree], root, symlinks=True)
        g = vesk_py.generate(str(root))
        kinds = {str(k): v for k, v in vesk_py.kind_names()}
        nodes = json.loads(g.nodes_json())
        out = {
            "parse_errors": g.parse_errors,
            "node_count": len(nodes),
            "nodes": {n["qname"]: [kinds.get(str(n["kind"])), n["start_line"]] for n in nodes
                      if any(n["qname"] == q for q, *_ in NODES[tree])},
            "why": {},
        }
        for caller, callee, *_ in RULES[tree]:
            why = g.why(caller, callee, category="CALLS")
            out["why"][f"{caller} {callee}"] = [
                [e["emitter"], e["rule"], e["site"]["file"] if e.get("site") else None,
                 e["site"]["line"] if e.get("site") else None] for e in why.get("edges", [])]
    sys.stdout.write(json.dumps(out))
    return 0


class CppCorpusSmoke(TreeSmoke):
    SCRIPT = __file__
    TREES = list(TREES)

    @classmethod
    def check_inputs(cls):
        version = json.loads((TREE_SITTER / "package.json").read_text())["version"]
        if version != "0.25.1":
            raise AssertionError(f"node_modules/tree-sitter is {version}, pinned 0.25.1; run scripts/setup.sh")
        if installed_version("googletest") != "1.12.1-0.2" or not GOOGLETEST.is_dir():
            raise unittest.SkipTest("googletest 1.12.1-0.2 not installed")

    def test_no_crash_no_panic_and_the_checked_in_parse_errors(self):
        for tree in TREES:
            with self.subTest(tree=tree):
                out = self.outcome(tree)
                self.assertGreater(out["node_count"], 100)
                self.assertIn("[cpp-scope] implicit_this=", self.runs[tree].stderr)
                self.assert_clean_build(tree, out, EXPECTED["parse_errors"][tree])

    def test_known_nodes_and_calls(self):
        for tree in TREES:
            out = self.outcome(tree)
            for qname, kind, line in NODES[tree]:
                with self.subTest(tree=tree, node=qname):
                    self.assertIn(qname, out["nodes"])
                    got_kind, got_line = out["nodes"][qname]
                    if kind:
                        self.assertEqual(got_kind, kind)
                    if line:
                        self.assertEqual(got_line, line)
            for caller, callee, emitter, rule, file, line in RULES[tree]:
                with self.subTest(tree=tree, call=(caller, callee)):
                    edges = out["why"][f"{caller} {callee}"]
                    self.assertTrue(edges, f"no CALLS edge {caller} -> {callee}")
                    got = edges[0]
                    if emitter:
                        self.assertEqual(got[:2], [emitter, rule])
                    self.assertEqual(got[2], file)
                    if line is not None:
                        self.assertEqual(got[3], line)


if __name__ == "__main__":
    run_suite(child_main)
