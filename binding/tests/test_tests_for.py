"""The test selection calls: tests_for and tests_for_diff on a hand-written
graph through the probe module and on a small TypeScript repository built end
to end (a jest test calling orderTotal, which calls lineTotal)."""

import json
import os
import pathlib
import tempfile
import unittest

import vesk_graph_probe as probe
import vesk_py
from stderr_capture import captured_stderr, quiet
from test_history import HistoryCase, commit, write
from vocabulary import CATEGORY, CELL, KIND

MODULE, FUNCTION = KIND.MODULE, KIND.FUNCTION
CALLS, TESTS = CATEGORY.CALLS, CATEGORY.TESTS
POSITION, ORIGIN = CELL.POSITION, CELL.ORIGIN

ANSWER_KEYS = ["seeds", "tests", "omitted", "test_files", "untested", "unresolved", "covers_cut", "absence"]
ROW_KEYS = ["qname", "name", "kind", "repo", "file", "line", "tier", "reason", "depth", "covers", "path", "signals",
            "cochange_permille", "fails", "window"]
SIGNATURES = {
    "tests_for": "($self, qnames, depth=6, scope=None, module_level=True, limit=None, signals=True)",
    "tests_for_diff": "($self, diff_text, depth=6, scope=None, module_level=True, limit=None, signals=True)",
}
TEST_ORIGIN = [ORIGIN, "json", '{"provenance":"test_fixture"}']


def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end}, separators=(",", ":"))]


# pay (called by test_pay, with a TESTS edge from it) and refund (no test).
SPEC = {
    "repos": [{"repo": 1, "nodes": [
        {"id": 1, "kind": FUNCTION, "name": "pay", "qname": "billing::pay", "cells": [pos("billing.py", 0, 3)]},
        {"id": 2, "kind": FUNCTION, "name": "refund", "qname": "billing::refund", "cells": [pos("billing.py", 5, 9)]},
        {"id": 3, "kind": FUNCTION, "name": "test_pay", "qname": "test_billing::test_pay",
         "cells": [pos("test_billing.py", 2, 4), TEST_ORIGIN]},
    ], "edges": [[3, 1, CALLS], [3, 1, TESTS]]}],
    "parse_errors": ["a.py: boom", "b.py: bang"],
}


class Surface(unittest.TestCase):
    def test_signatures_and_docs(self):
        calls = [(getattr(vesk_py.PyGraph, name), signature) for name, signature in SIGNATURES.items()]
        calls.append((vesk_py.tests_for_rev, '(repo_path, base="HEAD", depth=6, scope=None, module_level=True, '
                                             'limit=None, signals=True)'))
        for call, signature in calls:
            with self.subTest(call=call.__name__):
                self.assertEqual(call.__text_signature__, signature)
                self.assertIn("Returns {seeds, tests, omitted, test_files, untested, unresolved, covers_cut, absence}",
                              call.__doc__)


