"""Python routes under the prefixes that mount them, seen through a whole
build. Django: a URL pattern is a route handled by the view it names (a name
imported from the views module included, never a table of the same name the
view reads); `include(...)` is no route, its pattern is the prefix of every
pattern of the module it includes, across modules and levels, and the empty
pattern is the including prefix itself. Every route keeps the file and line
of its pattern, and a client of another service pairs with the routes at
their full paths only. FastAPI: the prefix a router is made with
(`APIRouter(prefix="/api")`, also a subclass of it) goes before the routes of
every router it includes, in its own module and across modules."""

import json
import pathlib
import tempfile
import unittest

import vesk_py
from built_services import BothTrees
from stderr_capture import captured_stderr

SITE = {
    "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n",
    "site_conf/__init__.py": "",
    "site_conf/urls.py": """from django.urls import include, path, re_path
from shop import views as shop_views

urlpatterns = [
    path("", shop_views.home),
    path("download/", include("releases.urls")),
    path("trac/", include("tracdb.urls")),
    path("weblog/", include("blog.urls")),
    path("news/", include("blog.urls")),
    re_path(r"^foundation/", include("foundation.urls")),
    path("subscriber/", include("django_push.subscriber.urls")),
]
""",
    "shop/__init__.py": "",
    "shop/views.py": "def home(request):\n    return None\n",
    "releases/__init__.py": "",
    "releases/urls.py": """from django.urls import path, re_path

from .views import index, redirect, roadmap

urlpatterns = [
    path("", index, name="download"),
    path("<series>/roadmap/", roadmap, name="roadmap"),
    re_path(r"^(?P<version>[0-9a-z.]+)/tarball/$", redirect),
]
""",
    "releases/views.py": ("def index(request):\n    return None\n"
                          "def roadmap(request, series):\n    return None\n"
                          "def redirect(request, version):\n    return None\n"),
    "tracdb/__init__.py": "",
    "tracdb/urls.py": """from django.urls import path

from . import views

urlpatterns = [
    path("bouncing/", views.bouncing_tickets, name="bouncing_tickets"),
]
""",
    # The view reads a table of its own name.
    "tracdb/views.py": """from django import db


def bouncing_tickets(request):
    c = db.connections["trac"].cursor()
    c.execute("SELECT * FROM bouncing_tickets WHERE times_reopened >= 3")
    return c.fetchall()
""",
    "blog/__init__.py": "",
    "blog/urls.py": ("from django.urls import path\n\nfrom . import views\n\n"
                     "urlpatterns = [\n    path(\"<int:year>/\", views.year),\n]\n"),
    "blog/views.py": "def year(request, year):\n    return None\n",
    # The same pattern in another module: a route of its own.
    "foundation/__init__.py": "",
    "foundation/urls.py": ("from django.urls import path\n\nfrom .views import year\n\n"
                           "urlpatterns = [\n    path(\"<int:year>/\", year),\n]\n"),
    "foundation/views.py": "def year(request, year):\n    return None\n",
}

WEB = {
    "package.json": '{"name": "web"}\n',
    # Two include lines (`weblog/`, `subscriber/`) are no routes.
    "src/api.js": """export async function load(series, year) {
  await fetch(`http://site/download/${series}/roadmap/`);
  await fetch('http://site/trac/bouncing/');
  await fetch(`http://site/weblog/${year}/`);
  await fetch('http://site/weblog/');
  await fetch('http://site/subscriber/');
}
""",
}

# Each row: the form, the route and the handlers it must have.
DJANGO_ROUTES = [
    ("the empty pattern of the root", "ANY /", ["shop::views::home"]),
    ("the empty pattern of an included module", "ANY download/", ["releases::views::index"]),
    ("a pattern under its include", "ANY download/<series>/roadmap/", ["releases::views::roadmap"]),
    ("a regular expression under its include", "ANY ^download/(?P<version>[0-9a-z.]+)/tarball/$",
     ["releases::views::redirect"]),
    ("a view named like the table it reads", "ANY trac/bouncing/", ["tracdb::views::bouncing_tickets"]),
    ("a module included twice", "ANY weblog/<int:year>/", ["blog::views::year"]),
    ("the second include", "ANY news/<int:year>/", ["blog::views::year"]),
    ("the same pattern of another module under a regular expression", "ANY ^foundation/<int:year>/",
     ["foundation::views::year"]),
]


