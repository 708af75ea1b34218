"""Express router mounts, seen through a whole build: `app.use('/api', router)`
serves the routes declared on router under /api, through mounts nested a few
levels, middlewares between the prefix and the router, and a router mounted at
two prefixes; the handler moves with its route. A route whose router no
literal mount reaches (the app's own, an unmounted router, a prefix computed
at run time, a mount written in a comment) keeps the path it declares. A
router another module makes and exports is mounted through the import or
require that names it, or an inline require."""

import unittest

from built_services import OneTree

HEAD = "const express = require('express');\nconst app = express();\n"

# Each row: a name, one file's text (after HEAD; each row's paths are its
# own), and the routes the file serves with their handlers (names in the
# file's module).
FORMS = [
    ("one mount", "const router = express.Router();\nfunction a(req, res) {}\n"
                  "router.get('/a', a);\napp.use('/api', router);\n",
     {"GET /api/a": ["a"]}),
    ("the router's root", "const users = express.Router();\nfunction list(req, res) {}\n"
                          "users.get('/', list);\nusers.post('/', list);\napp.use('/users', users);\n",
     {"GET /users": ["list"], "POST /users": ["list"]}),
    ("nested mounts", "const api = express.Router();\nconst v1 = express.Router();\nfunction b(req, res) {}\n"
                      "v1.get('/b/:id', b);\napi.use('/v1', v1);\napp.use('/nest/', api);\n",
     {"GET /nest/v1/b/:id": ["b"]}),
    ("middlewares before the router", "const r = express.Router();\nfunction c(req, res) {}\n"
                                      "r.put('/c', c);\napp.use('/mw', auth, limit(10), r);\n",
     {"PUT /mw/c": ["c"]}),
    ("two prefixes", "const shared = express.Router();\nfunction d(req, res) {}\n"
                     "shared.get('/d', d);\napp.use('/one', shared);\napp.use('/two', shared);\n",
     {"GET /one/d": ["d"], "GET /two/d": ["d"]}),
    ("the app's own route and an unmounted router",
     "const loose = express.Router();\nfunction e(req, res) {}\nfunction f(req, res) {}\n"
     "app.get('/own/e', e);\nloose.get('/loose/f', f);\n",
     {"GET /own/e": ["e"], "GET /loose/f": ["f"]}),
    ("a prefix computed at run time", "const dyn = express.Router();\nfunction g(req, res) {}\n"
                                      "dyn.get('/dyn/g', g);\napp.use(BASE + '/x', dyn);\napp.use(`${BASE}`, dyn);\n",
     {"GET /dyn/g": ["g"]}),
    ("a mount in a comment", "const quiet = express.Router();\nfunction h(req, res) {}\n"
                             "quiet.get('/quiet/h', h);\n// app.use('/no', quiet);\n",
     {"GET /quiet/h": ["h"]}),
    ("a chain over lines", "const chained = express.Router();\nfunction i(req, res) {}\n"
                           "chained\n  .get('/i', i);\napp\n  .use('/chain', chained);\n",
     {"GET /chain/i": ["i"]}),
]


def files():
    out = {"package.json": '{"name": "srv", "dependencies": {"express": "4"}}\n'}
    for n, (_, text, _) in enumerate(FORMS):
        out[f"src/row{n}.js"] = HEAD + text + "module.exports = app;\n"
    return out


class SameFileMounts(OneTree):
    FILES = files()

    def test_each_form_serves_its_routes_with_their_handlers(self):
        got = self.handlers_by_route()
        for n, (name, _, routes) in enumerate(FORMS):
            with self.subTest(form=name):
                for route, handlers in routes.items():
                    self.assertEqual(sorted(got.get(route, ["(no route)"])),
                                     sorted(f"src::row{n}::{h}" for h in handlers), route)

    def test_no_route_keeps_the_path_a_mount_moved(self):
        for route in ("GET /a", "GET /", "POST /", "GET /b/:id", "PUT /c", "GET /d", "GET /i", "GET /v1/b/:id"):
            with self.subTest(route=route):
                self.assertNotIn(route, self.handlers_by_route())


ROUTER = "const express = require('express');\nconst router = express.Router();\n"

# Routers other modules make, mounted through a require, an ES default
# import, an inline require, a named import, and a module mounting one in
# turn; and a router no module mounts.
CROSS = {
    "package.json": '{"name": "srv", "dependencies": {"express": "4"}}\n',
    "src/users.js": ROUTER + "function list(req, res) {}\nfunction show(req, res) {}\n"
                    "router.get('/', list);\nrouter.get('/:id', show);\nmodule.exports = router;\n",
    "src/items.ts": "import { Router } from 'express';\nconst r = Router();\n"
                    "export function listItems(req, res) {}\nr.get('/', listItems);\nexport default r;\n",
    "src/orders.js": ROUTER + "function orders(req, res) {}\nrouter.post('/orders', orders);\nmodule.exports = router\n",
    "src/named.ts": "import { Router } from 'express';\nexport const admin = Router();\n"
                    "export function stats(req, res) {}\nadmin.get('/stats', stats);\n",
    "src/v1/tags.js": ROUTER + "function tags(req, res) {}\nrouter.delete('/tags/:t', tags);\nmodule.exports = router;\n",
    "src/v1/index.js": ROUTER + "const tags = require('./tags');\nrouter.use('/v1', tags);\nmodule.exports = router;\n",
    "src/lonely.js": ROUTER + "function alone(req, res) {}\nrouter.get('/alone', alone);\nmodule.exports = router;\n",
    "src/app.js": "const express = require('express');\nconst users = require('./users');\n"
                  "const api = require('./v1');\nconst app = express();\n"
                  "app.use('/api/users', users);\napp.use('/shop', require('./orders'));\n"
                  "app.use('/api', api);\nmodule.exports = app;\n",
    "src/main.ts": "import express from 'express';\nimport items from './items';\nimport { admin } from './named';\n"
                   "const app = express();\napp.use('/api/items', items);\napp.use('/admin', admin);\n",
}