class Arguments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = probe.graph_from_json(json.dumps(SPEC))

    def test_answer_and_row_keys(self):
        answer, err = quiet(lambda: self.g.tests_for(("billing::pay",)))  # a tuple is a list of names
        self.assertEqual(list(answer), ANSWER_KEYS)
        self.assertEqual([list(row) for row in answer["tests"]], [ROW_KEYS])
        row = answer["tests"][0]
        self.assertEqual((row["qname"], row["reason"], row["tier"], row["depth"], row["path"]),
                         ("test_billing::test_pay", "tests_edge", "fact", 1, [["billing::pay", "TESTS"]]))
        self.assertEqual((row["file"], row["line"]), ("test_billing.py", 3))
        self.assertEqual((answer["omitted"], answer["test_files"]), (0, ["test_billing.py"]))
        self.assertIn("[tests-for] seeds=1 tests=1 fact=1 derived=0 heuristic=0 untested=0 files=1", err)
        self.assertIn("[tests-for] signals failed_last_run=0", err)

    def test_wrong_kinds_raise_type_errors(self):
        for call in (lambda: self.g.tests_for("billing::pay"), lambda: self.g.tests_for([1]),
                     lambda: self.g.tests_for(["billing::pay"], depth="6"),
                     lambda: self.g.tests_for(["billing::pay"], module_level=1),
                     lambda: self.g.tests_for_diff(b"+++ b/x")):
            with self.subTest(), self.assertRaises(TypeError):
                quiet(call)
        with self.assertRaises(ValueError):
            quiet(lambda: self.g.tests_for(["billing::pay"], limit=-1))

    def test_analysis_messages_are_value_errors(self):
        cases = [
            (lambda: self.g.tests_for([]), "tests_for: no seed qname given"),
            (lambda: self.g.tests_for(["  "]), "tests_for: no seed qname given"),
            (lambda: self.g.tests_for(["nothing"], limit=0), "tests_for: a limit of 0 keeps no test; give 1 or more"),
            (lambda: self.g.tests_for_diff("", limit=0), "tests_for: a limit of 0 keeps no test; give 1 or more"),
        ]
        for call, message in cases:
            with self.subTest(message=message), self.assertRaises(ValueError) as caught:
                quiet(call)
            self.assertEqual(str(caught.exception), message)

    def test_absences_carry_the_parse_error_count(self):
        unknown, _ = quiet(lambda: self.g.tests_for(["nothing"]))
        self.assertEqual((unknown["absence"]["reason"], unknown["absence"]["unparsed_files"]), ("unknown_symbol", 2))
        self.assertEqual(unknown["unresolved"], ["nothing"])
        untested, _ = quiet(lambda: self.g.tests_for(["billing::refund"], module_level=False, signals=False))
        self.assertEqual((untested["absence"]["reason"], untested["absence"]["unparsed_files"]), ("no_edges", 2))
        self.assertEqual(untested["untested"], ["billing::refund"])
        no_diff, _ = quiet(lambda: self.g.tests_for_diff(""))
        self.assertEqual((no_diff["absence"]["reason"], no_diff["absence"]["query"],
                          no_diff["absence"]["unparsed_files"]), ("no_signal_match", "diff", 2))

    def test_changed_file_list(self):
        answer, err = quiet(lambda: self.g.tests_for_diff("billing.py\n", limit=1))
        self.assertEqual(answer["seeds"], ["billing::pay", "billing::refund"])
        self.assertEqual([r["qname"] for r in answer["tests"]], ["test_billing::test_pay"])
        self.assertEqual(answer["untested"], ["billing::refund"])
        self.assertIn("[resolve] file signal: path-suffix=2 basename-fallback=0", err)


ORDERS = """export function lineTotal(price: number, qty: number): number {
  return price * qty;
}

export function orderTotal(lines: Array<[number, number]>): number {
  return lines.reduce((sum, [p, q]) => sum + lineTotal(p, q), 0);
}
"""
ORDERS_TEST = """import { orderTotal } from "./orders";

test("sums lines", () => {
  expect(orderTotal([[2, 3]])).toBe(6);
});
"""


