"""A server's router or app held in a class field, built whole: the class
assigns the field what a server package makes (`this.router =
express.Router()`, a field initialised with `new Router()`, a constructor
parameter of a server type; a constructor function or its prototype's methods
assign `this.app = express()`), so the field's `.get('/items/:id', h)` is a
route and no request, and links to no other service serving the same path; a
field holding a client still sends requests."""

import unittest

from built_services import BothTrees, HttpMapAgrees

ITEMS = {
    "package.json": '{"name": "items", "dependencies": {"express": "4", "@koa/router": "12", "fastify": "4", '
                    '"axios": "1"}}\n',
    "src/controller.ts": """import express from 'express';
function show(req: any, res: any) { res.send('x'); }
export class ItemsController {
  public router = express.Router();
  constructor() {
    this.router.get('/items/:id', show);
  }
}
""",
    "src/server.ts": """import express, { Router } from 'express';
function show(req: any, res: any) { res.send('x'); }
export class Server {
  app: express.Application;
  router: Router;
  constructor() {
    this.app = express();
    this.router = Router();
    this.app.get('/metrics', show);
    this.router.post('/items', show);
  }
}
""",
    "src/legacy.js": """function show(req, res) { res.send('x'); }
class Legacy {
  constructor() {
    this.app = require('express')();
    this.app.get('/health', show);
  }
}
module.exports = Legacy;
""",
    "src/koa.ts": """import Router from '@koa/router';
function show(ctx: any) { ctx.body = 'x'; }
export class KoaRoutes {
  private readonly routes = new Router();
  mount() { this.routes.delete('/items/:id', show); }
}
""",
    "src/fast.ts": """import type { FastifyInstance } from 'fastify';
function show(req: any, reply: any) { reply.send('x'); }
export class FastRoutes {
  constructor(private readonly app: FastifyInstance) {}
  mount() { this.app.get('/fast', show); }
}
""",
    # A field holding a client sends its requests.
    "src/status.ts": """import axios from 'axios';
export class Status {
  private http = axios.create({ baseURL: '/' });
  check() { return this.http.get('/status'); }
}
""",
    # CommonJS classes: a constructor function and its prototype's methods.
    "src/proto.js": """const express = require('express');
function show(req, res) { res.send('x'); }
function Proto() {
  this.app = express();
  this.routes();
}
Proto.prototype.routes = function () {
  this.app.put('/items/:id', show);
};
module.exports = Proto;
""",
    "src/proto_object.js": """const express = require('express');
function show(req, res) { res.send('x'); }
const Mount = function () { this.mount(); };
Mount.prototype = {
  mount() {
    this.router = express.Router();
    this.router.patch('/items/:id', show);
  },
};
module.exports = Mount;
""",
    "src/poller.js": """const axios = require('axios');
function Poller() { this.http = axios.create({ baseURL: '/' }); }
Poller.prototype.poll = function () { return this.http.get('/ping'); };
module.exports = Poller;
""",
}

OPS = {
    "package.json": '{"name": "ops", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
function ok(req, res) { res.send('ok'); }
app.get('/metrics', ok);
app.get('/health', ok);
app.get('/fast', ok);
app.get('/status', ok);
app.get('/items/:id', ok);
app.post('/items', ok);
app.delete('/items/:id', ok);
app.put('/items/:id', ok);
app.patch('/items/:id', ok);
app.get('/ping', ok);
app.listen(8080);
""",
}

# service -> (where its files lie, its routes, its endpoints)
WANT = {
    "items": ("src/", {"GET /items/:id", "GET /metrics", "POST /items", "GET /health", "DELETE /items/:id",
                       "GET /fast", "PUT /items/:id", "PATCH /items/:id"}, {"endpoint:GET:/status",
                                                                            "endpoint:GET:/ping"}),
    "ops": ("server.js", {"GET /metrics", "GET /health", "GET /fast", "GET /status", "GET /items/:id",
                          "POST /items", "DELETE /items/:id", "PUT /items/:id", "PATCH /items/:id", "GET /ping"},
            set()),
}


class RouterFields(BothTrees, HttpMapAgrees):
    REPOS = {"items": ITEMS, "ops": OPS}

    def test_a_router_field_makes_routes_and_no_requests(self):
        for name, b in self.builds.items():
            for service, (files, routes, endpoints) in WANT.items():
                with self.subTest(build=name, service=service):
                    mine = lambda n: (n.get("path") or "").startswith(b.path(service, files))
                    self.assertEqual(routes, {n["qname"].split(" @")[0] for n in b.of_kind("ROUTE") if mine(n)})
                    self.assertEqual(endpoints, {e["qname"].split(" @")[0] for f, e in b.edges_of("CALLS")
                                                 if e["kind"] == "ENDPOINT" and mine(f)})
            with self.subTest(build=name):
                # Only the client fields' requests link the two services.
                self.assertEqual({("items", "ops", "GET /status"), ("items", "ops", "GET /ping")},
                                 b.link_rows("HTTP_CALLS"))


if __name__ == "__main__":
    unittest.main()
