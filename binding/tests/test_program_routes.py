"""Two Go programs of one module (`cmd/orders`, `cmd/products` under one
go.mod) run apart: a path both declare is two routes, each handled by its
own program's handler and placed in its own file, while a path one program
declares keeps its name. Built as separate repositories and as one
repository of projects."""

import unittest

from built_services import BothTrees

GO_MOD = "module example.com/shop\n\ngo 1.21\n"


def program(name, extra=""):
    return f"""package main

import "net/http"

func get{name}(w http.ResponseWriter, r *http.Request) {{}}
{extra}
func main() {{
	mux := http.NewServeMux()
	mux.HandleFunc("GET /get/{{id}}", get{name})
	mux.HandleFunc("POST /{name}", get{name})
	http.ListenAndServe(":8080", mux)
}}
"""


SHOP = {
    "go.mod": GO_MOD,
    "cmd/orders/main.go": program("orders"),
    "cmd/products/main.go": program("products"),
    # A second file of one program, and a package no program is.
    "cmd/products/more.go": "package main\n\nfunc helper() {}\n",
    "internal/util/util.go": "package util\n\nfunc Util() {}\n",
}

# (route before the tag, its program's tag, handler, file)
ROUTES = [
    ("GET /get/{id}", "cmd/orders", "cmd::orders::main::getorders", "cmd/orders/main.go"),
    ("GET /get/{id}", "cmd/products", "cmd::products::main::getproducts", "cmd/products/main.go"),
    ("POST /orders", None, "cmd::orders::main::getorders", "cmd/orders/main.go"),
    ("POST /products", None, "cmd::products::main::getproducts", "cmd/products/main.go"),
]


class ProgramsOfOneModule(BothTrees):
    REPOS = {"shop": SHOP, "web": {"package.json": '{"name": "web"}\n'}}

    def test_each_program_serves_its_own_route(self):
        for name, b in self.builds.items():
            lead = "shop/" if b.together else ""
            routes = {r["qname"]: r for r in b.of_kind("ROUTE")}
            handled = {}
            for r, h in b.edges_of("HANDLED_BY"):
                handled.setdefault(r["qname"], []).append(h["qname"])
            want = []
            for route, tag, handler, file in ROUTES:
                qname = route + (f" @{lead}{tag}" if tag else (" @shop" if b.together else ""))
                want.append(qname)
                with self.subTest(build=name, route=qname):
                    self.assertIn(qname, routes)
                    self.assertEqual(routes[qname]["path"], b.path("shop", file))
                    self.assertEqual(handled.get(qname), [(lead.replace("/", "::")) + handler])
            with self.subTest(build=name):
                self.assertEqual(sorted(routes), sorted(want))


if __name__ == "__main__":
    unittest.main()
