// The parse entry: module and file scope, import records and flags, the text
// route scan, the qname debug switch, hostile nesting.
#include <chrono>
#include <cstdlib>

#include "fixtures/cpu_clock.h"
#include "java_test_util.h"
#include "state.h"

namespace java_test {
namespace {

namespace it = vesk_code_domain::import_target;

TEST(JavaEntry, TopLevelTypesDropTheFileStem) {
  struct Case {
    std::string module, expect;
  } cases[] = {
      {"com::acme::Orders::OrderService", "com::acme::Orders::OrderService"},
      {"Main", "Main"},  // no scope: the class shares the module's name, not its kind
  };
  for (const auto& c : cases) {
    const std::string cls = c.module.substr(c.module.rfind(':') == std::string::npos ? 0 : c.module.rfind(':') + 1);
    auto r = parse("package x.y;\nclass " + cls + " {}\n@interface Marker {}\n", c.module);
    EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{c.expect})) << c.module;
    EXPECT_EQ(r.qnames(nk::MODULE), (std::vector<std::string>{c.module}));
    EXPECT_EQ(r.edges(id_of(nk::MODULE, c.module), id_of(nk::CLASS, c.expect), ec::DEFINES).size(), 1u);
    EXPECT_EQ(r.fp.nodes.size(), 2u) << "the annotation type yields nothing";
    EXPECT_EQ(r.err, "") << "no summary line without enums, entities or clients";
  }
}

