"""Uses Python defines through members and blocks, seen through a whole build:
a property's return annotation types `self.x`, and reading a property on a
receiver whose class the code writes is a use of its getter; a class
attribute made by a constructor (a Django manager too) types the attribute,
through the bases; `with C() as x` types x by C or by what `C.__enter__`
says it returns; a field a test's set-up method makes types `self.x` in the
test class; a nested function is its parent's to call; a decorator call of a
repository function is a call from the decorated definition.

One small repository built once; each row is one use whose target must have
the row's caller, and each refused row one the build must leave unbound
(an untyped receiver, a method read without a call, a type `__enter__`
replaces, a field no set-up method makes, a shadowed module function)."""

import unittest

from use_table import Table
from test_ts_modules import Case

FILES = {
    "pyproject.toml": "[project]\nname = 'app'\n",
    "app/__init__.py": "",
    "app/svc.py": (
        "from typing import TypeVar\n"
        "T = TypeVar('T', bound='TypedClient')\n"
        "class Svc:\n"
        "    def run(self):\n        return 1\n"
        "    def make(self):\n        return 2\n"
        "class Session:\n"
        "    def query(self):\n        return 3\n"
        "class Pool:\n"
        "    def __enter__(self) -> 'Session':\n        return Session()\n"
        "    def __exit__(self, *a):\n        return False\n"
        "    def query(self):\n        return 4\n"
        "class Client:\n"
        "    def __enter__(self):\n        return self\n"
        "    def __exit__(self, *a):\n        return False\n"
        "    async def __aenter__(self):\n        return self\n"
        "    async def __aexit__(self, *a):\n        return False\n"
        "    def get(self, url):\n        return url\n"
        "class TypedClient:\n"
        "    def __enter__(self: T) -> T:\n        return self\n"
        "    def __exit__(self, *a):\n        return False\n"
        "    def fetch(self):\n        return 5\n"
    ),
    "app/props.py": (
        "import functools\n"
        "from functools import cached_property\n"
        "from app.svc import Svc\n"
        "class Route:\n"
        "    def match(self):\n        return 6\n"
        "class Req:\n"
        "    @property\n    def route(self) -> Route:\n        return Route()\n"
        "    @route.setter\n    def route(self, value):\n        pass\n"
        "    @cached_property\n    def service(self) -> Svc:\n        return Svc()\n"
        "    @functools.cached_property\n    def other(self) -> Svc:\n        return Svc()\n"
        "    def go(self):\n        return self.service.run()\n"
        "    def go_dotted(self):\n        return self.other.make()\n"
        "    def path(self):\n        return self.route.match()\n"
        "    def read(self):\n        return self.route\n"
        "    def handler(self):\n        return self.go\n"
        "    def write(self):\n        self.route = None\n"
    ),
    "app/views.py": (
        "from django.utils.functional import cached_property\n"
        "from app.svc import Svc\n"
        "from app.models import Release, Post\n"
        "class View:\n"
        "    @cached_property\n    def svc(self) -> Svc:\n        return Svc()\n"
        "    def handle(self):\n        return self.svc.make()\n"
        "def index(request):\n    return Release.objects.current()\n"
        "def posts(request):\n    return Post.objects.published()\n"
        "def untyped(thing):\n    return thing.route\n"
    ),
    "app/base.py": (
        "from app.svc import Svc\n"
        "class FactoryMixin:\n    factory = Svc()\n"
        "class Base(FactoryMixin):\n    pass\n"
    ),
    "app/child.py": (
        "from app.base import Base\n"
        "class Child(Base):\n"
        "    def build(self):\n        return self.factory.make()\n"
    ),
    "app/models.py": (
        "from django.db import models\n"
        "class ReleaseQuerySet(models.QuerySet):\n"
        "    def current(self):\n        return self.filter(is_current=True)\n"
        "class PostManager(models.Manager):\n"
        "    def published(self):\n        return self.filter(live=True)\n"
        "class Release(models.Model):\n"
        "    objects = ReleaseQuerySet.as_manager()\n"
        "    @classmethod\n    def latest(cls):\n        return cls.objects.current()\n"
        "    def siblings(self):\n        return Release.objects.current()\n"
        "class Post(models.Model):\n"
        "    objects = PostManager()\n"
        "class Draft(Post):\n"
        "    def mine(self):\n        return Draft.objects.published()\n"
    ),
    "app/deco.py": "def timed(label):\n    def wrap(f):\n        return f\n    return wrap\n",
    "app/blocks.py": (
        "from app.svc import Client, Pool, TypedClient\n"
        "from app.deco import timed\n"
        "def with_ctor():\n    with Client() as c:\n        return c.get('/a')\n"
        "async def async_with():\n    async with Client() as c:\n        return await c.get('/b')\n"
        "def with_enter():\n    with Pool() as s:\n        return s.query()\n"
        "def with_typed():\n    with TypedClient() as t:\n        return t.fetch()\n"
        "def with_rebound(other):\n    with Client() as c:\n        c = other\n        return c.get('/c')\n"
        "def outer():\n    def inner():\n        return 1\n    return inner()\n"
        "def inner():\n    return 2\n"
        "def stat(name):\n    def wrap(f):\n        return f\n    return wrap\n"
        "@stat('x')\ndef decorated():\n    return 0\n"
        "@timed('y')\ndef timed_here():\n    return 0\n"
        "class K:\n    @stat('z')\n    def m(self):\n        return 0\n"
        "def outer_decorated():\n    @stat('w')\n    def wrapped():\n        return 0\n    return wrapped\n"
        "@stat('c')\nclass Registered:\n    pass\n"
        "class Runner:\n"
        "    def run(self):\n        def step():\n            return self.tick()\n        return step()\n"
        "    def tick(self):\n        return 1\n"
    ),
    "tests/__init__.py": "",
    "tests/test_req.py": (
        "from app.props import Req\n"
        "def test_route():\n    req = Req()\n    assert req.route is not None\n"
        "def test_route_param(req: Req):\n    assert req.route\n"
        "def test_chained():\n    assert Req().route\n"
        "def helper():\n    return 0\n"
        "def test_nested():\n    def helper():\n        return 1\n    assert helper()\n"
    ),
    "tests/test_setup.py": (
        "import unittest\n"
        "from app.svc import Svc\n"
        "class SvcTest(unittest.TestCase):\n"
        "    def setUp(self):\n        self.svc = Svc()\n"
        "    def helper(self):\n        self.late = Svc()\n"
        "    def test_run(self):\n        self.svc.run()\n"
        "    def test_late(self):\n        self.late.make()\n"
        "class ClassSetUp(unittest.TestCase):\n"
        "    @classmethod\n    def setUpClass(cls):\n        cls.svc = Svc()\n"
        "    def test_make(self):\n        self.svc.make()\n"
        "class PlainStyle:\n"
        "    def setup_method(self, method):\n        self.svc = Svc()\n"
        "    def test_run(self):\n        self.svc.run()\n"
        "class AsyncCase(unittest.IsolatedAsyncioTestCase):\n"
        "    async def asyncSetUp(self):\n        self.svc = Svc()\n"
        "    async def test_run(self):\n        self.svc.run()\n"
    ),
}

