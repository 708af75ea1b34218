"""Links, routes and calls that do not exist, from small repositories built
whole: test code is not the system (its requests link no services and declare
no routes, its functions handle no route and serve no gRPC service), calls
that only look like HTTP (a file path, a setting, a response body) make no
route nor endpoint, a Phoenix route is handled by code only, and a contract
documents the routes of its own service only. Each fixture is built once as
separate repositories and once as one repository of several projects, where
names carry a project owner and the service map keys by project."""

import json
import os
import tempfile
import unittest

from built_services import write_tree
from stderr_capture import captured_stderr

ORDERS = {
    "package.json": '{"name": "orders", "dependencies": {"express": "4"}}\n',
    "src/app.ts": """import express from 'express';
export const app = express();
export function health(req: any, res: any) { res.send('ok'); }
app.get('/chaos/health', health);
app.get('/chaos/ready', health);
app.post('/orders', (req, res) => res.send('ok'));
app.get('/api/chaos/metrics', health);
""",
    # The same over a client library a CommonJS test requires.
    "test/ready.test.js": """const axios = require('axios');
it('is ready', async () => {
  await axios.get('http://localhost:8080/chaos/ready');
});
""",
    # Requests a test sends to the service itself (supertest, as a NestJS
    # e2e test does): no route of the service, nor of any other.
    "test/orders.e2e-spec.ts": """import request from 'supertest';
let server: any;
describe('orders (e2e)', () => {
  it('creates', () => {
    return request(server)
      .post('/orders/42')
      .send({ sku: 'x' });
  });
  it('is live', async () => {
    await request(server).get('/chaos/live');
  });
});
""",
    # A test's own request to the path every service serves, and a mock server
    # whose handlers are test functions (one on the service's own route).
    "test/chaos.test.ts": """import express from 'express';
function fakeHealth(req: any, res: any) { res.send('fake'); }
describe('chaos', () => {
  it('answers', async () => {
    const r = await fetch('http://localhost:8080/chaos/health');
    await fetch('http://localhost:8080/chaos/metrics');
  });
  it('mocks', () => {
    const mock = express();
    mock.get('/chaos/health', fakeHealth);
    mock.post('/payments/charge', fakeHealth);
  });
});
""",
}

CATALOG = {
    "go.mod": "module example.com/catalog\n\ngo 1.21\n",
    "proto/cart.proto": """syntax = "proto3";
package cart;
service CartService {
  rpc AddItem (AddItemRequest) returns (AddItemReply);
}
message AddItemRequest { string id = 1; }
message AddItemReply { bool ok = 1; }
""",
    "main.go": """package main

import (
	"context"
	"net"
	"net/http"

	"github.com/gin-gonic/gin"
	"google.golang.org/grpc"
	pb "example.com/catalog/proto"
)

type server struct {
	pb.UnimplementedCartServiceServer
}

func (s *server) AddItem(ctx context.Context, in *pb.AddItemRequest) (*pb.AddItemReply, error) {
	return &pb.AddItemReply{Ok: true}, nil
}

func health(c *gin.Context) { c.String(http.StatusOK, "ok") }

func main() {
	lis, _ := net.Listen("tcp", ":50051")
	s := grpc.NewServer()
	pb.RegisterCartServiceServer(s, &server{})
	go s.Serve(lis)
	r := gin.Default()
	r.GET("/chaos/health", health)
	r.GET("/chaos/ready", health)
	r.GET("/chaos/metrics", health)
	r.Run()
}
""",
    "main_test.go": """package main

import (
	"net/http"
	"testing"
)

func TestHealth(t *testing.T) {
	resp, err := http.Get("http://localhost:8080/chaos/health")
	if err != nil || resp.StatusCode != 200 {
		t.Fatal(err)
	}
}
""",
    # A component test starting its own gRPC server and calling it.
    "test/component_test.go": """package test

import (
	"net"
	"testing"

	"google.golang.org/grpc"
	pb "example.com/catalog/proto"
)

type fakeCart struct {
	pb.UnimplementedCartServiceServer
}

func startService(t *testing.T) {
	lis, _ := net.Listen("tcp", ":0")
	s := grpc.NewServer()
	pb.RegisterCartServiceServer(s, &fakeCart{})
	go s.Serve(lis)
}

func TestAdd(t *testing.T) {
	startService(t)
	conn, _ := grpc.Dial("localhost:50051", grpc.WithInsecure())
	_ = pb.NewCartServiceClient(conn)
}
""",
}

