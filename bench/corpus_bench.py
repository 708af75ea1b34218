#!/usr/bin/env python3
"""Real-corpus benchmark: the build road over the npm packages of tests/corpus,
the Django, gin and cobra sources of tests/corpus/debian (Debian 12's
python3-django, golang-github-gin-gonic-gin-dev and golang-github-spf13-cobra-dev)
the java.net.http module of Debian 12's openjdk-17-source (extracted
from src.zip), the PHP and Ruby trees of the smoke suite (the Laravel
framework's Illuminate directories copied into one root, Symfony routing,
sinatra, activerecord and actionmailbox), the C++ sources of googletest
(Debian's googletest package, /usr/src/googletest), clap's crate sources of
Debian 12's librust-clap-dev, and the C# programs of Debian 12's
gtk-sharp3-examples.

For each package (one repository each), and for the npm packages built together
with generate_many, one table row of:
  - floor: the CPU time tree-sitter alone takes to parse the files the build
    parses (bench/parse_floor.cc, one thread, fastest of several passes, each
    package in a process of its own), with the throughput of the data-entity
    and data-source extractors over the same files beside it (MB/s of source
    text);
  - full build: CPU time (all threads), wall time and peak resident size of a
    process that imports vesk_py and runs generate(repo);
  - no-change rebuild: generate(repo, incremental=True) in a fresh process when
    the parse cache already holds every file;
  - one-file rebuild: the same after one source file changed (a comment line
    appended to the median-sized parsed file, different text on every run);
  - load: load_from_gmap of the layout save_to wrote.
Every figure is measured in its own child process, the best of --repeat runs
(peak RSS: the largest). With --warm, each child makes the same call twice and
times the second: the cost from a long-lived host's second build or load on. The packages are copied into a temporary directory
first, so the parse cache and the stored layout never land in the source tree.

Goals, each printed beside its figure ("ok" when met, else how far off):
full-build CPU at most 2.5x the floor; no-change rebuild at most 5% and one-file
rebuild at most 10% of the full build's CPU; load at most 5% of it; peak memory
within twice the largest parse tree per worker plus the source bytes (the "aim"
column). All shares compare CPU time (user + system of the measuring process),
which a loaded machine disturbs far less than wall time.

"npm-corpus" builds every package under tests/corpus/node_modules, dependencies
included, as one repository (about 7 MB of TypeScript and JavaScript).

Usage (after `make build bench`, or a build of vesk_py and vesk_parse_floor):
  python3 bench/corpus_bench.py [--build build] [--repeat 5] [--threads N] [--warm] [--markdown]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = ROOT / "tests" / "corpus"
# Python packages unpacked by scripts/setup.sh: name -> the package directory,
# copied under a repository root of its own.
DEBIAN = {"django": CORPUS / "debian" / "python3-django" / "usr" / "lib" / "python3" / "dist-packages" / "django"}
# Go packages unpacked by scripts/setup.sh: name -> the package directory, which
# is the repository root itself (as in the Go smoke suite).
GO = {
    "gin": CORPUS / "debian" / "golang-github-gin-gonic-gin-dev" / "usr/share/gocode/src/github.com/gin-gonic/gin",
    "cobra": CORPUS / "debian" / "golang-github-spf13-cobra-dev" / "usr/share/gocode/src/github.com/spf13/cobra",
}
# PHP and Ruby trees unpacked by scripts/setup.sh: name -> the directories
# copied, in order, into one repository root.
GEMS = "usr/share/rubygems-integration/all/gems"
TREES = {
    "illuminate": [CORPUS / "debian" / p / "usr/share/php/Illuminate"
                   for p in ("php-laravel-framework", "php-illuminate-database", "php-illuminate-routing",
                             "php-illuminate-http", "php-illuminate-notifications")],
    "symfony-routing": [CORPUS / "debian" / "php-symfony-routing" / "usr/share/php/Symfony/Component/Routing"],
    "sinatra": [CORPUS / "debian" / "ruby-sinatra" / GEMS / "sinatra-3.0.5" / "lib"],
    "activerecord": [CORPUS / "debian" / "ruby-activerecord" / GEMS / "activerecord-6.1.7.10"],
    "actionmailbox": [CORPUS / "debian" / "ruby-actionmailbox" / GEMS / "actionmailbox-6.1.7.10"],
    "googletest": [pathlib.Path("/usr/src/googletest")],
    "clap": [CORPUS / "debian" / "librust-clap-dev" / "usr/share/cargo/registry/clap-4.0.32"],
    "gtk-sharp-examples": [CORPUS / "debian" / "gtk-sharp3-examples" / "usr/share/gtk-sharp3-examples"],
}
# Modules of a JDK source archive: name -> (src.zip, member prefix), the
# module's files extracted as one repository root.
JDK_SRC_ZIP = CORPUS / "debian" / "openjdk-17-source" / "usr" / "lib" / "jvm" / "openjdk-17" / "lib" / "src.zip"
ZIPPED = {"jdk-java.net.http": (JDK_SRC_ZIP, "java.net.http/")}
# Every installed npm package as one repository.
NPM_CORPUS = "npm-corpus"
# Line comments for the one-file change, by extension; "//" elsewhere.
HASH_COMMENTS = (".py", ".rb", ".ex", ".exs", ".tf")

# Runs in the child: one measured call, then one JSON line.
CHILD = r"""
import gc, json, os, resource, sys, time
import vesk_py
mode, args = sys.argv[1], sys.argv[2:]
EDIT_COMMENT = os.environ.get("VESK_BENCH_COMMENT", "//")
edit_path = None
if mode == "edit":
    # The first argument is the file to change before the timed rebuild.
    edit_path, args, mode = args[0], args[1:], "incremental"
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
def call():
    if mode == "full":
        return vesk_py.generate_many(args) if len(args) > 1 else vesk_py.generate(args[0])
    if mode == "incremental":
        return vesk_py.generate_many(args, incremental=True) if len(args) > 1 else vesk_py.generate(args[0], incremental=True)
    if mode == "save":
        g = vesk_py.generate_many(args[1:]) if len(args) > 2 else vesk_py.generate(args[1])
        g.save_to(args[0])
        return g
    return vesk_py.load_from_gmap(args[0], rebuild=False)
