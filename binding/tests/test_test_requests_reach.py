"""A test's request reaches the route it names, built whole: supertest's
request(app).get('/show'), an agent made at once
(require('supertest')(app)) or later (const agent = request(app),
request.agent(app), supertest.agent(app)), an agent a test reaches where
it is kept (a helper's export, a member of an object set in a hook, a
global), FastAPI's TestClient, Flask's
app.test_client() and Django's test client (the view a URL pattern names is
its handler), also bound by `with ... as c:`, in test files are requests of
the test, paired with the
route of their own repository, so tests_for(handler) lists the test at the
derived tier. A concrete path (/things/3) reaches the route whose placeholder
it fills (/things/:id) unless a literal route (/users/me) names it, and
a form keeping API prefixes alone reaches only a route written so (/api/7
reaches /api/:key; /v1/docs is no request for /:slug). Such a request is never a route and never a link between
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
function list(req, res) { res.send('l'); }
function profile(req, res) { res.send('p'); }
function settings(req, res) { res.send('s'); }
function about(req, res) { res.send('a'); }
function hidden(req, res) { res.send('h'); }
app.get('/list', list);
app.patch('/profile', profile);
app.put('/settings', settings);
app.get('/about', about);
app.get('/hidden', hidden);
function saveThing(req, res) { res.send('t'); }
function me(req, res) { res.send('m'); }
function user(req, res) { res.send('u'); }
function part(req, res) { res.send('p'); }
app.put('/things/:id', saveThing);
app.get('/users/me', me);
app.get('/users/:id', user);
app.get('/users/:id/parts/:part', part);
function page(req, res) { res.send('p'); }
function byKey(req, res) { res.send('k'); }
app.get('/:slug', page);
app.get('/api/:key', byKey);
function login(req, res) { res.send('l'); }
function account(req, res) { res.send('a'); }
function health(req, res) { res.send('h'); }
function search(req, res) { res.send('s'); }
app.post('/login', login);
app.get('/account/:id', account);
app.get('/health', health);
app.get('/search', search);
function order(req, res) { res.send('o'); }
function orders(req, res) { res.send('o'); }
function basket(req, res) { res.send('b'); }
function basketAgain(req, res) { res.send('b'); }
function checkout(req, res) { res.send('c'); }
function nowhere(req, res) { res.send('n'); }
function nobody(req, res) { res.send('n'); }
app.get('/order/:id', order);
app.get('/orders', orders);
app.get('/basket', basket);
app.get('/basket/again', basketAgain);
app.post('/checkout', checkout);
app.get('/nowhere', nowhere);
app.get('/nobody', nobody);
module.exports = app;
""",
        # Agents kept where a test reaches them: a helper's export, a member
        # of an object it exports set in a hook, a global, a member set in a
        # hook of the test's own file.
        "tests/helper.js": """const supertest = require('supertest');
const app = require('../src/app');
exports.agent = supertest.agent(app);
const g = {};
before(() => { g.request = supertest.agent(app); });
exports.g = g;
exports.cache = new Map();
before(() => { global.request = supertest(app); });
""",
        "tests/g.test.js": """const { g } = require('./helper');
it('order', async () => { await g.request.get('/order/1'); });
""",
        "tests/exported.test.js": """const helper = require('./helper');
it('orders', () => helper.agent.get('/orders'));
""",
        "tests/global.test.js": """it('basket', () => request.get('/basket'));
it('again', () => global.request.get('/basket/again'));
""",
        "tests/hook.test.js": """const request = require('supertest');
const app = require('../src/app');
const ctx = {};
beforeEach(() => { ctx.agent = request.agent(app); });
it('checks out', () => ctx.agent.post('/checkout'));
""",
        # No agent is kept there: no request.
        "tests/none.test.js": """const helper = require('./helper');
it('nowhere', () => helper.cache.get('/nowhere'));
it('nobody', () => nobody.get('/nobody'));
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
        # Agents bound after the import: a call of the imported name, its
        # agent(), in a test's body or assigned in a hook.
        "tests/later.test.js": """const request = require('supertest');