BLOG = {
    "mix.exs": """defmodule Blog.MixProject do
  use Mix.Project
  def project, do: [app: :blog, version: "0.1.0"]
end
""",
    # The router names Elasticsearch and Postmark, which makes search-index
    # and e-mail nodes of the file whose names equal two actions.
    "lib/blog_web/router.ex": """defmodule BlogWeb.Router do
  use BlogWeb, :router

  # Search is answered from Elasticsearch.
  scope "/", BlogWeb do
    get "/posts", PostController, :index
    get "/search", SearchController, :elasticsearch
    post "/webhooks/postmark", WebhookController, :postmark
  end
end
""",
    "lib/blog_web/controllers/post_controller.ex": """defmodule BlogWeb.PostController do
  use BlogWeb, :controller

  def index(conn, _params), do: json(conn, [])
end
""",
    "test/blog_web/controllers/post_controller_test.exs": """defmodule BlogWeb.PostControllerTest do
  use BlogWeb.ConnCase

  test "lists and creates", %{conn: conn} do
    conn = get(conn, "/posts?page=2")
    conn = get(conn, ~p"/posts/1")
    conn = post(conn, "/posts", title: "x")
    assert json_response(conn, 200)
  end
end
""",
}

FILES = {
    "pom.xml": "<project><modelVersion>4.0.0</modelVersion><groupId>a</groupId><artifactId>files</artifactId>"
               "<version>1</version></project>\n",
    "src/main/java/com/shop/FileStore.java": """package com.shop;

import java.nio.file.Path;
import java.nio.file.Paths;
import org.springframework.web.bind.annotation.GetMapping;
import org.springframework.web.bind.annotation.RestController;

@RestController
public class FileStore {
    @GetMapping("/files")
    public String list(String name) {
        Path p = Paths.get("/tmp", name);
        return java.nio.file.Paths.get("/var/uploads", name).toString() + p;
    }
}
""",
    "src/main/kotlin/com/shop/Dirs.kt": """package com.shop

import java.nio.file.Paths

fun dataDir(name: String) = Paths.get("/var/data", name)
""",
}

CHECKOUT = {
    "package.json": '{"name": "checkout", "dependencies": {"@nestjs/common": "10", "@nestjs/config": "3", '
                    '"@nestjs/axios": "3"}}\n',
    "src/checkout.controller.ts": """import { Controller, Post } from '@nestjs/common';
import { ConfigService } from '@nestjs/config';
import { HttpService } from '@nestjs/axios';

@Controller('checkout')
export class CheckoutController {
  constructor(private readonly configService: ConfigService, private readonly http: HttpService) {}

  @Post('submit')
  submit() {
    const password = this.configService.get('database.password');
    const host = this.configService.get<string>('database.host');
    this.http.post('/payments/charge', { password, host });
  }
}
""",
    # Verb calls on names imports bind: a package that is no HTTP client
    # (node-config, js-cookie, lodash) reads a key, and so does the service's
    # own module that sends no request (a cache); a client library, an SDK
    # given a path, and the service's own wrappers of a client (a relative
    # import, a path alias, a module path under the base folder) make requests.
    "tsconfig.json": '{"compilerOptions": {"baseUrl": "src", "paths": {"@app/*": ["*"]}}}\n',
    "src/http/api.ts": "import axios from 'axios';\nexport default axios.create({ baseURL: '/api' });\n",
    "src/utils/request.ts": "export default {\n  get(p: string) { return fetch(p); },\n"
                            "  delete(p: string) { return fetch(p, { method: 'DELETE' }); },\n};\n",
    "src/cache.ts": "export default new Map<string, string>();\n",
    "src/settings.ts": """import config from 'config';
import Cookies from 'js-cookie';
import _ from 'lodash';
import axios from 'axios';
import sdk from 'some-sdk';
import api from './http/api';
import aliased from '@app/http/api';
import request from 'utils/request';
import cache from './cache';
const nodeConfig = require('config');

export function loadSettings(obj: any, url: string) {
  config.get('db.password');
  nodeConfig.get('db.user');
  Cookies.get('token');
  _.get(obj, 'a.b');
  sdk.get('profile');
  sdk.get('/sdk/users');
  axios.put(url);
  api.get('users');
  aliased.post(url);
  request.delete(url);
  cache.get('tops');
}
""",
}

HELLO = {
    "Cargo.toml": '[package]\nname = "hello"\nversion = "0.1.0"\n\n[dependencies]\nactix-web = "4"\n',
    "src/main.rs": """use actix_web::{web, App, HttpResponse, HttpServer};

async fn hey() -> HttpResponse {
    HttpResponse::Ok().body("Hey there!")
}

#[actix_web::main]
async fn main() -> std::io::Result<()> {
    HttpServer::new(|| {
        App::new()
            .service(web::resource("/").route(web::get().to(|| async { HttpResponse::Ok().body("Hello world!") })))
            .route("/hey", web::get().to(hey))
    })
    .bind(("127.0.0.1", 8080))?
    .run()
    .await
}
""",
}

