"""The route the code serves wins over a test's, built whole: a route a test's
mock server registers under the name of one the code declares (a mocha suite's
app.get('/metrics', ...) beside util/metrics.js's router.get('/metrics',
metrics), a spec's mock.post('/orders', fake)) leaves the route at the code's
file, line and handler whichever file comes first, and a route only tests
declare is test code: no request pairs with it."""

import unittest

from built_services import BothTrees, HttpMapAgrees
from stderr_capture import captured_stderr

SHOP = {
    "package.json": '{"name": "shop", "dependencies": {"express": "4"}, "devDependencies": {"mocha": "10", '
                    '"supertest": "6"}}\n',
    "server.js": """const express = require('express');
const app = express();
app.use(require('./util/metrics'));
app.use(require('./src/orders'));
app.listen(8080);
""",
    "util/metrics.js": """const express = require('express');
const router = express.Router();
function metrics(req, res) { res.send('m'); }
router.get('/metrics', metrics);
module.exports = router;
""",
    "src/orders.ts": """import { Router } from 'express';
const router = Router();
export function create(req: any, res: any) { res.send('o'); }
router.post('/orders', create);
export default router;
""",
    "tests/unit/metrics.js": """const express = require('express');
const request = require('supertest');
describe('metrics', () => {
  it('serves', async () => {
    const app = express();
    app.get('/metrics', (req, res) => res.send('fake'));
    app.get('/metrics/fake', function fake(req, res) { res.send('fake'); });
    await request(app).get('/metrics');
    await request(app).get('/metrics/fake');
  });
});
""",
    "src/orders.spec.ts": """import express from 'express';
function fakeOrders(req: any, res: any) { res.send('fake'); }
describe('orders', () => {
  it('mocks', () => {
    const mock = express();
    mock.post('/orders', fakeOrders);
  });
});
""",
}

DASH = {
    "package.json": '{"name": "dash", "dependencies": {"axios": "1"}}\n',
    "src/poll.ts": """import axios from 'axios';
export function poll() { return fetch('http://shop/metrics'); }
export function fake() { return fetch('http://shop/metrics/fake'); }
export function order() { return axios.post('http://shop/orders', {}); }
""",
}

# route -> (file, line, handler qname) the code declares
SERVED = {
    "GET /metrics": ("util/metrics.js", 4, "util::metrics::metrics"),
    "POST /orders": ("src/orders.ts", 4, "src::orders::create"),
}


def assert_served(test, repo, served):
    """In both builds, serves() and the ROUTE node place each route of
    `served` ({route: (file, line, handler qname)}) of `repo` at that file
    and line, handled by that handler alone."""
    for name, b in test.builds.items():
        for route, (file, line, handler) in served.items():
            with test.subTest(build=name, route=route):
                with captured_stderr():
                    rows = b.graph.serves(route)["results"]
                test.assertEqual([(b.path(repo, file), line)], [(r["file"], r["line"]) for r in rows])
                qualified = handler if name == "repositories" else f"{repo}::{handler}"
                test.assertEqual([qualified], [h["qname"] for h in rows[0]["handlers"]])
                node = [n for n in b.of_kind("ROUTE") if n["qname"].split(" @")[0] == route]
                test.assertEqual([(b.path(repo, file), line)], [(n["path"], n["start_line"]) for n in node])


