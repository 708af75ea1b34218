#!/usr/bin/env python3
"""vesk demo: builds one or more repositories into one graph, stores it, loads
it back and shows what the graph knows.

Usage: python3 examples/demo.py [REPO ...] [--find NAME] [--save DIR] [--verbose]

REPO defaults to examples/shop. One REPO is built as one repository and shown
as the services the engine's service map keys it into (the projects it holds,
each with its own manifest: examples/shop holds web/, api/, payments/ and
recommendations/; else its top-level folders); several are built together,
each a service, so that clients in one pair with the routes of another. The
demo lists the links between the services, every edge behind them, one name
looked up and packed, and what a change to that name's file reaches. Run it
through `make demo` (or `make demo REPO=path`), which builds the module first
and puts build/python on PYTHONPATH.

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
PACK_LINES = 14


def repositories(paths):
    """The repositories the paths name, in order and without repeats."""
    found = []
    for path in paths:
        if os.path.realpath(path) not in {os.path.realpath(f) for f in found}:
            found.append(path)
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


def where(node, repo_of, label, service_of=None):
    if not node:
        return "-"
    if not node.get("path"):
        # A node with no place in a file (a package dependency, a route known
        # by its path only): its service, else its repository.
        if service_of and node["id"] in service_of:
            return service_of[node["id"]]
        repo = repo_of.get(node["id"])
        return label[repo] if repo is not None else "-"
    rel = f"{node['path']}:{node['start_line']}"
    repo = repo_of.get(node["id"])
    return f"{label[repo]}/{rel}" if repo is not None and len(label) > 1 else rel


# How each cross-repository edge category is shown, in the order shown.
MECHANISMS = {"HTTP_CALLS": "HTTP", "GRPC_CALLS": "gRPC", "RPC_CALLS": "RPC", "GRAPHQL_CALLS": "GraphQL",
              "QUEUE_FLOWS": "queue", "EVENT_FLOWS": "events", "WS_CONNECTS": "WebSocket",
              "SHARES_DEPENDENCY": "shared dependency", "HANDLED_BY": "handler"}
MECHANISM_ORDER = ["HTTP", "gRPC", "RPC", "GraphQL", "queue", "events", "WebSocket", "shared dependency"]
CODE_KINDS = ("FUNCTION", "METHOD")
TYPE_KINDS = ("CLASS", "STRUCT")


def place_nodes(vesk_py, repos, nodes, own_edges):
    """{node id: repository index} for every node. Node ids are made from the
    repository and the node's name, so a build of each repository alone names
    most of them; a node only the joint build makes (a gRPC server whose
    .proto lives in another repository, say) is placed by spread()."""
    if len(repos) == 1:
        return {n["id"]: 0 for n in nodes}
    repo_of = {}
    for i, repo in enumerate(repos):
        alone = vesk_py.generate(repo)
        for row in json.loads(alone.nodes_json()):
            repo_of.setdefault(row["id"], i)
        del alone
    return spread(repo_of, nodes, own_edges, 0)


def spread(placed, nodes, own_edges, first):
    """`placed` completed for every node: one not placed takes the place of its
    neighbours over the repository graphs' own edges (the first in order when
    they differ), and failing those the one of the row before it (rows come
    repository graph by repository graph, a file's nodes together), `first`
    for the first row."""
    placed = dict(placed)
    neighbours = {}
    for e in own_edges:
        neighbours.setdefault(e["from"], []).append(e["to"])
        neighbours.setdefault(e["to"], []).append(e["from"])
    todo = [n["id"] for n in nodes if n["id"] not in placed]
    while todo:
        found = {}
        for i in todo:
            known = sorted({placed[n] for n in neighbours.get(i, []) if n in placed})
            if known:
                found[i] = known[0]
        if not found:
            break
        placed.update(found)
        todo = [i for i in todo if i not in found]
    last = first
    for n in nodes:
        last = placed.setdefault(n["id"], last)
    return placed


def service_of_path(path, keying, services):
    """The service a file belongs to, keyed as the service map keys it: the
    deepest project folder holding it, else its top-level folder."""
    if keying == "top_level_dir":
        return path.split("/")[0] if "/" in path else "(root)"
    best = None
    for s in services:
        if (path == s or path.startswith(s + "/")) and (best is None or len(s) > len(best)):
            best = s
    return best or "(outside projects)"


def place_services(nodes, own_edges, service_map, repo_of, label):
    """{node id: service id} for every node, the way service_map() keys them:
    per repository when several were built together, else by the file's
    folder; a node without a file is placed by spread()."""
    keying = service_map["keying"]
    if keying == "per_repo":
        return {i: label[r] for i, r in repo_of.items()}
    ids = [s["id"] for s in service_map["services"]]
    placed = {n["id"]: service_of_path(n["path"], keying, ids) for n in nodes if n.get("path")}
    return spread(placed, nodes, own_edges, ids[0] if ids else "(root)")


class CrossLines:
    """The lines of the cross-repository edges, per mechanism: for each edge,
    the functions that reach its calling side (call the endpoint, use the stub,
    hold the producer), else that side itself, and the handler bound to the
    other side, else that side itself. A gRPC link reads client → .proto
    service → server, whichever of its two edges crosses."""

    def __init__(self, nodes, own_edges, cross_edges, repo_of, label, kinds, categories, service_of=None):
        self.by_id = {}
        for n in nodes:
            self.by_id.setdefault(n["id"], n)
        self.by_qname = {}
        for n in nodes:
            if kinds.get(n["kind"]) in TYPE_KINDS:
                self.by_qname.setdefault((repo_of.get(n["id"]), n["qname"]), n)
        self.repo_of, self.label, self.kinds, self.categories = repo_of, label, kinds, categories
        self.service_of = service_of
        self.into, self.out = {}, {}
        for e in own_edges + cross_edges:
            self.into.setdefault(e["to"], []).append(e)
            self.out.setdefault(e["from"], []).append(e)

    def kind(self, node_id):
        return self.kinds.get(self.by_id.get(node_id, {}).get("kind"))

    def category(self, e):
        return self.categories.get(e["category"], str(e["category"]))

    def code(self, node_id):
        return self.by_id.get(node_id) if self.kind(node_id) in CODE_KINDS else None

    def callers(self, node_id):
        found = [self.code(e["from"]) for e in self.into.get(node_id, [])
                 if self.category(e) in ("CALLS", "USES", "CONTAINS")]
        return list(dict((n["id"], n) for n in found if n).values())

    def handlers(self, node_id, as_type=False):
        found = [self.code(e["to"]) for e in self.out.get(node_id, []) if self.category(e) == "HANDLED_BY"]
        found = list(dict((n["id"], n) for n in found if n).values())
        # The function around the subscribing call is bound too; the callback it
        # names says more, so the enclosing one is shown only when alone.
        site = self.by_id.get(node_id) or {}
        named = [n for n in found if not (n.get("path") == site.get("path")
                                          and n["start_line"] <= site.get("start_line", -1) <= n["end_line"])]
        found = named or found
        # A gRPC server's rpcs, methods of one type, are shown as that type.
        owners = {(self.repo_of.get(n["id"]), n["qname"].rpartition("::")[0]) for n in found}
        if as_type and len(owners) == 1:
            owner = owners.pop()
            if owner in self.by_qname:
                return [self.by_qname[owner]]
        return found

    def where(self, node):
        return where(node, self.repo_of, self.label, self.service_of)

    def name(self, node_id, node):
        return node["name"] if node else str(node_id)

    def grpc(self, e):
        """(client, service, server) ids of the gRPC link an edge belongs to."""
        if self.category(e) == "GRPC_CALLS":
            servers = [x["to"] for x in self.out.get(e["to"], [])
                       if self.category(x) == "HANDLED_BY" and self.kind(x["to"]) == "GRPC_SERVER"]
            return [(e["from"], e["to"], s) for s in servers] or [(e["from"], e["to"], None)]
        clients = [x["from"] for x in self.into.get(e["from"], []) if self.category(x) == "GRPC_CALLS"]
        return [(c, e["from"], e["to"]) for c in clients] or [(None, e["from"], e["to"])]

    def lines(self, between):
        """{mechanism: sorted [(caller, shown target, caller place, target place)]}."""
        lines = {}
        for e in between:
            category = self.category(e)
            grpc_link = category == "GRPC_CALLS" or (
                category == "HANDLED_BY" and self.kind(e["from"]) == "GRPC_SERVICE"
                and self.kind(e["to"]) == "GRPC_SERVER")
            mechanism = "gRPC" if grpc_link else MECHANISMS.get(category, category)
            rows = lines.setdefault(mechanism, set())
            if grpc_link:
                for client, service, server in self.grpc(e):
                    service_name = self.name(service, self.by_id.get(service))
                    sources = (self.callers(client) or [self.by_id.get(client)]) if client else [None]
                    targets = (self.handlers(server, True) or [self.by_id.get(server)]) if server else [None]
                    for caller in sources:
                        for callee in targets:
                            if caller is None:  # a service nobody calls: service → server
                                rows.add((service_name, callee["name"] if callee else self.name(server, None),
                                          self.where(self.by_id.get(service)), self.where(callee)))
                                continue
                            shown = service_name if callee is None else f"{service_name} → {callee['name']}"
                            end = callee or self.by_id.get(service)
                            rows.add((caller["name"], shown, self.where(caller), self.where(end)))
                continue
            source, target = self.by_id.get(e["from"]), self.by_id.get(e["to"])
            for caller in self.callers(e["from"]) or [source]:
                for callee in self.handlers(e["to"]) or [target]:
                    if callee is target:
                        shown = self.name(e["to"], target)
                    else:
                        shown = f"{callee['name']} ({target['name']})" if target else callee["name"]
                    rows.add((self.name(e["from"], caller), shown, self.where(caller), self.where(callee)))
        return {m: sorted(rows) for m, rows in lines.items()}


class Report:
    """The graph's rows split the way the report shows them: the nodes, the
    repository graphs' own edges, the cross edges (the last
    cross_edge_count() rows of edges_json()) and of those the edges between
    two services (the others, test edges say, stay inside one), with each
    node's repository and service."""

    def __init__(self, vesk_py, graph, repos):
        self.kinds = dict(vesk_py.kind_names())
        self.categories = dict(vesk_py.category_names())
        self.nodes = json.loads(graph.nodes_json())
        edges = json.loads(graph.edges_json())
        own = len(edges) - graph.cross_edge_count()
        self.own_edges, self.cross_edges = edges[:own], edges[own:]
        self.repo_of = place_nodes(vesk_py, repos, self.nodes, self.own_edges)
        self.label = [os.path.basename(os.path.normpath(r)) or r for r in repos]
        self.service_map = graph.service_map()
        self.service_of = place_services(self.nodes, self.own_edges, self.service_map, self.repo_of, self.label)
        self.between = [e for e in self.cross_edges if self.service_of[e["from"]] != self.service_of[e["to"]]]

    def lines(self):
        """{mechanism: sorted [(caller, shown target, caller place, target place)]} of the edges between services."""
        inside = [e for e in self.cross_edges if self.service_of[e["from"]] == self.service_of[e["to"]]]
        cross = CrossLines(self.nodes, self.own_edges + inside, self.between, self.repo_of, self.label, self.kinds,
                           self.categories, self.service_of)
        return cross.lines(self.between)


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
        print(f"cannot import vesk_py ({err}); build it with `make module` and run with "
              f"PYTHONPATH=build/python, or simply `make demo`", file=sys.stderr)
        return 1

    paths = [r for r in (args.repos or [DEFAULT_REPO]) if r]
    missing = [r for r in paths if not os.path.isdir(r)]
    if missing:
        print(f"not a directory: {', '.join(missing)}", file=sys.stderr)
        return 2

    print(f"vesk {vesk_py.version()}  (build {vesk_py.build_stamp()})")
    print()

    # The repositories the paths name, all of them built into one graph.
    repos = repositories(paths)
    try:
        with engine_log(args.verbose):
            started = time.perf_counter()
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
        return report(vesk_py, graph, repos, args)
    finally:
        if not args.save:
            shutil.rmtree(store, ignore_errors=True)


