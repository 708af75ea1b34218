"""Small systems of services a test writes and builds whole: once as separate
repositories, once as one repository whose top folders are its projects, so
that a test states each answer for both keyings of the service map."""

import collections
import json
import os
import re
import tempfile
import unittest

from stderr_capture import captured_stderr


def write_tree(root, files):
    """Writes {relative path: text} below `root`."""
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class Built:
    """One build's nodes (by id, with kind names) and edges (node, node,
    category name); `path` gives a file's path as the build names it (led by
    the project folder in the one-repository build)."""

    def __init__(self, graph, together):
        import vesk_py
        kinds = dict(vesk_py.kind_names())
        categories = dict(vesk_py.category_names())
        self.graph = graph
        self.together = together
        self.nodes = {n["id"]: dict(n, kind=kinds[n["kind"]]) for n in json.loads(graph.nodes_json())}
        self.edges = [(self.nodes.get(e["from"]), self.nodes.get(e["to"]), categories[e["category"]])
                      for e in json.loads(graph.edges_json())]
        with captured_stderr():
            self.links = graph.service_map()["links"]

    def path(self, repo, rel):
        return f"{repo}/{rel}" if self.together else rel

    def of_kind(self, kind):
        return [n for n in self.nodes.values() if n["kind"] == kind]

    def edges_of(self, category):
        return [(a, b) for a, b, c in self.edges if c == category and a and b]

    def link_rows(self, mechanism):
        return {(l["from"], l["to"], l["channel"]) for l in self.links if l["mechanism"] == mechanism}

    # The test files of the small systems tests write.
    TEST_FILE = re.compile(r"(^|/)(tests?|__tests__|e2e)/|[._-](test|spec)\.[cm]?[jt]sx?$|_test\.go$|(^|/)test_[^/]*\.py$")

    def http_pairings_and_links(self):
        """(the HTTP_CALLS edges between two services, the HTTP link rows),
        each a Counter of (from service, to service, channel), in the
        one-repository build, whose services are its top folders. An
        endpoint is where its first caller's file is; an edge whose request
        only test files send, or whose route has no file, links no services."""
        assert self.together
        callers = collections.defaultdict(list)
        for f, e in self.edges_of("CALLS"):
            if e["kind"] == "ENDPOINT" and f["path"]:
                callers[e["id"]].append(f["path"])
        edges = collections.Counter()
        for e, r in self.edges_of("HTTP_CALLS"):
            sent = callers[e["id"]]
            if not sent or not r["path"] or all(self.TEST_FILE.search(p.split("/", 1)[1]) for p in sent):
                continue
            a, b = min(sent).split("/")[0], r["path"].split("/")[0]
            if a != b:
                method, path = e["qname"].split(" @")[0].split(":", 2)[1:]
                edges[(a, b, f"{method} {path}")] += 1
        links = collections.Counter()
        for l in self.links:
            if l["mechanism"] == "HTTP_CALLS":
                links[(l["from"], l["to"], l["channel"])] += l["count"]
        return edges, links


def build_both(root, repos, top=None):
    """{"repositories": Built, "projects": Built} of the repositories
    {name: files}, written below `root`; `top` holds files written at the top
    of the one repository only (its own `.vesk/overlay.toml`)."""
    import vesk_py
    apart, together = os.path.join(root, "apart"), os.path.join(root, "store")
    for name, files in repos.items():
        write_tree(os.path.join(apart, name), files)
        write_tree(os.path.join(together, name), files)
    write_tree(together, top or {})
    with captured_stderr():
        return {"repositories": Built(vesk_py.generate_many([os.path.join(apart, r) for r in repos]), False),
                "projects": Built(vesk_py.generate(together), True)}


class BothTrees(unittest.TestCase):
    """Tests over the repositories `REPOS` ({name: files}, with `TOP` written
    at the top of the one repository only), built both ways once for the
    class: `self.builds` is build_both's answer."""

    REPOS = {}
    TOP = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.builds = build_both(cls.tmp.name, cls.REPOS, cls.TOP)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


def assert_calls(test, table):
    """In both builds, each caller of `table` ({caller: (endpoint, route or
    None)}) calls that endpoint, which pairs with that route alone."""
    for name, b in test.builds.items():
        calls = {f["name"]: e for f, e in b.edges_of("CALLS") if e["kind"] == "ENDPOINT"}
        pairs = {}
        for e, r in b.edges_of("HTTP_CALLS"):
            pairs.setdefault(e["id"], []).append(r["qname"].split(" @")[0])
        for caller, (endpoint, route) in table.items():
            with test.subTest(build=name, caller=caller):
                e = calls[caller]
                test.assertEqual(endpoint, e["qname"].split(" @")[0])
                test.assertEqual([route] if route else [], pairs.get(e["id"], []))


class HttpMapAgrees:
    """Mixed into a BothTrees test: service_map() shows exactly the HTTP
    pairings between services that edges_json() holds."""

    def test_the_service_map_shows_the_http_pairings_of_the_edges(self):
        edges, links = self.builds["projects"].http_pairings_and_links()
        self.assertEqual(edges, links)


class OneTree(unittest.TestCase):
    """Tests over one repository of `FILES` ({relative path: text}), written
    and built once for the class: `self.built` is its Built."""

    FILES = {}

    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.tmp = tempfile.TemporaryDirectory()
        write_tree(cls.tmp.name, cls.FILES)
        with captured_stderr():
            cls.built = Built(vesk_py.generate(cls.tmp.name), False)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def handlers_by_route(self, keep=lambda qname: True):
        """{route qname: [handler qnames]} of the routes `keep` takes."""
        got = {r["qname"]: [] for r in self.built.of_kind("ROUTE") if keep(r["qname"])}
        for route, handler in self.built.edges_of("HANDLED_BY"):
            if route["kind"] == "ROUTE" and route["qname"] in got:
                got[route["qname"]].append(handler["qname"])
        return got

    def assert_routes_handled(self, want, keep=lambda qname: True):
        """The routes are exactly those of `want` ({route: sorted handlers})."""
        got = self.handlers_by_route(keep)
        self.assertEqual(sorted(got), sorted(want))
        for route, handlers in want.items():
            with self.subTest(route=route):
                self.assertEqual(sorted(got[route]), handlers)
