/*
 * Checks how backend_routes lists in feature files become contract nodes. The first test follows
 * an inline list through extraction and counting to the summary line; the second calls
 * extract_feature_yaml directly and rebuilds method, path, group and line from each node's cells.
 * Both the file path and the content decide whether a file counts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cfy = vesk_code_extractors::contracts;
const vesk_core::RepoId CFY_REPO{16};
const vesk_core::NodeId CFY_MODULE = vesk_core::NodeId::from_parts("code", CFY_REPO, vesk_core::node_kind::MODULE, "m");

TEST(FeatureYaml, InlineRoutesGiveNodesAndTheSddLine) {
  auto rec = cfy::extract_yaml_contracts("backend_routes: [GET /api/invoices, 'POST /api/invoices?page=1']\n",
                                         "features/billing/feature.yml", CFY_MODULE, CFY_REPO);
  ASSERT_EQ(rec.kind, cfy::ContractKind::FeatureYaml);
  ASSERT_EQ(rec.nodes.size(), 2u);
  EXPECT_EQ(rec.nodes[0].id, vesk_core::NodeId::from_parts("code", CFY_REPO, vesk_core::node_kind::DOC_SECTION,
                                                           "contract::features::billing::feature::GET:/api/invoices"));
  // The query string is cut off, and here raw_path in the origin cell loses it too.
  EXPECT_EQ(rec.nodes[1].cells[0].payload.data, "POST /api/invoices");
  EXPECT_EQ(rec.nodes[1].cells[1].payload.data, R"({"file":"features/billing/feature.yml","start_line":0,"end_line":0})");
  EXPECT_EQ(rec.nodes[1].cells[2].payload.data,
            R"({"provenance":"contract","source":"feature_yaml","feature":"billing","method":"POST","path":"/api/invoices","raw_path":"/api/invoices"})");
  cfy::ContractCounts counts;
  counts.record(rec);
  // Entry 1 is the summary line for features; both routes belong to the one feature billing.
  EXPECT_EQ(counts.summary_lines().at(1), "[sdd] framework=feature_yaml features=1 ops=2");
}

TEST(FeatureYaml, BlockCases) {
  // In the first row get /a folds to GET /a and is dropped as a duplicate. In the second the
  // unknown method, the path without a leading slash and the mapping entry give no node. The last
  // three are refused for a missing backend_routes key, an empty feature directory and a directory
  // that is not named features.
  struct Case {
    const char* path;
    const char* yaml;
    const char* routes;  // "METHOD path group line"
  } cases[] = {
      {"features/b/feature.yaml", "backend_routes:\n  - GET /a\n  - get /a\n  - GET /b # legacy\n", "GET /a - 1; GET /b - 3"},
      {"features/b/feature.yaml",
       "backend_routes:\n  - GET /top\n  invoices:\n  - GET /api/invoices\n  admin: [DELETE /api/admin/cache]\n"
       "  - FETCH /x\n  - GET api/x\n  - method: GET\nother: 1\n",
       "GET /top - 1; GET /api/invoices invoices 3; DELETE /api/admin/cache admin 4"},
      {"features/b/feature.yaml", "name: b\n", "<not a feature file>"},
      {"features//feature.yaml", "backend_routes: [GET /a]\n", "<not a feature file>"},
      {"feature/b/feature.yaml", "backend_routes: [GET /a]\n", "<not a feature file>"},
  };
  for (const auto& c : cases) {
    auto rec = cfy::extract_feature_yaml(c.yaml, c.path, CFY_MODULE, CFY_REPO);
    // An empty optional means the file was refused, which differs from an accepted file without
    // routes, for which the string stays empty.
    std::string got = rec ? "" : "<not a feature file>";
    if (rec)
      for (const auto& n : rec->nodes) {
        const std::string& origin = n.cells[2].payload.data;
        auto g = origin.find("\"group\":\"");
        // The search text is 9 characters long, so g + 9 is where the value starts and the next
        // quote ends it.
        std::string group = g == std::string::npos ? "-" : origin.substr(g + 9, origin.find('"', g + 9) - g - 9);
        const std::string& pos = n.cells[1].payload.data;
        // Skips the 12 characters of the key, its quote and the colon; the value then runs up to
        // the comma, so start_line":3, gives 3.
        auto s = pos.find("start_line\":") + 12;
        got += fmt::format("{}{} {} {}", got.empty() ? "" : "; ", n.cells[0].payload.data, group,
                           pos.substr(s, pos.find(',', s) - s));
      }
    EXPECT_EQ(got, c.routes) << c.yaml;
  }
}

}  // namespace
