"""Tests for a change over real code: gin 1.8.1 from Debian's source package
(scripts/setup.sh unpacks it under tests/corpus/debian), built in a child
process so a crash names itself.

gin_test.go:356 declares TestCreateDefaultRouter and line 357 reads
`router := Default()`: the test reaches gin::Default in one call. The build's
TESTS edge from it into gin::Default is the derived pairing edge (the module
name pairing gin_test -> gin, then the call), which the test index skips, so
the row is found by the walk.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_tests_for_corpus.py
"""

import json
import os
import pathlib
import sys
import unittest

import debian_corpus
import smoke_build

GIN = (debian_corpus.DEBIAN / "golang-github-gin-gonic-gin-dev" / "usr/share/gocode/src/github.com" /
       "gin-gonic" / "gin")


def child():
    import vesk_py
    from vocabulary import CATEGORY
    g = vesk_py.generate(str(GIN))
    answer = g.tests_for(["gin::Default"])
    qnames = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    tests_edges = [(qnames[e["from"]], qnames[e["to"]]) for e in json.loads(g.edges_json())
                   if e["category"] == CATEGORY.TESTS]
    print(json.dumps({"answer": answer, "tests_edges": tests_edges}))
    return 0


class GinTestsFor(smoke_build.FixtureSmoke):
    SCRIPT = __file__

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("golang-github-gin-gonic-gin-dev")
        if not GIN.is_dir():
            raise unittest.SkipTest(f"corpus package missing: {GIN}")
        super().setUpClass()

    def test_default_router_test_reaches_default(self):
        out = self.outcome()
        answer = out["answer"]
        self.assertEqual(answer["seeds"], ["gin::Default"])
        rows = {r["qname"]: r for r in answer["tests"]}
        row = rows["gin_test::TestCreateDefaultRouter"]
        self.assertEqual((row["kind"], row["file"], row["line"]), ("FUNCTION", "gin_test.go", 356))
        self.assertEqual((row["reason"], row["tier"], row["depth"]), ("reaches", "derived", 1))
        self.assertEqual(row["path"], [["gin::Default", "CALLS"]])
        self.assertIn(["gin_test::TestCreateDefaultRouter", "gin::Default"], out["tests_edges"])
        self.assertEqual(answer["untested"], [])


if __name__ == "__main__":
    smoke_build.run_suite(child)
