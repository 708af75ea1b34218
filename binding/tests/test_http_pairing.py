"""HTTP pairings built whole, as separate repositories and as one repository
of projects: a client pairs with another service's route only by a literal
segment that names a route (not a placeholder, not an API prefix such as
`/api` or `/v1`), so a path whose tail is a conditional or a bare id never
reaches another service's `/:id`; a request's method is what the code states
(`{method: c ? 'PUT' : 'POST'}` sends PUT or POST, options held in a
constant send the method they hold); and service_map() shows
exactly the HTTP pairings edges_json() holds."""

import unittest

from built_services import BothTrees

PEOPLE = {
    "package.json": '{"name": "people", "dependencies": {"express": "4"}}\n',
    "src/server.js": """const express = require('express');
const app = express();
function show(req, res) { res.send('x'); }
app.get('/:id', show);
app.put('/:id', show);
app.post('/:id', show);
app.get('/api/people/:id', show);
app.post('/api/people', show);
app.get('/health', show);
app.listen(8080);
""",
}

WEB = {
    "package.json": '{"name": "web", "dependencies": {"axios": "1"}}\n',
    "src/api.ts": """import axios from 'axios';
const base = process.env.API;
export function save(id: string, c: boolean, body: any) {
  return fetch(`${base}/api/people` + (id ? '/' + id : ''), { method: c ? 'PUT' : 'POST', body });
}
export function one(id: string) { return fetch(`${base}/api/people/${id}`); }
export function byId(id: string) { return axios.get('/api/' + id); }
export function bare(id: string) { return fetch(`${base}/${id}`); }
export function health() { return fetch(`${base}/health`); }
export function create(body: any) {
  const init = { method: 'POST', body };
  return fetch(`${base}/api/people`, init);
}
""",
}

REPORTS = {
    "pyproject.toml": '[project]\nname = "reports"\ndependencies = ["requests"]\n',
    "reports/client.py": """import requests


def touch(pid):
    return requests.put(f"/v1/{pid}")


def person(pid):
    return requests.get(f"/api/people/{pid}")
""",
}

# Paths built from a base in other languages follow the same rule: a Go
# client and a Java client, and a Go service whose route is led by a base
# (`${…}/{id}`, no literal: no other service's bare path reaches it).
LEDGER = {
    "go.mod": "module example.com/ledger\n\ngo 1.21\n",
    "client.go": """package ledger

import (
	"fmt"
	"net/http"
	"os"
)

func Bare(id string) { http.Get(os.Getenv("VAULT") + "/" + id) }

func Person(id string) { http.Get(fmt.Sprintf("%s/api/people/%s", os.Getenv("PEOPLE"), id)) }
""",
}

VAULT = {
    "go.mod": "module example.com/vault\n\ngo 1.21\n",
    "main.go": """package main

import (
	"net/http"
	"os"
)

func entry(w http.ResponseWriter, r *http.Request) {}

func main() {
	http.HandleFunc(os.Getenv("ROOT")+"/{id}", entry)
	http.ListenAndServe(":8080", nil)
}
""",
}

BILLING = {
    "pom.xml": "<project><modelVersion>4.0.0</modelVersion><artifactId>billing</artifactId></project>\n",
    "src/com/b/PeopleClient.java": """package com.b;

import org.springframework.web.client.RestTemplate;

public class PeopleClient {
    private final RestTemplate rt = new RestTemplate();
    private final String base;

    public PeopleClient(String base) { this.base = base; }

    public String apiId(String id) { return rt.getForObject(base + "/api/" + id, String.class); }

    public String onePerson(String id) { return rt.getForObject(base + "/api/people/" + id, String.class); }
}
""",
}

# (service, caller) -> {endpoint name: route it pairs with, or None}
CALLS = {
    ("web", "save"): {"endpoint:PUT:${\u2026}/api/people${\u2026}": None,
                      "endpoint:POST:${\u2026}/api/people${\u2026}": None},
    ("web", "one"): {"endpoint:GET:${\u2026}/api/people/${\u2026}": "GET /api/people/:id"},
    ("web", "byId"): {"endpoint:GET:/api/${\u2026}": None},
    ("web", "bare"): {"endpoint:GET:${\u2026}/${\u2026}": None},
    ("web", "health"): {"endpoint:GET:${\u2026}/health": "GET /health"},
    ("web", "create"): {"endpoint:POST:${\u2026}/api/people": "POST /api/people"},
    ("reports", "touch"): {"endpoint:PUT:/v1/${\u2026}": None},
    ("reports", "person"): {"endpoint:GET:/api/people/${\u2026}": "GET /api/people/:id"},
    ("ledger", "Bare"): {"endpoint:GET:${\u2026}/${\u2026}": None},
    ("ledger", "Person"): {"endpoint:GET:${\u2026}/api/people/${\u2026}": "GET /api/people/:id"},
    ("billing", "apiId"): {"endpoint:GET:${\u2026}/api/${\u2026}": None},
    ("billing", "onePerson"): {"endpoint:GET:${\u2026}/api/people/${\u2026}": "GET /api/people/:id"},
}


def base(qname):
    return qname.split(" @")[0]


class PairingRestsOnALiteral(BothTrees):
    REPOS = {"people": PEOPLE, "web": WEB, "reports": REPORTS, "ledger": LEDGER, "vault": VAULT, "billing": BILLING}

    def test_calls_pair_only_by_a_literal_that_names_a_route(self):
        for name, b in self.builds.items():
            pairs = {}
            for e, r in b.edges_of("HTTP_CALLS"):
                pairs.setdefault(e["id"], []).append(base(r["qname"]))
            for (service, caller), want in CALLS.items():
                with self.subTest(build=name, caller=caller):
                    got = {base(e["qname"]): sorted(pairs.get(e["id"], [])) for f, e in b.edges_of("CALLS")
                           if e["kind"] == "ENDPOINT" and f["name"] == caller
                           and f["path"].startswith(b.path(service, ""))}
                    self.assertEqual({ep: [r] if r else [] for ep, r in want.items()}, got)

    def test_the_service_map_shows_every_http_pairing(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                edges = sorted("%s %s" % tuple(base(e["qname"]).split(":", 2)[1:]) for e, _ in b.edges_of("HTTP_CALLS"))
                links = sorted(c for l in b.links if l["mechanism"] == "HTTP_CALLS" for c in [l["channel"]] * l["count"])
                self.assertEqual(edges, links)
                self.assertEqual({("web", "people", "GET ${\u2026}/api/people/${\u2026}"),
                                  ("web", "people", "GET ${\u2026}/health"),
                                  ("web", "people", "POST ${\u2026}/api/people"),
                                  ("reports", "people", "GET /api/people/${\u2026}"),
                                  ("ledger", "people", "GET ${\u2026}/api/people/${\u2026}"),
                                  ("billing", "people", "GET ${\u2026}/api/people/${\u2026}")}, b.link_rows("HTTP_CALLS"))


if __name__ == "__main__":
    unittest.main()
