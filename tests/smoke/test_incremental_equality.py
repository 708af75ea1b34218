"""An incremental build answers exactly as a full build of the same tree does.

For each benchmark package of a language (copied into a temporary directory,
so the parse cache never lands in the source tree), a child process builds it
with a cold parse cache, then again with nothing changed, then after one file
changed (a line prepended, so every later line moves), one file deleted and one
file added (a copy of another under a new name), and compares each incremental
graph with a full build of the same tree: nodes_json(), edges_json(), every
node's cells and the parse errors, byte for byte.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_incremental_equality.py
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
CORPUS = SOURCE_DIR / "tests" / "corpus"
DEBIAN = CORPUS / "debian"
GEMS = "usr/share/rubygems-integration/all/gems"
GOCODE = "usr/share/gocode/src/github.com"
# One package per language family of the benchmark: name -> (Debian package or
# None, the directory copied as the repository root).
PACKAGES = {
    "express": (None, CORPUS / "node_modules" / "express"),
    "gin": ("golang-github-gin-gonic-gin-dev", DEBIAN / "golang-github-gin-gonic-gin-dev" / GOCODE / "gin-gonic" / "gin"),
    "sinatra": ("ruby-sinatra", DEBIAN / "ruby-sinatra" / GEMS / "sinatra-3.0.5" / "lib"),
    "symfony-routing": ("php-symfony-routing",
                        DEBIAN / "php-symfony-routing" / "usr/share/php/Symfony/Component/Routing"),
    "clap": ("librust-clap-dev", DEBIAN / "librust-clap-dev" / "usr/share/cargo/registry/clap-4.0.32"),
    "django-urls": ("python3-django",
                    DEBIAN / "python3-django" / "usr/lib/python3/dist-packages/django" / "urls"),
    "googletest": (None, pathlib.Path("/usr/src/googletest/googletest")),
}
CODE_SUFFIXES = (".ts", ".js", ".go", ".rb", ".php", ".rs", ".py", ".cc", ".h", ".java")
HASH_COMMENTS = (".py", ".rb")
CHILD_TIMEOUT = 600


def code_files(repo):
    """The repository's code files, sorted, as paths relative to it."""
    out = []
    for dirpath, dirnames, filenames in os.walk(repo):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in filenames:
            if name.endswith(CODE_SUFFIXES) and not name.endswith(".d.ts"):
                out.append(os.path.relpath(os.path.join(dirpath, name), repo))
    return sorted(out)


def graph_text(g):
    """Every answer compared: nodes, edges, each node's cells, parse errors."""
    nodes = g.nodes_json()
    cells = [(n["id"], g.node_cells(n["id"])) for n in json.loads(nodes)]
    return json.dumps({"nodes": nodes, "edges": g.edges_json(), "cells": cells,
                       "errors": sorted(g.parse_errors)})


def child_main(repo):
    """Prints one JSON object: step name -> null when equal, else the first difference."""
    import vesk_py
    files = code_files(repo)
    steps = {}

    def compare(step):
        inc = graph_text(vesk_py.generate(repo, incremental=True))
        full = graph_text(vesk_py.generate(repo))
        if inc == full:
            steps[step] = None
            return
        at = next((i for i, (a, b) in enumerate(zip(inc, full)) if a != b), min(len(inc), len(full)))
        steps[step] = {"at": at, "incremental": inc[max(0, at - 120):at + 120], "full": full[max(0, at - 120):at + 120]}

    compare("cold cache")
    compare("no change")
    changed = files[len(files) // 2]
    with open(os.path.join(repo, changed), encoding="utf-8") as f:
        text = f.read()
    comment = "#" if changed.endswith(HASH_COMMENTS) else "//"
    with open(os.path.join(repo, changed), "w", encoding="utf-8") as f:
        f.write(f"{comment} moved one line down\n" + text)
    compare("one file changed")
    os.remove(os.path.join(repo, files[0]))
    compare("one file deleted")
    source = files[-1]
    stem, dot, ext = source.rpartition(".")
    shutil.copyfile(os.path.join(repo, source), os.path.join(repo, f"{stem}_copy.{ext}"))
    compare("one file added")
    print(json.dumps(steps))


class IncrementalEqualsFull(unittest.TestCase):
    def check_package(self, name):
        debian, src = PACKAGES[name]
        if debian:
            debian_corpus.skip_if_withdrawn(debian)
        if not src.is_dir():
            self.skipTest(f"{src} missing: run scripts/setup.sh")
        with tempfile.TemporaryDirectory(prefix="vesk-inc-eq-") as tmp:
            repo = shutil.copytree(src, os.path.join(tmp, name), symlinks=True)
            proc = subprocess.run([sys.executable, __file__, "--child", repo], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr[-3000:])
        steps = json.loads(proc.stdout.strip().splitlines()[-1])
        self.assertEqual(list(steps), ["cold cache", "no change", "one file changed", "one file deleted",
                                       "one file added"])
        for step, difference in steps.items():
            self.assertIsNone(difference, f"{name}, {step}: {json.dumps(difference, indent=1)}")

    def test_packages(self):
        for name in PACKAGES:
            with self.subTest(package=name):
                self.check_package(name)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child_main(sys.argv[2])
    else:
        unittest.main()