# Each row: the form, the target's qname and the caller that must call it.
BOUND = [
    ("a property's annotation types self.x", "app::svc::Svc::run", "app::props::Req::go"),
    ("a dotted cached_property's annotation", "app::svc::Svc::make", "app::props::Req::go_dotted"),
    ("Django's cached_property", "app::svc::Svc::make", "app::views::View::handle"),
    ("a property read, then its type's method", "app::props::Route::match", "app::props::Req::path"),
    ("reading a property on self uses its getter", "app::props::Req::route", "app::props::Req::read"),
    ("reading a property on a constructed local", "app::props::Req::route", "tests::test_req::test_route"),
    ("reading a property on an annotated parameter", "app::props::Req::route", "tests::test_req::test_route_param"),
    ("reading a property on a constructor call", "app::props::Req::route", "tests::test_req::test_chained"),
    ("a class attribute of a mixin two bases up", "app::svc::Svc::make", "app::child::Child::build"),
    ("a manager made by as_manager, from another module", "app::models::ReleaseQuerySet::current",
     "app::views::index"),
    ("a manager made by as_manager, through the class's name", "app::models::ReleaseQuerySet::current",
     "app::models::Release::siblings"),
    ("a manager made by as_manager, through cls", "app::models::ReleaseQuerySet::current",
     "app::models::Release::latest"),
    ("a manager constructed, from another module", "app::models::PostManager::published", "app::views::posts"),
    ("a manager a model inherits", "app::models::PostManager::published", "app::models::Draft::mine"),
    ("with C() as x types x by C", "app::svc::Client::get", "app::blocks::with_ctor"),
    ("async with C() as x", "app::svc::Client::get", "app::blocks::async_with"),
    ("with types x by __enter__'s annotation", "app::svc::Session::query", "app::blocks::with_enter"),
    ("__enter__ returning its own type variable", "app::svc::TypedClient::fetch", "app::blocks::with_typed"),
    ("a field setUp makes", "app::svc::Svc::run", "tests::test_setup::SvcTest::test_run"),
    ("a field setUpClass makes on cls", "app::svc::Svc::make", "tests::test_setup::ClassSetUp::test_make"),
    ("a field setup_method makes", "app::svc::Svc::run", "tests::test_setup::PlainStyle::test_run"),
    ("a field asyncSetUp makes", "app::svc::Svc::run", "tests::test_setup::AsyncCase::test_run"),
    ("a nested function called by its parent", "app::blocks::outer::inner", "app::blocks::outer"),
    ("a function nested in a method, called by it", "app::blocks::Runner::run::step", "app::blocks::Runner::run"),
    ("self in a function nested in a method", "app::blocks::Runner::tick", "app::blocks::Runner::run::step"),
    ("a decorator call of the module's function", "app::blocks::stat", "app::blocks::decorated"),
    ("a decorator call of an imported function", "app::deco::timed", "app::blocks::timed_here"),
    ("a decorator call on a method", "app::blocks::stat", "app::blocks::K::m"),
    ("a decorator call on a class", "app::blocks::stat", "app::blocks::Registered"),
    ("a nested definition's decorator is its parent's call", "app::blocks::stat", "app::blocks::outer_decorated"),
]

