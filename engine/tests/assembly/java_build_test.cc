// Java repositories through the whole build: a Spring controller pairs with a
// TypeScript fetch, and imports bind to the modules and types they name.
#include "fixtures/temp_dir.h"
#include "assembly/build_checks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace {

namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

// Two repositories are built together, and the one HTTP pair between them must come from names
// alone: the endpoint built from the fetch and the route built from the Spring annotations.
TEST(JavaPairing, SpringControllerPairsWithTypeScriptFetch) {
  vesk_test::TempDir d;
  // The class-level /api and the method-level /users/{id} are joined, so the route is expected as
  // GET /api/users/{id} and neither part alone would pair.
  vesk_test::write_file(d.path / "svc" / "src" / "main" / "java" / "com" / "acme" / "UserController.java",
        "package com.acme;\n\n@RestController\n@RequestMapping(\"/api\")\npublic class UserController {\n"
        "  @GetMapping(\"/users/{id}\")\n  public User get(@PathVariable long id) { return null; }\n}\n");
  // The fetch passes no options, which makes it a GET; the expected endpoint name carries that
  // method.
  vesk_test::write_file(d.path / "web" / "src" / "users.ts",
        "export async function loadUser(id: string) {\n  return fetch(`/api/users/${id}`);\n}\n");
  const std::vector<std::string> paths = {(d.path / "web").string(), (d.path / "svc").string()};
  const auto built_r = vesk_test::build_captured(paths);
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  // A fatal check, because the lines after it dereference r; the streamed error() is evaluated
  // just when the check fails.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  const auto pairs = vesk_test::http_pairs(*r);
  // The three escaped bytes are the UTF-8 form of an ellipsis. The variable's name is dropped from
  // the endpoint, so ${id} becomes a neutral placeholder that can match the route's {id}.
  const std::string endpoint = "endpoint:GET:/api/users/${\xE2\x80\xA6}";
  // Comparing the whole list also fails on a surplus or repeated pair, not just on a missing one.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{endpoint, "GET /api/users/{id}"}})) << err;
}

TEST(JavaBuild, ImportsAndHeritageBind) {
  vesk_test::TempDir d;
  const stdfs::path repo = d.path / "repo";
  vesk_test::write_file(repo / "a" / "Base.java", "package a;\npublic abstract class Base { }\n");
  vesk_test::write_file(repo / "b" / "Impl.java", "package b;\nimport a.Base;\npublic class Impl extends Base { }\n");
  const auto built_r = vesk_test::build_captured(std::vector<std::string>{repo.string()});
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->graph.repos.size(), 1u);
  const auto& g = r->graph.repos[0];
  std::vector<std::vector<std::string>> got;
  for (const auto& e : g.edges) {
    if (e.category != ec::IMPORTS && e.category != ec::INHERITS_FROM) continue;
    // The at() lookups throw when either end has no recorded qualified name, so an import or
    // heritage edge to an unnamed node fails the test instead of slipping through.
    got.push_back({e.category == ec::IMPORTS ? "IMPORTS" : "INHERITS_FROM", g.nav.qnames.at(e.from),
                   g.nav.qnames.at(e.to)});
  }
  // The order of edges in the graph is not under test; sorting puts IMPORTS before INHERITS_FROM,
  // as M sorts before N.
  std::sort(got.begin(), got.end());
  // Both edges start at the type b::Impl and end at the type a::Base: the import is attributed to
  // the class, not to a separate node for its file.
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"IMPORTS", "b::Impl", "a::Base"},
                     {"INHERITS_FROM", "b::Impl", "a::Base"},
                 }))
      << err;
}

}  // namespace
