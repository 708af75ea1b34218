#!/usr/bin/env python3
"""vesk demo: builds one or more repositories into one graph, stores it, loads
it back and shows what the graph knows.

Usage: python3 examples/demo.py [REPO ...] [--find NAME] [--save DIR] [--verbose]

REPO defaults to examples/shop. A path with no project manifest of its own whose
subfolders hold projects (examples/shop holds web/, api/, payments/ and
recommendations/) counts as those
repositories; several repositories are built together, so that clients in one
pair with the routes of another. Run it through `make demo` (or
`make demo REPO=path`), which builds the module first and puts build/python on
PYTHONPATH.

Nothing is written into the repositories: the graph is stored in a temporary
directory (or in --save DIR) and loaded back from there.
"""

import argparse
import contextlib
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_REPO = os.path.relpath(os.path.join(HERE, "shop"))
# Files that mark a folder as a project of its own.
MANIFESTS = ("package.json", "go.mod", "pyproject.toml", "setup.py", "Cargo.toml", "pom.xml", "build.gradle",
             "build.gradle.kts", "composer.json", "Gemfile", "mix.exs", "pubspec.yaml", "Package.swift", ".git")
PACK_LINES = 14


def is_project(path):
    return any(os.path.exists(os.path.join(path, m)) for m in MANIFESTS)


def repositories(paths):
    """The repositories the paths name, in order, without repeats."""
    found = []
    for path in paths:
        chosen = [path]
        if os.path.isdir(path) and not is_project(path):
            subs = sorted(os.path.join(path, d) for d in os.listdir(path)
                          if not d.startswith(".") and os.path.isdir(os.path.join(path, d)))
            projects = [s for s in subs if is_project(s)]
            if len(projects) >= 2:
                chosen = projects
        for p in chosen:
            if os.path.realpath(p) not in {os.path.realpath(f) for f in found}:
                found.append(p)
    return found


@contextlib.contextmanager
def engine_log(verbose):
    """Keeps the engine's one-line diagnostics (file descriptor 2) out of the
    demo's output unless verbose; shows them when the block fails."""
    if verbose:
        yield
        return
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as log:
        os.dup2(log.fileno(), 2)
        failed = True
        try:
            yield
            failed = False
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            if failed:
                log.seek(0)
                sys.stderr.write(log.read().decode("utf-8", "replace"))


def seconds(s):
    return f"{s * 1000:.0f} ms" if s < 1 else f"{s:.2f} s"


def shorten(text, width):
    return text if len(text) <= width else text[:width - 1] + "…"


def where(node, repo_of, label):
    if not node:
        return "-"
    if not node.get("path"):
        # A node with no place in a file (a package dependency): its repository.
        repo = repo_of.get(node["id"])
        return label[repo] if repo is not None else "-"
    rel = f"{node['path']}:{node['start_line']}"
    repo = repo_of.get(node["id"])
    return f"{label[repo]}/{rel}" if repo is not None and len(label) > 1 else rel


# How each cross-repository edge category is shown, in the order shown.
MECHANISMS = {"HTTP_CALLS": "HTTP", "GRPC_CALLS": "gRPC", "RPC_CALLS": "RPC", "GRAPHQL_CALLS": "GraphQL",
              "QUEUE_FLOWS": "queue", "EVENT_FLOWS": "events", "WS_CONNECTS": "WebSocket",
              "SHARES_DEPENDENCY": "shared dependency"}
MECHANISM_ORDER = ["HTTP", "gRPC", "RPC", "GraphQL", "queue", "events", "WebSocket", "shared dependency"]
CODE_KINDS = ("FUNCTION", "METHOD")


