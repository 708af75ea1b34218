// Controller attribute routes, methods and their call sites, minimal-API routes.
#include <gtest/gtest.h>

#include <algorithm>

#include "csharp_test_util.h"

namespace csharp_test {
namespace {

// "VERB /path -> handler qname" for every HANDLED_BY edge, in order.
std::vector<std::string> cs_handled(const CsResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.fp.edges) {
    if (e.category != ec::HANDLED_BY) continue;
    out.push_back(r.fp.nav.qnames.at(e.from) + " -> " + r.fp.nav.qnames.at(e.to));
  }
  return out;
}

// Each method attribute is joined to the class prefix unless its template starts with "/" or "~/".
// In that case it replaces the prefix, so "~/health" gives /health and "/ping" gives /ping.
TEST(CsharpRoutes, ControllerRoutesComposeUnderTheClassPrefix) {
  auto r = cs_parse(
      "[Route(\"api/[controller]\")] public class UsersController : ControllerBase {\n"
      "  [HttpGet(\"{id}\")] public IActionResult Get(int id) => Ok();\n"
      "  [HttpPost] public IActionResult Create() => Ok();\n"
      "  [HttpGet(\"~/health\")] public IActionResult Health() => Ok();\n"
      "  [Microsoft.AspNetCore.Mvc.HttpGetAttribute(\"/ping\")] [Route(\"list\")] public void L() {}\n"
      "  [HttpGet(Name = \"X\")] [AcceptVerbs(\"GET\")] public void N() {}\n}",
      "src::Api::UsersController", "src/Api/UsersController.cs");
  // The order is part of the check: the class's own route comes first, then the methods in source
  // order, with the attributes of one method in the order they are written. [Route("list")] names
  // no verb and so reads as ANY. [HttpGet(Name = "X")] has no template and lands on the bare
  // prefix, and [AcceptVerbs] beside it adds no edge.
  EXPECT_EQ(cs_handled(r), (std::vector<std::string>{
                               "ANY /api/users -> src::Api::UsersController",
                               "GET /api/users/{id} -> src::Api::UsersController::Get",
                               "POST /api/users -> src::Api::UsersController::Create",
                               "GET /health -> src::Api::UsersController::Health",
                               "GET /ping -> src::Api::UsersController::L",
                               "ANY /api/users/list -> src::Api::UsersController::L",
                               "GET /api/users -> src::Api::UsersController::N",
                           }));
  // The log counts method routes, so it says 6 although there are seven edges: the class's own
  // "ANY /api/users" is left out.
  EXPECT_EQ(r.err, "[csharp-routes] composed 6 action routes under '/api/users' in src/Api/UsersController.cs\n");
  const Node* route = r.node(cs_id(nk::ROUTE, "GET /api/users/{id}"));
  EXPECT_EQ(cs_cell(route, ck::ROUTE_METHOD), "GET");
}

// The controller token is replaced by the class name in lower case without its "Controller"
// suffix, in brackets or braces. Literal text keeps its case, so "API/[CONTROLLER]" on
// ItemsController gives /API/items. A token with no known value, such as [area], stays as written.
TEST(CsharpRoutes, TokensMatchInAnyCaseAndOthersStay) {
  struct Case {
    std::string type, tmpl, want;
  };
  // The class route of the second row has no action to fill in, so [action] becomes empty and the
  // slash before it stays: /api/orders/.
  const std::vector<Case> cases = {
      {"ItemsController", "API/[CONTROLLER]", "ANY /API/items"},
      {"OrdersController", "api/[controller]/[action]", "ANY /api/orders/"},
      {"StockController", "{controller}/beta", "ANY /stock/beta"},
      {"ReportsController", "api/[area]/[controller]", "ANY /api/[area]/reports"},
  };
  for (const auto& c : cases) {
    auto r = cs_parse("[Route(\"" + c.tmpl + "\")] class " + c.type + " {}", "m");
    EXPECT_EQ(cs_handled(r), std::vector<std::string>{c.want + " -> " + c.type}) << c.tmpl;
  }
  // On a method route the same token takes the method's name in lower case, so List gives
  // /api/orders/list. back() picks the method's edge, which comes after the class's own.
  auto act = cs_parse("[Route(\"api/[controller]/[action]\")] class OrdersController { [HttpGet] void List() {} }", "m");
  EXPECT_EQ(cs_handled(act).back(), "GET /api/orders/list -> OrdersController::List");
  // A class without a route attribute gets no edge of its own, and its methods compose under "/".
  auto bare = cs_parse("class H { [HttpGet] void A() {} [HttpGet(\"[action]\")] void List() {} }", "m");
  EXPECT_EQ(cs_handled(bare), (std::vector<std::string>{"GET / -> H::A", "GET /list -> H::List"}));
  EXPECT_EQ(bare.err, "[csharp-routes] composed 2 action routes under '/' in src/M.cs\n");
}

// A class gets one route, from its first [Route] with a non-empty literal as positional argument.
// In the fifth row the empty template is passed over, "stable/[controller]" is taken and "later"
// is ignored. Named arguments and constants such as Prefix give no route.
TEST(CsharpRoutes, RouteAttributeNamesAndArguments) {
  struct Case {
    std::string attributes;
    std::vector<std::string> want;
  };
  // The string forms are decoded before they become a path: the doubled quote of the verbatim
  // string becomes one quote, and the triple quotes of the raw string are dropped.
  const std::vector<Case> cases = {
      {"[global::Microsoft.AspNetCore.Mvc.Route(\"g\")]", {"ANY /g -> OrdersController"}},
      {"[RouteAttribute(@\"v\"\"1\")]", {"ANY /v\"1 -> OrdersController"}},
      {"[Route(template: \"named\")]", {}},
      {"[Route(Name = \"named\")]", {}},
      {"[Route(\"\")] [Route(\"stable/[controller]\")] [Route(\"later\")]", {"ANY /stable/orders -> OrdersController"}},
      {"[Authorize, Route(\"\"\"raw\"\"\")]", {"ANY /raw -> OrdersController"}},
      {"[Route(Prefix)]", {}},
  };
  for (const auto& c : cases) {
    auto r = cs_parse(c.attributes + " class OrdersController {}", "m");
    EXPECT_EQ(cs_handled(r), c.want) << c.attributes;
  }
}

// Lambda() and InLocal() are in the source but not in the expected list, which pins that calls
// inside a lambda or a local function are not recorded for Run.
TEST(CsharpMethods, CallQualifiersAndNestedBodies) {
  auto r = cs_parse(
      "class S { void Run(IBus bus, [FromServices] IClock clock) {\n"
      "  Save(); this.Save(); x.Save(); a.b.Save(); base.Save(); Get<int>();\n"
      "  x?.Check(); x!.Check(); a.b?.Check(); x?.A?.B(); this?.Save();\n"
      "  Action f = () => Lambda(); void Local() { InLocal(); }\n} }",
      "m");
  // Each call is flattened to text that starts with its qualifier kind, so one comparison checks
  // both the kind and its parts. A kind the visitor doesn't know prints as "other" and fails the
  // comparison.
  std::vector<std::string> got;
  for (const auto& c : r.fp.calls) {
    std::visit(
        [&](const auto& q) {
          using T = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<T, cq::SelfMethod>) got.push_back("self " + q.name);
          else if constexpr (std::is_same_v<T, cq::Attribute>) got.push_back("attr " + q.base + "." + q.name);
          else if constexpr (std::is_same_v<T, cq::ComplexReceiver>) got.push_back("complex " + q.receiver + "|" + q.name);
          else got.push_back("other");
        },
        c.qualifier);
    EXPECT_EQ(c.from, cs_id(nk::METHOD, "S::Run"));
  }
  // Sorting keeps the test independent of the order in which the walk meets the calls. Repeats
  // stay in the list, so a call recorded twice still fails: the three "self Save" stand for
  // Save(), this.Save() and this?.Save().
  std::sort(got.begin(), got.end());
  // A call on a nullable receiver is a call on the receiver.
  EXPECT_EQ(got, (std::vector<std::string>{"attr x.Check", "attr x.Check", "attr x.Save", "complex Get<int>|",
                                           "complex a.b|Check", "complex a.b|Save", "complex base|Save",
                                           "complex x?.A|B", "self Save", "self Save", "self Save"}));
  // [FromServices] is what makes a parameter count as injected here; the plain IBus parameter
  // gives no reference.
  EXPECT_EQ(r.bare_refs(ec::INJECTS), std::vector<std::string>{"IClock"});
}

