"""Route forms of the frameworks the extractors read, seen through a whole
build: Express's `router.route('/p').get(h).post(h2)` chain is a route per
method at the chain's path (under the router's mounts), a call written over
lines (`app.get(\n  '/login',\n  guard(...),\n  login\n)`) a route handled by
its last argument, gorilla's
`r.Methods("GET").Path("/p").HandlerFunc(h)` (in any order of its links) a
route per method; a `.route()` on no router, or of a router mounted there,
declares none. Java and C# routes carry in nodes_json() the file and line
serves() gives them. A client of another service pairs with each route."""

import unittest

from built_services import BothTrees, assert_calls
from stderr_capture import captured_stderr

SHOP = {
    "package.json": '{"name": "shop", "dependencies": {"express": "4"}}\n',
    "src/app.js": """const express = require('express');
const app = express();
const router = express.Router();
const cache = new Map();
function list(req, res) {}
function create(req, res) {}
function show(req, res) {}
function update(req, res) {}
function login(req, res) {}
function session(req, res) {}
function guard(name, options) { return (req, res, next) => next(); }
router.route('/items').get(list).post(create);
app.route('/books/:id')
  // the book itself
  .get(show)
  .put(update);
cache.route('/nothing').get(list);
app.get(
  '/login',
  guard('local', { failureRedirect: '/login' }),
  login
);
app.post('/session', guard('local', {
  failureRedirect: '/login',
}), session);
app.use('/api', router);
module.exports = app;
""",
}

INVENTORY = {
    "go.mod": "module example.com/inventory\n\ngo 1.21\n",
    "main.go": """package main

import (
	"net/http"

	"github.com/gorilla/mux"
)

func getStock(w http.ResponseWriter, r *http.Request) {}
func putStock(w http.ResponseWriter, r *http.Request) {}
func addStock(w http.ResponseWriter, r *http.Request) {}

func main() {
	r := mux.NewRouter()
	r.Methods("GET").Path("/stock/{id}").HandlerFunc(getStock)
	r.Path("/stock/{id}").Methods(http.MethodPut).HandlerFunc(putStock)
	r.Methods("POST", "PATCH").Path("/stock").Name("add").HandlerFunc(addStock)
	http.ListenAndServe(":8080", r)
}
""",
}

ORDERS = {
    "pom.xml": "<project><modelVersion>4.0.0</modelVersion><groupId>a</groupId><artifactId>orders</artifactId>"
               "<version>1</version></project>\n",
    "src/main/java/com/shop/OrderController.java": """package com.shop;

import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping("/orders")
public class OrderController {

    @GetMapping("/{id}")
    public String get(String id) { return id; }

    @PostMapping
    public String place() { return ""; }
}
""",
    "src/main/java/com/shop/Routes.java": """package com.shop;

import org.springframework.web.reactive.function.server.RouterFunction;
import org.springframework.web.reactive.function.server.RouterFunctions;
import org.springframework.web.reactive.function.server.RequestPredicates;
import org.springframework.web.reactive.function.server.ServerResponse;

public class Routes {
    RouterFunction<ServerResponse> routes() {
        return RouterFunctions.route(RequestPredicates.GET("/status"),
                request -> ServerResponse.ok().build())
            .andRoute(RequestPredicates.POST("/status"), request -> ServerResponse.ok().build());
    }
}
""",
    "src/main/java/com/shop/Health.java": """package com.shop;

import io.javalin.Javalin;

public class Health {
    static void start() {
        Javalin app = Javalin.create();
        app.get("/ping", ctx -> ctx.result("ok"));
    }
}
""",
}

BILLING = {
    "billing.csproj": '<Project Sdk="Microsoft.NET.Sdk.Web"></Project>\n',
    "Controllers/InvoicesController.cs": """using Microsoft.AspNetCore.Mvc;

namespace Billing.Controllers
{
    [ApiController]
    [Route("api/[controller]")]
    public class InvoicesController : ControllerBase
    {
        [HttpGet("{id}")]
        public string Get(int id) { return ""; }
    }
}
""",
    "Program.cs": "var app = WebApplication.Create(args);\napp.MapGet(\"/health\", () => \"ok\");\napp.Run();\n",
}

WEB = {
    "package.json": '{"name": "web"}\n',
    "src/calls.js": """export async function all(id) {
  await fetch('http://shop/api/items');
  await fetch('http://shop/api/items', { method: 'POST' });
  await fetch(`http://shop/books/${id}`, { method: 'PUT' });
  await fetch(`http://inventory/stock/${id}`);
  await fetch('http://inventory/stock', { method: 'PATCH' });
  await fetch('http://shop/nothing');
}
""",
}

