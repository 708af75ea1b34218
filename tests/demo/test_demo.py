"""The demo as `make demo` runs it: the README's Quick start shows exactly what
it prints, and it lists every edge between repositories that the joint build
makes, gRPC links through a .proto kept in another repository included."""

import json
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKOUT = os.path.join("tests", "fixtures", "checkout")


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


class Placement(unittest.TestCase):
    def test_nodes_only_the_joint_build_makes_take_their_neighbours_repository(self):
        sys.path.insert(0, os.path.join(SOURCE, "examples"))
        try:
            import demo as demo_module
        finally:
            sys.path.pop(0)
        import vesk_py
        repos = [os.path.join(SOURCE, CHECKOUT, r) for r in ("cart", "payments", "storefront")]
        graph = vesk_py.generate_many(repos)
        nodes, _, between, cross, repo_of, label, kinds, _ = demo_module.cross_report(vesk_py, graph, repos)
        self.assertEqual(len(cross), graph.cross_edge_count())
        self.assertEqual({n["id"] for n in nodes} - set(repo_of), set())
        # The C# servers of a .proto kept by the Go cart: made by the joint build only.
        alone = {n["id"] for n in json.loads(vesk_py.generate(repos[1]).nodes_json())}
        servers = [n for n in nodes if kinds[n["kind"]] == "GRPC_SERVER"]
        self.assertTrue(servers)
        for n in servers:
            self.assertNotIn(n["id"], alone)
            self.assertEqual(label[repo_of[n["id"]]], "payments", n["qname"])
        self.assertTrue(all(repo_of[e["from"]] != repo_of[e["to"]] for e in between))


class CrossRepositoryEdges(unittest.TestCase):
    def test_go_csharp_and_python_services_list_every_edge_between_them(self):
        out = demo(CHECKOUT)
        self.assertIn("5 edges across repositories", out)
        self.assertEqual(section(out, "Cross-repository edges"), [
            "Cross-repository edges (5)",
            "  HTTP",
            "    payment_status → GET /api/payments/{id}  (storefront/storefront/checkout.py:12 → payments)",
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
        self.assertEqual(section(out, "Cross-repository edges"), ["Cross-repository edges (2)", "  gRPC"] + GRPC_LINES)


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