// A handler that is a lambda or a longer member path such as this.handlers.Update is tied to the
// enclosing module at once. A handler written as h or OrderHandlers.Delete is left as an
// unresolved reference from the route.
TEST(CsharpMinimalApi, MapCallsBecomeRoutes) {
  auto r = cs_parse(
      "app.MapGet(\"/items\", () => \"ok\");\n"
      "app.MapGroup(\"/api\").MapGroup(\"admin\").MapGet(\"users\", h);\n"
      "app.MapGroup(\"/api\").RequireAuthorization().MapGet(\"/plain\", OrderHandlers.Delete);\n"
      "app.MapPut(\"/x\", this.handlers.Update);\n"
      "app.MapGet($\"/i/{v}\", h); app.MapFallback(\"/f\", h); app.MapGet(\"\", h).WithName(\"A\");\n",
      "src::Program", "Program.cs");
  const NodeId module = cs_id(nk::MODULE, "src::Program");
  EXPECT_EQ(r.edge_count(cs_id(nk::ROUTE, "GET /items"), module, ec::HANDLED_BY), 1u);
  EXPECT_EQ(r.edge_count(cs_id(nk::ROUTE, "PUT /x"), module, ec::HANDLED_BY), 1u);
  // Together with the four references below, these two edges account for the six routes in the log
  // line; MapFallback adds none.
  EXPECT_EQ(r.count(ec::HANDLED_BY), 2u);
  std::vector<std::string> refs;
  for (const auto& u : r.fp.unresolved) {
    ASSERT_EQ(u.category, ec::HANDLED_BY);
    EXPECT_EQ(u.from_module, module);
    const std::string route = r.fp.nav.qnames.at(u.from);
    if (const auto* b = std::get_if<cq::Bare>(&u.qualifier)) refs.push_back(route + " bare " + b->name);
    if (const auto* a = std::get_if<cq::Attribute>(&u.qualifier)) refs.push_back(route + " attr " + a->base + "." + a->name);
  }
  // Group prefixes chain from left to right and gain a missing slash, so "/api", "admin" and
  // "users" give /api/admin/users. A call such as RequireAuthorization() in between keeps the
  // prefix, and an empty path reads as "/".
  std::sort(refs.begin(), refs.end());
  // An interpolated path reads as its template.
  EXPECT_EQ(refs, (std::vector<std::string>{"GET / bare h", "GET /api/admin/users bare h",
                                            "GET /api/plain attr OrderHandlers.Delete", "GET /i/${\u2026} bare h"}));
  EXPECT_EQ(r.err, "[csharp-minimal-api] 6 top-level Map* routes in Program.cs\n");
}

