"""A verb call on the repository's own client module, built whole: however
the import names the module (a tsconfig path alias without a baseUrl, a
relative path, a CommonJS require), `api.get('/api/x')` over a module that
sends requests is a request and no route at the caller's line, and pairs with
the service that serves the path; a call on the repository's own router
module (`router.get('/health', h)` over '@/server/router') is a route and no
request."""

import unittest

from built_services import BothTrees, HttpMapAgrees

FRONT = {
    "package.json": '{"name": "front", "dependencies": {"axios": "1", "express": "4"}}\n',
    "tsconfig.json": '{\n  "compilerOptions": {\n    "paths": { "@/*": ["./*"], "@services/*": ["common/services/*"] }\n'
                     '  }\n}\n',
    "common/services/ApiClientService.ts": "import axios from 'axios';\n"
                                           "const api = axios.create({ baseURL: process.env.API });\n"
                                           "export default api;\n",
    "common/services/fetcher.js": "module.exports = {\n  get(url) { return fetch(url); },\n"
                                  "  put(url, body) { return fetch(url, { method: 'PUT', body }); },\n};\n",
    "server/router.ts": "import { Router } from 'express';\nconst router = Router();\nexport default router;\n",
    "views/items.ts": """import api from '@/common/services/ApiClientService';
import again from '@services/ApiClientService';
import rel from '../common/services/ApiClientService';
import router from '@/server/router';
const fetcher = require('../common/services/fetcher');
function health(req: any, res: any) { res.send('ok'); }
export function aliased() { return api.get('/api/x'); }
export function aliasedWithCallback() { return again.post('/api/y', {}, (r: any) => r); }
export function relative() { return rel.delete('/api/z'); }
export function required() { return fetcher.put('/api/w', 'b'); }
router.get('/health', health);
""",
}

API = {
    "package.json": '{"name": "api", "dependencies": {"express": "4"}}\n',
    "server.js": """const express = require('express');
const app = express();
function ok(req, res) { res.send('ok'); }
app.get('/api/x', ok);
app.post('/api/y', ok);
app.delete('/api/z', ok);
app.put('/api/w', ok);
app.listen(8080);
""",
}

# caller -> the endpoint it calls
CALLS = {
    "aliased": "endpoint:GET:/api/x",
    "aliasedWithCallback": "endpoint:POST:/api/y",
    "relative": "endpoint:DELETE:/api/z",
    "required": "endpoint:PUT:/api/w",
}


class OwnClientModules(BothTrees, HttpMapAgrees):
    REPOS = {"front": FRONT, "api": API}

    def test_calls_on_own_clients_are_requests_and_no_routes(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                front = {n["qname"].split(" @")[0] for n in b.of_kind("ROUTE")
                         if (n["path"] or "").startswith(b.path("front", ""))
                         and (b.together or not (n["path"] or "").startswith("server.js"))}
                self.assertEqual({"GET /health"}, front)
                calls = {f["name"]: e["qname"].split(" @")[0] for f, e in b.edges_of("CALLS")
                         if e["kind"] == "ENDPOINT" and f["path"] == b.path("front", "views/items.ts")}
                self.assertEqual(CALLS, calls)
                self.assertEqual({("front", "api", c.replace("endpoint:", "").replace(":", " ", 1))
                                  for c in CALLS.values()}, b.link_rows("HTTP_CALLS"))


if __name__ == "__main__":
    unittest.main()
