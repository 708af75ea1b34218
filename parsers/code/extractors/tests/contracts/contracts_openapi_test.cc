/*
 * Checks the OpenAPI side of extraction from YAML: the line scanner, the folding of server bases
 * into paths, the recognition of a contract, and the node cells and counts that result. oac_ops
 * renders scanned operations as text for the tables, while oac_cell picks a cell by type from a
 * full extraction. Control characters in keys and file names are covered as well, because both end
 * up inside JSON cells.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace oac = vesk_code_extractors::contracts;
const vesk_core::RepoId OAC_REPO{11};
const vesk_core::NodeId OAC_MODULE =
    vesk_core::NodeId::from_parts("code", OAC_REPO, vesk_core::node_kind::MODULE, "openapi");

// Looks the cell up by type, so the caller does not depend on cell order; a missing cell gives a
// marker string that cannot equal a JSON payload.
std::string oac_cell(const vesk_core::Node& n, vesk_core::CellTypeId t) {
  for (const auto& c : n.cells)
    if (c.kind == t) return c.payload.data;
  return "<none>";
}

std::string oac_ops(std::string_view yaml) {
  std::string out;
  // Fields are method, joined path, path as written, operation id or a dash, and the line of the
  // method key counted from 0.
  for (const oac::Op& op : oac::scan_openapi(yaml))
    out += fmt::format("{}{} {} {} {} {}", out.empty() ? "" : "; ", op.method, op.path, op.raw_path,
                       op.operation_id.value_or("-"), op.line);
  return out;
}

TEST(OpenApiYaml, RootDocumentGivesTheOperationNodeAndCells) {
  const char* doc =
      "openapi: 3.0.0\nservers:\n  - url: https://x.example/shop/\npaths:\n  /users:\n    get:\n"
      "      operationId: listUsers\n";
  auto rec = oac::extract_yaml_contracts(doc, "openapi.yaml", OAC_MODULE, OAC_REPO);
  ASSERT_EQ(rec.nodes.size(), 1u);
  ASSERT_EQ(rec.kind, oac::ContractKind::OpenApi);
  const auto& n = rec.nodes[0];
  EXPECT_EQ(n.id, vesk_core::NodeId::from_parts("code", OAC_REPO, vesk_core::node_kind::DOC_SECTION,
                                                "contract::openapi::GET:/shop/users"));
  EXPECT_EQ(n.confidence, vesk_core::Confidence::Strong);
  // No schema is declared, so there is no fourth cell with fields.
  ASSERT_EQ(n.cells.size(), 3u);
  EXPECT_EQ(oac_cell(n, vesk_core::cell_type::CODE), "GET /shop/users \u2014 listUsers");
  EXPECT_EQ(oac_cell(n, vesk_core::cell_type::POSITION), R"({"file":"openapi.yaml","start_line":5,"end_line":5})");
  EXPECT_EQ(oac_cell(n, vesk_core::cell_type::ORIGIN),
            R"({"provenance":"contract","source":"openapi","method":"GET","path":"/shop/users","raw_path":"/users","operation_id":"listUsers"})");
  // The navigation name leaves out the operation id that the label in the CODE cell carries.
  EXPECT_EQ(rec.nav.names.at(n.id), "GET /shop/users");

  oac::ContractCounts counts;
  counts.record(rec);
  // The same path and method appear twice on purpose: both count as operations but share one id,
  // which gives the collided=1 below.
  auto twice = oac::extract_yaml_contracts(
      "swagger: '2.0'\npaths:\n  /a:\n    get: {}\n  /a:\n    get: {}\n", "specs/001-user-auth/contracts/api.yaml",
      OAC_MODULE, OAC_REPO);
  ASSERT_EQ(twice.feature, "001-user-auth");
  EXPECT_EQ(oac_cell(twice.nodes.at(0), vesk_core::cell_type::ORIGIN),
            R"({"provenance":"contract","source":"openapi","feature":"001-user-auth","method":"GET","path":"/a","raw_path":"/a"})");
  counts.record(twice);
  // The first record adds one operation and the second two, hence ops=3; only the second comes
  // from a spec folder, hence ops=2 on the other line.
  EXPECT_EQ(counts.summary_lines(), (std::vector<std::string>{
                                        "[contract] files=2 ops=3 (openapi=3 asyncapi=0 pact=0 feature_yaml=0) collided=1",
                                        "[sdd] framework=speckit features=1 ops=2"}));
}

TEST(OpenApiYaml, LineScanCases) {
  // Some rows turn on a choice. basePath wins over servers. A server with a template host or
  // without a path adds no prefix. An operationId before the first method is ignored, and within
  // one operation the last wins. x- keys are no paths, and /u at column 0 is not below paths. For
  // //v the joined path is folded to /v while the raw path keeps both slashes.
  struct Case {
    const char* yaml;
    const char* ops;
  } cases[] = {
      // A method key inside an open operation is not an operation; one below a non-method key is.
      {"paths:\n  /u:\n    get:\n      responses:\n        delete: x\n    parameters:\n      delete:\n",
       "GET /u /u - 2; DELETE /u /u - 6"},
      {"servers:\n- url: https://{region}.x/api\npaths:\n  /u:\n    put:\n", "PUT /u /u - 4"},
      {"servers:\n  - url: https://x.example\npaths:\n  /u:\n    put:\n", "PUT /u /u - 4"},
      {"basePath: /api\nservers:\n  - url: /other\npaths:\n  /u:\n    post:\n", "POST /api/u /u - 5"},
      {"servers:\n  -\n    url: http://h:1/api/v1/\npaths:\n  /p:\n    get:\n", "GET /api/v1/p /p - 5"},
      {"paths:\n  x-tags:\n    get:\n  '/items/{id}':\n    Get:\n", "GET /items/{id} /items/{id} - 4"},
      {"paths:\n  /u:\n    operationId: early\n    get:\n      operationId: a\n      operationId: 'b'\n",
       "GET /u /u b 3"},
      // A key line with a trailing comment is still recognised.
      {"servers: # where\n  - url: /base\npaths: # all\n\n  # none\n  /u:\n    head:\n", "HEAD /base/u /u - 6"},
      {"paths:\r\n  //v:\r\n    options:\r\n      operationId: o # c\r\n", "OPTIONS /v //v o 2"},
      {"paths:\n/u:\n  get:\n", ""},
      {"paths: {}\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(oac_ops(c.yaml), c.ops) << c.yaml;

  std::string many = "paths:\n  /p:\n";
  // Each get belongs to the path written before it, so the first is under /p and the next under
  // /p0. Of the 2001 operations 2000 are kept, and the last of these is under /p1998.
  for (int i = 0; i < 2001; ++i) many += fmt::format("    get:\n  /p{}:\n", i);
  auto ops = oac::scan_openapi(many);
  ASSERT_EQ(ops.size(), 2000u);
  EXPECT_EQ(ops.back().raw_path, "/p1998");
}

TEST(OpenApiYaml, PathFoldingAndRecognition) {
  // Exactly one slash ends up between base and path, whatever either side brings; an empty path
  // still gets its slash.
  EXPECT_EQ(oac::join_path("/api", "//users"), "/api/users");
  EXPECT_EQ(oac::join_path("/api/", "users"), "/api/users");
  EXPECT_EQ(oac::join_path("", ""), "/");
  EXPECT_EQ(oac::join_path("/api", ""), "/api/");
  // Spaces, quotes, scheme, host and trailing slash are removed. A relative base stays as it is
  // and gains no leading slash.
  EXPECT_EQ(oac::fold_server_base(" 'https://h:8/api/' "), "/api");
  EXPECT_EQ(oac::fold_server_base("v1/"), "v1");

  // The marker has to stand at column 0 with a numeric version, quoted or not, and may follow
  // other keys. An indented one after a failed match does not count.
  struct Case {
    const char* yaml;
    std::optional<oac::ContractKind> kind;
  } cases[] = {
      {"openapi: \"3.0.3\"\n", oac::ContractKind::OpenApi},
      {"# c\nx: 1\nswagger: 2.0 # v\n", oac::ContractKind::OpenApi},
      {"openapi: three\n  openapi: 3.0.0\n", std::nullopt},
      {"asyncapi: 2.6.0\nopenapi: 3.0.0\n", oac::ContractKind::AsyncApi},
      {"kind: Deployment\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oac::extract_yaml_contracts(c.yaml, "a/b.yaml", OAC_MODULE, OAC_REPO).kind, c.kind) << c.yaml;

  EXPECT_EQ(oac::speckit_feature("specs/001-user-auth/contracts/api.yaml"), "001-user-auth");
  // Refused for two digits instead of three, for a capital in the name, and for a path that ends
  // at contracts without a file.
  for (const char* p : {"specs/01-auth/contracts/api.yaml", "specs/001-User/contracts/api.yaml", "specs/001-auth/contracts"})
    EXPECT_EQ(oac::speckit_feature(p), std::nullopt) << p;

  // A control character in a path key and in the file name still gives valid JSON.
  auto rec = oac::extract_yaml_contracts("openapi: 3.0.0\npaths:\n  \"/a\tb\\\"\":\n    get:\n", "x\t\"y.yaml",
                                         OAC_MODULE, OAC_REPO);
  ASSERT_EQ(rec.nodes.size(), 1u);
  EXPECT_EQ(oac_cell(rec.nodes[0], vesk_core::cell_type::POSITION),
            R"({"file":"x\t\"y.yaml","start_line":3,"end_line":3})");
  // The scanner keeps the backslash of the YAML escape as part of the raw path, so JSON escaping
  // yields one escaped backslash followed by one escaped quote.
  EXPECT_NE(oac_cell(rec.nodes[0], vesk_core::cell_type::ORIGIN).find(R"("raw_path":"/a\tb\\\"")"), std::string::npos);
}

}  // namespace
