"""TypeScript and JavaScript imports resolved as the languages resolve them,
seen through whole builds: a folder imported by name is its index file (or a
workspace package's entry), an import through a barrel reaches the
declaration the re-exports finally name, CommonJS require and exports bind
like imports (a required HTTP client is a client), and a default import binds
the function the module exports as default.

Four small repositories, each built once: a library whose tests import its
folders, an app reading queries through a star barrel, a named barrel and
directly, a CommonJS shop front, and a table of import forms with the caller
each must give its target."""

import json
import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

CATEGORIES = dict(vesk_py.category_names())
KINDS = dict(vesk_py.kind_names())


class Built:
    """A repository written from {path: text} and built; edges by qname."""

    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        for path, text in files.items():
            (self.root / path).parent.mkdir(parents=True, exist_ok=True)
            (self.root / path).write_text(text)
        self.g, self.err = quiet(lambda: vesk_py.generate(str(self.root)))
        (nodes, edges), _ = quiet(lambda: (self.g.nodes_json(), self.g.edges_json()))
        self.nodes = {n["id"]: n for n in json.loads(nodes)}
        self.edges = [(self.nodes[e["from"]]["qname"], self.nodes[e["to"]]["qname"], CATEGORIES[e["category"]])
                      for e in json.loads(edges)]

    def close(self):
        self.tmp.cleanup()

    def callers(self, qname):
        return sorted({a for a, b, c in self.edges if b == qname and c == "CALLS"})

    def imports(self, qname):
        return sorted({b for a, b, c in self.edges if a == qname and c == "IMPORTS"})

    def kind(self, qname):
        return [KINDS[n["kind"]] for n in self.nodes.values() if n["qname"] == qname]

    def backward(self, qname):
        answer, _ = quiet(lambda: self.g.blast_radius(qname, direction="backward", depth=2))
        return sorted(r["qname"] for r in answer["results"])

    def tests(self, qname):
        answer, _ = quiet(lambda: self.g.tests_for([qname], depth=6))
        return sorted((r["qname"], r["reason"], r["tier"]) for r in answer["tests"])


class Case(unittest.TestCase):
    FILES = {}

    @classmethod
    def setUpClass(cls):
        cls.repo = Built(cls.FILES)

    @classmethod
    def tearDownClass(cls):
        cls.repo.close()


class FolderImports(Case):
    """A middleware library whose three test files import its folders: '.',
    '../mw' and '../src' (whose index re-exports from './mw')."""

    FILES = {
        "package.json": '{"name": "mw-kit", "version": "1.0.0"}\n',
        "src/index.ts": "export { compose } from './mw';\nexport function createApp() { return compose([]); }\n",
        "src/mw/index.ts": "export function compose(fns: unknown[]) { return fns; }\n"
                           "export function route(path: string) { return path; }\n",
        "src/mw/compose.test.ts": "import { compose } from '.';\ntest('compose', () => { compose([]); });\n",
        "src/test/route.test.ts": "import { route } from '../mw';\ntest('route', () => { route('/'); });\n",
        "test/app.test.ts": "import { createApp, compose } from '../src';\n"
                            "test('app', () => { createApp(); compose([]); });\n",
    }

    def test_each_test_file_calls_through_its_folder_import(self):
        self.assertEqual(self.repo.callers("src::mw::index::compose"),
                         ["src::index::createApp", "src::mw::compose.test", "test::app.test"])
        self.assertEqual(self.repo.callers("src::mw::index::route"), ["src::test::route.test"])
        self.assertEqual(self.repo.callers("src::index::createApp"), ["test::app.test"])
        self.assertEqual(self.repo.imports("test::app.test"), ["src::index"])
        self.assertEqual(self.repo.imports("src::test::route.test"), ["src::mw::index"])
        self.assertEqual(self.repo.imports("src::index"), ["src::mw::index"])

    def test_tests_for_reaches_the_tests_by_their_calls(self):
        for seed, tests in (("src::mw::index::route", ["src::test::route.test"]),
                            ("src::mw::index::compose", ["src::mw::compose.test", "test::app.test"])):
            rows = self.repo.tests(seed)
            self.assertEqual(sorted({q for q, _, _ in rows}), tests, seed)
            for qname, reason, tier in rows:
                self.assertNotEqual(tier, "heuristic", (seed, qname, reason))

    def test_blast_radius_backward_finds_the_callers(self):
        self.assertEqual(self.repo.backward("src::mw::index::route"), ["src::test::route.test"])


