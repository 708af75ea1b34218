#!/usr/bin/env python3
"""Writes binding/cmake/vesk_py.order: the functions of the extension module
that small builds run, in the order the module's link places them first.

A fresh process's build pays for every page of code it touches for the first
time (a fault, or on a virtual machine a page-table fill, some microseconds
each). Unordered, the functions a small build runs lie spread over most of the
module's 11 MiB of code; placed together they fill a few hundred pages.

Each sample repository (one or two per language, from tests/fixtures and the
corpus scripts/setup.sh unpacks) is copied to a temporary folder and run
four times under callgrind, collecting only inside generate() and
load_from_gmap(): a full build, a no-change rebuild, a load of the saved graph
and a rebuild after one file changed. The functions listed first are those of
the no-change road (where this cost weighs most), then the load's own (a
fresh process's load is as small a call), then the ones several languages
share, then each language's own, each group in name order so that the file
changes little from one run to the next. The grammars'
generated code is left out: it sits in one section per grammar, which a
listed name would move whole.

Usage (after a build of vesk_py; takes a few minutes):
  python3 scripts/code_order.py [--build build] [--jobs 2] [--out binding/cmake/vesk_py.order]
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
# The Java sample is unpacked from the JDK archive as the bench does it.
from corpus_bench import extract_zip_module  # noqa: E402
CORPUS = ROOT / "tests" / "corpus"
FIXTURES = ROOT / "tests" / "fixtures"
DEB = CORPUS / "debian"
GEMS = "usr/share/rubygems-integration/all/gems"
JDK_SRC_ZIP = DEB / "openjdk-17-source/usr/lib/jvm/openjdk-17/lib/src.zip"

# name -> (language, directories copied into one repository root); a missing
# directory (a corpus not unpacked) drops the sample with a note.
SAMPLES = {
    "express": ("typescript", [CORPUS / "node_modules/express"]),
    "react-query": ("typescript", [CORPUS / "node_modules/@tanstack/react-query"]),
    "flask": ("python", [DEB / "python3-flask/usr/lib/python3/dist-packages/flask"]),
    "cobra": ("go", [DEB / "golang-github-spf13-cobra-dev/usr/share/gocode/src/github.com/spf13/cobra"]),
    "sinatra": ("ruby", [DEB / "ruby-sinatra" / GEMS / "sinatra-3.0.5/lib"]),
    # A Rails engine: the Rails walks (routes, models, controllers, jobs) that
    # a plain Ruby library never reaches.
    "actionmailbox": ("ruby", [DEB / "ruby-actionmailbox" / GEMS / "actionmailbox-6.1.7.10"]),
    "symfony-routing": ("php", [DEB / "php-symfony-routing/usr/share/php/Symfony/Component/Routing"]),
    "reqwest": ("rust", [DEB / "librust-reqwest-dev/usr/share/cargo/registry"]),
    "googletest": ("cpp", [pathlib.Path("/usr/src/googletest/googletest/src"),
                           pathlib.Path("/usr/src/googletest/googletest/include")]),
    "csharp": ("csharp", [FIXTURES / "csharp"]),
    "kotlin": ("kotlin", [FIXTURES / "jvm/spring-kotlin", FIXTURES / "jvm/ktor-server"]),
    "scala": ("scala", [FIXTURES / "jvm/akka-http", FIXTURES / "jvm/play-app"]),
    "dart": ("dart", [FIXTURES / "dart"]),
    "swift": ("swift", [FIXTURES / "swift"]),
    "elixir": ("elixir", [FIXTURES / "phoenix"]),
    "terraform": ("terraform", [FIXTURES / "terraform"]),
    "solidity": ("solidity", [CORPUS / "node_modules/@openzeppelin"]),
}
# Java sources come from the JDK's source archive: its java.net.http module.
JAVA_SAMPLE = ("java.net.http", "java", JDK_SRC_ZIP, "java.net.http/")

# Runs under callgrind: one build of the given road, or the load of a saved
# graph ("save" builds and saves it, uncollected).
CHILD = r"""
import sys, vesk_py
mode, repo, gmap = sys.argv[1], sys.argv[2], sys.argv[3]
if mode == "load":
    vesk_py.load_from_gmap(gmap)
