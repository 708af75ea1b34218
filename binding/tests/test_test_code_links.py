"""Test code, as the repository marks it, built whole: a request a test sends
pairs only inside its own repository and project, so it links no services,
and a request a test sends makes no route. The markers: the test paths
(tests/, *.test.ts), the files an overlay declares tests ([walk] tests), a
test namespace or test name of the function sending the request (a C# test
project's Api.Tests, a Python test_ function), a C# project whose project
file references a test framework or sets IsTestProject. A test paired with the code it
tests is no link either. The true requests beside them keep their links, and
a route read without a file (a Laravel closure route) counts in its
repository's service when the repository is one service. Built once as
separate repositories and once as one repository of several projects."""

import unittest

from built_services import BothTrees

# (repository, file, text, routes the file declares, endpoints it calls).
FORMS = [
    # The server: an Express service and an ASP.NET one serving the same path.
    ("svc", "package.json", '{"name": "svc", "dependencies": {"express": "4", "supertest": "6"}}\n', set(), set()),
    ("svc", "src/server.js", """const express = require('express');
const app = express();
app.get('/api/items/:id', (req, res) => res.send('x'));
app.get('/e/five/:id', (req, res) => res.send('x'));
module.exports = { app };
""", {"GET /api/items/:id", "GET /e/five/:id"}, set()),
    # A supertest request in a test file, its path built on: a request, no route.
    ("svc", "tests/d.test.ts", """import request from 'supertest';
import { app } from '../src/server';
it('gets five', async () => {
  const id = 5;
  await request(app).get('/e/five/' + id);
  await request(app).get(`/e/five/${id}`).expect(200);
});
""", set(), {"endpoint:GET:/e/five/${…}"}),
    ("Api", "Api.csproj", '<Project Sdk="Microsoft.NET.Sdk.Web"></Project>\n', set(), set()),
    ("Api", "ItemsController.cs", """using Microsoft.AspNetCore.Mvc;
namespace Api;
[ApiController]
[Route("api/items")]
public class ItemsController : ControllerBase {
  [HttpGet("{id}")]
  public IActionResult Get(int id) => Ok(id);
}
""", {"ANY /api/items", "GET /api/items/{id}"}, set()),
    # A C# test project of xunit tests.
    ("Api.Tests", "Api.Tests.csproj", """<Project Sdk="Microsoft.NET.Sdk">
  <ItemGroup>
    <PackageReference Include="xunit" Version="2.4.2" />
    <ProjectReference Include="../Api/Api.csproj" />
  </ItemGroup>
</Project>
""", set(), set()),
    ("Api.Tests", "ItemsControllerTests.cs", """using System.Net.Http;
using Xunit;
namespace Api.Tests;
public class ItemsControllerTests {
  private readonly HttpClient client = new HttpClient();
  [Fact]
  public async void GetsItem() {
    var r = await client.GetAsync($"http://localhost/api/items/{7}");
  }
}
""", set(), {"endpoint:GET:/api/items/${…}"}),
    # C# test projects known only by their project file: a test framework
    # referenced, or the project flagged; no test namespace or test name.
    ("Api.Checks", "Api.Checks.csproj", """<Project Sdk="Microsoft.NET.Sdk">
  <ItemGroup>
    <PackageReference Include="NUnit" Version="4.1.0" />
  </ItemGroup>
</Project>
""", set(), set()),
    ("Api.Checks", "Http/ItemChecks.cs", """using System.Net.Http;
namespace Api.Checks.Http;
public class ItemChecks {
  private readonly HttpClient client = new HttpClient();
  public async void Reads() {
    var r = await client.GetAsync($"http://localhost/api/items/{8}");
  }
}
""", set(), {"endpoint:GET:/api/items/${…}"}),
    ("Probe", "Probe.csproj", """<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><IsTestProject>true</IsTestProject></PropertyGroup>
</Project>
""", set(), set()),
    ("Probe", "Ping.cs", """using System.Net.Http;
namespace Probe;
public class Ping {
  private readonly HttpClient client = new HttpClient();
  public async void Run() {
    var r = await client.GetAsync($"http://localhost/api/items/{9}");
  }
}
""", set(), {"endpoint:GET:/api/items/${…}"}),
    # A JavaScript folder its overlay declares tests.
    ("qa", ".vesk/overlay.toml", 'version = 1\n[walk]\ntests = ["check.js"]\n', set(), set()),
    ("qa", "package.json", '{"name": "qa", "dependencies": {"axios": "1"}}\n', set(), set()),
    ("qa", "check.js", """const axios = require('axios');
async function check(id) { return axios.get(`/api/items/${id}`); }
module.exports = { check };
""", set(), {"endpoint:GET:/api/items/${…}"}),
    # Python test functions sending requests, in a file named as no test.
    ("smoke", "pyproject.toml", '[project]\nname = "smoke"\ndependencies = ["requests"]\n', set(), set()),
    ("smoke", "smoke/checks.py", """import requests

def test_item_is_served():
    assert requests.get(f"http://svc/api/items/{1}").ok
""", set(), {"endpoint:GET:/api/items/${…}"}),
    # A Laravel forum with its Pest feature tests and a closure route.
    ("forum", "composer.json", '{"require": {"laravel/framework": "10"}}\n', set(), set()),
    ("forum", "routes/web.php", """<?php
use Illuminate\\Support\\Facades\\Route;
Route::put('/replies/{reply}', [App\\Http\\Controllers\\RepliesController::class, 'update']);
Route::get('/api/health', function () { return 'ok'; });
""", {"PUT /replies/{reply}", "GET /api/health"}, set()),
    ("forum", "app/Http/Controllers/RepliesController.php", """<?php
namespace App\\Http\\Controllers;
class RepliesController { public function update($reply) { return 1; } }
""", set(), set()),
    ("forum", "tests/Feature/RepliesTest.php", """<?php
test('updates a reply', function () {
    $this->put('/replies/1', ['body' => 'x'])->assertOk();
    $this->get('/forum/threads');
});
it('lists channels', function () {
    $this->get('/forum/channels')->assertOk();
});
""", set(), set()),
    # The true client: a browser app calling both servers and the forum.
    ("web", "package.json", '{"name": "web", "dependencies": {"react": "18"}}\n', set(), set()),
    ("web", "src/items.js", """export function item(id) {
  return fetch(`/api/items/${id}`);
}
export function health() {
  return fetch('/api/health');
}
""", set(), {"endpoint:GET:/api/items/${…}", "endpoint:GET:/api/health"}),
]

