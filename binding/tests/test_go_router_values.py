"""Go chi routers handed on as values, built whole: a router a function makes
and mounts through a variable (`sub := chi.NewRouter(); r.Mount("/x", sub)`),
a variable holding what a function returns (`sub := users.Routes()`), and a
callback given as a function value (`r.Route("/items", itemRoutes)`,
`r.Group(adminRoutes)`, `r.Route("/h", h.routes)`) serve their routes under
the prefixes they are mounted under, each with its handler."""

import unittest

from built_services import OneTree
from stderr_capture import captured_stderr

APP = {
    "go.mod": "module example.com/shop\n\ngo 1.21\n",
    "api/routes.go": """package api

import (
	"net/http"

	"github.com/go-chi/chi/v5"

	"example.com/shop/users"
)

type H struct{}

func (h *H) list(w http.ResponseWriter, r *http.Request) {}
func (h *H) one(w http.ResponseWriter, r *http.Request)  {}

func (h *H) routes(r chi.Router) { r.Get("/m", h.one) }

// A method value of the receiver, in a router the method returns.
func (h *H) Sub() chi.Router {
	r := chi.NewRouter()
	r.Route("/self", h.routes)
	return r
}

func itemRoutes(r chi.Router) {
	r.Get("/", list)
	r.Get("/{id}", show)
}

func adminRoutes(r chi.Router) { r.Get("/stats", stats) }

func list(w http.ResponseWriter, r *http.Request)  {}
func show(w http.ResponseWriter, r *http.Request)  {}
func stats(w http.ResponseWriter, r *http.Request) {}
func plain(w http.ResponseWriter, r *http.Request) {}

func newSub() chi.Router {
	s := chi.NewRouter()
	s.Get("/s", plain)
	return s
}

func Routes(h *H) http.Handler {
	r := chi.NewRouter()
	sub := chi.NewRouter()
	sub.Get("/a", h.list)
	r.Mount("/x", sub)
	deeper := chi.NewRouter()
	deeper.Get("/d", plain)
	sub.Mount("/deep", deeper)
	r.Route("/items", itemRoutes)
	r.Route("/h", h.routes)
	r.Group(adminRoutes)
	made := newSub()
	r.Mount("/made", made)
	other := users.Routes()
	r.Mount("/users", other)
	r.Mount("/sub", h.Sub())
	// One router mounted under two prefixes keeps its paths as written.
	twice := chi.NewRouter()
	twice.Get("/t", plain)
	r.Mount("/one", twice)
	r.Mount("/two", twice)
	return r
}
""",
    "users/routes.go": """package users

import (
	"net/http"

	"github.com/go-chi/chi/v5"
)

func Index(w http.ResponseWriter, r *http.Request) {}

func Routes() chi.Router {
	r := chi.NewRouter()
	r.Get("/", Index)
	return r
}
""",
}

# route -> its handlers (qualified names)
ROUTES = {
    "GET /x/a": ["api::routes::H::list"],
    "GET /x/deep/d": ["api::routes::plain"],
    "GET /items": ["api::routes::list"],
    "GET /items/{id}": ["api::routes::show"],
    "GET /h/m": ["api::routes::H::one"],
    "GET /sub/self/m": ["api::routes::H::one"],
    "GET /stats": ["api::routes::stats"],
    "GET /made/s": ["api::routes::plain"],
    "GET /users": ["users::routes::Index"],
    "GET /t": ["api::routes::plain"],
}


class RouterValues(OneTree):
    FILES = APP

    def test_routes_serve_under_the_prefixes_they_are_mounted_under(self):
        self.assert_routes_handled(ROUTES)

    def test_a_callback_value_is_called_where_it_is_given(self):
        calls = {(a["qname"], b["qname"]) for a, b in self.built.edges_of("CALLS")}
        for callee in ("api::routes::itemRoutes", "api::routes::adminRoutes", "api::routes::H::routes"):
            with self.subTest(callee=callee):
                self.assertIn(("api::routes::Routes", callee), calls)
        self.assertIn(("api::routes::H::Sub", "api::routes::H::routes"), calls)
        with captured_stderr():
            back = self.built.graph.blast_radius(["api::routes::show"], direction="backward")
        self.assertIn("GET /items/{id}", {r["qname"] for r in back["results"]})


if __name__ == "__main__":
    unittest.main()
