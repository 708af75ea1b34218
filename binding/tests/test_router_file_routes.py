"""Routes read from a router's text (a Laravel routes file, a Slim script, a
Phoenix router) carry the file and line that declare them, so the service
map places a closure route that names no handler, and the front end's call
of it is a link; a Phoenix route is handled by the action of the controller
its scope's alias names (`scope "/api", AppWeb` + `get "/tickets",
TicketController, :index` is AppWeb.TicketController.index)."""

import json
import os
import tempfile
import unittest

from built_services import write_tree
from stderr_capture import captured_stderr

REPOS = {
    "shop": {
        "composer.json": '{"name": "acme/shop", "require": {"laravel/framework": "^11.0"}}\n',
        "package.json": '{"name": "shop", "private": true, "dependencies": {"axios": "^1"}}\n',
        "routes/api.php": """<?php
use Illuminate\\Support\\Facades\\Route;

Route::get('/api/health', function () { return ['ok' => true]; });
Route::post('/api/orders', [OrderController::class, 'store']);
""",
        "app/Http/Controllers/OrderController.php": """<?php
namespace App\\Http\\Controllers;
class OrderController { public function store() { return 1; } }
""",
        "resources/js/health.js": """import axios from 'axios';
export function health() { return axios.get('/api/health'); }
""",
        "public/slim.php": """<?php
use Slim\\Factory\\AppFactory;
$app = AppFactory::create();

$app->get('/slim/ping', function ($rq, $rs) { return $rs; });
""",
    },
    "desk": {
        "mix.exs": """defmodule App.MixProject do
  use Mix.Project
  def project, do: [app: :app, deps: [{:phoenix, "~> 1.7"}]]
end
""",
        "lib/app_web/router.ex": """defmodule AppWeb.Router do
  use AppWeb, :router
  scope "/api", AppWeb do
    pipe_through :api
    get "/tickets", TicketController, :index
    scope "/admin", Admin, as: :admin do
      post "/users", UserController, :create
    end
  end
  scope "/", AppWeb do
    get "/", PageController, :home, as: :root
    get "/gone", MissingController, :show
  end
end
""",
        "lib/app_web/controllers/ticket_controller.ex": """defmodule AppWeb.TicketController do
  use AppWeb, :controller
  def index(conn, _params), do: json(conn, [])
end
""",
        "lib/app_web/controllers/admin/user_controller.ex": """defmodule AppWeb.Admin.UserController do
  def create(conn, _params), do: json(conn, [])
end
""",
        "lib/app_web/controllers/page_controller.ex": """defmodule AppWeb.PageController do
  def home(conn, _params), do: conn
  def root(conn, _params), do: conn
end
""",
        "assets/package.json": '{"name": "assets", "dependencies": {"axios": "^1"}}\n',
        "assets/js/t.js": """import axios from 'axios';
export function tickets() { return axios.get('/api/tickets'); }
""",
    },
}

# (repository, route, its file, its 1-based line).
PLACES = [
    ("shop", "GET /api/health", "routes/api.php", 4),
    ("shop", "POST /api/orders", "routes/api.php", 5),
    ("shop", "GET /slim/ping", "public/slim.php", 5),
    ("desk", "GET /api/tickets", "lib/app_web/router.ex", 5),
    ("desk", "POST /api/admin/users", "lib/app_web/router.ex", 7),
    ("desk", "GET /", "lib/app_web/router.ex", 11),
]

# (route, the handlers serves names; none when no module of the repository has the action).
HANDLERS = [
    ("GET /api/tickets", ["lib::app_web::controllers::ticket_controller::AppWeb.TicketController::index"]),
    ("POST /api/admin/users", ["lib::app_web::controllers::admin::user_controller::AppWeb.Admin.UserController::create"]),
    # `as: :root` names the route: the action is home.
    ("GET /", ["lib::app_web::controllers::page_controller::AppWeb.PageController::home"]),
    ("GET /gone", []),
]

# The front end's calls linked to the routes they reach, by channel.
LINKED = ["GET /api/health", "GET /api/tickets"]


class RouterFileRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import vesk_py
        cls.tmp = tempfile.TemporaryDirectory()
        cls.graphs = {}
        for name, files in REPOS.items():
            write_tree(os.path.join(cls.tmp.name, name), files)
            with captured_stderr():
                cls.graphs[name] = vesk_py.generate(os.path.join(cls.tmp.name, name))
        kinds = dict(vesk_py.kind_names())
        cls.routes = {name: {n["qname"]: n for n in json.loads(g.nodes_json()) if kinds[n["kind"]] == "ROUTE"}
                      for name, g in cls.graphs.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_routes_carry_their_file_and_line(self):
        for repo, route, path, line in PLACES:
            with self.subTest(route=route):
                node = self.routes[repo].get(route)
                self.assertIsNotNone(node)
                self.assertEqual((path, line), (node.get("path"), node.get("start_line")))

    def test_phoenix_routes_are_handled_by_their_controller_action(self):
        for route, handlers in HANDLERS:
            with self.subTest(route=route):
                with captured_stderr():
                    rows = self.graphs["desk"].serves(route)["results"]
                self.assertEqual([route], [r["qname"] for r in rows])
                self.assertEqual(handlers, [h["qname"] for h in rows[0]["handlers"]])

    def test_front_end_calls_of_router_routes_are_links(self):
        channels = set()
        for g in self.graphs.values():
            with captured_stderr():
                sm = g.service_map()
            channels |= {l["channel"] for l in sm["links"] if l["mechanism"] == "HTTP_CALLS"}
        for channel in LINKED:
            with self.subTest(channel=channel):
                self.assertIn(channel, channels)


if __name__ == "__main__":
    unittest.main()
