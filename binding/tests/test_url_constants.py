"""URLs built from a constant pinned in `.vesk/overlay.toml` `[constants]`,
built whole: a concatenation (`API_BASE + "/users"`) is read as the template
of the same parts (`${API_BASE}/users`), so with the constant pinned both
fold to the pinned URL's path and pair with the route that serves it."""

import unittest

from built_services import BothTrees, assert_calls

OVERLAY = 'version = 1\n\n[constants]\nAPI_BASE = "https://api.example.com"\n'

WEB = {
    "package.json": '{"name": "web", "dependencies": {"axios": "1"}}\n',
    ".vesk/overlay.toml": OVERLAY,
    "src/client.ts": """import axios from 'axios';
declare const API_BASE: string;
const ORDERS = API_BASE + '/orders';
export function template() { return fetch(`${API_BASE}/users`); }
export function concatenated() { return fetch(API_BASE + "/users"); }
export function throughConstant() { return fetch(ORDERS); }
export function withId(id: string) { return axios.get(API_BASE + '/items/' + id); }
export function unpinned() { return axios.post(OTHER_BASE + '/refunds'); }
""",
}

API = {
    "package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
app.get('/users', (req, res) => res.send('u'));
app.get('/orders', (req, res) => res.send('o'));
app.get('/items/:id', (req, res) => res.send('i'));
app.listen(8080);
""",
}

# caller function -> (endpoint it calls, the route it pairs with or None)
CALLS = {
    "template": ("endpoint:GET:/users", "GET /users"),
    "concatenated": ("endpoint:GET:/users", "GET /users"),
    "throughConstant": ("endpoint:GET:/orders", "GET /orders"),
    "withId": ("endpoint:GET:/items/${\u2026}", "GET /items/:id"),
    "unpinned": ("endpoint:POST:${\u2026}/refunds", None),
}


class UrlConstants(BothTrees):
    REPOS = {"web": WEB, "api": API}
    TOP = {".vesk/overlay.toml": OVERLAY}

    def test_concatenations_fold_and_pair_as_templates_do(self):
        assert_calls(self, CALLS)
        for name, b in self.builds.items():
            # One link per channel, named by the client's path.
            self.assertEqual({("web", "api", c) for c in ("GET /users", "GET /orders", "GET /items/${\u2026}")},
                             b.link_rows("HTTP_CALLS"))


if __name__ == "__main__":
    unittest.main()