def cross_lines(cross_edges, own_edges, by_id, repo_of, label, kinds, categories):
    """{mechanism: [(caller, callee, caller place, callee place)]}: the caller is
    each function that reaches the edge's source (calls the endpoint, uses the
    stub, holds the producer), else the source itself; the callee is the handler
    bound to the edge's target, else the target itself."""
    into, out = {}, {}
    for e in own_edges:
        into.setdefault(e["to"], []).append(e)
        out.setdefault(e["from"], []).append(e)

    def code(node_id):
        return by_id.get(node_id) if kinds.get(by_id.get(node_id, {}).get("kind")) in CODE_KINDS else None

    def callers(node_id):
        found = [code(e["from"]) for e in into.get(node_id, [])
                 if categories.get(e["category"]) in ("CALLS", "USES", "CONTAINS")]
        return [n for n in dict((n["id"], n) for n in found if n).values()]

    def handlers(node_id):
        found = [code(e["to"]) for e in out.get(node_id, []) if categories.get(e["category"]) == "HANDLED_BY"]
        found = list(dict((n["id"], n) for n in found if n).values())
        # The function around the subscribing call is bound too; the callback it
        # names says more, so the enclosing one is shown only when alone.
        site = by_id.get(node_id) or {}
        named = [n for n in found if not (n.get("path") == site.get("path")
                                          and n["start_line"] <= site.get("start_line", -1) <= n["end_line"])]
        return named or found

    lines = {}
    for e in cross_edges:
        category = categories.get(e["category"], str(e["category"]))
        mechanism = MECHANISMS.get(category, category)
        source, target = by_id.get(e["from"]), by_id.get(e["to"])
        for caller in callers(e["from"]) or [source]:
            for callee in handlers(e["to"]) or [target]:
                name = caller["name"] if caller else str(e["from"])
                if callee is target:
                    shown = target["name"] if target else str(e["to"])
                else:
                    shown = f"{callee['name']} ({target['name']})" if target else callee["name"]
                lines.setdefault(mechanism, []).append(
                    (name, shown, where(caller, repo_of, label), where(callee, repo_of, label)))
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build, store, reload and query a vesk graph.")
    parser.add_argument("repos", nargs="*", default=[DEFAULT_REPO], metavar="REPO",
                        help="repositories to analyse (default: examples/shop)")
    parser.add_argument("--find", metavar="NAME", help="the name to look up and pack (default: one picked from the graph)")
    parser.add_argument("--save", metavar="DIR", help="store the graph in DIR and keep it (default: a temporary directory)")
    parser.add_argument("--verbose", action="store_true", help="show the engine's diagnostic lines")
    args = parser.parse_args(argv)

    try:
        import vesk_py
    except ImportError as err:
        print(f"cannot import vesk_py ({err}); build it with `make build` and run with "
              f"PYTHONPATH=build/python, or simply `make demo`", file=sys.stderr)
        return 1

    repos = repositories([r for r in (args.repos or [DEFAULT_REPO]) if r])
    missing = [r for r in repos if not os.path.isdir(r)]
    if missing:
        print(f"not a directory: {', '.join(missing)}", file=sys.stderr)
        return 2

    kinds = dict(vesk_py.kind_names())
    categories = dict(vesk_py.category_names())
    print(f"vesk {vesk_py.version()}  (build {vesk_py.build_stamp()})")
    print()

    # Build all repositories into one graph.
    started = time.perf_counter()
    try:
        with engine_log(args.verbose):
            built = vesk_py.generate_many(repos) if len(repos) > 1 else vesk_py.generate(repos[0])
    except ValueError as err:
        print(f"build failed: {err}", file=sys.stderr)
        return 1
    build_s = time.perf_counter() - started
    print(f"Built {len(repos)} {'repository' if len(repos) == 1 else 'repositories'} in {seconds(build_s)}: "
          f"{built.node_count()} nodes, {built.edge_count()} edges, {len(built.parse_errors)} files not parsed")

    # Store it and load it back; everything below reads the loaded graph.
    store = args.save or tempfile.mkdtemp(prefix="vesk-demo-")
    try:
        try:
            with engine_log(args.verbose):
                built.save_to(store)
                started = time.perf_counter()
                graph = vesk_py.load_from_gmap(store, rebuild=False)
                load_s = time.perf_counter() - started
        except (ValueError, OSError) as err:
            print(f"storing or loading the graph failed: {err}", file=sys.stderr)
            return 1
        same = (graph.node_count(), graph.edge_count()) == (built.node_count(), built.edge_count())
        print(f"Stored in {store if args.save else 'a temporary directory'} and loaded back in {seconds(load_s)}"
              f"{'' if same else ' (COUNTS DIFFER)'}")
        return report(vesk_py, graph, repos, kinds, categories, args)
    finally:
        if not args.save:
            shutil.rmtree(store, ignore_errors=True)