class WholeRoad(unittest.TestCase):
    """src/orders.test.ts is paired with src/orders by name, and its call into
    orderTotal gives the derived pairing edge, which the index leaves out."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.tmp.name)
        (root / "package.json").write_text('{"name": "orders", "version": "1.0.0"}\n')
        (root / "src").mkdir()
        (root / "src" / "orders.ts").write_text(ORDERS)
        (root / "src" / "orders.test.ts").write_text(ORDERS_TEST)
        cls.g, _ = quiet(lambda: vesk_py.generate(str(root)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_build_pairs_the_test_module(self):
        qnames = {n["id"]: n["qname"] for n in json.loads(self.g.nodes_json())}
        tests = sorted((qnames[e["from"]], qnames[e["to"]]) for e in json.loads(self.g.edges_json())
                       if e["category"] == TESTS)
        self.assertEqual(tests, [("src::orders.test", "src::orders"), ("src::orders.test", "src::orders::orderTotal")])

    def test_the_walk_reaches_the_test_module(self):
        answer, _ = quiet(lambda: self.g.tests_for(["src::orders::lineTotal"]))
        self.assertEqual(len(answer["tests"]), 1)
        row = answer["tests"][0]
        self.assertEqual((row["qname"], row["kind"], row["reason"], row["tier"], row["depth"]),
                         ("src::orders.test", "MODULE", "reaches", "derived", 2))
        self.assertEqual(row["path"], [["src::orders::orderTotal", "CALLS"], ["src::orders::lineTotal", "CALLS"]])
        self.assertEqual(answer["test_files"], ["src/orders.test.ts"])
        self.assertEqual(answer["untested"], [])

    def test_one_hop_leaves_only_the_module_pairing(self):
        answer, _ = quiet(lambda: self.g.tests_for(["src::orders::lineTotal"], depth=1))
        self.assertEqual(len(answer["tests"]), 1)
        row = answer["tests"][0]
        self.assertEqual((row["reason"], row["tier"], row["depth"]), ("module_tests_edge", "heuristic", 2))
        self.assertEqual(row["path"], [["src::orders", "TESTS"], ["src::orders::lineTotal", "DEFINES"]])
        # The row covers the seed, so the seed is not also called untested.
        self.assertEqual((row["covers"], answer["untested"]), (["src::orders::lineTotal"], []))
        unpaired, _ = quiet(lambda: self.g.tests_for(["src::orders::lineTotal"], depth=1, module_level=False))
        self.assertEqual(unpaired["untested"], ["src::orders::lineTotal"])

    def test_a_diff_seeds_the_edited_function(self):
        diff = "--- a/src/orders.ts\n+++ b/src/orders.ts\n@@ -1,3 +1,3 @@\n-  return price * qty;\n+  return qty * price;\n"
        answer, _ = quiet(lambda: self.g.tests_for_diff(diff))
        self.assertEqual(answer["seeds"], ["src::orders::lineTotal"])
        self.assertEqual([r["qname"] for r in answer["tests"]], ["src::orders.test"])


class NamedAfterTheChangedFile(unittest.TestCase):
    """Among tests of one tier, the test file named after the changed file
    comes first; another test file reaching it as closely comes after."""

    def test_the_namesake_test_file_ranks_first(self):
        # (language, files, the seed, the test files in answer order)
        cases = [
            ("python", {"src/util.py": "def f():\n    return 1\n",
                        "tests/test_aaa.py": "from src.util import f\n\n\ndef test_a():\n    assert f()\n",
                        "tests/test_util.py": "from src.util import f\n\n\ndef test_u():\n    assert f()\n"},
             "src.util::f", ["tests/test_util.py", "tests/test_aaa.py"]),
            ("typescript", {"src/util.ts": "export function f() { return 1; }\n",
                            "src/aaa.test.ts": "import { f } from './util';\ntest('a', () => { f(); });\n",
                            "src/util.test.ts": "import { f } from './util';\ntest('u', () => { f(); });\n"},
             "src::util::f", ["src/util.test.ts", "src/aaa.test.ts"]),
            ("go", {"go.mod": "module example.com/m\n\ngo 1.21\n",
                    "util.go": "package m\n\nfunc F() int { return 1 }\n",
                    "aaa_test.go": "package m\n\nimport \"testing\"\n\nfunc TestA(t *testing.T) { F() }\n",
                    "util_test.go": "package m\n\nimport \"testing\"\n\nfunc TestU(t *testing.T) { F() }\n"},
             "F", ["util_test.go", "aaa_test.go"]),
        ]
        for lang, files, seed, order in cases:
            with self.subTest(lang), tempfile.TemporaryDirectory() as tmp:
                for rel, text in files.items():
                    path = pathlib.Path(tmp, rel)
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                g, _ = quiet(lambda: vesk_py.generate(tmp))
                answer, _ = quiet(lambda: g.tests_for([seed], module_level=False, signals=False))
                rows = [(t["file"], t["tier"]) for t in answer["tests"]]
                self.assertEqual([f for f, _ in rows], order, rows)
                self.assertEqual(len({tier for _, tier in rows}), 1, rows)


# A C# test project: test classes of three frameworks, and helper classes
# that carry no test attribute, each calling Cart.Total.
CSPROJ = '<Project Sdk="Microsoft.NET.Sdk"></Project>\n'
CSHARP_TESTS = {
    "src/Core/Core.csproj": CSPROJ,
    "src/Core/Cart.cs": "namespace Shop.Core;\n\npublic class Cart\n{\n  public int Total() { return 1; }\n}\n",
    "tests/Core.Tests/Core.Tests.csproj": CSPROJ,
    "tests/Core.Tests/Forms.cs": """using Shop.Core;
using Xunit;
using NUnit.Framework;
using Microsoft.VisualStudio.TestTools.UnitTesting;

namespace Shop.Tests;

public class XunitFacts
{
  [Fact]
  public void Fact() { new Cart().Total(); }

  [Theory, InlineData(1)]
  public void Theory(int n) { new Cart().Total(); }

  [Xunit.Fact(Skip = "slow")]
  public void Qualified() { new Cart().Total(); }

  private class Fake
  {
    public int Nested() { return new Cart().Total(); }
  }
}

