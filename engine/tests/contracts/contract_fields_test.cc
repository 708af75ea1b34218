// The contract field diff over hand-made graphs.
#include "vesk/engine/contracts/contract_fields.h"

#include <gtest/gtest.h>

#include "contracts/contract_graph.h"

namespace {

using namespace contract_graph;
using vesk_engine::contracts::contract_fields;
using vesk_engine::contracts::FieldDiffRow;
using vesk_engine::contracts::path_match;

// "pairing key producer>consumer status note"
std::string brief(const FieldDiffRow& r) {
  // The note is appended only when the row has one, so an identical row ends at its status.
  return std::string(r.pairing) + " " + r.key + " " + r.producer.qname + ">" + r.consumer.qname + " " +
         std::string(r.status) + (r.note ? " " + std::string(*r.note) : "");
}
std::vector<std::string> briefs(const std::vector<FieldDiffRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(brief(r));
  return out;
}

// Provider and consumer declare the same integer id and differ in format alone, so a route row
// built from them comes out identical and the test is about pairing.
constexpr const char* OPENAPI_USER = R"({"format":"openapi","response:200":[{"name":"id","type":"integer"}]})";
constexpr const char* PACT_USER = R"({"format":"pact","response:200":[{"name":"id","type":"integer"}]})";

// The literal /users/me beats the templates for its own request, since it needs no placeholder.
// /users/42 fits two GET templates with one placeholder each, and the tie is kept as two rows. The
// pact methods are upper case and the OpenAPI ones lower case, so letter case must not keep a pair
// apart, while the POST operation must stay out.
TEST(ContractFields, RoutesPairByMethodAndLeastPlaceholders) {
  Repo api;
  api.g.repo = vesk_core::RepoId{1};
  operation(api, 10, "op:get /users/{id}", "api.yaml", openapi("get", "/users/{id}"), OPENAPI_USER);
  operation(api, 11, "op:get /users/{userId}", "api.yaml", openapi("get", "/users/{userId}"), OPENAPI_USER);
  operation(api, 12, "op:get /users/me", "api.yaml", openapi("get", "/users/me"), OPENAPI_USER);
  operation(api, 13, "op:post /users/{id}", "api.yaml", openapi("post", "/users/{id}"), OPENAPI_USER);
  Repo web;
  web.g.repo = vesk_core::RepoId{2};
  operation(web, 20, "pact:GET /users/42", "pact.json", pact("GET", "/users/42"), PACT_USER);
  operation(web, 21, "pact:GET /users/me", "pact.json", pact("GET", "/users/me"), PACT_USER);
  const auto rows = contract_fields(answers_fixture::merged({std::move(api), std::move(web)}));
  // Rows are expected in key order: m sorts before the brace, and {id} before {userId}. The key
  // takes the provider's path, even though the request was for /users/42.
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{
                              "route GET /users/me op:get /users/me>pact:GET /users/me identical",
                              "route GET /users/{id} op:get /users/{id}>pact:GET /users/42 identical",
                              "route GET /users/{userId} op:get /users/{userId}>pact:GET /users/42 identical",
                          }));
  EXPECT_EQ(rows[0].producer.format, "openapi");
  EXPECT_EQ(rows[0].producer.file, std::optional<std::string>("api.yaml"));
  EXPECT_EQ(rows[0].producer.line, std::optional<std::int64_t>(1));
  // Equal templates match at cost 0, which is still a match; nullopt means none, as /users/me/x
  // has one segment more than /users/{}.
  EXPECT_EQ(path_match("/users/{}", "/users/{}"), std::optional<std::size_t>(0));
  EXPECT_EQ(path_match("/users/{}", "/users/me/x"), std::nullopt);
}