const app = require('../src/app');
describe('list', () => {
  const agent = request(app);
  it('lists', async () => { await agent.get('/list'); });
});
""",
        "tests/agent.test.ts": """import request from 'supertest';
import { app } from '../src/app';
import make from './make';
let session;
beforeEach(() => { session = request.agent(app); });
it('patches', async () => { await session.patch('/profile'); });
it('reads', async () => { await request.agent(app).get('/about'); });
it('hides', async () => { const h = make(app); await h.get('/hidden'); });
""",
        "tests/st.test.js": """const supertest = require('supertest');
const app = require('../src/app');
const a = supertest.agent(app);
test('settings', async () => { await a.put('/settings'); });
""",
        # A concrete path reaches the route whose placeholder it fills; a
        # literal route wins over a placeholder one.
        "tests/concrete.test.js": """const request = require('supertest');
const app = require('../src/app');
it('saves', () => request(app).put('/things/3').send({}).expect(200));
it('user', () => request(app).get('/users/9'));
it('part', () => request(app).get('/users/9/parts/wheel'));
it('docs', () => request(app).get('/v1/docs'));
it('key', () => request(app).get('/api/7'));
""",
        # Playwright's API testing: the request fixture, a page's request and
        # a context made by request.newContext() send the test's requests.
        "e2e/login.spec.ts": """import { test, expect } from '@playwright/test';
test('login', async ({ request }) => {
  await request.post('/login', { data: {} });
  await request.get('/catalog', { params: { a: 1 } });
});
test('account', async ({ page }) => {
  await page.request.get('/account/7', { headers: {} });
});
""",
        "e2e/health.spec.ts": """import { test, request as pw } from '@playwright/test';
test('health', async ({ playwright }) => {
  const api = await pw.newContext({ baseURL: 'http://localhost:3000' });
  await api.get('/health', { timeout: 1000 });
  const other = await playwright.request.newContext();
  await other.get('/search', { params: {} });
});
""",
        "tests/me.test.js": """const request = require('supertest');
const app = require('../src/app');
it('me', () => request(app).get('/users/me'));
""",
    },
    "py": {
        "pyproject.toml": '[project]\nname = "py"\ndependencies = ["fastapi", "flask"]\n',
        "app/main.py": """from fastapi import FastAPI
app = FastAPI()

@app.get('/items')
def list_items():
    return []

@app.post('/items/{item_id}')
def update_item(item_id: int):
    return {}

@app.get('/users')
def users():
    return []

@app.get('/catalog')
def catalog():
    return []
""",
        "app/web.py": """from flask import Flask
web = Flask(__name__)

@web.route('/hello')
def hello():
    return 'hi'

@web.route('/ping')
def ping():
    return 'pong'
""",
        "tests/test_items.py": """from fastapi.testclient import TestClient
from app.main import app

def test_list_items():
    tc = TestClient(app)
    assert tc.get('/items').status_code == 200

def test_update():
    tc = TestClient(app)
    tc.post('/items/5', json={})

def test_with():
    with TestClient(app) as c:
        c.get('/users')
""",
        "tests/test_hello.py": """from app.web import web

def test_hello():
    c = web.test_client()
    assert c.get('/hello').status_code == 200

def test_ping():
    with web.test_client() as c:
        assert c.get('/ping').status_code == 200
""",
    },
    "dj": {
        "pyproject.toml": '[project]\nname = "dj"\ndependencies = ["django"]\n',
        "shop/__init__.py": "",
        "shop/views.py": """from django.http import HttpResponse
from django.views import View

def cart(request):
    return HttpResponse('c')

def item(request, pk):
    return HttpResponse('i')

def order(request):
    return HttpResponse('o')

def logout(request):
    return HttpResponse('l')

def order_detail(request, pk):
    return HttpResponse('d')

class CartView(View):
    def get(self, request):
        return HttpResponse('v')
""",
        "shop/urls.py": """from django.urls import include, path, re_path
from django.contrib.auth import views as auth_views
from . import views
from .views import order

