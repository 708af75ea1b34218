"""Python modules found as Python finds them, through whole builds: a package
under src/ whose __init__ re-exports, reached by every import form; a
compatibility module that defines its functions in module-level blocks; and
a repository whose app/core/logging.py shares its name with the standard
library's logging."""

import json
import os
import shutil
import tempfile
import unittest

import git_fixture
import vesk_py
from stderr_capture import captured_stderr, quiet
from test_build import write_repo
from vocabulary import CATEGORY, CELL

POSITION = CELL.POSITION

# The package (under src/, a folder of packages) and the tests beside it
# (tests/ has no __init__: its files run as scripts, their folder first).
PACKAGE = {
    "pyproject.toml": "[project]\nname = 'pkg'\n",
    "src/pkg/__init__.py": "from .core import helper\nfrom . import util\nfrom .base import Base\n",
    "src/pkg/core.py": "def helper():\n    return 1\n",
    "src/pkg/util.py": "def tool():\n    return 2\n",
    "src/pkg/base.py": "class Base:\n    def run(self):\n        return 3\n",
    "src/pkg/stars.py": "from .util import *\n",
    "src/pkg/sub/__init__.py": "",
    "src/pkg/sub/deep.py": "def dig():\n    return 4\n",
    "src/nspkg/mod.py": "def spaced():\n    return 5\n",
    "tests/helpers.py": "def make():\n    return 6\n",
    # A Python project of its own in a subfolder: its folder is an import root.
    "libs/shared/setup.cfg": "[metadata]\nname = shared\n",
    "libs/shared/shared/__init__.py": "def common():\n    return 7\n",
    "tests/test_forms.py": (
        "import pkg\n"
        "import pkg.util\n"
        "import pkg.util as pu\n"
        "import pkg.sub.deep\n"
        "import nspkg.mod\n"
        "from pkg import util\n"
        "from pkg import util as u\n"
        "from pkg.util import tool\n"
        "from pkg import helper\n"
        "from pkg import helper as h\n"
        "from pkg.stars import *\n"
        "import helpers\n"
        "from shared import common\n"
        "def test_package_attribute(): pkg.helper()\n"
        "def test_submodule_chain(): pkg.util.tool()\n"
        "def test_module_alias(): pu.tool()\n"
        "def test_subpackage_chain(): pkg.sub.deep.dig()\n"
        "def test_namespace_chain(): nspkg.mod.spaced()\n"
        "def test_from_package_module(): util.tool()\n"
        "def test_from_package_module_alias(): u.tool()\n"
        "def test_from_module_name(): tool()\n"
        "def test_reexported_name(): helper()\n"
        "def test_reexported_alias(): h()\n"
        "def test_star_name(): tool()\n"
        "def test_script_sibling(): helpers.make()\n"
        "def test_project_folder(): common()\n"
        "class Child(pkg.Base):\n"
        "    def run(self):\n"
        "        return super().run()\n"
        "class Base(pkg.Base):\n"
        "    def run(self):\n"
        "        return super().run()\n"
    ),
}

# Each test function: the callee its one call binds to.
FORMS = [
    ("test_package_attribute", "src::pkg::core::helper"),
    ("test_submodule_chain", "src::pkg::util::tool"),
    ("test_module_alias", "src::pkg::util::tool"),
    ("test_subpackage_chain", "src::pkg::sub::deep::dig"),
    ("test_namespace_chain", "src::nspkg::mod::spaced"),
    ("test_from_package_module", "src::pkg::util::tool"),
    ("test_from_package_module_alias", "src::pkg::util::tool"),
    ("test_from_module_name", "src::pkg::util::tool"),
    ("test_reexported_name", "src::pkg::core::helper"),
    ("test_reexported_alias", "src::pkg::core::helper"),
    ("test_star_name", "src::pkg::util::tool"),
    ("test_script_sibling", "tests::helpers::make"),
    ("test_project_folder", "libs::shared::shared::__init__::common"),
    # super() binds through the base the header names, never to the caller,
    # even when the class shares the base's name.
    ("Child::run", "src::pkg::base::Base::run"),
    ("Base::run", "src::pkg::base::Base::run"),
]

