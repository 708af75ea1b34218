"""A repository whose git remote carries credentials: the build names it by the
remote without them, and neither standard error nor the stored graph carries
the user name and password (of the remote or of a URL in the code)."""

import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr

REMOTE = "https://u:p@gitserver:8443/Team/App.git/"
SOURCE = 'export function main() { return fetch("https://u:p@gitserver:8443/orders"); }\n'


class RemoteCredentials(unittest.TestCase):
    def test_key_without_credentials_nothing_printed_or_stored(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = pathlib.Path(tmp) / "app"
            (repo / ".git").mkdir(parents=True)
            (repo / ".git" / "config").write_text(f'[core]\n\tbare = false\n[remote "origin"]\n\turl = {REMOTE}\n')
            (repo / "src").mkdir()
            (repo / "src" / "a.ts").write_text(SOURCE)

            with captured_stderr() as err:
                g = vesk_py.generate(str(repo))
                g.save_to_default(str(repo))
                listed = g.nodes_json() + g.edges_json()
            self.assertIn("[repo-id] source=git-remote key=git:gitserver/team/app ", err[0])
            self.assertNotIn("u:p", err[0])
            self.assertNotIn("u:p", listed)

            stored = [p for p in (repo / ".vesk").rglob("*") if p.is_file()]
            self.assertTrue(stored)
            for path in stored:
                data = path.read_bytes()
                with self.subTest(path=path.name):
                    self.assertNotIn(b"u:p", data)
            # The client call is kept, its URL redacted rather than dropped.
            gmaps = b"".join(p.read_bytes() for p in stored if p.suffix == ".gmap")
            self.assertIn(b"https://***@gitserver:8443/orders", gmaps)


if __name__ == "__main__":
    unittest.main()