// The consumer reads a 404 with a string field error. A provider's 4XX section, in either letter
// case, stands in for 404. The default section does too, but here it is empty, so error is
// undeclared and the row breaks. A 200 section is no substitute, which leaves the status unknown.
TEST(ContractFields, ResponseSectionsFallBackByStatusClass) {
  const std::string interaction = R"({"format":"pact","response:404":[{"name":"error","type":"string"}]})";
  struct Case {
    const char* provider;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({"format":"openapi","response:4XX":[{"name":"error","type":"string"}]})", "identical"},
      {R"({"format":"openapi","response:4xx":[{"name":"error","type":"string"}]})", "identical"},
      {R"({"format":"openapi","response:default":[]})", "breaking"},
      {R"({"format":"openapi","response:200":[]})", "unknown"},
  };
  for (const Case& c : cases) {
    Repo r;
    operation(r, 1, "op", "api.yaml", openapi("get", "/x"), std::string(c.provider));
    operation(r, 2, "pact", "pact.json", pact("get", "/x"), interaction);
    const auto rows = contract_fields(answers_fixture::merged({std::move(r)}));
    ASSERT_EQ(rows.size(), 1u) << c.provider;
    EXPECT_EQ(rows[0].status, c.want) << c.provider;
    // An unknown row still has to say why: its one change names the consumer's section, not the
    // provider's 200.
    if (std::string_view(c.want) == "unknown") {
      ASSERT_EQ(rows[0].changes.size(), 1u);
      EXPECT_EQ(rows[0].changes[0].rule, "section_undeclared");
      EXPECT_EQ(rows[0].changes[0].section, "response:404");
    }
  }
}

// /orders/ and orders meet under the trimmed key, with the publishing side as producer. The
// operations on other match just as well, but both come from c.yaml, so they give no row.
TEST(ContractFields, ChannelsTrimSlashesAndSkipOneFile) {
  const std::string payload = R"({"format":"asyncapi","payload":[{"name":"id","type":"string"}]})";
  Repo r;
  operation(r, 1, "pub", "a.yaml", asyncapi("publish", "/orders/"), payload);
  operation(r, 2, "sub", "b.yaml", asyncapi("subscribe", "orders"), payload);
  operation(r, 3, "pub2", "c.yaml", asyncapi("publish", "other"), payload);
  operation(r, 4, "sub2", "c.yaml", asyncapi("subscribe", "other"), payload);
  const auto rows = contract_fields(answers_fixture::merged({std::move(r)}));
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{"channel orders pub>sub identical"}));
}

// A side with two differing payloads cannot be compared, JSON Schema is not a supported format for
// copies, and the Avro pair is judged once for each linked direction.
TEST(ContractFields, SchemaCopies) {
  Repo r;
  // Conflicting payloads on one side.
  message(r, 1, "message:proto:shop.A", "a.proto",
          {R"({"format":"proto","fields":[]})", R"({"format":"proto","fields":[{"name":"x"}]})"});
  message(r, 2, "message:proto:copy.A", "b.proto", {R"({"format":"proto","fields":[]})"});
  // An Avro copy whose two directions differ, linked both ways.
  message(r, 3, "message:avro:shop.U", "u.avsc", {R"({"format":"avro","fields":[{"name":"a","type":"int"}]})"});
  message(r, 4, "message:avro:copy.U", "v.avsc",
          {R"({"format":"avro","fields":[{"name":"a","type":"int"},{"name":"b","type":"int"}]})"});
  // A JSON Schema copy.
  message(r, 5, "message:jsonschema:S", "s.json", {R"({"format":"jsonschema","fields":[]})"});
  message(r, 6, "message:jsonschema:S2", "t.json", {R"({"format":"jsonschema","fields":[{"name":"q"}]})"});
  // Types 3 and 4 are linked both ways and give two rows; the self edge on 6 must give none.
  r.edge(1, 2, vesk_core::edge_category::SHARES_SCHEMA)
      .edge(4, 3, vesk_core::edge_category::SHARES_SCHEMA)
      .edge(3, 4, vesk_core::edge_category::SHARES_SCHEMA)
      .edge(5, 6, vesk_core::edge_category::SHARES_SCHEMA)
      .edge(6, 6, vesk_core::edge_category::SHARES_SCHEMA);
  const auto rows = contract_fields(answers_fixture::merged({std::move(r)}));
  // v.avsc adds b without a default. Reading u.avsc data as v.avsc breaks, as nothing supplies b;
  // the other way round is compatible, as the extra b is ignored. Both directions keep the key
  // shop.U.
  EXPECT_EQ(briefs(rows), (std::vector<std::string>{
                              "schema_copy S message:jsonschema:S>message:jsonschema:S2 unknown unsupported_format",
                              "schema_copy shop.A message:proto:shop.A>message:proto:copy.A unknown conflicting_fields",
                              "schema_copy shop.U message:avro:shop.U>message:avro:copy.U breaking",
                              "schema_copy shop.U message:avro:copy.U>message:avro:shop.U compatible",
                          }));
}