# Each row: the form, the service, the route and its handler (its name).
ROUTES = [
    ("a router's chain, under its mount", "shop", "GET /api/items", "list"),
    ("the chain's second method", "shop", "POST /api/items", "create"),
    ("a chain over lines and a comment", "shop", "GET /books/:id", "show"),
    ("the chain's last method", "shop", "PUT /books/:id", "update"),
    ("a call whose path is on the next line", "shop", "GET /login", "login"),
    ("a handler after arguments over lines", "shop", "POST /session", "session"),
    ("gorilla: methods, then path", "inventory", "GET /stock/{id}", "getStock"),
    ("gorilla: path, then a method constant", "inventory", "PUT /stock/{id}", "putStock"),
    ("gorilla: two methods and a name", "inventory", "POST /stock", "addStock"),
    ("gorilla: the second method", "inventory", "PATCH /stock", "addStock"),
]


class RouteForms(BothTrees):
    REPOS = {"shop": SHOP, "inventory": INVENTORY, "orders": ORDERS, "billing": BILLING, "web": WEB}

    def routes_of(self, b, service, file):
        """{route: [handler names]} of the routes declared in the service's file."""
        rows = {}
        for r in b.of_kind("ROUTE"):
            if r["path"] == b.path(service, file):
                rows[r["qname"].split(" @")[0]] = []
        for r, h in b.edges_of("HANDLED_BY"):
            if r["kind"] == "ROUTE" and r["path"] == b.path(service, file):
                rows[r["qname"].split(" @")[0]].append(h["name"])
        return rows

    def test_each_form_is_a_route_with_its_handler(self):
        for name, b in self.builds.items():
            got = {"shop": self.routes_of(b, "shop", "src/app.js"), "inventory": self.routes_of(b, "inventory", "main.go")}
            for form, service, route, handler in ROUTES:
                with self.subTest(build=name, form=form):
                    self.assertEqual(got[service].get(route), [handler])
            with self.subTest(build=name):
                self.assertEqual(sorted(got["shop"]) + sorted(got["inventory"]),
                                 sorted(r for _, s, r, _ in ROUTES if s == "shop") +
                                 sorted(r for _, s, r, _ in ROUTES if s == "inventory"))

    def test_clients_pair_with_the_chained_routes(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual({(a, t) for a, t, _ in b.link_rows("HTTP_CALLS")},
                                 {("web", "shop"), ("web", "inventory")})
                paired = sorted(r["qname"].split(" @")[0] for _, r in b.edges_of("HTTP_CALLS"))
                self.assertEqual(paired, ["GET /api/items", "GET /stock/{id}", "PATCH /stock", "POST /api/items",
                                          "PUT /books/:id"])

    def test_java_and_csharp_rows_are_where_serves_places_them(self):
        want = {("orders", "GET /orders/{id}"): ("src/main/java/com/shop/OrderController.java", 9),
                ("orders", "POST /orders"): ("src/main/java/com/shop/OrderController.java", 12),
                ("orders", "GET /status"): ("src/main/java/com/shop/Routes.java", 10),
                ("orders", "POST /status"): ("src/main/java/com/shop/Routes.java", 12),
                ("orders", "GET /ping"): ("src/main/java/com/shop/Health.java", 8),
                ("billing", "GET /api/invoices/{id}"): ("Controllers/InvoicesController.cs", 9),
                ("billing", "GET /health"): ("Program.cs", 2)}
        for name, b in self.builds.items():
            rows = {r["qname"].split(" @")[0]: r for r in b.of_kind("ROUTE")}
            for (service, route), (path, line) in want.items():
                with self.subTest(build=name, route=route):
                    row = rows.get(route)
                    self.assertIsNotNone(row)
                    self.assertEqual((row["path"], row["start_line"]), (b.path(service, path), line))
                    with captured_stderr():
                        served = b.graph.serves(route)["results"]
                    self.assertEqual([(s["file"], s["line"]) for s in served if s["id"] == row["id"]],
                                     [(row["path"], row["start_line"])])


# An axum service whose handlers live in a module of their own, and a
# reqwest client of it that joins its base URL with format!.
AXUM_MAIN = """use axum::{routing::{get, post}, Router};

mod handlers;

async fn list() -> &'static str { "ok" }
async fn show() -> &'static str { "ok" }

pub fn app() -> Router {
    Router::new()
        .route("/users/register", post(handlers::register))
        .route("/users", get(list))
        .route("/users/:id", axum::routing::get(show).delete(handlers::remove))
        .route("/health", get(|| async { "ok" }))
}

#[tokio::main]
async fn main() {
    let _ = app();
}
"""
RUST_USERS = {
    "Cargo.toml": '[package]\nname = "users"\nversion = "0.1.0"\n\n[dependencies]\naxum = "0.7"\n',
    "src/main.rs": AXUM_MAIN,
    "src/handlers.rs": "pub async fn register() -> &'static str { \"ok\" }\n"
                       "pub async fn remove() -> &'static str { \"ok\" }\n",
}
RUST_WEB = {
    "Cargo.toml": '[package]\nname = "web"\nversion = "0.1.0"\n\n[dependencies]\nreqwest = "0.11"\n',
    "src/main.rs": """pub async fn signup(client: &reqwest::Client, base: &str) {
    let _ = client.post(format!("{}/users/register", base)).send().await;
}

pub async fn everyone(client: &reqwest::Client) {
    let _ = client.get("http://users:8080/users").send().await;
}

pub async fn drop_user(client: &reqwest::Client, base: &str, id: u64) {
    let _ = client.delete(format!("{}/users/{}", base, id)).send().await;
}

pub async fn health(client: &reqwest::Client, base: &str) {
    let _ = client.get(format!("{base}/health")).send().await;
}

fn main() {}
""",
}


def line_of(text, needle):
    return text[:text.index(needle)].count("\n") + 1


# Each row: the form, the route, its line in src/main.rs, its handler (name, file) or None.
AXUM_ROUTES = [
    ("a handler in a module of its own", "POST /users/register", line_of(AXUM_MAIN, '"/users/register"'),
     ("register", "src/handlers.rs")),
    ("a handler of the file", "GET /users", line_of(AXUM_MAIN, '"/users"'), ("list", "src/main.rs")),
    ("a verb named by its path", "GET /users/:id", line_of(AXUM_MAIN, '"/users/:id"'), ("show", "src/main.rs")),
    ("a chained verb", "DELETE /users/:id", line_of(AXUM_MAIN, '"/users/:id"'), ("remove", "src/handlers.rs")),
    ("a closure", "GET /health", line_of(AXUM_MAIN, '"/health"'), None),
]
# Each row: the caller, its endpoint and the route it pairs with.
REQWEST_CALLS = {
    "signup": ("endpoint:POST:${\u2026}/users/register", "POST /users/register"),
    "everyone": ("endpoint:GET:/users", "GET /users"),
    "drop_user": ("endpoint:DELETE:${\u2026}/users/${\u2026}", "DELETE /users/:id"),
    "health": ("endpoint:GET:${\u2026}/health", "GET /health"),
}


class AxumRoutes(BothTrees):
    """axum routes are where their .route( call is, handled by the function
    its verb names (through the file's modules), and a reqwest call joining a
    base with format! is a request ${…}/path: the service map counts the
    routes and links the client's service to them."""

    REPOS = {"users": RUST_USERS, "web": RUST_WEB}

    def test_each_route_has_its_place_and_handler(self):
        for name, b in self.builds.items():
            rows = {r["qname"].split(" @")[0]: r for r in b.of_kind("ROUTE")}
            handlers = {}
            for r, h in b.edges_of("HANDLED_BY"):
                handlers.setdefault(r["id"], []).append((h["name"], h["path"]))
            for form, route, line, handler in AXUM_ROUTES:
                with self.subTest(build=name, form=form):
                    row = rows.get(route)
                    self.assertIsNotNone(row)
                    self.assertEqual((row["path"], row["start_line"]), (b.path("users", "src/main.rs"), line))
                    want = [(handler[0], b.path("users", handler[1]))] if handler else []
                    self.assertEqual(handlers.get(row["id"], []), want)
                    with captured_stderr():
                        served = b.graph.serves(route)["results"]
                    self.assertEqual([(s["file"], s["line"]) for s in served if s["id"] == row["id"]],
                                     [(row["path"], line)])

    def test_requests_pair_and_the_map_links_them(self):
        assert_calls(self, REQWEST_CALLS)
        for name, b in self.builds.items():
            with self.subTest(build=name):
                with captured_stderr():
                    services = {s["id"]: s for s in b.graph.service_map()["services"]}
                self.assertEqual(services["users"]["routes"], len(AXUM_ROUTES))
                # A link's channel is the request as the client writes it.
                self.assertEqual({(f, t, c) for f, t, c in b.link_rows("HTTP_CALLS")},
                                 {("web", "users", e.removeprefix("endpoint:").replace(":", " ", 1))
                                  for e, _ in REQWEST_CALLS.values()})


if __name__ == "__main__":
    unittest.main()
