"""git for tests that make small repositories: a fixed identity, and neither
the user's nor the system's configuration (signing, hooks, templates)."""
import os
import shutil
import subprocess
import tempfile
import unittest

GIT_ENV = {
    "GIT_AUTHOR_NAME": "T", "GIT_AUTHOR_EMAIL": "t@example.com", "GIT_COMMITTER_NAME": "T",
    "GIT_COMMITTER_EMAIL": "t@example.com", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
}


def git(repo, *args, stdin=None, when=None):
    """Runs git in `repo`, raising on failure; `when` (seconds since the epoch)
    dates a commit. Returns the standard output, stripped."""
    env = dict(os.environ, **GIT_ENV)
    if when is not None:
        env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"@{when} +0000"
    out = subprocess.run(["git", "-C", str(repo), *args], input=stdin, capture_output=True, env=env, check=True)
    return out.stdout.decode().strip()


class ScratchCase(unittest.TestCase):
    """Each test gets a fresh directory (`self.tmp`) and, inside it, a TMPDIR
    of its own (`self.scratch`), so a test sees what a revision build leaves
    behind in its temporary folder."""

    prefix = "vesk_"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.prefix)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.scratch = os.path.join(self.tmp, "scratch")
        os.mkdir(self.scratch)
        self.addCleanup(_restore_env, "TMPDIR", os.environ.get("TMPDIR"))
        os.environ["TMPDIR"] = self.scratch


def _restore_env(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value
