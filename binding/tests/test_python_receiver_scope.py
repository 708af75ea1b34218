"""A receiver's class is the one the calling file can see, seen through a
whole build: a class the module imports (under another name, relatively, in
quotes, under `if TYPE_CHECKING:`, inside the function, through a package
that re-exports it) types a constructed, annotated or `self.x` receiver as
the code writes it, dotted or not; a class the file neither imports nor
declares types nothing, even when it is the repository's only class of that
name.

One small repository built once; `Svc`, `Store` and `Engine` are each
declared twice, so only the file's own import can tell which one it means;
`Lonely` and `Far` are declared once and never imported where they are used."""

import unittest

from use_table import Table
from test_ts_modules import Case

CLASSES = (
    "class Svc:\n    def run(self):\n        return 1\n"
    "class Store:\n    def load(self):\n        return 2\n"
)
FILES = {
    "pyproject.toml": "[project]\nname = 'app'\n",
    "app/__init__.py": "",
    "app/svc.py": CLASSES,
    "app/other.py": CLASSES + "class Engine:\n    def start(self):\n        return 3\n",
    "app/pkg/__init__.py": "from app.pkg.impl import Engine\n",
    "app/pkg/impl.py": "class Engine:\n    def start(self):\n        return 4\n",
    "app/hints.py": "class Hinted:\n    def check(self):\n        return 5\n",
    "app/lonely.py": (
        "class Lonely:\n    def ping(self):\n        return 6\n"
        "class Far:\n    def reach(self):\n        return 7\n"
    ),
    "app/uses.py": (
        "from typing import TYPE_CHECKING, Optional\n"
        "import app.svc as s\n"
        "from . import svc as rel\n"
        "from .svc import Store\n"
        "from app import pkg\n"
        "if TYPE_CHECKING:\n    from app.hints import Hinted\n"
        "def alias_param(x: s.Svc):\n    return x.run()\n"
        "def alias_ctor():\n    v = s.Svc()\n    return v.run()\n"
        "def relative_module(x: rel.Svc):\n    return x.run()\n"
        "def relative_name(x: Store):\n    return x.load()\n"
        "def quoted(x: 'Store'):\n    return x.load()\n"
        "def quoted_dotted(x: 's.Svc'):\n    return x.run()\n"
        "def optional_dotted(x: Optional[s.Svc] = None):\n    return x.run()\n"
        "def checking(x: 'Hinted'):\n    return x.check()\n"
        "def reexported(x: pkg.Engine):\n    return x.start()\n"
        "def reexported_ctor():\n    return pkg.Engine().start()\n"
        "def local_import():\n    from app.svc import Svc\n    v = Svc()\n    return v.run()\n"
        "class Holder:\n"
        "    hinted: 's.Svc'\n"
        "    def __init__(self, e: Optional[pkg.Engine]):\n"
        "        self.a = s.Svc()\n        self.e = e\n        self.m = rel.Store()\n"
        "    def use_a(self):\n        return self.a.run()\n"
        "    def use_e(self):\n        return self.e.start()\n"
        "    def use_m(self):\n        return self.m.load()\n"
        "    def use_hinted(self):\n        return self.hinted.run()\n"
    ),
    "app/refuse.py": (
        "def make():\n    return 0\n"
        "def constructed():\n    v = Lonely()\n    return v.ping()\n"
        "def chained():\n    return Lonely().ping()\n"
        "def param(x: Lonely):\n    return x.ping()\n"
        "def annotated_local():\n    v: Far = make()\n    return v.reach()\n"
        "def quoted(x: 'Far'):\n    return x.reach()\n"
        "class Keeper:\n"
        "    def __init__(self, x: Lonely):\n        self.x = x\n        self.y = Far()\n"
        "    def use_x(self):\n        return self.x.ping()\n"
        "    def use_y(self):\n        return self.y.reach()\n"
    ),
}

SVC, STORE, ENGINE = "app::svc::Svc::run", "app::svc::Store::load", "app::pkg::impl::Engine::start"

# Each row: the form, the target's qname and the caller that must call it.
BOUND = [
    ("import a.b as c; x: c.T", SVC, "app::uses::alias_param"),
    ("import a.b as c; v = c.T()", SVC, "app::uses::alias_ctor"),
    ("from . import m; x: m.T", SVC, "app::uses::relative_module"),
    ("from .m import T; x: T", STORE, "app::uses::relative_name"),
    ("a quoted annotation", STORE, "app::uses::quoted"),
    ("a quoted dotted annotation", SVC, "app::uses::quoted_dotted"),
    ("Optional of a dotted annotation", SVC, "app::uses::optional_dotted"),
    ("an import under if TYPE_CHECKING", "app::hints::Hinted::check", "app::uses::checking"),
    ("a package re-exporting the class", ENGINE, "app::uses::reexported"),
    ("a re-exported class constructed", ENGINE, "app::uses::reexported_ctor"),
    ("an import inside the function", SVC, "app::uses::local_import"),
    ("self.x = c.T()", SVC, "app::uses::Holder::use_a"),
    ("self.x = p, p: Optional[pkg.T]", ENGINE, "app::uses::Holder::use_e"),
    ("self.x = m.T() through a relative import", STORE, "app::uses::Holder::use_m"),
    ("a quoted dotted class annotation", SVC, "app::uses::Holder::use_hinted"),
]

OTHER_SVC, OTHER_STORE = "app::other::Svc::run", "app::other::Store::load"
PING, REACH = "app::lonely::Lonely::ping", "app::lonely::Far::reach"

# Each row: the form, the target's qname and the caller that must not call it.
REFUSED = [
    ("the same-named class of a module not imported", OTHER_SVC, "app::uses::alias_param"),
    ("the same-named field class of a module not imported", OTHER_SVC, "app::uses::Holder::use_a"),
    ("the same-named class, quoted", OTHER_STORE, "app::uses::quoted"),
    ("the other module's re-exported name", "app::other::Engine::start", "app::uses::reexported"),
    ("a constructed local of a class not imported", PING, "app::refuse::constructed"),
    ("a chained constructor of a class not imported", PING, "app::refuse::chained"),
    ("a parameter annotated by a class not imported", PING, "app::refuse::param"),
    ("an annotated local of a class not imported", REACH, "app::refuse::annotated_local"),
    ("a quoted annotation of a class not imported", REACH, "app::refuse::quoted"),
    ("a field from a parameter of a class not imported", PING, "app::refuse::Keeper::use_x"),
    ("a field constructed from a class not imported", REACH, "app::refuse::Keeper::use_y"),
]


class PythonReceiverScope(Table, Case):
    """The table: each target has the row's caller, or has not."""

    FILES, BOUND, REFUSED = FILES, BOUND, REFUSED


if __name__ == "__main__":
    unittest.main()