def report(vesk_py, graph, repos, args):
    with engine_log(args.verbose):
        r = Report(vesk_py, graph, repos)
    services = r.service_map["services"]

    print()
    print(f"Services ({KEYINGS.get(r.service_map['keying'], r.service_map['keying'])})")
    width = max([len(s["id"]) for s in services] + [7])
    for s in services:
        print(f"  {s['id']:<{width}}  {', '.join(s['languages']) or '-':<22} {s['files']:>5} files "
              f"{s['nodes']:>7} nodes {s['routes']:>5} routes   in {s['inbound']:<3} out {s['outbound']}")

    # The service map's links, then every edge behind them, per mechanism.
    print()
    print(f"Links between services ({len(r.service_map['links'])})")
    if not r.service_map["links"]:
        print("  none" + (" (one service)" if len(services) < 2 else ""))
    pairs = [f"{link['from']} → {link['to']}" for link in r.service_map["links"]]
    pair_width = max([len(p) for p in pairs] + [0])
    for pair, link in zip(pairs, r.service_map["links"]):
        mechanism = MECHANISMS.get(link["mechanism"], link["mechanism"])
        count = "" if link["count"] == 1 else f"  ({link['count']} edges)"
        print(f"  {pair:<{pair_width}}  {mechanism:<7} {link['channel']}{count}")
    lines = r.lines()
    print()
    print(f"Edges between services ({len(r.between)})")
    if not lines:
        print("  none")
    for mechanism in sorted(lines, key=lambda m: (MECHANISM_ORDER.index(m) if m in MECHANISM_ORDER
                                                  else len(MECHANISM_ORDER), m)):
        print(f"  {mechanism}")
        for name, target, src, dst in lines[mechanism]:
            print(f"    {name} → {target}  ({src} → {dst})")

    # One name: find, then pack, then what a change to its file reaches.
    query = args.find or pick_name(lines.get("HTTP", []), r.nodes, r.own_edges, r.kinds)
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
        place = where({"id": row["id"], "path": row["file"], "start_line": row["line"]}, r.repo_of, r.label)
        print(f"  {row['kind']:<9} {shorten(row['qname'], 60):<60}  {place}  ({row['match']})")

    print()
    with engine_log(args.verbose):
        packed = graph.pack(query, budget=2000)
    if packed.get("absence"):
        print(f'pack("{query}"): nothing packed: {json.dumps(packed["absence"])}')
    else:
        text_lines = packed["text"].splitlines()
        print(f'pack("{query}", budget=2000): {len(packed["nodes"])} nodes, '
              f'{packed["used_tokens"]} of {packed["budget_tokens"]} tokens; the first {PACK_LINES} lines:')
        for line in text_lines[:PACK_LINES]:
            print(f"  | {shorten(line, 110)}")
        if len(text_lines) > PACK_LINES:
            print(f"  | … {len(text_lines) - PACK_LINES} more lines")

    if found["results"] and found["results"][0]["file"]:
        change_report(graph, found["results"][0]["file"], args)
    return 0


