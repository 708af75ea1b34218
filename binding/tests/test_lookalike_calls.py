"""Calls that only look like routes or requests, built whole: a route needs a
server router or app behind it and a request a known HTTP client, by what the
code states (the receiver's declared or constructed type, the import of a
server or client library). A map's put, a cache's get, a search client's get,
a dictionary-like value's get and a classpath(...) declare no route and send
no request; a request built with superagent in a browser project is a request
and never a route, also when its chain goes on over several lines. Each form
sits beside the true routes and requests of its kind, which stay, and the
service map links the callers to their servers only. Built once as separate
repositories and once as one repository of several projects."""

import unittest

from built_services import BothTrees
from stderr_capture import captured_stderr

# (repository, file, text, routes the file declares, endpoints it calls).
FORMS = [
    # A browser project sending its requests through superagent, on one line
    # and in chains going on over several lines.
    ("web", "package.json", '{"name": "web", "dependencies": {"superagent": "8", "react": "18"}}\n', set(), set()),
    ("web", "src/billing.js", """import request from 'superagent';
export function load() {
  return request.get(`/api/billing`).set('Accept', 'json');
}
export function save(b) {
  return request.post('/api/billing').send(b);
}
export function plans() {
  return request
    .get('/api/plans')
    .set('Accept', 'json');
}
""", set(), {"endpoint:GET:/api/billing", "endpoint:POST:/api/billing", "endpoint:GET:/api/plans"}),
    # The server of those requests.
    ("billing", "package.json", '{"name": "billing", "dependencies": {"express": "4"}}\n', set(), set()),
    ("billing", "src/server.js", """const express = require('express');
const app = express();
app.get('/api/billing', (req, res) => res.send('b'));
app.post('/api/billing', (req, res) => res.send('b'));
app
  .get('/api/plans', (req, res) => res.send('p'));
app.listen(8080);
""", {"GET /api/billing", "POST /api/billing", "GET /api/plans"}, set()),
    # A CommonJS forum: a get on its own cache module sends nothing, one on
    # its own axios wrapper is a request.
    ("forum", "package.json", '{"name": "forum", "dependencies": {"express": "4", "lru-cache": "7"}}\n', set(),
     set()),
    ("forum", "src/cache.js", """const LRU = require('lru-cache');
module.exports = new LRU({ max: 100 });
""", set(), set()),
    ("forum", "src/api.js", """const axios = require('axios');
module.exports = axios.create({ baseURL: process.env.BILLING });
""", set(), set()),
    ("forum", "src/topics.js", """const cache = require('./cache');
const api = require('./api');
const express = require('express');
const router = express.Router();
function tops(cb) {
  cache.get('tops', cb);
}
function refresh(name) {
  return api.get(name);
}
router.get('/tops', (req, res) => tops(() => res.send('t')));
module.exports = router;
""", {"GET /tops"}, {"endpoint:GET:<unresolved>"}),
    # A Spring Boot portal: Shiro's filter chain is a map, a RestTemplate's
    # put and delete are requests; a Kotlin map's put declares nothing.
    ("portal", "pom.xml", "<project><artifactId>portal</artifactId></project>\n", set(), set()),
    ("portal", "src/main/java/com/ins/ShiroConfig.java", """package com.ins;

import java.util.LinkedHashMap;
import java.util.Map;

public class ShiroConfig {
    public Map<String, String> chain() {
        Map<String, String> map = new LinkedHashMap<>();
        map.put("/login", "anon");
        map.put("/users/{id}", "authc");
        return map;
    }
}
""", set(), set()),
    ("portal", "src/main/java/com/ins/UserSync.java", """package com.ins;

import org.springframework.web.client.RestTemplate;

public class UserSync {
    private final RestTemplate rest = new RestTemplate();

    public void sync(String id, Object user) {
        rest.put("http://users/users/{id}", user, id);
    }

    public void drop(String id) {
        rest.delete("http://users/users/{id}", id);
    }
}
""", set(), {"endpoint:PUT:/users/{id}", "endpoint:DELETE:/users/{id}"}),
    ("portal", "src/main/kotlin/com/ins/Filters.kt", """package com.ins

class Filters {
    fun chain(): Map<String, String> {
        val m = mutableMapOf<String, String>()
        m.put("/health", "anon")
        return m
    }
}
""", set(), set()),
    # A Javalin service, in Java and Kotlin.
    ("users", "pom.xml", "<project><artifactId>users</artifactId></project>\n", set(), set()),
    ("users", "src/main/java/com/ins/UsersApp.java", """package com.ins;

import io.javalin.Javalin;

public class UsersApp {
    public static void main(String[] args) {
        Javalin app = Javalin.create();
        app.put("/users/{id}", ctx -> ctx.result("put"));
        app.delete("/users/{id}", ctx -> ctx.result("gone"));
        app.start(7000);
    }
}
""", {"PUT /users/{id}", "DELETE /users/{id}"}, set()),
    ("users", "src/main/kotlin/com/ins/Health.kt", """package com.ins

import io.javalin.Javalin

fun health(app: Javalin) {
    app.get("/health", { ctx -> ctx.result("ok") })
}
""", {"GET /health"}, set()),
    # PHP: a Predis client's get and a request's get are neither routes nor
    # requests; a Guzzle client's get is a request and a Slim app's get a route.
    ("search", "composer.json", '{"require": {"slim/slim": "4", "guzzlehttp/guzzle": "7"}}\n', set(), set()),
    ("search", "src/Search.php", """<?php
namespace App;

use GuzzleHttp\\Client;
use Predis\\Client as Redis;

class Search {
    private Client $http;

    public function users(Redis $client, $request) {
        $client->get('/api/users');
        $request->get('/path');
        return $this->http->get('/api/billing');
    }
}
""", set(), {"endpoint:GET:/api/billing"}),
    ("search", "public/index.php", """<?php
use Slim\\Factory\\AppFactory;

$app = AppFactory::create();
$app->get('/hello/{name}', function ($request, $response, $args) { return $response; });
$app->run();
""", {"GET /hello/{name}"}, set()),
    # Swift: a Vapor router's get is a route, a dictionary-like value's get
    # in a file importing no server library is none.
    ("greeter", "Package.swift", 'import PackageDescription\nlet package = Package(name: "greeter")\n', set(),
     set()),
    ("greeter", "Sources/App/routes.swift", """import Vapor

func routes(_ app: Application) throws {
    app.get("greet", ":name") { req in "hi" }
}
""", {"GET /greet/:name"}, set()),
    ("greeter", "Sources/App/Info.swift", """import Foundation

func read(_ info: Store) -> String? {
    try? info.delete("key")
    return info.get("id")
}
""", set(), set()),
    # Scala: a path directive of Akka's routing DSL is a route, classpath(...) none.
    ("akka", "build.sbt", 'libraryDependencies += "com.typesafe.akka" %% "akka-http" % "10.2.0"\n', set(), set()),
    ("akka", "src/main/scala/app/Boot.scala", """package app

import akka.http.scaladsl.server.Directives._

object Boot {
  val conf = classpath("conf/app.conf")
  val route = path("orders") { get { complete("o") } }
}
""", {"ANY /orders"}, set()),
]

