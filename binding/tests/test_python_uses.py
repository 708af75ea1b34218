"""Uses Python defines, seen through a whole build: a call of a class runs
its __init__, a local or parameter whose class the code writes (a
constructor it is bound to once, an annotation) binds the calls on it to
that class's methods, a chained call on a constructor likewise, `self.m()`
and `cls.m()` bind through the class's bases, and an import inside a
function binds the names it brings for that function. FastAPI routers
mounted across modules serve under the prefixes of their mounts.

One small repository built once; each row is one use whose target must
have the row's caller, and each refused row one the build must leave
unbound (nothing is inferred: not a type a call returns, not a name given
another value, not an import of another function)."""

import unittest

from test_ts_modules import Case
from use_table import Table

FILES = {
    "pyproject.toml": "[project]\nname = 'shop'\n",
    "shop/__init__.py": "",
    "shop/base.py": (
        "class Base:\n"
        "    def helper(self):\n        return 1\n"
        "    @classmethod\n    def call_event(cls, e):\n        return e\n"
        "    def shared(self):\n        return 2\n"
        "class Root:\n"
        "    def deep(self):\n        return 0\n"
        "class Middle(Root):\n"
        "    pass\n"
    ),
    "shop/qp.py": (
        "from shop.base import Base, Middle\n"
        "class QP(Base, Middle):\n"
        "    def __init__(self, n):\n        self.n = n\n"
        "    def get(self, k):\n        return k\n"
        "    def run(self):\n        return self.helper()\n"
        "    def climb(self):\n        return self.deep()\n"
        "    @classmethod\n    def make(cls):\n        return cls.call_event(1)\n"
        "    @classmethod\n    def own(klass):\n        return klass.get(klass, 2)\n"
        "class Plain:\n"
        "    def go(self):\n        return 3\n"
        "class Config:\n"
        "    def add_line(self):\n        return 4\n"
    ),
    "shop/debugging.py": "def wrap(x):\n    return x\n",
    "shop/mod.py": "def tool():\n    return 5\n",
    "shop/uses.py": (
        "from typing import Optional\n"
        "from shop.qp import QP, Config, Plain\n"
        "from shop import qp\n"
        "def build():\n    return QP(0)\n"
        "def construct():\n    return QP(1)\n"
        "def local_ctor():\n    q = QP(1)\n    return q.get('a')\n"
        "def annotated_local():\n    q: QP = build()\n    return q.get('b')\n"
        "def param(config: Config):\n    config.add_line()\n"
        "def optional_param(config: Optional[Config] = None):\n    config.add_line()\n"
        "def union_param(config: 'Config | None'):\n    config.add_line()\n"
        "def chained():\n    return QP(1).get('c')\n"
        "def dotted_ctor():\n    q = qp.QP(2)\n    return q.get('d')\n"
        "def dotted_param(c: qp.Config):\n    c.add_line()\n"
        "def inherited_on_local():\n    q = QP(1)\n    return q.shared()\n"
        "def inherited_chained():\n    return QP(1).deep()\n"
        "def plain_chained():\n    return Plain().go()\n"
        "class Holder:\n"
        "    def __init__(self, q: QP):\n        self.q = q\n"
        "    def use(self):\n        return self.q.shared()\n"
        "def run(item):\n    from shop.debugging import wrap\n    return wrap(item)\n"
        "def run_module(item):\n    import shop.mod as m\n    return m.tool()\n"
        "def run_class(item):\n    from shop.qp import Plain as P\n    return P.go(item)\n"
        # Refused: nothing the code does not write.
        "def reassigned():\n    q = QP(1)\n    q = build()\n    return q.get('x')\n"
        "def from_return():\n    q = build()\n    return q.get('y')\n"
        "def no_import(item):\n    return wrap(item)\n"
        "def loop_target(items):\n    for q in items:\n        q.add_line()\n"
    ),
}

# Each row: the form, the target's qname and the caller that must call it.
BOUND = [
    ("a class called runs its __init__", "shop::qp::QP::__init__", "shop::uses::construct"),
    ("a constructed local", "shop::qp::QP::get", "shop::uses::local_ctor"),
    ("an annotated local", "shop::qp::QP::get", "shop::uses::annotated_local"),
    ("an annotated parameter", "shop::qp::Config::add_line", "shop::uses::param"),
    ("an Optional parameter", "shop::qp::Config::add_line", "shop::uses::optional_param"),
    ("a quoted union parameter", "shop::qp::Config::add_line", "shop::uses::union_param"),
    ("a chained constructor", "shop::qp::QP::get", "shop::uses::chained"),
    ("a dotted constructor", "shop::qp::QP::get", "shop::uses::dotted_ctor"),
    ("a dotted annotation", "shop::qp::Config::add_line", "shop::uses::dotted_param"),
    ("a local's inherited method", "shop::base::Base::shared", "shop::uses::inherited_on_local"),
    ("a chained constructor's method two bases up", "shop::base::Root::deep", "shop::uses::inherited_chained"),
    ("a class without __init__ is called itself", "shop::qp::Plain", "shop::uses::plain_chained"),
    ("a chained constructor of a class without __init__", "shop::qp::Plain::go", "shop::uses::plain_chained"),
    ("a field typed by __init__, inherited method", "shop::base::Base::shared", "shop::uses::Holder::use"),
    ("self through a base", "shop::base::Base::helper", "shop::qp::QP::run"),
    ("self through the second base, two up", "shop::base::Root::deep", "shop::qp::QP::climb"),
    ("cls through a base", "shop::base::Base::call_event", "shop::qp::QP::make"),
    ("a classmethod's first parameter by another name", "shop::qp::QP::get", "shop::qp::QP::own"),
    ("a name imported inside a function", "shop::debugging::wrap", "shop::uses::run"),
    ("a module imported inside a function", "shop::mod::tool", "shop::uses::run_module"),
    ("a class imported inside a function", "shop::qp::Plain::go", "shop::uses::run_class"),
]

