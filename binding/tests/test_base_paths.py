"""Paths built from a base, in every language, built whole: a route or a
request whose path is made of parts (`base + "/cart"`, a format, a path join,
an interpolated string) reads as the template of its parts, each literal as
written and every other operand one substitution (`GET ${…}/cart`). A
constant the code fixes folds in: one of the same scope, one another file of
the package declares, one imported by name; a variable read from the
environment or a call stays a substitution. Per language one table of forms
and the routes and endpoints they name, and one system of two services that
write their paths from different bases and still link."""

import unittest

from built_services import BothTrees, OneTree, assert_calls

H = "${\u2026}"


class Forms:
    """A table of forms (mixed into a OneTree): ROUTES maps each route to its
    handlers, ENDPOINTS each calling function (by qualified name) to the
    endpoint it calls (None: to none)."""

    ROUTES = {}
    ENDPOINTS = {}

    def test_routes_read_their_paths_from_parts(self):
        self.assert_routes_handled(self.ROUTES)

    def test_requests_read_their_paths_from_parts(self):
        calls = {}
        for caller, endpoint in self.built.edges_of("CALLS"):
            if endpoint["kind"] == "ENDPOINT":
                calls.setdefault(caller["qname"], set()).add(endpoint["qname"].split(" @")[0])
        for caller, want in self.ENDPOINTS.items():
            with self.subTest(caller=caller):
                self.assertEqual(calls.get(caller, set()), {want} if want else set())


