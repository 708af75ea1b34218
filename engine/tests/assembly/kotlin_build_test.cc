// Kotlin through the whole build: a Retrofit client pairs with a Ktor server,
// imports bind, and the per-repository summary lines are written.
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace kotlin_build_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// The client's interface and the server's route sit in separate repositories, so the pair can
// appear just among the merged graph's cross edges.
TEST(KotlinPairing, RetrofitClientPairsWithKtorRoute) {
  vesk_test::TempDir d;
  // The Retrofit path has no leading slash, while the endpoint is expected as /users/{id}; without
  // that normalisation it would not equal the server's path.
  vesk_test::write_file(d.path / "app" / "src" / "main" / "kotlin" / "com" / "acme" / "Api.kt",
                        "package com.acme\n\nimport retrofit2.http.GET\nimport com.acme.model.User\n\n"
                        "interface Api {\n    @GET(\"users/{id}\")\n    suspend fun user(id: String): User\n}\n");
  vesk_test::write_file(d.path / "app" / "src" / "main" / "kotlin" / "com" / "acme" / "model" / "User.kt",
                        "package com.acme.model\n\ndata class User(val id: String)\n");
  // The route is declared inside the nested routing block of an extension function, so it has to
  // be found below the top level of the file.
  vesk_test::write_file(d.path / "svc" / "src" / "Server.kt",
                        "package svc\n\nimport io.ktor.server.routing.*\n\nfun Application.module() {\n"
                        "    routing {\n        get(\"/users/{id}\") {\n            call.respond(\"x\")\n        }\n"
                        "    }\n}\n");
  const std::vector<std::string> paths = {(d.path / "app").string(), (d.path / "svc").string()};
  const auto built_r = vesk_test::build_captured(paths);
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());
  // A build may return a result and still have logged trouble, so the captured text is searched as
  // well.
  EXPECT_EQ(err.find("PANIC"), std::string::npos) << err;
  // The count of two matches the app repository, Api.kt plus User.kt; svc holds a single Kotlin
  // file.
  EXPECT_NE(err.find("[kotlin] entities: 2 file(s)"), std::string::npos) << err;
  // The summary line is expected even with a count of zero, so a run that finds no Ktor client
  // calls still leaves a trace.
  EXPECT_NE(err.find("[kotlin-ktor-client] endpoints=0"), std::string::npos) << err;

  // Names are gathered over all repositories first, because the two ends of a cross edge belong to
  // different ones. A node without a qualified name is stored as an empty string.
  std::map<vesk_core::NodeId, std::string> names;
  bool import_bound = false;
  for (const auto& g : r->graph.repos) {
    for (const auto& n : g.nodes) names[n.id] = g.nav.qnames.contains(n.id) ? g.nav.qnames.at(n.id) : "";
    // Matching the end of the name accepts a prefix taken from the source directories, such as
    // src::main::kotlin, in front of the package path.
    for (const auto& e : g.edges)
      if (e.category == ec::IMPORTS && g.nav.qnames.contains(e.to) && g.nav.qnames.at(e.to).ends_with("com::acme::model::User"))
        import_bound = true;
  }
  // Collected purely as the failure message for the check below: it lists the import edges that
  // were made when the wanted one is absent.
  std::string imports_seen;
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges)
      if (e.category == ec::IMPORTS) imports_seen += names[e.from] + " -> " + names[e.to] + "\n";
  EXPECT_TRUE(import_bound) << imports_seen;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Indexing with [] yields an empty name for an unknown node, so a badly bound edge shows up as a
  // mismatch in the comparison rather than as an exception.
  for (const auto& e : r->graph.cross_edges)
    if (e.category == ec::HTTP_CALLS) pairs.emplace_back(names[e.from], names[e.to]);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"endpoint:GET:/users/{id}", "GET /users/{id}"}}))
      << err;
}

}  // namespace
}  // namespace kotlin_build_test
