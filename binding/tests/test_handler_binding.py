"""Route handlers named by a method, built whole: a handler binds only to a
method its receiver can be, by the type the code states for the receiver (a
Go local, parameter or receiver; a Laravel controller class, its traits and
its parents), never to another type's method of the same name; a receiver of
a type from outside the repository (a standard library value) binds nothing."""

import unittest

from built_services import BothTrees

GO = {
    "go.mod": "module example.com/music\n\ngo 1.21\n",
    "api/handler.go": """package api

import "github.com/gin-gonic/gin"

type Handler struct{}

func NewHandler() *Handler { return &Handler{} }

func (h *Handler) List(c *gin.Context) {}
""",
    "types.go": """package main

import "github.com/gin-gonic/gin"

type journal struct{}

func (j *journal) Format(s string) string { return s }
func (j *journal) Count(c *gin.Context)   {}
func (j *journal) Reset()                 {}

type ItemController struct{}

func (c *ItemController) List(ctx *gin.Context) {}

type UserController struct{}

func (u *UserController) List(ctx *gin.Context) {}

type OrderHandler struct{}

func (o *OrderHandler) List(ctx *gin.Context) {}

type stats struct{}

func (s *stats) Count(ctx *gin.Context) {}

type Server struct{}

func (s *Server) Health(ctx *gin.Context) {}
""",
    "main.go": """package main

import (
	"bytes"
	"net/http"
	"time"

	"github.com/gin-gonic/gin"
	"github.com/go-chi/chi/v5"

	"example.com/music/api"
)

func chiRoutes() {
	r := chi.NewRouter()
	r.Get("/status", func(w http.ResponseWriter, req *http.Request) {
		last := time.Now()
		w.Write([]byte(last.Format("2006")))
	})
	http.ListenAndServe(":8080", r)
}

func ginRoutes() {
	g := gin.Default()
	c := &ItemController{}
	g.GET("/items", c.List)
	u := UserController{}
	g.GET("/users", u.List)
	a := api.NewHandler()
	g.GET("/things", a.List)
	g.GET("/count", func(ctx *gin.Context) {
		s := &stats{}
		s.Count(ctx)
	})
	buf := new(bytes.Buffer)
	g.GET("/reset", buf.Reset)
	orderRoutes(g, &OrderHandler{})
	g.Run()
}

func orderRoutes(g *gin.Engine, h *OrderHandler) {
	g.GET("/orders", h.List)
}

func (s *Server) routes(g *gin.Engine) {
	g.GET("/health", s.Health)
}
""",
}

LARAVEL = {
    "composer.json": '{"name": "acme/forum", "require": {"laravel/framework": "^10.0"}, '
                     '"autoload": {"psr-4": {"App\\\\": "app/"}}}\n',
    "routes/web.php": """<?php
use App\\Http\\Controllers\\ThreadController;
use App\\Http\\Controllers\\ReplyController;
use Illuminate\\Support\\Facades\\Route;

Route::get('/threads/{id}', [ThreadController::class, 'show']);
Route::get('/threads', [ThreadController::class, 'index']);
Route::post('/threads/{id}/archive', [ThreadController::class, 'archive']);
Route::get('/threads/{id}/pin', [ThreadController::class, 'pin']);
Route::get('/replies/{id}', [ReplyController::class, 'show']);
""",
    "app/Http/Controllers/Controller.php": """<?php
namespace App\\Http\\Controllers;

abstract class Controller
{
    public function archive($id) { return $id; }
}
""",
    "app/Concerns/ShowsRecords.php": """<?php
namespace App\\Concerns;

trait ShowsRecords
{
    public function show($id) { return $id; }
}
""",
    "app/Http/Controllers/ThreadController.php": """<?php
namespace App\\Http\\Controllers;

use App\\Concerns\\ShowsRecords;

class ThreadController extends Controller
{
    use ShowsRecords;

    public function index() { return []; }
}
""",
    "app/Http/Controllers/ReplyController.php": """<?php
namespace App\\Http\\Controllers;

class ReplyController extends Controller
{
    public function show($id) { return $id; }
    public function pin($id) { return $id; }
}
""",
}

# (repository, route) -> the handlers it binds to, by type and method.
HANDLERS = {
    ("music", "GET /status"): [],
    ("music", "GET /items"): ["ItemController::List"],
    ("music", "GET /users"): ["UserController::List"],
    ("music", "GET /things"): ["api::handler::Handler::List"],
    ("music", "GET /count"): ["stats::Count"],
    ("music", "GET /reset"): [],
    ("music", "GET /orders"): ["OrderHandler::List"],
    ("music", "GET /health"): ["Server::Health"],
    ("forum", "GET /threads/{id}"): ["Concerns::ShowsRecords::show"],
    ("forum", "GET /threads"): ["ThreadController::index"],
    ("forum", "POST /threads/{id}/archive"): ["Controllers::Controller::archive"],
    ("forum", "GET /threads/{id}/pin"): [],
    ("forum", "GET /replies/{id}"): ["ReplyController::show"],
}


class HandlerBinding(BothTrees):
    REPOS = {"music": GO, "forum": LARAVEL}

    def test_handlers_bind_by_the_receivers_type(self):
        for name, b in self.builds.items():
            handled = {}
            for route, handler in b.edges_of("HANDLED_BY"):
                if route["kind"] == "ROUTE":
                    repo = "music" if handler["path"].endswith(".go") else "forum"
                    handled.setdefault((repo, route["qname"].split(" @")[0]), []).append(handler["qname"])
            for key, expected in HANDLERS.items():
                with self.subTest(build=name, route=key):
                    got = handled.get(key, [])
                    self.assertEqual(len(expected), len(got), got)
                    for e in expected:
                        self.assertTrue(any(g == e or g.endswith("::" + e) for g in got), (e, got))

if __name__ == "__main__":
    unittest.main()
