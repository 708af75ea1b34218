"""Real-code smoke suite for scheduled jobs: Debian's python3-celery 5.2.6-5 and
the examples python3-apscheduler 3.9.1-2 ships (scripts/setup.sh downloads and
unpacks them under tests/corpus/debian; never installed nor committed), each
built as one repository in a child process so that a crash names its package.

Checked by hand against the sources: celery/beat.py schedules the result
cleanup task at 4 a.m. and shows another beat entry in a docstring (dropped by
the code guard); the blocking scheduler example runs tick every three seconds;
the Redis job store example uses a 'date' trigger, which is no schedule.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_cron_corpus.py
"""

import json
import os
import pathlib
import subprocess
import sys
import unittest

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
REPOS = {"celery": DEBIAN / "python3-celery" / "usr" / "lib" / "python3" / "dist-packages" / "celery",
         "aps": DEBIAN / "python3-apscheduler" / "usr" / "share" / "doc" / "python3-apscheduler" / "examples"}
CHILD_TIMEOUT = 300


def child_main(repo):
    import vesk_py

    g = vesk_py.generate(repo)
    kinds = {str(k): v for k, v in vesk_py.kind_names()}
    categories = {str(k): v for k, v in vesk_py.category_names()}
    nodes = json.loads(g.nodes_json())
    qname = {n["id"]: n["qname"] for n in nodes}
    jobs = sorted(n["qname"] for n in nodes if kinds.get(str(n["kind"])) == "CRON_JOB")
    edges = sorted({f"{categories.get(str(e['category']))} {qname.get(e['from'])} -> {qname.get(e['to'])}"
                    for e in json.loads(g.edges_json()) if qname.get(e["from"], "").startswith("cron:")})
    sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "jobs": jobs, "edges": edges}))
    return 0


class CronCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("python3-celery", "python3-apscheduler")
        missing = [str(path) for path in REPOS.values() if not path.is_dir()]
        if missing:
            raise AssertionError(f"cron corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        for repo, path in REPOS.items():
            cls.results[repo] = subprocess.run([sys.executable, __file__, "--child", str(path)],
                                               capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    def outcome(self, repo):
        proc = self.results[repo]
        self.assertEqual(proc.returncode, 0, f"{repo}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        return json.loads(proc.stdout), proc.stderr

    def test_celery_beat_cleanup_and_docstring_dropped(self):
        out, err = self.outcome("celery")
        self.assertIn("cron:crontab('0', '4', '*'):celery.backend_cleanup", out["jobs"])
        self.assertRegex(err, r"\[code-guard\] cron lang=python dropped=[1-9]\d* path=beat\.py")

    def test_apscheduler_examples(self):
        out, err = self.outcome("aps")
        self.assertIn("cron:@every 3s:tick", out["jobs"])
        self.assertTrue(any(e.startswith("HANDLED_BY cron:@every 3s:tick -> ") and e.endswith("tick")
                            for e in out["edges"]), out["edges"])
        self.assertNotRegex(err, r"\[cron\] code .* path=jobstores/redis_\.py")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
