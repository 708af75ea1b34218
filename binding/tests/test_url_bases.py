"""A URL's base comes from its own file, built whole: a name in a URL
template resolves by the language's scope (the function, the file, a name
imported from another module), so `${baseUrl}/${id}` in a file declaring
`baseUrl = '/api/brands'` is /api/brands/${…} whatever another file calls
`baseUrl`, a name the file neither declares nor imports stays a substitution,
and gaps() asks to pin a constant only for a base the code leaves open."""

import unittest

from built_services import BothTrees
from stderr_capture import captured_stderr

WEB = {
    "package.json": '{"name": "web", "dependencies": {"axios": "1"}}\n',
    "src/auth.ts": """const baseUrl = '/auth/user';
export function me() { return fetch(`${baseUrl}/me`); }
""",
    "src/brands.ts": """import axios from 'axios';
const baseUrl = '/api/brands';
export function brand(id: string) { return fetch(`${baseUrl}/${id}`); }
export function logo(id: string) { const url = `${baseUrl}/${id}/logo`; return fetch(url); }
export function count() { return axios.get(baseUrl + '/count'); }
""",
    "src/config.ts": "export const API_ROOT = '/api/v2';\nexport const OTHER = '/elsewhere';\n",
    "src/orders.ts": """import axios from 'axios';
import { API_ROOT, API_ROOT as ROOT } from './config';
export function orders() { return fetch(`${API_ROOT}/orders`); }
export function order(id: string) { return axios.delete(`${ROOT}/orders/${id}`); }
""",
    "src/scoped.ts": """const base = '/outer';
export function inner() { const base = '/inner'; return fetch(`${base}/x`); }
export function outer() { return fetch(`${base}/y`); }
""",
    # Neither declared nor imported here: another file's baseUrl or OTHER fills nothing.
    "src/stray.ts": """import axios from 'axios';
declare const OTHER: string;
export function stray() { return axios.get(`${baseUrl}/list`); }
export function other() { return fetch(`${OTHER}/thing`); }
""",
}

API = {
    "package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
function ok(req, res) { res.send('ok'); }
app.get('/api/brands/:id', ok);
app.get('/api/brands/:id/logo', ok);
app.get('/api/brands/count', ok);
app.get('/auth/user/me', ok);
app.get('/api/v2/orders', ok);
app.delete('/api/v2/orders/:id', ok);
app.get('/inner/x', ok);
app.get('/outer/y', ok);
app.listen(8080);
""",
}

# caller -> (endpoint, the route it pairs with or None)
CALLS = {
    "me": ("endpoint:GET:/auth/user/me", "GET /auth/user/me"),
    "brand": ("endpoint:GET:/api/brands/${\u2026}", "GET /api/brands/:id"),
    "logo": ("endpoint:GET:/api/brands/${\u2026}/logo", "GET /api/brands/:id/logo"),
    "count": ("endpoint:GET:/api/brands/count", "GET /api/brands/count"),
    "orders": ("endpoint:GET:/api/v2/orders", "GET /api/v2/orders"),
    "order": ("endpoint:DELETE:/api/v2/orders/${\u2026}", "DELETE /api/v2/orders/:id"),
    "inner": ("endpoint:GET:/inner/x", "GET /inner/x"),
    "outer": ("endpoint:GET:/outer/y", "GET /outer/y"),
    "stray": ("endpoint:GET:${\u2026}/list", None),
    "other": ("endpoint:GET:${\u2026}/thing", None),
}


class UrlBases(BothTrees):
    REPOS = {"web": WEB, "api": API}

    def test_a_base_resolves_by_the_scope_of_its_file(self):
        for name, b in self.builds.items():
            calls = {f["name"]: e for f, e in b.edges_of("CALLS") if e["kind"] == "ENDPOINT"}
            pairs = {}
            for e, r in b.edges_of("HTTP_CALLS"):
                pairs.setdefault(e["id"], []).append(r["qname"].split(" @")[0])
            for caller, (endpoint, route) in CALLS.items():
                with self.subTest(build=name, caller=caller):
                    e = calls[caller]
                    self.assertEqual(endpoint, e["qname"].split(" @")[0])
                    self.assertEqual([route] if route else [], pairs.get(e["id"], []))

    def test_gaps_ask_to_pin_only_an_open_base(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                with captured_stderr():
                    rows = b.graph.gaps()["rows"]
                suggest = {r["qname"].split(" @")[0]: r["suggest"] for r in rows if r["category"] == "unpaired_endpoint"}
                self.assertEqual({"endpoint:GET:${\u2026}/list": "constants",
                                  "endpoint:GET:${\u2026}/thing": "constants"}, suggest)


if __name__ == "__main__":
    unittest.main()
