"""A URL's base comes from its own file, built whole: a name in a URL
template resolves by the language's scope (the function, the file, a name
imported from another module), so `${baseUrl}/${id}` in a file declaring
`baseUrl = '/api/brands'` is /api/brands/${…} whatever another file calls
`baseUrl`, a name the file neither declares nor imports stays a substitution,
and gaps() asks to pin a constant only for a base the code leaves open."""

import unittest

from built_services import BothTrees, HttpMapAgrees, assert_calls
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


class UrlBases(BothTrees, HttpMapAgrees):
    REPOS = {"web": WEB, "api": API}

    def test_a_base_resolves_by_the_scope_of_its_file(self):
        assert_calls(self, CALLS)

    def test_gaps_ask_to_pin_only_an_open_base(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                with captured_stderr():
                    rows = b.graph.gaps()["rows"]
                suggest = {r["qname"].split(" @")[0]: r["suggest"] for r in rows if r["category"] == "unpaired_endpoint"}
                self.assertEqual({"endpoint:GET:${\u2026}/list": "constants",
                                  "endpoint:GET:${\u2026}/thing": "constants"}, suggest)


# Bases held in object literals, the file's own or another module's export,
# in a field of the class, and a constant naming another constant.
STORE = {
    "package.json": '{"name": "store", "dependencies": {"axios": "1"}}\n',
    "src/settings.ts": """const settings = { base: '/cfg', token: 'k-1' };
export default settings;
export const conf = { root: '/api/v2' } as const;
export const paths = { ...settings, base: '/spread' };
""",
    "src/users.ts": """import axios from 'axios';
import settings, { conf } from './settings';
import * as all from './settings';
export function cfgUsers() { return fetch(`${settings.base}/users`); }
export function confUsers() { return axios.get(conf.root + '/users'); }
export function spread() { return fetch(`${all.paths.base}/users`); }
""",
    "src/local.ts": """import axios from 'axios';
const config = { api: '/file', more: { api: '/deep' } };
const merged = { api: '/other', ...config.more };
const baseUrl = '/api/orders';
export function widgets() { return fetch(`${config.api}/widgets`); }
export function mergedWidgets() { return fetch(`${merged.api}/widgets`); }
export function missing() { return fetch(`${config.nothing}/widgets`); }
export function place(o: unknown) { const url = baseUrl; return axios.post(url, o); }
""",
    "src/brand.service.ts": """import { HttpClient } from '@angular/common/http';
export class BrandService {
  private readonly baseUrl = '/api/brands';
  private other = '/elsewhere';
  private moving = '/first';
  constructor(private http: HttpClient) {}
  one(id: string) { return this.http.get(`${this.baseUrl}/${id}`); }
  items() { return this.http.get(`${this.other}/items`); }
  later() { this.moving = '/second'; return this.http.get(`${this.moving}/things`); }
}
""",
}

STORE_API = {
    "package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
function ok(req, res) { res.send('ok'); }
app.get('/cfg/users', ok);
app.get('/api/v2/users', ok);
app.get('/file/widgets', ok);
app.get('/other/widgets', ok);
app.post('/api/orders', ok);
app.get('/api/brands/:id', ok);
app.get('/api/items', ok);
app.listen(8080);
""",
}

# caller -> (endpoint, the route it pairs with or None)
OBJECT_CALLS = {
    # Before, an open `${…}/users` that /api/v2/users took by its API prefix.
    "cfgUsers": ("endpoint:GET:/cfg/users", "GET /cfg/users"),
    "confUsers": ("endpoint:GET:/api/v2/users", "GET /api/v2/users"),
    # Two names deep through a namespace: left open, and two routes end so.
    "spread": ("endpoint:GET:${\u2026}/users", None),
    "widgets": ("endpoint:GET:/file/widgets", "GET /file/widgets"),
    # A spread after the member may replace it; a member the object lacks.
    "mergedWidgets": ("endpoint:GET:${\u2026}/widgets", None),
    "missing": ("endpoint:GET:${\u2026}/widgets", None),
    "place": ("endpoint:POST:/api/orders", "POST /api/orders"),
    # A field of the class: readonly, or one the class never sets again.
    "one": ("endpoint:GET:/api/brands/${\u2026}", "GET /api/brands/:id"),
    # Before, an open `${…}/items` that /api/items took by its API prefix.
    "items": ("endpoint:GET:/elsewhere/items", None),
    "later": ("endpoint:GET:${\u2026}/things", None),
}


class ObjectBases(BothTrees, HttpMapAgrees):
    REPOS = {"store": STORE, "api": STORE_API}

    def test_a_base_held_in_an_object_resolves_by_scope(self):
        assert_calls(self, OBJECT_CALLS)


if __name__ == "__main__":
    unittest.main()
