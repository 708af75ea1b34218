"""review_vs_rev on small git repositories made in the test: a clean tree, an
edited function with a test, a forbidden call added under a declared rule, and
express from the smoke corpus with one function deleted."""

import os
import pathlib
import shutil
import unittest

import vesk_py
from stderr_capture import captured_stderr
from test_gaps import EXPRESS
import test_tests_for
from test_history import HistoryCase, commit, git, write
from test_tests_for import ORDERS, ORDERS_TEST

REVIEW_KEYS = ["base", "counts", "cuts", "changed", "impact", "tests", "edges", "new_violations",
               "resolved_violations", "check_errors", "blocking", "base_parse_errors"]
COUNT_KEYS = ["nodes_changed", "seeds", "edges_added", "edges_removed", "impact", "tests", "untested_seeds",
              "new_violations", "resolved_violations", "edges_by_tier"]
TITLE = "## vesk review vs `HEAD`\n**0 new violation(s)** | 0 resolved | 0 changed nodes | impact 0 | tests 0 (0 seeds " \
        "untested) | edges +0 -0\n\n"
RULE = 'version = 1\n\n[[constraint]]\nid = "web-no-db"\nkind = "forbid_edge"\nfrom = "src/web"\nto = "src/db"\n'
DB = "export function query(sql: string): string {\n  return sql;\n}\n"


def review(*args, **kwargs):
    with captured_stderr() as err:
        answer = vesk_py.review_vs_rev(*args, **kwargs)
    return answer, err[0]


class Surface(unittest.TestCase):
    def test_signature_and_format_check(self):
        self.assertEqual(vesk_py.review_vs_rev.__text_signature__,
                         '(repo_path, base="HEAD", format="dict", markdown_rows=20, depth=4, max_tests=50, '
                         'max_impact=50)')
        self.assertIn("Returns {base, counts, cuts, changed, impact, tests, edges, new_violations",
                      vesk_py.review_vs_rev.__doc__)
        # Refused before git runs: the path does not even exist.
        with captured_stderr() as err, self.assertRaises(ValueError) as caught:
            vesk_py.review_vs_rev("/nonexistent/vesk-review", format="json")
        self.assertEqual(str(caught.exception), "unknown format `json`: expected one of dict, markdown")
        self.assertEqual(err[0], "")
        for call in (lambda: vesk_py.review_vs_rev(b"/tmp"), lambda: vesk_py.review_vs_rev("/tmp", depth="4")):
            with self.subTest(), self.assertRaises(TypeError):
                call()


