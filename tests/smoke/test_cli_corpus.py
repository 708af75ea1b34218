"""Real-code smoke suite for command-line commands: files from pinned Debian
packages (scripts/setup.sh downloads and unpacks them under
tests/corpus/debian; never installed nor committed), copied with their
relative paths into one scratch repository built in a child process, so that
a crash shows as a failed child rather than a dead test runner.

Checked by hand against the files: cobra 1.6.1's doc/man_docs_test.go
declares root, aaa, bbb and ccc on one line each; celery 5.2.6's
celery/bin/amqp.py registers exchange.declare on exchange_declare;
illuminate/console 8.83.26's ScheduleRunCommand.php names schedule:run in its
$name property; thor 1.2.1's lib/thor/runner.rb describes install, version,
uninstall, update, installed and list; clap 4.0.32's examples/git-derive.rs
and examples/git.rs (each built alone) declare git with clone, diff, push,
add, stash, pop and apply, and git.rs's builder calls start no process.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_cli_corpus.py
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
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
# package -> (folder inside the package, files relative to it)
FILES = {
    "golang-github-spf13-cobra-dev": ("usr/share/gocode/src/github.com/spf13/cobra", ["doc/man_docs_test.go"]),
    "python3-celery": ("usr/lib/python3/dist-packages", ["celery/bin/amqp.py"]),
    "php-illuminate-console": ("usr/share/php/Illuminate/Console", ["Scheduling/ScheduleRunCommand.php"]),
    "ruby-thor": ("usr/share/rubygems-integration/all/gems/thor-1.2.1", ["lib/thor/runner.rb"]),
}
CLAP = ("librust-clap-dev", "usr/share/cargo/registry/clap-4.0.32")
CLAP_EXAMPLES = ("examples/git-derive.rs", "examples/git.rs")
GIT_COMMANDS = ["cli:add", "cli:apply", "cli:clone", "cli:diff", "cli:git", "cli:pop", "cli:push", "cli:stash"]
CHILD_TIMEOUT = 120


def child_main(only=None):
    import vesk_py

    files = {CLAP[0]: (CLAP[1], [only])} if only else FILES
    with tempfile.TemporaryDirectory() as tmp:
        for package, (folder, names) in files.items():
            for name in names:
                target = pathlib.Path(tmp) / package / name
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(DEBIAN / package / folder / name, target)
        g = vesk_py.generate(tmp)
        kinds = {str(k): v for k, v in vesk_py.kind_names()}
        categories = {str(k): v for k, v in vesk_py.category_names()}
        nodes = json.loads(g.nodes_json())
        qname = {n["id"]: n["qname"] for n in nodes}
        commands = sorted(n["qname"] for n in nodes if kinds.get(str(n["kind"])) == "CLI_COMMAND")
        invocations = sorted(n["qname"] for n in nodes if kinds.get(str(n["kind"])) == "CLI_INVOCATION")
        handled = sorted(f"{qname.get(e['from'])} -> {qname.get(e['to'])}" for e in json.loads(g.edges_json())
                         if categories.get(str(e["category"])) == "HANDLED_BY" and
                         qname.get(e["from"], "").startswith("cli:"))
        sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "commands": commands,
                                     "invocations": invocations, "handled": handled}))
    return 0


class CliCorpusSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn(*FILES, CLAP[0])
        missing = [str(DEBIAN / p) for p in (*FILES, CLAP[0]) if not (DEBIAN / p).is_dir()]
        if missing:
            raise AssertionError(f"CLI corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        cls.procs = {key: subprocess.run([sys.executable, __file__, "--child", *([key] if key else [])],
                                         capture_output=True, text=True, timeout=CHILD_TIMEOUT)
                     for key in ("", *CLAP_EXAMPLES)}

    def outcome(self, key=""):
        proc = self.procs[key]
        self.assertEqual(proc.returncode, 0, f"{key or 'build'} exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        return json.loads(proc.stdout)

    def test_cobra_one_line_commands(self):
        commands = self.outcome()["commands"]
        for name in ("root", "aaa", "bbb", "ccc"):
            self.assertIn(f"cli:{name}", commands)

    def test_handlers_of_celery_laravel_and_thor_commands(self):
        handled = self.outcome()["handled"]
        self.assertIn("cli:exchange.declare -> python3-celery::celery::bin::amqp::exchange_declare", handled)
        self.assertIn("cli:schedule:run -> php-illuminate-console::Scheduling::ScheduleRunCommand", handled)
        for name in ("install", "version", "uninstall", "update", "installed", "list"):
            self.assertIn(f"cli:{name} -> ruby-thor::lib::thor::runner::Thor::Runner::{name}", handled)

    def test_clap_examples_declare_the_git_commands(self):
        for example in CLAP_EXAMPLES:
            out = self.outcome(example)
            self.assertEqual(out["commands"], GIT_COMMANDS, example)
            self.assertEqual(out["invocations"], [], example)

    def test_no_parse_errors(self):
        for key in self.procs:
            self.assertEqual(self.outcome(key)["parse_errors"], [], key)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2] if len(sys.argv) > 2 else None))
    unittest.main()
