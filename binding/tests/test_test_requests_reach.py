"""A test's request reaches the route it names, built whole: supertest's
request(app).get('/show') and an agent made at once
(require('supertest')(app)), FastAPI's TestClient, and Flask's
app.test_client() in test files are requests of the test, paired with the
route of their own repository, so tests_for(handler) lists the test at the
derived tier. Such a request is never a route and never a link between
services. A call of any other function's result (make(app).get('/show')) sends
nothing."""

import json
import os
import tempfile
import unittest

from built_services import write_tree
from stderr_capture import captured_stderr

REPOS = {
    "js": {
        "package.json": '{"name": "js", "dependencies": {"express": "4"}, "devDependencies": {"supertest": "6"}}\n',
        "src/app.js": """const express = require('express');
const app = express();
function show(req, res) { res.send('s'); }
function create(req, res) { res.send('c'); }
function drop(req, res) { res.send('d'); }
app.get('/show', show);
app.post('/items', create);
app.delete('/items/:id', drop);
module.exports = app;
""",
        "tests/app.test.js": """const request = require('supertest');
const app = require('../src/app');
test('shows', async () => {
  await request(app).get('/show').expect(200);
});
""",
        "tests/items.spec.js": """const app = require('../src/app');
const agent = require('supertest')(app);
describe('items', () => {
  it('creates', async () => { await agent.post('/items').send({}); });
});
""",
        "tests/drop.test.ts": """import make from './make';
import { app } from '../src/app';
it('drops', async () => { await make(app).delete('/items/7'); });
""",
        "tests/make.ts": "export default function make(app: unknown) { return app; }\n",
    },
    "py": {
        "pyproject.toml": '[project]\nname = "py"\ndependencies = ["fastapi", "flask"]\n',
        "app/main.py": """from fastapi import FastAPI
app = FastAPI()

@app.get('/items')
def list_items():
    return []
""",
        "app/web.py": """from flask import Flask
web = Flask(__name__)

@web.route('/hello')
def hello():
    return 'hi'
""",
        "tests/test_items.py": """from fastapi.testclient import TestClient
from app.main import app

def test_list_items():
    tc = TestClient(app)
    assert tc.get('/items').status_code == 200
""",
        "tests/test_hello.py": """from app.web import web

def test_hello():
    c = web.test_client()
    assert c.get('/hello').status_code == 200
""",
    },
}

# (handler, the tests reaching it at the derived tier).
REACHES = [
    ("src::app::show", {"tests::app.test"}),
    ("src::app::create", {"tests::items.spec"}),
    ("src::app::drop", set()),
    ("app::main::list_items", {"tests::test_items::test_list_items"}),
    ("app::web::hello", {"tests::test_hello::test_hello"}),
]

ROUTES = {"GET /show", "POST /items", "DELETE /items/:id", "GET /items", "GET /hello"}


class TestRequestsReach(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.tmp = tempfile.TemporaryDirectory()
        for name, files in REPOS.items():
            write_tree(os.path.join(cls.tmp.name, name), files)
        with captured_stderr():
            cls.graph = vesk_py.generate_many([os.path.join(cls.tmp.name, r) for r in REPOS])
            cls.links = cls.graph.service_map()["links"]
            nodes = json.loads(cls.graph.nodes_json())
        kinds = dict(vesk_py.kind_names())
        cls.nodes = [dict(n, kind=kinds[n["kind"]]) for n in nodes]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_tests_reach_the_handlers_their_requests_name(self):
        for handler, tests in REACHES:
            with self.subTest(handler=handler):
                with captured_stderr():
                    rows = self.graph.tests_for([handler], module_level=False)["tests"]
                self.assertEqual(tests, {r["qname"] for r in rows if r["tier"] == "derived"})

    def test_test_requests_are_no_routes_and_no_links(self):
        self.assertEqual(ROUTES, {n["qname"] for n in self.nodes if n["kind"] == "ROUTE"})
        self.assertEqual([], self.links)


if __name__ == "__main__":
    unittest.main()