class CodeRoutesWin(BothTrees, HttpMapAgrees):
    REPOS = {"shop": SHOP, "dash": DASH}

    def test_the_code_route_stands_at_its_own_file_and_handler(self):
        assert_served(self, "shop", SERVED)

    def test_no_request_pairs_with_a_route_only_tests_declare(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                pairs = sorted((e["qname"].split(" @")[0], r["qname"].split(" @")[0]) for e, r in b.edges_of("HTTP_CALLS"))
                # The suite's own request reaches the code's route; the mock's
                # route reaches nothing, neither from the suite nor from dash.
                self.assertEqual([("endpoint:GET:/metrics", "GET /metrics"),
                                  ("endpoint:POST:/orders", "POST /orders")], sorted(set(pairs)))
                self.assertEqual({("dash", "shop", "GET /metrics"), ("dash", "shop", "POST /orders")},
                                 b.link_rows("HTTP_CALLS"))
                # Nor is the mock's route a gap to mend.
                with captured_stderr():
                    rows = b.graph.gaps()["rows"]
                self.assertEqual([], [r["qname"] for r in rows if r["category"] == "unpaired_route"])


# A repository that marks its test files itself: its overlay's `[walk] tests`
# declares a folder and a file pattern no test path rule knows, and each
# holds a fake server that sorts before the code's own route.
LEDGER_TESTS = 'tests = ["qa/", "*.check.ts"]\n'
LEDGER = {
    "package.json": '{"name": "ledger", "dependencies": {"express": "4"}}\n',
    ".vesk/overlay.toml": "version = 1\n[walk]\n" + LEDGER_TESTS,
    "routes/balance.js": """const express = require('express');
const router = express.Router();
function balance(req, res) { res.json({}); }
router.get('/balance', balance);
module.exports = router;
""",
    "src/entries.ts": """import { Router } from 'express';
export const entries = Router();
export function record(req: any, res: any) { res.json({}); }
entries.post('/entries', record);
""",
    "qa/aaa_balance.js": """const express = require('express');
const fake = express();
fake.get('/balance', function fakeBalance(req, res) { res.json({ fake: true }); });
fake.get('/qa-only', function fakeQa(req, res) { res.json({}); });
fake.listen(9999);
""",
    "src/audit.check.ts": """import express from 'express';
function fakeRecord(req: any, res: any) { res.json({}); }
const mock = express();
mock.post('/entries', fakeRecord);
mock.get('/check-only', fakeRecord);
""",
}

TELLER = {
    "package.json": '{"name": "teller", "dependencies": {"axios": "1"}}\n',
    "src/ledger.ts": """import axios from 'axios';
export const balance = () => axios.get('http://ledger/balance');
export const record = (e: unknown) => axios.post('http://ledger/entries', e);
export const qa = () => axios.get('http://ledger/qa-only');
export const check = () => axios.get('http://ledger/check-only');
""",
}


class DeclaredTestFilesLoseToTheCode(BothTrees, HttpMapAgrees):
    """The files a repository's overlay declares tests are test files for the
    routes as the test paths are: the code's route stands at its own file,
    line and handler, and a route only they declare pairs with nothing and is
    no gap."""

    REPOS = {"ledger": LEDGER, "teller": TELLER}
    TOP = {".vesk/overlay.toml": 'version = 1\n[walk]\ntests = ["ledger/qa/", "*.check.ts"]\n'}

    SERVED = {
        "GET /balance": ("routes/balance.js", 4, "routes::balance::balance"),
        "POST /entries": ("src/entries.ts", 4, "src::entries::record"),
    }

    def test_the_code_route_stands_at_its_own_file_and_handler(self):
        assert_served(self, "ledger", self.SERVED)

    def test_routes_only_declared_tests_hold_pair_with_nothing_and_are_no_gaps(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                pairs = sorted(set((e["qname"].split(" @")[0], r["qname"].split(" @")[0])
                                   for e, r in b.edges_of("HTTP_CALLS")))
                self.assertEqual([("endpoint:GET:/balance", "GET /balance"),
                                  ("endpoint:POST:/entries", "POST /entries")], pairs)
                self.assertEqual({("teller", "ledger", "GET /balance"), ("teller", "ledger", "POST /entries")},
                                 b.link_rows("HTTP_CALLS"))
                with captured_stderr():
                    rows = b.graph.gaps()["rows"]
                self.assertEqual([], [r["qname"] for r in rows if r["category"] == "unpaired_route"])


if __name__ == "__main__":
    unittest.main()
