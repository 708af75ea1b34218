"""Paths built from a base, in every language, built whole: a route or a
request whose path is made of parts (`base + "/cart"`, a format, a path join,
an interpolated string) reads as the template of its parts, each literal as
written and every other operand one substitution (`GET ${…}/cart`). A
constant the code fixes folds in: one of the same scope, one another file of
the package declares, one imported by name; a variable read from the
environment or a call stays a substitution. Per language one table of forms
and the routes and endpoints they name, and one system of two services that
write their paths from different bases and still link."""

import unittest

from built_services import BothTrees, OneTree

H = "${\u2026}"


class Forms:
    """A table of forms (mixed into a OneTree): ROUTES maps each route to its
    handlers, ENDPOINTS each calling function (by qualified name) to the
    endpoint it calls (None: to none)."""

    ROUTES = {}
    ENDPOINTS = {}

    def test_routes_read_their_paths_from_parts(self):
        self.assert_routes_handled(self.ROUTES)

    def test_requests_read_their_paths_from_parts(self):
        calls = {}
        for caller, endpoint in self.built.edges_of("CALLS"):
            if endpoint["kind"] == "ENDPOINT":
                calls.setdefault(caller["qname"], set()).add(endpoint["qname"].split(" @")[0])
        for caller, want in self.ENDPOINTS.items():
            with self.subTest(caller=caller):
                self.assertEqual(calls.get(caller, set()), {want} if want else set())


class Services:
    """Two services (mixed into a BothTrees): one registers its route under
    one base, the other calls it under another; LINKS are the HTTP links both
    builds make."""

    LINKS = set()

    def test_paths_from_two_bases_link(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(self.LINKS, b.link_rows("HTTP_CALLS"))


GO_MOD = "module example.com/shop\n\ngo 1.21\n"


class GoForms(Forms, OneTree):
    FILES = {
        "go.mod": GO_MOD,
        "front/main.go": """package main

import (
	"fmt"
	"net/http"
	"net/url"
	"os"
	"path"

	"example.com/shop/config"
	"github.com/gorilla/mux"
)

const apiPrefix = "/api"

func cart(w http.ResponseWriter, r *http.Request) {}

func main() {
	base := os.Getenv("BASE_URL")
	r := mux.NewRouter()
	r.HandleFunc(base+"/cart", cart).Methods(http.MethodGet)
	r.HandleFunc(apiPrefix+"/items", cart).Methods(http.MethodPost)
	r.HandleFunc(fmt.Sprintf("%s/orders/%d", base, 7), cart).Methods("GET")
	r.HandleFunc(path.Join(base, "/users"), cart).Methods("GET")
	r.HandleFunc(sharedPrefix+"/shared", cart).Methods("GET")
	r.HandleFunc(config.APIPrefix+"/imported", cart).Methods("GET")
	r.HandleFunc(config.Version+"/variable", cart).Methods("GET")
	const local = "/local"
	r.HandleFunc(local+"/x", cart).Methods("PUT")
	r.HandleFunc(apiToken+"/never", cart).Methods("GET")
	http.ListenAndServe(":8080", r)
}

func Calls() {
	base2 := os.Getenv("FRONT")
	u, _ := url.JoinPath(base2, "orders")
	http.Get(u)
}

func Posts() {
	base2 := os.Getenv("FRONT")
	http.Post(fmt.Sprintf("%s/api/items", base2), "application/json", nil)
}

func Requests() {
	req, _ := http.NewRequest("DELETE", os.Getenv("FRONT")+"/cart", nil)
	_ = req
}
""",
        "front/paths.go": 'package main\n\nconst sharedPrefix = "/pkg"\n\nconst apiToken = "/s3cr3t"\n',
        "config/config.go": 'package config\n\nconst APIPrefix = "/api/v1"\n\nvar Version = "/v2"\n',
        # Another package's constant of the same name fills nothing here.
        "other/paths.go": 'package other\n\nconst sharedPrefix = "/other"\n',
    }
    ROUTES = {
        f"GET {H}/cart": ["front::main::cart"],
        "POST /api/items": ["front::main::cart"],
        f"GET {H}/orders/{H}": ["front::main::cart"],
        f"GET {H}/users": ["front::main::cart"],
        "GET /pkg/shared": ["front::main::cart"],
        "GET /api/v1/imported": ["front::main::cart"],
        f"GET {H}/variable": ["front::main::cart"],
        "PUT /local/x": ["front::main::cart"],
        f"GET {H}/never": ["front::main::cart"],
    }
    ENDPOINTS = {
        "front::main::Calls": f"endpoint:GET:{H}/orders",
        "front::main::Posts": f"endpoint:POST:{H}/api/items",
        "front::main::Requests": f"endpoint:DELETE:{H}/cart",
    }


class GoServices(Services, BothTrees):
    REPOS = {
        "front": {"go.mod": GO_MOD, "main.go": """package main

import (
	"net/http"
	"os"
)

var baseUrl = ""

func cart(w http.ResponseWriter, r *http.Request) {}

func main() {
	baseUrl = os.Getenv("BASE_URL")
	http.HandleFunc(baseUrl+"/cart/items", cart)
	http.ListenAndServe(":8080", nil)
}
"""},
        "shopper": {"go.mod": "module example.com/shopper\n\ngo 1.21\n", "client.go": """package shopper

import (
	"net/http"
	"os"
)

func Items() {
	http.Get(os.Getenv("FRONT_ADDR") + "/cart/items")
}
"""},
    }
    LINKS = {("shopper", "front", f"GET {H}/cart/items")}


if __name__ == "__main__":
    unittest.main()