else:
    g = vesk_py.generate(repo, incremental=(mode != "full"))
    if mode == "save":
        g.save_to(gmap)
"""
# The functions whose addresses mark the end of the no-change road's code (the
# engine maps that stretch in at once at a process's first build) and the end
# of the listed code (mapped in at once before a build that parses): listed
# after the no-change road's functions and last.
MEMO_MARK = "vesk_engine_memo_road_end"
END_MARK = "vesk_engine_build_code_end"
# The binding's entry points: only their calls are collected.
ENTRIES = ("_ZN7vesk_py12_GLOBAL__N_18generateEP7_objectS2_S2_",
           "_ZN7vesk_py12_GLOBAL__N_113generate_manyEP7_objectS2_S2_",
           "_ZN7vesk_py12_GLOBAL__N_114load_from_gmapEP7_objectS2_S2_")
COMMENTS = {".py": "#", ".rb": "#", ".ex": "#", ".exs": "#", ".tf": "#"}


def copy_sample(dirs, root):
    root.mkdir(parents=True)
    for d in dirs:
        shutil.copytree(d, root, symlinks=True, dirs_exist_ok=True)


def edited_file(root):
    """The median-sized source file the sample's builds parse (a text file
    with a known comment syntax), for the one-file road."""
    exts = (".ts", ".tsx", ".js", ".py", ".go", ".rb", ".php", ".rs", ".cc", ".h", ".cs", ".kt", ".scala", ".dart",
            ".swift", ".ex", ".tf", ".sol", ".java")
    files = sorted((p.stat().st_size, str(p)) for p in root.rglob("*")
                   if p.is_file() and not p.is_symlink() and p.suffix in exts and ".vesk" not in p.parts)
    return pathlib.Path(files[len(files) // 2][1]) if files else None


def functions(out_file, module):
    """Names of the module's functions with collected cost in a callgrind
    output file (names compressed: "(n) name" once, "(n)" after)."""
    names, objects = {}, {}
    ob, found = None, set()
    pat = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(out_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pat.match(line)
            if not m:
                continue
            kind, ident, name = m.groups()
            table = objects if kind.endswith("ob") else names
            if name is not None:
                table[ident] = name
            if kind == "ob":
                ob = table.get(ident)
            elif kind == "fn" and ob is not None and os.path.basename(ob) == module:
                found.add(table.get(ident))
    found.discard(None)
    # callgrind marks a function's recursion levels with "'N"
    return {re.sub(r"'\d+$", "", n) for n in found}


def profile(name, language, root, build, work):
    """{road: functions} of one sample's builds and load."""
    env = dict(os.environ, PYTHONPATH=str(build / "python"), VESK_THREADS="1")
    env.pop("VESK_NO_PERSIST", None)
    module = "vesk_py.abi3.so"

    def run(mode, collect):
        cmd = [sys.executable, "-c", CHILD, mode, str(root), str(work / f"{name}.gmap")]
        if collect:
            out = work / f"{name}.{mode}.cg"
            cmd = ["valgrind", "--tool=callgrind", "--demangle=no", "--dump-line=no", f"--callgrind-out-file={out}",
                   *(f"--toggle-collect={e}" for e in ENTRIES), *cmd]
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
        if proc.returncode != 0:
            sys.exit(f"{name} {mode} failed:\n{proc.stderr[-2000:]}")
        return functions(out, module) if collect else None

    roads = {"full": run("full", True)}
    run("incremental", False)  # fills the parse cache and the build memo
    roads["no-change"] = run("incremental", True)
    run("save", False)
    roads["load"] = run("load", True)
    edited = edited_file(root)
    if edited is not None:
        with open(edited, "a", encoding="utf-8") as f:
            f.write(COMMENTS.get(edited.suffix, "//") + " edited\n")
        roads["one-file"] = run("incremental", True)
    print(f"{name} ({language}): " + ", ".join(f"{r} {len(fs)}" for r, fs in roads.items()), file=sys.stderr)
    return language, roads