COMPAT = {
    "lib/__init__.py": "",
    "lib/_compat.py": (
        "import sys\n"
        "if sys.version_info >= (3,):\n"
        "    def text_type(x):\n"
        "        return str(x)\n"
        "else:\n"
        "    def text_type(x):\n"
        "        return unicode(x)\n"
        "try:\n"
        "    from json import loads\n"
        "except ImportError:\n"
        "    def loads(s):\n"
        "        return s\n"
        "with open(__file__) as f:\n"
        "    class Reader:\n"
        "        def read(self):\n"
        "            return f\n"
    ),
    "lib/api.py": "from ._compat import text_type, loads\ndef show(x):\n    return text_type(loads(x))\n",
    "lib/_speedups.py": "def fast(x):\n    return x\n",
    # Imports in a `try` and an `else` run when the module loads, and so does
    # the main guard's call; the TYPE_CHECKING import never runs.
    "lib/cli.py": (
        "from typing import TYPE_CHECKING\n"
        "try:\n"
        "    from lib._speedups import fast\n"
        "except ImportError:\n"
        "    fast = None\n"
        "if TYPE_CHECKING:\n"
        "    from lib._compat import Reader\n"
        "else:\n"
        "    import lib.api as api\n"
        "def main():\n"
        "    fast(1)\n"
        "    api.show(2)\n"
        "if __name__ == '__main__':\n"
        "    main()\n"
    ),
}

# app/core/logging.py, app/utils/jwt.py and a class named Decimal share names
# with the standard library and outside packages.
LOOKALIKES = {
    "app/__init__.py": "",
    "app/core/__init__.py": "",
    "app/core/logging.py": "def getLogger(name):\n    return name\n",
    "app/utils/__init__.py": "",
    "app/utils/jwt.py": "def encode(x):\n    return x\n",
    "app/money.py": "class Decimal:\n    pass\n",
    "app/main.py": (
        "import logging\n"
        "import jwt\n"
        "from decimal import Decimal\n"
        "from app.core import logging as app_logging\n"
        "def run():\n"
        "    logging.getLogger('x')\n"
        "    jwt.encode(1)\n"
        "    Decimal('1')\n"
        "    app_logging.getLogger('y')\n"
    ),
}

# A repository whose top is itself the package `mylib` (an installed package,
# or a checkout whose top is the package; the fixture's folder is named
# mylib): its own absolute imports name the top by the top folder's name.
TOP_PACKAGE = {
    "__init__.py": "from mylib.core import f\n",
    "core.py": "def f():\n    return 1\n",
    "util.py": "def g():\n    return 2\n",
    "app/__init__.py": "",
    "app/base.py": "def h():\n    return 3\n",
    "app/run.py": (
        "import mylib\n"
        "import mylib.util\n"
        "import mylib.app.base as base\n"
        "from mylib.core import f\n"
        "from mylib import util\n"
        "from mylibx.core import f as fx\n"
        "def via_from(): f()\n"
        "def via_chain(): mylib.util.g()\n"
        "def via_package(): mylib.f()\n"
        "def via_alias(): base.h()\n"
        "def via_from_module(): util.g()\n"
        "def other_name(): fx()\n"
    ),
}

# Each function of app/run.py: the callees its one call binds to.
TOP_FORMS = [
    ("via_from", ["core::f"]),
    ("via_chain", ["util::g"]),
    ("via_package", ["core::f"]),
    ("via_alias", ["app::base::h"]),
    ("via_from_module", ["util::g"]),
    # Not the top's name: an outside package, no guess by the name it imports.
    ("other_name", []),
]


class Built:
    """One whole build: qualified names and the edges between them."""

    def __init__(self, root):
        with captured_stderr() as err:
            self.graph = vesk_py.generate(root)
            nodes = json.loads(self.graph.nodes_json())
            edges = json.loads(self.graph.edges_json())
        self.err = err[0]
        self.qname = {n["id"]: n["qname"] for n in nodes}
        self.id = {n["qname"]: n["id"] for n in nodes}
        self.edges = [(self.qname.get(e["from"]), self.qname.get(e["to"]), e["category"]) for e in edges]

    def out(self, qname, category):
        return sorted(t for f, t, c in self.edges if f == qname and c == getattr(CATEGORY, category))

    def into(self, qname, category):
        return sorted(f for f, t, c in self.edges if t == qname and c == getattr(CATEGORY, category))