class CrossFileMounts(OneTree):
    FILES = CROSS

    def test_routers_of_other_modules_serve_under_their_mounts(self):
        self.assert_routes_handled({
            "GET /api/users": ["src::users::list"],
            "GET /api/users/:id": ["src::users::show"],
            "GET /api/items": ["src::items::listItems"],
            "POST /shop/orders": ["src::orders::orders"],
            "GET /admin/stats": ["src::named::stats"],
            "DELETE /api/v1/tags/:t": ["src::v1::tags::tags"],
            "GET /alone": ["src::lonely::alone"],
        })


class CrossFileMountsInAProject(OneTree):
    """The same routers in one project of a repository of two: each route
    takes the project's tag and still serves under its mounts."""

    FILES = dict({f"shop/{k}": v for k, v in CROSS.items()}, **{"web/package.json": '{"name": "web"}\n'})

    def test_routers_of_other_modules_serve_under_their_mounts(self):
        self.assert_routes_handled({
            "GET /api/users @shop": ["shop::src::users::list"],
            "GET /api/users/:id @shop": ["shop::src::users::show"],
            "GET /api/items @shop": ["shop::src::items::listItems"],
            "POST /shop/orders @shop": ["shop::src::orders::orders"],
            "GET /admin/stats @shop": ["shop::src::named::stats"],
            "DELETE /api/v1/tags/:t @shop": ["shop::src::v1::tags::tags"],
            "GET /alone @shop": ["shop::src::lonely::alone"],
        })


INLINE = "const express = require('express');\nconst router = express.Router();\n"

# Routers of one path in several modules, their handlers written inline: each
# mount serves its own module's route, handled by that module's handler and
# placed in that module's file. (module, text after INLINE)
ONE_PATH = {
    "package.json": '{"name": "srv", "dependencies": {"express": "4"}}\n',
    "src/routes/posts.js": INLINE + "router.get('/', (req, res) => { res.json([]); });\nmodule.exports = router;\n",
    "src/routes/comments.js": INLINE + "\n\nrouter.get('/', (req, res) => { res.json([]); });\n"
                              "router.post('/', async (req, res) => { res.end(); });\nmodule.exports = router;\n",
    "src/routes/named.js": INLINE + "function list(req, res) {}\nrouter.get('/', list);\nmodule.exports = router;\n",
    "src/routes/loose.js": INLINE + "router.post('/', (req, res) => { res.end(); });\nmodule.exports = router;\n",
    "src/app.js": "const express = require('express');\nconst app = express();\n"
                  "app.get('/', (req, res) => { res.send('home'); });\n"
                  "app.use('/api/posts', require('./routes/posts'));\n"
                  "app.use('/api/comments', require('./routes/comments'));\n"
                  "app.use('/api/named', require('./routes/named'));\nmodule.exports = app;\n",
}

# (route, its handlers, the file it is placed in)
ONE_PATH_ROUTES = [
    ("GET /api/posts", ["src::routes::posts::GET /"], "src/routes/posts.js"),
    ("GET /api/comments", ["src::routes::comments::GET /"], "src/routes/comments.js"),
    ("POST /api/comments", ["src::routes::comments::POST /"], "src/routes/comments.js"),
    ("GET /api/named", ["src::routes::named::list"], "src/routes/named.js"),
    ("GET /", ["src::app::GET /"], "src/app.js"),
    ("POST /", ["src::routes::loose::POST /"], "src/routes/loose.js"),
]


class RoutersOfOnePath(OneTree):
    FILES = ONE_PATH
    PROJECT = ""

    def test_each_mount_serves_its_own_modules_route(self):
        got = self.handlers_by_route()
        files = {r["qname"]: r["path"] for r in self.built.of_kind("ROUTE")}
        tag = f" @{self.PROJECT}" if self.PROJECT else ""
        lead = f"{self.PROJECT}::" if self.PROJECT else ""
        for route, handlers, file in ONE_PATH_ROUTES:
            with self.subTest(route=route):
                self.assertEqual(sorted(got.get(route + tag, ["(no route)"])), sorted(lead + h for h in handlers))
                self.assertEqual(files.get(route + tag), f"{self.PROJECT}/{file}" if self.PROJECT else file)


class RoutersOfOnePathInAProject(RoutersOfOnePath):
    """The same routers in one project of a repository of two."""

    FILES = dict({f"blog/{k}": v for k, v in ONE_PATH.items()}, **{"web/package.json": '{"name": "web"}\n'})
    PROJECT = "blog"


if __name__ == "__main__":
    unittest.main()