[TestFixture]
public class NunitFixture
{
  [Test]
  public void Nunit() { new Cart().Total(); }
}

[TestClass]
public class MstestClass
{
  [TestMethod]
  public void Mstest() { new Cart().Total(); }
}

public class CartBuilder
{
  public Cart Build() { var c = new Cart(); c.Total(); return c; }
}

public static class Carts
{
  public static int Sum() { return new Cart().Total(); }
}

public abstract class CartTestBase
{
  protected int Ready() { return new Cart().Total(); }
}
""",
}


class CsharpTestProject(unittest.TestCase):
    """In a C# test project a method is a test case when it or its class
    carries a test attribute; a helper class that carries none is no test."""

    def test_only_attributed_classes_hold_test_cases(self):
        # (method, a test of Cart::Total)
        cases = [
            ("Shop::Tests::XunitFacts::Fact", True),
            ("Shop::Tests::XunitFacts::Theory", True),
            ("Shop::Tests::XunitFacts::Qualified", True),
            ("Shop::Tests::NunitFixture::Nunit", True),
            ("Shop::Tests::MstestClass::Mstest", True),
            ("Shop::Tests::XunitFacts::Fake::Nested", False),
            ("Shop::Tests::CartBuilder::Build", False),
            ("Shop::Tests::Carts::Sum", False),
            ("Shop::Tests::CartTestBase::Ready", False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in CSHARP_TESTS.items():
                path = pathlib.Path(tmp, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            g, _ = quiet(lambda: vesk_py.generate(tmp))
            answer, _ = quiet(lambda: g.tests_for(["Shop::Core::Cart::Total"], module_level=False, signals=False))
        tests = {t["qname"] for t in answer["tests"]}
        for method, listed in cases:
            with self.subTest(method):
                self.assertEqual(method in tests, listed, sorted(tests))


class Revision(HistoryCase):
    """tests_for_rev builds the working tree and the revision of a small
    TypeScript repository and walks from their delta."""

    def orders_repo(self):
        repo = self.repo()
        write(repo, "src/orders.ts", ORDERS)
        write(repo, "src/orders.test.ts", ORDERS_TEST)
        commit(repo, "one")
        return repo

    def test_an_edited_function_reaches_its_test(self):
        repo = self.orders_repo()
        write(repo, "src/orders.ts", ORDERS.replace("price * qty", "qty * price"))
        answer, err = quiet(lambda: vesk_py.tests_for_rev(repo, depth=6, scope=None, signals=False))
        self.assertEqual(list(answer), ANSWER_KEYS[:-1] + ["base_parse_errors", "absence"])
        self.assertEqual(answer["seeds"], ["src::orders::lineTotal"])
        self.assertEqual([(r["qname"], r["reason"]) for r in answer["tests"]], [("src::orders.test", "reaches")])
        self.assertEqual([list(row) for row in answer["tests"]], [ROW_KEYS])
        self.assertIn("[delta] base=HEAD files:", err)
        self.assertEqual(self.scratch_left(), [])

    def test_limit_zero_is_refused_after_both_builds(self):
        repo = self.orders_repo()
        cache = os.path.join(repo, ".vesk", "graph", "parse_cache.bin")
        self.assertFalse(os.path.exists(cache))
        with captured_stderr() as err, self.assertRaises(ValueError) as caught:
            vesk_py.tests_for_rev(repo, "HEAD", limit=0)
        self.assertEqual(str(caught.exception), "tests_for: a limit of 0 keeps no test; give 1 or more")
        self.assertIn("[delta] base=HEAD files:", err[0])
        self.assertTrue(os.path.exists(cache))
        self.assertFalse(os.path.exists(os.path.join(repo, ".vesk", "graph", "manifest.json")))

    def test_bad_arguments(self):
        repo = self.orders_repo()
        with self.assertRaisesRegex(ValueError, "^not a git work tree or unknown rev --output=x: "):
            quiet(lambda: vesk_py.tests_for_rev(repo, base="--output=x"))
        self.assertFalse(os.path.exists(os.path.join(repo, "x")))
        for call in (lambda: vesk_py.tests_for_rev(os.fsencode(repo)), lambda: vesk_py.tests_for_rev(repo, 1),
                     lambda: vesk_py.tests_for_rev(repo, depth="6")):
            with self.subTest(), self.assertRaises(TypeError):
                quiet(call)


if __name__ == "__main__":
    unittest.main()