urlpatterns = [
    path('cart/', views.cart, name='cart'),
    re_path(r'^items/(?P<pk>[0-9]+)/$', views.item),
    path('view/', views.CartView.as_view()),
    path('order/', order),
    path('orders/<int:pk>/', views.order_detail),
    path('bye/', auth_views.logout),
    path('api/', include('shop.api')),
]
""",
        "tests/__init__.py": "",
        "tests/test_shop.py": """from django.test import TestCase, Client as DjangoClient

class ShopTests(TestCase):
    def test_cart(self):
        self.assertEqual(self.client.get('/cart/').status_code, 200)

    def test_item(self):
        pk = 7
        self.assertEqual(self.client.get(f'/items/{pk}/').status_code, 200)

    def test_bye(self):
        self.client.post('/bye/')

def test_view():
    c = DjangoClient()
    assert c.get('/view/').status_code == 200

def test_order():
    o = Client()
    o.post('/order/')

def test_detail():
    c = DjangoClient()
    c.get('/orders/5/')
""",
    },
}

# (handler, the tests reaching it at the derived tier).
REACHES = [
    ("src::app::show", {"tests::app.test"}),
    ("src::app::create", {"tests::items.spec"}),
    ("src::app::drop", set()),
    ("src::app::list", {"tests::later.test"}),
    ("src::app::profile", {"tests::agent.test"}),
    ("src::app::about", {"tests::agent.test"}),
    ("src::app::settings", {"tests::st.test"}),
    # make(app) is no supertest agent: its result sends nothing.
    ("src::app::hidden", set()),
    ("src::app::saveThing", {"tests::concrete.test"}),
    ("src::app::login", {"e2e::login.spec"}),
    ("src::app::account", {"e2e::login.spec"}),
    ("src::app::health", {"e2e::health.spec"}),
    ("src::app::search", {"e2e::health.spec"}),
    ("src::app::me", {"tests::me.test"}),
    ("src::app::user", {"tests::concrete.test"}),
    ("src::app::part", {"tests::concrete.test"}),
    # /v1/docs keeps no literal naming a route once docs reads as a
    # placeholder (v1 is an API prefix): it is no request for /:slug.
    ("src::app::page", set()),
    ("src::app::byKey", {"tests::concrete.test"}),
    ("src::app::order", {"tests::g.test"}),
    ("src::app::orders", {"tests::exported.test"}),
    ("src::app::basket", {"tests::global.test"}),
    ("src::app::basketAgain", {"tests::global.test"}),
    ("src::app::checkout", {"tests::hook.test"}),
    ("src::app::nowhere", set()),
    ("src::app::nobody", set()),
    ("app::main::list_items", {"tests::test_items::test_list_items"}),
    ("app::main::update_item", {"tests::test_items::test_update"}),
    ("app::main::users", {"tests::test_items::test_with"}),
    ("app::web::hello", {"tests::test_hello::test_hello"}),
    ("app::web::ping", {"tests::test_hello::test_ping"}),
    # Another repository's route is no test's: the Playwright request stays in js.
    ("app::main::catalog", set()),
    ("shop::views::order_detail", {"tests::test_shop::test_detail"}),
    # Django: the view a URL pattern names through the module's imports; the
    # test client of a TestCase, or Client() imported from django.test.
    ("shop::views::cart", {"tests::test_shop::ShopTests::test_cart"}),
    ("shop::views::item", {"tests::test_shop::ShopTests::test_item"}),
    ("shop::views::CartView", {"tests::test_shop::test_view"}),
    # A Client the test file does not import from django.test sends nothing.
    ("shop::views::order", set()),
    # auth_views is Django's own module: its logout is not the repository's.
    ("shop::views::logout", set()),
]

ROUTES = {"GET /show", "POST /items", "DELETE /items/:id", "GET /items", "GET /hello",
          "GET /list", "PATCH /profile", "PUT /settings", "GET /about", "GET /hidden",
          "PUT /things/:id", "GET /users/me", "GET /users/:id", "GET /users/:id/parts/:part", "GET /:slug", "GET /api/:key",
          "POST /login", "GET /account/:id", "GET /health", "GET /search", "GET /catalog",
          "GET /order/:id", "GET /orders", "GET /basket", "GET /basket/again", "POST /checkout", "GET /nowhere",
          "GET /nobody",
          "POST /items/{item_id}", "GET /users", "GET /ping", "ANY orders/<int:pk>/",
          "ANY cart/", "ANY ^items/(?P<pk>[0-9]+)/$", "ANY view/", "ANY order/", "ANY bye/"}  # an include is none

# (route, the handler it is bound to; none when the code names no view of the repository).
DJANGO_HANDLERS = [
    ("ANY cart/", "shop::views::cart"),
    ("ANY ^items/(?P<pk>[0-9]+)/$", "shop::views::item"),
    ("ANY view/", "shop::views::CartView"),
    ("ANY order/", "shop::views::order"),
    ("ANY bye/", None),
    ("ANY api/", None),
]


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

    def test_django_patterns_are_handled_by_the_view_they_name(self):
        import vesk_py
        handled_by = {c for c, name in vesk_py.category_names() if name == "HANDLED_BY"}
        qnames = {n["id"]: n["qname"] for n in self.nodes}
        handled = {}
        for e in json.loads(self.graph.edges_json()):
            if e["category"] in handled_by:
                handled.setdefault(qnames.get(e["from"]), set()).add(qnames.get(e["to"]))
        for route, handler in DJANGO_HANDLERS:
            with self.subTest(route=route):
                self.assertEqual({handler} if handler else set(), handled.get(route, set()))

    def test_test_requests_are_no_routes_and_no_links(self):
        self.assertEqual(ROUTES, {n["qname"] for n in self.nodes if n["kind"] == "ROUTE"})
        self.assertEqual([], [n["qname"] for n in self.nodes if n["kind"] == "ROUTE" and
                              (n.get("path") or "").startswith(("e2e/", "tests/"))])
        self.assertEqual([], self.links)


# One repository whose top folders are its services, as a Django site's apps
# are: a test module (tests.py, a test name) sends requests that reach the
# views they name and link no folders; the same request from a module that is
# no test links its folder to the view's.
DJANGO_APPS = {
    "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django', 'requests']\n",
    "contact/__init__.py": "",
    "contact/tests.py": ("import requests\n\n\ndef check_network_connection():\n"
                         "    requests.get('https://example.com/status/')\n"),
    "contact/client.py": "import requests\n\n\ndef ping():\n    requests.get('https://example.com/ping/')\n",
    "foundation/__init__.py": "",
    "foundation/tests.py": ("from django.test import TestCase\n\n\nclass BannerTests(TestCase):\n"
                            "    def test_page(self):\n        self.client.get('/fundraising/')\n"),
    "dash/__init__.py": "",
    "dash/urls.py": ("from django.urls import path\n\nfrom . import views\n\nurlpatterns = [\n"
                     "    path('status/', views.status),\n    path('ping/', views.ping),\n"
                     "    path('fundraising/', views.fundraising),\n]\n"),
    "dash/views.py": "".join(f"def {v}(request):\n    return None\n" for v in ("status", "ping", "fundraising")),
}


class TestModulesOfOneRepository(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.tmp = tempfile.TemporaryDirectory()
        write_tree(cls.tmp.name, DJANGO_APPS)
        with captured_stderr():
            cls.graph = vesk_py.generate(cls.tmp.name)
            cls.links = cls.graph.service_map()["links"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_test_modules_link_no_folders(self):
        self.assertEqual([("contact", "dash", "HTTP_CALLS", "GET /ping/")],
                         [(l["from"], l["to"], l["mechanism"], l["channel"]) for l in self.links])

    def test_their_requests_still_reach_the_views(self):
        import vesk_py
        kinds = dict(vesk_py.kind_names())
        categories = dict(vesk_py.category_names())
        nodes = {n["id"]: n for n in json.loads(self.graph.nodes_json())}
        paired = sorted(nodes[e["to"]]["qname"] for e in json.loads(self.graph.edges_json())
                        if categories[e["category"]] == "HTTP_CALLS" and kinds[nodes[e["from"]]["kind"]] == "ENDPOINT")
        self.assertEqual(["ANY fundraising/", "ANY ping/", "ANY status/"], paired)


if __name__ == "__main__":
    unittest.main()