# How the service map's keying is named in the report.
KEYINGS = {"per_repo": "one per repository", "project_roots": "one per project folder",
           "top_level_dir": "one per top-level folder"}
CHANGE_ROWS = 5


def change_report(graph, path, args):
    """What a change to one file reaches: the tests to run and the impact, both
    answered from the changed-file form of a diff (no git, nothing written)."""
    with engine_log(args.verbose):
        tests = graph.tests_for_diff(path + "\n")
        impact = graph.diff_impact(path + "\n")["impact"]
    print()
    print(f"If {path} changes")
    print(f'  tests_for_diff: {len(tests["tests"])} test{"" if len(tests["tests"]) == 1 else "s"} to run')
    if not tests["tests"]:
        print(f"    none: {(tests.get('absence') or {}).get('note', '')}")
    for t in tests["tests"][:CHANGE_ROWS]:
        print(f"    {t['kind']:<10} {shorten(t['qname'], 50):<50}  {t['file']}:{t['line']}  ({t['tier']}, {t['reason']})")
    rows = impact["results"]
    print(f"  diff_impact: {len(rows)} node{'' if len(rows) == 1 else 's'} reached; the first {min(len(rows), CHANGE_ROWS)}:")
    for row in rows[:CHANGE_ROWS]:
        place = f"{row['file']}:{row['line']}" if row.get("file") else "-"
        print(f"    {row['kind']:<10} {shorten(row['qname'], 50):<50}  {place}  (via {row['reason']})")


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