class Review(HistoryCase):
    orders_repo = test_tests_for.Revision.orders_repo  # src/orders.ts and its test, committed

    def test_a_clean_tree(self):
        repo = self.orders_repo()
        answer, err = review(repo)
        self.assertEqual(list(answer), REVIEW_KEYS)
        self.assertEqual(list(answer["counts"]), COUNT_KEYS)
        self.assertEqual({k: v for k, v in answer["counts"].items() if k != "edges_by_tier"},
                         dict.fromkeys(COUNT_KEYS[:-1], 0))
        self.assertEqual(answer["counts"]["edges_by_tier"], {})
        self.assertEqual((answer["changed"], answer["edges"], answer["blocking"], answer["cuts"]), ([], [], False, []))
        self.assertIn("[review] base=HEAD changed=0 seeds=0 impact=0 tests=0 untested=0 edges +0 -0 (fact=0 derived=0 "
                      "heuristic=0) violations new=0 resolved=0 blocking=false\n[review] surface=py format=dict\n", err)
        text, err = review(repo, format="markdown")
        self.assertTrue(text.startswith(TITLE), text)
        self.assertEqual(text.count("\n\n"), 1, text)
        self.assertTrue(text.endswith(".\n") and not text.endswith("\n\n"), text)
        self.assertNotIn("###", text)
        self.assertIn("[review] surface=py format=markdown\n", err)

    def test_max_tests_zero_keeps_the_count(self):
        repo = self.orders_repo()
        write(repo, "src/orders.ts", ORDERS.replace("price * qty", "qty * price"))
        answer, _ = review(repo, max_tests=0)
        self.assertEqual((answer["tests"]["tests"], answer["tests"]["test_files"]), ([], []))
        self.assertEqual(answer["counts"]["tests"], 1)
        self.assertEqual(answer["cuts"], ["tests: the first 0 of 1 rows (max_tests)"])
        self.assertIn("src::orders::lineTotal", [n["qname"] for n in answer["changed"]])
        full, _ = review(repo)
        self.assertEqual([t["qname"] for t in full["tests"]["tests"]], ["src::orders.test"])

    def test_a_change_of_any_size_is_answered_and_says_what_it_cut(self):
        # 300 new functions, every one called by a hub that two callers and a
        # test reach: over 300 seeds, where a review walked from at most 256.
        repo = self.repo()
        main = 'import { hub } from "./many";\n\nexport function run1() { return hub(); }\n' \
               'export function run2() { return hub(); }\n'
        write(repo, "src/many.ts", "export function hub(): number {\n  return 0;\n}\n")
        write(repo, "src/main.ts", main)
        write(repo, "src/app.test.ts", 'import { run1 } from "./main";\n\ntest("run", () => {\n  run1();\n});\n')
        commit(repo, "one")
        n = 300
        write(repo, "src/many.ts", "".join(f"export function f{i:03}(): number {{ return {i}; }}\n" for i in range(n))
              + "export function hub(): number {\n  return " + " + ".join(f"f{i:03}()" for i in range(n)) + ";\n}\n")
        answer, _ = review(repo, max_impact=1, max_tests=1)
        c = answer["counts"]
        self.assertGreater(c["seeds"], 256)
        self.assertGreater(c["impact"], 1)
        self.assertEqual(len(answer["impact"]["results"]), 1)
        # Every function is tested through the hub, though most are left out of
        # the test row's covers; the module, as in a change of three functions.
        self.assertEqual(answer["tests"]["untested"], ["src::many"])
        self.assertEqual([t["qname"] for t in answer["tests"]["tests"]], ["src::app.test"])
        cuts = answer["cuts"]
        self.assertEqual(cuts[0], f"impact: the first 1 of {c['impact']} rows (max_impact)")
        self.assertEqual(cuts[1:-1], [f"tests: the first 1 of {c['tests']} rows (max_tests)"] if c["tests"] > 1 else [])
        self.assertTrue(cuts[-1].startswith("tests: covers names at most the 16 seeds nearest to each node"), cuts)
        self.assertEqual(answer["tests"]["covers_cut"], cuts[-1][len("tests: "):])
        text, _ = review(repo, format="markdown", max_impact=1, max_tests=1)
        self.assertIn("_(covers names at most the 16 seeds nearest", text)
        rev, _ = review(repo)  # the defaults cut the impact rows only
        self.assertEqual(len(rev["impact"]["results"]), min(50, rev["counts"]["impact"]))

    def test_a_forbidden_call_blocks(self):
        repo = self.repo()
        write(repo, ".vesk/overlay.toml", RULE)
        write(repo, "src/db/query.ts", DB)
        write(repo, "src/web/package.json", '{"name": "web"}\n')  # the rule anchors on the PROJECT at its from
        write(repo, "src/web/page.ts", "export function page(): string {\n  return 'x';\n}\n")
        commit(repo, "one")
        write(repo, "src/web/page.ts", 'import { query } from "../db/query";\n\n'
                                       "export function page(): string {\n  return query('x');\n}\n")
        answer, err = review(repo)
        self.assertTrue(answer["blocking"], answer["new_violations"])
        self.assertEqual([(v["rule_id"], v["count"]) for v in answer["new_violations"]], [("web-no-db", 2)])
        self.assertEqual(sorted(r["category"] for r in answer["new_violations"][0]["evidence"]), ["CALLS", "IMPORTS"])
        self.assertEqual(answer["resolved_violations"], [])
        self.assertEqual(answer["counts"]["new_violations"], 1)
        self.assertIn("blocking=true\n", err)
        text, _ = review(repo, format="markdown")
        self.assertIn("\n\n### New violations (blocking)\n\n#### web-no-db (forbid_edge, .vesk/overlay.toml:3)\n\n", text)
        # The same tree against itself: the violation exists on both sides.
        commit(repo, "two")
        again, _ = review(repo)
        self.assertEqual((again["new_violations"], again["resolved_violations"], again["blocking"]), ([], [], False))

    def test_each_statement_agrees_with_its_rows(self):
        # Rows (changed, impact, tests, edges) and the sentences beside them, for three changes.
        repo = self.orders_repo()
        write(repo, "src/orders.ts", ORDERS + "\nexport function discount(total: number): number {\n  return total;\n}\n")
        commit(repo, "discount")
        # 1. A function only the paired test module covers: covered, so not untested.
        write(repo, "src/orders.ts", ORDERS + "\nexport function discount(total: number): number {\n"
                                               "  return total * 1;\n}\n")
        answer, _ = review(repo)
        self.assertEqual([(t["reason"], t["covers"]) for t in answer["tests"]["tests"]],
                         [("module_tests_edge", ["src::orders::discount"])])
        self.assertEqual((answer["counts"]["untested_seeds"], answer["tests"]["untested"]), (0, []))
        text, _ = review(repo, format="markdown")
        self.assertIn("| tests 1 (0 seeds untested) |", text)
        # 2. A changed test: it breaks nothing it calls, so its callees are no impact.
        git(repo, "checkout", "-q", "--", ".")
        write(repo, "src/orders.test.ts", ORDERS_TEST.replace("toBe(6)", "toBe(6 + 0)"))
        answer, _ = review(repo)
        self.assertEqual([t["reason"] for t in answer["tests"]["tests"]], ["changed_test"])
        self.assertEqual(answer["impact"]["results"], [])
        self.assertIn("`src::orders.test` is test code, walked backward only: a change to a test breaks nothing it "
                      "calls", answer["impact"]["absence"]["note"])
        # 3. Two new functions that only call each other: the note says so beside the listed edge.
        git(repo, "checkout", "-q", "--", ".")
        write(repo, "src/pair.ts", "export function x(): number {\n  return y();\n}\n\n"
                                   "export function y(): number {\n  return 1;\n}\n")
        answer, _ = review(repo)
        self.assertIn(("added", "CALLS", "src::pair::x", "src::pair::y"),
                      [(e["change"], e["category"], e["from_qname"], e["to_qname"]) for e in answer["edges"]])
        self.assertEqual(answer["impact"]["results"], [])
        self.assertEqual(answer["impact"]["absence"]["note"],
                         "no carry edge touches any of `src::pair::x`, `src::pair::y` from outside them: their carry "
                         "edges only join them to each other (each seed's linked_seeds)")

    def test_a_rule_that_cannot_be_checked_blocks(self):
        # Each overlay the check cannot read whole, against one it can: the
        # review carries check()'s errors of the working tree, shows them
        # first, and blocks on them.
        stanza = '[[constraint]]\nid = "web-no-db"\nkind = "{kind}"\nfrom = "src/web"\n{to}\n'
        cases = [
            ("a misspelled key", "version = 1\n\n" + stanza.format(kind="forbid_edge", to='too = "src/db"'), True),
            ("a misspelled kind", "version = 1\n\n" + stanza.format(kind="forbid", to='to = "src/db"'), True),
            ("a misspelled folder", "version = 1\n\n" + stanza.format(kind="forbid_edge", to='to = "src/dbb"'), True),
            ("a TOML syntax error", "version = 1\n\n" + stanza.format(kind="forbid_edge", to='to = "src/db'), True),
            ("a rule it checks", RULE, False),
        ]
        for i, (name, overlay, broken) in enumerate(cases):
            with self.subTest(name):
                repo = self.repo(f"repo{i}")
                write(repo, ".vesk/overlay.toml", overlay)
                write(repo, "src/db/query.ts", DB)
                write(repo, "src/web/package.json", '{"name": "web"}\n')
                write(repo, "src/web/page.ts", "export function page(): string {\n  return 'x';\n}\n")
                commit(repo, "one")
                write(repo, "src/web/page.ts", "export function page(): string {\n  return 'y';\n}\n")
                with captured_stderr():
                    errors = vesk_py.generate(repo).check()["errors"]
                self.assertEqual(bool(errors), broken, errors)
                answer, err = review(repo)
                self.assertEqual([list(e) for e in answer["check_errors"]], [list(e) for e in errors])
                self.assertEqual((answer["new_violations"], answer["blocking"]), ([], broken))
                self.assertIn(f"blocking={'true' if broken else 'false'}\n", err)
                text, _ = review(repo, format="markdown")
                blocks = text.split("\n\n")
                if broken:
                    self.assertEqual(blocks[1], "### Check errors", text)
                    for rule_id, message in errors:
                        self.assertIn(rule_id, blocks[2])
                    self.assertIn(f"**{len(errors)} declared rule(s) not checked**", blocks[0])
                else:
                    self.assertNotIn("### Check errors", text)
                    self.assertNotIn("not checked", text)

    def test_an_untested_seed_says_what_may_reach_it(self):
        # Three edited functions no test row covers: `inner`, whose caller a test
        # calls on a local the build cannot type; `fee`, whose name a test writes
        # as text; and a control written nowhere else.
        repo = self.repo()
        files = {"app/__init__.py": "",
                 "app/m.py": "class M:\n    def inner(self, x):\n        return x\n\n    def match(self, x):\n"
                             "        return self.inner(x)\n\n\ndef make():\n    return M()\n",
                 "app/fees.py": "def fee():\n    return 1\n",
                 "app/solo.py": "def solitary_helper():\n    return 1\n",
                 "tests/test_use.py": "from app.m import make\n\n\ndef test_it():\n    m = make()\n    m.match(1)\n",
                 "tests/test_jobs.py": "def test_job():\n    assert run_job(\"fee\") == 1\n"}
        for rel, text in files.items():
            write(repo, rel, text)
        commit(repo, "one")
        for rel in ("app/m.py", "app/fees.py", "app/solo.py"):
            write(repo, rel, files[rel].replace("return x\n", "return x + 0\n").replace("return 1\n", "return 2\n"))
        answer, _ = review(repo)
        tests = answer["tests"]
        self.assertEqual(tests["untested"], ["app::fees::fee", "app::m::M::inner", "app::solo::solitary_helper"])
        rows = tests["untested_seeds"]
        self.assertEqual([list(r) for r in rows], [["qname", "tier", "possible_count", "possible_first"]] * 3)
        # (qname, tier, count, the first row's file, line, callee, via, reason)
        first = [(r["qname"], r["tier"], r["possible_count"]) +
                 ((lambda f: (f["file"], f["line"], f["callee"], f["via"], f["reason"]))(r["possible_first"])
                  if r["possible_first"] else ()) for r in rows]
        self.assertEqual(first, [
            ("app::fees::fee", "HEURISTIC", 1, "tests/test_jobs.py", 2, "fee", None, "mention"),
            ("app::m::M::inner", "HEURISTIC", 1, "tests/test_use.py", 6, "match", "app::m::M::match", "unbound_call"),
            ("app::solo::solitary_helper", "FACT", 0),
        ])
        self.assertIn("run_job", rows[0]["possible_first"]["text"])
        text, _ = review(repo, format="markdown")
        self.assertIn("| tests 0 (3 seeds untested, 2 HEURISTIC) |", text)
        # Nothing written anywhere: every untested seed stays FACT and the title reads as it did.
        git(repo, "checkout", "-q", "--", ".")
        write(repo, "app/solo.py", files["app/solo.py"].replace("return 1", "return 3"))
        answer, _ = review(repo)
        self.assertEqual(answer["tests"]["untested_seeds"],
                         [{"qname": "app::solo::solitary_helper", "tier": "FACT", "possible_count": 0,
                           "possible_first": None}])
        text, _ = review(repo, format="markdown")
        self.assertIn("| tests 0 (1 seeds untested) |", text)

    def test_a_revision_that_does_not_resolve(self):
        repo = self.orders_repo()
        with self.assertRaisesRegex(ValueError, "^not a git work tree or unknown rev --output=x: "):
            review(repo, base="--output=x")
        self.assertFalse(os.path.exists(os.path.join(repo, "x")))


