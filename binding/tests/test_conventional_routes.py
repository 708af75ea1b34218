"""ASP.NET conventional routing: an action marked [HttpGet] (or another verb)
without a template, in a controller without [Route], takes the path its
project's controller route pattern gives it: MapDefaultControllerRoute() or
the default pattern reads /Account/Login for AccountController.Login, and
MapControllerRoute(pattern: "admin/{controller=Dashboard}/{action=Index}")
reads /admin/Users/List. No such action is `GET /`. Attribute routes keep
their paths. Built as separate repositories and as one repository of
projects."""

import unittest

from built_services import BothTrees

CSPROJ = '<Project Sdk="Microsoft.NET.Sdk.Web"><PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup></Project>\n'


def controller(ns, name, body, route=None):
    head = f'    [Route("{route}")]\n' if route else ""
    return (f"using Microsoft.AspNetCore.Mvc;\n\nnamespace {ns}.Controllers;\n\n{head}"
            f"public class {name} : Controller\n{{\n{body}}}\n")


WEB = {
    "Web.csproj": CSPROJ,
    "Program.cs": "var builder = WebApplication.CreateBuilder(args);\nvar app = builder.Build();\n"
                  "app.MapDefaultControllerRoute();\napp.Run();\n",
    "Controllers/AccountController.cs": controller("Web", "AccountController",
        "    [HttpGet]\n    public IActionResult Login() => View();\n"
        "    [HttpPost]\n    public IActionResult Login(LoginModel m) => View();\n"
        "    [HttpGet]\n    public async Task<IActionResult> LogoutAsync() => View();\n"
        "    [HttpGet(\"ping\")]\n    public IActionResult Ping() => Ok();\n"),
    "Controllers/HomeController.cs": controller("Web", "HomeController",
        "    [HttpGet]\n    public IActionResult Index() => View();\n"),
    "Controllers/OrdersController.cs": controller("Web", "OrdersController",
        "    [HttpGet]\n    public IActionResult List() => Ok();\n", route="api/[controller]"),
}

ADMIN = {
    "Admin.csproj": CSPROJ,
    "Startup.cs": "public class Startup\n{\n    public void Configure(IApplicationBuilder app)\n    {\n"
                  "        app.UseEndpoints(endpoints =>\n        {\n"
                  "            endpoints.MapControllerRoute(name: \"default\", "
                  "pattern: \"admin/{controller=Dashboard}/{action=Index}/{id?}\");\n        });\n    }\n}\n",
    "Controllers/UsersController.cs": controller("Admin", "UsersController",
        "    [HttpGet]\n    public IActionResult List() => View();\n"
        "    [HttpDelete]\n    public IActionResult Remove(int id) => Ok();\n"),
}

# (project, route, handler)
ROUTES = [
    ("web", "GET /Account/Login", "Web::Controllers::AccountController::Login"),
    ("web", "POST /Account/Login", "Web::Controllers::AccountController::Login"),
    ("web", "GET /Account/Logout", "Web::Controllers::AccountController::LogoutAsync"),
    ("web", "GET /ping", "Web::Controllers::AccountController::Ping"),
    ("web", "GET /Home/Index", "Web::Controllers::HomeController::Index"),
    ("web", "GET /api/orders", "Web::Controllers::OrdersController::List"),
    ("admin", "GET /admin/Users/List", "Admin::Controllers::UsersController::List"),
    ("admin", "DELETE /admin/Users/Remove", "Admin::Controllers::UsersController::Remove"),
]


class ConventionalRoutes(BothTrees):
    REPOS = {"web": WEB, "admin": ADMIN}

    def test_each_action_takes_its_patterns_path(self):
        for name, b in self.builds.items():
            handled = {}
            for r, h in b.edges_of("HANDLED_BY"):
                if r["kind"] == "ROUTE":
                    handled.setdefault(r["qname"], set()).add(h["qname"])
            for project, route, handler in ROUTES:
                qname = f"{route} @{project}" if b.together else route
                with self.subTest(build=name, route=qname):
                    self.assertIn(handler, handled.get(qname, set()), sorted(handled))
            for bare in ("GET /", "POST /", "DELETE /"):
                with self.subTest(build=name, route=bare):
                    self.assertFalse([q for q in handled if q.split(" @")[0] == bare], sorted(handled))


if __name__ == "__main__":
    unittest.main()