TEST(JavaEntry, ImportTable) {
  struct Case {
    std::string line;
    std::optional<vesk_code_domain::ImportTarget> target;
  } cases[] = {
      {"import java.util.*;", it::Module{"java::util", std::nullopt}},
      {"import static com.acme.Util.*;", it::Module{"com::acme::Util", std::nullopt}},
      {"import java.util.List;", it::Symbol{"java::util", "List", std::nullopt, 0}},
      {"import static org.apache.http.HttpStatus.SC_OK;",
       it::Symbol{"org::apache::http::HttpStatus", "SC_OK", std::nullopt, 0}},
      {"import Foo;", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse("\n" + c.line + "\n", "a::b::F");
    if (!c.target) {
      EXPECT_TRUE(r.fp.imports.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(r.fp.imports.size(), 1u) << c.line;
    EXPECT_EQ(r.fp.imports[0], (vesk_code_domain::ImportStmt{"a::b::F", *c.target, 1})) << c.line;
  }
}

TEST(JavaEntry, TextRouteScans) {
  // A lower-case verb with a path and a handler is a route only in a file
  // importing a server library that registers routes so; elsewhere it is a
  // map's, a cache's or a request builder's.
  const std::string javalin = "import io.javalin.Javalin;\n";
  struct Case {
    std::string imports, code;
    std::vector<std::string> routes;
  } cases[] = {
      {"", "get(\"/health\") { call.respondText(\"ok\") }", {"GET /health"}},
      {"", "client.get(\"/health\") {", {}},
      {"", "budget(\"/x\") {", {}},
      {"", "get(\"health\") {", {}},
      {javalin, "app.get(\"/users\", ctx -> ctx.result(\"x\"));", {"GET /users"}},
      {"import static spark.Spark.*;\n", "Spark.get(\"/users\", (req, res) -> \"x\");", {"GET /users"}},
      {"import io.jooby.Jooby;\n", "app.get(\"/users\", ctx -> \"x\");", {"GET /users"}},
      {"", "app.get(\"/users\", ctx -> ctx.result(\"x\"));", {}},
      {"", "map.put(\"/login\", \"anon\");", {}},
      {"import java.util.Map;\n", "cache.get(\"/k\", fallback);", {}},
      {"import sparkle.Thing;\n", "app.get(\"/users\", h);", {}},
      {javalin, "client.get(\"/users\").execute();", {}},
      {"", "route().GET(\"/users/{id}\", this::find);", {"GET /users/{id}"}},
      {javalin, "app.post(\"/a\", h); app.post(\"/a\", h);", {"POST /a"}},
      {javalin, "app.delete(\"/a\", h);\nhead(\"/a\")\n) {", {"HEAD /a", "DELETE /a"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.imports + "class T { void f() { " + c.code + " } }", "T");
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.imports << c.code;
    for (const auto& n : r.fp.nodes)
      if (r.fp.nav.kinds.at(n.id) == nk::ROUTE) {
        EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
        ASSERT_EQ(n.cells.size(), 2u);
        EXPECT_EQ(n.cells[1].kind, ck::POSITION);
      }
  }
  // Each route is placed at the line (counted from 0) of its call, a
  // needle's later match too.
  auto placed = parse(javalin + "class T { void f() {\n  app.delete(\"/a\", h);\n  head(\"/b\")\n) {\n"
                                "  app.delete(\"/c\", h); } }", "T", "src/T.java");
  for (const auto& [route, line] : {std::pair{"DELETE /a", 2}, {"HEAD /b", 3}, {"DELETE /c", 5}})
    EXPECT_EQ(cell_text(placed.node(id_of(nk::ROUTE, route)), ck::POSITION),
              fmt::format(R"({{"file":"src/T.java","start_line":{0},"end_line":{0}}})", line))
        << route;
  // A block registration and a chain registration of one route push one id twice.
  auto r = parse(javalin + "app.get(\"/a\", h); get(\"/a\") {}", "T");
  EXPECT_EQ(r.nodes(id_of(nk::ROUTE, "GET /a")).size(), 2u);
}

TEST(JavaEntry, RequestsBuiltInTestsAreNoRoutes) {
  // MockMvc and REST-assured requests read like chain registrations.
  const std::string code =
      "class ArticleTest { void t() {\n"
      "  mvc.perform(MockMvcRequestBuilders.delete(\"/articles/{id}\", 1));\n"
      "  given().when().get(\"/articles/{id}\", 2).then();\n} }\n";
  for (const char* path : {"src/test/java/p/ArticleTest.java", "it/tests/ArticleTest.java"})
    EXPECT_TRUE(parse(code, "p::ArticleTest", path).qnames(nk::ROUTE).empty()) << path;
  // Nor are they elsewhere: no server library that routes so is imported.
  EXPECT_TRUE(parse(code, "p::ArticleTest", "src/main/java/p/Routes.java").qnames(nk::ROUTE).empty());
}

TEST(JavaEntry, QnameDebugSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"0", false}, {"yes", true}, {"", false}};
  for (const auto& c : cases) {
    // The switch is read once per process: each value gets a fresh child.
    EXPECT_EXIT(
        {
          setenv("VESK_QNAME_DEBUG", c.value, 1);
          testing::internal::CaptureStderr();
          auto r = vesk_parser_java::parse_file("class OrderService {}", "src/OrderService.java",
                                                "com::acme::OrderService", REPO);
          const std::string err = testing::internal::GetCapturedStderr();
          const bool line = err.find("[qname] java: 1 top-level types scoped to com::acme (file stem dropped) "
                                     "file=src/OrderService.java\n") != std::string::npos;
          std::exit(r && line == c.on && vesk_parser_java::qname_debug() == c.on ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.value;
  }
}

TEST(JavaEntry, SyntaxErrorsKeepWhatTheGrammarRecovers) {
  auto r = parse("class A { void f( { }\nclass B { void g() {} }\n", "p::A");
  EXPECT_FALSE(r.qnames(nk::MODULE).empty());
  EXPECT_FALSE(r.qnames(nk::CLASS).empty());
}

// Hostile input: deep nesting parses without exhausting the stack, and the
// scans stay linear.
TEST(JavaEntry, HostileInputStaysLinear) {
  const int n = 50000;
  std::string classes;
  for (int i = 0; i < n; ++i) classes += "class C" + std::to_string(i) + " {";
  classes += std::string(n, '}');
  std::string parens = "class P { int f() { return ";
  parens += std::string(n, '(') + "g()" + std::string(n, ')') + "; } }";
  std::string chain = "class Q { void f() { x";
  for (int i = 0; i < n; ++i) chain += ".get()";
  chain += "; } }";
  // Inside a comment, so the time is the scan's, not the grammar's error recovery.
  std::string quotes = "/* ";
  for (int i = 0; i < 200000; ++i) quotes += "get(\"";
  quotes += " */";
  // Every identifier of a deep expression in an enum method is judged by its parent.
  std::string sum = "enum E { A; int f() { return A";
  for (int i = 0; i < n; ++i) sum += " + A";
  sum += "; } }";
  // Repository generics nested deep, and an annotation with many named strings.
  std::string generics = "interface R extends ";
  for (int i = 0; i < n; ++i) generics += "CrudRepository<";
  generics += "User" + std::string(n, '>') + " {}";
  std::string pairs = "class A { @GetMapping(";
  for (int i = 0; i < 20000; ++i) pairs += "p" + std::to_string(i) + " = \"x\", ";
  pairs += "q = 1) void m() {} }";
  for (const std::string* src : {&classes, &parens, &chain, &quotes, &sum, &generics, &pairs}) {
    const auto t0 = vesk_testing::thread_cpu_clock::now();
    auto r = parse(*src, "p::C0");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(vesk_testing::thread_cpu_clock::now() - t0).count();
    EXPECT_LT(ms, 10000) << src->substr(0, 40);
  }
  auto r = parse(classes, "p::C0");
  // Types past the nesting bound get no node.
  EXPECT_EQ(r.qnames(nk::CLASS).size(), vesk_parser_java::MAX_TYPE_DEPTH + 1);
}

}  // namespace
}  // namespace java_test