class Barrels(Case):
    """Query functions read through a star barrel (by a path alias to its
    folder), a named barrel that renames and re-exports a default, and directly."""

    FILES = {
        "package.json": '{"name": "next-app", "version": "1.0.0"}\n',
        "tsconfig.json": '{"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["./*"]}}}\n',
        "lib/queries/users.ts": "export async function getUser(id: string) { return id; }\n"
                                "export function listUsers() { return []; }\n",
        "lib/queries/posts.ts": "export function getPost(id: string) { return id; }\n"
                                "export default function recentPosts() { return []; }\n",
        "lib/queries/index.ts": "export * from './users';\nexport * from './posts';\n",
        "lib/posts.ts": "export { getPost as fetchPost, default as recentPosts } from './queries/posts';\n",
        "app/users/page.tsx": "import { getUser } from '@/lib/queries';\n"
                              "export default async function Page() { return getUser('1'); }\n",
        "app/posts/page.tsx": "import { fetchPost, recentPosts } from '../../lib/posts';\n"
                              "export default function Posts() { recentPosts(); return fetchPost('2'); }\n",
        "app/admin.ts": "import { listUsers } from '../lib/queries/users';\n"
                        "export function admin() { return listUsers(); }\n",
    }

    def test_every_query_has_its_callers(self):
        self.assertEqual(self.repo.callers("lib::queries::users::getUser"), ["app::users::page::Page"])
        self.assertEqual(self.repo.callers("lib::queries::posts::getPost"), ["app::posts::page::Posts"])
        self.assertEqual(self.repo.callers("lib::queries::posts::recentPosts"), ["app::posts::page::Posts"])
        self.assertEqual(self.repo.callers("lib::queries::users::listUsers"), ["app::admin::admin"])

    def test_blast_radius_backward_crosses_the_barrel(self):
        self.assertEqual(self.repo.backward("lib::queries::users::getUser"), ["app::users::page::Page"])

    def test_barrels_import_what_they_re_export(self):
        self.assertEqual(self.repo.imports("lib::queries::index"),
                         ["lib::queries::posts", "lib::queries::users"])
        self.assertEqual(self.repo.imports("lib::posts"), ["lib::queries::posts"])
        self.assertEqual(self.repo.imports("app::users::page"), ["lib::queries::index"])


class CommonJsApp(Case):
    """A shop's Node front end written with require and module.exports."""

    FILES = {
        "package.json": '{"name": "shop-front", "version": "1.0.0"}\n',
        "lib/catalog.js": "const axios = require('axios');\n\n"
                          "function listProducts() {\n  return axios.get('/api/products');\n}\n"
                          "function price(p) { return p.cents / 100; }\n\n"
                          "module.exports = { listProducts, price };\n",
        "lib/cart.js": "exports.addItem = function (cart, item) {\n  cart.push(item);\n  return cart;\n};\n"
                       "exports.total = function (cart) {\n  const { price } = require('./catalog');\n"
                       "  return cart.reduce((s, p) => s + price(p), 0);\n};\n",
        "lib/render.js": "module.exports = function render(view) { return view; };\n",
        "routes/home.js": "const catalog = require('../lib/catalog');\nconst cart = require('../lib/cart');\n"
                          "const render = require('../lib/render');\n\n"
                          "function home(req, res) {\n  const items = catalog.listProducts();\n"
                          "  cart.addItem([], items);\n  require('../lib/cart').total([]);\n"
                          "  res.send(render('home'));\n}\nmodule.exports = home;\n",
    }

    def test_required_modules_bind_their_exports(self):
        self.assertEqual(self.repo.callers("lib::catalog::listProducts"), ["routes::home::home"])
        self.assertEqual(self.repo.callers("lib::cart::addItem"), ["routes::home::home"])
        self.assertEqual(self.repo.callers("lib::cart::total"), ["routes::home::home"])
        self.assertEqual(self.repo.callers("lib::render::render"), ["routes::home::home"])
        self.assertEqual(self.repo.callers("lib::catalog::price"), ["lib::cart::total"])
        self.assertEqual(self.repo.kind("lib::cart::addItem"), ["FUNCTION"])
        self.assertEqual(self.repo.imports("routes::home"), ["lib::cart", "lib::catalog", "lib::render"])

    def test_a_required_http_client_is_a_client_endpoint(self):
        self.assertEqual(self.repo.kind("endpoint:GET:/api/products"), ["ENDPOINT"])
        self.assertEqual(self.repo.callers("endpoint:GET:/api/products"), ["lib::catalog::listProducts"])
        answer, _ = quiet(lambda: self.repo.g.service_map())
        self.assertEqual(sum(s["endpoints"] for s in answer["services"]), 1)
        self.assertEqual(self.repo.backward("lib::catalog::listProducts"), ["routes::home::home"])