def route_rows(b):
    """{route qname without owner: (sorted handler qnames without the project)}."""
    def bare(q):
        q = q.split(" @")[0]
        return q.split("::", 1)[1] if b.together and "::" in q else q
    rows = {bare(r["qname"]): [] for r in b.of_kind("ROUTE")}
    for r, h in b.edges_of("HANDLED_BY"):
        if r["kind"] == "ROUTE":
            rows[bare(r["qname"])].append(h["kind"] + " " + bare(h["qname"]))
    return {q: sorted(h) for q, h in rows.items()}


def assert_route_table(test, table, service):
    """In both builds the routes are exactly those of `table` (rows: form,
    route, handler, (file of `service`, line)), each handled by its function
    and placed at its file and line."""
    for name, b in test.builds.items():
        rows = route_rows(b)
        got = {r["qname"].split(" @")[0]: (r["path"], r["start_line"]) for r in b.of_kind("ROUTE")}
        with test.subTest(build=name):
            test.assertEqual(sorted(rows), sorted(r for _, r, _, _ in table))
        for form, route, handler, place in table:
            with test.subTest(build=name, form=form):
                test.assertEqual(rows.get(route), ["FUNCTION " + handler])
                test.assertEqual(got.get(route), (b.path(service, place[0]), place[1]))


def assert_paired(test, client, server, routes):
    """In both builds the one HTTP link is client -> server, and the client's
    requests pair with exactly `routes`."""
    for name, b in test.builds.items():
        with test.subTest(build=name):
            test.assertEqual({(a, t) for a, t, _ in b.link_rows("HTTP_CALLS")}, {(client, server)})
            test.assertEqual(sorted(r["qname"].split(" @")[0] for e, r in b.edges_of("HTTP_CALLS")), routes)


class DjangoIncludes(BothTrees):
    REPOS = {"site": SITE, "web": WEB}

    def test_routes_and_their_views(self):
        for name, b in self.builds.items():
            rows = route_rows(b)
            with self.subTest(build=name):
                self.assertEqual(sorted(rows), sorted(r for _, r, _ in DJANGO_ROUTES))
            for form, route, handlers in DJANGO_ROUTES:
                with self.subTest(build=name, form=form):
                    self.assertEqual(rows.get(route), ["FUNCTION " + h for h in handlers])

    def test_routes_keep_the_line_of_their_pattern(self):
        want = {"ANY /": ("site_conf/urls.py", 5), "ANY download/<series>/roadmap/": ("releases/urls.py", 7),
                "ANY trac/bouncing/": ("tracdb/urls.py", 6), "ANY news/<int:year>/": ("blog/urls.py", 6),
                "ANY ^foundation/<int:year>/": ("foundation/urls.py", 6)}
        for name, b in self.builds.items():
            got = {r["qname"].split(" @")[0]: (r["path"], r["start_line"]) for r in b.of_kind("ROUTE")}
            for route, place in want.items():
                with self.subTest(build=name, route=route):
                    self.assertEqual(got[route], (b.path("site", place[0]), place[1]))

    def test_clients_pair_at_the_full_paths(self):
        assert_paired(self, "web", "site", ["ANY download/<series>/roadmap/", "ANY trac/bouncing/",
                                            "ANY weblog/<int:year>/"])



# The include forms that hand patterns without naming a module file: a
# (module, namespace) tuple, a list of patterns written in place, a list the
# module names, a tuple holding a list; an include inside an included list.
FORMS_SITE = {
    "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n",
    "conf/__init__.py": "",
    "conf/urls.py": """from django.urls import include, path, re_path

from credit import views as credit_views

extra_patterns = [
    path("reports/", credit_views.report),
    path("charge/", credit_views.charge),
]

urlpatterns = [
    path("polls/", include(("polls.urls", "polls"), namespace="polls")),
    path("credit/", include(extra_patterns)),
    path("api/", include([
        path("ping/", credit_views.ping),
        re_path(r"^v(?P<n>[0-9])/", include("polls.urls")),
    ])),
    path("shop/", include(([path("cart/", credit_views.cart)], "shop"))),
]
""",
    "polls/__init__.py": "",
    "polls/urls.py": ("from django.urls import path\n\nfrom . import views\n\napp_name = 'polls'\n"
                      "urlpatterns = [\n    path('<int:pk>/', views.detail),\n]\n"),
    "polls/views.py": "def detail(request, pk):\n    return None\n",
    "credit/__init__.py": "",
    "credit/views.py": "".join(f"def {v}(request):\n    return None\n" for v in ("report", "charge", "ping", "cart")),
}