// The type text is spliced into JSON unescaped, so it must hold no quote or backslash.
vesk_core::Cell declared(const std::string& type) {
  return answers_fixture::json_cell(vesk_core::cell_type::MESSAGE_TYPE,
                                    R"({"type":")" + type + R"(","raw":")" + type + R"(","form":"generic","window":"near"})");
}

// A row compares the message types that the two declared names resolve to. A name may be qualified
// or just the last part, so Order and shop::Order both reach shop.Order, and a type against itself
// gives no row. When one side resolves, the note names the other side's problem; when neither
// does, there is no row.
TEST(ContractFields, TopicsResolveTheDeclaredTypesInTheirRepository) {
  namespace ec = vesk_core::edge_category;
  namespace nk = vesk_core::node_kind;
  struct Case {
    const char* name;
    std::string producer_type, consumer_type;
    std::string want;  // "" for no row
  };
  const std::vector<Case> cases = {
      {"avro against proto", "shop.Order", "Invoice", "unknown format_mismatch"},
      {"same type", "Order", "shop::Order", ""},
      {"neither resolves", "List<Order>", "Nope", ""},
      {"consumer unresolved", "Order", "List<Order>", "unknown consumer_message_type_unresolved"},
      {"producer ambiguous", "Dup", "Order", "unknown producer_message_type_ambiguous"},
  };
  for (const Case& c : cases) {
    Repo r;
    message(r, 10, "message:avro:shop.Order", "o.avsc", {R"({"format":"avro","fields":[]})"});
    message(r, 11, "message:proto:billing.Invoice", "i.proto", {R"({"format":"proto","fields":[]})"});
    // Shares its last part with the next type, so the bare name Dup cannot pick one.
    message(r, 12, "message:proto:a.Dup", "d.proto", {R"({"format":"proto","fields":[]})"});
    message(r, 13, "message:proto:b.Dup", "d.proto", {R"({"format":"proto","fields":[]})"});
    r.fn(1, "queue_producer:orders", nk::QUEUE_PRODUCER, {declared(c.producer_type)})
        .fn(2, "queue_consumer:orders", nk::QUEUE_CONSUMER, {declared(c.consumer_type)})
        .edge(1, 2, ec::QUEUE_FLOWS)
        .edge(1, 2, ec::QUEUE_FLOWS);
    std::vector<std::string> got;
    // The consumer's format goes last and is not part of want, which is why the check below
    // compares a prefix.
    for (const FieldDiffRow& row : contract_fields(answers_fixture::merged({std::move(r)})))
      got.push_back(std::string(row.pairing) + " " + row.key + " " + std::string(row.status) + " " +
                    std::string(row.note.value_or("-")) + " " + row.consumer.format);
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.name;  // the doubled QUEUE_FLOWS edge gives one row
      EXPECT_TRUE(got[0].starts_with("topic orders " + c.want)) << c.name << ": " << got[0];
    }
  }
}

// A graph without operations, message types or queues gives an empty list, not an error.
TEST(ContractFields, NoHoldersNoRows) {
  Repo r;
  r.fn(1, "a::f", vesk_core::node_kind::FUNCTION);
  EXPECT_TRUE(contract_fields(answers_fixture::merged({std::move(r)})).empty());
}

}  // namespace
