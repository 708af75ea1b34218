// Ktor routing blocks and dotted text registrations.
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "kotlin_test_util.h"

namespace kotlin_test {
namespace {

// Enclosing `route` blocks are joined onto the path, giving `/api/beta/items`, and a verb without
// a path takes the prefix itself. A path without a leading slash counts only below such a prefix.
// The empty lists matter as much as the filled ones: `client.get` with a trailing lambda is a
// request, not a route, and `sparkle` must not pass for `spark`.
TEST(KotlinKtorRoutes, Table) {
  struct Case {
    std::string source;
    std::vector<std::string> routes;
  } cases[] = {
      {"val m = routing { get(\"/health\") { } }\n", {"GET /health"}},
      {"fun Application.module() {\n    routing {\n        route(\"/api\") {\n            route(\"/beta\") {\n"
       "                post(\"/items\") { }\n            }\n        }\n    }\n}\n",
       {"POST /api/beta/items"}},
      {"fun a() {\n    route(\"/api\") {\n        get { }\n    }\n}\n", {"GET /api"}},
      {"fun a() {\n    route(\"/api\") {\n        get(\"items\") { }\n    }\n}\n", {"GET /api/items"}},
      {"fun a() {\n    get(\"items\") { }\n    get { }\n}\n", {}},
      {"fun a() {\n    get(\"/x/$id\") { }\n}\n", {"GET /x/$id"}},
      {"fun a() {\n    get(\"/d\") { }\n    get(\"/d\") { }\n}\n", {"GET /d"}},
      {"fun a() {\n    client.get(\"/x\") { }\n}\n", {}},
      // A lower-case verb with a path and a handler registers a route only
      // in a file importing a server library that routes so; elsewhere it is
      // a map's or a cache's (m.put("/health", "anon")).
      {"import io.javalin.Javalin\nfun a() {\n    router.GET(\"/users\", handler)\n    app.get(\"/list\", ctx)\n"
       "    app.get(\"/no\") { }\n    app.get(\"rel\", h)\n}\n",
       {"GET /users", "GET /list"}},
      {"fun a() {\n    router.GET(\"/users\", handler)\n    app.get(\"/list\", ctx)\n    app.get(\"/no\") { }\n"
       "    app.get(\"rel\", h)\n    m.put(\"/health\", \"anon\")\n}\n",
       {"GET /users"}},
      {"import spark.Spark\nfun a() { Spark.get(\"/s\", route) }\n", {"GET /s"}},
      {"import sparkle.Thing\nfun a() { x.get(\"/s\", route) }\n", {}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse(c.source);
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.source;
  }
}

// The route read from the routing block has a position and a handler; the one matched in text,
// `router.GET`, has neither.
TEST(KotlinKtorRoutes, PositionConfidenceAndHandler) {
  auto r = kt_parse(
      "fun Application.module() {\n    routing {\n        route(\"/api\") {\n            get(\"items\") { }\n"
      "        }\n    }\n}\n\nfun other() {\n    router.GET(\"/t\", h)\n}\n",
      "app::Main");
  const NodeId route = kt_id(nk::ROUTE, "GET /api/items");
  const Node* n = r.node(route);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(kt_cell(n, ck::ROUTE_METHOD), "GET");
  EXPECT_NE(kt_cell(n, ck::POSITION), "<none>");
  // The handler is the function around the routing block, as the lambda itself has no node.
  EXPECT_EQ(r.edges(route, kt_id(nk::FUNCTION, "app::Main::module"), ec::HANDLED_BY), 1u);
  const Node* text_route = r.node(kt_id(nk::ROUTE, "GET /t"));
  ASSERT_NE(text_route, nullptr);
  EXPECT_EQ(kt_cell(text_route, ck::POSITION), "<none>");
  EXPECT_EQ(r.fp.edges.size(), 3u) << "two DEFINES and one HANDLED_BY; text routes have no edge";
}

TEST(KotlinKtorRoutes, LongLinesStayLinear) {
  // Each unit opens a string, call or block that is never closed, repeated on one line up to a
  // million bytes. A scan that ran to the end of the line from every start would be quadratic: the
  // seven-byte `get("/a` alone offers some 143,000 starts.
  for (const std::string unit : {std::string("get(\"/a"), std::string(".GET(\"/"), std::string("route(\"/a\") {")}) {
    std::string src = "fun a() {\n";
    while (src.size() < 1'000'000) src += unit;
    src += "\n}\n";
    const auto start = vesk_testing::thread_cpu_clock::now();
    // The result is dropped: `kt_parse` already checks that the parse succeeded, and only the time
    // matters here.
    kt_parse(src);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(20)) << unit;
  }
}

}  // namespace
}  // namespace kotlin_test
