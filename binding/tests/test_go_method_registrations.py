"""Go registrations that name their verb as an argument, built whole: chi's
`r.Method(verb, path, handler)` and `r.MethodFunc(verb, path, fn)` with the
verb as a net/http constant or a literal, verb-less `r.Handle(path, h)` /
`r.HandleFunc(path, fn)` (any verb), the handler unwrapped from
`http.HandlerFunc(x)`, inside Route and Group callbacks and under a Mount;
gorilla's `.Methods(...)` chain and net/http's method patterns beside them.
Each form is a route bound to the function it names."""

import unittest

from built_services import OneTree

APP = {
    "go.mod": "module example.com/shop\n\ngo 1.22\n",
    "api/chi.go": """package api

import (
	"net/http"

	"github.com/go-chi/chi/v5"
)

type Router struct{}

func (rt *Router) ping(w http.ResponseWriter, r *http.Request)  {}
func (rt *Router) items(w http.ResponseWriter, r *http.Request) {}

func plain(w http.ResponseWriter, r *http.Request) {}
func other(w http.ResponseWriter, r *http.Request) {}

func (rt *Router) debug() chi.Router {
	d := chi.NewRouter()
	d.Method(http.MethodGet, "/vars", http.HandlerFunc(plain))
	return d
}

func (rt *Router) Routes() http.Handler {
	r := chi.NewRouter()
	r.Method(http.MethodGet, "/ping", http.HandlerFunc(rt.ping))
	r.Method("DELETE", "/lit", http.HandlerFunc(plain))
	r.MethodFunc(http.MethodPost, "/func", rt.items)
	r.MethodFunc("PATCH", "/flit", plain)
	r.Method(http.MethodPut, "/conv", http.Handler(http.HandlerFunc(other)))
	r.Handle("/any", http.HandlerFunc(plain))
	r.HandleFunc("/anyfunc", other)
	r.Route("/api", func(r chi.Router) {
		r.Method(http.MethodGet, "/items", http.HandlerFunc(rt.items))
		r.Group(func(r chi.Router) {
			r.MethodFunc(http.MethodHead, "/head", plain)
		})
	})
	r.Mount("/debug", rt.debug())
	return r
}
""",
    "web/mux.go": """package web

import (
	"net/http"

	"github.com/gorilla/mux"
)

func getItem(w http.ResponseWriter, r *http.Request) {}
func form(w http.ResponseWriter, r *http.Request)    {}

func Gorilla() *mux.Router {
	r := mux.NewRouter()
	r.HandleFunc("/p", form).Methods("GET", "POST")
	r.Handle("/q", http.HandlerFunc(form)).Methods(http.MethodPut)
	return r
}

func Std() *http.ServeMux {
	m := http.NewServeMux()
	m.HandleFunc("GET /items/{id}", getItem)
	m.Handle("DELETE /items/{id}", http.HandlerFunc(getItem))
	return m
}
""",
}

# route -> its handlers (qualified names)
ROUTES = {
    "GET /ping": ["api::chi::Router::ping"],
    "DELETE /lit": ["api::chi::plain"],
    "POST /func": ["api::chi::Router::items"],
    "PATCH /flit": ["api::chi::plain"],
    "PUT /conv": ["api::chi::other"],
    "ANY /any": ["api::chi::plain"],
    "ANY /anyfunc": ["api::chi::other"],
    "GET /api/items": ["api::chi::Router::items"],
    "HEAD /api/head": ["api::chi::plain"],
    "GET /debug/vars": ["api::chi::plain"],
    "GET /p": ["web::mux::form"],
    "POST /p": ["web::mux::form"],
    "PUT /q": ["web::mux::form"],
    "GET /items/{id}": ["web::mux::getItem"],
    "DELETE /items/{id}": ["web::mux::getItem"],
}


class MethodRegistrations(OneTree):
    FILES = APP

    def test_each_form_is_a_route_bound_to_its_handler(self):
        self.assert_routes_handled(ROUTES)


if __name__ == "__main__":
    unittest.main()
