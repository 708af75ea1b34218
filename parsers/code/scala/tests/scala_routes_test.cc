// Path directives and http4s patterns found in Scala text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_scala/parse.h"
#include "../src/routes.h"

namespace scala_routes_test {
namespace {

std::vector<std::string> scala_routes(const std::string& src) {
  auto r = vesk_parser_scala::parse_file(src, "R.scala", "app::R", vesk_core::RepoId{12});
  EXPECT_TRUE(r.has_value());
  std::vector<std::string> out;
  if (!r) return out;
  for (const auto& n : r->nodes)
    if (r->nav.kinds.at(n.id) == vesk_core::node_kind::ROUTE) out.push_back(r->nav.qnames.at(n.id));
  return out;
}

TEST(ScalaRoutes, Table) {
  struct Case {
    std::string source;
    std::vector<std::string> routes;
  } cases[] = {
      {"val r = path(\"users\") { get { complete(\"x\") } }", {"ANY /users"}},
      {"val r = path(\"api\" / \"users\")", {"ANY /api"}},
      {"val r = path(Segment / \"items\")", {"ANY /items"}},
      {"val r = path(Segment)\nval s = pathPrefix(\"api\")", {}},
      {"val r = path(\"users/{id}\")\nval s = path(\"\")", {}},
      {"val r = path(\"" + std::string(257, 'a') + "\")", {}},
      {"case GET -> Root / \"users\" / IntVar(userId) / \"orders\" =>", {"GET /users/:id/orders"}},
      {"case POST -> Root / \"users\" / name =>", {"POST /users/:name"}},
      {"case GET -> Root =>", {"GET /"}},
      {"case req @ DELETE -> Root / \"items\" / UUIDVar(id) =>", {"DELETE /items/:id"}},
      {"case GET->Root =>\ncase get -> Root =>", {}},
      {"path(\"users\")\npath(\"users\")\ncase GET -> Root / \"users\" =>", {"ANY /users", "GET /users"}},
      {"// case GET -> Root / \"c\" =>", {"GET /c"}},
  };
  const std::string akka = "import akka.http.scaladsl.server.Directives._\n";
  for (const auto& c : cases) EXPECT_EQ(scala_routes(akka + c.source), c.routes) << c.source;
}

TEST(ScalaRoutes, PathDirectivesOfTheRoutingDsl) {
  // path(...) is Akka's, Pekko's or Spray's directive only in a file naming
  // their routing package, and only as a name of its own.
  struct Case {
    std::string source;
    std::vector<std::string> routes;
  } cases[] = {
      {"object Boot { val cp = classpath(\"conf/app.conf\"); val p = path(\"users\") }", {}},
      {"import akka.http.scaladsl.server.Directives._\nval cp = classpath(\"conf\")\nval r = my_path(\"x\")", {}},
      {"import org.apache.pekko.http.scaladsl.server.Route\nval r = Directives.path(\"p\")", {"ANY /p"}},
      {"class R {\n  import akka.http.scaladsl.server.Directives._\n  val r = path(\"nested\")\n}", {"ANY /nested"}},
      {"import spray.routing._\nval r = path(\"s\")", {"ANY /s"}},
      {"case GET -> Root / \"h4s\" =>", {"GET /h4s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scala_routes(c.source), c.routes) << c.source;
}

// The scans alone: the pinned grammar's own scanner reads the column of each
// token, which is slow on one very long line whatever the scans do.
TEST(ScalaRoutes, LongLinesStayLinear) {
  for (const std::string unit : {std::string("path("), std::string("GET -> Root /"), std::string("GET -> Root / \"")}) {
    std::string src = "import akka.http.scaladsl.server.Directives._\n";
    while (src.size() < 1'000'000) src += unit;
    std::vector<vesk_core::Node> nodes;
    vesk_code_domain::CodeNav nav;
    vesk_parser_scala::RouteSink sink{nodes, nav, {}};
    const auto start = vesk_testing::thread_cpu_clock::now();
    vesk_parser_scala::scan_path_directives(src, vesk_core::RepoId{12}, sink);
    vesk_parser_scala::scan_http4s(src, vesk_core::RepoId{12}, sink);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(20)) << unit;
  }
}

}  // namespace
}  // namespace scala_routes_test