REPOS = {}
for _repo, _file, _text, _routes, _endpoints in FORMS:
    REPOS.setdefault(_repo, {})[_file] = _text

ROUTES = set().union(*(routes for *_, routes, _ in FORMS))
ENDPOINTS = set().union(*(endpoints for *_, endpoints in FORMS))

# Every request paired with the route serving it, over HTTP_CALLS.
PAIRS = sorted([("endpoint:GET:/api/billing", "GET /api/billing"), ("endpoint:GET:/api/billing", "GET /api/billing"),
                ("endpoint:POST:/api/billing", "POST /api/billing"), ("endpoint:GET:/api/plans", "GET /api/plans"),
                ("endpoint:PUT:/users/{id}", "PUT /users/{id}"), ("endpoint:DELETE:/users/{id}", "DELETE /users/{id}")])

LINKS = {("web", "billing", "GET /api/billing"), ("web", "billing", "POST /api/billing"),
         ("web", "billing", "GET /api/plans"), ("search", "billing", "GET /api/billing")}
# The Javalin routes are read from the text, with no file: the service map
# counts them in their service only where it places a route without a file,
# so these links are allowed and not asked for.
UNPLACED = {("portal", "users", "PUT /users/{id}"), ("portal", "users", "DELETE /users/{id}")}


class LookalikeCalls(BothTrees):
    REPOS = REPOS

    def test_routes_and_endpoints_are_the_real_ones(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(ROUTES, {n["qname"].split(" @")[0] for n in b.of_kind("ROUTE")})
                self.assertEqual(ENDPOINTS, {n["qname"].split(" @")[0] for n in b.of_kind("ENDPOINT")})

    def test_requests_pair_with_their_servers_only(self):
        def bare(qname):
            return qname.split(" @")[0]
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(PAIRS, sorted((bare(e["qname"]), bare(r["qname"]))
                                               for e, r in b.edges_of("HTTP_CALLS")))
                self.assertEqual(LINKS, b.link_rows("HTTP_CALLS") - UNPLACED)
                with captured_stderr():
                    self.assertEqual([], b.graph.serves("/login")["results"])
                    served = b.graph.serves("PUT /users/{id}")["results"]
                self.assertEqual(["PUT /users/{id}"], [bare(r["qname"]) for r in served])


if __name__ == "__main__":
    unittest.main()