def report(vesk_py, graph, repos, kinds, categories, args):
    with engine_log(args.verbose):
        nodes = json.loads(graph.nodes_json())
        edges = json.loads(graph.edges_json())
        # Which repository each node comes from: node ids are made from the
        # repository and the node's name, so one build per repository names them.
        repo_of = {}
        if len(repos) > 1:
            for i, repo in enumerate(repos):
                alone = vesk_py.generate(repo)
                for row in json.loads(alone.nodes_json()):
                    repo_of.setdefault(row["id"], i)
                del alone
        else:
            repo_of = {n["id"]: 0 for n in nodes}
    by_id = {}
    for n in nodes:
        by_id.setdefault(n["id"], n)
    label = [os.path.basename(os.path.normpath(r)) or r for r in repos]
    # An edge crosses when its two ends come from different repositories (the
    # joint build also grafts edges inside one repository, which stay its own).
    own_edges, cross_edges = [], []
    for e in edges:
        a, b = repo_of.get(e["from"]), repo_of.get(e["to"])
        (cross_edges if a is not None and b is not None and a != b else own_edges).append(e)
    cross_count = len(cross_edges)

    print()
    print("Repositories")
    node_counts = [0] * len(repos)
    edge_counts = [0] * len(repos)
    for n in nodes:
        if n["id"] in repo_of:
            node_counts[repo_of[n["id"]]] += 1
    for e in own_edges:
        if e["from"] in repo_of:
            edge_counts[repo_of[e["from"]]] += 1
    width = max(len(x) for x in label)
    for i, repo in enumerate(repos):
        print(f"  {label[i]:<{width}}  {node_counts[i]:>7} nodes  {edge_counts[i]:>7} edges   {repo}")
    unplaced = len(nodes) - sum(node_counts)
    if len(repos) > 1:
        print(f"  {'':<{width}}  {'':>7}        {cross_count:>7} edges across repositories"
              + (f"; {unplaced} nodes made by the joint build" if unplaced else ""))

    # Cross-repository edges, per mechanism: for each, the functions that reach
    # the calling side (a client endpoint, a stub, a producer) and the node it reaches.
    lines = cross_lines(cross_edges, own_edges, by_id, repo_of, label, kinds, categories)
    print()
    total = sum(len(v) for v in lines.values())
    print(f"Cross-repository edges ({total})")
    if not lines:
        print("  none" + (" (one repository)" if len(repos) == 1 else ""))
    for mechanism in sorted(lines, key=lambda m: (MECHANISM_ORDER.index(m) if m in MECHANISM_ORDER
                                                  else len(MECHANISM_ORDER), m)):
        print(f"  {mechanism}")
        for name, target, src, dst in sorted(lines[mechanism]):
            print(f"    {name} → {target}  ({src} → {dst})")
    http_lines = lines.get("HTTP", [])

    # One name: find, then pack.
    query = args.find or pick_name(http_lines, nodes, own_edges, kinds)
    print()
    if not query:
        print("No function to look up.")
        return 0
    with engine_log(args.verbose):
        found = graph.find(query, top_k=5)
    print(f'find("{query}")')
    if not found["results"]:
        print(f"  no match: {json.dumps(found['absence'])}")
    for row in found["results"]:
        place = where({"id": row["id"], "path": row["file"], "start_line": row["line"]}, repo_of, label)
        print(f"  {row['kind']:<9} {shorten(row['qname'], 60):<60}  {place}  ({row['match']})")

    print()
    if not hasattr(graph, "pack"):
        print("pack: not available in this build of the module")
        return 0
    with engine_log(args.verbose):
        packed = graph.pack(query, budget=2000)
    if packed.get("absence"):
        print(f'pack("{query}"): nothing packed: {json.dumps(packed["absence"])}')
        return 0
    text_lines = packed["text"].splitlines()
    print(f'pack("{query}", budget=2000): {len(packed["nodes"])} nodes, '
          f'{packed["used_tokens"]} of {packed["budget_tokens"]} tokens; the first {PACK_LINES} lines:')
    for line in text_lines[:PACK_LINES]:
        print(f"  | {shorten(line, 110)}")
    if len(text_lines) > PACK_LINES:
        print(f"  | … {len(text_lines) - PACK_LINES} more lines")
    return 0


def pick_name(http_lines, nodes, edges, kinds):
    """The client function of the first cross-repository call, else the function
    or method with the most edges (ties by qualified name)."""
    if http_lines:
        return sorted(http_lines)[0][0]
    degree = {}
    for e in edges:
        degree[e["from"]] = degree.get(e["from"], 0) + 1
        degree[e["to"]] = degree.get(e["to"], 0) + 1
    functions = [n for n in nodes if kinds.get(n["kind"]) in ("FUNCTION", "METHOD") and n["name"]]
    if not functions:
        return None
    best = min(functions, key=lambda n: (-degree.get(n["id"], 0), n["qname"]))
    return best["name"]


if __name__ == "__main__":
    sys.exit(main())
