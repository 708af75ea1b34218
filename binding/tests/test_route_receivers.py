"""A route needs a server router or app the code ties its receiver to, and an
endpoint a known HTTP client, built whole: a value's get('/x') (a selector's
state, a Map, a store, an agent, a Go *Store or http.Header, a Ruby
parameter) declares no route nor endpoint, while routers that a server package
makes, that the code states, or that a file exports as its router keep their
routes, and clients a library makes keep their endpoints."""

import json
import os
import tempfile
import unittest

from built_services import write_tree
from stderr_capture import captured_stderr

# Each repository: its files, the routes it serves (names without " @..."),
# and the endpoints it calls (None: not asked).
REPOS = {
    "js-values": ({
        "package.json": '{"name": "js", "dependencies": {"express": "^4"}}\n',
        "src/a.js": "export function sel(state) { return state.get('/api/cached'); }\n"
                    "const map = new Map();\nexport function drop() { map.delete('/api/x'); }\n",
        "src/store.js": "export class S { load() { return this.store.get('/api/stored'); } }\n",
    }, set(), None),
    "js-agent": ({
        "package.json": '{"name": "webapp", "dependencies": {"superagent": "^8", "react": "^18"}}\n',
        "src/a.js": "export function one(agent) { return agent.get('/api/profile'); }\n"
                    "export function chain(agent) {\n  return agent\n    .get('/api/chained')\n    .query({ a: 1 });\n}\n",
    }, set(), None),
    "js-routers": ({
        "package.json": '{"name": "srv", "dependencies": {"express": "^4", "fastify": "^4", "hono": "^4"}}\n',
        "src/app.js": "const express = require('express');\nconst app = express();\n"
                      "app.get('/health', (req, res) => res.send('ok'));\n",
        "src/users.js": "const express = require('express');\nconst router = express.Router();\n"
                        "router\n  .get('/users', (req, res) => res.send(1))\n  .post('/users', (req, res) => res.send(2));\n"
                        "module.exports = router;\n",
        "src/items.ts": "import { Router } from 'express';\n"
                        "export function items(router: Router) { router.delete('/items/:id', (req, res) => res.end()); }\n",
        "src/plugin.ts": "import type { FastifyInstance } from 'fastify';\n"
                         "export default async function (app: FastifyInstance) { app.put('/plugin', async () => 1); }\n",
        "src/hono.ts": "import { Hono } from 'hono';\nexport const api = new Hono()\n  .get('/posts', (c) => c.json([]));\n",
    }, {"GET /health", "GET /users", "POST /users", "DELETE /items/:id", "PUT /plugin", "GET /posts"}, None),
    # A function handed the router by another file: the routes are the
    # router's when some call hands that parameter a server value.
    "js-required": ({
        "package.json": '{"name": "srv", "dependencies": {"express": "^4"}}\n',
        "src/routes.js": "module.exports = function (app) {\n  app.get('/users', list);\n};\n"
                         "function list(req, res) { res.send([]); }\n",
        "src/admin.js": "function routes(router) {\n  router.post('/admin', (req, res) => res.end());\n}\n"
                        "module.exports = routes;\n",
        "src/server.js": "const express = require('express');\nconst app = express();\n"
                         "const admin = require('./admin');\nconst r = express.Router();\n"
                         "require('./routes')(app);\nadmin(r);\napp.use(r);\napp.listen(3000);\n",
    }, {"GET /users", "POST /admin"}, None),
    "js-import": ({
        "package.json": '{"name": "srv", "dependencies": {"express": "^4"}}\n',
        "src/routes.ts": "export default (router) => {\n  router.put('/items', (req, res) => res.end());\n};\n",
        "src/nested.js": "module.exports = function (app) {\n  require('./deep')(app);\n};\n",
        "src/deep.js": "module.exports = (app) => {\n  app.delete('/deep', (q, s) => s.end());\n};\n",
        "src/main.ts": "import express from 'express';\nimport routes from './routes';\n"
                       "const app = express();\nroutes(app);\nrequire('./nested')(app);\n",
    }, {"PUT /items", "DELETE /deep"}, None),
    "js-param-not-server": ({
        "package.json": '{"name": "srv", "dependencies": {"express": "^4"}}\n',
        "src/cache.js": "module.exports = function (store) {\n  store.get('/api/cached', () => 1);\n};\n",
        "src/use.js": "const m = new Map();\nrequire('./cache')(m);\n",
    }, set(), None),
    "js-never-called": ({
        "package.json": '{"name": "srv", "dependencies": {"express": "^4"}}\n',
        "src/routes.js": "module.exports = function (app) {\n  app.get('/orphan', (req, res) => res.end());\n};\n",
    }, set(), None),
    "go": ({
        "go.mod": "module example.com/music\n\ngo 1.22\n\nrequire github.com/go-chi/chi/v5 v5.0.0\n",
        "store.go": "package music\n\nimport \"net/http\"\n\ntype Store struct{ m map[string]string }\n\n"
                    "func (s *Store) Get(k string) string { return s.m[k] }\n\n"
                    "func Load(s *Store, h http.Header) string { h.Get(\"/x\"); return s.Get(\"/api/cached\") }\n",
        "routes.go": "package music\n\nimport (\n\t\"net/http\"\n\n\t\"github.com/go-chi/chi/v5\"\n)\n\n"
                     "func Routes(mux *http.ServeMux) http.Handler {\n\tr := chi.NewRouter()\n"
                     "\tr.Get(\"/songs\", list)\n\tmux.HandleFunc(\"/health\", list)\n\treturn r\n}\n\n"
                     "func list(w http.ResponseWriter, q *http.Request) {}\n",
    }, {"GET /songs", "ANY /health"}, None),
    "ruby": ({
        "Gemfile": "source 'https://rubygems.org'\ngem 'rails'\ngem 'faraday'\n",
        "app/services/cache_reader.rb": "class CacheReader\n  def load(h)\n    h.get('/api/cached')\n  end\nend\n",
        "app/services/billing.rb": "class Billing\n  def initialize\n    @conn = Faraday.new(url: 'https://billing.example')\n"
                                   "  end\n\n  def charge\n    @conn.post('/charges')\n  end\nend\n",
    }, set(), {"endpoint:POST:/charges"}),
}


class RouteReceivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.kinds = dict(vesk_py.kind_names())
        cls.tmp = tempfile.TemporaryDirectory()
        cls.built = {}
        for name, (files, _, _) in REPOS.items():
            root = os.path.join(cls.tmp.name, name)
            write_tree(root, files)
            with captured_stderr():
                cls.built[name] = json.loads(vesk_py.generate(root).nodes_json())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def names(self, repo, kind):
        return {n["qname"].split(" @")[0] for n in self.built[repo] if self.kinds[n["kind"]] == kind}

    def test_routes_need_a_server_receiver(self):
        for name, (_, routes, _) in REPOS.items():
            with self.subTest(repo=name):
                self.assertEqual(routes, self.names(name, "ROUTE"))

    def test_endpoints_need_a_known_client(self):
        for name, (_, _, endpoints) in REPOS.items():
            if endpoints is None:
                continue
            with self.subTest(repo=name):
                self.assertEqual(endpoints, self.names(name, "ENDPOINT"))


if __name__ == "__main__":
    unittest.main()