USER = {
    "go.mod": "module example.com/user\n\ngo 1.21\n",
    "main.go": """package main

import (
	"net/http"

	"github.com/gorilla/mux"
)

func getCustomer(w http.ResponseWriter, r *http.Request) {}

func main() {
	r := mux.NewRouter()
	r.HandleFunc("/customers/{id}", getCustomer).Methods("GET")
	r.HandleFunc("/api/customers/{id}/orders", getCustomer).Methods("GET")
	http.ListenAndServe(":8080", r)
}
""",
    "api/openapi.yaml": """openapi: 3.0.0
info:
  title: User service
  version: 1.0.0
paths:
  /customers/{id}:
    get:
      operationId: getCustomer
      responses:
        '200':
          description: a customer
  /customers/{id}/orders:
    get:
      operationId: getOrders
      responses:
        '200':
          description: the customer's orders
""",
}

GATEWAY = {
    "package.json": '{"name": "gateway", "dependencies": {"express": "4"}}\n',
    "src/server.js": """const express = require('express');
const app = express();
function proxy(req, res) { res.send('proxied'); }
app.get('/customers/:id', proxy);
app.get('/customers/:id/orders', proxy);
app.listen(8079);
""",
}

BLOG_ROUTES = {"GET /posts", "GET /search", "POST /webhooks/postmark"}

# End-to-end tests beside the projects of the one-repository build: outside
# every project, they reach every project of their repository.
E2E = {
    "e2e/smoke.test.ts": """describe('store', () => {
  it('is up', async () => {
    await fetch('http://localhost/chaos/health');
  });
});
""",
}

REPOS = {"orders": ORDERS, "catalog": CATALOG, "blog": BLOG, "files": FILES, "checkout": CHECKOUT, "hello": HELLO,
         "user": USER, "gateway": GATEWAY}


class Built:
    """One build's nodes and edges by name: `where` tells a node's service
    apart by its file (a repository-relative path, led by the project folder
    in the one-repository build)."""

    def __init__(self, graph, prefix):
        import vesk_py
        kinds = dict(vesk_py.kind_names())
        categories = dict(vesk_py.category_names())
        self.graph = graph
        self.prefix = prefix
        self.nodes = {n["id"]: dict(n, kind=kinds[n["kind"]]) for n in json.loads(graph.nodes_json())}
        self.edges = [(self.nodes.get(e["from"]), self.nodes.get(e["to"]), categories[e["category"]])
                      for e in json.loads(graph.edges_json())]
        with captured_stderr():
            self.links = graph.service_map()["links"]

    def path(self, repo, rel):
        return self.prefix(repo) + rel

    def of_kind(self, kind):
        return [n for n in self.nodes.values() if n["kind"] == kind]

    def edges_of(self, category):
        return [(a, b) for a, b, c in self.edges if c == category and a and b]


