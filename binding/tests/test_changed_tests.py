"""A change's own tests seed nothing they call: the calls a test gains or
loses make no seed of what it calls, for the tests to run and for the impact
of the change alike; the changed test is the test to run. A small Python
application in a real git repository, changed in each of the ways a test
changes, against one change of the code itself."""

import unittest

import vesk_py
from stderr_capture import quiet
from test_history import HistoryCase, commit, write

APP = """def helper():
    return 1


def new_app():
    return helper()


def serve():
    return new_app()


def other():
    return 2
"""

TEST_A = """from app import new_app


def test_a():
    assert new_app()
"""

TEST_D = """from app import new_app


def test_d():
    assert new_app()
"""


class ChangedTests(HistoryCase):
    def app_repo(self, name):
        repo = self.repo(name)
        write(repo, "app.py", APP)
        write(repo, "tests/test_a.py", TEST_A)
        commit(repo, "app")
        return repo

    def test_tests_and_impact_of_each_change(self):
        # (what the working tree changes, tests to run as (qname, reason), impact qnames)
        cases = [
            ("a test file added that calls new_app",
             lambda repo: write(repo, "tests/test_d.py", TEST_D),
             [("tests::test_d", "changed_test"), ("tests::test_d::test_d", "changed_test")], set()),
            ("a test added beside another in its file",
             lambda repo: write(repo, "tests/test_a.py", TEST_A + "\n\ndef test_b():\n    assert new_app()\n"),
             [("tests::test_a::test_b", "changed_test")], set()),
            ("a test that now calls other as well",
             lambda repo: write(repo, "tests/test_a.py", TEST_A.replace(
                 "from app import new_app", "from app import new_app, other").replace(
                 "assert new_app()", "assert new_app() and other()")),
             [("tests::test_a", "changed_test"), ("tests::test_a::test_a", "changed_test")], set()),
            ("the only test of new_app deleted",
             lambda repo: write(repo, "tests/test_a.py", "from app import new_app\n"),
             [("tests::test_a", "changed_test")], set()),
            ("new_app itself edited",
             lambda repo: write(repo, "app.py", APP.replace("return helper()", "return helper() + 0")),
             [("tests::test_a::test_a", "tests_edge")], {"app::helper", "app::serve", "tests::test_a::test_a"}),
        ]
        for i, (name, change, tests, impact) in enumerate(cases):
            with self.subTest(name):
                repo = self.app_repo(f"repo{i}")
                change(repo)
                answer, _ = quiet(lambda: vesk_py.tests_for_rev(repo, signals=False))
                self.assertEqual([(t["qname"], t["reason"]) for t in answer["tests"]], tests)
                rev, _ = quiet(lambda: vesk_py.diff_impact_vs_rev(repo))
                self.assertEqual({r["qname"] for r in rev["impact"]["results"]}, impact)
                self.assertFalse([c["qname"] for c in rev["changed"] if c["change"] == "edge_endpoint" and c["seed"]])
                review, _ = quiet(lambda: vesk_py.review_vs_rev(repo))
                self.assertEqual([(t["qname"], t["reason"]) for t in review["tests"]["tests"]], tests)


if __name__ == "__main__":
    unittest.main()
