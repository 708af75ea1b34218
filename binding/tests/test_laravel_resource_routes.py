"""Laravel resource routes, built whole: `Route::resource('photos',
PhotoController::class)` is one route per controller action (index, create,
store, show, edit, update, destroy) with member routes under `/{photo}`,
`->only([...])` / `->except([...])` and the options array narrow it,
`apiResource` leaves out create and edit, and each route is handled by its
controller's method."""

import unittest

from built_services import OneTree

CONTROLLER = """<?php
namespace App\\Http\\Controllers;

class {name}
{{
{methods}
}}
"""


def controller(name, *actions):
    methods = "\n".join(f"    public function {a}() {{ return 1; }}" for a in actions)
    return CONTROLLER.format(name=name, methods=methods)


APP = {
    "composer.json": '{"name": "acme/shop", "require": {"laravel/framework": "^11.0"}}\n',
    "routes/web.php": """<?php
use App\\Http\\Controllers\\PhotoController;
use App\\Http\\Controllers\\TagController;
use App\\Http\\Controllers\\ItemController;
use Illuminate\\Support\\Facades\\Route;

Route::resource('photos', PhotoController::class)->only(['index', 'show']);
Route::resource('tags', TagController::class)->except(['create', 'edit', 'destroy']);
Route::prefix('api')->group(function () {
    Route::apiResource('items', ItemController::class);
});
""",
    "app/Http/Controllers/PhotoController.php": controller("PhotoController", "index", "show"),
    "app/Http/Controllers/TagController.php": controller("TagController", "index", "store", "show", "update"),
    "app/Http/Controllers/ItemController.php": controller("ItemController", "index", "store", "show", "update",
                                                          "destroy"),
}

P, T, I = "PhotoController", "TagController", "ItemController"
# route -> the controller method handling it
ROUTES = {
    "GET /photos": (P, "index"),
    "GET /photos/{photo}": (P, "show"),
    "GET /tags": (T, "index"),
    "POST /tags": (T, "store"),
    "GET /tags/{tag}": (T, "show"),
    "PUT /tags/{tag}": (T, "update"),
    "PATCH /tags/{tag}": (T, "update"),
    "GET /api/items": (I, "index"),
    "POST /api/items": (I, "store"),
    "GET /api/items/{item}": (I, "show"),
    "PUT /api/items/{item}": (I, "update"),
    "PATCH /api/items/{item}": (I, "update"),
    "DELETE /api/items/{item}": (I, "destroy"),
}


class LaravelResources(OneTree):
    FILES = APP

    def test_each_action_is_a_route_handled_by_its_method(self):
        got = self.handlers_by_route()
        self.assertEqual(sorted(got), sorted(ROUTES))
        for route, (cls, method) in ROUTES.items():
            with self.subTest(route=route):
                self.assertEqual(len(got[route]), 1, got[route])
                self.assertTrue(got[route][0].endswith(f"{cls}::{method}"), got[route])


if __name__ == "__main__":
    unittest.main()