if os.environ.get("VESK_BENCH_WARM") == "1" and mode != "save":
    # The same call once before, in this process: what a long-lived host pays
    # from its second build or load on, once the heap holds memory it reuses.
    first = call()
    del first
    gc.collect()
if edit_path:
    with open(edit_path, "a", encoding="utf-8") as f:
        f.write(EDIT_COMMENT + " bench edit " + str(time.time_ns()) + "\n")
base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
c0, w0 = cpu(), time.perf_counter()
g = call()
c1, w1 = cpu(), time.perf_counter()
print(json.dumps({"cpu": c1 - c0, "wall": w1 - w0, "rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  "base_rss_kb": base_rss, "nodes": g.node_count(), "edges": g.edge_count(),
                  "parse_errors": len(g.parse_errors)}))
"""


def run_child(build, mode, args, env):
    proc = subprocess.run([sys.executable, "-c", CHILD, mode, *args], capture_output=True, text=True, env=env,
                          timeout=1800)
    if proc.returncode != 0:
        sys.exit(f"{mode} {' '.join(args)} failed ({proc.returncode}):\n{proc.stderr[-3000:]}")
    return json.loads(proc.stdout.strip().splitlines()[-1]), proc.stderr


def best(build, mode, args, env, repeat):
    runs = [run_child(build, mode, args, env)[0] for _ in range(repeat)]
    out = dict(runs[0])
    out["cpu"] = min(r["cpu"] for r in runs)
    out["wall"] = min(r["wall"] for r in runs)
    out["rss_kb"] = max(r["rss_kb"] for r in runs)
    out["base_rss_kb"] = min(r["base_rss_kb"] for r in runs)
    return out


def floor(build, repos, repeat):
    exe = pathlib.Path(build) / "bench" / "vesk_parse_floor"
    if not exe.is_file():
        sys.exit(f"{exe} missing: make bench, or cmake --build {build} --target vesk_parse_floor")
    proc = subprocess.run([str(exe), "--repeat", str(repeat), *repos], capture_output=True, text=True, timeout=1800)
    if proc.returncode != 0:
        sys.exit(f"parse floor failed:\n{proc.stderr[-3000:]}")
    return [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]


def extract_zip_module(zip_path, prefix, root):
    """The .java files under `prefix` of the archive, written below root;
    member names that would land outside root are refused."""
    import zipfile
    root.mkdir(parents=True)
    root = root.resolve()
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            name = info.filename
            if info.is_dir() or not name.startswith(prefix) or not name.endswith(".java"):
                continue
            rel = pathlib.PurePosixPath(name[len(prefix):])
            target = (root / rel).resolve()
            if rel.is_absolute() or ".." in rel.parts or "\\" in name or root not in target.parents:
                sys.exit(f"unsafe member name in {zip_path}: {name!r}")
            target.parent.mkdir(parents=True, exist_ok=True)
            with z.open(info) as src, open(target, "xb") as dst:
                dst.write(src.read())
    return root


def prepare(packages, work):
    """Copies each package into a repository root of its own under work; returns name -> root."""
    repos = {}
    for p in packages:
        if p in ZIPPED:
            zip_path, prefix = ZIPPED[p]
            if not zip_path.is_file():
                sys.exit(f"{zip_path} missing: run scripts/setup.sh")
            repos[p] = str(extract_zip_module(zip_path, prefix, work / "repos" / p))
            continue
        if p in DEBIAN:
            if not DEBIAN[p].is_dir():
                sys.exit(f"{DEBIAN[p]} missing: run scripts/setup.sh")
            shutil.copytree(DEBIAN[p], work / "repos" / p / p, symlinks=True)
            repos[p] = str(work / "repos" / p)
            continue
        if p in TREES:
            for d in TREES[p]:
                if not d.is_dir():
                    sys.exit(f"{d} missing: run scripts/setup.sh")
                shutil.copytree(d, work / "repos" / p, symlinks=True, dirs_exist_ok=True)
            repos[p] = str(work / "repos" / p)
            continue
        if p in GO:
            if not GO[p].is_dir():
                sys.exit(f"{GO[p]} missing: run scripts/setup.sh")
            repos[p] = str(shutil.copytree(GO[p], work / "repos" / p, symlinks=True))
            continue
        if p == NPM_CORPUS:
            src = CORPUS / "node_modules"
            if not src.is_dir():
                sys.exit(f"{src} missing: run scripts/setup.sh")
            repos[p] = str(shutil.copytree(src, work / "repos" / p, symlinks=True))
            continue
        src = CORPUS / "node_modules" / p
        if not (src / "package.json").is_file():
            sys.exit(f"{src} missing: run scripts/setup.sh")
        repos[p] = str(shutil.copytree(src, work / "repos" / p, symlinks=True))
    return repos


def ms(s):
    return f"{s * 1000:.0f}" if s >= 0.0995 else f"{s * 1000:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="build directory (default: build)")
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure; the best counts (default 5)")
    parser.add_argument("--threads", type=int, help="VESK_THREADS for the builds (default: the engine's own)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--warm", action="store_true",
                        help="time the second of two identical calls in one process (a long-lived host's cost)")
    parser.add_argument("packages", nargs="*",
                        help="packages of tests/corpus, npm-corpus, django, gin, cobra, jdk-java.net.http or a PHP or "
                             "Ruby tree (default: all but npm-corpus)")
    args = parser.parse_args()

    npm = sorted(json.loads((CORPUS / "package.json").read_text())["dependencies"])
    packages = args.packages or npm + sorted(DEBIAN) + sorted(GO) + sorted(ZIPPED) + sorted(TREES)
    env = dict(os.environ)
    env["PYTHONPATH"] = str(pathlib.Path(args.build) / "python") + os.pathsep + env.get("PYTHONPATH", "")
    env.pop("VESK_NO_PERSIST", None)
    if args.threads:
        env["VESK_THREADS"] = str(args.threads)
    env.pop("VESK_BENCH_WARM", None)
    if args.warm:
        env["VESK_BENCH_WARM"] = "1"

    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-corpus-bench-"))
    try:
        repos = prepare(packages, work)
        rows = []
        # Each package's floor in a process of its own, as each build is: in
        # one process for all, the later packages' parses ran up to half
        # slower after the earlier ones (Django 470 ms alone, 740 ms last).
        floors = {f["repo"]: f for r in repos.values() for f in floor(args.build, [r], args.repeat)}
        # A package none of whose files the floor parses (Solidity only, say)
        # has no floor to compare with and no file to edit: it is left out.
        for p in [p for p in packages if not floors[repos[p]]["median_file"]]:
            print(f"{p}: no file the parse floor reads; left out", file=sys.stderr)
            packages.remove(p)
        groups = [(p, [repos[p]]) for p in packages]
        together = [repos[p] for p in packages
                    if p not in DEBIAN and p not in GO and p not in ZIPPED and p not in TREES and p != NPM_CORPUS]
        if len(together) > 1:
            groups.append((f"all {len(together)} npm together", together))
        for name, paths in groups:
            fl = {"files": sum(floors[r]["files"] for r in paths), "bytes": sum(floors[r]["bytes"] for r in paths),
                  "parse_cpu_s": sum(floors[r]["parse_cpu_s"] for r in paths),
                  "data_entities_cpu_s": sum(floors[r]["data_entities_cpu_s"] for r in paths),
                  "data_sources_cpu_s": sum(floors[r]["data_sources_cpu_s"] for r in paths),
                  "largest_tree": max(floors[r]["largest_tree_bytes"] for r in paths)}
            full = best(args.build, "full", paths, env, args.repeat)
            # Fill the parse caches, then time a rebuild that changes nothing.
            run_child(args.build, "incremental", paths, env)
            inc = best(args.build, "incremental", paths, env, args.repeat)
            median = floors[paths[0]]["median_file"]
            edited = os.path.join(paths[0], median)
            edit_env = dict(env)
            edit_env["VESK_BENCH_COMMENT"] = "#" if median.endswith(HASH_COMMENTS) else "//"
            one = best(args.build, "edit", [edited, *paths], edit_env, args.repeat)
            gdir = str(work / "layouts" / name.replace(" ", "-"))
            run_child(args.build, "save", [gdir, *paths], env)
            load = best(args.build, "load", [gdir], env, args.repeat)
            if (load["nodes"], load["edges"]) != (full["nodes"], full["edges"]):
                sys.exit(f"{name}: the loaded graph differs from the built one")
            rows.append((name, fl, full, inc, one, load))
        # The engine's pool: VESK_THREADS, else the CPUs this process may run on.
        workers = args.threads or len(os.sched_getaffinity(0))
        print_table(rows, args.markdown, workers)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def mbps(nbytes, seconds):
    """Throughput over the parsed files, in MB/s of source text."""
    return f"{nbytes / 1e6 / seconds:.0f}" if seconds else "-"


def print_table(rows, markdown, workers):
    head = ["package", "files", "KiB", "floor CPU ms", "build CPU ms", "x floor", "goal 2.5", "build wall ms",
            "peak RSS MiB", "aim MiB", "goal", "no-change CPU ms", "wall ms", "% of full", "goal 5", "one-file CPU ms",
            "wall ms", "% of full", "goal 10", "load CPU ms", "wall ms", "% of full", "goal 5", "nodes", "edges",
            "data entities MB/s", "data sources MB/s"]

    def share(part, full):
        return f"{100 * part['cpu'] / full['cpu']:.0f} / {100 * part['wall'] / full['wall']:.0f}"

    def against(value, goal, unit=""):
        """"ok" when value is within the goal, else how far past it."""
        if value <= goal:
            return "ok"
        return f"+{value - goal:.0f}{unit}" if unit else f"+{value - goal:.2f}"

    table = []
    for name, fl, full, inc, one, load in rows:
        aim = 2 * (workers * fl["largest_tree"] + fl["bytes"])
        ratio = full["cpu"] / fl["parse_cpu_s"] if fl["parse_cpu_s"] else None
        added_mib = (full["rss_kb"] - full["base_rss_kb"]) / 1024
        table.append([
            name, str(fl["files"]), f"{fl['bytes'] / 1024:.0f}", ms(fl["parse_cpu_s"]), ms(full["cpu"]),
            f"{ratio:.2f}" if ratio else "-", against(ratio, 2.5) if ratio else "-", ms(full["wall"]),
            f"{full['rss_kb'] / 1024:.0f} (+{added_mib:.0f})", f"{aim / 1048576:.0f}",
            against(added_mib, aim / 1048576, " MiB"),
            ms(inc["cpu"]), ms(inc["wall"]), share(inc, full), against(100 * inc["cpu"] / full["cpu"], 5, " pt"),
            ms(one["cpu"]), ms(one["wall"]), share(one, full), against(100 * one["cpu"] / full["cpu"], 10, " pt"),
            ms(load["cpu"]), ms(load["wall"]), share(load, full), against(100 * load["cpu"] / full["cpu"], 5, " pt"),
            str(full["nodes"]), str(full["edges"]),
            mbps(fl["bytes"], fl["data_entities_cpu_s"]), mbps(fl["bytes"], fl["data_sources_cpu_s"]),
        ])
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" if i == 0 else "---:" for i in range(len(head))) + "|")
        for r in table:
            print("| " + " | ".join(r) + " |")
        return
    widths = [max(len(h), *(len(r[i]) for r in table)) for i, h in enumerate(head)]
    print("  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(head, widths))))
    for r in table:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
    print("peak RSS: the whole process (Python and the module), in brackets what the build added to it "
          "(with --warm: what the second build added); aim: twice the largest parse tree per worker plus the "
          "source bytes; % of full: CPU time / wall time against the full build's; goal columns: ok, or how far "
          "past the goal (pt: percentage points of the full build's CPU).")


if __name__ == "__main__":
    main()