# Each row: the form, the target's qname and the caller that must not call it.
REFUSED = [
    ("an untyped receiver's attribute", "app::props::Req::route", "app::views::untyped"),
    ("a method read without a call", "app::props::Req::go", "app::props::Req::handler"),
    ("a property assigned is not its getter's use", "app::props::Req::route", "app::props::Req::write"),
    ("__enter__ says another type", "app::svc::Pool::query", "app::blocks::with_enter"),
    ("a with target given another value", "app::svc::Client::get", "app::blocks::with_rebound"),
    ("a field only another method makes", "app::svc::Svc::make", "tests::test_setup::SvcTest::test_late"),
    ("a module function the nested one shadows", "app::blocks::inner", "app::blocks::outer"),
    ("a nested definition calls not its own decorator", "app::blocks::stat", "app::blocks::outer_decorated::wrapped"),
]


class PythonMemberUses(Table, Case):
    """The table of uses: each target has the row's caller, or has not; a
    test reaches what it reads and calls through them."""

    FILES, BOUND, REFUSED = FILES, BOUND, REFUSED

    def stated_tests(self, qname):
        return {q for q, _, tier in self.repo.tests(qname) if tier != "heuristic"}

    def test_tests_for_a_property_lists_the_tests_that_read_it(self):
        tests = self.stated_tests("app::props::Req::route")
        self.assertTrue({"tests::test_req::test_route", "tests::test_req::test_route_param",
                         "tests::test_req::test_chained"} <= tests, tests)

    def test_a_test_tests_the_function_it_defines_not_the_module_s(self):
        tested = {b for a, b, c in self.repo.edges if a == "tests::test_req::test_nested" and c == "TESTS"}
        self.assertIn("tests::test_req::test_nested::helper", tested)
        self.assertNotIn("tests::test_req::helper", tested)

    def test_tests_for_a_method_called_through_a_set_up_field(self):
        self.assertIn("tests::test_setup::SvcTest::test_run", self.stated_tests("app::svc::Svc::run"))

if __name__ == "__main__":
    unittest.main()
