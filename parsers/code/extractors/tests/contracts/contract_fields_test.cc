/*
 * Checks how request and response schemas are flattened into the compact JSON of a node's
 * SCHEMA_FIELDS cell. cfl_doc wraps a schema and its components in a small OpenAPI document,
 * read_json or read_yaml turns text into a YNode tree, and cfl_fields emits one hand-made
 * operation against that tree and returns the cell. The cases compare the text exactly, so field
 * order counts as well. The last test goes through extract_yaml_contracts instead and bounds both
 * the field count and the time taken.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/contracts/contract_fields.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "vesk/core/vocabulary.h"

namespace {

namespace cfl = vesk_code_extractors::contracts;
const vesk_core::RepoId CFL_REPO{13};
const vesk_core::NodeId CFL_MODULE = vesk_core::NodeId::from_parts("code", CFL_REPO, vesk_core::node_kind::MODULE, "m");

// The SCHEMA_FIELDS payload of the single POST /x operation of a tree.
std::string cfl_fields(const cfl::YNode& tree) {
  cfl::ContractNodes rec;
  // The operation is built by hand, so no scanner takes part; its method and path have to match
  // the post entry under /x in the tree, where the schemas are looked up.
  cfl::emit_openapi(rec, {cfl::Op{"POST", "/x", "/x", std::nullopt, 0}}, &tree, "api.json", CFL_MODULE, CFL_REPO);
  // at(0) throws if no node was emitted, while a node without the cell gives the marker string
  // below, so the two outcomes stay distinct.
  for (const auto& c : rec.nodes.at(0).cells)
    if (c.kind == vesk_core::cell_type::SCHEMA_FIELDS) return c.payload.data;
  return "<none>";
}

// Doubled braces are fmt escapes for literal ones; the two single pairs take the arguments. The
// text/plain entry has no schema and comes first, so fields appear only if the lookup goes on to
// the JSON media type after it.
std::string cfl_doc(std::string_view schema, std::string_view components) {
  return fmt::format(
      R"({{"openapi":"3.0.0","paths":{{"/x":{{"post":{{"requestBody":{{"content":{{"text/plain":{{}},"application/vnd.api+json":{{"schema":{}}}}}}}}}}}}},"components":{{"schemas":{}}}}})",
      schema, components);
}

TEST(ContractFields, BodySchemaCases) {
  std::string chain9 = "{", chain8 = "{";
  // In chain9 each of R1 to R9 points to the next and R10 is a string. The body's own $ref to R1
  // is hop one, so R8 is reached by hop eight, and the link to R9 would be the ninth: the expected
  // result leaves it as a $ref field.
  for (int i = 1; i <= 9; ++i) {
    chain9 += fmt::format(R"({}"R{}":{{"$ref":"#/components/schemas/R{}"}})", i == 1 ? "" : ",", i, i + 1);
    chain8 += fmt::format(R"({}"R{}":{{"$ref":"#/components/schemas/R{}"}})", i == 1 ? "" : ",", i, i + 1);
  }
  chain9 += R"(,"R10":{"type":"string"}})";
  // R8 is already the string here, so eight hops resolve it. The two chains pin the hop limit from
  // both sides.
  chain8 = R"({"R1":{"$ref":"#/components/schemas/R2"},"R2":{"$ref":"#/components/schemas/R3"},)"
           R"("R3":{"$ref":"#/components/schemas/R4"},"R4":{"$ref":"#/components/schemas/R5"},)"
           R"("R5":{"$ref":"#/components/schemas/R6"},"R6":{"$ref":"#/components/schemas/R7"},)"
           R"("R7":{"$ref":"#/components/schemas/R8"},"R8":{"type":"string"}})";
  std::string wide = R"({"type":"object","properties":{)";
  // One property more than the limit: p0 to p499 are reported, p500 is dropped and the result is
  // marked truncated.
  for (int i = 0; i < 501; ++i) wide += fmt::format(R"({}"p{}":{{"type":"string"}})", i ? "," : "", i);
  wide += "}}";
  std::string wide_fields;
  for (int i = 0; i < 500; ++i) wide_fields += fmt::format(R"({}{{"name":"p{}","type":"string"}})", i ? "," : "", i);

  // In the allOf row id stays integer, because the first part that defines a field wins over the
  // later number, and the external reference is listed as a $ref field. In the Node row recursion
  // stops on the return to Node, leaving children[] a bare object. In the a~1b%7B row %7B decodes
  // to { and ~1 to /, which gives the component name a/b{.
  struct Case {
    std::string schema, components, fields;
  } cases[] = {
      {R"({"type":"object","required":["id"],"properties":{"id":{"type":"integer"},"name":{"type":"string"}}})", "{}",
       R"({"format":"openapi","request":[{"name":"id","type":"integer","required":true},{"name":"name","type":"string"}]})"},
      {R"({"properties":{"tags":{"type":"array","items":{"type":"string"}},"n":{"type":["string","null"]}}})", "{}",
       R"({"format":"openapi","request":[{"name":"tags[]","type":"string"},{"name":"n","type":"string|null"}]})"},
      {R"({"type":"object","properties":{"orders":{"type":"array","items":{"$ref":"#/components/schemas/Order"}}}})",
       R"({"Order":{"type":"object","properties":{"id":{"type":"integer","format":"int64"}}}})",
       R"~({"format":"openapi","request":[{"name":"orders[]","type":"object"},{"name":"orders[].id","type":"integer(int64)"}]})~"},
      {R"({"allOf":[{"$ref":"#/components/schemas/Base"},{"properties":{"extra":{"type":"string"},"id":{"type":"number"}},"required":["extra"]},{"$ref":"other.yaml#/X"}]})",
       R"({"Base":{"properties":{"id":{"type":"integer"}}}})",
       R"({"format":"openapi","request":[{"name":"$ref","type":"other.yaml#/X"},{"name":"id","type":"integer"},{"name":"extra","type":"string","required":true}]})"},
      {R"({"$ref":"#/components/schemas/Node"})",
       R"({"Node":{"type":"object","properties":{"children":{"type":"array","items":{"$ref":"#/components/schemas/Node"}}}}})",
       R"({"format":"openapi","request":[{"name":"children[]","type":"object"}]})"},
      {R"({"$ref":"#/components/schemas/R1"})", chain9,
       R"({"format":"openapi","request":[{"name":"$ref","type":"#/components/schemas/R9"}]})"},
      {R"({"$ref":"#/components/schemas/R1"})", chain8, R"({"format":"openapi","request":[{"name":"$","type":"string"}]})"},
      {R"({"$ref":"#/components/schemas/a~1b%7B"})", R"({"a/b{":{"oneOf":[{"type":"object"},{"$ref":"#/x/Pet"}]}})",
       R"({"format":"openapi","request":[{"name":"$","type":"oneOf<object|Pet>"}]})"},
      {wide, "{}", R"({"format":"openapi","request":[)" + wide_fields + R"(],"truncated":true})"},
  };
  for (const auto& c : cases) {
    auto tree = cfl::read_json(cfl_doc(c.schema, c.components));
    ASSERT_TRUE(tree) << c.schema;
    EXPECT_EQ(cfl_fields(*tree), c.fields) << c.schema;
  }

  // Swagger 2: a path-level body parameter supplies the request; responses in document order.
  auto swagger = cfl::read_yaml(
      "swagger: '2.0'\npaths:\n  /x:\n    parameters:\n      - in: body\n        name: b\n        schema:\n"
      "          type: object\n          properties:\n            a: {type: string}\n    post:\n      responses:\n"
      "        '200':\n          schema: {type: array, items: {type: integer}}\n        '204':\n          description: none\n");
  // The 204 response has no schema and adds no entry; items of a root array are named [] since no
  // property name precedes them.
  EXPECT_EQ(cfl_fields(swagger),
            R"({"format":"openapi","request":[{"name":"a","type":"string"}],"response:200":[{"name":"[]","type":"integer"}]})");
}

TEST(ContractFields, MutuallyReferencingSchemasStayWithinBudget) {
  constexpr int N = 10000;
  std::string yaml =
      "openapi: 3.0.0\npaths:\n  /x:\n    post:\n      requestBody:\n        content:\n          application/json:\n"
      "            schema:\n              $ref: '#/components/schemas/S0'\ncomponents:\n  schemas:\n";
  // S0 refers to S1 and S3, S1 to S2 and S10, and so on, so the tree doubles at each level. No
  // path repeats a schema within the first four levels, which means the depth bound ends the
  // expansion here, not the recursion check.
  for (int i = 0; i < N; ++i)
    yaml += fmt::format(
        "    S{}:\n      type: object\n      properties:\n        a:\n          $ref: '#/components/schemas/S{}'\n"
        "        b:\n          $ref: '#/components/schemas/S{}'\n",
        i, (i + 1) % N, (i * 7 + 3) % N);
  // The clock starts once the YAML is built, so only reading and extraction are measured.
  const auto start = vesk_testing::thread_cpu_clock::now();
  cfl::ContractNodes rec = cfl::extract_yaml_contracts(yaml, "api.yaml", CFL_MODULE, CFL_REPO);
  const auto took = vesk_testing::thread_cpu_clock::now() - start;
  ASSERT_EQ(rec.nodes.size(), 1u);
  EXPECT_EQ(rec.ops_with_fields, 1u);
  EXPECT_EQ(rec.fields, 30u);  // a and b down to four path segments: 2 + 4 + 8 + 16
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
