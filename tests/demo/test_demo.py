"""The demo as `make demo` runs it: the README's Quick start shows exactly what
it prints; one repository holding several services is shown as the service map
keys it, with the edges between those services; several repositories built
together list every edge between them, gRPC links through a .proto kept in
another repository included."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKOUT = os.path.join("tests", "fixtures", "checkout")
TWO_SERVICES = os.path.join("tests", "fixtures", "two_services")


def demo(*args):
    """The demo's standard output, run from the source folder as `make demo` does."""
    done = subprocess.run([sys.executable, os.path.join("examples", "demo.py"), *args], cwd=SOURCE,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"demo {args} failed ({done.returncode}): {done.stderr}")
    return done.stdout


def normalised(text):
    """The text with its timings and build stamp blanked."""
    text = re.sub(r"\(build [^)]*\)", "(build …)", text)
    return re.sub(r"\b\d+(\.\d+)? (ms|s)\b", "… ms", text)


def section(output, title):
    """The lines of one section of the demo's output, its title line first."""
    lines = output.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(title))
    end = next((i for i in range(start + 1, len(lines)) if not lines[i].startswith(" ")), len(lines))
    return lines[start:end]


class ReadmeGuide(unittest.TestCase):
    def test_readme_stays_a_guide_whose_links_lead_somewhere(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertLessEqual(readme.count("\n"), 600, "README leads; detail belongs in docs/")
        pages = {"README.md": readme}
        for name in sorted(os.listdir(os.path.join(SOURCE, "docs"))):
            with open(os.path.join(SOURCE, "docs", name), encoding="utf-8") as f:
                pages[os.path.join("docs", name)] = f.read()
        for page, text in pages.items():
            for target in re.findall(r"\]\(([^)#:\s]+)(?:#[^)]*)?\)", text):
                with self.subTest(page=page, link=target):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, os.path.dirname(page), target)))