class FalseLinks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.tmp = tempfile.TemporaryDirectory()
        apart, together = os.path.join(cls.tmp.name, "apart"), os.path.join(cls.tmp.name, "store")
        for name, files in REPOS.items():
            write_tree(os.path.join(apart, name), files)
            write_tree(os.path.join(together, name), files)
        write_tree(together, E2E)
        with captured_stderr():
            cls.builds = {
                "repositories": Built(vesk_py.generate_many([os.path.join(apart, r) for r in REPOS]), lambda r: ""),
                "projects": Built(vesk_py.generate(together), lambda r: r + "/"),
            }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    # ---- test code is not the system

    def test_test_requests_link_no_services(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual([], [(l["from"], l["to"], l["mechanism"], l["channel"]) for l in b.links
                                      if l["mechanism"] in ("HTTP_CALLS", "GRPC_CALLS")])
                # Nor does a client of the system pair with a test's mock route.
                self.assertEqual([], [(a["qname"], r["qname"], r["path"]) for a, r in b.edges_of("HTTP_CALLS")
                                      if a["qname"].startswith("endpoint:POST:/payments/charge")])

    def test_a_test_request_reaches_its_own_service_only(self):
        # A test's request still leads the tests of a change to the handler it
        # exercises, in its own service (or, outside every project, in its own
        # repository).
        for name, b in self.builds.items():
            with self.subTest(build=name):
                with captured_stderr():
                    catalog = b.graph.tests_for([self.qname(b, "catalog", "main.go", "health")])
                    orders = b.graph.tests_for([self.qname(b, "orders", "src/app.ts", "health")])
                e2e = set(E2E) if name == "projects" else set()
                self.assertEqual({b.path("catalog", "main_test.go")} | e2e, set(catalog["test_files"]))
                self.assertEqual({b.path("orders", p) for p in ("test/chaos.test.ts", "test/ready.test.js")} | e2e,
                                 set(orders["test_files"]))

    def test_a_test_request_pairs_with_its_own_service_at_any_tier(self):
        # Another service serves the test's path exactly, the test's own
        # service under /api: the test's request still reaches its own route.
        for name, b in self.builds.items():
            with self.subTest(build=name):
                pairs = sorted((r["qname"].split(" @")[0], r["path"]) for a, r in b.edges_of("HTTP_CALLS")
                               if a["qname"].split(" @")[0] == "endpoint:GET:/chaos/metrics")
                self.assertEqual([("GET /api/chaos/metrics", b.path("orders", "src/app.ts"))], pairs)

    def test_test_requests_declare_no_routes(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                routes = {n["qname"].split(" @")[0] for n in b.of_kind("ROUTE")}
                self.assertLessEqual(BLOG_ROUTES, routes)
                self.assertEqual(set(), {"GET /posts?page=2", "GET /posts/1", "POST /posts"} & routes)
                self.assertEqual(set(), {"POST /orders/42", "GET /chaos/live"} & routes)

    def test_a_test_function_handles_no_route_and_serves_no_grpc_service(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                handlers = {(a["qname"].split(" @")[0], h["qname"]) for a, h in b.edges_of("HANDLED_BY")
                            if a["kind"] in ("ROUTE", "GRPC_SERVER")}
                in_tests = sorted(pair for pair in handlers if "test" in pair[1].lower())
                self.assertEqual([], in_tests)
                self.assertIn(("GET /chaos/health", self.qname(b, "orders", "src/app.ts", "health")), handlers)
                self.assertIn(("grpc_server:CartService", self.qname(b, "catalog", "main.go", "AddItem")), handlers)

    # ---- calls that only look like HTTP

    def test_look_alike_calls_make_no_routes(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                routes = [n["qname"] for n in b.of_kind("ROUTE")]
                for text in ("/tmp", "/var/uploads", "/var/data", "Hello world", "Hey there"):
                    with self.subTest(text=text):
                        self.assertEqual([], [r for r in routes if text in r])
                self.assertIn("GET /hey", [r.split(" @")[0] for r in routes])

    def test_a_setting_read_is_no_http_call(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                endpoints = sorted(n["qname"].split(" @")[0] for n in b.of_kind("ENDPOINT")
                                   if n["qname"].startswith(("endpoint:GET:/database", "endpoint:POST:/payments")))
                self.assertEqual(["endpoint:POST:/payments/charge"], endpoints)
                with captured_stderr():
                    effects = b.graph.effects([self.qname(b, "checkout", "src/checkout.controller.ts", "submit")])
                self.assertEqual(1, effects["counts"]["http_call"], effects["effects"])

    def test_a_package_that_is_no_http_client_makes_no_endpoint(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                with captured_stderr():
                    effects = b.graph.effects([self.qname(b, "checkout", "src/settings.ts", "loadSettings")])
                calls = sorted(r["qname"].split(" @")[0] for r in effects["effects"] if r["class"] == "http_call")
                self.assertEqual(["endpoint:DELETE:<unresolved>", "endpoint:GET:/sdk/users", "endpoint:GET:/users",
                                  "endpoint:POST:<unresolved>", "endpoint:PUT:<unresolved>"], calls)
                endpoints = {n["qname"].split(" @")[0] for n in b.of_kind("ENDPOINT")}
                for key in ("/db.password", "/db.user", "/token", "/profile", "/tops"):
                    with self.subTest(key=key):
                        self.assertNotIn("endpoint:GET:" + key, endpoints)

    def test_a_phoenix_route_is_handled_by_code_only(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                targets = sorted((a["qname"].split(" @")[0], h["kind"]) for a, h in b.edges_of("HANDLED_BY")
                                 if a["kind"] == "ROUTE" and a["qname"].split(" @")[0] in BLOG_ROUTES)
                self.assertEqual([], [t for t in targets if t[1] != "FUNCTION"])

    # ---- a contract documents its own service

    def test_a_contract_documents_its_own_service_only(self):
        # The gateway's proxy routes answer the contract's paths more exactly
        # than the user service's own route under /api does: the service's
        # route is still the one documented.
        for name, b in self.builds.items():
            with self.subTest(build=name):
                documented = sorted((op["qname"].split("::")[-1], route["qname"].split(" @")[0], route["path"])
                                    for op, route in b.edges_of("DOCUMENTS") if route["kind"] == "ROUTE")
                self.assertEqual([("GET:/customers/{id}", "GET /customers/{id}", b.path("user", "main.go")),
                                  ("GET:/customers/{id}/orders", "GET /api/customers/{id}/orders",
                                   b.path("user", "main.go"))], documented)

    def qname(self, b, repo, file, name):
        found = [n["qname"] for n in b.nodes.values() if n["name"] == name and n["path"] == b.path(repo, file)]
        self.assertEqual(1, len(found), (repo, file, name, found))
        return found[0]


if __name__ == "__main__":
    unittest.main()
