"""An axios instance (`axios.create({ baseURL })`) sends requests, built
whole: made in the file that calls it (at the top, inside the function,
exported, named `axios` or `http`, its factory imported or required), its
verb calls are requests whose path the base prefixes (`api.get('/userinfo')`
over baseURL '/api/v1' is GET /api/v1/userinfo), and an instance another
file makes and exports (by name, as its default, as `module.exports`) prefixes
its base alike; a base the code leaves open keeps the path as written. Each
request pairs with the route another service serves, whose backward radius
then reaches the caller."""

import unittest

from built_services import BothTrees, HttpMapAgrees, assert_calls
from stderr_capture import captured_stderr

WEB = {
    "package.json": '{"name": "web", "dependencies": {"axios": "1"}}\n',
    "src/own.ts": "import axios from 'axios';\nconst api = axios.create({ baseURL: '/api/v1' });\n"
                  "export function userinfo() { return api.get('/userinfo'); }\n",
    "src/named_axios.js": "const Axios = require('axios');\nconst axios = Axios.create({ baseURL: '/api/v1/' });\n"
                          "function profile() { return axios.post('/profile', {}); }\nmodule.exports = { profile };\n",
    "src/http.ts": "import axios from 'axios';\nconst http = axios.create({ timeout: 5, baseURL: '/api/v1' });\n"
                   "export function orders(id: string) { return http.delete(`orders/${id}`); }\n",
    "src/inside.ts": "import axios from 'axios';\nexport function items(id: string) {\n"
                     "  const client = axios.create({ baseURL: '/api/v1' });\n  return client.put(`/items/${id}`, {});\n}\n",
    "src/exported.ts": "import axios from 'axios';\nexport const shared = axios.create({ baseURL: '/api/v1' });\n"
                       "export function health() { return shared.get('/health'); }\n",
    "src/const_base.ts": "import axios from 'axios';\nconst BASE = '/api/v1';\n"
                         "const api = axios.create({ baseURL: BASE });\n"
                         "export function constbase() { return api.get('/const'); }\n",
    "src/env.ts": "import axios from 'axios';\nconst api = axios.create({ baseURL: process.env.API_URL });\n"
                  "export function envcall() { return api.get('/api/v1/env'); }\n",
    "src/default_instance.ts": "import axios from 'axios';\nconst api = axios.create({ baseURL: '/api/v1' });\n"
                               "export default api;\n",
    "src/cjs_instance.js": "const axios = require('axios');\nmodule.exports = axios.create({ baseURL: '/api/v1' });\n",
    "src/use_default.ts": "import api from './default_instance';\n"
                          "export function settings() { return api.get('/settings'); }\n",
    "src/use_named.ts": "import { shared } from './exported';\n"
                        "export function status() { return shared.patch('/status', {}); }\n",
    "src/use_required.js": "const api = require('./cjs_instance');\n"
                           "function tokens() { return api.get('/tokens'); }\nmodule.exports = { tokens };\n",
}

API = {
    "package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
function ok(req, res) { res.send('ok'); }
app.get('/api/v1/userinfo', ok);
app.post('/api/v1/profile', ok);
app.delete('/api/v1/orders/:id', ok);
app.put('/api/v1/items/:id', ok);
app.get('/api/v1/health', ok);
app.get('/api/v1/const', ok);
app.get('/api/v1/env', ok);
app.get('/api/v1/settings', ok);
app.patch('/api/v1/status', ok);
app.get('/api/v1/tokens', ok);
app.listen(8080);
""",
}

# caller -> (endpoint, the route it pairs with)
CALLS = {
    "userinfo": ("endpoint:GET:/api/v1/userinfo", "GET /api/v1/userinfo"),
    "profile": ("endpoint:POST:/api/v1/profile", "POST /api/v1/profile"),
    "orders": ("endpoint:DELETE:/api/v1/orders/${\u2026}", "DELETE /api/v1/orders/:id"),
    "items": ("endpoint:PUT:/api/v1/items/${\u2026}", "PUT /api/v1/items/:id"),
    "health": ("endpoint:GET:/api/v1/health", "GET /api/v1/health"),
    "constbase": ("endpoint:GET:/api/v1/const", "GET /api/v1/const"),
    "envcall": ("endpoint:GET:/api/v1/env", "GET /api/v1/env"),
    "settings": ("endpoint:GET:/api/v1/settings", "GET /api/v1/settings"),
    "status": ("endpoint:PATCH:/api/v1/status", "PATCH /api/v1/status"),
    "tokens": ("endpoint:GET:/api/v1/tokens", "GET /api/v1/tokens"),
}


class ClientInstances(BothTrees, HttpMapAgrees):
    REPOS = {"web": WEB, "api": API}

    def test_every_instance_call_is_its_request_and_pairs(self):
        assert_calls(self, CALLS)

    def test_the_route_s_backward_radius_reaches_the_caller(self):
        for name, b in self.builds.items():
            [route] = [n["qname"] for n in b.of_kind("ROUTE") if n["qname"].startswith("GET /api/v1/userinfo")]
            with self.subTest(build=name):
                with captured_stderr():
                    answer = b.graph.blast_radius(route, direction="backward", depth=3)
                self.assertIn("userinfo", {r["qname"].split("::")[-1] for r in answer["results"]})


if __name__ == "__main__":
    unittest.main()
