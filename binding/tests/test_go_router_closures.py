"""Go routers built in closures and mounted from functions, read whole: chi's
Route and Group callbacks, With chains and Mount of a function's router give
their routes the prefixes they are registered under, and the handlers named
inside bind as handlers named outside do; gorilla subrouters and gin and echo
groups read as before."""

import unittest

from built_services import OneTree
from stderr_capture import captured_stderr

GO_MOD = "module example.com/shop\n\ngo 1.21\n"

CHI = {
    "go.mod": GO_MOD,
    "api/routes.go": """package api

import (
	"net/http"

	"github.com/go-chi/chi/v5"

	"example.com/shop/billing"
)

type API struct{}

func (a *API) health(w http.ResponseWriter, r *http.Request)   {}
func (a *API) list(w http.ResponseWriter, r *http.Request)     {}
func (a *API) one(w http.ResponseWriter, r *http.Request)      {}
func (a *API) create(w http.ResponseWriter, r *http.Request)   {}
func (a *API) tags(w http.ResponseWriter, r *http.Request)     {}
func (a *API) like(w http.ResponseWriter)                      {}
func (a *API) me(w http.ResponseWriter, r *http.Request)       {}
func (a *API) admin(w http.ResponseWriter, r *http.Request)    {}
func (a *API) users(w http.ResponseWriter, r *http.Request)    {}
func (a *API) dropUser(w http.ResponseWriter, r *http.Request) {}
func (a *API) orders(w http.ResponseWriter, r *http.Request)   {}
func (a *API) newest(w http.ResponseWriter, r *http.Request)   {}

func auth(next http.Handler) http.Handler { return next }

func (a *API) Routes() http.Handler {
	r := chi.NewRouter()
	r.Get("/health", a.health)
	r.Route("/items", func(r chi.Router) {
		r.Get("/", a.list)
		r.Get("/{id}", a.one)
		r.With(auth).Post("/", a.create)
		r.Post("/{id}/like", func(w http.ResponseWriter, req *http.Request) {
			a.like(w)
		})
		r.Route("/{id}/tags", func(r chi.Router) {
			r.Get("/", a.tags)
		})
	})
	r.Group(func(r chi.Router) {
		r.Use(auth)
		r.Get("/me", a.me)
		r.Route("/orders", func(o chi.Router) {
			a.orderRoutes(o)
		})
	})
	r.With(auth).Get("/admin", a.admin)
	r.Mount("/users", usersRouter(a))
	r.Mount("/billing", billing.Routes())
	return r
}

func usersRouter(a *API) chi.Router {
	r := chi.NewRouter()
	r.Get("/", a.users)
	r.Delete("/{id}", a.dropUser)
	return r
}

func (a *API) orderRoutes(r chi.Router) {
	r.Get("/", a.orders)
	r.Get("/newest", a.newest)
}
""",
    "billing/routes.go": """package billing

import (
	"net/http"

	"github.com/go-chi/chi/v5"
)

func invoices(w http.ResponseWriter, r *http.Request) {}

func Routes() http.Handler {
	r := chi.NewRouter()
	r.Get("/invoices", invoices)
	return r
}
""",
    "cmd/main.go": """package main

import (
	"net/http"

	"github.com/go-chi/chi/v5"
)

func status(w http.ResponseWriter, r *http.Request) {}

// A router a function returns and nothing mounts serves its paths as written.
func newRouter() *chi.Mux {
	r := chi.NewRouter()
	r.Get("/status", status)
	return r
}

func main() {
	http.ListenAndServe(":8080", newRouter())
}
""",
}

OTHERS = {
    "go.mod": GO_MOD,
    "web/web.go": """package web

import (
	"net/http"

	"github.com/gin-gonic/gin"
	"github.com/gorilla/mux"
)

func ping(c *gin.Context)                                {}
func pong(w http.ResponseWriter, r *http.Request)       {}
func notRouter(path string, fn func(r *gin.Engine))     {}

func Gin() {
	g := gin.Default()
	v1 := g.Group("/v1")
	v1.GET("/ping", ping)
	// A callback of something that is no router is not read.
	notRouter("/x", func(r *gin.Engine) {
		r.GET("/inside", ping)
	})
	g.Run()
}

func Gorilla() {
	r := mux.NewRouter()
	s := r.PathPrefix("/api").Subrouter()
	s.HandleFunc("/pong", pong).Methods("GET")
	http.ListenAndServe(":8081", r)
}
""",
    "web/echo.go": """package web

import "github.com/labstack/echo/v4"

func hello(c echo.Context) error { return nil }

func Echo() {
	e := echo.New()
	g := e.Group("/admin")
	g.GET("/hello", hello)
	e.Start(":8082")
}
""",
}

# route -> the handlers it binds to (qualified names)
CHI_ROUTES = {
    "GET /health": ["api::routes::API::health"],
    "GET /items": ["api::routes::API::list"],
    "GET /items/{id}": ["api::routes::API::one"],
    "POST /items": ["api::routes::API::create"],
    "POST /items/{id}/like": ["api::routes::API::like"],
    "GET /items/{id}/tags": ["api::routes::API::tags"],
    "GET /me": ["api::routes::API::me"],
    "GET /orders": ["api::routes::API::orders"],
    "GET /orders/newest": ["api::routes::API::newest"],
    "GET /admin": ["api::routes::API::admin"],
    "GET /users": ["api::routes::API::users"],
    "DELETE /users/{id}": ["api::routes::API::dropUser"],
    "GET /billing/invoices": ["billing::routes::invoices"],
    "GET /status": ["cmd::main::status"],
}

OTHER_ROUTES = {
    "GET /v1/ping": ["web::web::ping"],
    "GET /api/pong": ["web::web::pong"],
    "GET /admin/hello": ["web::echo::hello"],
}


class ChiClosures(OneTree):
    FILES = CHI

    def test_routes_are_read_under_the_prefixes_they_are_registered_under(self):
        # every route the code registers, with its handlers, and no other
        self.assert_routes_handled(CHI_ROUTES)

    def test_a_change_to_a_closure_handler_reaches_its_route(self):
        with captured_stderr():
            answer = self.built.graph.blast_radius(["api::routes::API::tags"], direction="backward")
        rows = {r["qname"]: r["reason"] for r in answer["results"]}
        self.assertEqual(rows.get("GET /items/{id}/tags"), "HANDLED_BY")


class OtherRouters(OneTree):
    FILES = OTHERS

    def test_routes_are_read_under_the_prefixes_they_are_registered_under(self):
        self.assert_routes_handled(OTHER_ROUTES)


if __name__ == "__main__":
    unittest.main()
