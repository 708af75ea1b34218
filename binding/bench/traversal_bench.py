#!/usr/bin/env python3
"""Times the PyGraph traversal calls on a synthetic graph of about a million edges.

A benchmark, not a test: run it by hand after building the probe module, e.g.

    PYTHONPATH=build/binding/probe python3 binding/bench/traversal_bench.py [EDGES]

The graph is made through the test-only probe module (vesk_graph_probe), two
repositories plus cross edges, each node calling a few pseudo-random others.
"""

import json
import os
import random
import statistics
import sys
import time

import vesk_graph_probe as probe

CALLS, USES, HTTP_CALLS = 4, 5, 10


def make_graph(edges_wanted):
    rng = random.Random(42)
    per_node = 4
    nodes = max(2, edges_wanted // per_node)
    half = nodes // 2
    repos = []
    for r, (lo, hi) in enumerate(((1, half), (half + 1, nodes))):
        node_rows = [{"id": i, "kind": 3, "name": f"f{i}", "qname": f"r{r}::f{i}"} for i in range(lo, hi + 1)]
        node_rows[0]["kind"] = 5  # one route per repository seeds the live set
        edge_rows = [[i, rng.randint(lo, hi), CALLS if k % 2 == 0 else USES]
                     for i in range(lo, hi + 1) for k in range(per_node)]
        repos.append({"repo": r + 1, "nodes": node_rows, "edges": edge_rows})
    cross = sorted([rng.randint(1, half), rng.randint(half + 1, nodes), HTTP_CALLS] for _ in range(1000))
    return probe.graph_from_json(json.dumps({"repos": repos, "cross": cross})), nodes


def timed(label, fn, rounds=5):
    samples = []
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        result = fn()
        samples.append((time.perf_counter() - start) * 1000)
    size = len(result) if isinstance(result, list) else result
    print(f"{label:<44} median {statistics.median(samples):9.2f} ms  min {min(samples):9.2f} ms  rows={size}")


def main():
    edges = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    start = time.perf_counter()
    g, nodes = make_graph(edges)
    print(f"graph: nodes={g.node_count()} edges={g.edge_count()} cross={g.cross_edge_count()} "
          f"made in {time.perf_counter() - start:.1f} s")
    # The traversal lines go to standard error; keep the table readable.
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)
    try:
        timed("neighbours(n, 'both')", lambda: g.neighbours(nodes // 3, "both"))
        timed("bfs(n, depth=3)", lambda: g.bfs(nodes // 3))
        timed("bfs(n, 'both', [CALLS], depth=2)", lambda: g.bfs(nodes // 3, "both", [CALLS], 2))
        timed("predecessors(n, depth=3)", lambda: g.predecessors(nodes // 3))
        timed("reachable_by(sink, 10 sources, depth=6)", lambda: g.reachable_by(nodes // 2, list(range(1, 11))))
        timed("shortest_path(a, b, depth=12)", lambda: g.shortest_path(1, nodes))
        timed("nodes_json() (live set on first call)", lambda: len(g.nodes_json()), rounds=3)
        timed("edges_json()", lambda: len(g.edges_json()), rounds=3)
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


if __name__ == "__main__":
    main()
