/*
 * Routes five in-memory contract and config sources through parse_repo_files without a cache, then
 * checks the parses grouped by language and the totals logged to stderr. The capture wraps only
 * the routing call, so the log checked is that run's.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/route.h"

namespace {

TEST(ContractRouting, YamlContractsBecomeParsesAndTotals) {
  const vesk_parser_go::GoModules no_go_modules;
  const vesk_core::RepoId repo{12};
  std::vector<vesk_engine::route::Source> src = {
      {"openapi.yaml", "openapi: 3.0.0\nservers:\n  - url: https://x.example/shop/\npaths:\n  /users:\n    get:\n"},
      {"specs/002-cart/contracts/cart.yml", "swagger: \"2.0\"\npaths:\n  /c:\n    get: {}\n  /c:\n    get: {}\n"},
      {"k8s/job.yaml", "kind: CronJob\n"},
      {"api/pets.json", "{\"openapi\":\"3.0.0\",\"paths\":{\"/pets\":{\"get\":{}}}}"},
      {"features/billing/feature.yml", "backend_routes: [GET /api/invoices, 'POST /api/invoices?page=1']\n"}};
  testing::internal::CaptureStderr();
  auto out = vesk_engine::route::parse_repo_files(src, repo, no_go_modules, nullptr, "r");
  const std::string err = testing::internal::GetCapturedStderr();
  // Four yaml sources give three parses, as k8s/job.yaml holds only a kind and yields none.
  ASSERT_EQ(out.by_language.at("yaml").size(), 3u);
  ASSERT_EQ(out.by_language.at("json").size(), 1u);
  // Each language's list was sized once, for exactly its parses, though the
  // languages came in runs (yaml, json, yaml).
  for (const auto& [language, parses] : out.by_language) EXPECT_EQ(parses.capacity(), parses.size()) << language;
  // Kinds are keyed by node id, so the sum is 1 from openapi.yaml, 1 from cart.yml and 2 from
  // feature.yml.
  std::size_t sections = 0;
  for (const auto& parse : out.by_language.at("yaml"))
    for (const auto& [id, kind] : parse.nav.kinds) sections += kind == vesk_core::node_kind::DOC_SECTION;
  EXPECT_EQ(sections, 4u);  // the two operations of one key share one id
  // Here ops counts repeats too: 1 + 2 + 1 from the OpenAPI and Swagger files plus 2 feature
  // routes, with cart.yml's second GET /c as the collision.
  EXPECT_NE(err.find("[contract] files=4 ops=6 (openapi=4 asyncapi=0 pact=0 feature_yaml=2) collided=1\n"
                     "[sdd] framework=feature_yaml features=1 ops=2\n[sdd] framework=speckit features=1 ops=2\n"),
            std::string::npos)
      << err;
}

}  // namespace