FORMS_WEB = {
    "package.json": '{"name": "web"}\n',
    "src/api.js": """export async function load(id) {
  await fetch(`http://site/polls/${id}/`);
  await fetch('http://site/credit/reports/');
  await fetch('http://site/api/ping/');
  await fetch('http://site/shop/cart/');
}
""",
}

# Each row: the form, the route, its handler and the line of conf/urls.py (or
# of polls/urls.py) it keeps.
DJANGO_INCLUDE_FORMS = [
    ("a tuple of the module and its namespace", "ANY polls/<int:pk>/", "polls::views::detail", ("polls/urls.py", 7)),
    ("a list the module names", "ANY credit/reports/", "credit::views::report", ("conf/urls.py", 6)),
    ("the list's second pattern", "ANY credit/charge/", "credit::views::charge", ("conf/urls.py", 7)),
    ("a list written in place", "ANY api/ping/", "credit::views::ping", ("conf/urls.py", 14)),
    ("an include inside a list", "ANY ^api/v(?P<n>[0-9])/<int:pk>/", "polls::views::detail", ("polls/urls.py", 7)),
    ("a tuple holding a list", "ANY shop/cart/", "credit::views::cart", ("conf/urls.py", 17)),
]


class DjangoIncludeForms(BothTrees):
    REPOS = {"site": FORMS_SITE, "web": FORMS_WEB}

    def test_listed_patterns_serve_under_their_include(self):
        assert_route_table(self, DJANGO_INCLUDE_FORMS, "site")

    def test_clients_pair_at_the_full_paths(self):
        assert_paired(self, "web", "site", ["ANY api/ping/", "ANY credit/reports/", "ANY polls/<int:pk>/",
                                            "ANY shop/cart/"])


# The view passed by keyword, as one project wrote most of its patterns:
# `view=` names the handler as the second positional argument does; a
# pattern naming none (only `name=`) has no handler.
KEYWORD_SITE = {
    "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n",
    "grids/__init__.py": "",
    "grids/urls.py": """from django.urls import include, path, re_path

from grids import views
from grids.views import grid_list

urlpatterns = [
    path("grids/<slug>/", view=views.grid_detail, name="grid"),
    path("grids/", view=grid_list, name="grids"),
    re_path(r"^feeds/(?P<slug>[-\\w]+)/$", view=views.feed, name="feed"),
    path("add/", view=views.AddGrid.as_view(), name="add"),
    path("api/", view=include("grids.api_urls")),
    path("about/", name="about"),
]
""",
    "grids/api_urls.py": ("from django.urls import path\n\nfrom grids import views\n\n"
                          "urlpatterns = [\n    path('ping/', view=views.ping),\n]\n"),
    "grids/views.py": ("def grid_detail(request, slug):\n    return None\n"
                       "def grid_list(request):\n    return None\n"
                       "def feed(request, slug):\n    return None\n"
                       "def ping(request):\n    return None\n"
                       "class AddGrid:\n    @classmethod\n    def as_view(cls):\n        return None\n"),
}

# Each row: the form, the route and the handlers it must have (none: refused).
DJANGO_VIEW_KEYWORD = [
    ("view= a module's member", "ANY grids/<slug>/", ["FUNCTION grids::views::grid_detail"]),
    ("view= an imported name", "ANY grids/", ["FUNCTION grids::views::grid_list"]),
    ("re_path with view=", "ANY ^feeds/(?P<slug>[-\\w]+)/$", ["FUNCTION grids::views::feed"]),
    ("view= a class-based view's as_view()", "ANY add/", ["CLASS grids::views::AddGrid"]),
    ("view= include(...) is a prefix, no route", "ANY api/ping/", ["FUNCTION grids::views::ping"]),
    ("a pattern with no view has no handler", "ANY about/", []),
]