class ReadmeQuickStart(unittest.TestCase):
    def test_readme_shows_what_make_demo_prints(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = re.findall(r"^```\n(vesk .*?)^```\n+(.*)", readme, flags=re.S | re.M)
        self.assertEqual(len(blocks), 1, "one Quick start block of the demo's output")
        shown, after = blocks[0]
        self.assertEqual(normalised(shown), normalised(demo("examples/shop")))
        # Prose follows the block, not a stray piece of output.
        self.assertFalse(after.startswith(("  |", "```")), after[:80])


def demo_module():
    sys.path.insert(0, os.path.join(SOURCE, "examples"))
    try:
        import demo as module
    finally:
        sys.path.pop(0)
    return module


class Placement(unittest.TestCase):
    def test_nodes_only_the_joint_build_makes_take_their_neighbours_repository(self):
        import vesk_py
        repos = [os.path.join(SOURCE, CHECKOUT, r) for r in ("cart", "payments", "storefront")]
        graph = vesk_py.generate_many(repos)
        r = demo_module().Report(vesk_py, graph, repos)
        self.assertEqual(len(r.cross_edges), graph.cross_edge_count())
        self.assertEqual({n["id"] for n in r.nodes} - set(r.repo_of), set())
        # The C# servers of a .proto kept by the Go cart: made by the joint build only.
        alone = {n["id"] for n in json.loads(vesk_py.generate(repos[1]).nodes_json())}
        servers = [n for n in r.nodes if r.kinds[n["kind"]] == "GRPC_SERVER"]
        self.assertTrue(servers)
        for n in servers:
            self.assertNotIn(n["id"], alone)
            self.assertEqual(r.label[r.repo_of[n["id"]]], "payments", n["qname"])
        self.assertTrue(all(r.repo_of[e["from"]] != r.repo_of[e["to"]] for e in r.between))

    def test_one_repository_is_split_into_the_services_the_service_map_names(self):
        import vesk_py
        for path in (TWO_SERVICES, CHECKOUT, os.path.join("examples", "shop")):
            with self.subTest(repo=path):
                repo = os.path.join(SOURCE, path)
                r = demo_module().Report(vesk_py, vesk_py.generate(repo), [repo])
                self.assertEqual({n["id"] for n in r.nodes} - set(r.service_of), set())
                # Every node with a file lies in a service the map names, and
                # every edge listed joins two of them.
                located = {r.service_of[n["id"]] for n in r.nodes if n.get("path")}
                self.assertEqual(located, {s["id"] for s in r.service_map["services"]})
                self.assertTrue(r.between)
                self.assertTrue(all(r.service_of[e["from"]] != r.service_of[e["to"]] for e in r.between))


class CrossRepositoryEdges(unittest.TestCase):
    def test_go_csharp_and_python_services_list_every_edge_between_them(self):
        out = demo(*(os.path.join(CHECKOUT, r) for r in ("cart", "payments", "storefront")))
        self.assertIn("Services (one per repository)", out)
        self.assertEqual(section(out, "Edges between services"), [
            "Edges between services (5)",
            "  HTTP",
            "    payment_status → GET /api/payments/{id}  (storefront/storefront/checkout.py:12 → payments/Program.cs:12)",
            "    place_order → checkout (POST /api/cart/{id}/checkout)  "
            "(storefront/storefront/checkout.py:8 → cart/internal/httpapi/router.go:24)",
            "    show_cart → getCart (GET /api/cart/{id})  "
            "(storefront/storefront/checkout.py:4 → cart/internal/httpapi/router.go:20)",
            "  gRPC",
        ] + GRPC_LINES)

    def test_a_go_client_and_a_csharp_server_print_their_grpc_link(self):
        # The .proto lives with the Go client: the C# servers exist only in the
        # joint build, and the demo still places them and shows the links.
        out = demo(os.path.join(CHECKOUT, "cart"), os.path.join(CHECKOUT, "payments"))
        self.assertEqual(section(out, "Edges between services"), ["Edges between services (2)", "  gRPC"] + GRPC_LINES)


class OneRepositoryOfServices(unittest.TestCase):
    """A web front end and a service in one repository, with their .proto in a
    folder of its own that is no project: with or without git, the demo shows
    the services the service map keys and the HTTP and gRPC edges between them."""

    def test_web_calls_svc_over_http_and_grpc_with_and_without_git(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "two_services")
            shutil.copytree(os.path.join(SOURCE, TWO_SERVICES), repo)
            for case in ("without .git", "a git repository"):
                if case == "a git repository":
                    git = ["git", "-C", repo, "-c", "user.name=demo", "-c", "user.email=demo@example.com"]
                    for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "two services"]):
                        subprocess.run(git + step, check=True, capture_output=True, timeout=60)
                with self.subTest(case=case):
                    out = demo(repo)
                    self.assertEqual(section(out, "Links between services"), [
                        "Links between services (3)",
                        "  (outside projects) → svc  handler items.StockService",
                        "  web → (outside projects)  gRPC    StockService",
                        "  web → svc                 HTTP    GET /api/items",
                    ])
                    self.assertEqual(section(out, "Edges between services"), [
                        "Edges between services (3)",
                        "  HTTP",
                        "    list_items → listItems (GET /api/items)  (web/web/shop.py:7 → svc/main.go:21)",
                        "  gRPC",
                        "    reserve → StockService → stockServer  (web/web/shop.py:11 → svc/main.go:13)",
                    ])


# The Go cart's hand-written client (not its generated stubs) through the
# .proto to the C# server whose gRPC using is global, and a service of the
# .proto that nobody calls, to its server.
GRPC_LINES = [
    "    Charge → PaymentService → PaymentGrpcService  "
    "(cart/internal/payments/client.go:12 → payments/Services/PaymentGrpcService.cs:4)",
    "    RefundService → RefundGrpcService  (cart/proto/payment.proto:15 → payments/Services/RefundGrpcService.cs:5)",
]


if __name__ == "__main__":
    unittest.main()