REPOS = {}
for _repo, _file, _text, _routes, _endpoints in FORMS:
    REPOS.setdefault(_repo, {})[_file] = _text

ROUTES = set().union(*(routes for *_, routes, _ in FORMS))
ENDPOINTS = {}
for _repo, _file, _text, _routes, _endpoints in FORMS:
    for _e in _endpoints:
        ENDPOINTS.setdefault(_e, set()).add(_repo)

# The one repository of several projects declares its tests in its own overlay.
TOP = {".vesk/overlay.toml": 'version = 1\n[walk]\ntests = ["qa/check.js"]\n'}

# The links of the true client only; the closure route's link stands in
# both builds (the route carries its routes file).
LINKS = {"repositories": {("web", "svc", "GET /api/items/${…}"), ("web", "Api", "GET /api/items/${…}"),
                          ("web", "forum", "GET /api/health")},
         "projects": {("web", "svc", "GET /api/items/${…}"), ("web", "Api", "GET /api/items/${…}"),
                      ("web", "forum", "GET /api/health")}}


class TestCodeLinks(BothTrees):
    REPOS = REPOS
    TOP = TOP

    def test_routes_are_the_servers_only(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(ROUTES, {n["qname"].split(" @")[0] for n in b.of_kind("ROUTE")})

    def test_every_request_is_an_endpoint(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                found = {}
                for n in b.of_kind("ENDPOINT"):
                    found.setdefault(n["qname"].split(" @")[0], 0)
                    found[n["qname"].split(" @")[0]] += 1
                if name == "repositories":
                    self.assertEqual({e: len(r) for e, r in ENDPOINTS.items()}, found)
                else:
                    self.assertEqual(set(ENDPOINTS), set(found))

    def test_tests_link_no_services(self):
        for name, b in self.builds.items():
            with self.subTest(build=name):
                self.assertEqual(LINKS[name], b.link_rows("HTTP_CALLS"))
                self.assertEqual([], [l for l in b.links if l["mechanism"] == "TESTS"])
                self.assertEqual([], [l for l in b.links
                                      if l["from"] in ("qa", "smoke", "Api.Tests", "Api.Checks", "Probe")])

    def test_the_closure_route_counts_in_its_service(self):
        b = self.builds["repositories"]
        import vesk_py  # noqa: F401
        from stderr_capture import captured_stderr
        with captured_stderr():
            services = {s["id"]: s for s in b.graph.service_map()["services"]}
        self.assertEqual(2, services["forum"]["routes"])
        self.assertEqual(1, services["forum"]["inbound"])


def client(namespace, n):
    return f"""using System.Net.Http;
namespace {namespace};
public class Sync {{
  private readonly HttpClient client = new HttpClient();
  public async void Run() {{
    var r = await client.GetAsync($"http://localhost/api/items/{{{n}}}");
  }}
}}
"""


# C# projects whose project file marks no test project: IsTestProject set
# only under a condition, or as item metadata; or a project file not read
# for its mark (a document type, its size, its depth). Their requests are a
# service's and link; a flag under a condition plainly true still marks tests.
SERVED = {
    "Api": {"Api.csproj": FORMS[3][2], "ItemsController.cs": FORMS[4][2]},
    "Worker": {"Worker.csproj": """<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup Condition="'$(Configuration)' == 'Debug'"><IsTestProject>true</IsTestProject></PropertyGroup>
  <PropertyGroup><IsTestProject Condition="'$(CI)' != ''">true</IsTestProject></PropertyGroup>
  <ItemGroup>
    <ProjectReference Include="../Api/Api.csproj"><IsTestProject>true</IsTestProject></ProjectReference>
  </ItemGroup>
</Project>
""", "Sync.cs": client("Worker", 1)},
    "Legacy": {"Legacy.csproj": '<!DOCTYPE Project>\n<Project><PropertyGroup><IsTestProject>true</IsTestProject>'
                                "</PropertyGroup></Project>\n", "Sync.cs": client("Legacy", 2)},
    "Deep": {"Deep.csproj": "<Project>" + "<a>" * 70 + "</a>" * 70 + "</Project>\n", "Sync.cs": client("Deep", 3)},
    "Big": {"Big.csproj": "<Project><!-- " + "x" * (1 << 20) + " --></Project>\n", "Sync.cs": client("Big", 4)},
    "Probe": {"Probe.csproj": """<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup Condition=" 'true' "><IsTestProject Condition="">true</IsTestProject></PropertyGroup>
</Project>
""", "Sync.cs": client("Probe", 5)},
}
SKIPPED = {"Legacy": "doctype", "Deep": "too_deep cap=64", "Big": f"over_cap cap={1 << 20}"}


class ProjectFileTestMarks(unittest.TestCase):
    def test_only_a_plain_property_marks_a_test_project(self):
        import tempfile

        import vesk_py
        from built_services import Built, write_tree
        from stderr_capture import captured_stderr
        channel = "GET /api/items/${…}"
        with tempfile.TemporaryDirectory() as tmp:
            for name in SERVED:
                write_tree(f"{tmp}/apart/{name}", SERVED[name])
                write_tree(f"{tmp}/store/{name}", SERVED[name])
            with captured_stderr() as apart_err:
                apart = Built(vesk_py.generate_many([f"{tmp}/apart/{r}" for r in SERVED]), False)
            with captured_stderr() as store_err:
                store = Built(vesk_py.generate(f"{tmp}/store"), True)
            for build, b, err in (("repositories", apart, apart_err), ("projects", store, store_err)):
                with self.subTest(build=build):
                    self.assertEqual({(r, "Api", channel) for r in ("Worker", "Legacy", "Deep", "Big")},
                                     b.link_rows("HTTP_CALLS"))
                    for name, reason in SKIPPED.items():
                        self.assertIn(f"[tests] skipped project file={b.path(name, name)}.csproj reason={reason}\n",
                                      err[0])
                    self.assertNotIn("Worker.csproj reason=", err[0])


if __name__ == "__main__":
    unittest.main()
