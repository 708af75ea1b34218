"""An incremental build answers exactly as a full build of the same tree does.

For each benchmark package of a language (copied into a temporary directory,
so the parse cache never lands in the source tree), a child process builds it
with a cold parse cache, then again with nothing changed, then after one file
changed (a line prepended, so every later line moves), one file deleted and one
file added (a copy of another under a new name), every file changed, then one
again, with the parse cache's delta damaged, and with a delta left from an
earlier cache file beside a later one, and compares each incremental
graph with a full build of the same tree: nodes_json(), edges_json(), every
node's cells and the parse errors, byte for byte. A rebuild with nothing
changed must be served from the build memo, and every other one must not. For
one package, inputs other than source files change too: an option to generate,
the repository's overlay configuration, the memo file itself (damaged) and a
document.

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
# The package whose non-source inputs change as well (small, so that the extra
# builds cost little).
INPUTS_PACKAGE = "express"
# The line an incremental build prints when the memo served it.
MEMO_SERVED = "served from build_memo.bin"
STEPS = ["cold cache", "no change", "one file changed", "one file deleted", "one file added", "every file changed",
         "one more file changed", "the cache delta damaged", "another change to that file",
         "a cache delta of another cache file"]
# Lines that show which road a step's save or load took.
DELTA_SAVED = " in parse_cache.delta ("
WHOLE_SAVED = " entries (btree, lz4 "
DELTA_REFUSED = "[incremental] parse_cache.delta not used ("
INPUT_STEPS = ["an option changed", "the overlay configuration changed", "no change again", "the memo damaged",
               "a document changed"]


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


def child_main(repo, change_inputs):
    """Prints one JSON object: step name -> null when equal, else the first difference."""
    import vesk_py
    sys.path.insert(0, str(SOURCE_DIR / "binding" / "tests"))
    from stderr_capture import quiet
    files = code_files(repo)
    steps = {}

    def compare(step, served, road=None, **options):
        built, err = quiet(lambda: vesk_py.generate(repo, incremental=True, **options))
        if (MEMO_SERVED in err) != served:
            steps[step] = {"memo served": MEMO_SERVED in err, "expected": served}
            return
        if road and road not in err:
            steps[step] = {"missing line": road, "lines": err[-3000:]}
            return
        inc = graph_text(built)
        full = graph_text(vesk_py.generate(repo, **options))
        if inc == full:
            steps[step] = None
            return
        at = next((i for i, (a, b) in enumerate(zip(inc, full)) if a != b), min(len(inc), len(full)))
        steps[step] = {"at": at, "incremental": inc[max(0, at - 120):at + 120], "full": full[max(0, at - 120):at + 120]}

    compare("cold cache", False)
    compare("no change", True)
    if change_inputs:
        compare("an option changed", False, overlay=False)
        os.makedirs(os.path.join(repo, ".vesk"), exist_ok=True)
        with open(os.path.join(repo, ".vesk", "overlay.toml"), "w", encoding="utf-8") as f:
            f.write('version = 1\n\n[walk]\nskip = ["lib/router/**"]\n')
        compare("the overlay configuration changed", False)
        compare("no change again", True)
        memo = os.path.join(repo, ".vesk", "graph", "build_memo.bin")
        with open(memo, "r+b") as f:
            f.seek(os.path.getsize(memo) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x10]))
        compare("the memo damaged", False)
        # A document's sections are kept with the documentation graph: a
        # changed document makes it again.
        with open(os.path.join(repo, "Readme.md"), "a", encoding="utf-8") as f:
            f.write("\n## Kept apart\nA section the last build did not see.\n")
        compare("a document changed", False)
    changed = files[len(files) // 2]
    with open(os.path.join(repo, changed), encoding="utf-8") as f:
        text = f.read()
    comment = "#" if changed.endswith(HASH_COMMENTS) else "//"
    with open(os.path.join(repo, changed), "w", encoding="utf-8") as f:
        f.write(f"{comment} moved one line down\n" + text)
    compare("one file changed", False)
    os.remove(os.path.join(repo, files[0]))
    compare("one file deleted", False)
    source = files[-1]
    stem, dot, ext = source.rpartition(".")
    added = f"{stem}_copy.{ext}"
    shutil.copyfile(os.path.join(repo, source), os.path.join(repo, added))
    compare("one file added", False)

    def append_line(rel, text):
        with open(os.path.join(repo, rel), "a", encoding="utf-8") as f:
            f.write(("#" if rel.endswith(HASH_COMMENTS) else "//") + f" {text}\n")

    # Past the delta's share: the whole cache file written, the delta gone.
    for rel in code_files(repo):
        append_line(rel, "every file")
    compare("every file changed", False, WHOLE_SAVED)
    # The file added is built under every package's configuration (the
    # overlay of one may skip the file changed above).
    delta = os.path.join(repo, ".vesk", "graph", "parse_cache.delta")
    append_line(added, "one more")
    compare("one more file changed", False, DELTA_SAVED)
    if not os.path.isfile(delta):
        print(json.dumps(steps))
        return
    with open(delta, "rb") as f:
        first_delta = f.read()
    damaged = bytearray(first_delta)
    damaged[len(damaged) // 2] ^= 0x10
    with open(delta, "wb") as f:
        f.write(damaged)
    compare("the cache delta damaged", False, DELTA_REFUSED + "body decode)")
    append_line(added, "another")
    compare("another change to that file", False, DELTA_SAVED)
    # The first delta again, beside the file written since.
    with open(delta, "wb") as f:
        f.write(first_delta)
    compare("a cache delta of another cache file", False, DELTA_REFUSED + "made for another cache file)")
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
            args = [sys.executable, __file__, "--child", repo] + (["--inputs"] if name == INPUTS_PACKAGE else [])
            proc = subprocess.run(args, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr[-3000:])
        steps = json.loads(proc.stdout.strip().splitlines()[-1])
        expected = STEPS[:2] + (INPUT_STEPS if name == INPUTS_PACKAGE else []) + STEPS[2:]
        self.assertEqual(list(steps), expected)
        for step, difference in steps.items():
            self.assertIsNone(difference, f"{name}, {step}: {json.dumps(difference, indent=1)}")

    def test_packages(self):
        for name in PACKAGES:
            with self.subTest(package=name):
                self.check_package(name)


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--child":
        child_main(sys.argv[2], sys.argv[3:] == ["--inputs"])
    else:
        unittest.main()