def code_symbols(path):
    out = subprocess.run(["nm", "--defined-only", str(path)], capture_output=True, text=True, check=True).stdout
    return [parts[2] for parts in (line.split() for line in out.splitlines())
            if len(parts) == 3 and parts[1] in "tTwW"]


def orderable(build, module_path):
    """Names of the module's functions that can be placed one by one, each
    compiled into a section of its own: not the grammars' generated code (one
    section per grammar, which a listed name would move whole). A name several
    local functions share (the compiler's specialised copies of a library
    template, one per source batch, say) moves all of them: small, and those
    a build runs then lie together too."""
    grammars = set()
    for obj in (build / "parsers" / "grammars" / "CMakeFiles").glob("vesk_grammar_*/**/*.o"):
        grammars.update(code_symbols(obj))
    return set(code_symbols(module_path)) - grammars


def order(profiles, orderable_names):
    """The listed order: no-change road first (most languages first), then
    the rest of the load's road, then names several languages share, then
    each language's own."""
    languages = collections.defaultdict(set)
    no_change = collections.defaultdict(set)
    load = collections.defaultdict(set)
    for language, roads in profiles:
        for road, names in roads.items():
            for n in names:
                languages[n].add(language)
                if road == "no-change":
                    no_change[n].add(language)
                elif road == "load":
                    load[n].add(language)
    keyed = []
    for n, langs in languages.items():
        if n not in orderable_names:
            continue
        if n in no_change:
            key = (0, -len(no_change[n]), "")
        elif n in load:
            key = (1, -len(load[n]), "")
        elif len(langs) > 1:
            key = (2, -len(langs), "")
        else:
            key = (3, 0, next(iter(langs)))
        keyed.append((key, n))
    return [n for _, n in sorted(keyed)]


def listing(profiles, orderable_names):
    """The order with the marks: the memo road's after the no-change road's
    functions, the end mark last."""
    no_change = set().union(*(roads.get("no-change", set()) for _, roads in profiles))
    names = [n for n in order(profiles, orderable_names) if n not in (MEMO_MARK, END_MARK)]
    split = sum(1 for n in names if n in no_change)
    return names[:split] + [MEMO_MARK] + names[split:] + [END_MARK]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="build directory holding python/vesk_py*.so")
    parser.add_argument("--jobs", type=int, default=2, help="samples profiled at once (default 2)")
    parser.add_argument("--out", default=str(ROOT / "binding" / "cmake" / "vesk_py.order"))
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    module_path = build / "python" / "vesk_py.abi3.so"
    if not module_path.is_file():
        sys.exit(f"{module_path} missing: build vesk_py first")
    if shutil.which("valgrind") is None:
        sys.exit("valgrind missing")
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-code-order-"))
    try:
        jobs = []
        for name, (language, dirs) in SAMPLES.items():
            missing = [d for d in dirs if not d.is_dir()]
            if missing:
                print(f"{name}: {missing[0]} missing, left out (scripts/setup.sh unpacks the corpus)", file=sys.stderr)
                continue
            root = work / "repos" / name
            copy_sample(dirs, root)
            jobs.append((name, language, root))
        name, language, zip_path, prefix = JAVA_SAMPLE
        if zip_path.is_file():
            extract_zip_module(zip_path, prefix, work / "repos" / name)
            jobs.append((name, language, work / "repos" / name))
        else:
            print(f"{name}: {zip_path} missing, left out", file=sys.stderr)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            profiles = list(pool.map(lambda j: profile(*j, build, work), jobs))
        names = listing(profiles, orderable(build, module_path))
        header = ("# Functions of vesk_py placed first, in this order, by its link (scripts/code_order.py wrote\n"
                  "# this from callgrind profiles of small builds; a stale list only costs speed).\n")
        pathlib.Path(args.out).write_text(header + "".join(n + "\n" for n in names))
        print(f"{len(names)} functions written to {args.out}", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
