"""Smoke suite for declared wrappers over real code: rxjs 7.8.1 of the npm
corpus, copied beside a `.vesk/overlay.toml` declaring `ajax` as an HTTP
wrapper, built with `generate` in a child process.

Checked by hand against src/internal/ajax/ajax.ts: its doc-comment examples
(lines 21, 47, 178, 184, 218, 224, 248, 254) are commented sites and the
`ajax({ method, url, ... })` calls of lines 139-162 take no literal path, so
nothing is minted.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_wrapper_corpus.py
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
MODULES = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(SOURCE_DIR / "tests" / "corpus" / "node_modules")))
RXJS = MODULES / "rxjs"
CHILD_TIMEOUT = 300
AJAX_OVERLAY = 'version = 1\n\n[[wrapper]]\ncall = "ajax"\nkind = "http"\nmethod = "GET"\npath_arg = 0\n'


def child_main(repo):
    import vesk_py

    vesk_py.generate(repo)
    return 0


@unittest.skipUnless(RXJS.is_dir(), "rxjs is not installed in the npm corpus")
class WrapperCorpusSmoke(unittest.TestCase):
    def test_rxjs_ajax_sites(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = pathlib.Path(tmp) / "rxjs"
            shutil.copytree(RXJS, repo)
            (repo / ".vesk").mkdir()
            (repo / ".vesk" / "overlay.toml").write_text(AJAX_OVERLAY)
            proc = subprocess.run([sys.executable, __file__, "--child", str(repo)], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        self.assertNotIn("PANIC", proc.stderr)
        lines = [l for l in proc.stderr.splitlines() if l.startswith("[overlay] wrappers ")]
        self.assertEqual(len(lines), 1, proc.stderr[-2000:])
        self.assertIn(" stanzas=1 sites=14 minted=0 duplicate=0 skipped_nonliteral=6 skipped_comment=8 "
                      "skipped_invalid=0 ", lines[0])


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