# Each row: the form, the target's qname and the caller that must not call it.
REFUSED = [
    ("a local given another value", "shop::qp::QP::get", "shop::uses::reassigned"),
    ("a type a call returns", "shop::qp::QP::get", "shop::uses::from_return"),
    ("a name another function imports", "shop::debugging::wrap", "shop::uses::no_import"),
    ("a loop variable", "shop::qp::Config::add_line", "shop::uses::loop_target"),
]


class PythonUses(Table, Case):
    """The table of uses: each target has the row's caller, or has not."""

    FILES, BOUND, REFUSED = FILES, BOUND, REFUSED

    def test_a_constructor_call_is_not_also_a_call_of_the_class(self):
        self.assertNotIn("shop::uses::construct", self.repo.callers("shop::qp::QP"))

    def test_a_function_local_import_is_no_module_import(self):
        self.assertNotIn("shop::debugging", self.repo.imports("shop::uses"))


# A FastAPI service: main.py mounts api.py's router under /api, which mounts
# the endpoint modules' routers (two of them declare `/{item_id}`).
ROUTER = "from fastapi import APIRouter\n"
SERVICE = {
    "pyproject.toml": "[project]\nname = 'svc'\n",
    "app/__init__.py": "",
    "app/main.py": (
        "from fastapi import FastAPI\n"
        "from app.api.api import api_router\n"
        "app = FastAPI()\n"
        "app.include_router(api_router, prefix='/api')\n"
        "@app.get('')\ndef root():\n    return 0\n"
    ),
    "app/api/__init__.py": "",
    "app/api/api.py": (
        ROUTER + "from app.api.endpoints import items, users\n"
        "from app.api.endpoints.tags import router as tags_router\n"
        "api_router = APIRouter()\n"
        "api_router.include_router(items.router, prefix='/items')\n"
        "api_router.include_router(users.router)\n"
        "api_router.include_router(tags_router, prefix='/tags')\n"
        "@api_router.get('/health')\ndef health():\n    return 1\n"
    ),
    "app/api/endpoints/__init__.py": "",
    "app/api/endpoints/items.py": (
        ROUTER + "router = APIRouter()\n"
        "@router.get('')\ndef list_items():\n    return []\n"
        "@router.get('/{item_id}')\ndef read_item(item_id: int):\n    return item_id\n"
    ),
    "app/api/endpoints/users.py": (
        ROUTER + "router = APIRouter(prefix='/users')\n"
        "@router.get('/')\ndef list_users():\n    return []\n"
    ),
    "app/api/endpoints/tags.py": (
        ROUTER + "router = APIRouter()\n"
        "@router.get('/{item_id}')\ndef read_tag(item_id: int):\n    return item_id\n"
    ),
    "app/orphan.py": ROUTER + "router = APIRouter()\n@router.get('/orphan')\ndef lonely():\n    return 2\n",
}

# Each row: the form, the route and the handler it must have.
ROUTES = [
    ("an empty path at a mounted router's prefix", "GET /api/items", "app::api::endpoints::items::list_items"),
    ("a path under two mounts across modules", "GET /api/items/{item_id}", "app::api::endpoints::items::read_item"),
    ("a router's own prefix under a mount", "GET /api/users", "app::api::endpoints::users::list_users"),
    ("the same path of another module's router", "GET /api/tags/{item_id}", "app::api::endpoints::tags::read_tag"),
    ("a route of the mounting router", "GET /api/health", "app::api::api::health"),
    ("an empty path on the application", "GET /", "app::main::root"),
    ("a router no module mounts", "GET /orphan", "app::orphan::lonely"),
]


class FastApiMounts(Case):
    """The table of mounted routes: each route has the row's handler, and
    no route stays at the path its module wrote alone."""

    FILES = SERVICE

    def handlers(self, route):
        return sorted({b for a, b, c in self.repo.edges if a == route and c == "HANDLED_BY"})

    def test_every_route_has_its_handler(self):
        for form, route, handler in ROUTES:
            with self.subTest(form=form):
                self.assertEqual(self.handlers(route), [handler])

    def test_no_route_stays_at_its_unmounted_path(self):
        for route in ("GET /{item_id}", "GET /items", "GET /users", "GET /health"):
            with self.subTest(route=route):
                self.assertEqual(self.repo.kind(route), [])


if __name__ == "__main__":
    unittest.main()
