#!/usr/bin/env python3
"""What the build makes of each bench package, written down so that two builds
of the engine can be compared: a change that should touch one language's
reading must leave every other package's outputs byte-identical.

  python3 bench/output_digest.py write OUT [--build build] [packages...]
  python3 bench/output_digest.py compare OLD NEW

write builds each package of bench/corpus_bench.py (all but npm-corpus by
default) in a child process and stores OUT/<package>.json: nodes, edges, dense
text, parse errors, check(), gaps() and the service map, each sorted so the
file depends on the graph alone. compare prints, per package, identical or
what differs (nodes and edges gained and lost by kind and category, and the
other sections that changed), and exits 1 when anything differs.
"""

import argparse
import collections
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import corpus_bench  # noqa: E402

CHILD = r"""
import json, sys
import vesk_py
out, repo = sys.argv[1], sys.argv[2]
g = vesk_py.generate(repo)
nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
def key(n):
    return (n["qname"], n["kind"], n["path"], n["start_line"])
def ends(e):
    a, b = nodes.get(e["from"]), nodes.get(e["to"])
    return [list(key(a)) if a else e["from"], list(key(b)) if b else e["to"], e["category"]]
doc = {
    "nodes": sorted(([n["qname"], n["kind"], n["path"], n["start_line"], n["end_line"], n["confidence"],
                      sorted(n["roles"]), n["entry"], n["live"]] for n in nodes.values()), key=json.dumps),
    "edges": sorted((ends(e) for e in json.loads(g.edges_json())), key=json.dumps),
    "dense": g.dense_text(),
    "parse_errors": sorted((json.dumps(p, sort_keys=True, default=str) for p in g.parse_errors)),
    "check": g.check(),
    "gaps": g.gaps(),
    "service_map": g.service_map(),
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(doc, f, sort_keys=True, default=str)
"""


def write(args):
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    npm = sorted(json.loads((corpus_bench.CORPUS / "package.json").read_text())["dependencies"])
    packages = args.packages or (npm + sorted(corpus_bench.DEBIAN) + sorted(corpus_bench.GO)
                                 + sorted(corpus_bench.ZIPPED) + sorted(corpus_bench.TREES))
    env = dict(os.environ)
    env["PYTHONPATH"] = str(pathlib.Path(args.build).resolve() / "python") + os.pathsep + env.get("PYTHONPATH", "")
    env["VESK_NO_PERSIST"] = "1"
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-digest-"))
    try:
        repos = corpus_bench.prepare(packages, work)
        for p in packages:
            proc = subprocess.run([sys.executable, "-c", CHILD, str(out / (p.replace("/", "__") + ".json")), repos[p]],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env, timeout=1800)
            if proc.returncode != 0:
                sys.exit(f"{p}: {proc.stderr[-2000:]}")
            print(f"{p}: written", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def counted(rows, label):
    return collections.Counter(label(r) for r in rows)


def compare(args):
    old, new = pathlib.Path(args.old), pathlib.Path(args.new)
    differ = False
    for f in sorted(set(p.name for p in old.glob("*.json")) | set(p.name for p in new.glob("*.json"))):
        if not (old / f).is_file() or not (new / f).is_file():
            print(f"{f[:-5]}: only in {'new' if (new / f).is_file() else 'old'}")
            differ = True
            continue
        a, b = json.loads((old / f).read_text()), json.loads((new / f).read_text())
        if a == b:
            print(f"{f[:-5]}: identical")
            continue
        differ = True
        lines = []
        for section, label in (("nodes", lambda r: f"kind {r[1]}"), ("edges", lambda r: f"category {r[2]}")):
            sa = {json.dumps(r) for r in a[section]}
            sb = {json.dumps(r) for r in b[section]}
            gained = counted([json.loads(r) for r in sb - sa], label)
            lost = counted([json.loads(r) for r in sa - sb], label)
            if gained or lost:
                lines.append(f"  {section}: {len(a[section])} -> {len(b[section])}; gained {dict(gained)}, "
                             f"lost {dict(lost)}")
        for section in ("dense", "parse_errors", "check", "gaps", "service_map"):
            if a.get(section) != b.get(section):
                lines.append(f"  {section} differs")
        print(f"{f[:-5]}: differs")
        print("\n".join(lines))
    sys.exit(1 if differ else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("write")
    w.add_argument("out")
    w.add_argument("--build", default=str(corpus_bench.ROOT / "build"))
    w.add_argument("packages", nargs="*")
    c = sub.add_parser("compare")
    c.add_argument("old")
    c.add_argument("new")
    args = parser.parse_args()
    write(args) if args.cmd == "write" else compare(args)


if __name__ == "__main__":
    main()
