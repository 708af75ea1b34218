"""Declarative HTTP client interfaces, built whole: a Micronaut @Client
interface (Java or Kotlin, naming a service id, a base path or a URL) and a
Kotlin Feign interface declare the requests their service sends, so their
methods call endpoints and declare no route; a third service calling the
same path links to the server only. Built once as separate repositories and
once as one repository of several projects."""

import unittest

from built_services import BothTrees
from stderr_capture import captured_stderr

GRADLE = 'plugins { id("io.micronaut.application") }\n'

PRICING = {
    "build.gradle": GRADLE,
    "src/main/java/com/ins/PricingController.java": """package com.ins;

import io.micronaut.http.annotation.Body;
import io.micronaut.http.annotation.Controller;
import io.micronaut.http.annotation.Get;
import io.micronaut.http.annotation.Post;

@Controller("/pricing")
public class PricingController {
    @Post("/calculate")
    public String calculate(@Body String cmd) { return cmd; }

    @Get("/rates/{id}")
    public String rate(String id) { return id; }
}
""",
}

POLICY = {
    "build.gradle.kts": GRADLE,
    "src/main/kotlin/com/ins/PolicyController.kt": """package com.ins

import io.micronaut.http.annotation.Controller
import io.micronaut.http.annotation.Get

@Controller("/policies")
class PolicyController {
    @Get("/{id}")
    fun find(id: String): String = id
}
""",
}

USERS = {
    "package.json": '{"name": "users", "dependencies": {"express": "4"}}\n',
    "src/app.js": """const express = require('express');
const app = express();
app.get('/users/:id', (req, res) => res.send('u'));
app.listen(8080);
""",
}

PORTAL = {
    "build.gradle.kts": GRADLE,
    "src/main/java/com/ins/PricingClient.java": """package com.ins;

import io.micronaut.http.annotation.Body;
import io.micronaut.http.annotation.Post;
import io.micronaut.http.client.annotation.Client;

@Client(id = "pricing-service")
public interface PricingClient {
    @Post("/pricing/calculate")
    String calculatePrice(@Body String cmd);
}
""",
    "src/main/java/com/ins/RatesClient.java": """package com.ins;

import io.micronaut.http.annotation.Get;
import io.micronaut.http.client.annotation.Client;

@Client("/pricing")
public interface RatesClient {
    @Get("/rates/{id}")
    String rate(String id);
}
""",
    "src/main/kotlin/com/ins/PolicyClient.kt": """package com.ins

import io.micronaut.http.annotation.Get
import io.micronaut.http.client.annotation.Client

@Client("policy-service")
interface PolicyClient {
    @Get("/policies/{id}")
    fun find(id: String): String
}
""",
    "src/main/kotlin/com/ins/UsersClient.kt": """package com.ins

import org.springframework.cloud.openfeign.FeignClient
import org.springframework.web.bind.annotation.GetMapping

@FeignClient(name = "users")
interface UsersClient {
    @GetMapping("/users/{id}")
    fun user(id: String): String
}
""",
}

QUOTE = {
    "package.json": '{"name": "quote", "dependencies": {"axios": "1"}}\n',
    "index.js": """const axios = require('axios');
function quote() { return axios.post('http://pricing/pricing/calculate', {}); }
module.exports = { quote };
""",
}

REPOS = {"pricing": PRICING, "policy": POLICY, "users": USERS, "portal": PORTAL, "quote": QUOTE}

# (client method, the endpoint it calls) for every client form.
CLIENT_CALLS = [
    ("src/main/java/com/ins/PricingClient.java", "calculatePrice", "endpoint:POST:/pricing/calculate"),
    ("src/main/java/com/ins/RatesClient.java", "rate", "endpoint:GET:/pricing/rates/{id}"),
    ("src/main/kotlin/com/ins/PolicyClient.kt", "find", "endpoint:GET:/policies/{id}"),
    ("src/main/kotlin/com/ins/UsersClient.kt", "user", "endpoint:GET:/users/{id}"),
]

LINKS = {("portal", "pricing", "POST /pricing/calculate"), ("portal", "pricing", "GET /pricing/rates/{id}"),
         ("portal", "policy", "GET /policies/{id}"), ("portal", "users", "GET /users/{id}"),
         ("quote", "pricing", "POST /pricing/calculate")}


class ClientInterfaces(BothTrees):
    REPOS = REPOS

    def test_client_methods_call_endpoints_and_serve_nothing(self):
        for name, b in self.builds.items():
            for file, method, endpoint in CLIENT_CALLS:
                with self.subTest(build=name, method=method):
                    called = sorted(e["qname"].split(" @")[0] for m, e in b.edges_of("CALLS")
                                    if m["path"] == b.path("portal", file) and m["name"] == method
                                    and e["kind"] == "ENDPOINT")
                    self.assertEqual([endpoint], called)
            with self.subTest(build=name):
                clients = {b.path("portal", file) for file, _, _ in CLIENT_CALLS}
                self.assertEqual([], sorted(h["qname"] for r, h in b.edges_of("HANDLED_BY")
                                            if r["kind"] == "ROUTE" and h["path"] in clients))

    def test_links_reach_the_servers_only(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(LINKS, b.link_rows("HTTP_CALLS"))
                with captured_stderr():
                    served = b.graph.serves("POST /pricing/calculate")
                self.assertEqual([b.path("pricing", "src/main/java/com/ins/PricingController.java")],
                                 [r["file"] for r in served["results"]])


if __name__ == "__main__":
    unittest.main()