@unittest.skipUnless((EXPRESS / "lib").is_dir(), "express corpus package not installed")
class Express(HistoryCase):
    def test_a_deleted_function(self):
        repo = self.repo("express")
        shutil.copy(EXPRESS / "index.js", os.path.join(repo, "index.js"))
        shutil.copytree(EXPRESS / "lib", os.path.join(repo, "lib"))
        commit(repo, "express")
        view = pathlib.Path(repo) / "lib" / "view.js"
        source = view.read_text()
        start = source.index("function tryStat(")
        end = source.index("\n}\n", start) + 3
        view.write_text(source[:start] + source[end:])
        answer, _ = review(repo)
        removed = [n for n in answer["changed"] if n["change"] == "removed"]
        self.assertIn("lib::view::tryStat", [n["qname"] for n in removed])
        calls = [e for e in answer["edges"]
                 if (e["change"], e["category"], e["from_qname"], e["to_qname"]) ==
                 ("removed", "CALLS", "lib::view", "lib::view::tryStat")]
        self.assertEqual(len(calls), 1, answer["edges"])
        self.assertEqual((calls[0]["tier"], calls[0]["site_file"]), ("fact", "lib/view.js"))
        self.assertFalse(answer["blocking"])
        text, _ = review(repo, format="markdown", markdown_rows=100)
        fact = text[text.index("#### fact"):]
        row = next(l for l in fact.splitlines() if l.startswith("| - | CALLS | `lib::view` | `lib::view::tryStat` |"))
        self.assertRegex(row.split(" | ")[4], r"^lib/view\.js:\d+ \(at HEAD\)$")

if __name__ == "__main__":
    unittest.main()
