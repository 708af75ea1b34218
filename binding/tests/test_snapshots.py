"""The snapshot calls through the module: tests_ingest and history_sync."""

import json
import os
import pathlib
import subprocess
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

JUNIT = (
    '<testsuites><testsuite name="s"><testcase name="ok"/><testcase name="bad">'
    '<failure message="boom">trace</failure></testcase></testsuite></testsuites>'
)

SUMMARY_KEYS = [
    "reports", "junit_files", "log_files", "lcov_files", "cases", "failed", "errors", "skipped", "passed",
    "stored", "redacted", "covered_files", "runs", "seq", "report_errors",
]


def git(repo, *args):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=repo)
    subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@e", *args],
                   check=True, capture_output=True, env=env)


class TestsIngest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = self.tmp.name
        self.report = os.path.join(self.repo, "report.xml")
        with open(self.report, "w") as f:
            f.write(JUNIT)

    def tearDown(self):
        self.tmp.cleanup()

    def ingest(self, **kw):
        with captured_stderr() as err:
            out = vesk_py.tests_ingest(self.repo, **kw)
        return out, err[0]

    def test_one_junit_report(self):
        out, err = self.ingest(junit=[self.report])
        self.assertEqual(list(out), SUMMARY_KEYS)
        self.assertEqual((out["cases"], out["failed"], out["stored"], out["seq"]), (2, 1, 1, 0))
        self.assertEqual(out["reports"], ["report.xml"])
        self.assertEqual(os.path.getsize(os.path.join(self.repo, ".vesk", ".gitignore")), 145)
        self.assertIn("[tests] ingest repo=", err)
        self.assertIn(" surface=binding\n", err)

    def write_report(self, name, text):
        path = os.path.join(self.repo, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_two_reports_of_one_run_count_each_failure_once(self):
        # pytest's JUnit file and its log of the same run: two failures, not four.
        junit = self.write_report(
            "junit.xml", '<testsuites><testsuite name="pytest">'
                         '<testcase classname="tests.test_cli.TestRun" name="test_exit"><failure message="m1"/></testcase>'
                         '<testcase classname="tests.test_cli" name="test_help[long]"><error message="m2"/></testcase>'
                         '<testcase classname="tests.test_cli" name="test_ok"/></testsuite></testsuites>')
        log = self.write_report(
            "pytest.log", "=== short test summary info ===\n"
                          "FAILED tests/test_cli.py::TestRun::test_exit - AssertionError: 1 != 0\n"
                          "ERROR tests/test_cli.py::test_help[long] - KeyError\n"
                          "FAILED tests/test_cli.py::test_other - only the log has it\n")
        out, _ = self.ingest(junit=[junit], logs=[log])
        self.assertEqual((out["failed"], out["errors"], out["stored"], out["passed"]), (2, 1, 3, 1))
        rows = [json.loads(line) for line in
                (pathlib.Path(self.repo) / ".vesk" / "test-snapshot" / "cases.jsonl").read_text().splitlines()]
        self.assertEqual(sorted((r["name"], r["report"], r.get("file")) for r in rows),
                         [("test_exit", "junit.xml", "tests/test_cli.py"),
                          ("test_help[long]", "junit.xml", "tests/test_cli.py"),
                          ("test_other", "pytest.log", "tests/test_cli.py")])
        # One report naming a test twice (a rerun) keeps both rows: that is the report's own account.
        self.write_report("junit.xml", '<testsuite name="pytest">' +
                          2 * '<testcase classname="t" name="flaky"><failure/></testcase>' + '</testsuite>')
        again, _ = self.ingest(junit=[junit], reset=True)
        self.assertEqual(again["stored"], 2)

    def test_refusals_write_nothing(self):
        for kw, message in [({}, "no test reports given (JUnit XML, CI log or lcov)"),
                            ({"junit": None, "logs": [], "lcov": ()},
                             "no test reports given (JUnit XML, CI log or lcov)"),
                            ({"junit": [self.report], "window": 0}, "the test-run window must keep at least 1 run")]:
            with self.assertRaises(ValueError) as cm:
                self.ingest(**kw)
            self.assertEqual(str(cm.exception), message)
        self.assertFalse(os.path.exists(os.path.join(self.repo, ".vesk")))

    def test_missing_report_beside_a_good_one(self):
        missing = os.path.join(self.repo, "missing.xml")
        out, err = self.ingest(junit=[pathlib.Path(missing), pathlib.Path(self.report)], window=1, reset=True)
        self.assertEqual(out["reports"], ["report.xml"])
        self.assertEqual(len(out["report_errors"]), 1)
        self.assertEqual(list(out["report_errors"][0]), ["report", "reason"])
        self.assertTrue(out["report_errors"][0]["reason"].startswith("read: "))
        self.assertIn("[tests] skip report=", err)

    def test_argument_types(self):
        for kw in [{"junit": "a.xml"}, {"junit": [1]}, {"window": -1}, {"reset": 1}]:
            with self.assertRaises((TypeError, ValueError)):
                vesk_py.tests_ingest(self.repo, **kw)
        with self.assertRaises(TypeError):
            vesk_py.tests_ingest(os.fsencode(self.repo), junit=[self.report])


class HistorySync(unittest.TestCase):
    def test_refusals(self):
        with tempfile.TemporaryDirectory() as repo:
            with self.assertRaises(ValueError) as cm:
                vesk_py.history_sync(repo, max_commits=0)
            self.assertEqual(str(cm.exception), "max_commits must be at least 1")
            git(repo, "init", "-q")
            with self.assertRaises(ValueError) as cm:
                vesk_py.history_sync(repo)
            self.assertEqual(str(cm.exception), f"{repo} has no commits: HEAD does not name a commit")
            with self.assertRaises(TypeError):
                vesk_py.history_sync(os.fsencode(repo))
            self.assertFalse(os.path.exists(os.path.join(repo, ".vesk")))

    def test_defaults(self):
        with tempfile.TemporaryDirectory() as repo:
            git(repo, "init", "-q")
            git(repo, "commit", "-q", "--allow-empty", "-m", "first")
            with captured_stderr() as err:
                out = vesk_py.history_sync(repo)
            self.assertEqual(list(out), ["head", "commits", "files", "renames", "binary", "blame_files", "runs"])
            self.assertEqual(len(out["head"]), 40)
            self.assertEqual(out["commits"], 1)
            self.assertIn(f"head={out['head'][:12]} commits=1 files=0 renames=0 binary=0 blame_files=0 runs=0 "
                          "window=max:2000 surface=binding\n", err[0])

    def test_a_since_git_cannot_read_leaves_the_snapshot_as_it_was(self):
        with tempfile.TemporaryDirectory() as repo:
            git(repo, "init", "-q")
            git(repo, "commit", "-q", "--allow-empty", "-m", "first")
            snapshot = pathlib.Path(repo, ".vesk", "history-snapshot")
            with captured_stderr():
                self.assertEqual(vesk_py.history_sync(repo, since="2 weeks ago")["commits"], 1)
            before = {p.name: p.read_bytes() for p in snapshot.iterdir()}
            for since in ("garbage", "", "the day after tomorrow's lunch", "all", "false"):
                with self.subTest(since=since):
                    with captured_stderr(), self.assertRaises(ValueError) as cm:
                        vesk_py.history_sync(repo, since=since)
                    self.assertEqual(str(cm.exception),
                                     f'since "{since}" is not a date git reads (such as 2024-01-31 or 2 weeks ago); '
                                     "the snapshot is left as it was")
                    self.assertEqual({p.name: p.read_bytes() for p in snapshot.iterdir()}, before)
            # Texts git's date reader would take, read as an option or a
            # revision: refused before git runs, the argument named.
            for since, why in (("-1", "an option"), ("-n 1", "an option"), (" --all", "an option"),
                               ("HEAD..HEAD~1", "revision syntax"), ("@{1}", "revision syntax"),
                               ("HEAD^", "revision syntax"), ("main~3", "revision syntax")):
                with self.subTest(since=since):
                    with captured_stderr(), self.assertRaises(ValueError) as cm:
                        vesk_py.history_sync(repo, since=since)
                    self.assertEqual(str(cm.exception), "argument 'since': expected a date such as 2024-01-31 or "
                                     f"2 weeks ago, got {why} ({json.dumps(since)})")
                    self.assertEqual({p.name: p.read_bytes() for p in snapshot.iterdir()}, before)
            for since in ("2000-01-01", "2000-01-01T10:00:00", "@946684800", "1 week ago", "5.days"):
                with self.subTest(since=since), captured_stderr():
                    self.assertEqual(vesk_py.history_sync(repo, since=since)["commits"], 1)


if __name__ == "__main__":
    unittest.main()
