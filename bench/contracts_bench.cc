// Extraction time of a generated 2,000-operation OpenAPI document, written in
// YAML and in JSON, whose operations share component schemas.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

constexpr int OPS = 2000;
constexpr int SCHEMAS = 50;
const vesk_core::RepoId BENCH_REPO{1};
// Needs BENCH_REPO to be defined above it: globals of one source file that are initialized at run
// time are initialized in the order of their definition.
const vesk_core::NodeId BENCH_MODULE =
    vesk_core::NodeId::from_parts("code", BENCH_REPO, vesk_core::node_kind::MODULE, "api");

std::string yaml_document() {
  std::string out = "openapi: 3.0.0\nservers:\n  - url: https://api.example/v1\npaths:\n";
  // Operation i takes schema i % 50 as its request and the next one as its response, so operation
  // 49 uses S49 and S0. Each schema is thus referenced by 40 requests and 40 responses.
  for (int i = 0; i < OPS; ++i)
    out += fmt::format(
        "  /r{}:\n    post:\n      operationId: op{}\n      requestBody:\n        content:\n          application/json:\n"
        "            schema:\n              $ref: '#/components/schemas/S{}'\n      responses:\n        '200':\n"
        "          content:\n            application/json:\n              schema:\n"
        "                $ref: '#/components/schemas/S{}'\n",
        i, i, i % SCHEMAS, (i + 1) % SCHEMAS);
  out += "components:\n  schemas:\n";
  // Each schema's next property refers to the following schema and S49 refers back to S0, so the
  // references form a ring and following them without a stop would not end. Doubled braces in the
  // format text produce single ones.
  for (int s = 0; s < SCHEMAS; ++s)
    out += fmt::format(
        "    S{}:\n      type: object\n      required: [id]\n      properties:\n        id: {{type: integer, format: int64}}\n"
        "        name: {{type: string}}\n        tags: {{type: array, items: {{type: string}}}}\n"
        "        next:\n          $ref: '#/components/schemas/S{}'\n",
        s, (s + 1) % SCHEMAS);
  return out;
}

// Describes the same operations and schemas as yaml_document, so a change to one must be made in
// the other for the two timings to stay comparable.
std::string json_document() {
  std::string out = R"({"openapi":"3.0.0","servers":[{"url":"https://api.example/v1"}],"paths":{)";
  // The separator comes before each entry except the first, because JSON allows no trailing comma.
  for (int i = 0; i < OPS; ++i)
    out += fmt::format(
        R"({}"/r{}":{{"post":{{"operationId":"op{}","requestBody":{{"content":{{"application/json":{{"schema":{{"$ref":"#/components/schemas/S{}"}}}}}}}},"responses":{{"200":{{"content":{{"application/json":{{"schema":{{"$ref":"#/components/schemas/S{}"}}}}}}}}}}}}}})",
        i ? ",\n" : "\n", i, i, i % SCHEMAS, (i + 1) % SCHEMAS);
  out += R"(},"components":{"schemas":{)";
  for (int s = 0; s < SCHEMAS; ++s)
    out += fmt::format(
        R"({}"S{}":{{"type":"object","required":["id"],"properties":{{"id":{{"type":"integer","format":"int64"}},"name":{{"type":"string"}},"tags":{{"type":"array","items":{{"type":"string"}}}},"next":{{"$ref":"#/components/schemas/S{}"}}}}}})",
        s ? "," : "", s, (s + 1) % SCHEMAS);
  // Closes schemas, components and the root object, in that order; paths was closed where
  // components began.
  return out + "}}}";
}

void BM_ContractYaml2000(benchmark::State& state) {
  const std::string doc = yaml_document();
  for (auto _ : state) {
    auto rec = vesk_code_extractors::contracts::extract_yaml_contracts(doc, "api.yaml", BENCH_MODULE, BENCH_REPO);
    benchmark::DoNotOptimize(rec.nodes.size());
  }
  // Total bytes let the library report throughput, which allows for the two formats having
  // different lengths for the same content.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ContractYaml2000)->Unit(benchmark::kMillisecond);

void BM_ContractJson2000(benchmark::State& state) {
  const std::string doc = json_document();
  for (auto _ : state) {
    auto rec = vesk_code_extractors::contracts::extract_json_contract(doc, "api.json", BENCH_MODULE, BENCH_REPO);
    benchmark::DoNotOptimize(rec.nodes.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ContractJson2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