class DjangoViewKeyword(BothTrees):
    REPOS = {"site": KEYWORD_SITE}

    def test_a_view_passed_by_keyword_handles_its_route(self):
        for name, b in self.builds.items():
            rows = route_rows(b)
            with self.subTest(build=name):
                self.assertEqual(sorted(rows), sorted(r for _, r, _ in DJANGO_VIEW_KEYWORD))
            for form, route, handlers in DJANGO_VIEW_KEYWORD:
                with self.subTest(build=name, form=form):
                    self.assertEqual(rows.get(route), handlers)


class DjangoListIncludingItself(BothTrees):
    """A list that includes itself serves its patterns under a bounded number
    of repeats of the prefix, and the build goes on."""
    REPOS = {"site": {
        "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n",
        "conf/__init__.py": "",
        "conf/urls.py": ("from django.urls import include, path\n\nfrom . import views\n\n"
                         "loop = [path('a/', views.a), path('x/', include(loop))]\n"
                         "urlpatterns = [path('p/', include(loop))]\n"),
        "conf/views.py": "def a(request):\n    return None\n",
    }}

    def test_repeats_are_bounded(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                routes = sorted(r["qname"].split(" @")[0] for r in b.of_kind("ROUTE"))
                self.assertIn("ANY p/a/", routes)
                self.assertIn("ANY p/x/a/", routes)
                self.assertLessEqual(len(routes), 16)
                for r in routes:
                    self.assertRegex(r, r"^ANY p/(x/)*a/$")


ROUTER = "from fastapi import APIRouter\n"
SERVICE = {
    "pyproject.toml": "[project]\nname = 'svc'\ndependencies = ['fastapi']\n",
    "app/__init__.py": "",
    "app/main.py": ("from fastapi import FastAPI\n"
                    "from app.api.api import api_router, admin\n"
                    "from app.api.v2 import v2\n"
                    "app = FastAPI()\n"
                    "app.include_router(api_router)\n"
                    "app.include_router(v2)\n"
                    "app.include_router(admin, prefix='/root')\n"),
    "app/core/__init__.py": "",
    "app/core/routing.py": ROUTER + "class UserAPIRouter(APIRouter):\n    pass\n",
    "app/api/__init__.py": "",
    "app/api/api.py": (ROUTER + "from app.api.endpoints import items, users\n"
                       "api_router = APIRouter(prefix='/api')\n"
                       "api_router.include_router(items.router)\n"
                       "api_router.include_router(users.router, tags=['users'])\n"
                       # Routers of one module: the child serves under the
                       # prefix of the router that includes it.
                       "admin = APIRouter(prefix='/admin')\n"
                       "child = APIRouter(prefix='/child')\n"
                       "admin.include_router(child, prefix='/c')\n"
                       "@child.get('/x')\ndef child_x():\n    return 0\n"),
    "app/api/v2.py": ("from app.core.routing import UserAPIRouter\n"
                      "from app.api.endpoints import tags\n"
                      "v2 = UserAPIRouter(prefix='/v2')\n"
                      "v2.include_router(tags.router)\n"),
    "app/api/endpoints/__init__.py": "",
    "app/api/endpoints/items.py": (ROUTER + "router = APIRouter(prefix='/items')\n\n"
                                   "@router.get('/{item_id}')\ndef read_item(item_id: int):\n    return item_id\n"
                                   "@router.get('')\ndef list_items():\n    return []\n"),
    "app/api/endpoints/users.py": ("from app.core.routing import UserAPIRouter\n"
                                   "router = UserAPIRouter(prefix='/users')\n\n"
                                   "@router.get('/me')\ndef me():\n    return 1\n"),
    "app/api/endpoints/tags.py": (ROUTER + "router = APIRouter()\n\n"
                                  "@router.get('/tags')\ndef list_tags():\n    return []\n"
                                  "@router.get('')\ndef tags_root():\n    return []\n"),
}

CLIENT = {
    "package.json": '{"name": "client"}\n',
    "src/api.js": """export async function load(id) {
  await fetch(`http://svc/api/items/${id}`);
  await fetch('http://svc/api/users/me');
  await fetch('http://svc/root/admin/c/child/x');
  await fetch('http://svc/admin/c/child/x');
}
""",
}

# Each row: the form, the route, its handler, and the file and line it keeps.
FASTAPI_ROUTES = [
    ("the including router's own prefix", "GET /api/items/{item_id}", "app::api::endpoints::items::read_item",
     ("app/api/endpoints/items.py", 4)),
    ("a router made by a subclass, under one made by APIRouter", "GET /api/users/me", "app::api::endpoints::users::me",
     ("app/api/endpoints/users.py", 4)),
    ("a subclass router's own prefix", "GET /v2/tags", "app::api::endpoints::tags::list_tags",
     ("app/api/endpoints/tags.py", 4)),
    ("routers of one module, under another module's mount", "GET /root/admin/c/child/x", "app::api::api::child_x",
     ("app/api/api.py", 9)),
    # One path (`@router.get('')`) in two modules: a route each, at its file.
    ("the empty path of a router", "GET /api/items", "app::api::endpoints::items::list_items",
     ("app/api/endpoints/items.py", 7)),
    ("the empty path of another module's router", "GET /v2", "app::api::endpoints::tags::tags_root",
     ("app/api/endpoints/tags.py", 7)),
]


class FastApiRouterPrefixes(BothTrees):
    REPOS = {"svc": SERVICE, "client": CLIENT}

    def test_routes_their_handlers_and_places(self):
        assert_route_table(self, FASTAPI_ROUTES, "svc")

    def test_clients_pair_at_the_full_paths(self):
        assert_paired(self, "client", "svc",
                      ["GET /api/items/{item_id}", "GET /api/users/me", "GET /root/admin/c/child/x"])


def nested_includes(levels):
    """A site whose urls include the next module's `levels` times down to one view."""
    files = {"pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n"}
    for i in range(levels):
        files[f"l{i}/__init__.py"] = ""
        files[f"l{i}/urls.py"] = (f"from django.urls import include, path\n\n"
                                  f"urlpatterns = [\n    path(\"l{i}/\", include(\"l{i + 1}.urls\")),\n]\n")
    files[f"l{levels}/__init__.py"] = ""
    files[f"l{levels}/urls.py"] = ("from django.urls import path\n\nfrom .views import leaf\n\n"
                                   "urlpatterns = [\n    path(\"leaf/\", leaf),\n]\n")
    files[f"l{levels}/views.py"] = "def leaf(request):\n    return None\n"
    return files


class DeepIncludes(unittest.TestCase):
    """Every level of includes is read up to 64 above a pattern; past them the
    prefix is not read, the route begins with the substitution that says so,
    and a trace line names the module whose includers are left unread."""

    def test_routes_keep_every_level_of_includes_within_the_bound_and_say_where_they_stop(self):
        def full(levels):
            return "ANY " + "".join(f"l{i}/" for i in range(levels)) + "leaf/"
        # levels -> the route, the trace line (None: none)
        table = {
            20: (full(20), None),
            64: (full(64), None),
            65: (full(65), None),
            70: ("ANY ${\u2026}" + "".join(f"l{i}/" for i in range(5, 70)) + "leaf/",
                 "[py-urls] includes nested deeper than 64 levels: the prefixes l5::urls is included under are not "
                 "read; the routes below it begin with ${\u2026}"),
        }
        for levels, (route, trace) in table.items():
            with self.subTest(levels=levels), tempfile.TemporaryDirectory() as tmp:
                for rel, text in nested_includes(levels).items():
                    path = pathlib.Path(tmp, rel)
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                with captured_stderr() as err:
                    g = vesk_py.generate(tmp)
                routes = [n["qname"] for n in json.loads(g.nodes_json()) if n["qname"].startswith("ANY ")]
                self.assertEqual(routes, [route])
                lines = [line for line in err[0].splitlines() if line.startswith("[py-urls]")]
                self.assertEqual(lines, [trace] if trace else [])


if __name__ == "__main__":
    unittest.main()