// A variable carries a prefix when it is assigned once from MapGroup with a literal path. A
// computed prefix, a second assignment (twice) and a copy (alias) each lose it, so those routes
// keep just their own path.
TEST(CsharpMinimalApi, GroupVariablesCarryTheirPrefix) {
  // Top-level statements: one scope across statements.
  auto top = cs_parse(
      "var api = app.MapGroup(\"/api/orders\");\n"
      "api.MapGet(\"/\", h);\n"
      "var v1 = api.MapGroup(\"v1\").WithTags(\"Orders\");\n"
      "v1.MapPost(\"items\", h);\n"
      "var dynamic = app.MapGroup(prefix);\n"
      "dynamic.MapGet(\"/d\", h);\n"
      "var twice = app.MapGroup(\"/a\");\n"
      "twice = app.MapGroup(\"/b\");\n"
      "twice.MapGet(\"/t\", h);\n"
      "var alias = api;\n"
      "alias.MapGet(\"/alias\", h);\n"
      "var built = app.MapGet(\"/n\", h);\n",
      "src::Program", "Program.cs");
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // "/" under a group adds nothing, which is why the first route is /api/orders without a slash at
  // its end. v1 stacks on api: /api/orders plus v1 plus items.
  EXPECT_EQ(sorted(top.qnames(nk::ROUTE)), (std::vector<std::string>{"GET /alias", "GET /api/orders", "GET /d", "GET /n",
                                                             "GET /t", "POST /api/orders/v1/items"}));
  // Method bodies: each its own scope.
  auto methods = cs_parse(
      "static class Endpoints {\n"
      "  static void Admin(WebApplication app) { var g = app.MapGroup(\"/admin\"); g.MapDelete(\"/{id}\", h); }\n"
      "  static void Other(WebApplication app) { g.MapGet(\"/b\", h); }\n"
      "}\n",
      "m");
  // Other uses the name g without declaring it, so its route must not pick up the /admin prefix of
  // Admin's g.
  EXPECT_EQ(sorted(methods.qnames(nk::ROUTE)), (std::vector<std::string>{"DELETE /admin/{id}", "GET /b"}));
}

TEST(CsharpMinimalApi, RoutesInMethodBodiesUseTheMethodAsOwner) {
  auto r = cs_parse("static class Endpoints { static void Register(WebApplication app) { "
                    "app.MapPost(\"/orders\", CreateOrder); app.MapGet(\"/a\", () => 1); } }",
                    "m");
  // Inside a method the lambda handler is tied to that method rather than to the module, unlike at
  // top level.
  EXPECT_EQ(r.edge_count(cs_id(nk::ROUTE, "GET /a"), cs_id(nk::METHOD, "Endpoints::Register"), ec::HANDLED_BY), 1u);
  ASSERT_EQ(r.fp.unresolved.size(), 1u);
  EXPECT_EQ(r.fp.unresolved[0].from, cs_id(nk::ROUTE, "POST /orders"));
}

}  // namespace
}  // namespace csharp_test