class PythonImports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vesk_pyimports_")
        cls.built = {}
        for name, files in (("package", PACKAGE), ("compat", COMPAT), ("lookalikes", LOOKALIKES),
                            ("mylib", TOP_PACKAGE)):
            root = os.path.join(cls.tmp, name)
            write_repo(root, files)
            cls.built[name] = Built(root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def test_import_forms_reach_their_callee(self):
        b = self.built["package"]
        for caller, callee in FORMS:
            with self.subTest(caller=caller):
                self.assertEqual(b.out("tests::test_forms::" + caller, "CALLS"), [callee])

    def test_package_imports_bind_to_the_package_and_its_modules(self):
        b = self.built["package"]
        imports = b.out("tests::test_forms", "IMPORTS")
        for module in ("src::pkg::__init__", "src::pkg::util", "src::pkg::sub::deep", "src::nspkg::mod",
                       "src::pkg::stars", "tests::helpers"):
            with self.subTest(module=module):
                self.assertIn(module, imports)
        self.assertEqual(b.out("tests::test_forms::Base", "INHERITS_FROM"), ["src::pkg::base::Base"])
        self.assertEqual(b.out("tests::test_forms::Child", "INHERITS_FROM"), ["src::pkg::base::Base"])

    def test_compat_blocks_declare_module_functions(self):
        b = self.built["compat"]
        for qname in ("lib::_compat::text_type", "lib::_compat::loads", "lib::_compat::Reader",
                      "lib::_compat::Reader::read"):
            with self.subTest(qname=qname):
                self.assertIn(qname, b.id)
        # text_type is defined in both branches: one node with both sites.
        sites = [json.loads(text) for kind, text in b.graph.node_cells(b.id["lib::_compat::text_type"])
                 if kind == POSITION]
        self.assertEqual([(s["start_line"], s["end_line"]) for s in sites], [(2, 3), (5, 6)])
        self.assertEqual(b.into("lib::_compat::text_type", "CALLS"), ["lib::api::show"])
        self.assertEqual(b.into("lib::_compat::loads", "CALLS"), ["lib::api::show"])

    def test_imports_and_calls_in_module_level_blocks_bind(self):
        b = self.built["compat"]
        self.assertEqual(b.out("lib::cli", "IMPORTS"), ["lib::_speedups", "lib::api"])
        self.assertEqual(b.out("lib::cli::main", "CALLS"), ["lib::_speedups::fast", "lib::api::show"])
        self.assertEqual(b.out("lib::cli", "CALLS"), ["lib::cli::main"])

    def test_outside_packages_bind_nothing(self):
        b = self.built["lookalikes"]
        self.assertEqual(b.out("app::main", "IMPORTS"), ["app::core::logging"])
        self.assertEqual(b.out("app::main::run", "CALLS"), ["app::core::logging::getLogger"])
        self.assertEqual(b.into("app::utils::jwt", "IMPORTS"), [])
        self.assertEqual(b.into("app::money::Decimal", "CALLS"), [])
        # The one import bound is the repository's own, through its package.
        why, _ = quiet(lambda: b.graph.why("app::main", "app::core::logging", category="imports"))
        self.assertEqual([e["rule"] for e in why["edges"]], ["submodule"])
        self.assertIn("[imports] same-stem picks: explicit=0 importer=0 unresolved=0 outside=3 ", b.err)

    def test_a_top_package_is_found_by_its_own_name(self):
        b = self.built["mylib"]
        for caller, callees in TOP_FORMS:
            with self.subTest(caller=caller):
                self.assertEqual(b.out("app::run::" + caller, "CALLS"), callees)
        # One edge per statement: util is imported by two.
        self.assertEqual(b.out("app::run", "IMPORTS"), ["__init__", "app::base", "core", "util", "util"])
        self.assertEqual(b.out("__init__", "IMPORTS"), ["core"])
        self.assertIn("[imports] same-stem picks: explicit=0 importer=0 unresolved=0 outside=1 ", b.err)


class Deltas(git_fixture.ScratchCase):
    prefix = "vesk_pydelta_"

    def committed(self, name, files):
        repo = os.path.join(self.tmp, name)
        write_repo(repo, files)
        git_fixture.git(repo, "init", "-q", "-b", "main")
        git_fixture.git(repo, "add", "-A")
        git_fixture.git(repo, "commit", "-q", "-m", "one", when=1700000000)
        return repo

    def test_graph_delta_sees_a_change_in_a_block(self):
        repo = self.committed("repo", COMPAT)
        write_repo(repo, {"lib/_compat.py": COMPAT["lib/_compat.py"].replace("unicode(x)", "unicode(x, 'utf-8')")})
        delta, _ = quiet(lambda: vesk_py.graph_delta(repo))
        changed = [(n["change"], n["qname"]) for n in delta["nodes"] if n["change"] != "moved"]
        self.assertIn(("modified", "lib::_compat::text_type"), changed)

    def test_a_revision_built_in_a_scratch_tree_keeps_the_top_name(self):
        # The revision is built in a scratch folder of another name: its
        # imports still name the top by the repository's folder name.
        repo = self.committed("mylib", TOP_PACKAGE)
        delta, _ = quiet(lambda: vesk_py.graph_delta(repo))
        self.assertEqual(delta["edges"], [])


if __name__ == "__main__":
    unittest.main()