# Each row: a name, the file its target lives in (path, text), or its files
# ({path: text}), or None when an earlier row wrote it, the importing code (a
# function body follows), the qualified name the call must reach, and the
# importing file's extension when it is not "ts".
FORMS = [
    ("named", ("lib/target.ts", "export function a1() {}\nexport function a2() {}\nexport function a3() {}\n"
                                "export function a4() {}\nexport function a5() {}\nexport function a6() {}\n"
                                "export function a7() {}\n"),
     "import { a1 } from '../lib/target';", "a1()", "lib::target::a1"),
    ("renamed", None, "import { a2 as x } from '../lib/target';", "x()", "lib::target::a2"),
    ("namespace", None, "import * as t from '../lib/target';", "t.a3()", "lib::target::a3"),
    ("folder star barrel", ("lib/index.ts", "export * from './target';\n"),
     "import { a4 } from '../lib';", "a4()", "lib::target::a4"),
    ("renaming barrel", ("lib/named.ts", "export { a5 as b1 } from './target';\n"
                                         "export { default as dflt } from './main';\n"
                                         "export * as ns from './target';\n"),
     "import { b1 } from '../lib/named';", "b1()", "lib::target::a5"),
    ("default re-export", ("lib/main.ts", "export default function main() {}\n"),
     "import { dflt } from '../lib/named';", "dflt()", "lib::main::main"),
    ("namespace re-export", None, "import { ns } from '../lib/named';", "ns.a6()", "lib::target::a6"),
    ("re-export of an import", ("lib/local.ts", "import { a7 } from './target';\nexport { a7 as c1 };\n"),
     "import { c1 } from '../lib/local';", "c1()", "lib::target::a7"),
    ("default import", None, "import m from '../lib/main';", "m()", "lib::main::main"),
    ("anonymous default", ("lib/anon.ts", "export default () => 1;\n"),
     "import anon from '../lib/anon';", "anon()", "lib::anon::default"),
    ("require, member call", ("cjs/obj.js", "function f1() {}\nfunction helper() {}\n"
                                            "module.exports = { f1, f4: helper };\n"),
     "const o = require('../cjs/obj');", "o.f1()", "cjs::obj::f1"),
    ("require, renamed export", None, "", "require('../cjs/obj').f4()", "cjs::obj::helper"),
    ("require, destructured", ("cjs/dotted.js", "exports.f2 = function () {};\nmodule.exports.f3 = () => 0;\n"),
     "const { f2: y } = require('../cjs/dotted');", "y()", "cjs::dotted::f2"),
    ("require, one member", None, "const z = require('../cjs/dotted').f3;", "z()", "cjs::dotted::f3"),
    ("require of a function", ("cjs/fn.js", "module.exports = function build() {};\n"),
     "const fn = require('../cjs/fn');", "fn()", "cjs::fn::build"),
    ("import-equals require", None, "import legacy = require('../cjs/fn');", "legacy()", "cjs::fn::build"),
    ("default import of CommonJS", None, "import b from '../cjs/fn';", "b()", "cjs::fn::build"),
    ("folder index.mjs", ("esm/index.mjs", "export function m1() {}\n"),
     "import { m1 } from '../esm';", "m1()", "esm::index::m1"),
    ("folder index.cjs", ("legacy/index.cjs", "exports.c1 = function () {};\n"),
     "const legacy = require('../legacy');", "legacy.c1()", "legacy::index::c1"),
    ("named .mjs import", ("esm/util.mjs", "export function m2() {}\nexport function m3() {}\n"),
     "import { m2 } from '../esm/util.mjs';", "m2()", "esm::util::m2"),
    (".mjs module named without its extension", None, "import { m3 } from '../esm/util';", "m3()", "esm::util::m3"),
    ("require of a .cjs file", ("cjs/conf.cjs", "exports.c2 = function () {};\n"),
     "const { c2 } = require('../cjs/conf.cjs');", "c2()", "cjs::conf::c2"),
    ("index.mjs before index.cjs", {"dual/index.mjs": "export function d1() {}\n",
                                    "dual/index.cjs": "exports.d1 = function () {};\n"},
     "import { d1 } from '../dual';", "d1()", "dual::index.mjs::d1"),
    ("an .mjs file importing a .js one", {"esm/helpers.js": "export function j1() {}\n",
                                          "esm/helpers.ts": "export function j1() {}\n"},
     "import { j1 } from '../esm/helpers';", "j1()", "esm::helpers.js::j1", "mjs"),
    ("a workspace package's main in .cjs", ("packages/legacy-lib/lib/main.cjs", "exports.p1 = function () {};\n"),
     "import { p1 } from 'legacy-lib';", "p1()", "packages::legacy-lib::lib::main::p1"),
]