class Services:
    """Two services (mixed into a BothTrees): one registers its route under
    one base, the other calls it under another; LINKS are the HTTP links both
    builds make."""

    LINKS = set()

    def test_paths_from_two_bases_link(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(self.LINKS, b.link_rows("HTTP_CALLS"))


GO_MOD = "module example.com/shop\n\ngo 1.21\n"


class GoForms(Forms, OneTree):
    FILES = {
        "go.mod": GO_MOD,
        "front/main.go": """package main

import (
	"fmt"
	"net/http"
	"net/url"
	"os"
	"path"

	"example.com/shop/config"
	"github.com/gorilla/mux"
)

const apiPrefix = "/api"

func cart(w http.ResponseWriter, r *http.Request) {}

func main() {
	base := os.Getenv("BASE_URL")
	r := mux.NewRouter()
	r.HandleFunc(base+"/cart", cart).Methods(http.MethodGet)
	r.HandleFunc(apiPrefix+"/items", cart).Methods(http.MethodPost)
	r.HandleFunc(fmt.Sprintf("%s/orders/%d", base, 7), cart).Methods("GET")
	r.HandleFunc(path.Join(base, "/users"), cart).Methods("GET")
	r.HandleFunc(sharedPrefix+"/shared", cart).Methods("GET")
	r.HandleFunc(config.APIPrefix+"/imported", cart).Methods("GET")
	r.HandleFunc(config.Version+"/variable", cart).Methods("GET")
	const local = "/local"
	r.HandleFunc(local+"/x", cart).Methods("PUT")
	r.HandleFunc(apiToken+"/never", cart).Methods("GET")
	http.ListenAndServe(":8080", r)
}

func Calls() {
	base2 := os.Getenv("FRONT")
	u, _ := url.JoinPath(base2, "orders")
	http.Get(u)
}

func Posts() {
	base2 := os.Getenv("FRONT")
	http.Post(fmt.Sprintf("%s/api/items", base2), "application/json", nil)
}

func Requests() {
	req, _ := http.NewRequest("DELETE", os.Getenv("FRONT")+"/cart", nil)
	_ = req
}
""",
        "front/paths.go": 'package main\n\nconst sharedPrefix = "/pkg"\n\nconst apiToken = "/s3cr3t"\n',
        "config/config.go": 'package config\n\nconst APIPrefix = "/api/v1"\n\nvar Version = "/v2"\n',
        # Another package's constant of the same name fills nothing here.
        "other/paths.go": 'package other\n\nconst sharedPrefix = "/other"\n',
    }
    ROUTES = {
        f"GET {H}/cart": ["front::main::cart"],
        "POST /api/items": ["front::main::cart"],
        f"GET {H}/orders/{H}": ["front::main::cart"],
        f"GET {H}/users": ["front::main::cart"],
        "GET /pkg/shared": ["front::main::cart"],
        "GET /api/v1/imported": ["front::main::cart"],
        f"GET {H}/variable": ["front::main::cart"],
        "PUT /local/x": ["front::main::cart"],
        f"GET {H}/never": ["front::main::cart"],
    }
    ENDPOINTS = {
        "front::main::Calls": f"endpoint:GET:{H}/orders",
        "front::main::Posts": f"endpoint:POST:{H}/api/items",
        "front::main::Requests": f"endpoint:DELETE:{H}/cart",
    }


class GoServices(Services, BothTrees):
    REPOS = {
        "front": {"go.mod": GO_MOD, "main.go": """package main

import (
	"net/http"
	"os"
)

var baseUrl = ""

func cart(w http.ResponseWriter, r *http.Request) {}

func main() {
	baseUrl = os.Getenv("BASE_URL")
	http.HandleFunc(baseUrl+"/cart/items", cart)
	http.ListenAndServe(":8080", nil)
}
"""},
        "shopper": {"go.mod": "module example.com/shopper\n\ngo 1.21\n", "client.go": """package shopper

import (
	"net/http"
	"os"
)

func Items() {
	http.Get(os.Getenv("FRONT_ADDR") + "/cart/items")
}
"""},
    }
    LINKS = {("shopper", "front", f"GET {H}/cart/items")}


JAVA_WEB = "src/com/shop/web/"


class JavaForms(Forms, OneTree):
    FILES = {
        "src/com/shop/api/Paths.java": """package com.shop.api;

public final class Paths {
    public static final String ITEMS = "/items";
    public static final String BASE = "/api";
    public static final String V2 = BASE + "/v2";
    public interface Nested { String DEEP = "/deep"; }
}
""",
        # Same-named constants out of the scope's reach: never folded.
        "src/com/shop/other/Paths.java": 'package com.shop.other;\n\npublic class Paths { public static final String ITEMS = "/wrong"; }\n',
        "src/com/shop/other/Api.java": 'package com.shop.other;\n\npublic class Api { public static final String ROOT = "/wrong"; }\n',
        JAVA_WEB + "Same.java": 'package com.shop.web;\n\nclass Same { static final String PKG = "/pkg"; }\n',
        JAVA_WEB + "ItemController.java": """package com.shop.web;

import com.shop.api.Paths;
import org.springframework.web.bind.annotation.*;
import static com.shop.api.Paths.ITEMS;

@RestController
@RequestMapping(Paths.BASE)
public class ItemController {
    private static final String LOCAL = "/local";

    @GetMapping(Paths.ITEMS + "/{id}")
    public String one() { return ""; }

    @PostMapping(value = LOCAL + "/x")
    public String two() { return ""; }

    @GetMapping(ITEMS)
    public String three() { return ""; }

    @GetMapping(Paths.V2 + "/z")
    public String four() { return ""; }

    @GetMapping(Paths.Nested.DEEP)
    public String five() { return ""; }

    @GetMapping(Same.PKG)
    public String six() { return ""; }

    @DeleteMapping(Api.ROOT + "/gone")
    public String seven() { return ""; }
}
""",
        JAVA_WEB + "Client.java": """package com.shop.web;

import org.springframework.web.client.RestClient;
import org.springframework.web.client.RestTemplate;
import org.springframework.web.util.UriComponentsBuilder;

public class Client {
    private final RestClient restClient;
    private final RestTemplate restTemplate;
    private final String baseUrl;
    private final String ordersUrl = "http://orders/api/orders";

    public Client(RestClient rc, RestTemplate rt, String baseUrl) {
        this.restClient = rc; this.restTemplate = rt; this.baseUrl = baseUrl;
    }

    public void local() {
        String url = baseUrl + "/api/x";
        restClient.get().uri(url).retrieve();
    }
    public void field() { restTemplate.getForObject(ordersUrl, String.class); }
    public void format() { restTemplate.postForObject(String.format("%s/api/items/%d", baseUrl, 3), null, String.class); }
    public void builder() {
        java.net.URI u = UriComponentsBuilder.fromUriString(baseUrl).path("/api/built").queryParam("a", 1).build().toUri();
        restTemplate.getForObject(u, String.class);
    }
    public void call() { restClient.get().uri(getBase() + "/owners").retrieve(); }
    public void reassigned(boolean b) {
        String url = "/one";
        if (b) url = "/two";
        restTemplate.getForObject(url, String.class);
    }
    String getBase() { return baseUrl; }
}
""",
    }
    C = "src::com::shop::web::ItemController"
    ROUTES = {
        "ANY /api": [C],
        "GET /api/items/{id}": [C + "::one"],
        "POST /api/local/x": [C + "::two"],
        "GET /api/items": [C + "::three"],
        "GET /api/api/v2/z": [C + "::four"],
        "GET /api/deep": [C + "::five"],
        "GET /api/pkg": [C + "::six"],
        f"DELETE /api/{H}/gone": [C + "::seven"],
    }
    K = "src::com::shop::web::Client::"
    ENDPOINTS = {
        K + "local": f"endpoint:GET:{H}/api/x",
        K + "field": "endpoint:GET:/api/orders",
        K + "format": f"endpoint:POST:{H}/api/items/{H}",
        K + "builder": f"endpoint:GET:{H}/api/built",
        K + "call": f"endpoint:GET:{H}/owners",
        K + "reassigned": None,
    }


class JavaServices(Services, BothTrees):
    REPOS = {
        "customers": {"src/com/c/OwnerResource.java": """package com.c;

import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping(OwnerResource.BASE)
public class OwnerResource {
    static final String BASE = "/owners";

    @GetMapping(value = "/{ownerId}/pets")
    public String pets() { return ""; }
}
"""},
        "gateway": {"src/com/g/CustomersClient.java": """package com.g;

import org.springframework.web.client.RestClient;

public class CustomersClient {
    private final RestClient restClient = RestClient.builder().build();
    private final String customers;

    public CustomersClient(String customers) { this.customers = customers; }

    public String pets(int id) {
        String url = customers + "/owners/" + id + "/pets";
        return restClient.get().uri(url).retrieve().body(String.class);
    }
}
"""},
    }
    LINKS = {("gateway", "customers", f"GET {H}/owners/{H}/pets")}


KT_WEB = "src/com/shop/web/"


class KotlinForms(Forms, OneTree):
    FILES = {
        "src/com/shop/api/Paths.kt": """package com.shop.api

const val API = "/api"

object Paths {
    const val ITEMS = "/items"
    const val V2 = "$API/v2"
}
""",
        # Another package's constant of the same name: never folded here.
        "src/com/shop/other/Same.kt": 'package com.shop.other\n\nconst val SAME = "/wrong"\n',
        KT_WEB + "Same.kt": 'package com.shop.web\n\nconst val SAME = "/same"\n',
        KT_WEB + "ItemController.kt": """package com.shop.web

import com.shop.api.API
import com.shop.api.Paths
import org.springframework.web.bind.annotation.*

@RestController
@RequestMapping(API)
class ItemController {
    companion object {
        const val LOCAL = "/local"
    }

    @GetMapping(Paths.ITEMS + "/{id}")
    fun one(): String = ""

    @PostMapping("$LOCAL/x")
    fun two(): String = ""

    @GetMapping("${Paths.V2}/z")
    fun three(): String = ""

    @GetMapping(SAME + "/pkg")
    fun four(): String = ""

    @DeleteMapping(Unknown.BASE + "/gone")
    fun five(): String = ""
}
""",
        KT_WEB + "Client.kt": """package com.shop.web

import org.springframework.web.client.RestTemplate
import org.springframework.web.reactive.function.client.WebClient

class Client(private val rest: RestTemplate, private val web: WebClient, private val baseUrl: String) {
    private val orders = "http://orders/api/orders"

    fun local() {
        val url = "$baseUrl/api/x"
        web.get().uri(url).retrieve()
    }
    fun property() = rest.getForObject(orders, String::class.java)
    fun concat() = rest.getForObject(baseUrl + "/api/concat", String::class.java)
    fun format() = rest.getForObject("%s/api/items/%d".format(baseUrl, 3), String::class.java)
    fun templated(id: Int) = web.get().uri("${baseUrl}/owners/$id/pets").retrieve()
    fun reassigned(b: Boolean) {
        var url = "/one"
        if (b) url = "/two"
        rest.getForObject(url, String::class.java)
    }
}
""",
    }
    C = "src::com::shop::web::ItemController"
    ROUTES = {
        "ANY /api": [C],
        "GET /api/items/{id}": [C + "::one"],
        "POST /api/local/x": [C + "::two"],
        "GET /api/api/v2/z": [C + "::three"],
        "GET /api/same/pkg": [C + "::four"],
        f"DELETE /api/{H}/gone": [C + "::five"],
    }
    K = "src::com::shop::web::Client::"
    ENDPOINTS = {
        K + "local": f"endpoint:GET:{H}/api/x",
        K + "property": "endpoint:GET:/api/orders",
        K + "concat": f"endpoint:GET:{H}/api/concat",
        K + "format": f"endpoint:GET:{H}/api/items/{H}",
        K + "templated": f"endpoint:GET:{H}/owners/{H}/pets",
        K + "reassigned": None,
    }


class KotlinServices(Services, BothTrees):
    REPOS = {
        "visits": {"src/com/v/VisitResource.kt": """package com.v

import org.springframework.web.bind.annotation.*

object Api { const val BASE = "/pets" }

@RestController
class VisitResource {
    @GetMapping(Api.BASE + "/visits")
    fun visits(): String = ""
}
"""},
        "gateway": {"src/com/g/VisitsClient.kt": """package com.g

import org.springframework.web.reactive.function.client.WebClient

class VisitsClient(private val web: WebClient, private val hostname: String) {
    fun visits() = web.get().uri("$hostname/pets/visits").retrieve()
}
"""},
    }
    LINKS = {("gateway", "visits", f"GET {H}/pets/visits")}


class PythonForms(Forms, OneTree):
    FILES = {
        "app/__init__.py": "",
        "app/config.py": 'API_PREFIX = "/api/v1"\nSECRET_TOKEN = "/abc"\n',
        # Another module's constant of the same name: never folded here.
        "other/config.py": 'API_PREFIX = "/wrong"\nLOCAL = "/wrong"\n',
        "app/views.py": """import os
from flask import Flask
from fastapi import APIRouter
from .config import API_PREFIX
from . import config

app = Flask(__name__)
router = APIRouter()
LOCAL = "/local"
BASE = os.environ.get("BASE", "")


@app.route(API_PREFIX + "/items")
def items():
    return ""


@app.route(f"{LOCAL}/x", methods=["POST"])
def x():
    return ""


@router.get(f"{BASE}/cart")
def cart():
    return ""


@router.get("{}/fmt".format(config.API_PREFIX))
def fmt():
    return ""


@router.get(config.SECRET_TOKEN + "/never")
def never():
    return ""
""",
        "app/client.py": """import os
import requests

BASE2 = os.getenv("FRONT")


def cart():
    return requests.get(f"{BASE2}/cart")


def items():
    url = BASE2 + "/api/v1/items"
    return requests.post(url)


def formatted():
    return requests.get("{}/orders/{}".format(BASE2, 5))


def reassigned(b):
    url = "/one"
    if b:
        url = "/two"
    return requests.get(url)
""",
    }
    ROUTES = {
        "GET /api/v1/items": ["app::views::items"],
        "POST /local/x": ["app::views::x"],
        f"GET {H}/cart": ["app::views::cart"],
        "GET /api/v1/fmt": ["app::views::fmt"],
        f"GET {H}/never": ["app::views::never"],
    }
    ENDPOINTS = {
        "app::client::cart": f"endpoint:GET:{H}/cart",
        "app::client::items": f"endpoint:POST:{H}/api/v1/items",
        "app::client::formatted": f"endpoint:GET:{H}/orders/{H}",
        "app::client::reassigned": None,
    }


class PythonServices(Services, BothTrees):
    REPOS = {
        "orders": {"orders/api.py": """import os
from fastapi import FastAPI

app = FastAPI()
ROOT = os.environ["ROOT_PATH"]


@app.get(ROOT + "/orders/{order_id}/lines")
def lines(order_id: int):
    return []
"""},
        "shop": {"shop/client.py": """import httpx

from shop.settings import ORDERS_URL


def lines(order_id):
    return httpx.get(f"{ORDERS_URL}/orders/{order_id}/lines")
"""},
    }
    LINKS = {("shop", "orders", f"GET {H}/orders/{H}/lines")}


class CsharpForms(Forms, OneTree):
    FILES = {
        "Api/OrdersController.cs": """using Microsoft.AspNetCore.Mvc;

namespace Shop.Api
{
    public static class ApiRoutes
    {
        public const string Base = "/api";
        public const string Items = Base + "/items";
    }

    [ApiController]
    [Route(ApiRoutes.Base + "/orders")]
    public class OrdersController : ControllerBase
    {
        [HttpGet(ApiRoutes.Items + "/{id}")]
        public IActionResult One(int id) => Ok();

        [HttpPost("{id}/lines")]
        public IActionResult Lines(int id) => Ok();

        [HttpGet(Other.Base + "/x")]
        public IActionResult Unknown() => Ok();
    }
}
""",
        "Api/Program.cs": """var app = WebApplication.Create(args);
var prefix = Environment.GetEnvironmentVariable("PREFIX");
app.MapGet(prefix + "/health", () => "ok");
app.MapGet($"{prefix}/ready", () => "ok");
app.Run();
""",
        "Shop/Client.cs": """using System.Net.Http;

namespace Shop.Web
{
    public class OrdersClient
    {
        private const string Path = "/api/orders";
        private readonly HttpClient _http;
        private readonly string _base;

        public OrdersClient(HttpClient http, string b) { _http = http; _base = b; }

        public async Task One(int id) => await _http.GetAsync($"{_base}/api/orders/{id}");
        public async Task Two() => await _http.PostAsync(_base + Path + "/lines", null);
        public async Task Three(int id) => await _http.GetAsync(string.Format("{0}/api/items/{1}", _base, id));
        public async Task Four()
        {
            var url = _base + "/api/local";
            await _http.DeleteAsync(url);
        }
    }
}
""",
    }
    C = "Shop::Api::OrdersController"
    ROUTES = {
        "ANY /api/orders": [C],
        "GET /api/items/{id}": [C + "::One"],
        "POST /api/orders/{id}/lines": [C + "::Lines"],
        # A constant of a class the file does not declare stays a substitution.
        f"GET /api/orders/{H}/x": [C + "::Unknown"],
        f"GET {H}/health": ["Api::Program"],
        f"GET {H}/ready": ["Api::Program"],
    }
    K = "Shop::Web::OrdersClient::"
    ENDPOINTS = {
        K + "One": f"endpoint:GET:{H}/api/orders/{H}",
        K + "Two": f"endpoint:POST:{H}/api/orders/lines",
        K + "Three": f"endpoint:GET:{H}/api/items/{H}",
        K + "Four": f"endpoint:DELETE:{H}/api/local",
    }


class CsharpServices(Services, BothTrees):
    REPOS = {
        "catalog": {"Program.cs": """var app = WebApplication.Create(args);
var root = app.Configuration["PathBase"];
app.MapGet(root + "/catalog/items/{id}", (int id) => id);
app.Run();
"""},
        "basket": {"CatalogClient.cs": """using System.Net.Http;

public class CatalogClient
{
    private readonly HttpClient _http;
    private readonly string _catalog;

    public CatalogClient(HttpClient http, string catalog) { _http = http; _catalog = catalog; }

    public Task<string> Item(int id) => _http.GetStringAsync($"{_catalog}/catalog/items/{id}");
}
"""},
    }
    LINKS = {("basket", "catalog", f"GET {H}/catalog/items/{H}")}


class PhpForms(Forms, OneTree):
    FILES = {
        "routes/api.php": """<?php

use Illuminate\\Support\\Facades\\Route;

define('API_BASE', '/api');
$prefix = env('APP_PREFIX');

Route::get(API_BASE . '/items', [ItemController::class, 'index']);
Route::post($prefix . '/orders', [OrderController::class, 'store']);
Route::get("{$prefix}/cart", [CartController::class, 'show']);
Route::get(OTHER_BASE . '/unknown', [ItemController::class, 'index']);
""",
        "app/Http/Controllers/ItemController.php": """<?php
namespace App\\Http\\Controllers;
class ItemController { public function index() { return 1; } }
""",
        "app/Http/Controllers/OrderController.php": """<?php
namespace App\\Http\\Controllers;
class OrderController { public function store() { return 1; } }
""",
        "app/Http/Controllers/CartController.php": """<?php
namespace App\\Http\\Controllers;
class CartController { public function show() { return 1; } }
""",
        "app/OrdersClient.php": """<?php

namespace App;

use GuzzleHttp\\Client;

class OrdersClient
{
    const ORDERS = '/orders';

    public function __construct(private Client $http, private string $base) {}

    public function list()
    {
        return $this->http->get($this->base . self::ORDERS);
    }

    public function one($id)
    {
        $url = "{$this->base}/orders/{$id}";
        return $this->http->get($url);
    }
}
""",
    }
    N = "app::Http::Controllers::"
    ROUTES = {
        "GET /api/items": [N + "ItemController::index"],
        f"POST {H}/orders": [N + "OrderController::store"],
        f"GET {H}/cart": [N + "CartController::show"],
        # A constant the file does not define stays a substitution.
        f"GET {H}/unknown": [N + "ItemController::index"],
    }
    ENDPOINTS = {
        "app::OrdersClient::list": f"endpoint:GET:{H}/orders",
        "app::OrdersClient::one": f"endpoint:GET:{H}/orders/{H}",
    }


class PhpServices(Services, BothTrees):
    REPOS = {
        "shop": {"routes/api.php": """<?php

use Illuminate\\Support\\Facades\\Route;

$v = config('app.version');
Route::get($v . '/products/{id}/stock', [StockController::class, 'show']);
"""},
        "storefront": {"src/StockClient.php": """<?php

use GuzzleHttp\\Client;

function stock(Client $http, $base, $id)
{
    return $http->get("{$base}/products/{$id}/stock");
}
"""},
    }
    LINKS = {("storefront", "shop", f"GET {H}/products/{H}/stock")}


class RubyForms(Forms, OneTree):
    FILES = {
        "app/server.rb": """require 'sinatra'

API = "/api"
PREFIX = ENV["PREFIX"]

get "#{API}/items" do
  "ok"
end

post "#{PREFIX}/orders" do
  "ok"
end
""",
        "config/routes.rb": """Rails.application.routes.draw do
  get "#{Settings.root}/health", to: "health#show"
end
""",
        "app/controllers/health_controller.rb": "class HealthController\n  def show; end\nend\n",
        "lib/orders_client.rb": """require 'httparty'

class OrdersClient
  ORDERS = "/orders"

  def initialize(base)
    @base = base
  end

  def list
    HTTParty.get("#{@base}#{ORDERS}")
  end

  def one(id)
    url = @base + "/orders/#{id}"
    HTTParty.get(url)
  end
end
""",
    }
    ROUTES = {
        "GET /api/items": [],
        f"POST {H}/orders": [],
        f"GET {H}/health": ["app::controllers::health_controller::HealthController::show"],
    }
    ENDPOINTS = {
        "lib::orders_client::OrdersClient::list": f"endpoint:GET:{H}/orders",
        "lib::orders_client::OrdersClient::one": f"endpoint:GET:{H}/orders/{H}",
    }


class RubyServices(Services, BothTrees):
    REPOS = {
        "inventory": {"Gemfile": 'source "https://rubygems.org"\ngem "rails"\n',
                      "config/routes.rb": """Rails.application.routes.draw do
  get "#{ENV.fetch('MOUNT', '')}/skus/:sku/count", to: "counts#show"
end
""",
                      "app/controllers/counts_controller.rb": "class CountsController\n  def show; end\nend\n"},
        "store": {"Gemfile": 'source "https://rubygems.org"\ngem "faraday"\n', "lib/inventory.rb": """require 'faraday'

class Inventory
  def initialize(url)
    @url = url
  end

  def count(sku)
    Faraday.get("#{@url}/skus/#{sku}/count")
  end
end
"""},
    }
    LINKS = {("store", "inventory", f"GET {H}/skus/{H}/count")}


class PythonRouterPrefixes(Forms, OneTree):
    """A FastAPI router's prefix named by a constant of the module folds as a
    string prefix does: include_router(items.router, prefix=API_PREFIX) serves
    items' routes under API_PREFIX's value, APIRouter(prefix=ORDERS) with
    ORDERS = API_PREFIX + "/orders" under that; a settings field is no
    constant: the environment may set it, so it stays a substitution."""

    FILES = {
        "requirements.txt": 'fastapi\n',
        "app/__init__.py": '',
        "app/config.py": """from pydantic_settings import BaseSettings


class Settings(BaseSettings):
    API_V1_STR: str = "/api/v1"


settings = Settings()
""",
        "app/items.py": """from fastapi import APIRouter

router = APIRouter(prefix="/items")


@router.get("/")
def list_items():
    return []
""",
        "app/users.py": """from fastapi import APIRouter

router = APIRouter(prefix="/users")


@router.get("/me")
def me():
    return {}
""",
        "app/main.py": """from fastapi import APIRouter, FastAPI

from app import items, users
from app.config import settings

API_PREFIX = "/api/v2"
ORDERS = API_PREFIX + "/orders"

app = FastAPI()
app.include_router(items.router, prefix=API_PREFIX)
app.include_router(users.router, prefix=settings.API_V1_STR)

orders = APIRouter(prefix=ORDERS)


@orders.get("/{order_id}")
def get_order(order_id: int):
    return order_id


app.include_router(orders)
""",
    }
    ROUTES = {
        "GET /api/v2/items": ["app::items::list_items"],
        "GET /api/v2/orders/{order_id}": ["app::main::get_order"],
        f"GET {H}/users/me": ["app::users::me"],
    }


class PinnedBases(Forms, OneTree):
    """The overlay's [constants] pins fold in every language: a route's prefix
    the code declares nowhere (PREFIX), a base a module, class or file assigns
    from the environment (API_BASE) and a local given one such value
    (apiBase) each take the pinned value by the name they are written as; a
    name the overlay does not pin stays ${…}."""

    FILES = {
        ".vesk/overlay.toml": 'version = 1\n\n[constants]\nAPI_BASE = "https://api.example.com/v1"\n'
                              'apiBase = "https://api.example.com/v2"\nPREFIX = "/api"\n',
        "go.mod": """module example.com/pins

go 1.21
""",
        "go/main.go": """package main

import (
	"fmt"
	"net/http"
	"os"

	"github.com/gorilla/mux"
)

var API_BASE = os.Getenv("API_BASE")

func cart(w http.ResponseWriter, r *http.Request) {}

func main() {
	r := mux.NewRouter()
	r.HandleFunc(PREFIX+"/go/items", cart).Methods("GET")
	http.ListenAndServe(":8080", r)
}

func Users() { http.Get(API_BASE + "/go/users") }

func Orders() {
	apiBase := os.Getenv("ORDERS")
	http.Get(fmt.Sprintf("%s/go/orders", apiBase))
}

func Other() { http.Get(OTHER + "/go/other") }
""",
        "java/src/com/shop/ItemController.java": """package com.shop;

import org.springframework.web.bind.annotation.*;
import org.springframework.web.client.RestTemplate;

@RestController
@RequestMapping(Config.PREFIX)
public class ItemController {
    @GetMapping("/java/items")
    public String list() { return ""; }
}

class Users {
    private static final String API_BASE = System.getenv("API_BASE");
    private final RestTemplate rest = new RestTemplate();
    public String users() { return rest.getForObject(API_BASE + "/java/users", String.class); }
    public String orders() {
        String apiBase = System.getenv("ORDERS");
        return rest.getForObject(apiBase + "/java/orders", String.class);
    }
    public String other() { return rest.getForObject(OTHER + "/java/other", String.class); }
}
""",
        "kotlin/src/Items.kt": """package com.shop.kt

import org.springframework.web.bind.annotation.*
import org.springframework.web.client.RestTemplate

val API_BASE: String = System.getenv("API_BASE")

@RestController
@RequestMapping(PREFIX + "/kt")
class ItemController {
    @GetMapping("/items")
    fun list(): String = ""
}

class Users(private val rest: RestTemplate) {
    fun users(): String? = rest.getForObject("$API_BASE/kt/users", String::class.java)
    fun orders(): String? {
        val apiBase = System.getenv("ORDERS")
        return rest.getForObject("${apiBase}/kt/orders", String::class.java)
    }
    fun other(): String? = rest.getForObject(OTHER + "/kt/other", String::class.java)
}
""",
        "py/app.py": """import os
import requests
from fastapi import FastAPI

app = FastAPI()
API_BASE = os.environ["API_BASE"]

@app.get(PREFIX + "/py/items")
def items():
    return []

def users():
    return requests.get(f"{API_BASE}/py/users")

def orders():
    apiBase = os.getenv("ORDERS")
    return requests.get("{}/py/orders".format(apiBase))

def other():
    return requests.get(OTHER + "/py/other")
""",
        "cs/Program.cs": """using System.Net.Http;
var app = WebApplication.CreateBuilder(args).Build();
app.MapGet(Config.PREFIX + "/cs/items", () => "x");
app.Run();

public class Users {
    private static readonly string API_BASE = Environment.GetEnvironmentVariable("API_BASE");
    private readonly HttpClient http = new HttpClient();
    public async Task<string> Get() => await http.GetStringAsync($"{API_BASE}/cs/users");
    public async Task<string> Orders() {
        var apiBase = Environment.GetEnvironmentVariable("ORDERS");
        return await http.GetStringAsync(apiBase + "/cs/orders");
    }
    public async Task<string> Other() => await http.GetStringAsync(OTHER + "/cs/other");
}
""",
        "php/routes.php": """<?php
use Illuminate\\Support\Facades\Route;
use GuzzleHttp\\Client;

define('API_BASE', getenv('API_BASE'));

Route::get(PREFIX . '/php/items', [ItemController::class, 'index']);

function users() {
    $client = new Client();
    return $client->get(API_BASE . '/php/users');
}

function orders() {
    $apiBase = getenv('ORDERS');
    $client = new Client();
    return $client->get("{$apiBase}/php/orders");
}

function other() {
    $client = new Client();
    return $client->get(OTHER . '/php/other');
}
""",
        "rb/app.rb": """require 'sinatra'
require 'httparty'

API_BASE = ENV.fetch("API_BASE")

get "#{PREFIX}/rb/items" do
  "x"
end

class Users
  def users
    HTTParty.get("#{API_BASE}/rb/users")
  end

  def orders
    apiBase = ENV["ORDERS"]
    HTTParty.get(apiBase + "/rb/orders")
  end

  def other
    HTTParty.get("#{OTHER}/rb/other")
  end
end
""",
    }
    ROUTES = {
        "GET /api/go/items": ["go::main::cart"],
        "ANY /api": ["java::src::com::shop::ItemController"],
        "GET /api/java/items": ["java::src::com::shop::ItemController::list"],
        "ANY /api/kt": ["kotlin::src::ItemController"],
        "GET /api/kt/items": ["kotlin::src::ItemController::list"],
        "GET /api/py/items": ["py::app::items"],
        "GET /api/cs/items": ["cs::Program"],
        "GET /api/php/items": [],
        "GET /api/rb/items": [],
    }
    ENDPOINTS = {
        "go::main::Users": "endpoint:GET:/v1/go/users",
        "go::main::Orders": "endpoint:GET:/v2/go/orders",
        "go::main::Other": f"endpoint:GET:{H}/go/other",
        "java::src::com::shop::Users::users": "endpoint:GET:/v1/java/users",
        "java::src::com::shop::Users::orders": "endpoint:GET:/v2/java/orders",
        "java::src::com::shop::Users::other": f"endpoint:GET:{H}/java/other",
        "kotlin::src::Users::users": "endpoint:GET:/v1/kt/users",
        "kotlin::src::Users::orders": "endpoint:GET:/v2/kt/orders",
        "kotlin::src::Users::other": f"endpoint:GET:{H}/kt/other",
        "py::app::users": "endpoint:GET:/v1/py/users",
        "py::app::orders": "endpoint:GET:/v2/py/orders",
        "py::app::other": f"endpoint:GET:{H}/py/other",
        "cs::Users::Get": "endpoint:GET:/v1/cs/users",
        "cs::Users::Orders": "endpoint:GET:/v2/cs/orders",
        "cs::Users::Other": f"endpoint:GET:{H}/cs/other",
        "php::routes::users": "endpoint:GET:/v1/php/users",
        "php::routes::orders": "endpoint:GET:/v2/php/orders",
        "php::routes::other": f"endpoint:GET:{H}/php/other",
        "rb::app::Users::users": "endpoint:GET:/v1/rb/users",
        "rb::app::Users::orders": "endpoint:GET:/v2/rb/orders",
        "rb::app::Users::other": f"endpoint:GET:{H}/rb/other",
    }


class SpringControllersUnderOnePrefix(OneTree):
    """Controllers whose @RequestMapping names one constant prefix keep their
    handlers apart: distinct paths are distinct routes, one path that two classes
    of one service map is one route with both handlers (as the same literal
    path is), and the same path in another service is that service's own
    route."""

    FILES = {
        "shop/pom.xml": '<project><artifactId>shop</artifactId><dependencies><dependency><artifactId>spring-boot-starter-web</artifactId></dependency></dependencies></project>\n',
        "shop/src/com/shop/api/Paths.java": """package com.shop.api;

public final class Paths {
    public static final String API = "/api";
    public static final String SHARED = API + "/shared";
}
""",
        "shop/src/com/shop/web/ItemController.java": """package com.shop.web;

import com.shop.api.Paths;
import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping(Paths.API)
public class ItemController {
    @GetMapping("/items")
    public String list() { return ""; }

    @GetMapping(Paths.SHARED)
    public String shared() { return ""; }
}
""",
        "shop/src/com/shop/web/OrderController.java": """package com.shop.web;

import com.shop.api.Paths;
import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping(Paths.API)
public class OrderController {
    @GetMapping("/orders")
    public String list() { return ""; }

    @GetMapping(Paths.SHARED)
    public String shared() { return ""; }
}
""",
        "billing/pom.xml": '<project><artifactId>billing</artifactId><dependencies><dependency><artifactId>spring-boot-starter-web</artifactId></dependency></dependencies></project>\n',
        "billing/src/com/bill/Paths.java": """package com.bill;

public final class Paths {
    public static final String API = "/api";
}
""",
        "billing/src/com/bill/InvoiceController.java": """package com.bill;

import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping(Paths.API)
public class InvoiceController {
    @GetMapping("/items")
    public String list() { return ""; }
}
""",
    }

    def test_each_handler_stands_at_its_own_path(self):
        self.assert_routes_handled({
            "ANY /api @shop": ["shop::src::com::shop::web::ItemController", "shop::src::com::shop::web::OrderController"],
            "GET /api/items @shop": ["shop::src::com::shop::web::ItemController::list"],
            "GET /api/orders @shop": ["shop::src::com::shop::web::OrderController::list"],
            "GET /api/api/shared @shop": ["shop::src::com::shop::web::ItemController::shared", "shop::src::com::shop::web::OrderController::shared"],
            "ANY /api @billing": ["billing::src::com::bill::InvoiceController"],
            "GET /api/items @billing": ["billing::src::com::bill::InvoiceController::list"],
        })


FASTAPI_ROUTER = 'from fastapi import APIRouter\n\nrouter = APIRouter()\n\n\n@router.get("/{0}")\ndef {0}():\n    return []\n'


class FastapiPrefixForms(Forms, OneTree):
    """A FastAPI router's prefix built from parts, given to its constructor or
    to the include_router call that mounts it (in its own module or in
    another): a constant of the module, or one imported by name, folds in; a
    settings field or the environment stays a substitution."""

    FILES = {
        "app/__init__.py": "",
        "app/config.py": """from pydantic_settings import BaseSettings

ROOT = "/root"


class Settings(BaseSettings):
    API_V1_STR: str = "/api/v1"


settings = Settings()
""",
        "app/routes/__init__.py": "",
        **{f"app/routes/{n}.py": FASTAPI_ROUTER.format(n) for n in ("a", "b", "c", "x", "y")},
        "app/main.py": """from fastapi import FastAPI

from app.config import ROOT, settings
from app.routes import a, b, c

API_PREFIX = "/api/v2"
app = FastAPI()
app.include_router(a.router, prefix=API_PREFIX)
app.include_router(b.router, prefix=settings.API_V1_STR)
app.include_router(c.router, prefix=ROOT)
""",
        # An application factory mounts a router under a prefix of its settings.
        "app/factory.py": """from fastapi import FastAPI

from app.config import get_settings
from app.routes import y


def get_application():
    settings = get_settings()
    application = FastAPI()
    application.include_router(y.router, prefix=settings.api_prefix)
    return application
""",
        "app/api.py": """from fastapi import APIRouter

from app.config import settings
from app.routes import x

api_router = APIRouter(prefix=settings.API_V1_STR)
api_router.include_router(x.router, prefix="/v")
""",
        "app/nested.py": """import os

from fastapi import APIRouter

from app.config import ROOT

CONST = "/const"
BASE = "/base"
ENV = os.environ["ENV_BASE"]

parent = APIRouter()
child = APIRouter()
parent.include_router(child, prefix=CONST)
d = APIRouter(prefix=CONST)
e = APIRouter(prefix=f"{BASE}/v1")
f = APIRouter(prefix=BASE + "/v3")
g = APIRouter(prefix=f"{ENV}/v1")
h = APIRouter(prefix=ROOT)


@child.get("/child")
def in_child():
    return []


@d.get("/d")
def in_d():
    return []


@e.get("/e")
def in_e():
    return []


@f.get("/f")
def in_f():
    return []


@g.get("/g")
def in_g():
    return []


@g.get(BASE + "/built")
def built():
    return []


@h.get("/h")
def in_h():
    return []
""",
    }
    ROUTES = {
        "GET /api/v2/a": ["app::routes::a::a"],
        f"GET {H}/b": ["app::routes::b::b"],
        "GET /root/c": ["app::routes::c::c"],
        f"GET {H}/v/x": ["app::routes::x::x"],
        f"GET {H}/y": ["app::routes::y::y"],
        "GET /const/child": ["app::nested::in_child"],
        "GET /const/d": ["app::nested::in_d"],
        "GET /base/v1/e": ["app::nested::in_e"],
        "GET /base/v3/f": ["app::nested::in_f"],
        f"GET {H}/v1/g": ["app::nested::in_g"],
        f"GET {H}/v1/base/built": ["app::nested::built"],
        "GET /root/h": ["app::nested::in_h"],
    }



class DjangoPatternsFromParts(Forms, OneTree):
    """A Django URL pattern built from constants of its module reads as their
    value, for a route and for the prefix of an include()."""

    FILES = {
        "shop/__init__.py": "",
        "shop/urls.py": """from django.urls import include, path

from . import views

PREFIX = "shop/"
V = "v2"

urlpatterns = [
    path(PREFIX + "cart/", views.cart),
    path(f"{V}/orders/", views.orders),
    path(PREFIX, include("shop.more")),
]
""",
        "shop/more.py": 'from django.urls import path\n\nfrom . import views\n\nurlpatterns = [path("items/", views.items)]\n',
        "shop/views.py": "def cart(request):\n    pass\n\n\ndef orders(request):\n    pass\n\n\ndef items(request):\n    pass\n",
    }
    ROUTES = {
        "ANY shop/cart/": ["shop::views::cart"],
        "ANY v2/orders/": ["shop::views::orders"],
        "ANY shop/items/": ["shop::views::items"],
    }


class FastapiPrefixPairs(BothTrees):
    """Routes mounted under a settings prefix (GET ${…}/items) pair by the
    rest of their path under the one pairing rule: a request under another
    base, or under an API prefix, meets a route whose rest holds a literal
    segment and more (/items/{id}); a lone segment (/items) stays a key of
    the full path only, so only a request under a base meets it."""

    REPOS = {
        "backend": {
            "app/__init__.py": "",
            "app/core/__init__.py": "",
            "app/core/config.py": """from pydantic_settings import BaseSettings


class Settings(BaseSettings):
    API_V1_STR: str = "/api/v1"


settings = Settings()
""",
            "app/api/__init__.py": "",
            "app/api/items.py": """from fastapi import APIRouter

router = APIRouter(prefix="/items")


@router.get("/")
def read_items():
    return []


@router.get("/{item_id}")
def read_item(item_id: int):
    return {}
""",
            "app/main.py": """from fastapi import FastAPI

from app.api import items
from app.core.config import settings

app = FastAPI()
app.include_router(items.router, prefix=settings.API_V1_STR)
""",
            "tests/test_items.py": """from app.core.config import settings


def test_items(client):
    client.get(f"{settings.API_V1_STR}/items/")


def test_item(client):
    client.get(f"{settings.API_V1_STR}/items/3")
""",
        },
        "front": {
            "front/client.py": """import os

import requests

API = os.environ["API_URL"]


def by_base():
    return requests.get(f"{API}/items/")


def by_path():
    return requests.get("/api/v1/items/")


def one_by_base(i):
    return requests.get(f"{API}/items/{i}")


def one_by_path(i):
    return requests.get(f"/api/v1/items/{i}")
""",
        },
    }

    def test_requests_pair_by_the_rest_of_the_path(self):
        assert_calls(self, {
            "test_items": (f"endpoint:GET:{H}/items/", f"GET {H}/items"),
            "test_item": (f"endpoint:GET:{H}/items/3", f"GET {H}/items/{{item_id}}"),
            "by_base": (f"endpoint:GET:{H}/items/", f"GET {H}/items"),
            "by_path": ("endpoint:GET:/api/v1/items/", None),
            "one_by_base": (f"endpoint:GET:{H}/items/{H}", f"GET {H}/items/{{item_id}}"),
            "one_by_path": (f"endpoint:GET:/api/v1/items/{H}", f"GET {H}/items/{{item_id}}"),
        })

    def test_the_front_links_to_the_backend(self):
        self.assertEqual({("front", "backend", f"GET {H}/items/{H}"), ("front", "backend", f"GET /api/v1/items/{H}"),
                          ("front", "backend", f"GET {H}/items/")},
                         self.builds["repositories"].link_rows("HTTP_CALLS"))


if __name__ == "__main__":
    unittest.main()
