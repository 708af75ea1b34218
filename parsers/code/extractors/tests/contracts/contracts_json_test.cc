/*
 * Checks contract extraction from JSON for OpenAPI and AsyncAPI, with most weight on the line
 * given to each operation. The parsed tree carries the content, while lines are located in the
 * source text, so escaped or repeated keys matter. cjs_ops reduces the nodes to label and line for
 * the tables, and the large document bounds both time and node count.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cjs = vesk_code_extractors::contracts;
const vesk_core::RepoId CJS_REPO{14};
const vesk_core::NodeId CJS_MODULE = vesk_core::NodeId::from_parts("code", CJS_REPO, vesk_core::node_kind::MODULE, "m");

// "METHOD path line" of every node, from its label and POSITION cell.
std::string cjs_ops(std::string_view json) {
  auto rec = cjs::extract_json_contract(json, "api.json", CJS_MODULE, CJS_REPO);
  std::string out;
  for (const auto& n : rec.nodes) {
    std::string label = n.cells.at(0).payload.data, pos = n.cells.at(1).payload.data;
    auto s = pos.find("start_line\":") + 12;
    out += (out.empty() ? "" : "; ") + label + " @" + pos.substr(s, pos.find(',', s) - s);
  }
  return out;
}

TEST(JsonContracts, OperationsInTextOrderWithTheirLines) {
  struct Case {
    const char* json;
    const char* ops;
  } cases[] = {
      {"{\"openapi\":\"3.0.0\",\n\"paths\":{\n\"/b\":{\"get\":{}},\n\"/a\":{\"get\":{\"operationId\":\"\"}}}}",
       "GET /b @2; GET /a @3"},
      {"\xEF\xBB\xBF {\"swagger\":\"2.0\",\"basePath\":\"/v2/\",\"x-ext\":{\"/p\":{\"get\":1}},\n\"paths\":{\n"
       "\"/p\":{\"parameters\":[],\n\"Get\":{\"operationId\":\"g\"},\n\"post\":{}},\"x-y\":{\"get\":{}}}}",
       "GET /v2/p \u2014 g @3; POST /v2/p @4"},
      {"{\"openapi\":\"3\",\"servers\":[{\"url\":\"https://h/api\"}],\"paths\":{\"/\\u0061\":{\"get\":{}}}}",
       "GET /api/a @0"},
      {"[{\"openapi\":\"3\",\"paths\":{}}]", ""},
      {"{\"x\":{\"openapi\":\"3\"},\"paths\":{\"/a\":{\"get\":{}}}}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cjs_ops(c.json), c.ops) << c.json;
}

TEST(JsonContracts, AsyncApiOperations) {
  // Version 3 send and receive become publish and subscribe. Operation y is dropped because its
  // channel address is null and z because reply is no known action, while w refers to an
  // undeclared channel and falls back to the name in the reference.
  struct Case {
    const char* json;
    const char* ops;
  } cases[] = {
      {"{\"asyncapi\":\"2.6.0\",\"channels\":{\n\"c\":{\n\"subscribe\":{\"operationId\":\"s\"},\n\"publish\":{}}}}",
       "subscribe c \u2014 s @2; publish c @3"},
      {"{\"asyncapi\":\"3.0.0\",\"channels\":{\"a\":{\"address\":\"user/a\"},\"n\":{\"address\":null},\"e\":{\"address\":\"\"}},"
       "\"operations\":{\n\"x\":{\"action\":\"send\",\"channel\":{\"$ref\":\"#/channels/a\"}},\n"
       "\"y\":{\"action\":\"receive\",\"channel\":{\"$ref\":\"#/channels/n\"}},\n"
       "\"z\":{\"action\":\"reply\",\"channel\":{\"$ref\":\"#/channels/a\"}},\n"
       "\"w\":{\"action\":\"receive\",\"channel\":{\"$ref\":\"#/channels/free\"}}}}",
       "publish user/a \u2014 x @1; subscribe free \u2014 w @4"},
  };
  for (const auto& c : cases) EXPECT_EQ(cjs_ops(c.json), c.ops) << c.json;
}

TEST(JsonContracts, LargeDocumentsLocateInOnePass) {
  std::string json = "{\"openapi\":\"3.0.0\",\"paths\":{";
  for (int i = 0; i < 20000; ++i)
    json += fmt::format("{}\n\"/p{}{}\":{{\"get\":{{\"operationId\":\"o{}\"}}}}", i ? "," : "", i % 7 == 0 ? "\\u0078" : "",
                        i, i);
  json += "}}";
  ASSERT_GT(json.size(), 500000u);
  const auto start = vesk_testing::thread_cpu_clock::now();
  auto rec = cjs::extract_json_contract(json, "big.json", CJS_MODULE, CJS_REPO);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(rec.nodes.size(), 2000u);
  // Paths the locator can find come first, in text order; the escaped ones after all others.
  EXPECT_EQ(rec.nodes[0].cells[1].payload.data, R"({"file":"big.json","start_line":2,"end_line":2})");
  EXPECT_EQ(rec.nodes[0].cells[0].payload.data, "GET /p1 \u2014 o1");

  // The marker sits inside 200000 arrays; the call has to return without a kind instead of running
  // out of stack.
  EXPECT_FALSE(cjs::extract_json_contract(std::string(200000, '[') + "{\"openapi\":1,\"paths\":{}}" +
                                              std::string(200000, ']'),
                                          "deep.json", CJS_MODULE, CJS_REPO)
                   .kind);
}

}  // namespace