def forms_files():
    files = {"package.json": '{"name": "forms", "version": "1.0.0"}\n',
             "packages/legacy-lib/package.json": '{"name": "legacy-lib", "main": "./lib/main.cjs"}\n'}
    for i, (_, target, head, body, _, *ext) in enumerate(FORMS):
        if target:
            files.update(target if isinstance(target, dict) else [target])
        files[f"use/row{i}.{ext[0] if ext else 'ts'}"] = f"{head}\nexport function caller{i}() {{ {body}; }}\n"
    return files


class ImportForms(Case):
    """The table of import forms: each row's caller reaches its target."""

    FILES = forms_files()

    def test_every_form_gives_its_caller(self):
        for i, (name, _, _, _, target, *_) in enumerate(FORMS):
            with self.subTest(form=name):
                self.assertIn(f"use::row{i}::caller{i}", self.repo.callers(target))


# A module called at once where it is required: `require('./food')(app, ctx)`
# calls what the module exports, as `const f = require('./food'); f(app, ctx)`
# does. Each row: a name, the required module's text (under cjs/), the
# requiring file's text (under app/, a function `use` holding the call unless
# the row's text says otherwise), and the target the call must reach from the
# caller.
CALLED_AT_ONCE = [
    ("a declared function exported", "function configure(app, ctx) {}\nmodule.exports = configure;\n",
     "function use(app) { require('../cjs/food')(app, {}); }\n", "cjs::food::configure", "app::row0::use"),
    ("a function expression exported", "module.exports = function configure(app) {};\n",
     "function use(app) { return require('../cjs/drink')(app); }\n", "cjs::drink::configure", "app::row1::use"),
    ("at the top of the module", "function setup(app) {}\nmodule.exports = setup;\n",
     "const app = {};\nrequire('../cjs/boot')(app);\n", "cjs::boot::setup", "app::row2"),
    ("awaited", "module.exports = async function load() {};\n",
     "async function use() { await require('../cjs/load')(); }\n", "cjs::load::load", "app::row3::use"),
    ("the two-step form", "function configure(app, ctx) {}\nmodule.exports = configure;\n",
     "function use(app) { const f = require('../cjs/two'); f(app, {}); }\n", "cjs::two::configure",
     "app::row4::use"),
]


def called_at_once_files():
    files = {"package.json": '{"name": "cjs-app", "version": "1.0.0"}\n'}
    for i, (_, target, text, qname, _) in enumerate(CALLED_AT_ONCE):
        files[f"cjs/{qname.split('::')[1]}.js"] = target
        files[f"app/row{i}.js"] = text
    return files


class RequiredAndCalledAtOnce(Case):
    """The table of requires called where they are written: each row's caller
    reaches the function its module exports."""

    FILES = called_at_once_files()

    def test_every_row_calls_the_exported_function(self):
        for name, _, _, target, caller in CALLED_AT_ONCE:
            with self.subTest(form=name):
                self.assertIn(caller, self.repo.callers(target))


if __name__ == "__main__":
    unittest.main()
